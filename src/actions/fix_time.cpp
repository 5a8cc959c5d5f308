/*
 * Asks for, announces and runs the IST time-zone fix on one terminal: run_action wraps the connect
 * and the fix, and the texts in kFailures word what goes wrong there.
 */
#include "actions/fix_time.h"

#include "actions/action_runner.h"
#include "device/device_configurator.h"
#include "reporting/reporter.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures =
    ActionFailures::with_device_network({"Error: ", "● Failed"}, {"Network error: ", "● Failed"});
}  // namespace

// The strings are the title, the question's text and the refusal; only the text names the
// terminal.
Question fix_time_question(const std::string& ip) {
    return {"Fix Time Bug",
            "Apply the IST timezone fix to " + ip +
                "?\n\nThis will:\n  • Write TZAdj/TimeZone/MainTimezone = 5.5 (IST)\n"
                "  • Set Brenko firmware flags (ADMSSyncTime, etc.)\n"
                "  • Push your PC's current time\n  • REBOOT the device\n\n"
                "Wait 60-90 sec after reboot, then verify time on the home screen.\n\n"
                "Continue?",
            "fix-time rewrites the time-zone settings and reboots the terminal; add --yes"};
}

void announce_fix_time(const DeviceConfigurator& device, Reporter& ui) {
    ui.log("Fixing timezone on " + device.ip + " ...");
    ui.set_status("● Fixing timezone...");
}

FixTimeResult fix_time(DeviceConfigurator& device, Reporter& ui) {
    FixTimeResult result;
    run_action(ui, kFailures, &device, result, [&] {
        // The connection comes first because the fix works through it; an exception here skips the
        // lines below, the success status included.
        device.connect();
        ui.log("Connected. Reading state and applying fix...");
        device.fix_timezone_to_ist(ui, true);
        ui.log("");
        ui.log("✓ Fix applied. Wait 60-90 sec for device reboot,");
        ui.log("  then check the home-screen time matches your phone.");
        ui.set_status("● Time fix applied ✓");
    });
    return result;
}

}  // namespace actions
