#include "settings/credential_store.h"

#include <qt6keychain/keychain.h>
#include <QThread>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace {

struct JobResult {
    bool timed_out = false;
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QByteArray data;
};

// The thread every QtKeychain job runs on. QtKeychain keeps its job queue on the thread that first
// used it and answers through that thread's event loop; a caller waits for the answer on its own
// thread instead of spinning a nested event loop there (the window's UI thread never runs one).
class KeychainThread {
public:
    KeychainThread() {
        thread_.setObjectName(QStringLiteral("credential store"));
        thread_.start();
        context_.moveToThread(&thread_);
    }
    ~KeychainThread() {
        thread_.quit();
        thread_.wait();
    }
    QObject* context() { return &context_; }

private:
    QThread thread_;
    QObject context_;
};

QObject* keychain_context() {
    static KeychainThread thread;
    return thread.context();
}

template <typename Job>
JobResult run_job(const std::string& entry, int timeout_ms, std::function<void(Job&)> setup) {
    auto answer = std::make_shared<std::promise<JobResult>>();
    std::future<JobResult> answered = answer->get_future();
    QMetaObject::invokeMethod(
        keychain_context(),
        [answer, setup = std::move(setup), key = QString::fromStdString(entry)] {
            auto* job = new Job(QString::fromLatin1(KeychainCredentialStore::kService));
            job->setAutoDelete(true);
            job->setInsecureFallback(false);  // never a plaintext copy
            job->setKey(key);
            setup(*job);
            QObject::connect(job, &QKeychain::Job::finished, job, [answer, job] {
                JobResult r;
                r.error = job->error();
                r.error_text = job->errorString();
                if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) r.data = job->binaryData();
                answer->set_value(std::move(r));
            });
            job->start();
        },
        Qt::QueuedConnection);
    // A store that never answers leaves its job behind; its answer, if it comes, goes nowhere.
    if (answered.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
        JobResult r;
        r.timed_out = true;
        return r;
    }
    return answered.get();
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(std::string entry, int timeout_ms)
    : entry_(std::move(entry)), timeout_ms_(timeout_ms) {}

std::string KeychainCredentialStore::describe() const { return "the system credential store"; }

std::optional<std::string> KeychainCredentialStore::read() {
    const JobResult r = run_job<QKeychain::ReadPasswordJob>(entry_, timeout_ms_, [](QKeychain::ReadPasswordJob&) {});
    if (r.timed_out) throw CredentialStoreError(describe() + " did not answer in time");
    if (r.error == QKeychain::EntryNotFound) return std::nullopt;
    if (r.error != QKeychain::NoError)
        throw CredentialStoreError(describe() + " could not be read: " + r.error_text.toStdString());
    return std::string(r.data.constData(), static_cast<std::size_t>(r.data.size()));
}

void KeychainCredentialStore::write(const std::string& secret) {
    const QByteArray bytes(secret.data(), static_cast<qsizetype>(secret.size()));
    const JobResult r = run_job<QKeychain::WritePasswordJob>(
        entry_, timeout_ms_, [bytes](QKeychain::WritePasswordJob& j) { j.setBinaryData(bytes); });
    if (r.timed_out) throw CredentialStoreError(describe() + " did not answer in time");
    if (r.error != QKeychain::NoError)
        throw CredentialStoreError(describe() + " could not be written: " + r.error_text.toStdString());
}
