#include "settings/credential_store.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>
#include <QTimer>

namespace {

struct JobResult {
    bool timed_out = false;
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QByteArray data;
};

template <typename Job, typename Setup>
JobResult run_job(const std::string& entry, int timeout_ms, Setup setup) {
    Job job(QString::fromLatin1(KeychainCredentialStore::kService));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // never a plaintext copy
    job.setKey(QString::fromStdString(entry));
    setup(job);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&loop] { loop.exit(0); });
    QTimer::singleShot(timeout_ms, &loop, [&loop] { loop.exit(1); });
    job.start();
    JobResult r;
    // Input is held back so that no second button handler runs while the store answers.
    r.timed_out = loop.exec(QEventLoop::ExcludeUserInputEvents) == 1;
    if (r.timed_out) return r;
    r.error = job.error();
    r.error_text = job.errorString();
    if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) r.data = job.binaryData();
    return r;
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(std::string entry, int timeout_ms)
    : entry_(std::move(entry)), timeout_ms_(timeout_ms) {}

std::string KeychainCredentialStore::describe() const { return "the system credential store"; }

std::optional<std::string> KeychainCredentialStore::read() {
    const JobResult r = run_job<QKeychain::ReadPasswordJob>(entry_, timeout_ms_, [](auto&) {});
    if (r.timed_out) throw CredentialStoreError(describe() + " did not answer in time");
    if (r.error == QKeychain::EntryNotFound) return std::nullopt;
    if (r.error != QKeychain::NoError)
        throw CredentialStoreError(describe() + " could not be read: " + r.error_text.toStdString());
    return std::string(r.data.constData(), static_cast<std::size_t>(r.data.size()));
}

void KeychainCredentialStore::write(const std::string& secret) {
    const QByteArray bytes(secret.data(), static_cast<qsizetype>(secret.size()));
    const JobResult r = run_job<QKeychain::WritePasswordJob>(
        entry_, timeout_ms_, [&](QKeychain::WritePasswordJob& j) { j.setBinaryData(bytes); });
    if (r.timed_out) throw CredentialStoreError(describe() + " did not answer in time");
    if (r.error != QKeychain::NoError)
        throw CredentialStoreError(describe() + " could not be written: " + r.error_text.toStdString());
}
