/*
 * Exercises the punch backfill section with a simulated terminal on one side and a fake HRMS
 * server on the other. The first tests pin down how dates are read, which punches a range admits
 * and what the presets fill in. The pull tests follow the records from the terminal's buffer
 * through the range filter into chunks of up to 500, posted one after another, and check what each
 * kind of answer does to the rest of the pull. The last ones cover the preview, the live watch and
 * the detour through a punch file. Actions run on workers, so results are read after
 * wait_for_workers().
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "app_harness.h"
#include "wait_until.h"
#include "window/section_punch_backfill.h"

using hrmsfake::Answer;
using hrmsfake::Route;
using Bound = std::optional<std::string>;

namespace {

constexpr const char* kSerial = "AIOR192960031";  // the simulator's

// n punches, one a minute from 2024-05-01 08:00, user IDs 1..50.
std::vector<zk::AttendanceRecord> punches(int n, int status = 0, int punch = 1) {
    std::vector<zk::AttendanceRecord> out;
    // Time moves on 60,000,000 microseconds per punch and the ID wraps after 50: with n = 1200 the
    // last punch has i = 1199, user 50, at 2024-05-02 03:59:00.
    for (int i = 0; i < n; ++i)
        out.push_back({std::to_string(1 + i % 50),
                       text::from_naive_micros(text::to_naive_micros({2024, 5, 1, 8, 0, 0, 0}) + i * 60'000'000LL),
                       status, punch});
    return out;
}

// Defaults to JSON; a case that plays a web server's error page passes text/html instead, since
// the pull words its message differently for one.
Answer answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
              std::string content_type = "application/json") {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    a.content_type = std::move(content_type);
    return a;
}

// A terminal, a server that knows its serial, and a window set up for both.
struct PullBench {
    // The order of the members matters: h is built from server.base_url(), so the server has to be
    // declared before it, and the window is destroyed before the server and the terminal it talks
    // to.
    zksim::Simulator sim;
    hrmsfake::Server server;
    AppHarness h;
    // The URL is stored with a slash at the end, while the log is expected to show it without one,
    // so each pull also covers the trimming.
    explicit PullBench(std::vector<zk::AttendanceRecord> records, hrmsfake::Options options = {})
        : sim(config(std::move(records))),
          server(options),
          h("[hrms]\nurl = " + server.base_url() + "/\n", std::string("tok-1")) {
        server.set_devices({{1, "Gate", "", kSerial}});
        // A start-up refresh would add a registry request, and the tests that count connections or
        // expect no request at all would fail.
        h.form->startup_refresh->stop();
        h.set_device("127.0.0.1", QString::number(sim.port()));
    }
    // Static because the constructor calls it while initialising sim, before the other members
    // exist.
    static zksim::Config config(std::vector<zk::AttendanceRecord> records) {
        zksim::Config c;
        c.attendance = std::move(records);
        return c;
    }
    SectionPunchBackfill& section() { return *h.form->backfill; }
    // The default From lies before every punch that punches() makes, so the whole buffer is in
    // range; being set, it also avoids the question that a pull without a range asks.
    void pull(const QString& from = "2024-01-01", const QString& to = "") {
        section().from_edit->setText(from);
        section().to_edit->setText(to);
        section().action_pull_history();
        h.wait_for_workers();
    }
    // Keeps the server's order, so index 0 is the first chunk sent.
    std::vector<hrmsfake::Request> imports() const {
        std::vector<hrmsfake::Request> out;
        for (const auto& r : server.requests())
            if (r.path == "/api/devices/bulk-import") out.push_back(r);
        return out;
    }
    QString pull_status() { return section().pull_status_label->text(); }
};

std::size_t punches_in(const hrmsfake::Request& r) { return nlohmann::json::parse(r.body)["punches"].size(); }

}  // namespace

// Accepted text comes back trimmed at both ends but otherwise as typed: "2024-05- 9" keeps its
// inner space. One-digit months and days pass, and a space may stand in for the day's leading zero
// but not for the month's. The year needs four digits, and the day must exist in that month and
// year.
TEST(PunchRange, validate_date_accepts_exactly_the_listed_forms) {
    struct Case {
        QString in;
        // Two layers of optional: the outer one empty means refused, the inner one empty means a
        // blank field, which is accepted as no bound.
        std::optional<Bound> out;  // nullopt: refused
    };
    const std::vector<Case> cases = {
        {"", Bound{}},
        {"   ", Bound{}},
        {"2024-05-09", Bound{"2024-05-09"}},
        {" 2024-05-09 ", Bound{"2024-05-09"}},
        {"2024-5-9", Bound{"2024-5-9"}},
        {"2024-05- 9", Bound{"2024-05- 9"}},
        {"2024-02-29", Bound{"2024-02-29"}},
        {"2023-02-29", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"24-05-09", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"2024-00-09", std::nullopt},
        {"2024-13-09", std::nullopt},
        {"2024-05-00", std::nullopt},
        {"2024-05-009", std::nullopt},
        {"2024-005-09", std::nullopt},
        {"2024 -05-09", std::nullopt},
        {"2024- 5-09", std::nullopt},
        {"2024-05- 0", std::nullopt},
        {"2024-05-09x", std::nullopt},
        {"2024/05/09", std::nullopt},
        {"2024-05-09 10:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        // A new harness for each case, so that prompts->shown starts empty and its size tells
        // whether this input was refused.
        AppHarness h;
        EXPECT_EQ(h.form->backfill->validate_date(c.in, "From date"), c.out);
        if (c.out) {
            EXPECT_TRUE(h.prompts->shown.empty());
        } else {
            ASSERT_EQ(h.prompts->shown.size(), 1u);
            EXPECT_EQ(h.prompts->shown[0].title, QStringLiteral("Invalid date"));
            EXPECT_EQ(h.prompts->shown[0].text.toStdString(), "From date must be YYYY-MM-DD or blank.\nGot: " +
                                                                  text::quoted(text::trimmed(c.in.toStdString())));
        }
    }
}

// To covers its day up to the last microsecond and ends at the next midnight. From is read by
// value, so "2024-5-9" and "2024-05- 9" both start at midnight on the 9th, and 23:59:59 on the 8th
// is out.
TEST(PunchRange, range_covers_whole_days_to_the_second) {
    struct Case {
        text::LocalDateTime time;
        Bound from, to;
        bool in;
    };
    const std::vector<Case> cases = {
        {{2024, 5, 9, 23, 59, 59}, {}, "2024-05-09", true},
        {{2024, 5, 9, 23, 59, 59, 999999}, {}, "2024-05-09", true},
        {{2024, 5, 10, 0, 0, 0}, {}, "2024-05-09", false},
        {{2024, 5, 9, 0, 0, 0}, "2024-5-9", {}, true},
        {{2024, 5, 8, 23, 59, 59}, "2024-05- 9", {}, false},
        {{2024, 5, 9, 12, 0, 0}, "2024-05-10", "2024-05-08", false},  // From after To admits nothing
        {{2024, 5, 9, 12, 0, 0}, {}, {}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(actions::DateRange(c.from, c.to).contains(c.time), c.in)
            << text::format_full(c.time) << " " << c.from.value_or("-") << " " << c.to.value_or("-");

    std::vector<zk::AttendanceRecord> records = punches(3);
    records[1].timestamp.reset();  // a date the device stored unreadably
    // Even a range without bounds leaves out the undated record: 3 - 1 = 2.
    EXPECT_EQ(actions::records_in_range(records, {}).size(), 2u);
    EXPECT_EQ(actions::records_in_range(records, {"2024-05-01", "2024-05-01"}).size(), 2u);
    EXPECT_EQ(actions::records_in_range(records, {"2024-05-02", {}}).size(), 0u);
}

// No value means all punches, -1 the current month, and any other number that many days back from
// today. Both ends are included, so 7 days before 2026-03-10 gives 2026-03-03 and spans eight
// dates. The cases on 1 March check the step back into February and a month range of a single day.
TEST(PunchRange, presets_set_the_fields_and_the_status) {
    struct Case {
        text::LocalDateTime today;
        std::optional<int> days;
        QString from, to, status;
    };
    const std::vector<Case> cases = {
        {{2026, 3, 10, 15, 0, 0, 0}, std::nullopt, "", "", "Range: All punches in device buffer"},
        {{2026, 3, 10, 15, 0, 0, 0}, 0, "2026-03-10", "2026-03-10", "Range: Today (2026-03-10)"},
        {{2026, 3, 10, 15, 0, 0, 0}, 7, "2026-03-03", "2026-03-10", "Range: Last 7 days (2026-03-03 to today)"},
        {{2026, 3, 10, 15, 0, 0, 0}, 30, "2026-02-08", "2026-03-10", "Range: Last 30 days (2026-02-08 to today)"},
        {{2026, 3, 10, 15, 0, 0, 0}, -1, "2026-03-01", "2026-03-10", "Range: This month (2026-03-01 to today)"},
        {{2026, 3, 1, 0, 0, 0, 0}, -1, "2026-03-01", "2026-03-01", "Range: This month (2026-03-01 to today)"},
        {{2026, 3, 1, 0, 0, 0, 0}, 7, "2026-02-22", "2026-03-01", "Range: Last 7 days (2026-02-22 to today)"},
    };
    for (const auto& c : cases) {
        AppHarness h;
        // Fixes today's date, so the expected texts don't depend on when the test runs. The lambda
        // holds its own copy of the time rather than a reference to the case.
        h.app->session().set_clock([t = c.today] { return t; });
        h.form->backfill->apply_preset(c.days);
        EXPECT_EQ(h.form->backfill->from_edit->text(), c.from) << c.status.toStdString();
        EXPECT_EQ(h.form->backfill->to_edit->text(), c.to);
        EXPECT_EQ(h.form->backfill->pull_status_label->text(), c.status);
    }
}

// Follows a whole pull from the click to the summary: 1200 records split into 500 + 500 + 200,
// sent over one connection that stays open between chunks.
TEST(PunchPull, twelve_hundred_punches_go_as_three_chunks_over_one_connection) {
    PullBench b(punches(1200, 0, 0));
    b.section().from_edit->setText("");
    b.section().to_edit->setText("");
    b.section().action_pull_history();  // no range: the question is answered Yes
    b.h.wait_for_workers();
    ASSERT_EQ(b.h.prompts->shown.size(), 1u);
    EXPECT_EQ(b.h.prompts->shown[0].title, QStringLiteral("Pull all punches?"));
    const auto imports = b.imports();
    ASSERT_EQ(imports.size(), 3u);
    EXPECT_EQ(punches_in(imports[0]), 500u);
    EXPECT_EQ(punches_in(imports[1]), 500u);
    EXPECT_EQ(punches_in(imports[2]), 200u);
    for (const auto& r : imports) EXPECT_EQ(r.connection, imports[0].connection);
    EXPECT_EQ(b.server.connections(), 1);
    // The exact body: members in order, no bounds, the defaults of status 0 and punch 0.
    const std::string first_punch =
        R"({"device_serial":"AIOR192960031","punches":[{"biometric_id":"1","punch_time":"2024-05-01 08:00:00",)"
        R"("punch_type":0,"verify_mode":1},{)";
    // The compared text ends just inside the second punch, so it fixes the first one's full set of
    // members as well as their order.
    EXPECT_EQ(imports[0].body.substr(0, first_punch.size()), first_punch);
    EXPECT_EQ(imports[0].header("X-Sync-Token"), "tok-1");
    const QStringList lines = b.h.new_lines();
    const QStringList expected_tail = {
        "  Chunk 3/3: 200 records...",
        "     → inserted=200 skipped=0 filtered=0 failed=0",
        "",
        "  ════════════════════════════════════════════",
        "   Total received: 1200",
        "   Inserted (new): 1200",
        "   Skipped (dups): 0",
        "   Filtered (date): 0",
        "   Failed:         0",
        "  ════════════════════════════════════════════",
    };
    // The log's end and its beginning are compared line by line; what the earlier chunks write in
    // between is left open.
    EXPECT_EQ(lines.mid(lines.size() - expected_tail.size()), expected_tail);
    const QStringList expected_head = {
        "",
        "=== Pull historical punches (clicked) ===",
        "  Settings OK — URL: " + QString::fromStdString(b.server.base_url()),
        "⚠ The sync token will travel unencrypted over http:// — use https:// outside a test network",
        "  Date range: from=(none) to=(none)",
        "  (no date range — confirmation dialog shown)",
        "  Configurator built — device IP: 127.0.0.1",
        "  Starting background pull thread...",
        "  Device serial: AIOR192960031",
        "  Fetching attendance buffer...",
        "  Buffer contains 1200 records",
        "  Oldest: 2024-05-01 08:00:00",
        "  Newest: 2024-05-02 03:59:00",
    };
    EXPECT_EQ(lines.mid(0, expected_head.size()), expected_head);
    // The address is the base URL joined to the path by a single slash, though the stored URL ends
    // in one.
    EXPECT_TRUE(lines.contains("  POST " + QString::fromStdString(b.server.base_url()) + "/api/devices/bulk-import"));
    EXPECT_EQ(b.pull_status(), QStringLiteral("Done. Inserted 1200 new, skipped 0 duplicates, failed 0."));
    EXPECT_EQ(b.h.app->status_text(), QStringLiteral("● Ready"));
    EXPECT_TRUE(b.section().pull_progress->isHidden());
    // One session with the terminal: the serial and the buffer are read over the same connection.
    const auto journal = b.sim.journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "connect"), 1);
    // The terminal is signed off properly, as its last journal entry shows.
    EXPECT_EQ(journal.back(), "exit");
}

// A full chunk of 500 must not be followed by an empty one, and the 501st record needs a second
// chunk of its own.
TEST(PunchPull, chunk_boundaries_and_bounds_in_the_body) {
    for (const int n : {500, 501}) {
        SCOPED_TRACE(n);
        PullBench b(punches(n));
        // Both bounds are typed loosely to show that they reach the server as typed, not rewritten
        // as 2024-05-01. The punches run from 08:00 to 16:20 on 1 May at the latest, so none is
        // filtered out.
        b.pull("2024-5-1", "2024-05- 2");
        const auto imports = b.imports();
        ASSERT_EQ(imports.size(), n == 500 ? 1u : 2u);
        EXPECT_EQ(punches_in(imports.back()), n == 500 ? 500u : 1u);
        // ordered_json keeps the members in the order they were sent. The plain json type would
        // sort them by name and put from_date ahead of punches.
        const auto body = nlohmann::ordered_json::parse(imports[0].body);
        std::vector<std::string> members;
        for (const auto& [k, v] : body.items()) members.push_back(k);
        EXPECT_EQ(members, (std::vector<std::string>{"device_serial", "punches", "from_date", "to_date"}));
        EXPECT_EQ(body["from_date"], "2024-5-1");
        EXPECT_EQ(body["to_date"], "2024-05- 2");
        EXPECT_TRUE(
            b.h.new_lines().contains("  Date filter: " + QString::number(n) + " → " + QString::number(n) + " records"));
    }
}

// "■ Stop" shows while a pull runs and ends it before its next chunk: the chunks sent are in, the rest
// waits for the next pull.
TEST(PunchPull, the_stop_button_ends_a_pull_between_chunks) {
    hrmsfake::Options slow;
    // Each answer takes 300 ms, which leaves time for the click to land while some of the four
    // chunks (2000 / 500) are still to go.
    slow.latency_ms = 300;
    PullBench b(punches(2000, 0, 0), slow);
    EXPECT_TRUE(b.h.app->stop_button()->isHidden());
    b.section().from_edit->setText("2024-01-01");
    b.section().to_edit->setText("");
    b.section().action_pull_history();
    // Checked before any wait: the button has to show as soon as the action returns.
    EXPECT_FALSE(b.h.app->stop_button()->isHidden());
    // Waits until the first chunk is announced, so the stop falls into the upload and not into the
    // read from the terminal.
    ASSERT_TRUE(
        wait_until([&] { return b.h.log_lines().contains("  Chunk 1/4: 500 records..."); }, std::chrono::seconds(20)));
    b.h.app->stop_button()->click();
    b.h.wait_for_workers();
    const QStringList lines = b.h.log_lines();
    EXPECT_TRUE(lines.contains("■ Stop requested: the pull stops at its next step.")) << lines.join('\n').toStdString();
    // The stop takes effect between chunks, and timing decides whether that is before chunk 2 or
    // chunk 3, so both are accepted, but just one such line.
    EXPECT_EQ(lines.filter(QRegularExpression("^  ✗ Pull stopped before chunk [23]/4: ")).size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_LT(b.imports().size(), 4u);
    EXPECT_EQ(b.h.app->status_text(), QStringLiteral("● Stopped"));
    EXPECT_TRUE(b.h.app->stop_button()->isHidden());
}

// Of four records, one has a blank user ID and one has no date, which leaves two to send. The
// warning counts the undated one alone.
TEST(PunchPull, blank_and_undated_records_count_in_the_buffer_but_are_not_sent) {
    auto records = punches(4);
    records[1].user_id = "  ";
    records[2].timestamp.reset();
    PullBench b(records);
    b.pull();
    const QStringList lines = b.h.new_lines();
    EXPECT_TRUE(lines.contains("  Buffer contains 4 records"));
    EXPECT_TRUE(lines.contains(
        "  ⚠ 1 records have a date the device stored unreadably: they are in no range and are not sent"));
    ASSERT_EQ(b.imports().size(), 1u);
    EXPECT_EQ(punches_in(b.imports()[0]), 2u);
    // The total covers what was sent, not the four records in the buffer.
    EXPECT_TRUE(lines.contains("   Total received: 2"));
}

// Four kinds of outcome. A refusal that would hit the other chunks too (401, 404, 413), or an
// answer with malformed counters, ends the pull as Failed. An error on one chunk counts its 500 as
// failed and the pull goes on, ending as Partial. A dropped connection or a 504 leaves the 500
// unconfirmed, since they may have been stored. A 429 or 503 is waited out and the chunk sent
// again, so the pull still ends as Ready.
TEST(PunchPull, outcomes_of_a_chunk) {
    struct Case {
        const char* name;
        int chunk;  // which of three chunks gets the answer
        Answer answer;
        // Whether the block of totals is printed; a pull that ends early prints none.
        bool summary;
        // line is the start of a log line, because some go on with a size or an error text. An
        // empty pull_status means that it isn't checked.
        QString line, status, pull_status;
        // Counts uploads, including repeats: the 429 case has three chunks and one sent again, so
        // 4.
        std::size_t requests;
    };
    Answer drop;
    drop.drop = true;
    const std::vector<Case> cases = {
        {"401 on chunk 2", 2, answer(401, "{}"), false, "  ✗ 401 Unauthorized — bad sync token. Aborting.", "● Failed",
         "Authentication failed", 2},
        {"404 on chunk 1", 1, answer(404, "{}"), false, "     Use section ③ to register this device first.", "● Failed",
         "Device not registered", 1},
        {"500 on chunk 2", 2, answer(500, "Internal error"), true, "  ✗ HTTP 500: Internal error", "● Partial",
         "Done. Inserted 1000 new, skipped 0 duplicates, failed 500.", 3},
        {"403", 1, answer(403, "no"), true, "  ✗ HTTP 403: no", "● Partial", "", 3},
        {"409", 3, answer(409, "{}"), true, "  ✗ HTTP 409: {}", "● Partial", "", 3},
        {"non-JSON", 2, answer(200, "<html>"), true, "  ✗ Non-JSON response: <html>", "● Partial", "", 3},
        // The request went out whole: the server may have stored the chunk before the connection dropped.
        {"dropped connection", 2, drop, true, "  ⚠ No answer to chunk 2: ", "● Partial",
         "Done. Inserted 1000 new, skipped 0 duplicates, failed 0, unconfirmed 500.", 3},
        {"no received", 1, answer(200, R"({"data":{"inserted":500}})"), true,
         "     → inserted=500 skipped=0 filtered=0 failed=0", "● Ready",
         "Done. Inserted 1500 new, skipped 0 duplicates, failed 0.", 3},
        // Servers and what stands in front of them.
        {"413 on chunk 1", 1, answer(413, "<html>Request Entity Too Large</html>", {}, "text/html"), false,
         "  ✗ HTTP 413 on chunk 1/3: the server takes no request of ", "● Failed", "Upload limit below one chunk", 1},
        {"429 with Retry-After on chunk 2", 2, answer(429, "{}", {{"Retry-After", "1"}}), true,
         "  ⏳ HTTP 429 on chunk 2/3: the server asks to wait; sending it again in 1 s (1 of 5)", "● Ready",
         "Done. Inserted 1500 new, skipped 0 duplicates, failed 0.", 4},
        {"503 without Retry-After on chunk 3", 3, answer(503, "busy"), true,
         "  ⏳ HTTP 503 on chunk 3/3: the server asks to wait; sending it again in 1 s (1 of 5)", "● Ready",
         "Done. Inserted 1500 new, skipped 0 duplicates, failed 0.", 4},
        {"504 on chunk 2", 2, answer(504, "<html>Gateway Time-out</html>", {}, "text/html"), true,
         "  ⚠ HTTP 504 on chunk 2: a gateway in front of the server gave up waiting", "● Partial",
         "Done. Inserted 1000 new, skipped 0 duplicates, failed 0, unconfirmed 500.", 3},
        {"a web server's 404 page", 1, answer(404, "<html><h1>Not Found</h1></html>", {}, "text/html"), false,
         "  ✗ HTTP 404 on chunk 1: a web page answered, not the HRMS API", "● Failed",
         "Not the HRMS API — check the server URL", 1},
        {"a web server's Basic 401", 1, answer(401, "", {{"WWW-Authenticate", "Basic realm=\"HR\""}}), false,
         "  ✗ HTTP 401 on chunk 1: a web server in front of the HRMS asks for a password", "● Failed",
         "Not the HRMS API — check the server URL", 1},
        {"counter of the wrong type", 2, answer(200, R"({"data":{"inserted":"500"}})"), false,
         "✗ Pull failed: the server's counter \"inserted\" is not a whole number: \"500\"", "● Failed",
         "Pull failed — see log", 2},
        {"data not an object", 1, answer(200, R"({"data":[]})"), false,
         "✗ Pull failed: the server's \"data\" is not an object: []", "● Failed", "Pull failed — see log", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PullBench b(punches(1500));
        // Scripted answers are used up in order, so a case for chunk 3 needs two successes ahead
        // of it. Chunks after the scripted one get the fake server's normal answer.
        for (int k = 1; k < c.chunk; ++k)
            b.server.script(Route::BulkImport, answer(200, R"({"data":{"inserted":500}})"));
        b.server.script(Route::BulkImport, c.answer);
        b.pull();
        const QStringList lines = b.h.new_lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(c.line); }))
            << lines.join('\n').toStdString();
        // Either total shows that the summary was printed, and a pull that ended early must show
        // neither. The scripted successes carry no received count, yet their 500 records still
        // have to be in the total.
        EXPECT_EQ(lines.contains("   Total received: 1500") || lines.contains("   Total received: 1000"), c.summary);
        EXPECT_EQ(b.h.app->status_text(), c.status);
        if (!c.pull_status.isEmpty()) {
            EXPECT_EQ(b.pull_status(), c.pull_status);
        }
        if (c.summary) {
            // Among these cases, a line that starts with the warning sign marks a chunk whose fate
            // is unknown, so the expected Failed and Unconfirmed counts are worked out from it.
            const bool unconfirmed = c.line.startsWith(QStringLiteral("  ⚠"));
            // Failed is 500 when a chunk was refused, and 0 when all went through or the chunk is
            // just unconfirmed.
            EXPECT_TRUE(lines.contains("   Failed:         " +
                                       QString::number(c.status == "● Ready" || unconfirmed ? 0 : 500)));
            EXPECT_EQ(lines.contains("   Unconfirmed:    500"), unconfirmed);
        }
        // Each chunk goes out once: a dropped connection's chunk is not sent again unseen.
        EXPECT_EQ(b.imports().size(), c.requests);
    }
}

// The upload starts after the whole buffer has been read, so a read that breaks off halfway leaves
// nothing sent, not even the records already received.
TEST(PunchPull, a_device_that_drops_during_the_read_sends_nothing) {
    PullBench b(punches(3000));
    // Set once the bench is built and before the pull connects, so the fault falls into this read.
    b.sim.update([](zksim::Config& c) { c.drop_mid_bulk = true; });
    b.pull();
    EXPECT_TRUE(b.h.new_lines().back().startsWith("✗ Pull failed: ")) << b.h.new_lines().back().toStdString();
    EXPECT_EQ(b.h.app->status_text(), QStringLiteral("● Failed"));
    EXPECT_EQ(b.pull_status(), QStringLiteral("Pull failed — see log"));
    EXPECT_TRUE(b.imports().empty());
    EXPECT_TRUE(b.section().pull_progress->isHidden());
}

// Each case must stop before the terminal is contacted, hence the empty journal, and give its
// reason in the last log line.
TEST(PunchPull, refusals_before_anything_connects) {
    struct Case {
        const char* name;
        std::string ini;
        QString from;
        // Answers for the prompts, in order; just the case without a range is asked something.
        std::deque<bool> answers;
        QString last_line;
    };
    const std::vector<Case> cases = {
        {"no range, answered No", "", "", {false}, "  ✗ User cancelled (clicked No)"},
        {"invalid From", "", "2024-02-30", {}, "  ✗ From date invalid"},
        {"empty URL", "[hrms]\nurl =\n", "2024-01-01", {}, "  ✗ HRMS URL and Sync API Token must be set in section ①"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PullBench b(punches(3));
        if (!c.ini.empty()) {
            b.h.start();  // a fresh window over the same store, then this file
            QFile f(b.h.config_file());
            f.open(QIODevice::WriteOnly);
            f.write(c.ini.data(), static_cast<qint64>(c.ini.size()));
            f.close();
            // The settings file is read at start, so the window is started again after the write.
            // Its start-up timer is then running anew and has to be stopped once more.
            b.h.start();
            b.h.form->startup_refresh->stop();
        }
        b.h.prompts->answers = c.answers;
        b.pull(c.from);
        EXPECT_EQ(b.h.new_lines().back(), c.last_line);
        EXPECT_TRUE(b.sim.journal().empty());
        EXPECT_EQ(b.h.app->workers_running(), 0);
    }
}

// The preview counts by date alone, so the record without a user ID is among the five, although a
// pull would leave it out.
TEST(PunchPreview, counts_the_range_without_uploading) {
    auto records = punches(5);
    records[4].user_id = "";  // counted in the preview all the same
    PullBench b(records);
    b.section().from_edit->setText("2024-05-01");
    b.section().action_pull_preview();
    // Read before the wait: the label changes as the action is called, not when the worker
    // reports.
    EXPECT_EQ(b.pull_status(), QStringLiteral("Counting..."));
    b.h.wait_for_workers();
    const QStringList expected = {
        "",
        "=== Preview pull (no upload) ===",
        "  From: 2024-05-01",
        "  To:   (no upper bound)",
        "  Fetching attendance buffer (this can take a moment)...",
        "  Buffer contains 5 records",
        "  → 5 records match the date range",
        "  Oldest: 2024-05-01 08:00:00",
        "  Newest: 2024-05-01 08:04:00",
    };
    EXPECT_EQ(b.h.new_lines(), expected);
    EXPECT_EQ(b.pull_status(), QStringLiteral("Preview: 5 of 5 punches match. Click 'Pull' to upload."));
    EXPECT_EQ(b.h.app->status_text(), QStringLiteral("● Ready"));
    // A preview talks to the terminal and sends the HRMS nothing.
    EXPECT_TRUE(b.server.requests().empty());

    // From here the terminal refuses to hand over attendance, so the same action on the same
    // window now takes the failure path.
    b.sim.update([](zksim::Config& c) { c.fail_requests = {zksim::Request::Attendance}; });
    b.section().action_pull_preview();
    b.h.wait_for_workers();
    EXPECT_TRUE(b.h.new_lines().back().startsWith("✗ Preview failed: "));
    EXPECT_EQ(b.pull_status(), QStringLiteral("Preview failed — see log"));
    EXPECT_EQ(b.h.app->status_text(), QStringLiteral("● Failed"));
}

// Runs one watch that another action ends and a second one that its own button ends, and checks
// that each gives its reason in the log and that the button returns to its first label.
TEST(LiveWatch, shows_punches_as_they_happen_and_gives_way_to_another_action) {
    zksim::Simulator sim(zksim::Config{});
    AppHarness h;
    h.set_device("127.0.0.1", QString::number(sim.port()));
    QPushButton* toggle = h.form->backfill->watch_button;
    EXPECT_EQ(toggle->text(), QStringLiteral("👁 Watch live punches"));
    toggle->click();
    EXPECT_EQ(toggle->text(), QStringLiteral("■ Stop watching"));
    // The journal keeps its entries, so this count grows by one with each watch; the second watch
    // below waits for 2.
    const auto registered = [&] {
        const auto j = sim.journal();
        return std::count(j.begin(), j.end(), "reg_event 00000001");
    };
    // The punch has to come after the terminal has taken the registration, or the watch might not
    // be told of it.
    wait_until([&] { return registered() == 1; }, std::chrono::seconds(5));
    sim.punch("4711", 15);
    // Looks for the user and the word for the verification mode, and leaves out the time in
    // between, which depends on when the test runs.
    const auto punch_shown = [&] {
        for (const QString& line : h.log_lines())
            if (line.startsWith(QStringLiteral("  👆 User 4711 at ")) && line.contains(QStringLiteral("— face —")))
                return true;
        return false;
    };
    wait_until(punch_shown, std::chrono::seconds(5));
    // The wait's own result isn't used; this check repeats the test and prints the log if the line
    // is missing.
    EXPECT_TRUE(punch_shown()) << h.log_lines().join(QLatin1Char('\n')).toStdString();

    // Another action on the terminal stops the watch first, and says so.
    h.form->readout->action_read_info();
    // Covers both workers: the watch that has to end and the read-out that takes over the
    // terminal.
    h.wait_for_workers();
    EXPECT_TRUE(h.log_lines().contains(QStringLiteral("■ Live watch stopped: another action needs the terminal")));
    EXPECT_TRUE(h.log_lines().contains(QStringLiteral("■ Stopped watching — 1 punch seen")));
    EXPECT_EQ(toggle->text(), QStringLiteral("👁 Watch live punches"));
    EXPECT_FALSE(h.app->session().watching());
    const auto j = sim.journal();
    EXPECT_EQ(std::count(j.begin(), j.end(), "exit"), 2) << "the watch's session and the read-out's both ended";

    // The toggle stops a watch of its own.
    toggle->click();
    // The second registration shows that the terminal accepts a new watch after the first was
    // pushed aside, and that the next click meets a running one.
    wait_until([&] { return registered() == 2; }, std::chrono::seconds(5));
    toggle->click();
    h.wait_for_workers();
    EXPECT_TRUE(h.log_lines().contains(QStringLiteral("■ Live watch stopped: stopped by the user")));
    EXPECT_EQ(toggle->text(), QStringLiteral("👁 Watch live punches"));
}

// The window's round trip for a site without a way to the server: the range's punches go to a punch
// file, and the file's upload sends them in the same chunks a pull would.
TEST(PunchFile, saved_for_later_then_uploaded_from_the_window) {
    // 600 punches make one full chunk and one of 100, so the upload from the file has to split
    // them as well.
    PullBench b(punches(600));
    const QString file = b.h.dir.filePath(QStringLiteral("gate.json"));
    // Stands in for the file dialog: the save action gets this path as the user's choice, and
    // open_paths below does the same for the upload.
    b.h.prompts->save_path = file;
    b.section().from_edit->setText("2024-05-01");
    b.section().to_edit->setText("");
    b.section().action_save_for_upload();
    b.h.wait_for_workers();
    // Saving reads the terminal but sends nothing to the server; the uploads counted further down
    // all come from the file.
    EXPECT_TRUE(b.imports().empty());
    EXPECT_TRUE(b.h.new_lines().contains(QStringLiteral("✓ Saved 600 punches of AIOR192960031 to ") +
                                         QDir::toNativeSeparators(file) + QStringLiteral(" for later upload")))
        << b.h.new_lines().join('\n').toStdString();

    b.h.prompts->open_paths = {file};
    b.section().action_upload_saved();
    b.h.wait_for_workers();
    const auto imports = b.imports();
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(punches_in(imports[0]), 500u);
    EXPECT_EQ(punches_in(imports[1]), 100u);
    // Counts what the server stored, so it shows that no punch was lost or merged on the way
    // through the file.
    EXPECT_EQ(b.server.stored_punches().size(), 600u);
    // The bound set when the file was saved goes out with the upload, as it would in a direct
    // pull.
    EXPECT_EQ(nlohmann::json::parse(imports[0].body)["from_date"], "2024-05-01");
    EXPECT_EQ(b.h.app->status_text(), QStringLiteral("● Ready"));
}
