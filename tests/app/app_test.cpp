/*
 * Drives a real window through AppHarness and compares what a user would see, meaning log lines,
 * status text, labels and recorded boxes, with expected values. The Window tests cover geometry,
 * wheel scrolling and the log; the Readout tests fill in the device fields and, for a read, talk
 * to a terminal simulator on loopback. A read runs on a worker whose updates reach the window
 * while events are pumped, so results are looked at after a wait. The simulator is declared before
 * the harness, so the harness is destroyed first and can still finish its workers against it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <thread>

#include "app_harness.h"
#include "device/device_configurator.h"
#include "simulator.h"
#include "window/section_punch_backfill.h"
#include "window/window_geometry.h"
#include "windows_skips.h"

// The expected rectangles fit one rule: width is the screen's less 80, held between 600 and 880;
// height is the screen's less 120, held between 440 and 740; the window is centred, then raised by
// 20, and neither coordinate goes below 0. For 1920x1080 that gives x = (1920 - 880) / 2 = 520 and
// y = (1080 - 740) / 2 - 20 = 150.
TEST(Window, geometry_follows_the_screen) {
    struct Case {
        int sw, sh;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {960, 860, {40, 40, 880, 740}}, {1920, 1080, {520, 150, 880, 740}}, {900, 700, {40, 40, 820, 580}},
        {800, 600, {40, 40, 720, 480}}, {640, 480, {20, 0, 600, 440}},      {500, 400, {0, 0, 600, 440}},
    };
    for (const auto& c : cases) EXPECT_EQ(initial_window_geometry(c.sw, c.sh), c.expected) << c.sw << "x" << c.sh;
}

// The sign flips and the quotient by 120 is cut towards zero: 180 gives -1, not -2, and half a
// notch of 60 gives 0 in either direction.
TEST(Window, wheel_units) {
    const std::vector<std::pair<int, int>> cases = {{60, 0},   {-60, 0},  {-120, 1}, {120, -1},
                                                    {180, -1}, {240, -2}, {-360, 3}};
    for (const auto& [delta, units] : cases) EXPECT_EQ(wheel_scroll_units(delta), units) << delta;
}

TEST(Window, the_frame_goes_where_the_rule_places_the_window) {
    AppHarness h;
    h.window->show();
    QCoreApplication::processEvents();
    const QRect screen = h.window->screen()->geometry();
    const QRect expected = initial_window_geometry(screen.width(), screen.height());
    // The frame, title bar included, is placed at (x, y); the client area has the size.
    EXPECT_EQ(h.window->frameGeometry().topLeft(), expected.topLeft());
    EXPECT_EQ(h.window->size(), expected.size());
}

TEST(Window, wheel_over_the_log_scrolls_the_form) {
    AppHarness h;
    // Small enough to make the form taller than its viewport; without a scroll range the bar could
    // not move.
    h.window->resize(600, 440);
    h.window->show();
    QCoreApplication::processEvents();
    QScrollBar* bar = h.app->form_area()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the form needs to be taller than its area for this test";
    const int log_before = h.app->log_view()->verticalScrollBar()->value();
    QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(h.app->log_view()->viewport(), &down);
    // One unit is a tenth of the viewport's height in whole pixels, so a height of 405 moves the
    // bar to 40, unless the range ends sooner. sendEvent delivers the event before it returns, so
    // nothing needs pumping first.
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), h.app->form_area()->viewport()->height() / 10));
    EXPECT_EQ(h.app->log_view()->verticalScrollBar()->value(), log_before);
}

TEST(Window, title_status_and_welcome_text) {
    AppHarness h;
    EXPECT_EQ(h.window->windowTitle(), QStringLiteral("Tarvexa  v1.6.1"));
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Idle"));
    EXPECT_EQ(h.window->minimumSize(), QSize(560, 400));
    const QStringList expected = welcome_text();
    EXPECT_EQ(h.log_lines(), expected);
    EXPECT_EQ(h.form->readout->detected_label->text(), QStringLiteral("(not yet read)"));
}

// Only the first line of an entry is stamped. Counted from the end of the split text, the three
// calls leave a stamp alone at 6 for the empty entry, a stamp alone at 5 because the second entry
// begins with a line break, then "next line", the stamped "a", the bare "b" and the empty tail.
TEST(Window, log_entries_carry_a_time_stamp_and_two_blanks) {
    AppHarness h;
    h.app->log("");
    h.app->log("\nnext line");
    h.app->log("a\nb");
    const QStringList raw = h.app->log_contents().split('\n');
    // raw ends with "" after the last line break
    ASSERT_GE(raw.size(), 6);
    const QRegularExpression stamp_only(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  $"));
    const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  a$"));
    EXPECT_TRUE(stamp_only.match(raw[raw.size() - 6]).hasMatch()) << raw[raw.size() - 6].toStdString();
    EXPECT_TRUE(stamp_only.match(raw[raw.size() - 5]).hasMatch());
    EXPECT_EQ(raw[raw.size() - 4], QStringLiteral("next line"));
    EXPECT_TRUE(stamped.match(raw[raw.size() - 3]).hasMatch());
    EXPECT_EQ(raw[raw.size() - 2], QStringLiteral("b"));
}

TEST(Window, worker_updates_arrive_in_order) {
    AppHarness h;
    std::thread worker([app = h.app.get()] {
        for (int i = 0; i < 300; ++i) app->log(std::to_string(i));
        app->set_status("● Done");
    });
    // Joining before any event is pumped means all 301 updates have been handed over first. It
    // also requires that log and set_status return without waiting for the UI thread; if they
    // waited, this join would never end.
    worker.join();
    h.wait_for_workers();
    const QStringList lines = h.new_lines();
    ASSERT_EQ(lines.size(), 300);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(lines[i], QString::number(i));
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Done"));
}

TEST(Readout, make_configurator_checks_the_fields) {
    struct Case {
        QString ip, port, key;
        QString box;  // "" when a configurator is made
        long long want_port = 4370, want_key = 0;
        QString text = {};  // the box's text, when not the box's usual one
    };
    // An empty port or key means the default, 4370 or 0, while a field with only blanks counts as
    // a bad number. Blanks around a value are dropped, Unicode ones included.
    const std::vector<Case> cases = {
        {"10.0.0.5", "", "", "", 4370, 0},
        {" 10.0.0.5 ", " 4370 ", "+12", "", 4370, 12},
        {"\u00a010.0.0.5\u00a0", "\u00a04371\u3000", "\u00a07", "", 4371, 7},  // pasted no-break spaces
        {"10.0.0.5", "43a0", "0", "Invalid input"},
        {"10.0.0.5", " ", "0", "Invalid input"},
        {"10.0.0.5", "4370", " ", "Invalid input"},
        {"10.0.0.5", "43.7", "0", "Invalid input"},
        {"", "x", "0", "Invalid input"},  // the number box wins over the missing IP
        {"  ", "4370", "0", "Missing IP"},
        {"0.0.0.0", "4370", "0", "Invalid input", 0, 0, "'0.0.0.0' cannot be a terminal's address: it names no host."},
        {"255.255.255.255", "4370", "0", "Invalid input", 0, 0,
         "'255.255.255.255' cannot be a terminal's address: it is the broadcast address."},
        {"239.1.2.3", "4370", "0", "Invalid input", 0, 0,
         "'239.1.2.3' cannot be a terminal's address: it is a multicast address."},
        // Out of range: refused before anything is sent, with the ranges the tool gives.
        {"10.0.0.5", "70000", "0", "Invalid input", 0, 0, "the port '70000' is not a number from 1 to 65535"},
        {"10.0.0.5", "4370", "-1", "Invalid input", 0, 0, "the comm key '-1' is not a number from 0 to 4294967295"},
        {"10.0.0.5:4371", "", "", "", 4371, 0},  // pasted from a scan's list
        {"10.0.0.5:4371", "4370", "0", "Invalid input", 0, 0,
         "the port is given twice and differs: 4371 after the address, 4370 as the port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.ip + "|" + c.port + "|" + c.key).toStdString());
        // A new harness per case starts with an empty prompt record, so the box counted below
        // belongs to this case alone.
        AppHarness h;
        h.set_device(c.ip, c.port, c.key);
        const auto cfg = h.app->session().make_device();
        if (c.box.isEmpty()) {
            ASSERT_TRUE(cfg);
            EXPECT_EQ(cfg->ip, "10.0.0.5");
            EXPECT_EQ(cfg->port, c.want_port);
            EXPECT_EQ(cfg->comm_key, c.want_key);
            EXPECT_EQ(cfg->timeout, 10);
            EXPECT_TRUE(h.prompts->shown.empty());
        } else {
            EXPECT_FALSE(cfg);
            ASSERT_EQ(h.prompts->shown.size(), 1u);
            EXPECT_EQ(h.prompts->shown[0].title, c.box);
            const QString text = !c.text.isEmpty()          ? c.text
                                 : c.box == "Invalid input" ? QStringLiteral("Port and Comm Key must be numbers.")
                                                            : QStringLiteral("Please enter the device's local IP.");
            EXPECT_EQ(h.prompts->shown[0].text, text);
        }
    }
}

TEST(Readout, reads_a_terminal_into_the_log_and_the_detected_line) {
    zksim::Config c;
    c.serial_number = "CQZ7232160012";
    c.firmware = "Ver 6.60 Jun 16 2015";
    c.device_name = "K40/ID";
    c.platform = "ZEM560";
    c.users = {{1, 0, "A", "1"}, {2, 0, "B", "2"}, {3, 0, "C", "3"}};
    c.attendance = {{"1", text::LocalDateTime{2024, 1, 1, 9, 0, 0}, 0, 1},
                    {"2", text::LocalDateTime{2024, 1, 1, 9, 5, 0}, 0, 1}};
    zksim::Simulator sim(c);
    AppHarness h;
    h.set_device("127.0.0.1", " " + QString::number(sim.port()) + " ", "");
    h.form->readout->action_read_info();
    // Checked before events are pumped: the action sets this status itself and returns while the
    // worker's report is still to come, and by the end of the wait it has been replaced.
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Reading..."));
    h.wait_for_workers();
    const QStringList expected = {
        "Connecting to 127.0.0.1:" + QString::number(sim.port()) + " ...",
        "Connected. Reading device info...",
        "  Serial Number    : CQZ7232160012",
        "  Firmware         : Ver 6.60 Jun 16 2015",
        "  Device Name      : K40/ID",
        "  Platform         : ZEM560",
        "  Enrolled Users   : 3",
        "  Records buffered : 2",
        "  Current ADMS URL : (not set)",
    };
    EXPECT_EQ(h.new_lines(), expected);
    EXPECT_EQ(h.form->readout->detected_label->text(),
              QStringLiteral("S/N: CQZ7232160012   |   FW: Ver 6.60 Jun 16 2015   |   Users: 3   |   Buffer: 2"));
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Read OK"));
    EXPECT_EQ(h.app->session().detected_serial(), "CQZ7232160012");
    EXPECT_EQ(h.app->session().detected()->device_name.value.value_or(""), "K40/ID");
    EXPECT_EQ(h.app->session().detected()->firmware.value.value_or(""), "Ver 6.60 Jun 16 2015");
    EXPECT_EQ(sim.journal().back(), "exit");  // the worker closed the connection
}

// The window shows what a worker reports in batches; the reading must be in place in the batch that
// says "● Read OK", or a click on Register right then finds no serial.
TEST(Readout, the_serial_is_in_place_when_the_status_says_read_ok) {
    zksim::Config c;
    c.serial_number = "CQZ7232160012";
    zksim::Simulator sim(c);
    AppHarness h;
    h.set_device("127.0.0.1", QString::number(sim.port()));
    // Repeated because a wrong order between the reading and the status would show only when the
    // two fall into different batches.
    for (int run = 0; run < 10; ++run) {
        // Clears the previous run's reading, which would otherwise satisfy the check below even if
        // this run's came late.
        h.app->session().set_detected(DeviceInfo{});
        h.form->readout->action_read_info();
        ASSERT_TRUE(
            wait_until([&] { return h.app->status_text() == QStringLiteral("● Read OK"); }, std::chrono::seconds(10)));
        // Must be checked before wait_for_workers, which would apply a late reading and hide the
        // wrong order.
        EXPECT_EQ(h.app->session().detected_serial(), "CQZ7232160012") << "run " << run;
        h.wait_for_workers();
    }
}

// A QLabel left at its default text format would take this serial for rich text and show it large
// and bold, so the format has to be set explicitly.
TEST(Readout, a_terminals_texts_show_as_plain_text) {
    zksim::Config c;
    c.serial_number = "<b style='font-size:28px'>FAKE</b>";
    c.firmware = "line one\nline two";
    zksim::Simulator sim(c);
    AppHarness h;
    h.set_device("127.0.0.1", QString::number(sim.port()));
    h.form->readout->action_read_info();
    h.wait_for_workers();
    for (QLabel* label : {h.form->readout->detected_label, h.app->status_label(), h.form->backfill->pull_status_label})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The serial appears letter for letter, while the firmware's line break is shown as a
    // backslash and an n inside quotes, so one value cannot spill over into a second log line.
    EXPECT_TRUE(
        h.form->readout->detected_label->text().startsWith("S/N: <b style='font-size:28px'>FAKE</b>   |   "
                                                           "FW: 'line one\\nline two'"))
        << h.form->readout->detected_label->text().toStdString();
    EXPECT_TRUE(h.new_lines().contains("  Firmware         : 'line one\\nline two'"))
        << h.new_lines().join('\n').toStdString();
}

TEST(Readout, failed_reads_show_their_error_text) {
    zksim::Config c;
    c.fail_requests = {zksim::Request::Users, zksim::Request::Attendance};
    c.fail_option_reads = {"~SerialNumber"};
    c.users = {{1, 0, "A", "1"}};
    c.attendance = {{"1", text::LocalDateTime{2024, 1, 1, 9, 0, 0}, 0, 1}};
    zksim::Simulator sim(c);
    AppHarness h;
    // An older reading is put in place to show that a read whose serial fails still replaces it,
    // so a later registration cannot use the old serial.
    h.app->session().set_detected(detected_reading("OLD"));
    h.set_device("127.0.0.1", QString::number(sim.port()));
    h.form->readout->action_read_info();
    h.wait_for_workers();
    const QStringList lines = h.new_lines();
    // Two connection lines and seven values: a failed item takes up its own line and does not stop
    // the ones after it. The check also guards the indexing below.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_TRUE(lines[2].startsWith("  Serial Number    : (err: ")) << lines[2].toStdString();
    EXPECT_EQ(lines[6], QStringLiteral("  Enrolled Users   : ?"));
    EXPECT_EQ(lines[7], QStringLiteral("  Records buffered : ?"));
    EXPECT_TRUE(h.form->readout->detected_label->text().startsWith("S/N: (err: "));
    EXPECT_TRUE(h.form->readout->detected_label->text().endsWith("   |   Users: ?   |   Buffer: ?"));
    // The error text goes to the log and the label, while the session's serial is empty. The name,
    // which this test does not configure, came from the simulator and is kept.
    EXPECT_EQ(h.app->session().detected_serial(), "");
    EXPECT_EQ(h.app->session().detected()->device_name.value.value_or(""), "F18/ID");
}

TEST(Readout, connection_failures_are_reported_by_kind) {
    const std::uint16_t port_nobody_listens_on = closed_port();
    zksim::Config keyed;
    keyed.comm_key = 999;
    zksim::Simulator sim(keyed);
    struct Case {
        QString port, key;
        QString line_prefix, status;
    };
    const std::vector<Case> cases = {
        {QString::number(port_nobody_listens_on), "0",
         QString::fromStdString("✗ Network error: " + refused_over_tcp_and_udp()), "● Connect failed"},
        {QString::number(sim.port()), "123", "✗ Error: The device refused the communication key", "● Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line_prefix.toStdString());
        AppHarness h;
        // A marker text: a failed connection brings no new reading, so the label must stay as it
        // was.
        h.form->readout->detected_label->setText(QStringLiteral("kept"));
        h.set_device("127.0.0.1", c.port, c.key);
        h.form->readout->action_read_info();
        h.wait_for_workers();
        const QStringList lines = h.new_lines();
        ASSERT_EQ(lines.size(), 2) << h.log_lines().join('\n').toStdString();
        EXPECT_TRUE(lines[1].startsWith(c.line_prefix)) << lines[1].toStdString();
        EXPECT_EQ(h.app->status_text(), c.status);
        EXPECT_EQ(h.form->readout->detected_label->text(), QStringLiteral("kept"));
    }
}

TEST(Readout, closing_the_window_while_a_worker_waits_on_a_silent_device) {
    zksim::Config c;
    c.never_answer = true;
    zksim::Simulator sim(c);
    // Shares ownership of the counter, so it can still be read after the App that hands it out is
    // gone.
    std::shared_ptr<const std::atomic<int>> workers;
    {
        AppHarness h;
        h.set_device("127.0.0.1", QString::number(sim.port()));
        h.form->readout->action_read_info();
        workers = h.app->worker_count();
        ASSERT_EQ(*workers, 1);
        // Closed as the program closes it: at once, without waiting for the worker.
        h.form.reset();
        // The form goes before the App it was built on, and the App before its window. With app
        // null, the harness's destructor does not wait for workers either.
        h.app.reset();
        h.window.reset();
    }
    // When the worker gives up on the device it must touch nothing of the closed window, and end.
    wait_until([&] { return *workers == 0; }, std::chrono::seconds(30));
    // Delivers whatever may still be posted, so an update aimed at the closed window would run
    // here rather than pass unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(*workers, 0);
}
