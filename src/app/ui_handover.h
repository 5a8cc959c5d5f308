#pragma once
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// Hands work from any thread to the UI thread, applied in the order posted. Workers keep it through
// a shared pointer; once closed (before the window goes), posts are dropped instead of touching
// destroyed objects. Updates wait in a queue of ours, under our own lock, and one queued call to the UI
// thread applies everything that arrived before it runs.
class UiHandOver {
public:
    UiHandOver();
    ~UiHandOver();
    UiHandOver(const UiHandOver&) = delete;
    UiHandOver& operator=(const UiHandOver&) = delete;

    // Runs fn on the UI thread: at once when called there, otherwise queued.
    void post(std::function<void()> fn);
    // UI thread only, and not from inside an update. Later posts are dropped; pending ones are discarded.
    void close();
    bool on_ui_thread() const;

private:
    friend class HandOverReceiver;
    // UI thread: applies the updates queued so far.
    void apply_queued();

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::unique_ptr<QObject> receiver_;
    QThread* const ui_thread_;
};
