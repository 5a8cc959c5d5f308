#include <utility>

#include "device/device_configurator.h"
#include "text/text_forms.h"

namespace {

// Every time-zone option that one firmware or another reads, set to Indian Standard Time.
constexpr std::pair<const char*, const char*> kTimezoneOptions[] = {
    {"TZAdj", "5.5"},     {"~Timezone", "5.5"},    {"TimeZone", "5.5"}, {"MainTimezone", "5.5"},
    {"GMTOffset", "330"}, {"OffsetMinute", "330"}, {"DSTMode", "0"},    {"DSTSwitch", "0"},
};

constexpr std::pair<const char*, const char*> kFirmwareFlags[] = {
    {"ADMSSyncTime", "1"},
    {"WebServerURLModel", "1"},
    {"suffixDesc", "0"},
};

std::string padded_right(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string padded_left(std::string s, std::size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

}  // namespace

std::vector<std::string> DeviceConfigurator::fix_timezone_to_ist(bool do_restart) {
    if (!_conn) return {"✗ Not connected."};
    std::vector<std::string> lines;
    try {
        const auto device_time = _conn->get_time();
        const auto pc_time = clock();
        lines.push_back("  Device time BEFORE: " + text::format_full(device_time));
        lines.push_back("  PC time:            " + text::format_full(pc_time));
    } catch (const std::exception& e) {
        lines.push_back(std::string("  Could not read device time: ") + e.what());
    }

    const auto tz = _get_param("TZAdj");
    lines.push_back("  TZAdj BEFORE:       " + text::quoted(tz));
    if (tz == "8")
        lines.push_back("  ⚠ Detected China factory default (TZAdj=8) — needs fix");
    else if (tz == "5.5" || tz == "330")
        lines.push_back("  ✓ TZAdj already set to IST");

    lines.push_back("");
    lines.push_back("  Writing all timezone keys to IST (5.5 / 330):");
    for (const auto& [key, value] : kTimezoneOptions) {
        const bool ok = _set_param(key, value);
        lines.push_back("    " + padded_right(key, 15) + " = " + padded_left(value, 5) + "   " +
                        (ok ? "OK" : "fail (key may not exist on this firmware)"));
    }
    lines.push_back("");
    lines.push_back("  Writing firmware-stability flags (Brenko-style):");
    for (const auto& [key, value] : kFirmwareFlags) {
        const bool ok = _set_param(key, value);
        lines.push_back("    " + padded_right(key, 18) + " = " + value + "   " + (ok ? "OK" : "fail"));
    }

    try {
        _conn->refresh_data();
        lines.push_back("");
        lines.push_back("  refresh_data: OK (changes committed to flash)");
    } catch (const std::exception& e) {
        lines.push_back(std::string("  refresh_data: ") + e.what());
    }

    const auto now = clock();
    try {
        _conn->set_time(now);
        lines.push_back("  Pushed PC time: " + text::format_short(now));
    } catch (const std::exception& e) {
        lines.push_back(std::string("  set_time: ") + e.what());
    }

    if (do_restart) {
        lines.push_back("");
        lines.push_back("  Restarting device so new timezone takes effect...");
        try {
            _conn->restart();
            lines.push_back("  ✓ Restart command sent. Device will reboot in ~5 sec.");
            lines.push_back("  Wait 60-90 sec, then verify time is correct on home screen.");
        } catch (const std::exception& e) {
            lines.push_back(std::string("  Restart sent (disconnect after restart is normal): ") + e.what());
        }
    }
    return lines;
}
