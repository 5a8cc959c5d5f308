#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QNetworkProxyFactory>
#include <QThreadPool>

#include "app_harness.h"
#include "window/section_punch_backfill.h"
#include "windows_skips.h"

#if defined(__linux__)
#include <malloc.h>

namespace {

int entries(const char* folder) {
    return static_cast<int>(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

long resident_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

std::pair<int, int> descriptors_and_threads() { return {entries("/proc/self/fd"), entries("/proc/self/task")}; }

// The counts once they are back to `target`, or as they stand after 10 s: sockets the peers closed
// and threads that are ending need a moment to go.
std::pair<int, int> settled_counts(AppHarness& h, std::pair<int, int> target) {
    wait_until([&] { return descriptors_and_threads() == target; }, std::chrono::seconds(10));
    h.wait_for_workers();
    return descriptors_and_threads();
}

}  // namespace

TEST(Soak, twenty_pulls_in_a_row_leave_nothing_behind) {
    // glibc gives new threads arenas of their own, up to eight per core, and keeps what they freed
    // resident: with a thread per action that would show as growth until the arenas are all made.
    // One arena (CTest also sets MALLOC_ARENA_MAX), so that what grows is what is still held.
    mallopt(M_ARENA_MAX, 1);
    zksim::Config device;
    for (int i = 0; i < 10000; ++i)
        device.attendance.push_back(
            {std::to_string(1 + i % 300),
             text::from_naive_micros(text::to_naive_micros({2024, 1, 1, 8, 0, 0, 0}) + i * 60'000'000LL), 0, 1});
    zksim::Simulator sim(device);
    hrmsfake::Options options;
    options.record_bodies = false;
    hrmsfake::Server server(options);
    server.set_devices({{1, "Gate", "", device.serial_number}});
    AppHarness h("[hrms]\nurl = " + server.base_url() + "\n", std::string("tok"));
    h.form->startup_refresh->stop();
    h.set_device("127.0.0.1", QString::number(sim.port()));
    h.form->backfill->from_edit->setText("2024-01-01");

    // Threads that are there by design, once, are started before counting: the system-proxy resolver
    // that the first request starts. Qt's shared thread pool, which lends threads for a while, is emptied.
    QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(QString::fromStdString(server.base_url()))));
    QThreadPool::globalInstance()->waitForDone();
    h.pump_for(200);
    const auto before = descriptors_and_threads();
    [[maybe_unused]] long resident_after_5 = 0;
    for (int pull = 1; pull <= 20; ++pull) {
        h.form->backfill->action_pull_history();
        h.wait_for_workers(60000);
        ASSERT_EQ(h.app->status_text(), QStringLiteral("● Ready")) << "pull " << pull;
        if (pull == 5) resident_after_5 = resident_kib();
    }
    QThreadPool::globalInstance()->waitForDone();
    const auto after = settled_counts(h, before);
    EXPECT_EQ(after.first, before.first) << "open file descriptors";
    EXPECT_EQ(after.second, before.second) << "threads";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's own bookkeeping, such as ASan's quarantine of freed memory, would count here.)
    EXPECT_LT(resident_kib() - resident_after_5, 5 * 1024) << "KiB grown between pull 5 and pull 20";
#endif
    EXPECT_EQ(server.stored_punches().size(), 10000u);  // the 19 later pulls were all duplicates
}
#else
SKIPPED_ON_WINDOWS(Soak, twenty_pulls_in_a_row_leave_nothing_behind, "counts descriptors and threads in /proc")
#endif
