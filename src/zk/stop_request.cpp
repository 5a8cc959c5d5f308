/*
 * One mutex orders requests, sleeps and subscriptions, so a stop runs each wake-up at most once.
 */
#include "zk/stop_request.h"

namespace zk {

void StopRequest::request() {
    std::lock_guard lock(mutex_);
    if (requested_.exchange(true)) return;
    for (auto& [id, wake] : wakes_) wake();
    requested_now_.notify_all();
}

bool StopRequest::sleep_for(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return requested_now_.wait_for(lock, time, [this] { return requested_.load(); });
}

StopRequest::Subscription::Subscription(StopRequest& stop, std::function<void()> wake) : stop_(stop) {
    std::lock_guard lock(stop_.mutex_);
    id_ = stop_.next_id_++;
    // A request made earlier found no entry to wake; a later one will.
    if (stop_.requested_) wake();
    stop_.wakes_.emplace(id_, std::move(wake));
}

StopRequest::Subscription::~Subscription() {
    // Blocks while request() runs the wake-ups, so this one never runs after its subscription is
    // gone.
    std::lock_guard lock(stop_.mutex_);
    stop_.wakes_.erase(id_);
}

}  // namespace zk
