#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "settings/atomic_file.h"
#include "settings/credential_store.h"
#include "text/text_forms.h"

namespace {

constexpr const char* kSection = "hrms";
constexpr qint64 kMaxConfigSize = 1 << 20;  // a settings file is a few lines; anything larger is not ours

std::optional<std::string> read_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxConfigSize) return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

Settings::Settings(std::string path_, std::shared_ptr<CredentialStore> store, std::string default_url)
    : path(std::move(path_)), store_(std::move(store)), default_url_(std::move(default_url)) {
    if (const auto content = read_file(path))
        if (auto doc = IniDocument::parse(*content)) doc_ = std::move(*doc);
    doc_.ensure_section(kSection);
    std::optional<std::string> stored;
    try {
        stored = store_->read();
    } catch (const CredentialStoreError&) {
        // no usable store: as if it held nothing
    }
    token_ = stored ? *stored : doc_.get(kSection, "sync_token").value_or("");
}

std::string Settings::url() const { return doc_.get(kSection, "url").value_or(default_url_); }

void Settings::set_url(const std::string& v) { doc_.set(kSection, "url", text::base_url(v)); }

void Settings::set_token(const std::string& v) { token_ = text::trimmed(v); }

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
    try {
        store_->write(token_);
    } catch (const CredentialStoreError& e) {
        throw SettingsSaveError(std::string("The sync token could not be saved: ") + e.what());
    }
    doc_ = std::move(to_write);
    try {
        write_file_atomically(path, content);
    } catch (const FileWriteError& e) {
        throw SettingsSaveError("The settings file " + native_path(path) + " could not be written: " + e.what());
    }
}

std::string config_file_beside_program() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("config.ini")).toStdString();
}
