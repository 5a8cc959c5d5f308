#pragma once
#include <string>

#include "actions/action_result.h"
#include "actions/question.h"

class DeviceConfigurator;
class Reporter;

namespace actions {

using FixTimeResult = ActionResult;

// The confirmation the fix asks for: it rewrites the time-zone settings and restarts the terminal.
Question fix_time_question(const std::string& ip);

// "Fixing timezone on IP ..." and the status, as it starts; on the caller's thread.
void announce_fix_time(const DeviceConfigurator& device, Reporter& ui);
// The IST time-zone fix, then a restart. Each step reports its own failure as a line; only connecting
// fails the action.
FixTimeResult fix_time(DeviceConfigurator& device, Reporter& ui);

}  // namespace actions
