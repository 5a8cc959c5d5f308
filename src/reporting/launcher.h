#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

#include "reporting/job_context.h"

namespace zk {
class StopRequest;
}

// Starts the program's work, in the window and in the tool alike: each job on a worker thread, with a
// stop request of its own, at most max_running at once. The rest wait their turn in the order started,
// and a worker that ends a job takes the next. Workers are detached: one still waiting on a silent
// terminal when its owner goes ends on its own (reporting into a closed hand-over), so closing the
// window never waits for the network.
class Launcher {
    struct State;

public:
    // A job is handed its stop request and the way to step aside: while the context's Aside lives, the
    // job waits (for a terminal's restart, say) without holding one of the max_running places, so a job
    // waiting its turn starts meanwhile; back, it waits for a place again, ahead of jobs not yet started.
    using Job = std::function<void(const JobContext& job)>;
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    explicit Launcher(std::size_t max_running = kUnlimited);
    // Requests every job's stop.
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Starts job, or queues it behind the others; returns its stop request. A job must catch everything
    // itself (the actions do). A job started after stop_all starts with its stop already requested.
    std::shared_ptr<zk::StopRequest> start(Job job);
    // Requests the stop of every job, running or waiting, and of every job started later. Any thread.
    void stop_all();
    // Waits until every job started has ended and let go of what it held.
    void wait_idle();
    // Jobs started and not yet ended, waiting ones included; the count outlives the launcher.
    int busy() const { return *busy_; }
    std::shared_ptr<const std::atomic<int>> busy_count() const { return busy_; }

private:
    static void work(const std::shared_ptr<State>& state);
    static void step_aside(State& state);
    static void come_back(State& state);

    std::shared_ptr<State> state_;
    std::shared_ptr<std::atomic<int>> busy_;
};
