// The one launcher of workers: at most max_running jobs at once, in the order started, each with a
// stop request of its own that stop_all reaches, waiting and later jobs included.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include "device/lan_scanner.h"
#include "device/loopback_lan.h"
#include "reporting/launcher.h"
#include "zk/stop_request.h"

namespace {

// Holds every job that enters until released, and records what each saw.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0, most_inside = 0;
    std::vector<int> order;
    std::vector<bool> stopped_at_start;

    Launcher::Job job(int n) {
        return [this, n](const JobContext& job) {
            const auto& stop = job.stop();
            std::unique_lock lock(mutex);
            order.push_back(n);
            stopped_at_start.push_back(stop->requested());
            most_inside = std::max(most_inside, ++inside);
            changed.notify_all();
            changed.wait(lock, [&] { return open || stop->requested(); });
            --inside;
            changed.notify_all();
        };
    }
    void wait_inside(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside == n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Lets the jobs look at their stop requests again.
    void wake() {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
};

}  // namespace

TEST(Launcher, runs_at_most_max_running_in_the_order_started) {
    Gate gate;
    Launcher launcher(2);
    for (int n = 0; n < 5; ++n) launcher.start(gate.job(n));
    gate.wait_inside(2);
    EXPECT_EQ(launcher.busy(), 5);
    gate.release();
    launcher.wait_idle();
    EXPECT_EQ(launcher.busy(), 0);
    EXPECT_EQ(gate.most_inside, 2);
    // Taken from the queue in order: the first two are the first two started. Once the gate opens,
    // two workers take the rest, and a job taken first may enter second.
    ASSERT_EQ(gate.order.size(), 5u);
    EXPECT_EQ(std::min(gate.order[0], gate.order[1]), 0);
    EXPECT_EQ(std::max(gate.order[0], gate.order[1]), 1);
    std::vector<int> sorted = gate.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Launcher, stop_all_reaches_running_waiting_and_later_jobs) {
    Gate gate;
    Launcher launcher(1);
    const auto running = launcher.start(gate.job(0));
    const auto waiting = launcher.start(gate.job(1));
    gate.wait_inside(1);
    launcher.stop_all();
    gate.wake();
    EXPECT_TRUE(running->requested());
    EXPECT_TRUE(waiting->requested());
    const auto later = launcher.start(gate.job(2));
    EXPECT_TRUE(later->requested());
    launcher.wait_idle();
    EXPECT_EQ(gate.stopped_at_start, (std::vector<bool>{false, true, true}));
}

// A job that steps aside (waiting for a restart) lets a waiting job run in its place; back, it takes a
// place again, never more than max_running at once.
TEST(Launcher, a_job_stepping_aside_lets_a_waiting_job_run) {
    Gate gate;
    Launcher launcher(1);
    std::promise<void> aside_entered, aside_may_end;
    std::shared_future<void> may_end = aside_may_end.get_future().share();
    launcher.start([&](const JobContext& job) {
        {
            const JobContext::Aside aside = job.step_aside();
            aside_entered.set_value();
            may_end.wait();
        }
        std::lock_guard lock(gate.mutex);
        gate.order.push_back(0);
        gate.most_inside = std::max(gate.most_inside, gate.inside + 1);
    });
    launcher.start(gate.job(1));
    launcher.start(gate.job(2));
    aside_entered.get_future().wait();
    gate.wait_inside(1);  // job 1 runs while job 0 waits
    aside_may_end.set_value();
    gate.release();
    launcher.wait_idle();
    EXPECT_EQ(gate.most_inside, 1);
    ASSERT_EQ(gate.order.size(), 3u);
    EXPECT_EQ(gate.order[0], 1);
}

TEST(Launcher, a_job_still_running_outlives_its_launcher) {
    Gate gate;
    std::shared_ptr<const std::atomic<int>> busy;
    std::shared_ptr<zk::StopRequest> stop;
    {
        Launcher launcher;
        stop = launcher.start(gate.job(0));
        busy = launcher.busy_count();
        gate.wait_inside(1);
    }
    // The launcher's end requested the job's stop; the job ends on its own.
    EXPECT_TRUE(stop->requested());
    gate.wake();
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.inside == 0; });
}

// Ctrl+C as a scan ends: stop_all reaches the scan's stop request while the scan finishes and its
// scanner goes. The tool once cancelled through a pointer to the scanner, which could be gone by then.
// Fifty times; the tsan preset runs it under ThreadSanitizer.
TEST(Launcher, a_stop_at_the_last_moment_of_a_scan_is_safe) {
    LoopbackLan lan;
    lan.add("127.0.0.1");
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE(run);
        Launcher launcher(1);
        std::promise<void> last_host_done;
        std::future<void> scan_ending = last_host_done.get_future();
        std::size_t found = 0;
        launcher.start([&](const JobContext& job) {
            LanScanner scanner({"127.0.0.1"}, lan.port, {}, job.stop());
            found = scanner
                        .run({},
                             [&](std::size_t done, std::size_t total) {
                                 if (done == total) last_host_done.set_value();
                             })
                        .size();
        });
        scan_ending.wait();
        launcher.stop_all();
        launcher.wait_idle();
        EXPECT_LE(found, 1u);
    }
}
