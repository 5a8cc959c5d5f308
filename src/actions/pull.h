#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "actions/action_result.h"
#include "actions/date_range.h"
#include "actions/server_access.h"
#include "hrms/records.h"
#include "zk/records.h"

class DeviceConfigurator;
class Reporter;

namespace actions {

// What the server said of the chunks of one pull, added up.
struct UploadTotals {
    enum class Stop { None, Unauthorized, NotRegistered };

    long long sent = 0, received = 0, inserted = 0, skipped = 0, filtered = 0, failed = 0;
    std::size_t chunks = 0, chunks_failed = 0;  // requests made, and those that brought back no counters
    Stop stop = Stop::None;                     // why the upload ended before its last chunk
};

struct PullResult : ActionResult {
    std::string serial;
    std::size_t buffer = 0;  // records in the buffer
    UploadTotals totals;

    Counters counters() const;
};

// The punches a pull sends: records with a user ID and a readable time, in the range, oldest first.
struct PunchesToSend {
    std::vector<hrms::PunchRecord> punches;
    std::size_t before_range = 0;  // how many there were before the range was applied
};
PunchesToSend punches_to_send(const std::vector<zk::AttendanceRecord>& records, const DateRange& range);

// Posts one bulk-import body and returns the answer as it came; raises hrms::TransportError when the
// request does not complete.
using ChunkPoster = std::function<hrms::HttpAnswer(const std::string& body)>;
// Sends the punches in chunks of 500 through post, one line per chunk and its answer, and adds up what
// the server says. A 401 or 404 ends the upload (its lines and statuses given); any other failed
// chunk counts its punches as failed and the next chunk goes. Raises hrms::AnswerError for an answer
// that cannot be read.
UploadTotals upload_chunks(const std::vector<hrms::PunchRecord>& punches, const std::string& serial,
                           const DateRange& range, const ChunkPoster& post, Reporter& ui);
// The closing account of an upload that went through: a blank line, then the totals between rules.
std::vector<std::string> summary_lines(const UploadTotals& totals);

// Whether the URL and the token are set: "  Settings OK — URL: …" or the line that says they are not.
bool check_pull_settings(const ServerAccess& server, Reporter& ui);
// "  Date range: from=… to=…".
void announce_pull_range(const DateRange& range, Reporter& ui);
// The statuses as the pull's worker is about to start; on the caller's thread.
void announce_pull(Reporter& ui);
// Reads the buffer and uploads the punches in the range to the server, over one client.
PullResult pull(DeviceConfigurator& device, const ServerAccess& server, const DateRange& range,
                const ServerClientFactory& make_client, Reporter& ui);

}  // namespace actions
