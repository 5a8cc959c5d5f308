#include "settings/settings.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "platform/platform.h"
#include "settings/atomic_file.h"
#include "settings/credential_store.h"
#include "text/text_forms.h"

namespace {

constexpr const char* kSection = "hrms";
constexpr std::size_t kMaxConfigSize = 1 << 20;  // a settings file is a few lines; anything larger is not ours

// A config.ini that is not a regular file (a FIFO would block the start, a link to /dev/zero would be
// read until memory runs out) or is larger than kMaxConfigSize counts as unreadable.
std::optional<std::string> read_file(const std::string& path) {
    return platform::read_regular_file(path, kMaxConfigSize);
}

}  // namespace

Settings::Settings(std::string path_, std::shared_ptr<CredentialStore> store, std::string default_url, TokenLoad load)
    : path(std::move(path_)), store_(std::move(store)), default_url_(std::move(default_url)) {
    if (const auto content = read_file(path))
        if (auto doc = IniDocument::parse(*content)) doc_ = std::move(*doc);
    doc_.ensure_section(kSection);
    token_in_file_ = doc_.get(kSection, "sync_token").value_or("");
    if (load == TokenLoad::Now) take_stored_token(read_stored_token());
}

Settings::StoredToken Settings::read_stored_token() const {
    StoredToken found;
    std::optional<std::string> stored;
    try {
        stored = store_->read();
    } catch (const CredentialStoreError& e) {
        found.problem = e.what();  // no usable store: as if it held nothing, and why
    }
    found.token = stored ? *stored : token_in_file_;
    return found;
}

void Settings::take_stored_token(StoredToken stored) {
    token_ = std::move(stored.token);
    store_problem_ = std::move(stored.problem);
    token_loaded_ = true;
}

std::string Settings::url() const { return doc_.get(kSection, "url").value_or(default_url_); }

void Settings::set_url(const std::string& v) { doc_.set(kSection, "url", text::base_url(v)); }

void Settings::set_token(const std::string& v) { token_ = text::trimmed(v); }

namespace {

// Windows lets no program with an execution level in its manifest write under Program Files: the
// settings beside the program cannot be saved there.
std::string program_files_advice(const std::string& path) {
    std::string lower = text::ascii_lower(path);
    std::replace(lower.begin(), lower.end(), '\\', '/');
    if (lower.find("/program files/") == std::string::npos && lower.find("/program files (x86)/") == std::string::npos)
        return {};
    return " — the program is in Program Files, where Windows lets no program write its settings: move the "
           "Tarvexa folder to one of yours (Documents, the desktop) and run it from there";
}

}  // namespace

void Settings::save() {
    IniDocument to_write = doc_;
    to_write.remove(kSection, "sync_token");
    std::string content;
    try {
        // Checked before anything is written: a file the reader would reject loses every setting.
        content = to_write.serialize();
    } catch (const std::invalid_argument& e) {
        throw SettingsSaveError("The settings file " + native_path(path) + " could not be written: " + e.what());
    }
    // A save changes both the file and the token, or neither: with only one of them, the next call
    // would send the new server's token to the old server (or the old token to the new one). The file
    // goes first, as it can be put back; the store cannot be asked to put its old token back.
    const std::optional<std::string> before = read_file(path);
    try {
        write_file_atomically(path, content);
    } catch (const FileWriteError& e) {
        throw SettingsSaveError("The settings file " + native_path(path) + " could not be written: " + e.what() +
                                program_files_advice(path));
    }
    try {
        store_->write(token_);
    } catch (const CredentialStoreError& e) {
        try {
            if (before)
                write_file_atomically(path, *before);
            else
                QFile::remove(QString::fromStdString(path));
        } catch (const FileWriteError&) {
            // the file keeps the new URL; the message below says the save failed
        }
        throw SettingsSaveError(std::string("The sync token could not be saved: ") + e.what());
    }
    doc_ = std::move(to_write);
    store_problem_.reset();
}

std::string config_file_beside_program() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("config.ini")).toStdString();
}
