#pragma once
#include <optional>
#include <string>

#include "settings/credential_store.h"

// An in-process credential store; `broken` makes every call fail as an unusable store does.
class MemoryCredentialStore : public CredentialStore {
public:
    std::optional<std::string> secret;
    bool broken = false;
    int writes = 0;

    std::optional<std::string> read() override {
        if (broken) throw CredentialStoreError(describe() + " could not be read: no backend");
        return secret;
    }
    void write(const std::string& s) override {
        if (broken) throw CredentialStoreError(describe() + " could not be written: no backend");
        secret = s;
        ++writes;
    }
    std::string describe() const override { return "the test credential store"; }
};
