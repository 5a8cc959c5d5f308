#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "actions/action_result.h"
#include "actions/date_range.h"

class DeviceConfigurator;
class Reporter;

namespace actions {

struct SaveCsvResult : ActionResult {
    std::size_t buffer = 0;                  // records in the buffer
    std::size_t saved = 0;                   // rows written
    std::optional<std::string> write_error;  // "Could not save PATH: why", when the file could not be written

    Counters counters() const;
};

// The heading and statuses of a save, as it starts; on the caller's thread.
void announce_save_csv(const DateRange& range, Reporter& ui);
// Reads the buffer and saves the punches in the range, and those without a readable time, as CSV at path;
// or, when write is given, hands the CSV to it (it raises FileWriteError when it cannot write) and
// names path in the lines as the place written.
SaveCsvResult save_csv(DeviceConfigurator& device, const DateRange& range, const std::string& path, Reporter& ui,
                       const std::function<void(const std::string&)>& write = {});

}  // namespace actions
