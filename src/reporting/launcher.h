#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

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
    using Job = std::function<void(const std::shared_ptr<zk::StopRequest>& stop)>;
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

    // While it lives, the job on this thread waits (for a terminal's restart, say) without holding one
    // of the max_running places, so a job waiting its turn starts meanwhile. Its end waits for a place
    // again, ahead of jobs not yet started. Does nothing on a thread that runs no launcher's job.
    class StepAside {
    public:
        StepAside();
        ~StepAside();
        StepAside(const StepAside&) = delete;
        StepAside& operator=(const StepAside&) = delete;

    private:
        State* state_;
    };

private:
    static void work(const std::shared_ptr<State>& state);
    // The launcher whose job this thread runs; none on other threads.
    static thread_local State* current_state_;

    std::shared_ptr<State> state_;
    std::shared_ptr<std::atomic<int>> busy_;
};
