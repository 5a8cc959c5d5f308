// A simulated terminal for dry runs; --help lists its options.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>
#include <iostream>
#include <optional>
#include <thread>

#include "simulator.h"
#include "text/date_time.h"

namespace {

// The option's value as a whole number in [min, max]; nullopt (after a message) when it is not one.
std::optional<long long> number_of(const QCommandLineParser& p, const QString& name, long long fallback, long long min,
                                   long long max) {
    // The fallback is returned without a range check, so a caller can pass a value outside the
    // range to mean "not given", as main() does with -1 for the key.
    if (!p.isSet(name)) return fallback;
    bool ok = false;
    const long long v = p.value(name).toLongLong(&ok);
    // ok is also false for a number too large for 64 bits and for an empty value.
    if (!ok || v < min || v > max) {
        std::cerr << "zk-sim: --" << name.toStdString() << " takes a whole number from " << min << " to " << max
                  << ", not '" << p.value(name).toStdString() << "'\n";
        return std::nullopt;
    }
    return v;
}

}  // namespace

// Runs the terminal until the process is killed. The exit code is 2 for a bad command line, 1 when
// the simulator throws, as it does when it cannot listen, and 0 after the help or the version.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zk-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1"));
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("A simulated ZK attendance terminal on a loopback address, over TCP and UDP, for dry runs."));
    p.addHelpOption();
    p.addVersionOption();
    p.addOptions({
        {QStringLiteral("port"), QStringLiteral("Port to listen on (default 4370; 0 picks a free one)."),
         QStringLiteral("n")},
        {QStringLiteral("host"), QStringLiteral("Loopback address to listen on (default 127.0.0.1)."),
         QStringLiteral("address")},
        {QStringLiteral("key"), QStringLiteral("Ask for this comm key."), QStringLiteral("k")},
        {QStringLiteral("records"), QStringLiteral("Punches in the buffer (default 10)."), QStringLiteral("n")},
        {QStringLiteral("users"), QStringLiteral("Enrolled users (default 3)."), QStringLiteral("n")},
        {QStringLiteral("delay-ms"), QStringLiteral("Wait this long before every answer."), QStringLiteral("ms")},
        {QStringLiteral("udp-only"), QStringLiteral("Refuse TCP; answer over UDP only.")},
        {QStringLiteral("punch-every"),
         QStringLiteral("Punch every this many ms, the enrolled users in turn, by fingerprint (for watching live)."),
         QStringLiteral("ms")},
        {QStringLiteral("restart-downtime-ms"),
         QStringLiteral("After a restart, stay down this long (default 0; -1: never come back)."),
         QStringLiteral("ms")},
    });
    // parse() only reports, where process() would print and exit by itself; the help, the version
    // and stray arguments are therefore handled by hand below, with the exit codes chosen here.
    if (!p.parse(app.arguments())) {
        std::cerr << "zk-sim: " << p.errorText().toStdString() << "\nRun 'zk-sim --help' for the options.\n";
        return 2;
    }
    if (p.isSet(QStringLiteral("help"))) {
        std::cout << p.helpText().toStdString();
        return 0;
    }
    if (p.isSet(QStringLiteral("version"))) {
        std::cout << "zk-sim 1\n";
        return 0;
    }
    if (!p.positionalArguments().isEmpty()) {
        std::cerr << "zk-sim: unexpected argument '" << p.positionalArguments().first().toStdString()
                  << "'\nRun 'zk-sim --help' for the options.\n";
        return 2;
    }
    const auto port = number_of(p, QStringLiteral("port"), 4370, 0, 65535);
    const auto key = number_of(p, QStringLiteral("key"), -1, 0, 4294967295LL);
    const auto records = number_of(p, QStringLiteral("records"), 10, 0, 10'000'000);
    const auto users = number_of(p, QStringLiteral("users"), 3, 0, 65535);
    const auto delay = number_of(p, QStringLiteral("delay-ms"), 0, 0, 600'000);
    const auto punch_every = number_of(p, QStringLiteral("punch-every"), 0, 0, 86'400'000);
    const auto downtime = number_of(p, QStringLiteral("restart-downtime-ms"), 0, -1, 3'600'000);
    // Checked together after all are read, so that one run reports every value out of range.
    if (!port || !key || !records || !users || !delay || !punch_every || !downtime) return 2;

    zksim::Config config;
    if (p.isSet(QStringLiteral("host"))) {
        // A simulator answers as a terminal would: it stays off every real network.
        const QHostAddress host(p.value(QStringLiteral("host")));
        // QHostAddress does not look names up, so localhost is refused as well; ::1 is refused for
        // not being IPv4.
        if (host.protocol() != QAbstractSocket::IPv4Protocol || !host.isLoopback()) {
            std::cerr << "zk-sim: --host takes a loopback address (127.x.x.x), not '"
                      << p.value(QStringLiteral("host")).toStdString() << "'\n";
            return 2;
        }
        config.host = host.toString().toStdString();
    }
    config.udp_only = p.isSet(QStringLiteral("udp-only"));
    config.reply_delay_ms = static_cast<int>(*delay);
    config.down_after_restart_ms = static_cast<int>(*downtime);
    // 0 is a key like any other; only the -1 of a missing option leaves the terminal without one.
    if (*key >= 0) config.comm_key = static_cast<std::uint32_t>(*key);
    // User 1 gets the id 1001, user 2 the id 1002; the punches below and the live ones use the
    // same numbering.
    for (long long i = 1; i <= *users; ++i)
        config.users.push_back(
            {static_cast<std::uint16_t>(i), 0, "User " + std::to_string(i), std::to_string(1000 + i)});
    // Dividing and multiplying back drops the fraction of the second.
    const auto now = text::to_naive_micros(text::local_now()) / 1'000'000 * 1'000'000;
    // Punches lie ten minutes apart, oldest first: with 10 records the first is 100 minutes old
    // and the last 10. With 3 users the ids run 1001, 1002, 1003, 1001; max() avoids a division by
    // zero when there are no users, and every punch then belongs to 1001.
    for (long long i = 0; i < *records; ++i)
        config.attendance.push_back({std::to_string(1001 + i % std::max(1LL, *users)),
                                     text::from_naive_micros(now - (*records - i) * 600'000'000LL),
                                     static_cast<int>(i % 2), 1});
    config.options["ICLOCKSVRURL"] = "";
    try {
        // The constructor returns only after listening has begun, so port() is the real number
        // even when 0 was asked for.
        zksim::Simulator sim(config, static_cast<std::uint16_t>(*port));
        std::cout << "zk-sim listening on " << config.host << ":" << sim.port()
                  << (config.udp_only ? " (UDP only)" : " (TCP and UDP)") << std::endl;
        // The simulator answers on its own threads; this one only has to stay alive, since leaving
        // the block would destroy sim.
        for (long long n = 0;; ++n) {
            if (*punch_every == 0) {
                std::this_thread::sleep_for(std::chrono::hours(1));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(*punch_every));
            sim.punch(std::to_string(1001 + n % std::max(1LL, *users)));
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
