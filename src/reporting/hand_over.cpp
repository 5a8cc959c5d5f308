#include "reporting/hand_over.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace {
// Queued calls are applied at most this often, twenty times a second: a fast worker's lines then
// reach the window in batches, each painted once. Painting the log once per line took more CPU than
// the whole pull's own work; a twentieth of a second is still too short for anyone to notice.
constexpr int kFrameMs = 50;
}  // namespace

// Lives on the owning thread; its slot is what the queued call runs. Invoked by name, so that nothing of
// ours travels inside Qt's event: the updates cross threads through our queue and our lock only.
class HandOverReceiver : public QObject {
    Q_OBJECT
public:
    explicit HandOverReceiver(HandOver* owner) : owner_(owner) {
        pacer_.setSingleShot(true);
        connect(&pacer_, &QTimer::timeout, this, [this] { apply_now(); });
    }

public slots:
    void apply_queued() {
        const qint64 since = last_apply_.isValid() ? last_apply_.elapsed() : kFrameMs;
        if (since >= kFrameMs) return apply_now();
        if (!pacer_.isActive()) pacer_.start(static_cast<int>(kFrameMs - since));
    }

private:
    void apply_now() {
        last_apply_.start();
        owner_->apply_queued();
    }

    HandOver* owner_;
    QElapsedTimer last_apply_;
    QTimer pacer_;
};

HandOver::HandOver() : receiver_(std::make_unique<HandOverReceiver>(this)), owner_thread_(QThread::currentThread()) {}

HandOver::~HandOver() { close(); }

bool HandOver::on_owner_thread() const { return QThread::currentThread() == owner_thread_; }

bool HandOver::pending() const {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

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
