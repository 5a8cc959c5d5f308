#pragma once
#include <optional>
#include <string>
#include <vector>

#include "actions/question.h"
#include "actions/server_access.h"

class Reporter;

namespace actions {

// How far this computer's clock may stand from the HRMS server's before a terminal set from it is
// set wrong, and the zone the terminals keep (IST, UTC+05:30).
inline constexpr long long kClockToleranceSeconds = 120;
inline constexpr int kTerminalZoneMinutes = 330;
// How long a server's Date stays good for the check; older, one request asks again.
inline constexpr long long kServerClockFreshSeconds = 600;

// This computer's clock and time zone, checked before its time is written into a terminal.
struct ComputerClockCheck {
    std::optional<long long> behind_seconds;  // behind the server (negative: ahead); none when not checked
    std::string not_checked;                  // why the clock could not be checked, when it could not
    int zone_minutes = kTerminalZoneMinutes;  // this computer's offset from UTC
    std::vector<std::string> problems;        // one plain sentence each

    // The question before the time is written; none when nothing is wrong.
    std::optional<Question> question() const;
};

// "This computer's clock is 7 min 12 s behind the HRMS server's: …"; "ahead of" for a negative gap.
std::string clock_problem_text(long long behind_seconds);
// "This computer's time zone is UTC+00:00, 5 h 30 min behind the terminals' IST (UTC+05:30): …".
std::string zone_problem_text(int zone_minutes);

// This computer's offset from UTC now, in minutes.
int this_computers_zone_minutes();

// The check as far as it can be made without asking the server: when no server is set up, its last
// Date is fresh, or it was asked a moment ago without a Date coming; nullopt when only asking can tell.
// Never blocks beyond a short lock: the UI thread's call.
std::optional<ComputerClockCheck> clock_check_known_now(const std::optional<ServerAccess>& server, int zone_minutes);
// Checks the clock against the last Date the server sent, asking the server once when that is older
// than kServerClockFreshSeconds or there is none (server: its URL; none when no server is set up),
// and the zone against IST. Blocks for that one request, or until an ask of the same server already
// under way ends: a worker's call.
ComputerClockCheck check_this_computers_clock(const std::optional<ServerAccess>& server,
                                              const ServerClientFactory& make_client, int zone_minutes);
// Logs what the check found: each problem as a warning, and, when say_unchecked (an action about to write
// the time), that the clock could not be checked.
void report_clock_check(const ComputerClockCheck& check, Reporter& ui, bool say_unchecked = true);
// The same lines, for a caller that prints them itself (a fleet's one check).
std::vector<std::string> clock_check_lines(const ComputerClockCheck& check, bool say_unchecked = true);

}  // namespace actions
