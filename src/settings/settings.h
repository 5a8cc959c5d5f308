#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "settings/ini_document.h"

class CredentialStore;

// The settings file or the credential store could not be written; the text names which and why.
class SettingsSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The HRMS base URL (config.ini, section [hrms]) and the sync token (the credential store).
class Settings {
public:
    // When the token is read from the store: at once, or later through read_stored_token (a store may
    // take its time, and the window does not wait for it).
    enum class TokenLoad { Now, Later };

    // Loads. A missing, unreadable or malformed file gives an empty document, silently; a store that
    // cannot be read counts as holding no token.
    Settings(std::string path, std::shared_ptr<CredentialStore> store, std::string default_url,
             TokenLoad load = TokenLoad::Now);

    // The token as a load finds it (the store's, else an old sync_token key of the file) and why the
    // store could not be read. Blocks while the store answers; touches nothing of this object but the
    // store, so it may run on another thread while this one goes on.
    struct StoredToken {
        std::string token;
        std::optional<std::string> problem;
    };
    StoredToken read_stored_token() const;
    // Takes what read_stored_token found; from then on token_loaded().
    void take_stored_token(StoredToken stored);
    bool token_loaded() const { return token_loaded_; }

    // [hrms] url; default_url when the key is absent; empty when present but empty.
    std::string url() const;
    // Stored without surrounding white space and without trailing "/".
    void set_url(const std::string& v);
    std::string token() const { return token_; }
    // Why the credential store could not be read at load, when it could not: the token then reads as
    // empty, but "none saved" would send the user to save one that may well be there.
    const std::optional<std::string>& store_problem() const { return store_problem_; }
    // Stored without surrounding white space.
    void set_token(const std::string& v);

    // Writes the document to the file, replacing it atomically, then the token to the store; an old
    // sync_token key leaves the file. Both change or neither: when the token cannot be stored, the old
    // file is put back. A failed save raises SettingsSaveError; the new values stay in effect for this
    // run.
    void save();

    const std::string path;
    const IniDocument& document() const { return doc_; }

private:
    std::shared_ptr<CredentialStore> store_;
    std::string default_url_;
    IniDocument doc_;
    std::string token_;
    std::string token_in_file_;  // an old sync_token key, read with the file
    std::optional<std::string> store_problem_;
    bool token_loaded_ = false;
};

// "config.ini" in the folder that holds the running program, where the window and the command-line
// tool both keep their settings.
std::string config_file_beside_program();
