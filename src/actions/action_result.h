#pragma once
#include <string>
#include <utility>
#include <vector>

namespace actions {

// How an action ended. Partial: an upload where some chunks failed. Refused: it stopped before acting
// (a question the caller answered No, or could not ask). Cancelled: it never started.
enum class Outcome { Done, Partial, Failed, Refused, Cancelled };

const char* outcome_name(Outcome outcome);

// What every action's result holds; each action's result adds its own values.
struct ActionResult {
    Outcome outcome = Outcome::Done;
    std::string error;  // the failure's text as its line gives it, without the mark; empty when none

    bool failed() const { return outcome == Outcome::Failed; }
};

// Named figures of a result, in a fixed order, for a script's JSON.
using Counters = std::vector<std::pair<std::string, long long>>;

}  // namespace actions

namespace actions {

// A failure line as a result's error: without its mark ("✗", "⚠") and the blanks around it.
std::string without_mark(const std::string& line);

}  // namespace actions
