/*
 * Covers the steps around reading a terminal's attendance buffer: announcing it, fetching every
 * record, and reporting those without a date. The range appears only in the heading; read_buffer
 * takes none, so choosing records by date is left to its caller.
 */
#include "actions/buffer_read.h"

#include <algorithm>

#include "device/device_configurator.h"
#include "reporting/reporter.h"

namespace actions {

void announce_buffer_read(const std::string& heading, const std::string& detail, const DateRange& range, Reporter& ui) {
    ui.set_status("● Connecting...");
    ui.set_detail(detail);
    for (const std::string& line : range_heading(heading, range)) ui.log(line);
}

std::vector<zk::AttendanceRecord> read_buffer(DeviceConfigurator& device, Reporter& ui,
                                              const std::string& fetching_line) {
    // A pull has its connection open already (it read the serial): the read goes over the same one.
    zk::Client& conn = device.connection();
    ui.log(fetching_line);
    // A separate reporter for the device-read stage goes to the transfer, while the lines before
    // and after it go through ui.
    Reporter reading = ui.at_stage(ProgressStage::DeviceRead);
    auto records = conn.attendance(&reading);
    ui.log("  Buffer contains " + std::to_string(records.size()) + " records");
    return records;
}

void report_undated(Reporter& ui, const std::vector<zk::AttendanceRecord>& records) {
    // Counts records whose timestamp is empty; with none, nothing is logged.
    const auto undated = std::count_if(records.begin(), records.end(), [](const auto& r) { return !r.timestamp; });
    if (undated > 0)
        ui.log("  ⚠ " + std::to_string(undated) +
               " records have a date the device stored unreadably: they are in no range and are not sent");
}

}  // namespace actions
