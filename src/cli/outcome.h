#pragma once
#include <string>
#include <utility>
#include <vector>

// How one terminal's run ended, read from the account its worker gave (the lines the window would
// log and the last header status), so that the tool judges exactly what the window shows.
enum class Outcome { Done, Failed, Partial, Cancelled, Refused };

struct TerminalAccount {
    Outcome outcome = Outcome::Done;
    std::string serial;                                       // empty when the run did not read it
    std::vector<std::pair<std::string, long long>> counters;  // in the order the lines gave them
    std::string error;                                        // the first failure line, without its mark
};

// refused: the run stopped before acting, since the window would have asked. started: it ran at all.
TerminalAccount account_of(const std::vector<std::string>& lines, const std::string& last_status, bool started,
                           bool refused);

int exit_code_of(Outcome outcome);
const char* outcome_name(Outcome outcome);
// The exit code of a run over several terminals: a failure first, then a partial upload, then a
// cancellation or refusal.
int combined_exit_code(const std::vector<Outcome>& outcomes);
