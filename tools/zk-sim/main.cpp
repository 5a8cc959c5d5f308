// A simulated terminal for dry runs: zk-sim [--port N] [--key K] [--records N] [--users N] [--udp-only]
// [--delay-ms N]
#include <QCoreApplication>
#include <QStringList>
#include <iostream>
#include <thread>

#include "simulator.h"
#include "text/date_time.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto value_of = [&](const QString& name, long long fallback) {
        const auto i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1].toLongLong() : fallback;
    };
    zksim::Config config;
    config.udp_only = args.contains("--udp-only");
    config.reply_delay_ms = static_cast<int>(value_of("--delay-ms", 0));
    if (args.contains("--key")) config.comm_key = static_cast<std::uint32_t>(value_of("--key", 0));
    const long long users = value_of("--users", 3);
    for (long long i = 1; i <= users; ++i)
        config.users.push_back(
            {static_cast<std::uint16_t>(i), 0, "User " + std::to_string(i), std::to_string(1000 + i)});
    const auto now = text::to_naive_micros(text::local_now()) / 1'000'000 * 1'000'000;
    const long long records = value_of("--records", 10);
    for (long long i = 0; i < records; ++i)
        config.attendance.push_back({std::to_string(1001 + i % std::max(1LL, users)),
                                     text::from_naive_micros(now - (records - i) * 600'000'000LL),
                                     static_cast<int>(i % 2), 1});
    config.options["ICLOCKSVRURL"] = "";
    zksim::Simulator sim(config, static_cast<std::uint16_t>(value_of("--port", 4370)));
    std::cout << "zk-sim listening on 127.0.0.1:" << sim.port() << (config.udp_only ? " (UDP only)" : " (TCP and UDP)")
              << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
