#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_result.h"
#include "actions/chunk_answer.h"
#include "actions/date_range.h"
#include "actions/question.h"
#include "actions/server_access.h"
#include "hrms/records.h"
#include "zk/records.h"

class DeviceConfigurator;
class Reporter;
namespace zk {
class StopRequest;
}

namespace actions {

// What the server said of the chunks of one pull, added up.
struct UploadTotals {
    using Stop = UploadStop;

    long long sent = 0, received = 0, inserted = 0, skipped = 0, filtered = 0, failed = 0;
    // Punches of chunks sent whole that got no answer (a time-out, a dropped connection, a gateway
    // that gave up): the server may have stored them. Never counted as failed.
    long long unconfirmed = 0;
    std::size_t chunks = 0, chunks_failed = 0, chunks_unconfirmed = 0;  // requests made; those without counters
    Stop stop = Stop::None;
    std::optional<Failure> first_failure;  // of the first chunk that failed or stayed unconfirmed
    std::string stop_error;                // why the upload stopped, as its error line says it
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
// Waits the given time before a chunk is sent again; false when the wait was stopped (the pull ends).
using RetryWait = std::function<bool(std::chrono::milliseconds)>;
// How an upload's lines name it: a pull from a terminal, or an upload of punch files.
struct UploadWords {
    const char* job;             // "Pull"
    const char* again;           // "pull again"
    const char* again_sentence;  // "Pull again"
};
inline constexpr UploadWords kPullWords{"Pull", "pull again", "Pull again"};
inline constexpr UploadWords kUploadWords{"Upload", "upload the files again", "Upload the files again"};

// Adds more's totals to into; a sum past what a total can hold is an unusable answer (hrms::AnswerError).
void add_totals(UploadTotals& into, const UploadTotals& more);

// How often a chunk is sent again when the server asks to wait (429, 503), and the longest wait.
constexpr int kMaxResends = 5;
constexpr int kMaxRetryWaitSeconds = 60;
// Sends the punches in chunks of 500 through post, one line per chunk and its answer, and adds up what
// the server says. A 401 or 404, a web page in the API's place, a 413 and a second chunk in a row
// without an answer in time end the upload (their lines and statuses given), the punches not sent
// counted as failed. A 429 or 503 sends the same chunk again after the wait Retry-After asks for (at
// most kMaxRetryWaitSeconds) or 1, 2, 4, 8, 16 s, up to kMaxResends times. A chunk sent whole whose
// answer never came, or came from a gateway that gave up (502, 504), is unconfirmed; any other failed
// chunk counts its punches as failed and the next chunk goes. Raises hrms::AnswerError for an answer
// that cannot be read. Once stopped() holds, the upload ends before its next chunk (never inside one).
UploadTotals upload_chunks(const std::vector<hrms::PunchRecord>& punches, const std::string& serial,
                           const DateRange& range, const ChunkPoster& post, Reporter& ui, const RetryWait& wait,
                           const std::function<bool()>& stopped = {}, const UploadWords& words = kPullWords);
// The closing account of an upload that went through: a blank line, then the totals between rules
// (unconfirmed punches only when there are some).
std::vector<std::string> summary_lines(const UploadTotals& totals);

// Whether the URL and the token are set: "  Settings OK — URL: …" or the line that says they are not.
bool check_pull_settings(const ServerAccess& server, Reporter& ui);
// "  Date range: from=… to=…".
// The question before a pull of the whole buffer (no date range); none for a bounded range.
std::optional<Question> whole_buffer_question(const DateRange& range);
void announce_pull_range(const DateRange& range, Reporter& ui);
// The statuses as the pull's worker is about to start; on the caller's thread.
void announce_pull(Reporter& ui);
// Sends the punches of result.serial to the server over one client, in chunks (upload_chunks), then the
// summary lines and statuses; sets result's totals, outcome, error and failure as a pull's. stop ends
// it before its next chunk, and cuts a wait for a busy server short.
void send_punches(PullResult& result, const std::vector<hrms::PunchRecord>& punches, const DateRange& range,
                  const ServerAccess& server, const ServerClientFactory& make_client,
                  const std::shared_ptr<zk::StopRequest>& stop, Reporter& ui, const UploadWords& words = kPullWords);
// Reads the buffer and uploads the punches in the range to the server, over one client.
PullResult pull(DeviceConfigurator& device, const ServerAccess& server, const DateRange& range,
                const ServerClientFactory& make_client, Reporter& ui);

}  // namespace actions
