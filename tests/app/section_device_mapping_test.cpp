/*
 * Drives the window's device-mapping section against a fake HRMS server and checks the log lines,
 * the combo box, the prompts and the requests that arrive. Most tests set up the server first,
 * build a MappedWindow, which loads the registry once, then call an action and wait for its worker
 * before they assert. That first load counts: request 0 is the registry fetch and later request
 * totals include it. Reading new_lines() doesn't clear it, so the tests look at its last line or
 * skip a remembered number of lines.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTimer>

#include "app_harness.h"

using hrmsfake::Answer;
using hrmsfake::Route;

namespace {

// The base URL comes from the running server object, so the settings text has to be built after
// the server exists.
std::string ini_for(const hrmsfake::Server& server) { return "[hrms]\nurl = " + server.base_url() + "\n"; }

// Copies the texts out, so a list taken before a reload can still be compared after the combo box
// has been refilled.
QStringList combo_items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// A window whose saved settings point at server, with its registry loaded.
struct MappedWindow {
    // Held by reference, so the server must outlive the window; the tests declare it first.
    hrmsfake::Server& server;
    AppHarness h;
    explicit MappedWindow(hrmsfake::Server& s) : server(s), h(ini_for(s), std::string("tok-1")) {
        // With the start-up timer stopped, the explicit load below is the one registry fetch. A
        // late timeout would add a request and log lines and upset the exact counts in the tests.
        h.form->startup_refresh->stop();
        h.form->mapping->action_load_devices();
        // The load runs on a worker; without this wait a test could read a combo box and registry
        // that are still empty.
        h.wait_for_workers();
    }
};

}  // namespace

// The two records cover both forms of each optional field: an empty place shows as (-) and an
// empty serial as [no serial yet], while #4 shows both values.
TEST(DeviceMapping, loads_the_registry_into_labels) {
    hrmsfake::Server server;
    server.set_devices({{3, "Front Gate", "", ""}, {4, "Canteen", "Pune", "CQZ7232160012"}});
    MappedWindow w(server);
    // The fake server speaks plain http: the token's trip is warned of, once.
    EXPECT_EQ(
        w.h.new_lines(),
        (QStringList{"Fetching device list from HRMS...",
                     "⚠ The sync token will travel unencrypted over http:// — use https:// outside a test network",
                     "✓ Loaded 2 HRMS devices."}));
    EXPECT_EQ(combo_items(w.h.form->mapping->device_combo),
              (QStringList{"#3  Front Gate  (-)  [no serial yet]", "#4  Canteen  (Pune)  [serial: CQZ7232160012]"}));
    // A load selects the first record by itself, so tests that register without picking one act on
    // index 0.
    EXPECT_EQ(w.h.form->mapping->device_combo->currentIndex(), 0);
    ASSERT_EQ(w.h.app->session().registry().size(), 2u);
    EXPECT_EQ(w.server.requests().at(0).header("X-Sync-Token"), "tok-1");
    // The token has to reach the server in the header but must not show up in the log.
    EXPECT_FALSE(w.h.app->log_contents().contains("tok-1"));
}

TEST(DeviceMapping, a_failed_load_leaves_the_list_as_it_was) {
    hrmsfake::Server server;
    server.set_devices({{3, "Front Gate", "", ""}});
    MappedWindow w(server);
    const QStringList before = combo_items(w.h.form->mapping->device_combo);
    // The first body isn't JSON at all; the second is valid JSON that says ok but has null where
    // the device data belongs. Both must be refused before the list is touched.
    for (const std::string& body : {std::string("<html>"), std::string(R"({"status":"ok","data":null})")}) {
        Answer bad;
        bad.body = body;
        // Scripted after the window's own load has succeeded, so there is a filled list to keep.
        server.script(Route::Registry, bad);
        w.h.form->mapping->action_load_devices();
        w.h.wait_for_workers();
        EXPECT_TRUE(w.h.new_lines().back().startsWith("✗ Failed to load devices: The server's answer "))
            << w.h.new_lines().back().toStdString();
        EXPECT_EQ(combo_items(w.h.form->mapping->device_combo), before);
        EXPECT_EQ(w.h.app->session().registry().size(), 1u);
    }
    EXPECT_EQ(w.h.app->status_text(), QStringLiteral("● Idle"));
}

TEST(DeviceMapping, refresh_without_a_token_only_warns) {
    AppHarness h;
    h.form->mapping->action_load_devices();
    EXPECT_EQ(h.new_lines(), QStringList{"⚠ Set HRMS URL + token first (section ①)."});
    // Checked without waiting first: the refusal comes before any worker is started.
    EXPECT_EQ(h.app->workers_running(), 0);
}

// The two calls meet the checks in order. With no serial read, the first stops at "No serial";
// once a reading is set, the second gets past that and stops because the empty registry offers no
// record to pick.
TEST(DeviceMapping, register_checks_before_it_sends) {
    hrmsfake::Server server;
    MappedWindow w(server);  // an empty registry
    EXPECT_EQ(w.h.new_lines().back(), QStringLiteral("✓ Loaded 0 HRMS devices."));
    w.h.form->mapping->action_register_serial();
    w.h.app->session().set_detected(detected_reading("CQZ7232160012"));
    w.h.form->mapping->action_register_serial();
    ASSERT_EQ(w.h.prompts->shown.size(), 2u);
    EXPECT_EQ(w.h.prompts->shown[0].title, QStringLiteral("No serial"));
    EXPECT_EQ(w.h.prompts->shown[0].text,
              QStringLiteral("Click 'Connect & Read Device Info' first to read the serial."));
    EXPECT_EQ(w.h.prompts->shown[1].title, QStringLiteral("Pick HRMS device"));
    EXPECT_EQ(w.h.prompts->shown[1].text, QStringLiteral("Select which HRMS device record this physical device is."));
    EXPECT_EQ(w.server.requests().size(), 1u);  // the registry only
}

// The comparison is case-sensitive: "cqz7232160012" counts as a different serial from
// "CQZ7232160012" and brings up the question.
TEST(DeviceMapping, replacing_a_serial_asks_unless_it_is_the_same) {
    struct Case {
        std::string registered;
        bool asked;
    };
    for (const Case& c : {Case{"CQZ7232160012", false}, Case{"cqz7232160012", true}, Case{"OTHER", true}}) {
        SCOPED_TRACE(c.registered);
        hrmsfake::Server server;
        server.set_devices({{3, "Front Gate", "HQ", c.registered}});
        MappedWindow w(server);
        w.h.app->session().set_detected(detected_reading("CQZ7232160012"));
        // Queues one No. In the equal-serial case no question comes up and the answer stays
        // unused.
        w.h.prompts->answers = {false};
        w.h.form->mapping->action_register_serial();
        w.h.wait_for_workers();
        ASSERT_EQ(w.h.prompts->shown.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(w.h.prompts->shown[0].title, QStringLiteral("Replace existing serial?"));
            EXPECT_EQ(w.h.prompts->shown[0].text.toStdString(),
                      "HRMS device 'Front Gate' already has serial '" + c.registered +
                          "'.\nReplace with the newly read serial 'CQZ7232160012'?");
        }
        // No stops a question; an equal serial is registered again without one.
        EXPECT_EQ(w.server.requests().size(), c.asked ? 1u : 3u);
    }
}

TEST(DeviceMapping, registration_sends_the_read_values_and_reloads_the_list) {
    hrmsfake::Server server;
    server.set_devices({{3, "Front Gate", "", ""}, {4, "Canteen", "Pune", ""}});
    MappedWindow w(server);
    w.h.app->session().set_detected(detected_reading("CQZ7232160012", "F18/ID", "Ver 6.60"));
    // The spaces around the address must be gone in the request body.
    w.h.form->readout->ip_edit->setText(" 10.0.0.5 ");
    // Index 1 is record #4, which is why the path below ends in /4/register-serial: the record's
    // id goes out, not its position.
    w.h.form->mapping->device_combo->setCurrentIndex(1);
    // The lines of the first load are still in new_lines(), so their number is kept to compare
    // just what the registration adds.
    const int before = static_cast<int>(w.h.new_lines().size());
    w.h.form->mapping->action_register_serial();
    w.h.form->readout->ip_edit->setText("10.9.9.9");  // taken when Register was pressed
    w.h.wait_for_workers();
    EXPECT_EQ(w.h.new_lines().mid(before),
              (QStringList{"Registering serial 'CQZ7232160012' against HRMS device #4 (Canteen)...",
                           "✓ Serial registered in HRMS.", "  This device is now authorized to push punches via ADMS.",
                           "✓ Loaded 2 HRMS devices."}));
    EXPECT_EQ(w.h.app->status_text(), QStringLiteral("● Serial OK"));
    const auto requests = w.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, "/api/devices/4/register-serial");
    EXPECT_EQ(requests[1].body,
              R"({"serial_number":"CQZ7232160012","model":"F18/ID","firmware":"Ver 6.60","lan_ip":"10.0.0.5"})");
    EXPECT_EQ(requests[2].connection, requests[1].connection);  // the reload reuses the connection
    // The new serial shows here because the reload fetched it back from the server.
    EXPECT_EQ(w.h.form->mapping->device_combo->itemText(1),
              QStringLiteral("#4  Canteen  (Pune)  [serial: CQZ7232160012]"));
    // The reload puts the selection back on the first record, although #4 was the one registered.
    EXPECT_EQ(w.h.form->mapping->device_combo->currentIndex(), 0);
}

// A 409 with a message shows the server's words, and one without falls back to a fixed text. The
// id "x1" passes the registry load and is refused at registration, before a request goes out.
TEST(DeviceMapping, registration_failures_keep_status_and_list) {
    struct Case {
        const char* name;
        std::optional<Answer> answer;  // none: the record's id is not a whole number
        std::string line;
    };
    Answer conflict;
    conflict.status = 409;
    conflict.body = R"({"status":"error","message":"Serial already in use by device #1"})";
    Answer conflict_bare;
    conflict_bare.status = 409;
    conflict_bare.body = "{}";
    const std::vector<Case> cases = {
        {"409", conflict, "✗ Registration failed: Serial already in use by device #1"},
        {"409 without message", conflict_bare, "✗ Registration failed: Serial already in use"},
        {"id not whole", std::nullopt, "✗ Registration failed: the HRMS device id 'x1' is not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hrmsfake::Server server;
        if (c.answer)
            server.set_devices({{3, "Front Gate", "", ""}});
        else
            server.script(Route::Registry,
                          Answer{200,
                                 R"({"status":"ok","data":{"devices":[{"id":"x1","device_name":"G"}]}})",
                                 0,
                                 false,
                                 false,
                                 {},
                                 0,
                                 false,
                                 0,
                                 std::nullopt});
        MappedWindow w(server);
        // Scripted after the window is built; the registration is then the request that meets the
        // 409.
        if (c.answer) server.script(Route::Register, *c.answer);
        w.h.app->session().set_detected(detected_reading("S1"));
        // A status set by hand tells "left alone" apart from "reset to Idle".
        w.h.app->set_status("● Read OK");
        w.h.form->mapping->action_register_serial();
        w.h.wait_for_workers();
        EXPECT_EQ(w.h.new_lines().back().toStdString(), c.line);
        EXPECT_EQ(w.h.app->status_text(), QStringLiteral("● Read OK"));
        EXPECT_EQ(w.server.requests().size(), c.answer ? 2u : 1u);  // no reload
    }
}

// Uses AppHarness directly, because MappedWindow stops the very timer under test. The timer is
// armed when there is a token and a URL; a missing URL falls back to the default, while a stored
// empty one counts as none.
TEST(DeviceMapping, the_start_up_refresh_follows_the_saved_settings) {
    hrmsfake::Server server;
    server.set_devices({{3, "Front Gate", "", ""}});
    struct Case {
        const char* name;
        std::optional<std::string> ini;
        std::optional<std::string> token;
        bool fetches;
    };
    const std::vector<Case> cases = {
        {"URL and token", ini_for(server), "tok-1", true},
        {"no token", ini_for(server), std::nullopt, false},
        {"stored empty URL", std::string("[hrms]\nurl =\n"), "tok-1", false},
        {"no URL stored: the default", std::nullopt, "tok-1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h(c.ini, c.token);
        EXPECT_EQ(h.form->startup_refresh->isActive(), c.fetches);
        EXPECT_TRUE(h.new_lines().isEmpty());  // not at once
        // Runs the refresh directly instead of waiting for the timer, so the cases that mustn't
        // fetch can be checked at once.
        h.form->refresh_devices_now();
        h.wait_for_workers();
        if (c.fetches) {
            // The second line depends on how the fetch ends, so just the first is compared.
            ASSERT_GE(h.new_lines().size(), 2);
            EXPECT_EQ(h.new_lines()[0], QStringLiteral("Fetching device list from HRMS..."));
        } else {
            EXPECT_TRUE(h.new_lines().isEmpty());
        }
    }
    EXPECT_EQ(server.requests().size(), 1u);  // the default URL is never reached from a test
}
