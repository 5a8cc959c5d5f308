#pragma once
#include <string>
#include <vector>

#include "text/report.h"

// The Activity log and the tool's runs kept on disk, for support: one UTF-8 file a day
// ("tarvexa-YYYY-MM-DD.log") in the user's application-data folder, the last kKeptDays kept. Lines go
// in as they are shown, masked as on screen (the token never reaches a line). Any thread.
namespace activity_log {

inline constexpr int kKeptDays = 30;

// The folder: TARVEXA_LOG_DIR when set (tests), else the application-data folder's "logs".
std::string folder();
// Appends one line ("HH:MM:SS  text", program names who wrote it) to today's file; a file that cannot
// be written is given up on quietly (the log on screen is what the user reads). Older files past
// kKeptDays go the first time a run writes.
void append(const std::string& program, const std::string& line);
// The last count lines of the kept files, oldest first.
std::vector<std::string> last_lines(std::size_t count);

// Keeps a record beside the day's lines: one JSON object a line in "tarvexa-YYYY-MM-DD.records", so
// that a person can read it and a program can take its fields back.
void keep_record(const std::string& program, const text::Record& record);
struct KeptRecord {
    std::string day;   // "YYYY-MM-DD"
    std::string time;  // "HH:MM:SS"
    std::string program;
    text::Record record;
};
// The last count records kept, oldest first; a line that cannot be read back is passed over.
std::vector<KeptRecord> last_records(std::size_t count);

}  // namespace activity_log
