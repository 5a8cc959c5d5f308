// Every action against every fault of the terminal and of the server, through the window: each ends
// in time with its failure lines and status, closes the device connection, keeps the window
// responsive and keeps the token with its server.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <algorithm>
#include <cctype>
#include <chrono>

#include "app_harness.h"
#include "window/section_punch_backfill.h"
#include "windows_skips.h"
#include "zk/codec.h"

using hrmsfake::Answer;
using hrmsfake::Route;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr const char* kToken = "tok-matrix-7f3a9c";
constexpr const char* kSerial = "AIOR192960031";  // the simulator's
constexpr int kDeviceTimeoutMs = 10000;           // the window's device time-out
constexpr int kServerTimeoutMs = 3000;            // the tests' server time-out (loopback_only_client)
constexpr int kSlackMs = 2000;
// The UI thread never stays away from its event loop longer than this.
constexpr int kResponsiveMs = 1000;

enum class Action { ReadOut, PushConfig, ClockSync, TimeFix, Verify, Preview, Pull, SaveCsv, LoadDevices, Register };

// Every action of the window that talks to the terminal: a fault that keeps the terminal from being
// talked to has a cell for each of them.
const std::vector<Action> kTerminalActions = {Action::ReadOut, Action::PushConfig, Action::ClockSync, Action::TimeFix,
                                              Action::Verify,  Action::Preview,    Action::Pull,      Action::SaveCsv};

const char* name_of(Action a) {
    switch (a) {
        case Action::ReadOut:
            return "read-out";
        case Action::PushConfig:
            return "push configuration";
        case Action::ClockSync:
            return "clock sync";
        case Action::TimeFix:
            return "time fix";
        case Action::Verify:
            return "verify";
        case Action::SaveCsv:
            return "save as CSV";
        case Action::Preview:
            return "preview";
        case Action::Pull:
            return "pull";
        case Action::LoadDevices:
            return "device-list load";
        case Action::Register:
            return "registration";
    }
    return "?";
}

// What a cell must end with: a log line that begins with `line`, and the header status.
struct Expect {
    QString line;
    QString status;
};

struct Cell {
    Action action;
    Expect expect;
};

// Enough punches that the terminal sends them as a bulk transfer, one upload chunk.
std::vector<zk::AttendanceRecord> punches() {
    std::vector<zk::AttendanceRecord> out;
    for (int i = 0; i < 200; ++i)
        out.push_back({std::to_string(1 + i % 20), text::LocalDateTime{2024, 5, 1 + i / 60, 8, i % 60, 0}, 0, 1});
    return out;
}

// A fault's name as a test name: letters and digits, the rest as "_".
template <typename Info>
std::string test_name(const Info& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// One action in a window of its own, with its own terminal and server.
struct Rig {
    std::unique_ptr<zksim::Simulator> sim;
    std::unique_ptr<hrmsfake::Server> server;     // the server the settings name
    std::unique_ptr<hrmsfake::Server> elsewhere;  // another host, a redirect's target
    std::unique_ptr<hrmsfake::Server> registry;   // a sound server the registration's list came from
    std::unique_ptr<AppHarness> h;
    Action action{};
    Clock::time_point started, ended;
    bool done = false;

    void start() {
        started = Clock::now();
        switch (action) {
            case Action::ReadOut:
                h->form->readout->action_read_info();
                break;
            case Action::PushConfig:
                h->app->session().set_detected(detected_reading(kSerial));
                h->form->cloud_push->action_configure();
                break;
            case Action::ClockSync:
                h->form->cloud_push->action_sync_time();
                break;
            case Action::TimeFix:
                h->form->cloud_push->action_fix_timezone();
                break;
            case Action::Verify:
                h->form->cloud_push->action_verify();
                break;
            case Action::SaveCsv:
                h->prompts->save_path = h->dir.filePath(QStringLiteral("punches.csv"));
                h->form->backfill->from_edit->setText(QStringLiteral("2024-01-01"));
                h->form->backfill->action_save_csv();
                break;
            case Action::Preview:
                h->form->backfill->from_edit->setText(QStringLiteral("2024-01-01"));
                h->form->backfill->action_pull_preview();
                break;
            case Action::Pull:
                h->form->backfill->from_edit->setText(QStringLiteral("2024-01-01"));
                h->form->backfill->action_pull_history();
                break;
            case Action::LoadDevices:
                h->form->mapping->action_load_devices();
                break;
            case Action::Register:
                h->app->session().set_detected(detected_reading(kSerial));
                h->form->mapping->action_register_serial();
                break;
        }
    }
};

// Every server's URL carries a password, which no line may show.
constexpr const char* kUrlPassword = "pw-7f3a";
std::string with_password(const std::string& url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    return url.substr(0, scheme_end + 3) + "hr:" + kUrlPassword + "@" + url.substr(scheme_end + 3);
}

std::unique_ptr<AppHarness> window_for(const std::string& url) {
    auto h = std::make_unique<AppHarness>("[hrms]\nurl = " + url + "\n", std::string(kToken));
    h->form->startup_refresh->stop();
    return h;
}

// Starts every rig's action at once and pumps the events until all have ended (or a minute passed).
// Returns the longest time the UI thread spent away from its event loop.
milliseconds run_all(std::vector<Rig>& rigs) {
    milliseconds longest{0};
    auto timed = [&longest](const std::function<void()>& f) {
        const auto t0 = Clock::now();
        f();
        longest = std::max(longest, std::chrono::duration_cast<milliseconds>(Clock::now() - t0));
    };
    for (Rig& r : rigs) timed([&r] { r.start(); });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
        bool all_done = true;
        for (Rig& r : rigs) {
            if (!r.done && r.h->app->settled()) {
                r.ended = Clock::now();
                r.done = true;
            }
            all_done = all_done && r.done;
        }
        if (all_done || Clock::now() > deadline) break;
    }
    QCoreApplication::processEvents();
    return longest;
}

// The checks every cell shares; lines_of is the cell's log without the welcome text.
void check_cell(Rig& r, const Expect& e, int budget_ms) {
    SCOPED_TRACE(name_of(r.action));
    ASSERT_TRUE(r.done) << "still running after a minute";
    const auto took = std::chrono::duration_cast<milliseconds>(r.ended - r.started).count();
    EXPECT_LE(took, budget_ms + kSlackMs);
    const QStringList lines = r.h->new_lines();
    const std::string log = lines.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(e.line); }))
        << "no line beginning " << e.line.toStdString() << " in:\n"
        << log;
    EXPECT_EQ(r.h->app->status_text(), e.status) << log;
    if (r.sim) {
        // The device side sees the session end within moments of the action's end.
        wait_until([&] { return r.sim->open_connections() == 0; }, std::chrono::seconds(3));
        EXPECT_EQ(r.sim->open_connections(), 0) << "a device connection was left open";
    }
    // The token stays in the credential store and in the requests to its own server; the password in
    // the server's URL is never shown.
    EXPECT_FALSE(r.h->app->log_contents().contains(QLatin1String(kToken)));
    EXPECT_FALSE(r.h->app->log_contents().contains(QLatin1String(kUrlPassword))) << log;
    EXPECT_EQ(r.h->config_text().find(kToken), std::string::npos);
    for (const auto& p : r.h->prompts->shown) {
        EXPECT_FALSE(p.text.contains(QLatin1String(kToken)));
    }
    if (r.elsewhere) {
        EXPECT_EQ(r.elsewhere->request_count(), 0u) << "the other host was reached";
    }
}

// --- the terminal's faults, against the actions that talk to it -----------------------------------

struct DeviceFault {
    const char* name;
    friend void PrintTo(const DeviceFault& f, std::ostream* os) { *os << f.name; }
    std::function<void(zksim::Config&)> apply;
    std::vector<Cell> cells;
};

const Expect kReadOk{"  Serial Number    : AIOR192960031", "● Read OK"};
const Expect kConfigured{"✓ Configuration complete.", "● Configured ✓"};
const Expect kSynced{"  ✓ Time synced", "● Time synced ✓"};
const Expect kFixed{"✓ Fix applied.", "● Time fix applied ✓"};
const Expect kPreviewed{"  → 200 records match the date range", "● Ready"};
const Expect kPulled{"   Inserted (new): 200", "● Ready"};

// A device that cannot be talked to, as each action of the list reports it.
std::vector<Cell> unreachable(const QString& read_out_prefix, const QString& read_out_status,
                              const QString& configure_prefix, const QString& verify_prefix) {
    std::vector<Cell> cells;
    for (Action a : kTerminalActions) {
        switch (a) {
            case Action::ReadOut:
                cells.push_back({a, {read_out_prefix, read_out_status}});
                break;
            case Action::PushConfig:
            case Action::TimeFix:
                cells.push_back({a, {configure_prefix, "● Failed"}});
                break;
            case Action::ClockSync:
                cells.push_back({a, {"✗ Failed: ", "● Idle"}});
                break;
            case Action::Verify:
                cells.push_back({a, {verify_prefix, read_out_status == "● Error" ? "● Failed" : read_out_status}});
                break;
            case Action::Preview:
                cells.push_back({a, {"✗ Preview failed: ", "● Failed"}});
                break;
            case Action::Pull:
                cells.push_back({a, {"✗ Pull failed: ", "● Failed"}});
                break;
            case Action::SaveCsv:
                cells.push_back({a, {"✗ Save failed: ", "● Failed"}});
                break;
            case Action::LoadDevices:
            case Action::Register:
                break;
        }
    }
    return cells;
}

std::vector<DeviceFault> device_faults() {
    const auto silent = unreachable("✗ Network error: Device 127.0.0.1:", "● Connect failed",
                                    "✗ Network error: Device 127.0.0.1:", "✗ Network error: Device 127.0.0.1:");
    return {
        {"never answers", [](zksim::Config& c) { c.never_answer = true; }, silent},
        {"answers past the time-out", [](zksim::Config& c) { c.reply_delay_ms = kDeviceTimeoutMs + 1500; }, silent},
        {"a malformed packet", [](zksim::Config& c) { c.malformed_reply_to = zk::cmd::kConnect; },
         unreachable("✗ Error: Unsupported device: ", "● Error",
                     "✗ Error: Unsupported device: ", "✗ Verify failed: Unsupported device: ")},
        {"a reply with the wrong reply number",
         [](zksim::Config& c) {
             c.malformed_reply_to = zk::cmd::kConnect;
             c.malformed_kind = zksim::Malformed::ReplyNumber;
         },
         unreachable("✗ Error: Protocol error: ", "● Error",
                     "✗ Error: Protocol error: ", "✗ Verify failed: Protocol error: ")},
        {"drops the connection in a bulk read",
         [](zksim::Config& c) { c.drop_mid_bulk = true; },
         {{Action::ReadOut, kReadOk},
          {Action::PushConfig, kConfigured},
          {Action::ClockSync, kSynced},
          {Action::TimeFix, kFixed},
          {Action::Preview, {"✗ Preview failed: ", "● Failed"}},
          {Action::Pull, {"✗ Pull failed: ", "● Failed"}},
          {Action::SaveCsv, {"✗ Save failed: ", "● Failed"}}}},
        {"refuses keys",
         [](zksim::Config& c) {
             c.refuse_keys = {"ICLOCKSVRURL", "IclockSvrPort", "EnableProxyServer",    "TZAdj",
                              "TimeZone",     "MainTimezone",  "DaylightSavingTimeOn", "ADMSSyncTime"};
         },
         {{Action::ReadOut, kReadOk},
          {Action::PushConfig, {"  ICLOCKSVRURL", "● Configured ✓"}},
          {Action::ClockSync, kSynced},
          {Action::TimeFix, {"  TZAdj", "● Time fix applied ✓"}},
          {Action::Preview, kPreviewed},
          {Action::Pull, kPulled}}},
        {"drops the connection on restart",
         [](zksim::Config& c) { c.drop_on_restart = true; },
         {{Action::PushConfig, kConfigured}, {Action::TimeFix, kFixed}}},
    };
}

class DeviceFaultMatrix : public ::testing::TestWithParam<DeviceFault> {};

TEST_P(DeviceFaultMatrix, every_action_fails_cleanly) {
    const DeviceFault& fault = GetParam();
    std::vector<Rig> rigs(fault.cells.size());
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        Rig& r = rigs[i];
        r.action = fault.cells[i].action;
        zksim::Config c;
        c.attendance = punches();
        fault.apply(c);
        r.sim = std::make_unique<zksim::Simulator>(c);
        r.server = std::make_unique<hrmsfake::Server>();
        r.server->set_devices({{1, "Gate", "", kSerial}});
        r.h = window_for(r.server->base_url());
        r.h->set_device("127.0.0.1", QString::number(r.sim->port()));
    }
    const milliseconds longest = run_all(rigs);
    EXPECT_LT(longest.count(), kResponsiveMs) << "the window stopped responding";
    for (std::size_t i = 0; i < rigs.size(); ++i) check_cell(rigs[i], fault.cells[i].expect, kDeviceTimeoutMs);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFaultMatrix, ::testing::ValuesIn(device_faults()),
                         test_name<::testing::TestParamInfo<DeviceFault>>);

// --- the server's faults, against the actions that talk to it --------------------------------------

struct ServerFault {
    const char* name;
    friend void PrintTo(const ServerFault& f, std::ostream* os) { *os << f.name; }
    std::function<std::string(Rig&)> set_up;  // makes the faulty server; returns the URL the settings name
    Expect load, registration, pull;
};

Answer status_answer(int status) {
    Answer a;
    a.status = status;
    a.body = R"({"status":"error","message":"scripted failure"})";
    return a;
}

// A server on loopback that answers every route with a.
std::function<std::string(Rig&)> answering(Answer a, hrmsfake::Options o = {}) {
    return [a, o](Rig& r) {
        r.server = std::make_unique<hrmsfake::Server>(o);
        for (Route route : {Route::Registry, Route::Register, Route::BulkImport}) r.server->always(route, a);
        return r.server->base_url();
    };
}

const Expect kLoadFailed{"✗ Failed to load devices: ", "● Idle"};
const Expect kRegistrationFailed{"✗ Registration failed: ", "● Idle"};
const Expect kChunkUnsent{"  ✗ Network error on chunk 1: ", "● Failed"};
// The chunk went out whole and no usable answer came back: the server may have stored it.
const Expect kChunkUnconfirmed{"  ⚠ No answer to chunk 1: ", "● Partial"};

std::vector<ServerFault> server_faults() {
    Answer silent;
    silent.silent = true;
    Answer not_json;
    not_json.body = "<html><body>Bad Gateway</body></html>";
    Answer huge;
    huge.filler_bytes = std::size_t{50} << 20;
    // Every member a caller reads, nested 100,000 deep: a value that once overflowed the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    Answer cut_short;  // Content-Length: 100, then 24 bytes and the connection closes
    cut_short.body = R"({"data":{"inserted":3}})";
    cut_short.announced_length = 100;
    Answer nested;
    nested.body = R"({"status":")" + std::string("ok") + R"(","message":)" + deep + R"(,"data":{"devices":[{"id":)" +
                  deep + R"(,"device_name":"A"}],"inserted":)" + deep + "}}";
    return {
        {"down", [](Rig&) { return "http://127.0.0.1:" + std::to_string(closed_port()); }, kLoadFailed,
         kRegistrationFailed, kChunkUnsent},
        {"silent past the time-out", answering(silent), kLoadFailed, kRegistrationFailed, kChunkUnconfirmed},
        {"401",
         answering(status_answer(401)),
         kLoadFailed,
         kRegistrationFailed,
         {"  ✗ 401 Unauthorized — bad sync token. Aborting.", "● Failed"}},
        {"404",
         answering(status_answer(404)),
         kLoadFailed,
         kRegistrationFailed,
         {"  ✗ 404 — device serial 'AIOR192960031' not registered in HRMS.", "● Failed"}},
        {"409",
         answering(status_answer(409)),
         kLoadFailed,
         {"✗ Registration failed: scripted failure", "● Idle"},
         {"  ✗ HTTP 409: ", "● Failed"}},
        {"500", answering(status_answer(500)), kLoadFailed, kRegistrationFailed, {"  ✗ HTTP 500: ", "● Failed"}},
        {"a body that is not JSON",
         answering(not_json),
         kLoadFailed,
         kRegistrationFailed,
         {"  ✗ Non-JSON response: ", "● Failed"}},
        {"a 50 MB body", answering(huge), kLoadFailed, kRegistrationFailed, kChunkUnconfirmed},
        {"an answer cut short", answering(cut_short), kLoadFailed, kRegistrationFailed, kChunkUnconfirmed},
        {"an answer nested 100,000 deep",
         answering(nested),
         kLoadFailed,
         kRegistrationFailed,
         {"  ✗ Unusable answer: The server's answer is nested deeper than 64 levels", "● Failed"}},
        {"an untrusted certificate", answering(Answer{}, tls_options("untrusted")), kLoadFailed, kRegistrationFailed,
         kChunkUnsent},
        {"a wrong-host certificate", answering(Answer{}, tls_options("wrong-host")), kLoadFailed, kRegistrationFailed,
         kChunkUnsent},
        {"a redirect to another host",
         [](Rig& r) {
             hrmsfake::Options other;
             other.host = "127.0.0.2";
             r.elsewhere = std::make_unique<hrmsfake::Server>(other);
             r.elsewhere->set_devices({{1, "Gate", "", kSerial}});
             Answer moved;
             moved.status = 307;
             moved.location = r.elsewhere->base_url() + "/api/devices/";
             return answering(moved)(r);
         },
         kLoadFailed, kRegistrationFailed, kChunkUnsent},
    };
}

class ServerFaultMatrix : public ::testing::TestWithParam<ServerFault> {};

TEST_P(ServerFaultMatrix, every_action_fails_cleanly) {
    const ServerFault& fault = GetParam();
    if (std::string(fault.name).find("certificate") != std::string::npos)
        SKIP_UNDER_WINE("Wine's Schannel accepts an untrusted or wrong-host certificate");
    if (std::string(fault.name) == "a redirect to another host")
        SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    const std::vector<Cell> cells = {
        {Action::LoadDevices, fault.load}, {Action::Register, fault.registration}, {Action::Pull, fault.pull}};
    std::vector<Rig> rigs(cells.size());
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        Rig& r = rigs[i];
        r.action = cells[i].action;
        const std::string url = with_password(fault.set_up(r));
        if (r.action == Action::Register) {
            // The list to pick from comes from a sound server; the registration then goes to the faulty one.
            r.registry = std::make_unique<hrmsfake::Server>();
            r.registry->set_devices({{1, "Gate", "", ""}});
            r.h = window_for(r.registry->base_url());
            r.h->form->mapping->action_load_devices();
            r.h->wait_for_workers();
            ASSERT_EQ(r.h->app->session().registry().size(), 1u);
            r.h->app->session().settings().set_url(url);
            r.h->lines_at_start = static_cast<int>(r.h->log_lines().size());
        } else {
            r.h = window_for(url);
        }
        if (r.action == Action::Pull) {
            zksim::Config c;
            c.attendance = punches();
            r.sim = std::make_unique<zksim::Simulator>(c);
            r.h->set_device("127.0.0.1", QString::number(r.sim->port()));
        }
    }
    const milliseconds longest = run_all(rigs);
    EXPECT_LT(longest.count(), kResponsiveMs) << "the window stopped responding";
    for (std::size_t i = 0; i < rigs.size(); ++i) check_cell(rigs[i], cells[i].expect, kServerTimeoutMs);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerFaultMatrix, ::testing::ValuesIn(server_faults()),
                         test_name<::testing::TestParamInfo<ServerFault>>);

}  // namespace
