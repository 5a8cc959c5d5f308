// The read-out's worker: no widgets, so the command-line tool runs it too.
#include "app/reporter.h"
#include "device/device_configurator.h"
#include "workflows/action_runner.h"
#include "workflows/readout_text.h"
#include "workflows/section_device_readout.h"

void SectionDeviceReadout::_do_read_info(DeviceConfigurator& cfg, Reporter& ui,
                                         std::function<void(const DeviceInfo&)> show_on_ui) {
    // Only connecting can fail here: the summary degrades item by item.
    run_action(ui, action_failures::read_info, &cfg, [&] {
        cfg.connect();
        ui.log("Connected. Reading device info...");
        const DeviceInfo info = cfg.get_info();
        ui.log("  Serial Number    : " + shown(info.serial_number));
        ui.log("  Firmware         : " + shown(info.firmware));
        ui.log("  Device Name      : " + shown(info.device_name));
        ui.log("  Platform         : " + shown(info.platform));
        ui.log("  Enrolled Users   : " + shown(info.enrolled_users));
        ui.log("  Records buffered : " + shown(info.records_in_buffer));
        ui.log("  Current ADMS URL : " + shown(info.current_adms_url));
        ui.on_ui([info, show_on_ui] { show_on_ui(info); });
        ui.set_status("● Read OK");
    });
}
