/*
 * Sets a connected terminal to Indian Standard Time and reports each step as lines of text. Two
 * fixed tables supply the option writes; the data refresh, the PC's time and, if asked for, a
 * restart follow in that order. A refused option, or an exception from reading the time,
 * refreshing, setting the time or restarting, becomes a report line and the next step still runs.
 */
#include <utility>

#include "device/device_configurator.h"
#include "text/text_forms.h"

namespace {

// Text already as wide as the column is returned whole, not cut: "OffsetMinute" has 12 characters,
// so a width of 15 adds three spaces.
std::string padded_right(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string padded_left(std::string s, std::size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

}  // namespace

// The same offset appears in two units: 5.5 hours is 5.5 × 60 = 330 minutes.
const std::vector<OptionSetting>& ist_timezone_options() {
    // Every time-zone option that one firmware or another reads, set to Indian Standard Time.
    static const std::vector<OptionSetting> options = {
        {"TZAdj", "5.5"},     {"~Timezone", "5.5"},    {"TimeZone", "5.5"}, {"MainTimezone", "5.5"},
        {"GMTOffset", "330"}, {"OffsetMinute", "330"}, {"DSTMode", "0"},    {"DSTSwitch", "0"},
    };
    return options;
}

const std::vector<OptionSetting>& firmware_flags() {
    static const std::vector<OptionSetting> flags = {
        {"ADMSSyncTime", "1"},
        {"WebServerURLModel", "1"},
        {"suffixDesc", "0"},
    };
    return flags;
}

void DeviceConfigurator::fix_timezone_to_ist(text::Report& out, bool do_restart) {
    if (!connection_) {
        out.line("✗ Not connected.");
        return;
    }
    // These readings serve the report alone, so a failure here must not stop the writes below.
    try {
        const auto device_time = connection_->get_time();
        const auto pc_time = clock();
        out.line("  Device time BEFORE: " + text::format_full(device_time));
        out.line("  PC time:            " + text::format_full(pc_time));
    } catch (const std::exception& e) {
        out.line(std::string("  Could not read device time: ") + e.what());
    }

    // Compared as exact text and used only for the remark: the keys are written whatever it holds,
    // even if already "5.5".
    const auto tz = get_option("TZAdj");
    out.line("  TZAdj BEFORE:       " + text::quoted(tz));
    if (tz == "8")
        out.line("  ⚠ Detected China factory default (TZAdj=8) — needs fix");
    else if (tz == "5.5" || tz == "330")
        out.line("  ✓ TZAdj already set to IST");

    out.line("");
    out.line("  Writing all timezone keys to IST (5.5 / 330):");
    for (const auto& [key, value] : ist_timezone_options()) {
        const bool ok = set_option(key, value);
        out.line("    " + padded_right(key, 15) + " = " + padded_left(value, 5) + "   " +
                 (ok ? "OK" : "fail (key may not exist on this firmware)"));
    }
    out.line("");
    out.line("  Writing firmware-stability flags (Brenko-style):");
    for (const auto& [key, value] : firmware_flags()) {
        // The longest flag name has 17 characters, so a width of 18 keeps the equals signs in
        // line.
        const bool ok = set_option(key, value);
        out.line("    " + padded_right(key, 18) + " = " + value + "   " + (ok ? "OK" : "fail"));
    }

    try {
        connection_->refresh_data();
        out.line("");
        out.line("  refresh_data: OK (changes committed to flash)");
    } catch (const std::exception& e) {
        out.line(std::string("  refresh_data: ") + e.what());
    }

    // Read anew, as the writes above take time and the earlier reading would set the terminal
    // behind.
    const auto now = clock();
    try {
        connection_->set_time(now);
        out.line("  Pushed PC time: " + text::format_short(now));
    } catch (const std::exception& e) {
        out.line(std::string("  set_time: ") + e.what());
    }

    if (do_restart) {
        out.line("");
        out.line("  Restarting device so new timezone takes effect...");
        // Last, because a restart can drop the connection that the other steps need.
        try {
            connection_->restart();
            out.line("  ✓ Restart command sent. Device will reboot in ~5 sec.");
            out.line("  Wait 60-90 sec, then verify time is correct on home screen.");
        } catch (const std::exception& e) {
            out.line(std::string("  Restart sent (disconnect after restart is normal): ") + e.what());
        }
    }
}
