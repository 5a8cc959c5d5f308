#include "settings/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>

#include "platform/platform.h"

std::string native_path(const std::string& path) {
    return QDir::toNativeSeparators(QString::fromStdString(path)).toStdString();
}

std::string absolute_native_path(const std::string& path) {
    return native_path(QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString());
}

std::optional<std::string> not_a_file_to_replace(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(fs::u8path(path), ec);
    if (!fs::exists(st) || fs::is_regular_file(st)) return std::nullopt;
    return std::string("it exists and is not a regular file (") +
           (fs::is_directory(st) ? "a folder" : "a device, a pipe or a socket") + "), so it is left as it is";
}

// QSaveFile can report success after a short write, hence the read-back before the rename.
void write_file_atomically(const std::string& path, const std::string& content) {
    namespace fs = std::filesystem;
    auto fail = [](const QString& why) { throw FileWriteError(why.toStdString()); };
    if (const auto why = not_a_file_to_replace(path)) throw FileWriteError(*why);
    // Through a link to the file it names, so that the link stays.
    std::error_code ec;
    fs::path real = fs::u8path(path);
    if (fs::is_symlink(fs::symlink_status(real, ec))) {
        real = fs::weakly_canonical(real, ec);
        if (ec) fail(QString::fromStdString(ec.message()));
    }
    const QString target = QString::fromStdU16String(real.u16string());
    const fs::perms old_permissions = fs::status(real, ec).permissions();  // perms::unknown when there is no file
    ec.clear();
    QString temp_name;
    {
        // Written, then destroyed before the rename: Windows renames no file that is still open.
        QTemporaryFile temp(target + QStringLiteral(".XXXXXX"));
        if (!temp.open()) fail(temp.errorString());
        temp_name = temp.fileName();
        const QByteArray bytes(content.data(), static_cast<qsizetype>(content.size()));
        const bool written = temp.write(bytes) == bytes.size() && temp.flush();
        const QString why = temp.errorString();
        temp.setAutoRemove(!written);
        if (!written) fail(why);
        temp.close();
    }
    // Removes the temporary unless it became the target.
    struct Leftover {
        QString name;
        ~Leftover() {
            if (!name.isEmpty()) QFile::remove(name);
        }
    } leftover{temp_name};
    const QByteArray bytes(content.data(), static_cast<qsizetype>(content.size()));
    {
        QFile check(temp_name);
        if (!check.open(QIODevice::ReadOnly) || check.readAll() != bytes)
            fail(QStringLiteral("the data did not reach the disk (is it full?)"));
    }
    // The new file keeps the mode the old one had.
    if (old_permissions != fs::perms::unknown)
        fs::permissions(fs::path(temp_name.toStdU16String()), old_permissions, ec);
    ec.clear();
    if (const auto why = platform::replace_file(temp_name.toStdString(), target.toStdString()))
        fail(QString::fromStdString(*why));
    leftover.name.clear();  // it is the target now
}
