#include "actions/fix_time.h"

#include "actions/action_runner.h"
#include "device/device_configurator.h"
#include "reporting/reporter.h"

namespace actions {

void announce_fix_time(const DeviceConfigurator& device, Reporter& ui) {
    ui.log("Fixing timezone on " + device.ip + " ...");
    ui.set_status("● Fixing timezone...");
}

FixTimeResult fix_time(DeviceConfigurator& device, Reporter& ui) {
    FixTimeResult result;
    run_action(ui, action_failures::fix_timezone, &device, result, [&] {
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
