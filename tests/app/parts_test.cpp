// Every button's sequence from a fresh start, as an installer meets it: the window built as the program
// builds it (the platform's own credential store, read as the program reads it), a terminal and an HRMS
// server on loopback, a computer on IST. Each sequence is compared whole: every line in order with
// nothing between, the boxes shown, the header status and the pull status where the sequence sets it.
// Every case runs with no token saved and with one saved.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QUuid>

#include "actions/build_config.h"
#include "app_harness.h"
#include "settings/credential_store.h"
#include "window/section_punch_backfill.h"
#include "windows_skips.h"

namespace {

// The fake server is set to this token, and the "save, then the registry" case types the same text
// with spaces around it, so the two must change together.
const char* const kToken = "tok-parts";
// The terminal reports this serial and the server lists it against device 1, Gate A. Device 2 has
// none.
const char* const kSerial = "AIOR192960031";

// A line of a sequence whose text varies (a time, a date): the rest of it must match.
QString any(const QString& pattern) { return QStringLiteral("~") + pattern; }
// The account a device sequence returns (the cloud-push configuration, the time-zone fix): one or more
// lines, up to the next expected one.
const QString kAccount = QStringLiteral("…");

// Checks the shape only, digits and separators, not that the date or time exists. It is a piece of
// regular expression, so it belongs inside any().
const QString kTime = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");

// One message box as the user saw it. The defaulted comparison takes kind, title and text, so two
// lists of boxes are equal only with the same boxes in the same order.
struct Box {
    QString kind, title, text;
    bool operator==(const Box&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Box.
// Without it a failed comparison would not show the boxes as readable text.
void PrintTo(const Box& b, std::ostream* os) {
    *os << b.kind.toStdString() << " '" << b.title.toStdString() << "': " << b.text.toStdString();
}

// What a case must leave behind. The defaults are checked as well: a case that gives only lines
// also claims that no box was shown and that the header still says Idle.
struct Expected {
    QStringList lines;
    std::vector<Box> boxes;
    QString status;
    QString pull_status;  // empty: not looked at

    // The parameters share the members' names. Inside the initialisers the bare name means the
    // parameter, so each move takes from the argument into the member.
    Expected(QStringList lines, std::vector<Box> boxes = {}, QString status = QStringLiteral("● Idle"),
             QString pull_status = {})
        : lines(std::move(lines)),
          boxes(std::move(boxes)),
          status(std::move(status)),
          pull_status(std::move(pull_status)) {}
};

// Whether actual is expected whole: "~" lines match as patterns, kAccount takes one or more lines.
bool lines_match(const QStringList& actual, const QStringList& expected, int a = 0, int e = 0) {
    // With the expected lines used up, a leftover actual line is a mismatch. This is what makes
    // the comparison whole instead of a prefix match.
    if (e == expected.size()) return a == actual.size();
    // Something is still expected but nothing is left. This holds for kAccount too, which needs at
    // least one line.
    if (a == actual.size()) return false;
    const QString& want = expected[e];
    if (want == kAccount) {
        // Tries the shortest account first and lengthens it until the rest fits. For actual "x",
        // "y", "" against kAccount, "": end = 1 compares "y" with "" and fails, end = 2 compares
        // "" with "" and matches. An account may therefore contain blank lines itself, as long as
        // some split makes the remainder fit.
        for (int end = a + 1; end <= actual.size(); ++end)
            if (lines_match(actual, expected, end, e + 1)) return true;
        return false;
    }
    // The "~" is cut off and the rest is anchored at both ends. The group keeps the anchors around
    // the whole pattern even if it contains an alternation. A line without "~" must be equal
    // character for character.
    const bool same = want.startsWith(QLatin1Char('~'))
                          ? QRegularExpression(QStringLiteral("^(?:") + want.mid(1) + QStringLiteral(")$"))
                                .match(actual[a])
                                .hasMatch()
                          : actual[a] == want;
    return same && lines_match(actual, expected, a + 1, e + 1);
}

// The expected texts below are derived from this data: two users and three punches appear as
// "Enrolled Users   : 2" and "Records buffered : 3". A change here has to be carried into
// read_out_lines() and the preview and pull cases.
zksim::Config terminal() {
    zksim::Config c;
    c.serial_number = kSerial;
    c.options["TZAdj"] = "8";
    c.users = {{1, 0, "Asha", "101"}, {2, 0, "Ravi", "102"}};
    // The first and last punches supply the Oldest and Newest lines: 9, 0, 5 is shown as 09:00:05
    // and 18, 1, 0 as 18:01:00.
    c.attendance = {{"101", text::LocalDateTime{2026, 12, 1, 9, 0, 5, 0}, 0, 1},
                    {"102", text::LocalDateTime{2026, 12, 1, 9, 2, 0, 0}, 0, 1},
                    {"101", text::LocalDateTime{2026, 12, 1, 18, 1, 0, 0}, 1, 1}};
    return c;
}

// One fresh run of the program against its own terminal and server.
struct ProgramRun {
    // Member order matters. The terminal and the server are built before the harness and destroyed
    // after it, so the program never outlives the two ends it talks to.
    zksim::Simulator sim{terminal()};
    // The lambda is called on the spot, so the token is already in the options when the server is
    // constructed.
    hrmsfake::Server server{[] {
        hrmsfake::Options o = tls_options();
        o.token = kToken;
        return o;
    }()};
    bool token_saved;
    AppHarness h;

    // The harness is constructed first and started only at the end of the body. The settings file,
    // the credential store and the way the token is loaded must be in place before start(),
    // because the program reads them as it comes up.
    explicit ProgramRun(bool token_saved) : token_saved(token_saved), h(std::nullopt) {
        // Set before the start because a run with a saved token fetches this list soon after the
        // window opens.
        server.set_devices({{1, "Gate A", "HQ", kSerial}, {2, "Gate B", "", ""}});
        // A store entry of this run's own, so that runs never see each other's token.
        auto store = std::make_shared<KeychainCredentialStore>(
            "Tarvexa/parts-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        if (token_saved) store->write(kToken);
        // The URL is saved in both kinds of run and the token is not written here. A run without a
        // token therefore lacks the token alone, which is what the refresh and pull cases depend
        // on.
        QFile ini(h.config_file());
        ini.open(QIODevice::WriteOnly);
        ini.write(("[hrms]\nurl = " + server.base_url() + "\n").c_str());
        ini.close();
        h.platform_store = store;
        h.token_load = Settings::TokenLoad::Later;  // as the program reads it
        h.start();
    }

    QString url() const { return QString::fromStdString(server.base_url()); }
    QString port() const { return QString::number(sim.port()); }
    // Absolute and with the platform's separators, because the line logged after saving shows the
    // path in that form.
    QString config_path() const { return QDir::toNativeSeparators(QFileInfo(h.config_file()).absoluteFilePath()); }

    // Qt writes a literal ampersand in a caption as "&&", so captions are given here as the user
    // reads them. The replacement works on a copy of the text and leaves the button alone. A
    // missing caption records a failure but lets the case go on, and click() does nothing on a
    // disabled button.
    void press(const QString& caption) {
        for (auto* b : h.window->findChildren<QPushButton*>())
            if (b->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == caption) return b->click();
        ADD_FAILURE() << "no button " << caption.toStdString();
    }
    // Takes the port and key as text, so a case can enter values that are not numbers, such as
    // "43a0".
    void name_terminal(const QString& ip, const QString& port, const QString& key = QStringLiteral("0")) {
        h.set_device(ip, port, key);
    }
    // Presses "Connect & Read Device Info" and waits for its end; the lines it logs, for a sequence
    // that starts with a read-out.
    void read_out() {
        name_terminal(QStringLiteral("127.0.0.1"), port());
        press(QStringLiteral("Connect & Read Device Info"));
        // The register case presses its button straight after this and needs the serial that the
        // worker brings back.
        h.wait_for_workers();
    }
    // The serial and the two counts come from terminal(), which leaves firmware, name and platform
    // unset, so those lines show what the simulator reports by itself.
    QStringList read_out_lines() const {
        return {"Connecting to 127.0.0.1:" + port() + " ...",
                "Connected. Reading device info...",
                QStringLiteral("  Serial Number    : ") + kSerial,
                "  Firmware         : Ver 6.60 Apr 26 2016",
                "  Device Name      : F18/ID",
                "  Platform         : ZMM210_TFT",
                "  Enrolled Users   : 2",
                "  Records buffered : 3",
                "  Current ADMS URL : (not set)"};
    }
    // The 2 is the number of devices given to set_devices(). These lines are expected after the
    // start-up with a token, after saving and after a refresh.
    QStringList registry_lines() const { return {"Fetching device list from HRMS...", "✓ Loaded 2 HRMS devices."}; }
    // Covers the boxes since the program started, in the order shown. The log is cut at the end of
    // the start-up, but this list is not, so a box shown during the start-up would also fail a
    // case.
    std::vector<Box> boxes() const {
        std::vector<Box> out;
        for (const auto& s : h.prompts->shown) out.push_back({s.kind, s.title, s.text});
        return out;
    }
};

Box error(const char* title, const char* text) { return {"error", title, text}; }
Box question(const QString& title, const QString& text) { return {"question", title, text}; }

// The expectation is a function of the run because the ports, the server's URL and the settings
// path are known only once that run exists. It is called after act has finished.
struct Case {
    const char* name;
    std::function<void(ProgramRun&)> act;
    std::function<Expected(const ProgramRun&)> expected;
};

const QString kPullAllText = QStringLiteral(
    "No date range set — this will pull EVERY punch in the device buffer.\n\nThis is safe (duplicates are skipped "
    "server-side via SHA-256 hash) but can take several minutes for a large backlog.\n\nContinue?");

// The cases do not depend on their order, since each gets a new ProgramRun. A case that behaves
// differently without a token asks token_saved inside its expectation. The others must come out
// the same both ways.
std::vector<Case> cases() {
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    return {
        {"save: a URL that is not http(s)",
         [](ProgramRun& r) {
             r.h.form->server->url_edit->setText(QStringLiteral("ftp://hrms.acme.in"));
             // Both fields are now wrong but only the URL box is expected: the URL is checked
             // first and stops the save.
             r.h.form->server->token_edit->setText(QString());
             r.press(QStringLiteral("Save HRMS Settings"));
         },
         [](const ProgramRun&) {
             return Expected{{}, {error("Bad URL", "URL must start with http:// or https://")}};
         }},
        {"save: no token",
         [](ProgramRun& r) {
             // Spaces alone count as no token.
             r.h.form->server->token_edit->setText(QStringLiteral("   "));
             r.press(QStringLiteral("Save HRMS Settings"));
         },
         [](const ProgramRun&) {
             return Expected{{}, {error("Missing token", "Paste the SYNC_API_TOKEN.")}};
         }},
        {"save, then the registry",
         [](ProgramRun& r) {
             // Stray spaces and trailing slashes are entered on purpose. The registry has to load
             // after the save, so the address and token must still be usable.
             r.h.form->server->url_edit->setText(" " + r.url() + "///");
             r.h.form->server->token_edit->setText(QStringLiteral(" tok-parts "));
             r.press(QStringLiteral("Save HRMS Settings"));
         },
         [](const ProgramRun& r) {
             // The same with and without a saved token, because the case types the token itself.
             return Expected{QStringList{"Saved HRMS settings → " + r.config_path()} + r.registry_lines()};
         }},
        {"read-out", [](ProgramRun& r) { r.read_out(); },
         [](const ProgramRun& r) {
             return Expected{r.read_out_lines(), {}, QStringLiteral("● Read OK")};
         }},
        {"read-out: port and IP both wrong",
         [](ProgramRun& r) {
             // The IP is blank as well, yet one box is expected: the numbers are checked before
             // the IP.
             r.name_terminal(QString(), QStringLiteral("43a0"));
             r.press(QStringLiteral("Connect & Read Device Info"));
         },
         [](const ProgramRun&) {
             return Expected{{}, {error("Invalid input", "Port and Comm Key must be numbers.")}};
         }},
        {"read-out: no IP",
         [](ProgramRun& r) {
             // The port is valid here, so the blank IP is the only thing left to complain about.
             r.name_terminal(QStringLiteral("  "), QStringLiteral("4370"));
             r.press(QStringLiteral("Connect & Read Device Info"));
         },
         [](const ProgramRun&) {
             return Expected{{}, {error("Missing IP", "Please enter the device's local IP.")}};
         }},
        {"refresh", [](ProgramRun& r) { r.press(QStringLiteral("↻ Refresh")); },
         [](const ProgramRun& r) {
             // The start-up's own fetch lies before the compared lines, so these come from the
             // button alone.
             return Expected{r.token_saved ? r.registry_lines()
                                           : QStringList{"⚠ Set HRMS URL + token first (section ①)."}};
         }},
        {"register without a read-out", [](ProgramRun& r) { r.press(QStringLiteral("Register Serial in HRMS")); },
         [](const ProgramRun&) {
             // Without a token there is no HRMS device to pick either, but the missing serial is
             // reported first.
             return Expected{{}, {error("No serial", "Click 'Connect & Read Device Info' first to read the serial.")}};
         }},
        {"read-out, then register",
         [](ProgramRun& r) {
             r.read_out();
             r.press(QStringLiteral("Register Serial in HRMS"));
         },
         [](const ProgramRun& r) {
             // The registry was never loaded in this run, so no HRMS device is selected. The press
             // adds no line, and the header keeps the read-out's status.
             if (!r.token_saved)
                 return Expected{
                     r.read_out_lines(),
                     {error("Pick HRMS device", "Select which HRMS device record this physical device is.")},
                     QStringLiteral("● Read OK")};
             // Device 1 already carries the terminal's serial and is the one registered against.
             // The list is loaded again afterwards without its "Fetching" line, which is why
             // registry_lines() is not used here.
             return Expected{
                 r.read_out_lines() +
                     QStringList{
                         QStringLiteral("Registering serial '") + kSerial + "' against HRMS device #1 (Gate A)...",
                         "✓ Serial registered in HRMS.", "  This device is now authorized to push punches via ADMS.",
                         "✓ Loaded 2 HRMS devices."},
                 {},
                 QStringLiteral("● Serial OK")};
         }},
        {"push ADMS settings",
         [](ProgramRun& r) {
             // No read-out comes before the press, so the question about the missing serial is
             // shown ahead of the confirmation. The sequence runs on past both.
             r.name_terminal(QStringLiteral("127.0.0.1"), r.port());
             r.press(QStringLiteral("Push ADMS Settings & Reboot Device"));
         },
         [](const ProgramRun& r) {
             // Leaves host and port. The expected texts put the scheme back in front themselves.
             const QString host = r.url().mid(QStringLiteral("https://").size());
             return Expected{
                 {"Configuring 127.0.0.1 to push to https://" + host + " ...", "Connected. Pushing ADMS settings...",
                  kAccount, "", "✓ Configuration complete.", "  Device will reboot in ~5 seconds.",
                  "  After reboot, on the device screen check:",
                  "    Menu → Comm → Cloud Server Setting → Server Mode = ADMS",
                  "  Within 30s, your HRMS server will start receiving punches.", "",
                  "  Watch live activity on the server:", "    tail -f " SERVER_LOG_PATTERN},
                 {question(QStringLiteral("No serial detected"),
                           QStringLiteral("You haven't read the device's serial yet. Continue anyway?\n(The device "
                                          "will still be configured, but you must register\nthe serial separately "
                                          "or it can't push to HRMS.)")),
                  question(QStringLiteral("Confirm"),
                           "Configure device 127.0.0.1 to push to:\n\n  https://" + host +
                               "/iclock/\n\nThe device will REBOOT after configuration. Any in-progress\npunches are "
                               "safely stored in the device buffer and resume\nafter reboot — nothing is "
                               "lost.\n\nContinue?")},
                 QStringLiteral("● Configured ✓")};
         }},
        {"sync device time",
         [](ProgramRun& r) {
             r.name_terminal(QStringLiteral("127.0.0.1"), r.port());
             r.press(QStringLiteral("🕒 Sync Device Time (no reboot)"));
         },
         [](const ProgramRun&) {
             // The clock readings and the drift differ from run to run, so only their form is
             // compared. The brackets around the drift are escaped because the line is a regular
             // expression.
             return Expected{
                 {"Syncing time on 127.0.0.1 ...", any("  PC time:     " + kTime), any("  Device was:  " + kTime),
                  any("  Device now:  " + kTime), any("  ✓ Time synced \\(drift \\d+s\\)")},
                 {},
                 QStringLiteral("● Time synced ✓")};
         }},
        {"fix time bug",
         [](ProgramRun& r) {
             r.name_terminal(QStringLiteral("127.0.0.1"), r.port());
             r.press(QStringLiteral("🌏 Fix Time Bug (TZAdj=5.5, reboots)"));
         },
         [](const ProgramRun&) {
             // The account between the second line and the blank one may have any length, but it
             // must be there.
             return Expected{
                 {"Fixing timezone on 127.0.0.1 ...", "Connected. Reading state and applying fix...", kAccount, "",
                  "✓ Fix applied. Wait 60-90 sec for device reboot,",
                  "  then check the home-screen time matches your phone."},
                 {question(QStringLiteral("Fix Time Bug"),
                           QStringLiteral("Apply the IST timezone fix to 127.0.0.1?\n\nThis will:\n  • Write "
                                          "TZAdj/TimeZone/MainTimezone = 5.5 (IST)\n  • Set Brenko firmware flags "
                                          "(ADMSSyncTime, etc.)\n  • Push your PC's current time\n  • REBOOT the "
                                          "device\n\nWait 60-90 sec after reboot, then verify time on the home "
                                          "screen.\n\nContinue?"))},
                 QStringLiteral("● Time fix applied ✓")};
         }},
        {"quick range: today", [](ProgramRun& r) { r.press(QStringLiteral("Today")); },
         [today](const ProgramRun&) {
             // Only the label by the pull buttons changes. Nothing is logged and the header stays
             // Idle.
             return Expected{{}, {}, QStringLiteral("● Idle"), "Range: Today (" + today + ")"};
         }},
        {"preview: a date that is not one",
         [](ProgramRun& r) {
             // There is no month 13. The message quotes the entry without the spaces around it,
             // and no terminal is named because the date is refused before anything is logged.
             r.h.form->backfill->from_edit->setText(QStringLiteral(" 2026-13-01 "));
             r.press(QStringLiteral("📋 Preview (count only, don't upload)"));
         },
         [](const ProgramRun&) {
             return Expected{{}, {error("Invalid date", "From date must be YYYY-MM-DD or blank.\nGot: '2026-13-01'")}};
         }},
        {"preview",
         [](ProgramRun& r) {
             r.name_terminal(QStringLiteral("127.0.0.1"), r.port());
             r.press(QStringLiteral("📋 Preview (count only, don't upload)"));
         },
         [](const ProgramRun&) {
             // With both date fields blank neither bound applies, so 3 of 3 records match. A
             // preview uploads nothing, and the same result is expected without a token.
             return Expected{{"", "=== Preview pull (no upload) ===", "  From: (no lower bound)",
                              "  To:   (no upper bound)", "  Fetching attendance buffer (this can take a moment)...",
                              "  Buffer contains 3 records", "  → 3 records match the date range",
                              "  Oldest: 2026-12-01 09:00:05", "  Newest: 2026-12-01 18:01:00"},
                             {},
                             QStringLiteral("● Ready"),
                             QStringLiteral("Preview: 3 of 3 punches match. Click 'Pull' to upload.")};
         }},
        {"pull",
         [](ProgramRun& r) {
             r.name_terminal(QStringLiteral("127.0.0.1"), r.port());
             r.press(QStringLiteral("📥 Pull Punches Now"));
         },
         [](const ProgramRun& r) {
             // The missing token stops the pull before the question about pulling everything, so
             // the error is the only box and the header stays Idle.
             if (!r.token_saved)
                 return Expected{
                     {"", "=== Pull historical punches (clicked) ===",
                      "  ✗ HRMS URL and Sync API Token must be set in section ①"},
                     {error("Missing config", "HRMS Server URL and Sync API Token must be set in section ①.")}};
             // The three records go in one chunk, hence 1/1. The server is new in this run and has
             // seen none of them, so three are inserted and none skipped.
             return Expected{{"",
                              "=== Pull historical punches (clicked) ===",
                              "  Settings OK — URL: " + r.url(),
                              "  Date range: from=(none) to=(none)",
                              "  (no date range — confirmation dialog shown)",
                              "  Configurator built — device IP: 127.0.0.1",
                              "  Starting background pull thread...",
                              QStringLiteral("  Device serial: ") + kSerial,
                              "  Fetching attendance buffer...",
                              "  Buffer contains 3 records",
                              "  Oldest: 2026-12-01 09:00:05",
                              "  Newest: 2026-12-01 18:01:00",
                              "  POST " + r.url() + "/api/devices/bulk-import",
                              "  Chunk 1/1: 3 records...",
                              "     → inserted=3 skipped=0 filtered=0 failed=0",
                              "",
                              "  ════════════════════════════════════════════",
                              "   Total received: 3",
                              "   Inserted (new): 3",
                              "   Skipped (dups): 0",
                              "   Filtered (date): 0",
                              "   Failed:         0",
                              "  ════════════════════════════════════════════"},
                             {question(QStringLiteral("Pull all punches?"), kPullAllText)},
                             QStringLiteral("● Ready"),
                             QStringLiteral("Done. Inserted 3 new, skipped 0 duplicates, failed 0.")};
         }},
    };
}

// The parameter says whether a token is saved before the program starts. It is passed on to
// ProgramRun.
class Parts : public ::testing::TestWithParam<bool> {};

// The Parts run against HTTPS, as an installation does; on Linux and on real Windows.
#define WINE_TLS_REASON "Wine's Schannel fails the fake server's TLS handshake on a second connection"

// The start-up: the title, the welcome text, the saved settings in their fields when the window first
// shows, and with a saved token the registry fetched once, 300 ms later.
TEST_P(Parts, start_up) {
    SKIP_UNDER_WINE(WINE_TLS_REASON);
    ProgramRun r(GetParam());
    EXPECT_EQ(r.h.window->windowTitle(), QStringLiteral("Tarvexa  v" APP_VERSION));
    EXPECT_EQ(r.h.form->server->url_edit->text(), r.url());
    EXPECT_EQ(r.h.form->server->token_edit->text(), r.token_saved ? QString(kToken) : QString());
    // Looked at before any events are pumped: once the timer has fired, it would no longer show
    // that the fetch was scheduled.
    EXPECT_EQ(r.h.form->startup_refresh->isActive(), r.token_saved);
    const QStringList welcome = welcome_text();
    EXPECT_EQ(r.h.log_lines(), welcome);
    // Twice the 300 ms delay, which leaves time for the fetch itself.
    r.h.pump_for(600);
    EXPECT_EQ(r.h.log_lines(), r.token_saved ? welcome + r.registry_lines() : welcome);
    EXPECT_EQ(r.h.app->status_text(), QStringLiteral("● Idle"));
    EXPECT_TRUE(r.h.prompts->shown.empty());
}

TEST_P(Parts, each_sequence_line_for_line) {
    SKIP_UNDER_WINE(WINE_TLS_REASON);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new terminal, server, settings file and store entry for each case, so a saved token or
        // an uploaded punch cannot carry over to the next one.
        ProgramRun r(GetParam());
        r.h.pump_for(600);  // the start-up, its registry fetch included
        // The log already holds the welcome text and, with a token, the registry lines. Counting
        // them here lets the comparison start at the first line the case itself causes.
        const int before = static_cast<int>(r.h.log_lines().size());
        c.act(r);
        // The last lines and the final status come from workers, so nothing is compared until they
        // have finished.
        r.h.wait_for_workers();
        const Expected want = c.expected(r);
        const QStringList got = r.h.log_lines().mid(before);
        EXPECT_TRUE(lines_match(got, want.lines)) << "got:\n"
                                                  << got.join('\n').toStdString() << "\nexpected:\n"
                                                  << want.lines.join('\n').toStdString();
        EXPECT_EQ(r.boxes(), want.boxes);
        EXPECT_EQ(r.h.app->status_text(), want.status);
        // Most cases leave the pull status empty in their expectation, which means it is not
        // checked, not that the label must be blank.
        if (!want.pull_status.isEmpty()) {
            EXPECT_EQ(r.h.form->backfill->pull_status_label->text(), want.pull_status);
        }
    }
}

// The function names the two variants in the test output. GoogleTest accepts only letters, digits
// and underscores in such names.
INSTANTIATE_TEST_SUITE_P(TokenSaved, Parts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "with_a_saved_token" : "without_a_token"; });

}  // namespace
