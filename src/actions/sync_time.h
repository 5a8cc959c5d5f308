#pragma once
#include <cstdint>
#include <optional>

#include "actions/action_result.h"

class DeviceConfigurator;
class Reporter;

namespace actions {

struct SyncTimeResult : ActionResult {
    std::optional<std::int64_t> drift_before_micros;  // the terminal's clock less this computer's, before
    std::optional<std::int64_t> drift_micros;         // the same after the push
    bool synced = false;                              // the drift is within what counts as synced
};

// "Syncing time on IP ...", as it starts; on the caller's thread.
void announce_sync_time(const DeviceConfigurator& device, Reporter& ui);
// Sets the terminal's clock from the computer's, then reads it back. A failed read-back is a line of
// its own and leaves the action done.
SyncTimeResult sync_time(DeviceConfigurator& device, Reporter& ui);

}  // namespace actions
