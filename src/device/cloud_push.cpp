/*
 * Builds the cloud-push address and the list of options that go with it, and runs the whole setup
 * conversation with a terminal. The sequence relies on a connection opened beforehand and turns
 * each outcome into a report line, so one failed step does not keep the next from running. Its
 * order carries the logic: options are written between lock and unlock, then committed, the clock
 * follows the commit, and the restart ends the session.
 */
#include "device/clock_drift.h"
#include "device/device_configurator.h"
#include "text/text_forms.h"
#include "zk/errors.h"

std::string adms_url(const std::string& server_addr, int server_port, bool use_https) {
    const bool default_port = use_https ? server_port == 443 : server_port == 80;
    return std::string(use_https ? "https" : "http") + "://" + server_addr +
           (default_port ? "" : ":" + std::to_string(server_port));
}

// Touches no device. The port is listed on its own even when the address omits it, so https on 443
// still yields IclockSvrPort = 443.
std::vector<OptionSetting> push_config_settings(const std::string& server_addr, int server_port, bool use_https) {
    std::vector<OptionSetting> out = {{"ICLOCKSVRURL", adms_url(server_addr, server_port, use_https)},
                                      {"IclockSvrPort", std::to_string(server_port)},
                                      {"EnableProxyServer", "0"}};
    for (const auto* list : {&ist_timezone_options(), &firmware_flags()})
        out.insert(out.end(), list->begin(), list->end());
    return out;
}

void DeviceConfigurator::configure_adms(text::Report& out, const std::string& server_addr, int server_port,
                                        bool use_https) {
    auto step = [&](auto action, const std::string& ok_line, const std::string& fail_prefix,
                    const std::string& fail_suffix = "") {
        try {
            // Checked inside the try, so a missing connection becomes this step's failure line
            // instead of a null dereference in the action.
            if (!connection_) throw zk::NetworkError("Not connected");
            action();
            out.line(ok_line);
        } catch (const std::exception& e) {
            out.line(fail_prefix + e.what() + fail_suffix);
        }
    };

    step([&] { connection_->disable_device(); }, "Device locked for configuration.", "Could not lock device: ");

    const std::string url = adms_url(server_addr, server_port, use_https);
    out.line("Setting ICLOCKSVRURL = " + text::url_for_display(url));
    out.line(std::string("  ICLOCKSVRURL  →  ") + (set_option("ICLOCKSVRURL", url) ? "OK" : "FAIL"));
    out.line(std::string("  IclockSvrPort →  ") +
             (set_option("IclockSvrPort", std::to_string(server_port)) ? "OK" : "FAIL"));
    set_option("EnableProxyServer", "0");
    out.line("  EnableProxyServer = 0");

    out.line("");
    out.line("Applying IST timezone fix + Brenko firmware flags ...");
    // Passing false holds back the restart, which would otherwise cut the session before the
    // commit, clock push and unlock below.
    fix_timezone_to_ist(out, false);
    out.line("");

    step([&] { connection_->refresh_data(); }, "Settings committed (refresh_data).",
         "refresh_data failed (non-fatal): ");

    // The clock is pushed after the commit: on some firmware it jumps hours ahead once the cloud-server
    // options are written, so setting it last leaves the device with a sane clock.
    const auto now = clock();
    // Set only once set_time has returned, so the read-back below runs only with an open
    // connection and a clock that was really pushed.
    bool pushed = false;
    step(
        [&] {
            connection_->set_time(now);
            pushed = true;
        },
        "Pushed PC time to device: " + text::format_short(now), "Time push failed (non-fatal): ");
    if (pushed) {
        try {
            const auto device_time = connection_->get_time();
            out.line("Device confirms time:    " + text::format_full(device_time));
            if (device_time) {
                const std::int64_t drift = clock_drift::of(*device_time, now);
                // A drift of exactly 120 s still counts as aligned; 150 s, in either direction,
                // gives the warning.
                if (!clock_drift::aligned_after_configure(drift)) {
                    out.line("  ⚠ WARNING: device time differs from PC by " + text::format_minutes_one_decimal(drift) +
                             " min");
                    out.line("    Check device timezone setting: Menu → System → Date Time → Time Zone");
                } else {
                    out.line("  ✓ Time aligned (within " + text::format_whole_seconds(drift) + "s)");
                }
            }
        } catch (const std::exception&) {
            // the check is advisory; its failure adds no line
        }
    }

    step([&] { connection_->enable_device(); }, "Device unlocked.", "Could not unlock: ");
    step([&] { connection_->restart(); }, "Restart command sent. Device reboots in ~5 seconds.",
         "Restart failed: ", " — power-cycle the device manually.");
}
