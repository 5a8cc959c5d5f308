#pragma once
#include <optional>
#include <string>

#include "actions/action_result.h"
#include "device/device_configurator.h"

class Reporter;

namespace actions {

struct ReadInfoResult : ActionResult {
    std::optional<DeviceInfo> info;  // none when the terminal could not be read

    std::string serial() const { return info ? info->serial_number.value.value_or("") : ""; }
};

// "Connecting to IP:PORT ..." and the status, as the read-out starts; on the caller's thread.
void announce_read_info(const DeviceConfigurator& device, Reporter& ui);
// The header status that announces a reading; the caller sets it once the reading is in place.
inline constexpr const char* kReadOkStatus = "● Read OK";

// Connects and reads the terminal's summary, one line per item. Only connecting can fail: the summary
// degrades item by item.
ReadInfoResult read_info(DeviceConfigurator& device, Reporter& ui);

// The display forms of the summary's items: the value, or what stands for a failed read.
std::string shown(const DeviceReading<std::string>& r);
std::string shown(const DeviceReading<std::size_t>& r);
std::string shown(const std::optional<std::string>& adms_url);

}  // namespace actions
