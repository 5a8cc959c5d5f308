#include "device/device_configurator.h"
#include "text/text_forms.h"
#include "zk/errors.h"

namespace {
constexpr std::int64_t kAlignedMicros = 120'000'000;  // more than 2 minutes of drift warns
}  // namespace

std::string adms_url(const std::string& server_addr, int server_port, bool use_https) {
    const bool default_port = use_https ? server_port == 443 : server_port == 80;
    return std::string(use_https ? "https" : "http") + "://" + server_addr +
           (default_port ? "" : ":" + std::to_string(server_port));
}

std::vector<std::string> DeviceConfigurator::configure_adms(const std::string& server_addr, int server_port,
                                                            bool use_https) {
    std::vector<std::string> lines;
    auto step = [&](auto action, const std::string& ok_line, const std::string& fail_prefix,
                    const std::string& fail_suffix = "") {
        try {
            if (!_conn) throw zk::NetworkError("Not connected");
            action();
            lines.push_back(ok_line);
        } catch (const std::exception& e) {
            lines.push_back(fail_prefix + e.what() + fail_suffix);
        }
    };

    step([&] { _conn->disable_device(); }, "Device locked for configuration.", "Could not lock device: ");

    const std::string url = adms_url(server_addr, server_port, use_https);
    lines.push_back("Setting ICLOCKSVRURL = " + url);
    lines.push_back(std::string("  ICLOCKSVRURL  →  ") + (_set_param("ICLOCKSVRURL", url) ? "OK" : "FAIL"));
    lines.push_back(std::string("  IclockSvrPort →  ") +
                    (_set_param("IclockSvrPort", std::to_string(server_port)) ? "OK" : "FAIL"));
    _set_param("EnableProxyServer", "0");
    lines.push_back("  EnableProxyServer = 0");

    lines.push_back("");
    lines.push_back("Applying IST timezone fix + Brenko firmware flags ...");
    for (auto& line : fix_timezone_to_ist(false)) lines.push_back(std::move(line));
    lines.push_back("");

    step([&] { _conn->refresh_data(); }, "Settings committed (refresh_data).", "refresh_data failed (non-fatal): ");

    // The clock is pushed after the commit: on some firmware it jumps hours ahead once the cloud-server
    // options are written, so setting it last leaves the device with a sane clock.
    const auto now = clock();
    bool pushed = false;
    step(
        [&] {
            _conn->set_time(now);
            pushed = true;
        },
        "Pushed PC time to device: " + text::format_short(now), "Time push failed (non-fatal): ");
    if (pushed) {
        try {
            const auto device_time = _conn->get_time();
            lines.push_back("Device confirms time:    " + text::format_full(device_time));
            if (device_time) {
                // Against the instant taken before the push, so the round trips count as drift too.
                const std::int64_t drift = text::to_naive_micros(*device_time) - text::to_naive_micros(now);
                const std::int64_t magnitude = drift < 0 ? -drift : drift;
                if (magnitude > kAlignedMicros) {
                    lines.push_back("  ⚠ WARNING: device time differs from PC by " +
                                    text::format_minutes_one_decimal(drift) + " min");
                    lines.push_back("    Check device timezone setting: Menu → System → Date Time → Time Zone");
                } else {
                    lines.push_back("  ✓ Time aligned (within " + text::format_whole_seconds(drift) + "s)");
                }
            }
        } catch (const std::exception&) {
            // the check is advisory; its failure adds no line
        }
    }

    step([&] { _conn->enable_device(); }, "Device unlocked.", "Could not unlock: ");
    step([&] { _conn->restart(); }, "Restart command sent. Device reboots in ~5 seconds.",
         "Restart failed: ", " — power-cycle the device manually.");
    return lines;
}
