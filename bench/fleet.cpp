// Fleets of simulated terminals on loopback, inside a private network namespace (it re-runs itself
// there through tests/netns/private_loopback.sh; needs root), against the command-line tool as a
// process. Prints, each as the median of 3 runs with its floor beside it:
//   - the CPU that 1000 idle simulators use together, over 10 s;
//   - verify --targets over 1000 terminals answering after 5 ms, 100 of them silent (every packet
//     dropped), --timeout 3, at the default parallelism; floor: one silent terminal's verify;
//   - push-config --yes --verify over 200 terminals down 4 s after their restart; floor: one terminal's;
//   - onboard of one terminal down 4 s after its restart (no first punch); floor: the downtime plus
//     one verify of it;
//   - onboard --targets, a rollout sheet of 200 terminals down 4 s after their restart, against
//     push-config --verify over the same 200;
//   - 100,000 punches saved to a punch file and uploaded from it, against a direct pull of them.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "fake_hrms_server.h"
#include "simulator.h"
#include "text/date_time.h"
#include "tool_run.h"

namespace {

// Given both to the fake server's options and to the tool on its standard input, so the two sides
// agree.
constexpr const char* kToken = "tok-bench";

// Sums user and system time over all threads of this process. The simulators live in this process,
// so the difference between two calls covers them, while the tool, a child process, is not
// counted.
double process_cpu_seconds() {
#ifdef __linux__
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
#else
    return 0;
#endif
}

// Calls once three times in a row and returns the middle time: 5.3, 4.9 and 5.0 give 5.0. One slow
// or lucky run therefore does not decide the figure. Anything the callback stores outside itself,
// such as an exit code, is left from the third run, not from the median one.
double median_of_3(const std::function<double()>& once) {
    std::vector<double> v{once(), once(), once()};
    std::sort(v.begin(), v.end());
    return v[1];
}

// Terminals on consecutive loopback addresses of 127.2.0.0/16, all on one port.
struct Fleet {
    std::vector<std::unique_ptr<zksim::Simulator>> sims;
    // Zero only until the first simulator is up; the port that one reports is then handed to all
    // later ones, so a single number serves the whole fleet.
    std::uint16_t port = 0;
    std::vector<std::string> hosts;

    // vary, when given, sets what differs from one terminal to the next (its serial, say).
    Fleet(std::size_t n, const zksim::Config& base, int first = 0,
          const std::function<void(zksim::Config&, std::size_t)>& vary = {}) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = i + static_cast<std::size_t>(first);
            zksim::Config c = base;
            // Runs on this terminal's own copy and before the host is set, so whatever vary
            // changes, the address still follows from k.
            if (vary) vary(c, i);
            c.host = "127.2." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1);
            sims.push_back(std::make_unique<zksim::Simulator>(c, port));
            port = sims.back()->port();
            hosts.push_back(c.host);
        }
    }
};

// Writes a sheet with one row per host, all on the same port, and returns its path. The file
// object is destroyed on return, which flushes and closes it, so the tool started next reads the
// whole sheet.
QString targets_file(const QTemporaryDir& dir, const QString& name, const std::vector<std::string>& hosts,
                     std::uint16_t port) {
    const QString path = dir.filePath(name);
    std::string content = "ip,port\n";
    for (const std::string& h : hosts) content += h + "," + std::to_string(port) + "\n";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content.data(), static_cast<qint64>(content.size()));
    return path;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef __linux__
    std::printf("bench_fleet needs Linux network namespaces\n");
    return 0;
#else
    // Without this variable the process replaces itself with the script, passing its own command
    // line after the "--". The silent range given here must cover the 127.1.0.x addresses that the
    // verify measurement uses below.
    if (!std::getenv("TARVEXA_PRIVATE_LOOPBACK")) {
        const char* script = NETNS_SCRIPT;
        std::vector<char*> args{const_cast<char*>(script), const_cast<char*>("--silent"),
                                const_cast<char*>("127.1.0.0/24"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        // execv finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        execv(script, args.data());
        // Reached only when execv failed, since on success it does not return.
        std::perror("bench_fleet: cannot run " NETNS_SCRIPT);
        return 1;
    }
    QCoreApplication qapp(argc, argv);
    QTemporaryDir dir;
    const QStringList nowhere = {"--server", "https://hrms.example.com"};

    {
        zksim::Config idle;
        Fleet fleet(1000, idle);
        // Leaves the start-up work of 1000 simulators out of the measured ten seconds.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu0 = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // CPU seconds per wall second, as a percentage of one core: 0.3 s used in 10 s is 3 %.
        // With several threads at work it could exceed 100.
        const double share = (process_cpu_seconds() - cpu0) / 10.0 * 100.0;
        std::printf("1000 idle simulators: %.2f %% of one core together (target < 5 %%)\n", share);
    }

    {
        zksim::Config answering;
        answering.reply_delay_ms = 5;
        // 900 answering terminals and the 100 silent addresses below make up the 1000.
        Fleet fleet(900, answering);
        std::vector<std::string> hosts = fleet.hosts;
        std::vector<std::string> silent;
        for (int i = 1; i <= 100; ++i) silent.push_back("127.1.0." + std::to_string(i));
        // The silent ones spread among the others, as they are in a real fleet.
        std::vector<std::string> all;
        // One silent address follows every ninth answering one, at i = 8, 17 and so on up to 899.
        // That makes exactly 100 insertions, so none is left over; changing either count means
        // changing the 9 as well.
        for (std::size_t i = 0, s = 0; i < hosts.size(); ++i) {
            all.push_back(hosts[i]);
            if (i % 9 == 8 && s < silent.size()) all.push_back(silent[s++]);
        }
        const QString file = targets_file(dir, QStringLiteral("fleet1000.csv"), all, fleet.port);
        const QString one_silent = targets_file(dir, QStringLiteral("silent.csv"), {silent[0]}, fleet.port);
        // A sheet holding a silent terminal cannot be done before that terminal has been given up
        // on, so one such verify, with the same timeout, bounds the whole fleet's time from below.
        // It is run once, not as a median.
        const double floor =
            run_tool(QStringList{"verify", "--targets", one_silent, "--timeout", "3", "--json"} + nowhere).seconds;
        int exit = 0;
        const double wall = median_of_3([&] {
            const ToolRun r = run_tool(QStringList{"verify", "--targets", file, "--timeout", "3", "--json"} + nowhere);
            exit = r.exit;
            return r.seconds;
        });
        std::printf(
            "verify --targets, 1000 terminals (5 ms replies, 100 silent), --timeout 3: %.2f s "
            "(exit %d; target <= 10 s; floor, one silent terminal: %.2f s)\n",
            wall, exit, floor);
    }

    {
        zksim::Config rebooting;
        rebooting.reply_delay_ms = 5;
        rebooting.down_after_restart_ms = 4000;
        Fleet fleet(200, rebooting);
        const QString file = targets_file(dir, QStringLiteral("fleet200.csv"), fleet.hosts, fleet.port);
        const QString one = targets_file(dir, QStringLiteral("one.csv"), {fleet.hosts[0]}, fleet.port);
        // The same command on the fleet's first terminal alone: it includes one full downtime,
        // which 200 terminals can share only if they are handled in parallel.
        const double floor =
            run_tool(QStringList{"push-config", "--yes", "--verify", "--targets", one} + nowhere).seconds;
        int exit = 0;
        const double wall = median_of_3([&] {
            const ToolRun r = run_tool(QStringList{"push-config", "--yes", "--verify", "--targets", file} + nowhere);
            exit = r.exit;
            return r.seconds;
        });
        std::printf(
            "push-config --verify, 200 terminals down 4 s after their restart: %.2f s "
            "(exit %d; target <= 12 s; floor, one terminal: %.2f s)\n",
            wall, exit, floor);
    }

    {
        zksim::Config rebooting;
        rebooting.reply_delay_ms = 5;
        rebooting.down_after_restart_ms = 4000;
        Fleet fleet(1, rebooting);
        hrmsfake::Options o;
        o.token = kToken;
        hrmsfake::Server server(o);
        // The id must equal the --device-id passed to onboard below.
        server.set_devices({{12, "Gate 2", "Pune", ""}});
        const QString address = QString::fromStdString(fleet.hosts[0]) + ":" + QString::number(fleet.port);
        const QStringList to_server = {"--server", QString::fromStdString(server.base_url()), "--token-stdin"};
        // Taken before any onboarding, while the terminal is up, so it holds no downtime and can
        // be added to the 4 s for the floor.
        const double verify_alone = run_tool(QStringList{"verify", "--ip", address} + to_server, kToken).seconds;
        int exit = 0;
        const double wall = median_of_3([&] {
            // Puts the record back with an empty serial before each run, so that no run starts
            // from what the previous one registered.
            server.set_devices({{12, "Gate 2", "Pune", ""}});
            const ToolRun r = run_tool(
                QStringList{"onboard", "--ip", address, "--device-id", "12", "--yes", "--first-punch", "0"} + to_server,
                QByteArray(kToken) + "\n");
            exit = r.exit;
            return r.seconds;
        });
        // The 4.0 is down_after_restart_ms in seconds and has to change with it. A verify of 0.2 s
        // gives a floor of 4.2 s and a target of 5.2 s.
        const double floor = 4.0 + verify_alone;
        std::printf(
            "onboard, one terminal down 4 s after its restart: %.2f s (exit %d; floor, 4 s + one verify "
            "%.2f s: %.2f s; target <= %.2f s)\n",
            wall, exit, verify_alone, floor, floor + 1.0);
    }
    {
        zksim::Config rebooting;
        rebooting.reply_delay_ms = 5;
        rebooting.down_after_restart_ms = 4000;
        // Each terminal its own serial: one serial cannot be registered to two records.
        Fleet fleet(200, rebooting, 300,
                    [](zksim::Config& c, std::size_t i) { c.serial_number = "RLT" + std::to_string(10000 + i); });
        hrmsfake::Options o;
        o.token = kToken;
        hrmsfake::Server server(o);
        std::vector<hrmsfake::Device> records;
        std::string sheet = "ip,port,device_id\n";
        // Builds the server's records and the rollout sheet in one loop, so row and record share
        // an id, 1000 to 1199.
        for (std::size_t i = 0; i < fleet.hosts.size(); ++i) {
            records.push_back({static_cast<long long>(1000 + i), "Door", "Pune", ""});
            sheet += fleet.hosts[i] + "," + std::to_string(fleet.port) + "," + std::to_string(1000 + i) + "\n";
        }
        const QString file = dir.filePath(QStringLiteral("rollout200.csv"));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(sheet.data(), static_cast<qint64>(sheet.size()));
        // Closed by hand because f lives to the end of the block, and the tool must find the rows
        // on disk, not in the buffer.
        f.close();
        const QStringList to_server = {"--server", QString::fromStdString(server.base_url()), "--token-stdin"};
        const QString plain = targets_file(dir, QStringLiteral("rollout200-plain.csv"), fleet.hosts, fleet.port);
        // A single run over the same terminals and server, as the yardstick for the median below.
        const double pushed = run_tool(QStringList{"push-config", "--yes", "--verify", "--targets", plain} + to_server,
                                       QByteArray(kToken) + "\n")
                                  .seconds;
        int exit = 0;
        const double wall = median_of_3([&] {
            for (auto& r : records) r.serial_number.clear();
            // Each run gets the whole list anew with empty serials, so all three have the same
            // registrations to make.
            server.set_devices(records);
            // --yes as push-config has it: this computer's zone need not be IST here.
            const ToolRun r =
                run_tool(QStringList{"onboard", "--targets", file, "--yes"} + to_server, QByteArray(kToken) + "\n");
            exit = r.exit;
            return r.seconds;
        });
        std::printf(
            "onboard --targets, a rollout sheet of 200 terminals down 4 s after their restart: %.2f s (exit %d; "
            "push-config --verify over the same 200: %.2f s)\n",
            wall, exit, pushed);
    }

    {
        constexpr int kPunches = 100000;
        zksim::Config full;
        // Users 1 to 300 in turn, one punch a minute (60,000,000 microseconds), so no two punches
        // share a time. The last, i = 99,999, falls on 2026-03-11 at 18:39.
        for (int i = 0; i < kPunches; ++i)
            full.attendance.push_back({std::to_string(1 + i % 300),
                                       text::from_naive_micros(text::to_naive_micros({2026, 1, 1, 8, 0, 0, 0}) +
                                                               static_cast<long long>(i) * 60'000'000LL),
                                       0, 1});
        Fleet fleet(1, full, 600);
        hrmsfake::Options o;
        o.token = kToken;
        // Only times and exit codes are used here, so the posted bodies are not needed.
        o.record_bodies = false;
        const QString address = QString::fromStdString(fleet.hosts[0]) + ":" + QString::number(fleet.port);
        const QString punch_file = dir.filePath(QStringLiteral("punches.json"));
        double direct = 0, saved = 0, uploaded = 0;
        int exits = 0;
        {
            // Each route has a server of its own in its own scope, so the upload does not meet
            // punches that the direct pull already delivered.
            hrmsfake::Server server(o);
            // The serial is the simulator's default, which this configuration leaves as it is.
            server.set_devices({{1, "Gate", "Pune", "AIOR192960031"}});
            const QStringList to_server = {"--server", QString::fromStdString(server.base_url()), "--token-stdin"};
            const ToolRun r =
                run_tool(QStringList{"pull", "--yes", "--ip", address} + to_server, QByteArray(kToken) + "\n");
            direct = r.seconds;
            exits += r.exit;
        }
        {
            hrmsfake::Server server(o);
            server.set_devices({{1, "Gate", "Pune", "AIOR192960031"}});
            const QStringList to_server = {"--server", QString::fromStdString(server.base_url()), "--token-stdin"};
            // Saving is given no server and no token, and the upload after it no terminal address:
            // the punch file is all that links the two steps.
            const ToolRun s = run_tool({"pull", "--ip", address, "--save", punch_file});
            const ToolRun u = run_tool(QStringList{"upload", punch_file} + to_server, QByteArray(kToken) + "\n");
            saved = s.seconds;
            uploaded = u.seconds;
            exits += s.exit + u.exit;
        }
        std::printf(
            "100,000 punches: saved to a punch file %.2f s (%.1f MB) + uploaded from it %.2f s = %.2f s, against a "
            "direct pull %.2f s (exit codes summed: %d)\n",
            saved, static_cast<double>(QFile(punch_file).size()) / 1e6, uploaded, saved + uploaded, direct, exits);
    }
    // The figures and the tool's exit codes are only printed; they do not affect this status.
    return 0;
#endif
}
