// Reads 100,000 attendance records from the simulator over TCP with a reply latency of 5 ms, and
// compares the time with the floor the protocol allows.
#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "simulator.h"
#include "zk/client.h"

#if defined(__linux__)
#include <sys/resource.h>
static long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
#else
static long peak_rss_kib() { return -1; }
#endif

namespace {

constexpr int kRecords = 100000;
constexpr int kLatencyMs = 5;

struct Run {
    double seconds = 0;
    std::size_t round_trips = 0;
    std::size_t records = 0;
};

Run read_all(zksim::Simulator& sim) {
    zk::Client client({"127.0.0.1", sim.port(), 0, 30000});
    client.connect();
    const std::size_t before = client.round_trips();
    const auto start = std::chrono::steady_clock::now();
    const auto records = client.attendance();
    const auto end = std::chrono::steady_clock::now();
    Run r{std::chrono::duration<double>(end - start).count(), client.round_trips() - before, records.size()};
    client.disconnect();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    zksim::Config config;
    config.attendance.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
        config.attendance.push_back({std::to_string(10000 + i % 400),
                                     text::LocalDateTime{2024, 1 + i % 12, 1 + i % 28, 8, i % 60, 0}, i % 2, 1});
    zksim::Simulator sim(config);

    const long rss_before = peak_rss_kib();
    read_all(sim);                       // warm-up
    const Run transfer = read_all(sim);  // no latency: transfer and decoding on loopback
    sim.update([](zksim::Config& c) { c.reply_delay_ms = kLatencyMs; });
    const Run run = read_all(sim);
    const long rss_after = peak_rss_kib();

    const std::size_t dataset = 4 + static_cast<std::size_t>(kRecords) * 40;
    const std::size_t chunks = (dataset + zk::kTcpChunkSize - 1) / zk::kTcpChunkSize;
    const std::size_t floor_round_trips = 1 + chunks + 1;  // DATA_WRRQ, one DATA_RDY per chunk, FREE_DATA
    const double waits_only = floor_round_trips * kLatencyMs / 1000.0;
    const double floor = waits_only + transfer.seconds;

    std::printf("records read:          %zu\n", run.records);
    std::printf("wall time:             %.3f s\n", run.seconds);
    std::printf("request round trips:   %zu (the protocol needs %zu: %zu chunks of %u bytes)\n", run.round_trips,
                floor_round_trips, chunks, zk::kTcpChunkSize);
    std::printf("loopback transfer:     %.3f s (same read without latency)\n", transfer.seconds);
    std::printf("floor:                 %.3f s (%zu x %d ms + transfer)\n", floor, floor_round_trips, kLatencyMs);
    std::printf("ratio to floor:        %.3f (target <= 1.1)\n", run.seconds / floor);
    // The measured transfer includes the simulator's own work, which the latency partly hides; the
    // waits alone are a bound no read can beat.
    std::printf("ratio to waits alone:  %.3f (%zu x %d ms = %.3f s, counting no transfer at all)\n",
                run.seconds / waits_only, floor_round_trips, kLatencyMs, waits_only);
    std::printf("peak RSS:              %ld KiB (client and simulator in one process; %ld KiB before any read)\n",
                rss_after, rss_before);
    return std::isfinite(run.seconds) && run.records == static_cast<std::size_t>(kRecords) ? 0 : 1;
}
