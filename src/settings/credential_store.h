#pragma once
#include <optional>
#include <stdexcept>
#include <string>

// The store could not be read or written; the text says which store and why.
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the sync token lives between runs: never in a file in readable form.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // nullopt when the store holds no entry. Raises CredentialStoreError when the store is unusable.
    virtual std::optional<std::string> read() = 0;
    // Raises CredentialStoreError.
    virtual void write(const std::string& secret) = 0;
    // What to call the store in messages, e.g. "the system credential store".
    virtual std::string describe() const = 0;
};

// The operating system's per-user store: the Credential Manager on Windows (called directly), the
// Secret Service on Linux and the Keychain on macOS through QtKeychain, without the plaintext fallback.
// Through QtKeychain: any thread may call it; the jobs run on a thread of their own, and every job has
// a time-out, since a broken Secret Service can hang.
class KeychainCredentialStore : public CredentialStore {
public:
    static constexpr const char* kService = "Tarvexa";
    static constexpr const char* kEntry = "Tarvexa/hrms-sync-token";

    explicit KeychainCredentialStore(std::string entry = kEntry, int timeout_ms = 30000);
    std::optional<std::string> read() override;
    void write(const std::string& secret) override;
    std::string describe() const override;

private:
    std::string entry_;
    int timeout_ms_;
};
