/*
 * Decides what one attempt at uploading a chunk means: how it counts, what to log, whether to send
 * it again after a wait, and whether the whole upload stops. It does no waiting, sending or
 * logging itself; everything goes back in a ChunkDecision. The run of timeouts is kept outside: it
 * comes in as unanswered_before and goes out as unanswered_in_a_row.
 */
#include "actions/chunk_answer.h"

#include <algorithm>

#include "actions/action_runner.h"
#include "actions/remedy.h"
#include "text/text_forms.h"

namespace actions {

namespace {

constexpr std::size_t kAnswerExcerpt = 200;  // characters of an unusable answer shown in the log

// The first n characters (not bytes) of a UTF-8 text.
std::string first_characters(const std::string& s, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only bytes that start a character are counted, and the cut falls just before character n
        // + 1, so no sequence is split. With n = 1, "éa" (C3 A9 61) is cut at index 2 and gives
        // "é".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
    }
    return s;
}

// Joins several lambdas into one object whose call operator is overloaded by outcome type, for
// std::visit. An alternative that no lambda accepts fails to compile, so a new outcome cannot be
// forgotten.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the compiler deduce the lambda types from the braces; C++17 does not do this for an
// aggregate by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

ChunkDecision not_answered(const ChunkAttempt& a, const ChunkNotAnswered& e) {
    ChunkDecision d;
    const std::string k = std::to_string(a.chunk);
    // A request that went out may have been stored although no answer came, so it counts as
    // unconfirmed; one that never went out is a plain failure.
    if (e.request_sent) {
        d.count = ChunkDecision::Count::Unconfirmed;
        d.lines.push_back("  ⚠ No answer to chunk " + k + ": " + e.what +
                          " — the server may have stored it (unconfirmed)");
    } else {
        d.count = ChunkDecision::Count::Failed;
        d.lines.push_back("  ✗ Network error on chunk " + k + ": " + e.what);
    }
    d.failure = Failure{e.kind, 0};
    // Only timeouts add to the run; any other network failure sets it back to 0. With
    // unanswered_before at 1, another timeout gives 2 and stops the upload.
    d.unanswered_in_a_row = e.kind == FailureKind::TimedOut ? a.unanswered_before + 1 : 0;
    if (d.unanswered_in_a_row == 2) {
        d.stop = UploadStop::Stalled;
        d.stop_error =
            "The server stopped answering: no answer in time to 2 chunks in a row, so the pull stops here. Pull "
            "again later: the punches the server already stored are skipped.";
    }
    return d;
}

}  // namespace

ChunkDecision decide_chunk(const ChunkAttempt& a, int max_resends, long long max_wait_seconds) {
    // Has to leave before the std::get below, which throws when the attempt holds no HTTP answer.
    if (const auto* e = std::get_if<ChunkNotAnswered>(&a.answer)) return not_answered(a, *e);
    const hrms::HttpAnswer& answer = std::get<hrms::HttpAnswer>(a.answer);
    const auto outcome = hrms::import_outcome(answer, a.punches);
    const std::string k = std::to_string(a.chunk);
    const std::string of = k + "/" + std::to_string(a.chunks);
    const std::string status = std::to_string(answer.status);
    ChunkDecision d;
    // An empty line adds nothing to the log lines: the cases that pass {} put their text in
    // stop_error instead.
    const auto failed = [&](std::string line, FailureKind kind, int http_status) {
        if (!line.empty()) d.lines.push_back(std::move(line));
        d.count = ChunkDecision::Count::Failed;
        d.failure = Failure{kind, http_status};
    };
    // Once the resends are used up, a busy answer passes this test by and reaches the Busy case of
    // the visit, which counts the chunk as failed.
    if (std::holds_alternative<hrms::Busy>(outcome) && a.resends < max_resends) {
        // Without a usable Retry-After the wait doubles with each resend: 1 s, 2 s, 4 s for
        // resends 0, 1, 2. The clamp then applies to either source: a requested 0 becomes 1, and
        // with a maximum of 60 a requested 120 becomes 60. max_wait_seconds must be at least 1, as
        // std::clamp is undefined when its bounds are reversed.
        const long long asked = hrms::retry_after_seconds(answer.retry_after, a.now).value_or(1LL << a.resends);
        const long long seconds = std::clamp<long long>(asked, 1, max_wait_seconds);
        d.resend_after = std::chrono::seconds(seconds);
        d.lines.push_back("  ⏳ HTTP " + status + " on chunk " + of + ": the server asks to wait; sending it again in " +
                          std::to_string(seconds) + " s (" + std::to_string(a.resends + 1) + " of " +
                          std::to_string(max_resends) + ")");
        d.detail = "Waiting " + std::to_string(seconds) + " s: the server is busy (chunk " + of + ")...";
        // Returns before any count, failure or stop is set, because the chunk's fate is still
        // open.
        return d;
    }
    std::visit(
        Overloaded{
            [&](const hrms::NotTheApi&) {
                failed({}, http_status_kind(answer.status), answer.status);
                d.stop = UploadStop::NotTheApi;
                d.stop_error =
                    "HTTP " + status + " on chunk " + k + ": " + hrms::web_server_answer_advice(answer) + ". Aborting.";
                d.status = "● Failed";
                d.detail = "Not the HRMS API — check the server URL";
            },
            [&](const hrms::Unauthorized&) {
                // This case and the next set failure directly, not through failed(), so they do
                // not set count, and their text goes into lines.
                d.failure = Failure{FailureKind::Unauthorized, 401};
                d.lines.push_back("  ✗ 401 Unauthorized — bad sync token. Aborting.");
                d.stop = UploadStop::Unauthorized;
                d.status = "● Failed";
                d.detail = "Authentication failed";
            },
            [&](const hrms::NotRegistered&) {
                d.failure = Failure{FailureKind::NotFound, 404};
                d.lines.push_back("  ✗ 404 — device serial " + text::quoted(a.serial) + " not registered in HRMS.");
                d.lines.push_back("     " + remedy(Remedy::Register));
                d.stop = UploadStop::NotRegistered;
                d.status = "● Failed";
                d.detail = "Device not registered";
            },
            [&](const hrms::TooLarge&) {
                failed({}, FailureKind::RefusedByServer, 413);
                d.stop = UploadStop::TooLarge;
                d.stop_error = "HTTP 413 on chunk " + of + ": the server takes no request of " +
                               std::to_string(a.body_bytes) + " bytes (" + std::to_string(a.punches) +
                               " punches). Its upload limit is below one chunk: ask its administrator to allow "
                               "requests of at least 1 MB (nginx: client_max_body_size). Aborting.";
                d.status = "● Failed";
                d.detail = "Upload limit below one chunk";
            },
            [&](const hrms::Busy&) {
                failed("  ✗ HTTP " + status + " on chunk " + k + ": still busy after " + std::to_string(max_resends) +
                           " resends",
                       FailureKind::RefusedByServer, answer.status);
            },
            [&](const hrms::GatewayGaveUp&) {
                // The gateway answered, not the server behind it, so the chunk may have been
                // stored and is not counted as failed. A 504 is recorded as a timeout, the other
                // statuses as a network failure.
                d.count = ChunkDecision::Count::Unconfirmed;
                d.lines.push_back("  ⚠ HTTP " + status + " on chunk " + k +
                                  ": a gateway in front of the server gave up waiting; the server may have stored it "
                                  "(unconfirmed)");
                d.failure = Failure{answer.status == 504 ? FailureKind::TimedOut : FailureKind::Network, answer.status};
            },
            [&](const hrms::ErrorStatus&) {
                // Cut before text::shown, so the limit applies to the characters of the body
                // itself and not to what shown makes of them. The upload is not stopped here.
                failed("  ✗ HTTP " + status + ": " + text::shown(first_characters(answer.body, kAnswerExcerpt)),
                       http_status_kind(answer.status), answer.status);
            },
            [&](const hrms::NotJson&) {
                // Recorded with status 0, as the body is what failed and not the HTTP status.
                failed("  ✗ Non-JSON response: " + text::shown(first_characters(answer.body, kAnswerExcerpt)),
                       FailureKind::UnusableAnswer, 0);
            },
            [&](const hrms::Unusable& u) { failed("  ✗ Unusable answer: " + u.why, FailureKind::UnusableAnswer, 0); },
            [&](const hrms::ImportCounters& c) {
                // Punches the server reports as failed do not make the chunk a failure: count
                // stays Counters and no failure is set, so whoever totals the upload must look at
                // c.failed.
                d.count = ChunkDecision::Count::Counters;
                d.counters = c;
                d.lines.push_back("     → inserted=" + std::to_string(c.inserted) +
                                  " skipped=" + std::to_string(c.skipped) + " filtered=" + std::to_string(c.filtered) +
                                  " failed=" + std::to_string(c.failed));
            },
        },
        outcome);
    return d;
}

}  // namespace actions
