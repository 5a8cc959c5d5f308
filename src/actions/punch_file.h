#pragma once
#include "actions/pull.h"  // DateRange, ServerAccess, UploadTotals, PunchRecord
#include "text/date_time.h"

namespace actions {

// A punch file: the punches of one terminal's buffer, read at a site without a way to the server and
// carried to one that has. One UTF-8 JSON document; its punches are as the bulk import takes them.
inline constexpr int kPunchFileVersion = 1;
inline constexpr const char* kPunchFileFormat = "tarvexa-punches";

struct PunchFile {
    std::string serial, model, firmware;
    std::string read_at;  // this computer's clock as the buffer was read, "YYYY-MM-DD HH:MM:SS"
    std::string read_by;  // the program and its version
    std::optional<std::string> from, to;
    std::vector<hrms::PunchRecord> punches;
};

// The document, with the count and the SHA-256 of the punches.
std::string punch_file_text(const PunchFile& file);
// The SHA-256 (hex) of the punches as their compact JSON array writes them.
std::string punches_checksum(const std::vector<hrms::PunchRecord>& punches);

// A punch file read back and checked (format, version, serial, count, checksum); why it cannot be used
// when it cannot. looks_ours: it names our format, whatever else is wrong with it.
struct PunchFileReading {
    std::optional<PunchFile> file;
    std::string why;
    bool looks_ours = false;
};
PunchFileReading read_punch_file(const std::string& content);

struct SavePunchesResult : ActionResult {
    std::string serial;
    std::size_t buffer = 0;  // records in the buffer
    std::size_t saved = 0;   // punches written

    Counters counters() const;
};

// The heading and statuses of a save for later upload, as it starts; on the caller's thread.
void announce_save_punches(const DateRange& range, Reporter& ui);
// Why path must not be written as a punch file: something that is not a regular file, or a file that
// is not a punch file unless replace_any; nullopt when it may be.
std::optional<std::string> punch_file_target_problem(const std::string& path, bool replace_any);
// Reads the terminal's serial, name and firmware and its buffer, keeps the punches a pull would send
// (the same range), and writes them to path as a punch file, replacing it atomically. read_by names
// the program; clock is this computer's.
SavePunchesResult save_punches(DeviceConfigurator& device, const DateRange& range, const std::string& path,
                               bool replace_any, const std::string& read_by, const text::Clock& clock, Reporter& ui);

struct UploadFilesResult : ActionResult {
    std::size_t files = 0;
    std::string serials;  // the files' serials, comma-separated, as the summary names them
    UploadTotals totals;  // summed over the files

    Counters counters() const;
};

// Checks every file first (none is sent while one cannot be used), then sends each one's punches in
// the chunks, with the lines, statuses and totals of a pull, and one summary for all. stop ends it
// before its next chunk.
UploadFilesResult upload_punch_files(const std::vector<std::string>& paths, const ServerAccess& server,
                                     const ServerClientFactory& make_client,
                                     const std::shared_ptr<zk::StopRequest>& stop, Reporter& ui);

}  // namespace actions
