#pragma once
#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// Hands calls from any thread to the thread that owns the output (the window's UI thread, or the
// command-line tool's main thread), applied in the order posted. Workers keep it through a shared
// pointer; once closed (before the output goes), posts are dropped instead of touching destroyed
// objects. Calls wait in a queue of ours, under our own lock, and one queued call to the owning thread
// applies everything that arrived before it runs.
class HandOver {
public:
    // The calling thread becomes the owner. Queued calls are applied at most once per min_interval_ms,
    // in one batch: an output that paints on every change (a window) gathers a fast worker's updates.
    explicit HandOver(int min_interval_ms = 0);
    ~HandOver();
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Calls waiting to be applied at most: past them a worker's post waits for the owning thread to catch
    // up (a console or a pipe nobody reads), so a flood of lines stops the worker rather than filling
    // memory. A live watch then stops reading its terminal, which keeps its punches.
    static constexpr std::size_t kMostWaiting = 10000;

    // Runs fn on the owning thread: at once when called there, otherwise queued (waiting for room when
    // kMostWaiting calls are still waiting).
    void post(std::function<void()> fn);
    // As post, for a call that sets a whole state (a progress bar's) of which only the latest counts:
    // a call still queued under the same key is dropped, and this one goes to the end of the queue.
    void post_latest(const void* key, std::function<void()> fn);
    // Owning thread only, and not from inside a call. Later posts are dropped; pending ones are discarded.
    void close();
    bool on_owner_thread() const;
    // Whether posted calls are still waiting to be applied.
    bool pending() const;
    // Owning thread: whether the call running now came through the queue (rather than at once).
    bool applying_queue() const { return applying_; }

private:
    friend class HandOverReceiver;
    // Owning thread: applies the calls queued so far.
    void apply_queued();

    struct Queued {
        const void* key;  // set for a call of which only the latest counts
        std::function<void()> fn;
    };
    void enqueue(const void* key, std::function<void()> fn);

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Queued> queue_;
    std::size_t applying_count_ = 0;  // calls of the batch being applied now, under mutex_
    std::unique_ptr<QObject> receiver_;
    QThread* const owner_thread_;
    bool applying_ = false;  // owning thread only
};
