// Scans a /24 of loopback addresses where three are terminals (plain, with a comm key, UDP-only) and
// the other 251 are silent, as LAN addresses without a machine are, inside a private network
// namespace (it re-runs itself there through tests/netns/private_loopback.sh; needs root). Prints the
// wall and CPU time of one scan, then how many of 50 scans, run while two busy loops load both cores,
// found all three, and the sockets left open.
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <time.h>
#include <unistd.h>
#endif

#include "device/lan_scanner.h"
#include "process_sockets.h"
#include "simulator.h"

namespace {

#ifdef __linux__
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
#endif

struct ScanFigures {
    double wall = 0;
    double cpu = 0;
    bool all_three = false;
};

// One scan on a thread of its own, so its CPU time is the scan's alone (the terminals run on others).
ScanFigures scan_once(const std::vector<std::string>& addresses, std::uint16_t port) {
    ScanFigures f;
    std::thread scanning([&] {
        LanScanner scanner(addresses, port);
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto found = scanner.run();
        f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        f.cpu = thread_cpu_seconds() - cpu0;
        f.all_three = found.size() == 3 && found[0].transport == zk::Transport::Tcp && !found[0].comm_key_required &&
                      found[1].comm_key_required && found[2].transport == zk::Transport::Udp;
    });
    scanning.join();
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
#ifndef __linux__
    std::printf("bench_lan_scan needs Linux network namespaces\n");
    return 0;
#else
    if (!std::getenv("TARVEXA_PRIVATE_LOOPBACK")) {
        const char* script = NETNS_SCRIPT;
        std::vector<char*> args{const_cast<char*>(script),
                                const_cast<char*>("--silent"),
                                const_cast<char*>("127.0.1.0/24"),
                                const_cast<char*>("--answering"),
                                const_cast<char*>("127.0.1.10 127.0.1.99 127.0.1.200"),
                                const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(script, args.data());
        std::perror("bench_lan_scan: cannot run " NETNS_SCRIPT);
        return 1;
    }
    QCoreApplication qapp(argc, argv);
    std::vector<std::unique_ptr<zksim::Simulator> > sims;
    std::uint16_t port = 0;
    for (const char* host : {"127.0.1.10", "127.0.1.99", "127.0.1.200"}) {
        zksim::Config c;
        c.host = host;
        if (std::string(host) == "127.0.1.99") c.comm_key = 4242;
        if (std::string(host) == "127.0.1.200") c.udp_only = true;
        sims.push_back(std::make_unique<zksim::Simulator>(c, port));
        port = sims.back()->port();
    }
    std::vector<std::string> addresses;
    for (int i = 1; i < 255; ++i) addresses.push_back("127.0.1." + std::to_string(i));

    const int sockets_before = open_sockets();
    std::vector<double> walls, cpus;
    for (int i = 0; i < 3; ++i) {
        const ScanFigures f = scan_once(addresses, port);
        walls.push_back(f.wall);
        cpus.push_back(f.cpu);
    }
    std::printf("hosts scanned:             %zu (3 terminals, 251 silent)\n", addresses.size());
    std::printf("wall time, median of 3:    %.2f s (target <= 3 s)\n", median(walls));
    std::printf("CPU time, median of 3:     %.3f s (target <= 0.3 s)\n", median(cpus));

    std::atomic<bool> busy{true};
    std::vector<std::thread> loads;
    for (int i = 0; i < 2; ++i)
        loads.emplace_back([&busy] {
            volatile unsigned long spin = 0;
            while (busy.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    int complete = 0;
    std::vector<double> loaded_walls;
    for (int i = 0; i < rounds; ++i) {
        const ScanFigures f = scan_once(addresses, port);
        complete += f.all_three ? 1 : 0;
        loaded_walls.push_back(f.wall);
    }
    busy = false;
    for (auto& t : loads) t.join();
    std::printf("under two busy loops:      all three found in %d of %d scans (target: all)\n", complete, rounds);
    std::printf("  wall time, median:       %.2f s\n", median(loaded_walls));
    std::printf("sockets left open:         %d (target 0)\n", open_sockets() - sockets_before);
    return complete == rounds ? 0 : 1;
#endif
}
