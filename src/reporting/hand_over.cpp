#include "reporting/hand_over.h"

#include <QThread>

// Lives on the owning thread; its slot is what the queued call runs. Invoked by name, so that nothing of
// ours travels inside Qt's event: the updates cross threads through our queue and our lock only.
class HandOverReceiver : public QObject {
    Q_OBJECT
public:
    explicit HandOverReceiver(HandOver* owner) : owner_(owner) {}

public slots:
    void apply_queued() { owner_->apply_queued(); }

private:
    HandOver* owner_;
};

HandOver::HandOver() : receiver_(std::make_unique<HandOverReceiver>(this)), owner_thread_(QThread::currentThread()) {}

HandOver::~HandOver() { close(); }

bool HandOver::on_owner_thread() const { return QThread::currentThread() == owner_thread_; }

void HandOver::post(std::function<void()> fn) {
    if (on_owner_thread()) {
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

void HandOver::apply_queued() {
    // Only what is queued now: updates that arrive meanwhile get a call of their own, so a busy worker
    // can never keep the owning thread in here.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
    }
    applying_ = true;
    for (auto& fn : batch) fn();
    applying_ = false;
}

void HandOver::close() {
    std::unique_ptr<QObject> gone;
    {
        std::lock_guard lock(mutex_);
        gone = std::move(receiver_);
        queue_.clear();
    }
    // Deleting the receiver discards the call still queued for it.
}

#include "hand_over.moc"
