// The workers of section ④: no widgets, so the command-line tool runs them too.
#include "app/build_config.h"
#include "app/reporter.h"
#include "device/clock_drift.h"
#include "device/device_configurator.h"
#include "text/text_forms.h"
#include "workflows/action_runner.h"
#include "workflows/section_cloud_push.h"
#include "zk/errors.h"

namespace {

// Searches from the start after each cut, so an occurrence formed by joining the two sides goes
// too. what must not be empty: find would keep matching it at 0 and the loop would not end.
void erase_all(std::string& s, const std::string& what) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what)) s.erase(at, what.size());
}

}  // namespace

SectionCloudPush::PushTarget SectionCloudPush::push_target(std::string url, bool https_box) {
    if (url.empty()) url = DEFAULT_HRMS_URL;
    PushTarget t;
    t.https = url.rfind("https://", 0) == 0 || https_box;
    t.host = url;
    erase_all(t.host, "https://");
    erase_all(t.host, "http://");
    t.host = text::base_url(t.host);
    t.port = t.https ? 443 : 80;
    // Rebuilt from the decision above, so its scheme can differ from the one in url.
    t.display = std::string(t.https ? "https" : "http") + "://" + t.host;
    return t;
}

void SectionCloudPush::_do_configure(DeviceConfigurator& cfg, const std::string& server, int port, bool https,
                                     Reporter& ui) {
    // run_action calls the body before it returns, which is what makes capturing by reference
    // valid.
    run_action(ui, action_failures::configure, &cfg, [&] {
        cfg.connect();
        ui.log("Connected. Pushing ADMS settings...");
        cfg.configure_adms(ui, server, port, https);
        // A throw from configure_adms goes straight to run_action's report and skips these lines.
        for (const char* line : {"", "✓ Configuration complete.", "  Device will reboot in ~5 seconds.",
                                 "  After reboot, on the device screen check:",
                                 "    Menu → Comm → Cloud Server Setting → Server Mode = ADMS",
                                 "  Within 30s, your HRMS server will start receiving punches.", "",
                                 "  Watch live activity on the server:", "    tail -f " SERVER_LOG_PATTERN})
            ui.log(line);
        ui.set_status("● Configured ✓");
    });
}

void SectionCloudPush::_do_sync_time(DeviceConfigurator& cfg, Reporter& ui) {
    run_action(ui, action_failures::sync_time, &cfg, [&] {
        zk::Client& conn = cfg.connect();
        // Read once and used for both the push and the check, so the drift below also contains the
        // time that passed between them.
        const text::LocalDateTime now = cfg.clock();
        ui.log("  PC time:     " + text::format_short(now));
        try {
            ui.log("  Device was:  " + text::format_full(conn.get_time()));
        } catch (const std::exception&) {
            // an unreadable clock before the push changes nothing
        }
        // Outside the inner try blocks: a failed push reaches run_action and is logged as "✗
        // Failed: ".
        conn.set_time(now);
        // From here on a failure is one of verifying only: it gets its own line and leaves the status.
        try {
            const auto device_time = conn.get_time();
            ui.log("  Device now:  " + text::format_full(device_time));
            // Caught by the handler just below, so an empty reading ends as "Could not verify" and
            // is not dereferenced.
            if (!device_time) throw zk::DeviceError("the device gave no time back");
            const std::int64_t drift = clock_drift::of(*device_time, now);
            if (clock_drift::synced_after_push(drift)) {
                ui.log("  ✓ Time synced (drift " + text::format_whole_seconds(drift) + "s)");
                ui.set_status("● Time synced ✓");
            } else {
                ui.log("  ⚠ Drift still " + text::format_minutes_one_decimal(drift) +
                       " min — check timezone setting on device");
                ui.set_status("● Drift remains — check timezone");
            }
        } catch (const std::exception& e) {
            ui.log(std::string("  Could not verify: ") + e.what());
        }
    });
}

void SectionCloudPush::_do_fix_timezone(DeviceConfigurator& cfg, Reporter& ui) {
    // If connecting or the fix throws, the success lines are skipped and the failure is reported
    // with the same texts as for configure.
    run_action(ui, action_failures::fix_timezone, &cfg, [&] {
        cfg.connect();
        ui.log("Connected. Reading state and applying fix...");
        cfg.fix_timezone_to_ist(ui, true);
        ui.log("");
        ui.log("✓ Fix applied. Wait 60-90 sec for device reboot,");
        ui.log("  then check the home-screen time matches your phone.");
        ui.set_status("● Time fix applied ✓");
    });
}
