/*
 * Runs queued jobs on detached threads, with a limit on how many hold a place at once. start
 * queues a job and adds a worker thread when a place is free; work then takes jobs from the front
 * of the queue until it is empty or a returning job needs the place. step_aside and come_back give
 * up and retake a place from inside a running job. They share one State, guarded by its mutex and
 * held by each worker thread, so it can outlive the Launcher.
 */
#include "reporting/launcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "zk/stop_request.h"

struct Launcher::State {
    // A limit of 0 becomes 1, since with no place at all a queued job would never run.
    explicit State(std::size_t max) : max_running(max == 0 ? 1 : max) {}

    std::mutex mutex;
    std::deque<std::pair<Job, std::shared_ptr<zk::StopRequest>>> waiting;
    std::vector<std::weak_ptr<zk::StopRequest>> started;  // for stop_all; ended ones expire
    std::size_t workers = 0;                              // threads running jobs; at most max_running
    std::size_t returning = 0;                            // jobs back from stepping aside, waiting for a place
    const std::size_t max_running;
    std::condition_variable place_free;
    bool stopping = false;
    std::condition_variable idle;
    std::shared_ptr<std::atomic<int>> busy;
    std::weak_ptr<State> self;
};

Launcher::Launcher(std::size_t max_running)
    : state_(std::make_shared<State>(max_running)), busy_(std::make_shared<std::atomic<int>>(0)) {
    state_->busy = busy_;
    // Weak, as a shared pointer from the state to itself would keep it alive for good.
    state_->self = state_;
}

Launcher::~Launcher() { stop_all(); }

std::shared_ptr<zk::StopRequest> Launcher::start(Job job) {
    auto stop = std::make_shared<zk::StopRequest>();
    bool new_worker = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) stop->request();
        std::erase_if(state_->started, [](const auto& s) { return s.expired(); });
        state_->started.push_back(stop);
        state_->waiting.emplace_back(std::move(job), stop);
        ++*busy_;
        // While a job is returning, the free place is left to it; its thread turns to the queue
        // once that job ends.
        if (state_->workers < state_->max_running && state_->returning == 0) {
            ++state_->workers;
            new_worker = true;
        }
    }
    if (new_worker) std::thread([state = state_] { work(state); }).detach();
    return stop;
}

void Launcher::work(const std::shared_ptr<State>& state) {
    for (;;) {
        std::pair<Job, std::shared_ptr<zk::StopRequest>> next;
        {
            std::lock_guard lock(state->mutex);
            // A job back from stepping aside goes before those not started.
            if (state->waiting.empty() || state->returning > 0) {
                --state->workers;
                state->place_free.notify_all();
                return;
            }
            next = std::move(state->waiting.front());
            state->waiting.pop_front();
        }
        {
            const JobContext job(next.second, [raw = state.get()](bool stepping_aside) {
                stepping_aside ? step_aside(*raw) : come_back(*raw);
            });
            next.first(job);
        }
        // Released before the count drops, so a job's connection and buffers are gone when it counts as ended.
        next = {};
        std::lock_guard lock(state->mutex);
        // Counted down under the lock, so that wait_idle cannot miss the notice between testing
        // the count and going to sleep.
        if (--*state->busy == 0) state->idle.notify_all();
    }
}

void Launcher::wait_idle() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return *busy_ == 0; });
}

void Launcher::stop_all() {
    std::vector<std::shared_ptr<zk::StopRequest>> stops;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        for (const auto& s : state_->started)
            if (auto live = s.lock()) stops.push_back(std::move(live));
    }
    // Made after the lock is released, so that whatever a request sets off may take the lock
    // itself.
    for (const auto& s : stops) s->request();
}

void Launcher::step_aside(State& state) {
    bool new_worker = false;
    {
        std::lock_guard lock(state.mutex);
        --state.workers;
        state.place_free.notify_all();
        // With max_running 1 and B waiting, A stepping aside takes workers from 1 to 0 and B's new
        // thread takes it back to 1. When A returns, it waits in come_back until B's worker sees
        // returning at 1 and leaves; then A takes the place.
        if (!state.waiting.empty() && state.returning == 0) {
            ++state.workers;
            new_worker = true;
        }
    }
    // The new worker holds the state; the job stepping aside keeps it alive until it comes back anyway.
    if (new_worker) std::thread([shared = state.self.lock()] { work(shared); }).detach();
}

void Launcher::come_back(State& state) {
    std::unique_lock lock(state.mutex);
    ++state.returning;
    state.place_free.wait(lock, [&state] { return state.workers < state.max_running; });
    --state.returning;
    ++state.workers;
}
