#include "reporting/hand_over.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>

// Lives on the owning thread; its slot is what the queued call runs. Invoked by name, so that nothing of
// ours travels inside Qt's event: the updates cross threads through our queue and our lock only.
class HandOverReceiver : public QObject {
    Q_OBJECT
public:
    HandOverReceiver(HandOver* owner, int min_interval_ms) : owner_(owner), min_interval_ms_(min_interval_ms) {
        pacer_.setSingleShot(true);
        connect(&pacer_, &QTimer::timeout, this, [this] { apply_now(); });
    }

public slots:
    void apply_queued() {
        const qint64 since = last_apply_.isValid() ? last_apply_.elapsed() : min_interval_ms_;
        if (since >= min_interval_ms_) return apply_now();
        if (!pacer_.isActive()) pacer_.start(static_cast<int>(min_interval_ms_ - since));
    }

private:
    void apply_now() {
        last_apply_.start();
        owner_->apply_queued();
    }

    HandOver* owner_;
    const int min_interval_ms_;
    QElapsedTimer last_apply_;
    QTimer pacer_;
};

HandOver::HandOver(int min_interval_ms)
    : receiver_(std::make_unique<HandOverReceiver>(this, min_interval_ms)), owner_thread_(QThread::currentThread()) {}

HandOver::~HandOver() { close(); }

bool HandOver::on_owner_thread() const { return QThread::currentThread() == owner_thread_; }

bool HandOver::pending() const {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

void HandOver::post(std::function<void()> fn) { enqueue(nullptr, std::move(fn)); }

void HandOver::post_latest(const void* key, std::function<void()> fn) { enqueue(key, std::move(fn)); }

void HandOver::enqueue(const void* key, std::function<void()> fn) {
    if (on_owner_thread()) {
        bool open;
        {
            std::lock_guard lock(mutex_);
            open = receiver_ != nullptr;
        }
        if (open) fn();
        return;
    }
    std::unique_lock lock(mutex_);
    // A call that replaces a waiting one adds nothing: it never waits.
    const bool replaces =
        key && std::any_of(queue_.begin(), queue_.end(), [key](const Queued& q) { return q.key == key; });
    if (!replaces) room_.wait(lock, [this] { return !receiver_ || queue_.size() + applying_count_ < kMostWaiting; });
    if (!receiver_) return;
    const bool call_pending = !queue_.empty();
    // Some widgets paint at once on a change (a progress bar whose text changes repaints, and with it
    // everything else waiting to be painted): a batch then sets each such state once.
    if (key) {
        const auto earlier =
            std::find_if(queue_.begin(), queue_.end(), [key](const Queued& q) { return q.key == key; });
        if (earlier != queue_.end()) queue_.erase(earlier);
    }
    queue_.push_back({key, std::move(fn)});
    if (!call_pending) QMetaObject::invokeMethod(receiver_.get(), "apply_queued", Qt::QueuedConnection);
}

void HandOver::apply_queued() {
    // Only what is queued now: updates that arrive meanwhile get a call of their own, so a busy worker
    // can never keep the owning thread in here.
    std::deque<Queued> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        applying_count_ = batch.size();
    }
    applying_ = true;
    for (auto& queued : batch) queued.fn();
    applying_ = false;
    {
        std::lock_guard lock(mutex_);
        applying_count_ = 0;
    }
    room_.notify_all();
}

void HandOver::close() {
    std::unique_ptr<QObject> gone;
    {
        std::lock_guard lock(mutex_);
        gone = std::move(receiver_);
        queue_.clear();
    }
    room_.notify_all();  // a worker waiting for room goes on, and its post is dropped
    // Deleting the receiver discards the call still queued for it.
}

#include "hand_over.moc"
