#include "actions/read_info.h"

#include "actions/action_runner.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures =
    ActionFailures::with_device_network({"Error: ", "● Error"}, {"Network error: ", "● Connect failed"});
}  // namespace

// What the device sent is shown as text: a line break or an escape sequence in it cannot start a line
// of its own or reach a console.
std::string shown(const DeviceReading<std::string>& r) {
    // Each reading carries either a value or an error, so one failed item shows its error in place
    // while the others still appear.
    return r.value ? text::shown(*r.value) : "(err: " + r.error + ")";
}
// A failed count shows as "?", which keeps it apart from a real 0.
std::string shown(const DeviceReading<std::size_t>& r) { return r.value ? std::to_string(*r.value) : "?"; }
std::string shown(const std::optional<std::string>& adms_url) {
    return adms_url ? text::shown(*adms_url) : "(not set)";
}

void announce_read_info(const DeviceConfigurator& device, Reporter& ui) {
    ui.log("Connecting to " + device.ip + ":" + std::to_string(device.port) + " ...");
    ui.set_status("● Reading...");
}

// The items are logged in a fixed order after one get_info call. If connecting throws, the lambda
// ends before info is set, so an empty info tells the caller that there is no reading.
ReadInfoResult read_info(DeviceConfigurator& device, Reporter& ui) {
    ReadInfoResult result;
    run_action(ui, kFailures, &device, result, [&] {
        device.connect();
        ui.log("Connected. Reading device info...");
        const DeviceInfo info = device.get_info();
        ui.log("  Serial Number    : " + shown(info.serial_number));
        ui.log("  Firmware         : " + shown(info.firmware));
        ui.log("  Device Name      : " + shown(info.device_name));
        ui.log("  Platform         : " + shown(info.platform));
        ui.log("  Enrolled Users   : " + shown(info.enrolled_users));
        ui.log("  Records buffered : " + shown(info.records_in_buffer));
        ui.log("  Current ADMS URL : " + shown(info.current_adms_url));
        // Keeps the raw readings, errors included, rather than the display texts, so that callers
        // can still tell a failed item from an empty one.
        result.info = info;
        ui.record({"read-out",
                   device.ip + ":" + std::to_string(device.port),
                   "S/N " + shown(info.serial_number) + ", " + shown(info.device_name) + ", " + shown(info.firmware),
                   {{"serial", shown(info.serial_number)},
                    {"firmware", shown(info.firmware)},
                    {"device_name", shown(info.device_name)},
                    {"platform", shown(info.platform)},
                    {"enrolled_users", shown(info.enrolled_users)},
                    {"records_in_buffer", shown(info.records_in_buffer)},
                    {"adms_url", shown(info.current_adms_url)}}});
    });
    return result;
}

}  // namespace actions
