#pragma once
#include "actions/action_result.h"

class DeviceConfigurator;
class Reporter;

namespace actions {

using FixTimeResult = ActionResult;

// "Fixing timezone on IP ..." and the status, as it starts; on the caller's thread.
void announce_fix_time(const DeviceConfigurator& device, Reporter& ui);
// The IST time-zone fix, then a restart. Each step reports its own failure as a line; only connecting
// fails the action.
FixTimeResult fix_time(DeviceConfigurator& device, Reporter& ui);

}  // namespace actions
