#pragma once
#include <string>
#include <vector>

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

}  // namespace activity_log
