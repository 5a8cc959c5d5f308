#include "settings/credential_store.h"

#include <stdexcept>

#include "platform/platform.h"

// On Windows the token is a generic credential of the user's Credential Manager, named by the entry.
// The calls answer at once, so neither a time-out nor the UI thread is needed.
KeychainCredentialStore::KeychainCredentialStore(std::string entry, int timeout_ms)
    : entry_(std::move(entry)), timeout_ms_(timeout_ms) {}

std::string KeychainCredentialStore::describe() const { return "the Windows Credential Manager"; }

std::optional<std::string> KeychainCredentialStore::read() {
    try {
        return platform::read_windows_credential(entry_);
    } catch (const std::runtime_error& e) {
        throw CredentialStoreError(describe() + " could not be read: " + e.what());
    }
}

void KeychainCredentialStore::write(const std::string& secret) {
    try {
        platform::write_windows_credential(entry_, secret);
    } catch (const std::runtime_error& e) {
        throw CredentialStoreError(describe() + " could not be written: " + e.what());
    }
}
