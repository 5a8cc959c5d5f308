#include "app/ui_handover.h"

#include <QThread>

UiHandOver::UiHandOver() : receiver_(std::make_unique<QObject>()), ui_thread_(QThread::currentThread()) {}

UiHandOver::~UiHandOver() { close(); }

bool UiHandOver::on_ui_thread() const { return QThread::currentThread() == ui_thread_; }

void UiHandOver::post(std::function<void()> fn) {
    if (on_ui_thread()) {
        bool open;
        {
            std::lock_guard lock(mutex_);
            open = receiver_ != nullptr;
        }
        if (open) fn();
        return;
    }
    std::lock_guard lock(mutex_);
    if (receiver_) QMetaObject::invokeMethod(receiver_.get(), std::move(fn), Qt::QueuedConnection);
}

void UiHandOver::close() {
    std::unique_ptr<QObject> gone;
    {
        std::lock_guard lock(mutex_);
        gone = std::move(receiver_);
    }
    // Deleting the receiver discards the updates still queued for it.
}
