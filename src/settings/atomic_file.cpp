#include "settings/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <filesystem>

std::string native_path(const std::string& path) {
    return QDir::toNativeSeparators(QString::fromStdString(path)).toStdString();
}

// QSaveFile can report success after a short write, hence the read-back before the rename.
void write_file_atomically(const std::string& path, const std::string& content) {
    const QString target = QString::fromStdString(path);
    auto fail = [](const QString& why) { throw FileWriteError(why.toStdString()); };
    QTemporaryFile temp(target + QStringLiteral(".XXXXXX"));
    if (!temp.open()) fail(temp.errorString());
    const QByteArray bytes(content.data(), static_cast<qsizetype>(content.size()));
    if (temp.write(bytes) != bytes.size() || !temp.flush()) fail(temp.errorString());
    temp.close();
    QFile check(temp.fileName());
    if (!check.open(QIODevice::ReadOnly) || check.readAll() != bytes)
        fail(QStringLiteral("the data did not reach the disk (is it full?)"));
    check.close();
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(temp.fileName().toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec) fail(QString::fromStdString(ec.message()));
    temp.setAutoRemove(false);  // it is the target now
}
