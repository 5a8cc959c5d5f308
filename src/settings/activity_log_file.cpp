/*
 * Keeps log lines and JSON records in one file per day and kind, and reads the latest of them
 * back. append and keep_record go through open_today, which picks the file by the current date on
 * each call, so a run past midnight moves on to the next day's file. last_lines and last_records
 * walk the files from the newest back and stop once they have enough. One mutex covers the file
 * work and the pruned flag, so threads of this process do not read each other's half-written
 * lines.
 */
#include "settings/activity_log_file.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTime>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

namespace activity_log {

namespace {

// Never destroyed: a line may still come from a worker as the program ends.
std::mutex& mutex = *new std::mutex;
// Guarded by the mutex. Set before the pruning starts, so old files are looked for once in a run,
// whether or not their removal succeeds.
bool pruned = false;

QStringList kept_files(const QDir& dir, const QString& ending = QStringLiteral(".log")) {
    // The names sort as the days do.
    return dir.entryList({QStringLiteral("tarvexa-*") + ending}, QDir::Files, QDir::Name);
}

const QString kRecordsEnding = QStringLiteral(".records");

// Today's file of the given ending, opened to append; the folder made and old files pruned the first
// time. Called with the lock held.
bool open_today(QFile& file, const QString& ending) {
    QDir dir(QString::fromStdString(folder()));
    if (!dir.exists() && !QDir().mkpath(dir.path())) return false;
    if (!pruned) {
        pruned = true;
        for (const QString& kind : {QStringLiteral(".log"), kRecordsEnding}) {
            // Each kind is counted on its own: with 33 .log files the three oldest go, however
            // many .records files there are. A name leaves the list even if its file cannot be
            // removed, so the loop ends.
            QStringList files = kept_files(dir, kind);
            while (files.size() > kKeptDays) dir.remove(files.takeFirst());
        }
    }
    file.setFileName(dir.filePath(QStringLiteral("tarvexa-") + QDate::currentDate().toString(Qt::ISODate) + ending));
    return file.open(QIODevice::Append | QIODevice::WriteOnly);
}

std::string time_now() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString(); }

}  // namespace

std::string folder() {
    // A variable that is set but empty counts as not set.
    if (const QString dir = qEnvironmentVariable("TARVEXA_LOG_DIR"); !dir.isEmpty()) return dir.toStdString();
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tarvexa/logs"))
        .toStdString();
}

void append(const std::string& program, const std::string& line) {
    const std::lock_guard lock(mutex);
    // Declared after the lock, so it is closed, and its buffer written out, before the lock is
    // released.
    QFile file;
    if (!open_today(file, QStringLiteral(".log"))) return;
    const std::string text = time_now() + "  " + program + "  " + line + "\n";
    file.write(text.data(), static_cast<qint64>(text.size()));
}

void keep_record(const std::string& program, const text::Record& record) {
    nlohmann::ordered_json j;
    j["time"] = time_now();
    j["program"] = program;
    j["kind"] = record.kind;
    j["terminal"] = record.terminal;
    j["text"] = record.text;
    // Set even when there are no fields, because last_records passes over a record without this
    // object.
    j["fields"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : record.fields) j["fields"][name] = value;
    // The indent of -1 keeps the object on one line, and line breaks inside strings are escaped,
    // so one record stays one line. Bytes that are not valid UTF-8 become the replacement
    // character; by default dump would throw on them.
    const std::string text = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const std::lock_guard lock(mutex);
    QFile file;
    if (!open_today(file, kRecordsEnding)) return;
    file.write(text.data(), static_cast<qint64>(text.size()));
}

std::vector<KeptRecord> last_records(std::size_t count) {
    const std::lock_guard lock(mutex);
    const QDir dir(QString::fromStdString(folder()));
    std::deque<KeptRecord> out;
    QStringList files = kept_files(dir, kRecordsEnding);
    // If today's file holds 2 records and yesterday's 5, a count of 3 gives yesterday's last one
    // and then today's two. Only records that were read back count towards the number.
    for (auto it = files.crbegin(); it != files.crend() && out.size() < count; ++it) {
        QFile file(dir.filePath(*it));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const std::string day = it->mid(8, 10).toStdString();  // "tarvexa-" then the date
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (auto l = lines.crbegin(); l != lines.crend() && out.size() < count; ++l) {
            // With exceptions off, a bad line gives a discarded value, which is not an object. The
            // empty piece after the last line break is passed over the same way.
            const auto j = nlohmann::ordered_json::parse(l->toStdString(), nullptr, false);
            if (!j.is_object()) continue;
            // A missing key or a value of another type throws here. The record is added only after
            // its last field is read, so none goes in half filled.
            try {
                KeptRecord k{day, j.at("time").get<std::string>(), j.at("program").get<std::string>(), {}};
                k.record.kind = j.at("kind").get<std::string>();
                k.record.terminal = j.at("terminal").get<std::string>();
                k.record.text = j.at("text").get<std::string>();
                for (const auto& [name, value] : j.at("fields").items())
                    k.record.fields.emplace_back(name, value.get<std::string>());
                out.push_front(std::move(k));
            } catch (const nlohmann::ordered_json::exception&) {
            }
        }
    }
    return {out.begin(), out.end()};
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
        // Taken from the back and put at the front, which keeps the oldest line first across
        // files.
        while (!these.empty() && lines.size() < count) {
            lines.push_front(std::move(these.back()));
            these.pop_back();
        }
    }
    return {lines.begin(), lines.end()};
}

}  // namespace activity_log
