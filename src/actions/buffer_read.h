#pragma once
#include <string>
#include <vector>

#include "actions/date_range.h"
#include "zk/records.h"

class DeviceConfigurator;
class Reporter;

namespace actions {

// What a read of the attendance buffer says as it starts, on the caller's thread: the status, the
// section's line (detail) and the log's heading with the range.
void announce_buffer_read(const std::string& heading, const std::string& detail, const DateRange& range, Reporter& ui);
// Reads the whole attendance buffer over the open connection (connecting when there is none), the
// progress counting its bytes. fetching_line is logged as the read starts. Raises what the device
// raises.
std::vector<zk::AttendanceRecord> read_buffer(DeviceConfigurator& device, Reporter& ui,
                                              const std::string& fetching_line);
// Logs how many records had no date the device could give; they cannot be sent without a punch time.
void report_undated(Reporter& ui, const std::vector<zk::AttendanceRecord>& records);

}  // namespace actions
