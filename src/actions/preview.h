#pragma once
#include <cstddef>

#include "actions/action_result.h"
#include "actions/date_range.h"

class DeviceConfigurator;
class Reporter;

namespace actions {

struct PreviewResult : ActionResult {
    std::size_t buffer = 0;   // records in the buffer
    std::size_t matched = 0;  // of them, in the range

    Counters counters() const;
};

// The heading and statuses of a preview, as it starts; on the caller's thread.
void announce_preview(const DateRange& range, Reporter& ui);
// Reads the buffer and counts the punches in the range, uploading nothing.
PreviewResult preview(DeviceConfigurator& device, const DateRange& range, Reporter& ui);

}  // namespace actions
