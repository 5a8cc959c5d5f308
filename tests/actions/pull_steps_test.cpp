// The pull's steps without sockets: which punches go, how chunks' answers add up, and the closing lines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <optional>

#include "actions/chunk_answer.h"
#include "actions/pull.h"
#include "actions/punch_file.h"
#include "hrms/answers.h"
#include "hrms/errors.h"
#include "reporting/hand_over.h"
#include "reporting/reporter.h"

namespace {

// A reporter whose lines and statuses land in vectors at once (this thread owns the hand-over).
struct Recorded {
    std::shared_ptr<HandOver> handover = std::make_shared<HandOver>();
    std::vector<std::string> lines, statuses, details;
    Reporter ui{handover,
                {[this](const std::string& s) { lines.push_back(s); },
                 [this](const std::string& s) { statuses.push_back(s); },
                 [this](const std::string& s) { details.push_back(s); },
                 {}}};
};

zk::AttendanceRecord punch(const std::string& id, int day, int hour) {
    return {id, text::LocalDateTime{2024, 5, day, hour, 0, 0}, 0, 1};
}

std::vector<hrms::PunchRecord> many(std::size_t n) {
    return std::vector<hrms::PunchRecord>(n, {"7", "2024-05-01 08:00:00", 0, 1});
}

}  // namespace

TEST(PullSteps, punches_to_send_keep_the_range_sorted_and_skip_what_cannot_be_sent) {
    std::vector<zk::AttendanceRecord> records = {punch("3", 3, 9), punch(" 1 ", 1, 8), punch("", 2, 8),
                                                 punch("2", 2, 10), punch("4", 4, 8)};
    records.push_back({"5", std::nullopt, 0, 1});  // a date the device stored unreadably
    const auto all = actions::punches_to_send(records, {});
    EXPECT_EQ(all.before_range, 4u);
    ASSERT_EQ(all.punches.size(), 4u);
    EXPECT_EQ(all.punches.front().biometric_id, "1");
    EXPECT_EQ(all.punches.front().punch_time, "2024-05-01 08:00:00");
    EXPECT_EQ(all.punches.back().biometric_id, "4");

    const auto some = actions::punches_to_send(records, {"2024-05-02", "2024-05-03"});
    EXPECT_EQ(some.before_range, 4u);
    ASSERT_EQ(some.punches.size(), 2u);
    EXPECT_EQ(some.punches[0].biometric_id, "2");
    EXPECT_EQ(some.punches[1].biometric_id, "3");
}

// What a chunk's request comes to in the cases below: an answer, or a request that does not complete.
struct Reply {
    hrms::HttpAnswer answer;
    enum { Answer, Refused, TimedOutUnsent, TimedOutSent, DroppedSent } way = Answer;
};
Reply status(int code, std::string body = "", std::string retry_after = "", std::string www_authenticate = "",
             std::string content_type = "") {
    return {{code, std::move(body), std::move(content_type), std::move(retry_after), std::move(www_authenticate)}};
}
Reply inserted(int n) { return status(200, R"({"data":{"inserted":)" + std::to_string(n) + "}}"); }
Reply failing(decltype(Reply::way) way) { return {{}, way}; }

TEST(PullSteps, chunk_answers_add_up_and_failed_chunks_count_their_punches) {
    struct Case {
        const char* name;
        std::vector<Reply> replies;  // one per request, resent chunks included
        long long inserted, failed, unconfirmed;
        std::size_t requests;
        actions::UploadTotals::Stop stop;
        std::string line;                   // the start of a line the upload must give
        std::vector<long long> waits = {};  // seconds waited before resending, in order
        std::optional<actions::Failure> first_failure = std::nullopt;
    };
    using Stop = actions::UploadTotals::Stop;
    using Kind = actions::FailureKind;
    const std::vector<Case> cases = {
        {"all inserted",
         {inserted(500), inserted(500), inserted(100)},
         1100,
         0,
         0,
         3,
         Stop::None,
         "  Chunk 3/3: 100 records..."},
        {"a 500 and a refused connection",
         {status(500, "oops"), failing(Reply::Refused), inserted(100)},
         100,
         1000,
         0,
         3,
         Stop::None,
         "  ✗ Network error on chunk 2: refused",
         {},
         actions::Failure{Kind::RefusedByServer, 500}},
        {"not JSON",
         {status(200, "<html>"), inserted(500), inserted(100)},
         600,
         500,
         0,
         3,
         Stop::None,
         "  ✗ Non-JSON response: <html>",
         {},
         actions::Failure{Kind::UnusableAnswer, 0}},
        {"401 stops",
         {status(401)},
         0,
         0,
         0,
         1,
         Stop::Unauthorized,
         "  ✗ 401 Unauthorized — bad sync token. Aborting.",
         {},
         actions::Failure{Kind::Unauthorized, 401}},
        {"the API's 404 stops",
         {status(404, R"({"status":"error","message":"Device not found"})")},
         0,
         0,
         0,
         1,
         Stop::NotRegistered,
         "     Use section ③ to register this device first.",
         {},
         actions::Failure{Kind::NotFound, 404}},
        {"a web server's HTML 404 is not called an unregistered serial",
         {status(404, "<html><body>Not Found</body></html>", "", "", "text/html")},
         0,
         1100,
         0,
         1,
         Stop::NotTheApi,
         "  ✗ HTTP 404 on chunk 1: a web page answered, not the HRMS API — check the HRMS server URL (the address "
         "its API answers under). Aborting.",
         {},
         actions::Failure{Kind::NotFound, 404}},
        {"a web server's Basic 401 is not called a bad token",
         {status(401, "", "", R"(Basic realm="staff")")},
         0,
         1100,
         0,
         1,
         Stop::NotTheApi,
         "  ✗ HTTP 401 on chunk 1: a web server in front of the HRMS asks for a password (WWW-Authenticate: Basic "
         "realm=\"staff\"), so the sync token was never checked — check the HRMS server URL. Aborting.",
         {},
         actions::Failure{Kind::Unauthorized, 401}},
        {"413 stops at the first chunk",
         {status(413, "<html>413</html>")},
         0,
         1100,
         0,
         1,
         Stop::TooLarge,
         "  ✗ HTTP 413 on chunk 1/3: the server takes no request of ",
         {},
         actions::Failure{Kind::RefusedByServer, 413}},
        {"429 with Retry-After is resent after the wait",
         {status(429, "", "3"), inserted(500), inserted(500), inserted(100)},
         1100,
         0,
         0,
         4,
         Stop::None,
         "  ⏳ HTTP 429 on chunk 1/3: the server asks to wait; sending it again in 3 s (1 of 5)",
         {3}},
        {"a Retry-After past the longest wait is cut to it",
         {status(503, "", "3600"), inserted(500), inserted(500), inserted(100)},
         1100,
         0,
         0,
         4,
         Stop::None,
         "  ⏳ HTTP 503 on chunk 1/3: the server asks to wait; sending it again in 60 s (1 of 5)",
         {60}},
        {"503 without Retry-After backs off 1, 2, 4, 8, 16 s, then the chunk fails",
         {status(503), status(503), status(503), status(503), status(503), status(503), inserted(500), inserted(100)},
         600,
         500,
         0,
         8,
         Stop::None,
         "  ✗ HTTP 503 on chunk 1: still busy after 5 resends",
         {1, 2, 4, 8, 16},
         actions::Failure{Kind::RefusedByServer, 503}},
        {"504 after the body is unconfirmed, never failed",
         {inserted(500), status(504), inserted(100)},
         600,
         0,
         500,
         3,
         Stop::None,
         "  ⚠ HTTP 504 on chunk 2: a gateway in front of the server gave up waiting; the server may have stored it "
         "(unconfirmed)",
         {},
         actions::Failure{Kind::TimedOut, 504}},
        {"a dropped connection after the body is unconfirmed",
         {inserted(500), failing(Reply::DroppedSent), inserted(100)},
         600,
         0,
         500,
         3,
         Stop::None,
         "  ⚠ No answer to chunk 2: dropped — the server may have stored it (unconfirmed)",
         {},
         actions::Failure{Kind::Network, 0}},
        {"no answer twice in a row stops the pull",
         {inserted(500), failing(Reply::TimedOutSent), failing(Reply::TimedOutUnsent)},
         500,
         100,
         500,
         3,
         Stop::Stalled,
         "  ✗ The server stopped answering: no answer in time to 2 chunks in a row, so the pull stops here. Pull "
         "again later: the punches the server already stored are skipped.",
         {},
         actions::Failure{Kind::TimedOut, 0}},
        {"no answer once is not a stall",
         {failing(Reply::TimedOutSent), inserted(500), failing(Reply::TimedOutSent)},
         500,
         0,
         600,
         3,
         Stop::None,
         "  Chunk 3/3: 100 records...",
         {},
         actions::Failure{Kind::TimedOut, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        std::size_t posted = 0;
        std::vector<long long> waits;
        const auto totals = actions::upload_chunks(
            many(1100), "SN1", {},
            [&](const std::string&) {
                const Reply& reply = c.replies.at(posted++);
                using hrms::TransportError;
                switch (reply.way) {
                    case Reply::Refused:
                        throw TransportError("refused");
                    case Reply::TimedOutUnsent:
                        throw TransportError("no answer in time", TransportError::Kind::TimedOut, false);
                    case Reply::TimedOutSent:
                        throw TransportError("no answer in time", TransportError::Kind::TimedOut, true);
                    case Reply::DroppedSent:
                        throw TransportError("dropped", TransportError::Kind::Network, true);
                    case Reply::Answer:
                        break;
                }
                return reply.answer;
            },
            r.ui,
            [&](std::chrono::milliseconds time) {
                waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(time).count());
                return true;
            });
        EXPECT_EQ(totals.inserted, c.inserted);
        EXPECT_EQ(totals.failed, c.failed);
        EXPECT_EQ(totals.unconfirmed, c.unconfirmed);
        EXPECT_EQ(totals.stop, c.stop);
        EXPECT_EQ(posted, c.requests);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(totals.first_failure.has_value(), c.first_failure.has_value());
        if (totals.first_failure && c.first_failure) {
            EXPECT_EQ(totals.first_failure->kind, c.first_failure->kind);
            EXPECT_EQ(totals.first_failure->http_status, c.first_failure->http_status);
        }
        EXPECT_NE(std::find_if(r.lines.begin(), r.lines.end(),
                               [&](const std::string& line) { return line.rfind(c.line, 0) == 0; }),
                  r.lines.end())
            << c.line;
    }
}

TEST(PullSteps, a_retry_after_date_is_a_wait_from_now) {
    // "Sun, 06 Nov 1994 08:49:37 GMT" is 784111777 s after 1970.
    EXPECT_EQ(hrms::retry_after_seconds("Sun, 06 Nov 1994 08:49:37 GMT", 784111777 - 7), 7);
    EXPECT_EQ(hrms::retry_after_seconds("Sun, 06 Nov 1994 08:49:37 GMT", 784111777 + 7), 0);
    EXPECT_EQ(hrms::retry_after_seconds(" 12 ", 0), 12);
    EXPECT_EQ(hrms::retry_after_seconds("soon", 0), std::nullopt);
    EXPECT_EQ(hrms::retry_after_seconds("", 0), std::nullopt);
}

// The three forms HTTP defines are read, a numeric zone taken into account; anything else is no date
// (and so never a clock problem).
TEST(PullSteps, an_http_date_is_read_strictly) {
    const long long at = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", at},
        {"Sunday, 06-Nov-94 08:49:37 GMT", at},
        {"Sun Nov  6 08:49:37 1994", at},
        {"Sun, 06 Nov 1994 14:19:37 +0530", at},
        {"Sun, 06 Nov 1994 03:49:37 -0500", at},
        {"Fri, 18 Dec 2026 16:33:00 IST", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT garbage", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Fri, +8 Dec 2026 +1:+3:+0 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 +9900", std::nullopt},
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(hrms::http_date_seconds(text), seconds) << text;
}

// Each kind of answer to one chunk, decided alone: how its punches count, whether the upload waits
// and sends it again, ends, or goes on, and the failure it notes.
TEST(PullSteps, each_answer_to_a_chunk_decides_its_count_and_what_comes_next) {
    using Count = actions::ChunkDecision::Count;
    using actions::FailureKind;
    using actions::UploadStop;
    const auto http = [](int status, std::string body, std::string content_type = "application/json",
                         std::string retry_after = {}, std::string www_authenticate = {}) {
        return hrms::HttpAnswer{status, std::move(body), std::move(content_type), std::move(retry_after),
                                std::move(www_authenticate)};
    };
    const std::string counters = R"({"data":{"received":500,"inserted":498,"skipped":2,"filtered":0,"failed":0}})";
    struct Case {
        const char* name;
        std::variant<hrms::HttpAnswer, actions::ChunkNotAnswered> answer;
        int resends, unanswered_before;
        Count count;
        UploadStop stop;
        std::optional<long long> resend_after;
        std::optional<actions::Failure> failure;
        int unanswered_after;
        bool stop_error;  // the end leaves the rest unsent, said in its own error line
    };
    const actions::ChunkNotAnswered refused{FailureKind::Network, false, "refused"};
    const actions::ChunkNotAnswered late_unsent{FailureKind::TimedOut, false, "no answer in time"};
    const actions::ChunkNotAnswered late_sent{FailureKind::TimedOut, true, "no answer in time"};
    const Case cases[] = {
        {"counters", http(200, counters), 0, 0, Count::Counters, UploadStop::None, {}, {}, 0, false},
        {"counters after a time-out", http(200, counters), 0, 1, Count::Counters, UploadStop::None, {}, {}, 0, false},
        {"401",
         http(401, "{}"),
         0,
         0,
         Count::None,
         UploadStop::Unauthorized,
         {},
         {{FailureKind::Unauthorized, 401}},
         0,
         false},
        {"404",
         http(404, "{}"),
         0,
         0,
         Count::None,
         UploadStop::NotRegistered,
         {},
         {{FailureKind::NotFound, 404}},
         0,
         false},
        {"a web server's login page",
         http(401, "<html></html>", "text/html"),
         0,
         0,
         Count::Failed,
         UploadStop::NotTheApi,
         {},
         {{FailureKind::Unauthorized, 401}},
         0,
         true},
        {"413",
         http(413, ""),
         0,
         0,
         Count::Failed,
         UploadStop::TooLarge,
         {},
         {{FailureKind::RefusedByServer, 413}},
         0,
         true},
        {"429, Retry-After 7", http(429, "", "", "7"), 0, 0, Count::None, UploadStop::None, 7, {}, 0, false},
        {"503, third resend: 4 s", http(503, ""), 2, 0, Count::None, UploadStop::None, 4, {}, 0, false},
        {"429 asking past the longest wait",
         http(429, "", "", "3600"),
         0,
         0,
         Count::None,
         UploadStop::None,
         60,
         {},
         0,
         false},
        {"429 after the last resend",
         http(429, ""),
         5,
         0,
         Count::Failed,
         UploadStop::None,
         {},
         {{FailureKind::RefusedByServer, 429}},
         0,
         false},
        {"502", http(502, ""), 0, 0, Count::Unconfirmed, UploadStop::None, {}, {{FailureKind::Network, 502}}, 0, false},
        {"504",
         http(504, ""),
         0,
         0,
         Count::Unconfirmed,
         UploadStop::None,
         {},
         {{FailureKind::TimedOut, 504}},
         0,
         false},
        {"500",
         http(500, "oops"),
         0,
         0,
         Count::Failed,
         UploadStop::None,
         {},
         {{FailureKind::RefusedByServer, 500}},
         0,
         false},
        {"not JSON",
         http(200, "ok"),
         0,
         0,
         Count::Failed,
         UploadStop::None,
         {},
         {{FailureKind::UnusableAnswer, 0}},
         0,
         false},
        {"refused", refused, 0, 1, Count::Failed, UploadStop::None, {}, {{FailureKind::Network, 0}}, 0, false},
        {"no answer, unsent",
         late_unsent,
         0,
         0,
         Count::Failed,
         UploadStop::None,
         {},
         {{FailureKind::TimedOut, 0}},
         1,
         false},
        {"no answer, sent whole",
         late_sent,
         0,
         0,
         Count::Unconfirmed,
         UploadStop::None,
         {},
         {{FailureKind::TimedOut, 0}},
         1,
         false},
        {"a second no answer in a row",
         late_sent,
         0,
         1,
         Count::Unconfirmed,
         UploadStop::Stalled,
         {},
         {{FailureKind::TimedOut, 0}},
         2,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const actions::ChunkAttempt attempt{2, 3, 500, 40'000, c.resends, c.unanswered_before, c.answer, "S1", 0};
        const actions::ChunkDecision d = actions::decide_chunk(attempt, 5, 60);
        EXPECT_EQ(d.count, c.count);
        EXPECT_EQ(d.stop, c.stop);
        EXPECT_EQ(d.resend_after ? std::optional<long long>(d.resend_after->count()) : std::nullopt, c.resend_after);
        EXPECT_EQ(d.failure.has_value(), c.failure.has_value());
        if (d.failure && c.failure) {
            EXPECT_EQ(d.failure->kind, c.failure->kind);
            EXPECT_EQ(d.failure->http_status, c.failure->http_status);
        }
        EXPECT_EQ(d.unanswered_in_a_row, c.unanswered_after);
        EXPECT_EQ(!d.stop_error.empty(), c.stop_error);
        EXPECT_TRUE(!d.lines.empty() || !d.stop_error.empty());  // every answer is said
    }
    // The counters are the server's own.
    const auto d = actions::decide_chunk({1, 1, 500, 1, 0, 0, http(200, counters), "S1", 0}, 5, 60);
    EXPECT_EQ(d.counters.inserted, 498);
    EXPECT_EQ(d.counters.skipped, 2);
    EXPECT_EQ(d.lines, std::vector<std::string>{"     → inserted=498 skipped=2 filtered=0 failed=0"});
}

TEST(PullSteps, summary_lines_give_the_totals_between_rules) {
    actions::UploadTotals t;
    t.received = 10, t.inserted = 7, t.skipped = 2, t.filtered = 0, t.failed = 1;
    t.unconfirmed = 500;
    const auto lines = actions::summary_lines(t);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], lines[8]);
    EXPECT_EQ(lines[3], "   Inserted (new): 7");
    EXPECT_EQ(lines[6], "   Failed:         1");
    EXPECT_EQ(lines[7], "   Unconfirmed:    500");
}

// What a punch file may hold that no save of ours writes: each is refused with its reason, before
// anything could be sent.
TEST(PunchFileReading, refuses_what_no_save_writes) {
    const auto file_with = [](std::vector<hrms::PunchRecord> punches) {
        actions::PunchFile f;
        f.serial = "AIOR192960031";
        f.punches = std::move(punches);
        return actions::punch_file_text(f);
    };
    const std::string good = file_with({{"7", "2026-12-01 08:00:00", 1, 1}});
    ASSERT_TRUE(actions::read_punch_file(good).file) << actions::read_punch_file(good).why;
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    const std::size_t deep = 100000;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"format\": \"tarvexa-punches\", \"x\": " + std::string(deep, '[') + std::string(deep, ']') + "}",
         "nested deeper than"},
        {replaced("\"punch_type\":1", "\"punch_type\":4294967297"), "out of range"},
        {replaced("\"version\": 1", "\"version\": 18446744073709551615"), "written by a newer Tarvexa"},
        {file_with({{"7", "2026-12-01 99:99:99", 1, 1}}), "is not a date and time"},
        {file_with({{"7", "2026-12- 1 08:00:00", 1, 1}}), "is not a date and time"},
        {file_with({{"7", "2026-12-01 08:00:0x", 1, 1}}), "is not a date and time"},
        {good + std::string(1, '\0') + "anything", "not JSON"},
    };
    for (const auto& [content, why] : cases) {
        const auto r = actions::read_punch_file(content);
        EXPECT_FALSE(r.file) << content.substr(0, 120);
        EXPECT_NE(r.why.find(why), std::string::npos) << r.why;
    }
}
