// Each action's typed result, in-process, against the simulator and the fake server: success and each
// kind of failure it can meet, one table per action. The lines are the window's and the tool's to
// show; these cases read the results only.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "actions/fix_time.h"
#include "actions/load_devices.h"
#include "actions/onboard.h"
#include "actions/preview.h"
#include "actions/push_config.h"
#include "actions/read_info.h"
#include "actions/register_serial.h"
#include "actions/save_csv.h"
#include "actions/scan.h"
#include "actions/sync_time.h"
#include "actions/verify_config.h"
#include "actions/watch_punches.h"
#include "device/device_configurator.h"
#include "device/lan_scanner.h"
#include "fake_hrms_server.h"
#include "hrms/hrms_client.h"
#include "reporting/job_context.h"
#include "reporting/reporter.h"
#include "simulator.h"
#include "windows_skips.h"
#include "zk/codec.h"
#include "zk/stop_request.h"

// A terminal address that refuses TCP and has no UDP port: refused, except under Wine, which never
// reports the UDP "port unreachable", so the connect waits out its time there.
actions::FailureKind nobody_listens_kind() {
    return udp_port_unreachable_goes_unreported() ? actions::FailureKind::TimedOut : actions::FailureKind::Network;
}

using actions::FailureKind;
using actions::Outcome;

namespace {

// Reports go nowhere.
Reporter nowhere() { return Reporter(); }

// A port nothing listens on: a simulator's, once it is gone.
std::uint16_t closed_port() {
    zksim::Simulator sim(zksim::Config{});
    return sim.port();
}

void expect_failure(const actions::ActionResult& r, FailureKind kind, int http_status = 0) {
    EXPECT_EQ(r.outcome, Outcome::Failed);
    ASSERT_TRUE(r.failure) << r.error;
    EXPECT_EQ(actions::failure_kind_name(r.failure->kind), std::string(actions::failure_kind_name(kind))) << r.error;
    EXPECT_EQ(r.failure->http_status, http_status);
    EXPECT_FALSE(r.error.empty());
}

// A terminal as a case sets it up, read by a configurator with a short time-out.
struct TerminalCase {
    const char* name;
    std::function<void(zksim::Config&)> arrange;
    std::optional<FailureKind> failure;  // none: the action succeeds
    bool reachable = true;               // false: nothing listens
};

const std::vector<TerminalCase>& terminal_cases() {
    static const std::vector<TerminalCase> cases = {
        {"a sound terminal", [](zksim::Config&) {}, std::nullopt},
        {"nothing listens", [](zksim::Config&) {}, nobody_listens_kind(), false},
        {"never answers", [](zksim::Config& c) { c.never_answer = true; }, FailureKind::TimedOut},
        {"asks for another comm key", [](zksim::Config& c) { c.comm_key = 999; }, FailureKind::DeviceRefused},
        {"a malformed reply", [](zksim::Config& c) { c.malformed_reply_to = zk::cmd::kConnect; },
         FailureKind::DeviceRefused},
    };
    return cases;
}

// Runs act against each terminal case and checks its result's outcome and kind; check looks at a success.
template <typename Result>
void for_each_terminal_case(const std::function<Result(DeviceConfigurator&)>& act,
                            const std::function<void(const Result&)>& check) {
    for (const TerminalCase& c : terminal_cases()) {
        SCOPED_TRACE(c.name);
        zksim::Config config;
        config.attendance = {{"7", text::LocalDateTime{2024, 5, 1, 9, 0, 0}, 0, 1},
                             {"8", text::LocalDateTime{2024, 6, 1, 9, 0, 0}, 0, 1}};
        c.arrange(config);
        zksim::Simulator sim(config);
        DeviceConfigurator device("127.0.0.1", c.reachable ? sim.port() : closed_port());
        device.timeout_ms_override = 1000;
        const Result r = act(device);
        if (!c.failure) {
            EXPECT_EQ(r.outcome, Outcome::Done) << r.error;
            EXPECT_FALSE(r.failure);
            check(r);
        } else {
            expect_failure(r, *c.failure);
        }
    }
}

}  // namespace

TEST(ActionResults, read_info) {
    Reporter ui = nowhere();
    for_each_terminal_case<actions::ReadInfoResult>([&](DeviceConfigurator& d) { return actions::read_info(d, ui); },
                                                    [](const actions::ReadInfoResult& r) {
                                                        ASSERT_TRUE(r.info);
                                                        EXPECT_EQ(r.serial(), "AIOR192960031");
                                                        EXPECT_EQ(r.info->records_in_buffer.value,
                                                                  std::optional<std::size_t>(2));
                                                    });
}

TEST(ActionResults, sync_time) {
    Reporter ui = nowhere();
    for_each_terminal_case<actions::SyncTimeResult>([&](DeviceConfigurator& d) { return actions::sync_time(d, ui); },
                                                    [](const actions::SyncTimeResult& r) {
                                                        EXPECT_TRUE(r.synced);
                                                        EXPECT_TRUE(r.drift_micros);
                                                    });
}

// The writes that restart the terminal: only connecting fails them.
TEST(ActionResults, push_config_and_fix_time) {
    Reporter ui = nowhere();
    const auto target = actions::push_target("https://hrms.example.com", true);
    for_each_terminal_case<actions::PushConfigResult>(
        [&](DeviceConfigurator& d) { return actions::push_config(d, target, ui); }, [](const auto&) {});
    for_each_terminal_case<actions::FixTimeResult>([&](DeviceConfigurator& d) { return actions::fix_time(d, ui); },
                                                   [](const auto&) {});
}

// A watch that ends on its own time has gone well; one that cannot start says why.
TEST(ActionResults, watch) {
    Reporter ui = nowhere();
    for_each_terminal_case<actions::WatchResult>(
        [&](DeviceConfigurator& d) {
            return actions::watch_punches(d, std::make_shared<zk::StopRequest>(),
                                          std::chrono::steady_clock::now() + std::chrono::milliseconds(300), ui);
        },
        [](const actions::WatchResult& r) { EXPECT_EQ(r.punches, 0u); });
}

// A scan fails in no way of its own: what does not answer is simply not found; a stopped one says so.
TEST(ActionResults, scan) {
    Reporter ui = nowhere();
    zksim::Simulator sim(zksim::Config{});
    LanScanner finds({"127.0.0.1"}, sim.port());
    auto r = actions::scan(finds, 1, ui, {});
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_EQ(r.found.size(), 1u);
    LanScanner finds_none({"127.0.0.1"}, closed_port());
    r = actions::scan(finds_none, 1, ui, {});
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_TRUE(r.found.empty());
    LanScanner stopped({"127.0.0.1"}, sim.port());
    stopped.cancel();
    r = actions::scan(stopped, 1, ui, {});
    EXPECT_EQ(r.outcome, Outcome::Cancelled);
    EXPECT_TRUE(r.found.empty());
}

TEST(ActionResults, preview_and_save_csv) {
    Reporter ui = nowhere();
    const actions::DateRange may(std::string("2024-05-01"), std::string("2024-05-31"));
    for_each_terminal_case<actions::PreviewResult>([&](DeviceConfigurator& d) { return actions::preview(d, may, ui); },
                                                   [](const actions::PreviewResult& r) {
                                                       EXPECT_EQ(r.buffer, 2u);
                                                       EXPECT_EQ(r.matched, 1u);
                                                   });
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("punches.csv")).toStdString();
    for_each_terminal_case<actions::SaveCsvResult>(
        [&](DeviceConfigurator& d) { return actions::save_csv(d, may, path, ui); },
        [](const actions::SaveCsvResult& r) { EXPECT_EQ(r.saved, 1u); });

    // A file that cannot be written: the read went well, the save failed.
    zksim::Simulator sim(zksim::Config{});
    DeviceConfigurator device("127.0.0.1", sim.port());
    const auto r = actions::save_csv(device, may, dir.filePath(QStringLiteral("no/such/folder.csv")).toStdString(), ui);
    expect_failure(r, FailureKind::Other);
    EXPECT_TRUE(r.write_error);
}

TEST(ActionResults, verify_config) {
    Reporter ui = nowhere();
    const auto target = actions::push_target("https://hrms.example.com", true);
    // A terminal never configured: it answers, and its settings differ.
    zksim::Simulator sim(zksim::Config{});
    DeviceConfigurator device("127.0.0.1", sim.port());
    expect_failure(actions::verify_config(device, target, ui), FailureKind::Differs);
    DeviceConfigurator silent("127.0.0.1", closed_port());
    silent.timeout_ms_override = 1000;
    expect_failure(actions::verify_config(silent, target, ui), nobody_listens_kind());
}

// The server as a case sets it up.
struct ServerCase {
    const char* name;
    std::optional<hrmsfake::Answer> answer;  // every route's; none: the server's own answers
    std::optional<FailureKind> failure;
    int http_status = 0;
    bool reachable = true;
};

std::vector<ServerCase> server_cases() {
    auto status = [](int s) {
        hrmsfake::Answer a;
        a.status = s;
        a.body = R"({"status":"error"})";
        return a;
    };
    hrmsfake::Answer not_json;
    not_json.body = "<html>Bad Gateway</html>";
    not_json.content_type = "text/html";
    hrmsfake::Answer silent;
    silent.silent = true;
    return {
        {"a sound server", std::nullopt, std::nullopt},
        {"401", status(401), FailureKind::Unauthorized, 401},
        {"404", status(404), FailureKind::NotFound, 404},
        {"500", status(500), FailureKind::RefusedByServer, 500},
        {"a web page", not_json, FailureKind::UnusableAnswer},
        {"no answer in time", silent, FailureKind::TimedOut},
        {"nothing listens", std::nullopt, FailureKind::Network, 0, false},
    };
}

const actions::ServerClientFactory quick_clients = [](const actions::ServerAccess& s) {
    auto client = std::make_unique<hrms::HrmsClient>(s.url, s.token);
    client->timeout_ms_override = 500;
    return client;
};

TEST(ActionResults, load_devices_and_register_serial) {
    Reporter ui = nowhere();
    for (const ServerCase& c : server_cases()) {
        SCOPED_TRACE(c.name);
        std::string url;
        {
            hrmsfake::Server gone;
            url = gone.base_url();
        }
        hrmsfake::Server server;
        server.set_devices({{12, "Gate", "Pune", ""}});
        if (c.answer)
            for (auto route : {hrmsfake::Route::Registry, hrmsfake::Route::Register}) server.always(route, *c.answer);
        if (c.reachable) url = server.base_url();

        const auto loaded = actions::load_devices({url, "tok"}, quick_clients, ui);
        const hrms::HrmsDevice record{"12", 12, "Gate", "Pune", ""};
        DeviceInfo detected;
        detected.serial_number.value = "AIOR192960031";
        const auto registered = actions::register_serial(
            actions::registration_of({url, "tok"}, record, detected, "10.0.0.7"), quick_clients, ui);
        if (!c.failure) {
            EXPECT_EQ(loaded.outcome, Outcome::Done) << loaded.error;
            ASSERT_EQ(loaded.devices.size(), 1u);
            EXPECT_EQ(loaded.devices[0].id_number, 12);
            EXPECT_EQ(registered.outcome, Outcome::Done) << registered.error;
            EXPECT_EQ(registered.serial, "AIOR192960031");
            ASSERT_TRUE(registered.reloaded);
            EXPECT_EQ(registered.reloaded->devices.at(0).serial_number, "AIOR192960031");
            continue;
        }
        expect_failure(loaded, *c.failure, c.http_status);
        expect_failure(registered, *c.failure, c.http_status);
    }
}

// Onboarding ends at the first step that does not go well and takes its kind: a terminal that never
// comes back from its restart is one that did not answer in time; a stop while waiting cancels it.
TEST(ActionResults, onboard_ends_at_its_first_failed_step) {
    zksim::Config config;
    config.down_after_restart_ms = -1;
    zksim::Simulator sim(config);
    hrmsfake::Server server;
    server.set_devices({{12, "Gate", "Pune", "AIOR192960031"}});
    actions::OnboardPlan plan;
    plan.device_id = 12;
    plan.target = actions::push_target("https://hrms.example.com", true);
    plan.restart_limit = std::chrono::seconds(2);
    plan.first_punch = std::chrono::seconds(0);
    Reporter ui = nowhere();
    DeviceConfigurator device("127.0.0.1", sim.port(), 0, 2);
    const auto r = actions::onboard(device, {server.base_url(), "tok"}, quick_clients, plan, JobContext(nullptr), ui);
    expect_failure(r, FailureKind::TimedOut);
    ASSERT_EQ(r.steps.size(), 4u);
    EXPECT_EQ(r.steps[1].detail, "already registered");
    EXPECT_EQ(r.steps.back().name, "restart");
    EXPECT_EQ(r.serial, "AIOR192960031");

    config.down_after_restart_ms = 60000;
    zksim::Simulator slow(config);
    auto stop = std::make_shared<zk::StopRequest>();
    stop->request();
    DeviceConfigurator again("127.0.0.1", slow.port(), 0, 2);
    const auto stopped = actions::onboard(again, {server.base_url(), "tok"}, quick_clients, plan, JobContext(stop), ui);
    EXPECT_EQ(stopped.outcome, Outcome::Cancelled);
    ASSERT_EQ(stopped.steps.size(), 4u);
}
