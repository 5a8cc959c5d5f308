// Scans 256 loopback addresses, three of them terminals, and prints the wall time and the sockets the
// scan left open.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/lan_scanner.h"
#include "simulator.h"

namespace {

// Sockets this process holds now; -1 where the platform does not say.
int open_sockets() {
#ifdef __linux__
    int n = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(fd.path(), link_ec);
        if (!link_ec && target.string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
#else
    return -1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    std::vector<std::unique_ptr<zksim::Simulator>> sims;
    std::uint16_t port = 0;
    for (const char* host : {"127.0.1.10", "127.0.1.99", "127.0.1.200"}) {
        zksim::Config c;
        c.host = host;
        sims.push_back(std::make_unique<zksim::Simulator>(c, port));
        port = sims.back()->port();
    }
    std::vector<std::string> addresses;
    for (int i = 0; i < 256; ++i) addresses.push_back("127.0.1." + std::to_string(i));

    const int sockets_before = open_sockets();
    LanScanner scanner(addresses, port);
    const auto t0 = std::chrono::steady_clock::now();
    const auto found = scanner.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const int sockets_after = open_sockets();

    std::printf("hosts scanned:          %zu\n", addresses.size());
    std::printf("terminals found:        %zu (of 3)\n", found.size());
    std::printf("wall time:              %.2f s (target <= 3 s)\n", seconds);
    if (sockets_before >= 0) std::printf("sockets left open:      %d (target 0)\n", sockets_after - sockets_before);
    return found.size() == 3 ? 0 : 1;
}
