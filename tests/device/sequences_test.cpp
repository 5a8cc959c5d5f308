/*
 * Drives the timezone fix and the cloud push of DeviceConfigurator against a simulated terminal
 * and compares two records of each run: the lines reported to the user and the simulator's journal
 * of what reached the device. The PC clock is fixed, so times can be compared as exact text. The
 * push contains the whole timezone fix, which is why the fix's expected lines and writes are
 * constants used by the tests of both. Connected connects and then empties the journal, so a
 * journal compared in full holds the entries of the sequence alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "device/device_configurator.h"
#include "simulator.h"

namespace {

using Lines = std::vector<std::string>;
// The quarter second shows whether a fraction is kept: the "PC time" line prints it, while the
// time pushed to the device has whole seconds.
constexpr text::LocalDateTime kPcNow{2026, 3, 1, 10, 0, 0, 250000};

// The fixed device clock runs 2 h 30 min ahead of kPcNow, which is the gap between an offset of 8
// hours and one of 5.5. A TZAdj of exactly "8" is what brings up the factory-default warning.
zksim::Config china_default_terminal() {
    zksim::Config c;
    c.options["TZAdj"] = "8";
    c.clock_fixed = text::LocalDateTime{2026, 3, 1, 12, 30, 0};
    return c;
}

// A connected configurator with a fixed PC clock; the simulator's journal starts empty.
struct Connected {
    // Has to stay declared before cfg: members are initialised in this order and cfg needs
    // sim.port(). Destruction runs the other way round, so the configurator goes while its device
    // still exists.
    zksim::Simulator sim;
    DeviceConfigurator cfg;
    explicit Connected(const zksim::Config& c, text::LocalDateTime now = kPcNow)
        : sim(c), cfg("127.0.0.1", sim.port()) {
        cfg.timeout_ms_override = 1000;
        // Captured by value because the parameter is gone once the constructor returns, while the
        // clock is read later, during the sequences.
        cfg.clock = [now] { return now; };
        cfg.connect();
        sim.clear_journal();
    }
};

// The order counts, since journals are compared as whole lists. The same offset is written in
// hours to four keys and in minutes to two: 5.5 * 60 = 330. The write of ~Timezone is in the
// journal although its report line says "fail", and the sequence goes on after it.
const Lines kTimezoneWrites = {
    "write TZAdj=5.5",      "write ~Timezone=5.5",       "write TimeZone=5.5", "write MainTimezone=5.5",
    "write GMTOffset=330",  "write OffsetMinute=330",    "write DSTMode=0",    "write DSTSwitch=0",
    "write ADMSSyncTime=1", "write WebServerURLModel=1", "write suffixDesc=0",
};

// Starts right after the TZAdj reading and its verdict, if there is one. The blank first line
// belongs to the sequence: without a verdict it follows the reading directly.
const Lines kFixLinesAfterRead = {
    "",
    "  Writing all timezone keys to IST (5.5 / 330):",
    "    TZAdj           =   5.5   OK",
    "    ~Timezone       =   5.5   fail (key may not exist on this firmware)",
    "    TimeZone        =   5.5   OK",
    "    MainTimezone    =   5.5   OK",
    "    GMTOffset       =   330   OK",
    "    OffsetMinute    =   330   OK",
    "    DSTMode         =     0   OK",
    "    DSTSwitch       =     0   OK",
    "",
    "  Writing firmware-stability flags (Brenko-style):",
    "    ADMSSyncTime       = 1   OK",
    "    WebServerURLModel  = 1   OK",
    "    suffixDesc         = 0   OK",
    "",
    "  refresh_data: OK (changes committed to flash)",
    "  Pushed PC time: 2026-03-01 10:00:00",
};

// Collects a sequence's lines in the order it reports them.
struct LineList : text::Report {
    Lines lines;
    void line(const std::string& text) override { lines.push_back(text); }
};

Lines fix_timezone(DeviceConfigurator& cfg, bool restart = true) {
    LineList out;
    cfg.fix_timezone_to_ist(out, restart);
    return out.lines;
}

Lines configure(DeviceConfigurator& cfg, const std::string& server, int port, bool https) {
    LineList out;
    cfg.configure_adms(out, server, port, https);
    return out.lines;
}

Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(TimezoneFix, writes_every_key_commits_sets_the_clock_and_restarts) {
    Connected d(china_default_terminal());
    const Lines lines = fix_timezone(d.cfg, true);
    const Lines expected =
        concat({{"  Device time BEFORE: 2026-03-01 12:30:00", "  PC time:            2026-03-01 10:00:00.250000",
                 "  TZAdj BEFORE:       '8'", "  ⚠ Detected China factory default (TZAdj=8) — needs fix"},
                kFixLinesAfterRead,
                {"", "  Restarting device so new timezone takes effect...",
                 "  ✓ Restart command sent. Device will reboot in ~5 sec.",
                 "  Wait 60-90 sec, then verify time is correct on home screen."}});
    EXPECT_EQ(lines, expected);
    // Only requests that change the device are expected here; reading its time and TZAdj leaves no
    // entry. The settings are committed before the clock is set, and the restart comes last
    // because it ends the connection.
    EXPECT_EQ(d.sim.journal(), concat({kTimezoneWrites, {"refresh", "set_time 2026-03-01 10:00:00", "restart"}}));
    EXPECT_EQ(d.sim.options().at("TZAdj"), "5.5");
    EXPECT_EQ(d.sim.options().at("GMTOffset"), "330");
}

TEST(TimezoneFix, what_the_device_reports_before) {
    struct Case {
        const char* name;
        std::optional<std::string> tz;  // nullopt: the key does not exist
        std::string tz_line;
        std::optional<std::string> verdict;
    };
    // Both "330" and "5.5" pass as already set. "8.0" brings no warning although "8" does, so the
    // value is not compared as a number. A missing key prints as None without quotes, an empty
    // value as a pair of quotes.
    const std::vector<Case> cases = {
        {"already 330", "330", "  TZAdj BEFORE:       '330'", "  ✓ TZAdj already set to IST"},
        {"already 5.5", "5.5", "  TZAdj BEFORE:       '5.5'", "  ✓ TZAdj already set to IST"},
        {"no answer", std::nullopt, "  TZAdj BEFORE:       None", std::nullopt},
        {"empty", "", "  TZAdj BEFORE:       ''", std::nullopt},
        {"8 with a fraction", "8.0", "  TZAdj BEFORE:       '8.0'", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = china_default_terminal();
        if (k.tz)
            c.options["TZAdj"] = *k.tz;
        else
            c.options.erase("TZAdj");
        Connected d(c);
        const Lines lines = fix_timezone(d.cfg, false);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[2], k.tz_line);
        // Without a verdict the fourth line is the blank one that opens kFixLinesAfterRead, hence
        // the empty default.
        EXPECT_EQ(lines[3], k.verdict.value_or(""));
        EXPECT_EQ(lines.back(), "  Pushed PC time: 2026-03-01 10:00:00");  // no restart asked
    }
}

TEST(TimezoneFix, a_device_without_time_or_refresh_still_gets_every_step) {
    auto c = china_default_terminal();
    // With this offset empty the simulator gives no time, even though clock_fixed is set, and the
    // sequence prints None and carries on.
    c.clock_offset_s.reset();
    c.fail_requests = {zksim::Request::Refresh};
    c.drop_on_restart = false;
    Connected d(c);
    const Lines lines = fix_timezone(d.cfg, false);
    EXPECT_EQ(lines[0], "  Device time BEFORE: None");
    EXPECT_EQ(lines[1], "  PC time:            2026-03-01 10:00:00.250000");
    const auto refresh = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.rfind("  refresh_data: ", 0) == 0; });
    ASSERT_NE(refresh, lines.end());
    EXPECT_EQ(*refresh, "  refresh_data: The device refused the refresh (error answer 2001)");
    EXPECT_EQ(*(refresh - 1), "    suffixDesc         = 0   OK");  // no blank line before a failed refresh
    EXPECT_EQ(lines.back(), "  Pushed PC time: 2026-03-01 10:00:00");

    // connect() is never called on this one, so the sequence has to stop at once with a single
    // line and attempt no step.
    DeviceConfigurator idle("127.0.0.1");
    EXPECT_EQ(fix_timezone(idle), Lines{"✗ Not connected."});
}

TEST(CloudPush, adms_url_rules) {
    struct Case {
        std::string addr;
        int port;
        bool https;
        std::string url;
    };
    // The port is left out only when it is the default of the chosen scheme: 443 disappears under
    // https but stays under http. A port already written in the address wins over the argument, as
    // 9000 does over 443 in the last row.
    const std::vector<Case> cases = {
        {"hrms.acme.in", 443, true, "https://hrms.acme.in"},
        {"hrms.acme.in", 8443, true, "https://hrms.acme.in:8443"},
        {"hrms.acme.in", 80, false, "http://hrms.acme.in"},
        {"hrms.acme.in", 443, false, "http://hrms.acme.in:443"},
        {"hrms.acme.in:9000", 443, true, "https://hrms.acme.in:9000"},
    };
    for (const auto& c : cases) EXPECT_EQ(adms_url(c.addr, c.port, c.https), c.url);
}

TEST(CloudPush, the_whole_sequence_in_order) {
    Connected d(china_default_terminal());
    // The address carries port 9000 while the argument says 443: the URL keeps 9000 and
    // IclockSvrPort is written with 443, so the two values in the journal differ.
    const Lines lines = configure(d.cfg, "hrms.acme.in:9000", 443, true);
    Lines fix = {"  Device time BEFORE: 2026-03-01 12:30:00", "  PC time:            2026-03-01 10:00:00.250000",
                 "  TZAdj BEFORE:       '8'", "  ⚠ Detected China factory default (TZAdj=8) — needs fix"};
    const Lines expected =
        concat({{"Device locked for configuration.", "Setting ICLOCKSVRURL = https://hrms.acme.in:9000",
                 "  ICLOCKSVRURL  →  OK", "  IclockSvrPort →  OK", "  EnableProxyServer = 0", "",
                 "Applying IST timezone fix + Brenko firmware flags ..."},
                fix,
                kFixLinesAfterRead,
                {"", "Settings committed (refresh_data).", "Pushed PC time to device: 2026-03-01 10:00:00",
                 "Device confirms time:    2026-03-01 10:00:00", "  ✓ Time aligned (within 0s)", "Device unlocked.",
                 "Restart command sent. Device reboots in ~5 seconds."}});
    EXPECT_EQ(lines, expected);
    // The commit and the clock push appear twice, first from the timezone fix inside the sequence
    // and then from the push itself. The fix must not restart the device here: the one restart
    // comes after the unlock, once everything is written.
    EXPECT_EQ(d.sim.journal(), concat({{"disable", "write ICLOCKSVRURL=https://hrms.acme.in:9000",
                                        "write IclockSvrPort=443", "write EnableProxyServer=0"},
                                       kTimezoneWrites,
                                       {"refresh", "set_time 2026-03-01 10:00:00", "refresh",
                                        "set_time 2026-03-01 10:00:00", "enable", "restart"}}));
}

TEST(CloudPush, drift_check_boundaries) {
    struct Case {
        // Fraction of the PC clock's second. The device is set to whole seconds, so 500000 here
        // with a skew of 3 s makes a difference of 2.5 s.
        int pc_micros;
        std::int64_t skew_s;  // where the device clock lands after the push
        std::vector<std::string> tail;
    };
    // The size of the difference decides, not its sign: -150 s is reported as 2.5 min. Exact
    // halves round to the even digit: 2.5 s prints as 2 and 3.5 s as 4, and 135 s, which is 2.25
    // min, prints as 2.2.
    const std::vector<Case> cases = {
        {0, 90, {"  ✓ Time aligned (within 90s)"}},
        {0, 120, {"  ✓ Time aligned (within 120s)"}},  // exactly two minutes counts as aligned
        {0,
         -150,
         {"  ⚠ WARNING: device time differs from PC by 2.5 min",
          "    Check device timezone setting: Menu → System → Date Time → Time Zone"}},
        {0,
         135,
         {"  ⚠ WARNING: device time differs from PC by 2.2 min",
          "    Check device timezone setting: Menu → System → Date Time → Time Zone"}},
        {500000, 3, {"  ✓ Time aligned (within 2s)"}},  // 2.5 s
        {500000, 4, {"  ✓ Time aligned (within 4s)"}},  // 3.5 s
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.skew_s);
        auto c = china_default_terminal();
        c.set_time_skew_s = k.skew_s;
        Connected d(c, text::LocalDateTime{2026, 3, 1, 10, 0, 0, k.pc_micros});
        const Lines lines = configure(d.cfg, "hrms.acme.in", 443, true);
        const auto confirm = std::find_if(
            lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Device confirms time:", 0) == 0; });
        ASSERT_NE(confirm, lines.end());
        EXPECT_EQ(Lines(confirm + 1, confirm + 1 + static_cast<std::ptrdiff_t>(k.tail.size())), k.tail);
        // Checking the line after the expected tail as well proves that no further drift line was
        // added.
        EXPECT_EQ(*(confirm + 1 + static_cast<std::ptrdiff_t>(k.tail.size())), "Device unlocked.");
    }
}

TEST(CloudPush, refusals_and_a_missing_clock_show_as_lines) {
    auto c = china_default_terminal();
    // A refused key shows as FAIL on its own line and does not stop the sequence, which still
    // reaches the unlock.
    c.refuse_keys = {"IclockSvrPort"};
    c.clock_offset_s.reset();
    Connected d(c);
    const Lines lines = configure(d.cfg, "hrms.acme.in", 80, false);
    EXPECT_EQ(lines[1], "Setting ICLOCKSVRURL = http://hrms.acme.in");
    EXPECT_EQ(lines[3], "  IclockSvrPort →  FAIL");
    const auto confirm = std::find(lines.begin(), lines.end(), "Device confirms time:    None");
    ASSERT_NE(confirm, lines.end());
    EXPECT_EQ(*(confirm + 1), "Device unlocked.");  // no drift line without a time
    EXPECT_EQ(d.sim.options().count("IclockSvrPort"), 0u);
}

TEST(CloudPush, a_connection_that_dies_midway_reports_every_later_step) {
    auto c = china_default_terminal();
    Connected d(c);
    d.sim.update(
        [](zksim::Config& cfg) { cfg.drop_after_requests = 5; });  // connect, SDKBuild, disable, one write: then gone
    // A failed write gives its reason on stderr, while the report line says only FAIL, so both
    // outputs are checked. The capture has to be collected before another one can start.
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const Lines lines = configure(d.cfg, "hrms.acme.in", 443, true);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string err = testing::internal::GetCapturedStderr();
    // More than eleven steps follow the lost connection. If each waited out the 1000 ms time-out
    // set in Connected, the run would take over 11 s, so later steps have to fail without waiting.
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(lines[0], "Device locked for configuration.");
    EXPECT_EQ(lines[2], "  ICLOCKSVRURL  →  OK");
    EXPECT_EQ(lines[3], "  IclockSvrPort →  FAIL");
    // A read that fails on the dead connection prints None, just as a missing key does.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  TZAdj BEFORE:       None"), lines.end());
    // Indented lines come from the timezone fix and the others from the push around it. Both
    // commit and push the time, so each of these failures has to be reported once in either form.
    for (const char* prefix :
         {"  Could not read device time: ", "  refresh_data: ", "  set_time: ", "refresh_data failed (non-fatal): ",
          "Time push failed (non-fatal): ", "Could not unlock: "})
        EXPECT_NE(
            std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }),
            lines.end())
            << prefix;
    EXPECT_EQ(lines.back().rfind("Restart failed: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(" — power-cycle the device manually."), std::string::npos);
    EXPECT_NE(err.find("set_param(IclockSvrPort='443') failed: "), std::string::npos) << err;
}

TEST(CloudPush, each_line_is_reported_as_its_step_finishes) {
    // Records how far the device had got when each line arrived.
    struct Watcher : text::Report {
        const zksim::Simulator* sim;
        std::vector<std::pair<std::string, std::size_t>> seen;
        // Notes the journal's length at the moment a line arrives. Were the lines collected and
        // handed over at the end, each would carry the final length and the checks for 1 and 2
        // below would fail.
        void line(const std::string& text) override { seen.emplace_back(text, sim->journal().size()); }
    };
    Connected d(china_default_terminal());
    Watcher out;
    // Has to be set before the sequence starts, because line() follows this pointer on every call.
    out.sim = &d.sim;
    d.cfg.configure_adms(out, "hrms.acme.in", 443, true);
    ASSERT_FALSE(out.seen.empty());
    // One journal entry at this point is the "disable" request, so the line was reported after the
    // lock and before the first write.
    EXPECT_EQ(out.seen.front(), std::make_pair(std::string("Device locked for configuration."), std::size_t{1}));
    const auto url_line = std::find_if(out.seen.begin(), out.seen.end(),
                                       [](const auto& s) { return s.first.rfind("  ICLOCKSVRURL  →", 0) == 0; });
    ASSERT_NE(url_line, out.seen.end());
    EXPECT_EQ(url_line->second, 2u);  // the write of ICLOCKSVRURL, and not yet the port
    EXPECT_GT(out.seen.back().second, url_line->second);
}
