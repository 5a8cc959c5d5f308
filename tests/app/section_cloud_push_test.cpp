/*
 * Runs the cloud push section's actions (configure, sync time, fix time zone, verify and onboard)
 * through the real window against a simulated terminal and, where needed, a fake HRMS server. An
 * action may first ask through the scripted prompts, then hands its work to workers, so the tests
 * call wait_for_workers before judging the final log and status. The terminal's journal is the
 * evidence of what was really sent, and an empty one proves that a refusal came before any
 * request. Failure cases use a port nobody listens on or faults set in the simulator's
 * configuration.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

#include "actions/build_config.h"
#include "app_harness.h"
#include "simulator.h"
#include "windows_skips.h"

namespace {

// Starts with a time zone value other than the 5.5 that the verify action expects, so an
// unconfigured terminal gives it a difference to report.
zksim::Config terminal() {
    zksim::Config c;
    c.options["TZAdj"] = "8";
    c.clock_fixed = text::LocalDateTime{2026, 3, 1, 12, 30, 0};
    return c;
}

std::string ini_with_url(const std::string& url) { return "[hrms]\nurl = " + url + "\n"; }

// Matches a whole journal entry, not a prefix. The journal is held in one local so that both
// iterators belong to the same container.
bool journal_has(const zksim::Simulator& sim, const std::string& entry) {
    const auto j = sim.journal();
    return std::find(j.begin(), j.end(), entry) != j.end();
}

}  // namespace

TEST(CloudPushSection, scheme_host_and_port_come_from_the_saved_url_and_the_box) {
    struct Case {
        std::string saved;
        bool box;
        std::string display, adms_url, port;
    };
    // Trailing slashes are dropped, a bare host takes its scheme from the box, and a ticked box
    // turns http into https. An unticked box does not turn a saved https back into http. The port
    // setting follows the scheme, 443 or 80, while an explicit :8443 stays inside the address, as
    // the last case shows.
    const std::vector<Case> cases = {
        {"https://hrms.acme.in///", false, "https://hrms.acme.in", "https://hrms.acme.in", "443"},
        {"http://hrms.acme.in", true, "https://hrms.acme.in", "https://hrms.acme.in", "443"},
        {"http://hrms.acme.in", false, "http://hrms.acme.in", "http://hrms.acme.in", "80"},
        {"hrms.acme.in", true, "https://hrms.acme.in", "https://hrms.acme.in", "443"},
        {"hrms.acme.in", false, "http://hrms.acme.in", "http://hrms.acme.in", "80"},
        {"https://hrms.acme.in:8443/", true, "https://hrms.acme.in:8443", "https://hrms.acme.in:8443", "443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved + (c.box ? " ticked" : " unticked"));
        // A fresh terminal and window per case keep the journal, the prompts and the new log lines
        // free of the previous case's entries.
        zksim::Simulator sim(terminal());
        AppHarness h(ini_with_url(c.saved));
        // With a reading in the session, the question about an unread serial is not asked, so the
        // first prompt is the confirmation checked below.
        h.app->session().set_detected(detected_reading("CQZ7232160012"));
        h.form->cloud_push->https_box->setChecked(c.box);
        h.set_device("127.0.0.1", QString::number(sim.port()));
        h.form->cloud_push->action_configure();
        h.wait_for_workers();
        ASSERT_EQ(h.prompts->shown.size(), 1u);
        EXPECT_EQ(h.prompts->shown[0].title, QStringLiteral("Confirm"));
        EXPECT_EQ(
            h.prompts->shown[0].text.toStdString(),
            "Configure device 127.0.0.1 to push to:\n\n  " + c.display +
                "/iclock/\n\nThe device will REBOOT after configuration. Any in-progress\npunches are safely stored in "
                "the device buffer and resume\nafter reboot — nothing is lost.\n\nContinue?");
        // The prompt and the log show only what the window claims; these entries show that the
        // terminal received the same address and port.
        EXPECT_TRUE(journal_has(sim, "write ICLOCKSVRURL=" + c.adms_url));
        EXPECT_TRUE(journal_has(sim, "write IclockSvrPort=" + c.port));
        EXPECT_EQ(h.new_lines().value(0).toStdString(), "Configuring 127.0.0.1 to push to " + c.display + " ...");
    }
}

TEST(CloudPushSection, configure_logs_the_account_and_the_closing_instructions) {
    zksim::Simulator sim(terminal());
    AppHarness h(ini_with_url("https://hrms.acme.in"));
    // Pins the computer's clock, so the time pushed to the terminal does not depend on when the
    // test runs.
    h.app->session().set_clock([] { return text::LocalDateTime{2026, 3, 1, 10, 0, 0, 0}; });
    h.app->session().set_detected(detected_reading("CQZ7232160012"));
    h.set_device("127.0.0.1", QString::number(sim.port()));
    h.form->cloud_push->action_configure();
    // Read before the wait, so this is the status the action sets as it starts, before the
    // workers' result replaces it.
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Configuring..."));
    h.wait_for_workers();
    const QStringList lines = h.new_lines();
    // Guards the fixed indexes and the ten-line tail below, which would otherwise reach outside a
    // shorter log.
    ASSERT_GE(lines.size(), 12);
    EXPECT_EQ(lines[1], QStringLiteral("Connected. Pushing ADMS settings..."));
    EXPECT_EQ(lines[2], QStringLiteral("Device locked for configuration."));
    EXPECT_TRUE(lines.contains(QStringLiteral("  ✓ Time aligned (within 0s)")));
    // Only the closing ten lines are compared as a block, so the number of setting lines before
    // them can change without breaking this test.
    const QStringList tail = lines.mid(lines.size() - 10);
    const QStringList expected_tail = {
        "Restart command sent. Device reboots in ~5 seconds.",
        "",
        "✓ Configuration complete.",
        "  Device will reboot in ~5 seconds.",
        "  After reboot, on the device screen check:",
        "    Menu → Comm → Cloud Server Setting → Server Mode = ADMS",
        "  Within 30s, your HRMS server will start receiving punches.",
        "",
        "  Watch live activity on the server:",
        "    tail -f " SERVER_LOG_PATTERN,
    };
    EXPECT_EQ(tail, expected_tail);
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Configured ✓"));
    // The restart has to be the last request, since the terminal goes down after it and nothing
    // sent later could be relied on to arrive.
    EXPECT_EQ(sim.journal().back(), "restart");
}

TEST(CloudPushSection, without_a_read_out_the_question_comes_first_and_no_sends_nothing) {
    zksim::Simulator sim(terminal());
    AppHarness h;
    h.set_device("", "not a number");  // would fail later: the question must come before any check
    // One scripted No, used up by the first question. No confirmation follows it, which is why
    // exactly one prompt is expected.
    h.prompts->answers = {false};
    h.form->cloud_push->action_configure();
    ASSERT_EQ(h.prompts->shown.size(), 1u);
    EXPECT_EQ(h.prompts->shown[0].title, QStringLiteral("No serial detected"));
    EXPECT_EQ(h.prompts->shown[0].text,
              QStringLiteral(
                  "You haven't read the device's serial yet. Continue anyway?\n(The device will still be configured, "
                  "but you must register\nthe serial separately or it can't push to HRMS.)"));
    EXPECT_TRUE(h.new_lines().isEmpty());
    EXPECT_TRUE(sim.journal().empty());
    // The status is still the initial one: declining leaves no trace in the log, on the terminal
    // or in the header.
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Idle"));
}

TEST(CloudPushSection, configure_failures_by_kind) {
    const std::uint16_t port_nobody_listens_on = closed_port();
    AppHarness h;
    // Any serial will do here; it only keeps the question about an unread serial out of the way.
    h.app->session().set_detected(detected_reading("X"));
    h.set_device("127.0.0.1", QString::number(port_nobody_listens_on));
    h.form->cloud_push->action_configure();
    h.wait_for_workers();
    const QStringList lines = h.new_lines();
    // Two lines are the opening announcement and the error, so nothing is logged between them or
    // after the refusal. The error is matched by its start only.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QString::fromStdString("✗ Network error: " + refused_over_tcp_and_udp())))
        << lines[1].toStdString();
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Failed"));
}

TEST(CloudPushSection, sync_time_judges_the_drift) {
    struct Case {
        const char* name;
        // The fraction of a second on the computer's clock. Times go to the terminal in whole
        // seconds, so this part shows up as drift.
        int pc_micros;
        std::int64_t skew_s;
        // Optional change to the terminal's configuration. A null entry makes an empty function,
        // which the loop tests for before calling.
        std::function<void(zksim::Config&)> fault;
        QString last_line, status;
    };
    // The limit is under 60 seconds, judged before rounding. In the first case the computer reads
    // 10:00:00.4 and the terminal, given 10:00:00 and skewed by 60, reads 10:01:00: a drift of
    // 59.6 passes although it prints as 60s. With no fraction the drift is exactly 60 and is
    // reported as 1.0 min. A refused first read doesn't stop the sync, while no time after the
    // push means no verdict, and the status goes back to idle.
    const std::vector<Case> cases = {
        {"59.6 s", 400000, 60, nullptr, "  ✓ Time synced (drift 60s)", "● Time synced ✓"},
        {"exactly 60 s", 0, 60, nullptr, "  ⚠ Drift still 1.0 min — check timezone setting on device",
         "● Drift remains — check timezone"},
        {"first read refused", 0, 0, [](zksim::Config& c) { c.fail_once = {zksim::Request::GetTime}; },
         "  ✓ Time synced (drift 0s)", "● Time synced ✓"},
        {"no time after the push", 0, 0, [](zksim::Config& c) { c.clock_offset_s.reset(); },
         "  Could not verify: the device gave no time back", "● Idle"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = terminal();
        c.set_time_skew_s = k.skew_s;
        if (k.fault) k.fault(c);
        zksim::Simulator sim(c);
        AppHarness h;
        // Captures the case by reference, which holds because the vector of cases outlives the
        // window using this clock.
        h.app->session().set_clock([&k] { return text::LocalDateTime{2026, 3, 1, 10, 0, 0, k.pc_micros}; });
        h.set_device("127.0.0.1", QString::number(sim.port()));
        h.form->cloud_push->action_sync_time();
        h.wait_for_workers();
        const QStringList lines = h.new_lines();
        ASSERT_GE(lines.size(), 4) << h.log_lines().join('\n').toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Syncing time on 127.0.0.1 ..."));
        EXPECT_EQ(lines[1], QStringLiteral("  PC time:     2026-03-01 10:00:00"));
        EXPECT_EQ(lines.back(), k.last_line);
        EXPECT_EQ(h.app->status_text(), k.status);
        // Checked in every case, since even the runs that end in a warning or without a verdict
        // must have sent the time, cut to the whole second.
        EXPECT_TRUE(journal_has(sim, "set_time 2026-03-01 10:00:00"));
        // The earlier time is unknown when its read fails, so the line that reports it must be
        // left out rather than filled with a made-up value.
        if (std::string(k.name) == "first read refused") {
            EXPECT_FALSE(lines.join('\n').contains("Device was:"));
        }
        if (std::string(k.name) == "no time after the push") {
            EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("  Device now:  None"));
        }
    }
}

TEST(CloudPushSection, sync_time_connection_failure_leaves_the_status) {
    const std::uint16_t port_nobody_listens_on = closed_port();
    AppHarness h;
    // A status unlike any that the sync sets, so the final check can tell "left alone" from
    // "reset". Configure differs here: the same refusal turns its status to failed.
    h.app->set_status("● Read OK");
    h.set_device("127.0.0.1", QString::number(port_nobody_listens_on));
    h.form->cloud_push->action_sync_time();
    h.wait_for_workers();
    const QStringList lines = h.new_lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QString::fromStdString("✗ Failed: " + refused_over_tcp_and_udp())))
        << lines[1].toStdString();
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Read OK"));
}

TEST(CloudPushSection, fix_time_bug_asks_then_fixes_and_reboots) {
    // One terminal serves both windows. The declined run is checked against its journal first,
    // while it must still be empty.
    zksim::Simulator sim(terminal());
    {
        // The inner scope destroys the declining window before the second one is created.
        AppHarness no;
        no.set_device("127.0.0.1", QString::number(sim.port()));
        no.prompts->answers = {false};
        no.form->cloud_push->action_fix_timezone();
        ASSERT_EQ(no.prompts->shown.size(), 1u);
        EXPECT_EQ(no.prompts->shown[0].title, QStringLiteral("Fix Time Bug"));
        EXPECT_EQ(
            no.prompts->shown[0].text,
            QStringLiteral(
                "Apply the IST timezone fix to 127.0.0.1?\n\nThis will:\n  • Write TZAdj/TimeZone/MainTimezone = 5.5 "
                "(IST)\n  • Set Brenko firmware flags (ADMSSyncTime, etc.)\n  • Push your PC's current time\n  • "
                "REBOOT the device\n\nWait 60-90 sec after reboot, then verify time on the home screen.\n\nContinue?"));
        EXPECT_TRUE(no.new_lines().isEmpty());
        EXPECT_TRUE(sim.journal().empty());
    }
    AppHarness h;
    h.set_device("127.0.0.1", QString::number(sim.port()));
    // No answers are scripted for this window, and the action goes ahead, so the harness answers
    // Yes by default.
    h.form->cloud_push->action_fix_timezone();
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Fixing timezone..."));
    h.wait_for_workers();
    const QStringList lines = h.new_lines();
    // Seven covers the two opening lines and the five closing ones, so the slice below can't start
    // before the log does.
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("Fixing timezone on 127.0.0.1 ..."));
    EXPECT_EQ(lines[1], QStringLiteral("Connected. Reading state and applying fix..."));
    EXPECT_EQ(lines.mid(lines.size() - 5), (QStringList{"  ✓ Restart command sent. Device will reboot in ~5 sec.",
                                                        "  Wait 60-90 sec, then verify time is correct on home screen.",
                                                        "", "✓ Fix applied. Wait 60-90 sec for device reboot,",
                                                        "  then check the home-screen time matches your phone."}));
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Time fix applied ✓"));
    EXPECT_EQ(sim.journal().back(), "restart");
}

TEST(CloudPushSection, verify_reads_back_the_pushed_settings_and_writes_nothing) {
    zksim::Simulator sim(terminal());
    AppHarness h(ini_with_url("https://hrms.acme.in"));
    h.set_device("127.0.0.1", QString::number(sim.port()));
    h.form->cloud_push->action_verify();
    h.wait_for_workers();
    // The first verify meets a terminal that was never configured, which gives the failing side:
    // the setting found, the value expected and a status that says they differ.
    EXPECT_TRUE(h.log_lines().contains(QStringLiteral("  ✗ TZAdj = 8 (expected 5.5)")));
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Configuration differs"));

    // Configuring from the same window pushes the values derived from the same saved address, so
    // the second verify compares the terminal with what was just sent.
    h.app->session().set_detected(detected_reading("CQZ7232160012"));
    h.form->cloud_push->action_configure();
    h.wait_for_workers();
    sim.update([](zksim::Config& c) { c.clock_fixed.reset(); });  // a running clock, as set by the push
    // Drops the writes made by configure, leaving only the second verify's requests for the loop
    // at the end.
    sim.clear_journal();
    h.form->cloud_push->action_verify();
    h.wait_for_workers();
    // The unreadable setting is counted apart from the 13 and doesn't spoil the verified result.
    EXPECT_TRUE(h.log_lines().contains(
        QStringLiteral("✓ Configuration verified — 13 of 13 settings as expected (1 unreadable)")))
        << h.log_lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Configuration verified ✓"));
    // rfind with position 0 can match only at the start: an entry such as "write TZAdj=5.5" would
    // give 0 and fail, while an entry that doesn't begin with "write" gives npos.
    for (const std::string& entry : sim.journal()) EXPECT_EQ(entry.rfind("write", 0), std::string::npos) << entry;
}

// A terminal, a server holding record #4, and a window that listed the records and points at the
// terminal: ready to onboard.
struct OnboardWindow {
    // The argument is how long the terminal stays down after a restart, in milliseconds; -1 keeps
    // it down for good. The window's settings are built by a lambda that uses the server, so the
    // server must be declared before the window, whatever the order written in this list.
    explicit OnboardWindow(int down_after_restart_ms)
        : sim([&] {
              zksim::Config c;
              c.down_after_restart_ms = down_after_restart_ms;
              return c;
          }()),
          h(
              [this] {
                  server.set_devices({{4, "Canteen", "Pune", ""}});
                  return ini_with_url(server.base_url());
              }(),
              std::string("tok-1")) {
        // Stops the timed refresh so that it can't run alongside the load requested on the next
        // line, whose result the onboarding relies on.
        h.form->startup_refresh->stop();
        h.form->mapping->action_load_devices();
        h.wait_for_workers();
        h.set_device("127.0.0.1", QString::number(sim.port()));
    }
    // The order of these three members matters twice: the window is built last and destroyed
    // first, and the structured binding in the onboarding test names them by position.
    zksim::Simulator sim;
    hrmsfake::Server server;
    AppHarness h;
};

// One button, one confirmation listing the steps, then the whole sequence with its lines: read,
// register to the record picked, push with the IST fix, restart, verify, first punch.
TEST(CloudPushSection, onboard_asks_once_then_runs_every_step) {
    OnboardWindow w(1500);  // down long enough for the half-second tries to see it down
    auto& [sim, server, h] = w;
    h.form->cloud_push->action_onboard();
    ASSERT_EQ(h.prompts->shown.size(), 1u);
    EXPECT_EQ(h.prompts->shown[0].title, QStringLiteral("Onboard this terminal"));
    EXPECT_TRUE(h.prompts->shown[0].text.contains(QStringLiteral("as HRMS device #4 Pune Canteen?")))
        << h.prompts->shown[0].text.toStdString();
    EXPECT_TRUE(h.prompts->shown[0].text.contains(QStringLiteral("IST time-zone fix")));
    // The event registration is the last request before the wait for a punch. Punching before it
    // could come too early to be noticed, and the sixth step would then have nothing to report.
    ASSERT_TRUE(wait_until([&] { return !sim.journal().empty() && sim.journal().back() == "reg_event 00000001"; },
                           std::chrono::seconds(20)));
    sim.punch("1001", 1);
    h.wait_for_workers();
    const QStringList lines = h.log_lines();
    // Each step must appear exactly once, at the start of a line. The text is escaped because some
    // steps contain an opening parenthesis, which would otherwise begin a regex group.
    for (const char* step : {"✓ 1/6 read — ", "✓ 2/6 register — registered (", "✓ 3/6 push-config — ",
                             "✓ 4/6 restart — back (", "✓ 5/6 verify — ", "✓ 6/6 first punch — first punch "})
        EXPECT_EQ(lines.filter(QRegularExpression("^" + QRegularExpression::escape(QString::fromUtf8(step)))).size(), 1)
            << step;
    EXPECT_EQ(
        lines.filter(QRegularExpression(QStringLiteral("^✓ Onboarded AIOR192960031 as #4 Pune Canteen in "))).size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Onboarded ✓"));
    // Asks the server itself, so the registration is proved by the stored record and not just by
    // the window's log.
    EXPECT_EQ(server.devices().at(0).serial_number, "AIOR192960031");
    // The read-out and the registry list show what was read and registered, without a refresh.
    EXPECT_TRUE(h.form->readout->detected_label->text().startsWith(QStringLiteral("S/N: AIOR192960031")))
        << h.form->readout->detected_label->text().toStdString();
    EXPECT_TRUE(h.form->mapping->device_combo->itemText(0).contains(QStringLiteral("[serial: AIOR192960031]")))
        << h.form->mapping->device_combo->itemText(0).toStdString();
}

// An onboard waiting for its terminal to come back is stopped from "■ Stop" within a second, and says so.
TEST(CloudPushSection, the_stop_button_ends_an_onboard_waiting_for_the_restart) {
    OnboardWindow w(-1);  // never comes back
    auto& h = w.h;
    h.form->cloud_push->action_onboard();
    // The line for step three marks the push as done, so from here the onboarding is at the
    // restart, which this terminal never completes.
    ASSERT_TRUE(wait_until(
        [&] { return !h.log_lines().filter(QRegularExpression(QStringLiteral("^✓ 3/6 push-config — "))).isEmpty(); },
        std::chrono::seconds(20)));
    // The button has to be visible before it is clicked, and hidden again at the end of the test
    // once no work is left to stop.
    ASSERT_FALSE(h.app->stop_button()->isHidden());
    // While it waits, the header names the wait, not the push before it.
    EXPECT_TRUE(wait_until([&] { return h.app->status_text() == QStringLiteral("● Onboarding 4/6: restart..."); },
                           std::chrono::seconds(5)))
        << h.app->status_text().toStdString();
    // A steady clock measures the delay, so a change to the system time during the test can't
    // distort it.
    const auto t0 = std::chrono::steady_clock::now();
    h.app->stop_button()->click();
    h.wait_for_workers();
    // The three seconds cover the click, the end of the worker and the wait for it. A stop noticed
    // only after a full restart timeout would overrun them.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    const QStringList lines = h.log_lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("■ Stop requested: onboarding stops at its next step.")))
        << lines.join('\n').toStdString();
    // The step must end as stopped, exactly once, which tells a stop request apart from a terminal
    // that failed to return in time.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^✗ 4/6 restart — stopped \\("))).size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(h.app->stop_button()->isHidden());
}

// Sync Device Time against a server whose Date is 7 minutes off this computer's: the window says so and
// asks before writing this computer's time; No writes nothing, Yes goes ahead.
TEST(CloudPushSection, a_clock_off_the_servers_is_asked_about_before_the_time_is_written) {
    zksim::Simulator sim(terminal());
    hrmsfake::Server server{[] {
        hrmsfake::Options o;
        // 432 seconds are 7.2 minutes, which the window shows as 7 min.
        o.date_skew_seconds = -432;  // the server behind: this computer is ahead
        return o;
    }()};
    AppHarness h(ini_with_url(server.base_url()), std::string("tok-1"));
    h.form->startup_refresh->stop();
    h.set_device("127.0.0.1", QString::number(sim.port()));
    // Counts the time writes in the terminal's journal. The comparison is evaluated before the
    // addition, so each request starting with "set_time" adds one and any other adds zero.
    const auto set_times = [&] {
        std::size_t n = 0;
        for (const std::string& request : sim.journal()) n += request.rfind("set_time", 0) == 0;
        return n;
    };
    // Only the first question gets a scripted No; the second sync falls back to the harness's
    // default answer.
    h.prompts->answers = {false};
    h.form->cloud_push->action_sync_time();
    h.wait_for_workers();
    ASSERT_EQ(h.prompts->shown.size(), 1u);
    EXPECT_EQ(h.prompts->shown[0].title, QStringLiteral("This computer's clock"));
    EXPECT_TRUE(h.prompts->shown[0].text.startsWith(QStringLiteral("This computer's clock is 7 min ")))
        << h.prompts->shown[0].text.toStdString();
    EXPECT_TRUE(h.prompts->shown[0].text.contains(QStringLiteral(" ahead of the HRMS server's")));
    // Nothing of the sync's own sequence has started: the warning, the question, the refusal.
    const QStringList refused = h.new_lines();
    // Exactly two lines: had the sync begun, its own "Syncing time on" line would make a third.
    ASSERT_EQ(refused.size(), 2) << refused.join('\n').toStdString();
    EXPECT_TRUE(refused[0].startsWith(QStringLiteral("⚠ This computer's clock is 7 min "))) << refused[0].toStdString();
    EXPECT_EQ(refused[1], QStringLiteral("✗ Nothing written: this computer's clock or time zone is off."));
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Idle"));
    EXPECT_EQ(set_times(), 0u);

    h.form->cloud_push->action_sync_time();  // answered Yes
    h.wait_for_workers();
    // Prompts add up over both runs, so two means that the second sync asked again: the earlier
    // refusal is not remembered. The single time write belongs to that second run, as the count
    // was zero before it.
    EXPECT_EQ(h.prompts->shown.size(), 2u);
    EXPECT_EQ(set_times(), 1u);
}
