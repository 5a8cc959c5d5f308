#include "settings/activity_log_file.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTime>
#include <deque>
#include <mutex>

namespace activity_log {

namespace {

// Never destroyed: a line may still come from a worker as the program ends.
std::mutex& mutex = *new std::mutex;
bool pruned = false;

QStringList kept_files(const QDir& dir) {
    // The names sort as the days do.
    return dir.entryList({QStringLiteral("tarvexa-*.log")}, QDir::Files, QDir::Name);
}

}  // namespace

std::string folder() {
    if (const QString dir = qEnvironmentVariable("TARVEXA_LOG_DIR"); !dir.isEmpty()) return dir.toStdString();
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tarvexa/logs"))
        .toStdString();
}

void append(const std::string& program, const std::string& line) {
    const std::lock_guard lock(mutex);
    QDir dir(QString::fromStdString(folder()));
    if (!dir.exists() && !QDir().mkpath(dir.path())) return;
    if (!pruned) {
        pruned = true;
        QStringList files = kept_files(dir);
        while (files.size() > kKeptDays) dir.remove(files.takeFirst());
    }
    QFile file(
        dir.filePath(QStringLiteral("tarvexa-") + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".log")));
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) return;
    const std::string text =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString() + "  " + program + "  " + line + "\n";
    file.write(text.data(), static_cast<qint64>(text.size()));
}

std::vector<std::string> last_lines(std::size_t count) {
    const std::lock_guard lock(mutex);
    const QDir dir(QString::fromStdString(folder()));
    std::deque<std::string> lines;
    QStringList files = kept_files(dir);
    // From the newest file back, until enough lines are read.
    for (auto it = files.crbegin(); it != files.crend() && lines.size() < count; ++it) {
        QFile file(dir.filePath(*it));
        if (!file.open(QIODevice::ReadOnly)) continue;
        std::deque<std::string> these;
        for (const QByteArray& l : file.readAll().split('\n'))
            if (!l.isEmpty()) these.push_back(l.toStdString());
        while (!these.empty() && lines.size() < count) {
            lines.push_front(std::move(these.back()));
            these.pop_back();
        }
    }
    return {lines.begin(), lines.end()};
}

}  // namespace activity_log
