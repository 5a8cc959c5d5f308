#include "app/ui_handover.h"

#include <QThread>

// Lives on the UI thread; its slot is what the queued call runs. Invoked by name, so that nothing of
// ours travels inside Qt's event: the updates cross threads through our queue and our lock only.
class HandOverReceiver : public QObject {
    Q_OBJECT
public:
    explicit HandOverReceiver(UiHandOver* owner) : owner_(owner) {}

public slots:
    void apply_queued() { owner_->apply_queued(); }

private:
    UiHandOver* owner_;
};

UiHandOver::UiHandOver() : receiver_(std::make_unique<HandOverReceiver>(this)), ui_thread_(QThread::currentThread()) {}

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
    if (!receiver_) return;
    const bool call_pending = !queue_.empty();
    queue_.push_back(std::move(fn));
    if (!call_pending) QMetaObject::invokeMethod(receiver_.get(), "apply_queued", Qt::QueuedConnection);
}

void UiHandOver::apply_queued() {
    // Only what is queued now: updates that arrive meanwhile get a call of their own, so a busy worker
    // can never keep the UI thread in here.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
}

void UiHandOver::close() {
    std::unique_ptr<QObject> gone;
    {
        std::lock_guard lock(mutex_);
        gone = std::move(receiver_);
        queue_.clear();
    }
    // Deleting the receiver discards the call still queued for it.
}

#include "ui_handover.moc"
