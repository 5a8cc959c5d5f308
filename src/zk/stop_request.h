#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace zk {

// A request to stop, made once from any thread and heard by the waits in progress at once: a wait
// subscribes a wake-up for as long as it waits, so it sleeps on its socket and this together instead
// of looking at a flag every few milliseconds.
class StopRequest {
public:
    // Asks every current and later wait to end. Not for a signal handler: it takes a lock.
    void request();
    bool requested() const { return requested_.load(); }
    // Sleeps for the given time, or until a stop is requested; returns whether one was.
    bool sleep_for(std::chrono::milliseconds time);

    // While it lives, its wake-up runs once a stop is requested (on the requesting thread, or at once
    // when one already was). The wake-up must be quick and thread-safe: it posts, it never waits.
    class Subscription {
    public:
        Subscription(StopRequest& stop, std::function<void()> wake);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        StopRequest& stop_;
        int id_;
    };

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable requested_now_;
    std::map<int, std::function<void()>> wakes_;
    int next_id_ = 0;
};

}  // namespace zk
