// The pull's steps without sockets: which punches go, how chunks' answers add up, and the closing lines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "actions/pull.h"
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

TEST(PullSteps, chunk_answers_add_up_and_failed_chunks_count_their_punches) {
    struct Case {
        const char* name;
        std::vector<hrms::HttpAnswer> answers;  // one per chunk; status 0: the request does not complete
        long long inserted, failed;
        std::size_t chunks, chunks_failed;
        actions::UploadTotals::Stop stop;
        std::string line;  // a line the upload must give
    };
    using Stop = actions::UploadTotals::Stop;
    const std::vector<Case> cases = {
        {"all inserted",
         {{200, R"({"data":{"inserted":500}})"}, {200, R"({"data":{"inserted":100,"skipped":0}})"}},
         600,
         0,
         2,
         0,
         Stop::None,
         "  Chunk 2/2: 100 records..."},
        {"a 500 and a dropped connection",
         {{500, "oops"}, {0, ""}},
         0,
         600,
         2,
         2,
         Stop::None,
         "  ✗ Network error on chunk 2: dropped"},
        {"not JSON",
         {{200, "<html>"}, {200, R"({"data":{"inserted":1}})"}},
         1,
         500,
         2,
         1,
         Stop::None,
         "  ✗ Non-JSON response: <html>"},
        {"401 stops", {{401, ""}}, 0, 0, 1, 0, Stop::Unauthorized, "  ✗ 401 Unauthorized — bad sync token. Aborting."},
        {"404 stops",
         {{404, ""}},
         0,
         0,
         1,
         0,
         Stop::NotRegistered,
         "     Use section ② to register this device first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        std::size_t posted = 0;
        const auto totals = actions::upload_chunks(
            many(600), "SN1", {},
            [&](const std::string&) {
                const hrms::HttpAnswer a = c.answers.at(posted++);
                if (a.status == 0) throw hrms::TransportError("dropped");
                return a;
            },
            r.ui);
        EXPECT_EQ(totals.inserted, c.inserted);
        EXPECT_EQ(totals.failed, c.failed);
        EXPECT_EQ(totals.chunks, c.chunks);
        EXPECT_EQ(totals.chunks_failed, c.chunks_failed);
        EXPECT_EQ(totals.stop, c.stop);
        EXPECT_EQ(posted, c.chunks);
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), c.line), r.lines.end()) << c.line;
    }
}

TEST(PullSteps, summary_lines_give_the_totals_between_rules) {
    actions::UploadTotals t;
    t.received = 10, t.inserted = 7, t.skipped = 2, t.filtered = 0, t.failed = 1;
    const auto lines = actions::summary_lines(t);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], lines[7]);
    EXPECT_EQ(lines[3], "   Inserted (new): 7");
    EXPECT_EQ(lines[6], "   Failed:         1");
}
