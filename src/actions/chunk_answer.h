#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "actions/action_result.h"
#include "hrms/answers.h"
#include "hrms/records.h"

namespace actions {

// Why an upload ended before its last chunk: the server refused the token, does not know the serial, is
// not the API (a web page or a web server's password), takes no chunk this large, or stopped answering.
enum class UploadStop { None, Unauthorized, NotRegistered, NotTheApi, TooLarge, Stalled, Cancelled };

// A chunk's request that did not complete.
struct ChunkNotAnswered {
    FailureKind kind = FailureKind::Network;
    bool request_sent = false;  // the body went out whole: the server may have stored it
    std::string what;
};

// One try of one chunk, and what came of it.
struct ChunkAttempt {
    std::size_t chunk = 1, chunks = 1;  // chunk of chunks
    long long punches = 0;              // in this chunk
    std::size_t body_bytes = 0;
    int resends = 0;            // times this chunk was sent again already, after a busy answer
    int unanswered_before = 0;  // chunks just before it that got no answer in time, in a row
    std::variant<hrms::HttpAnswer, ChunkNotAnswered> answer;
    std::string serial;
    long long now = 0;  // this computer's clock, seconds since 1970, for a Retry-After given as a date
};

// What one answer comes to: how the chunk's punches count, the lines and statuses that say so, and
// what the upload does next (the next chunk, the same chunk again after a wait, or an end).
struct ChunkDecision {
    enum class Count { None, Counters, Failed, Unconfirmed };
    Count count = Count::None;
    hrms::ImportCounters counters = {};  // the server's, when count is Counters
    std::optional<Failure> failure;      // of this chunk, when it failed or stayed unconfirmed
    std::vector<std::string> lines;      // the chunk's own lines, in order
    std::optional<std::chrono::seconds> resend_after;
    UploadStop stop = UploadStop::None;
    // The error line of an end that leaves punches unsent: logged, and those punches count as failed.
    // Empty for an end whose own line (in lines) says it all.
    std::string stop_error;
    std::string status, detail;  // the header status and the section's detail; empty: unchanged
    int unanswered_in_a_row = 0;
};

// The decision for one answer: a pure function of the attempt. Raises hrms::AnswerError for a 2xx
// answer whose counters cannot be read.
ChunkDecision decide_chunk(const ChunkAttempt& attempt, int max_resends, long long max_wait_seconds);

}  // namespace actions
