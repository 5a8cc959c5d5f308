/*
 * Judges a finished run from the text it logged: account_of scans the lines once for figures, the
 * serial and the first failure, then ranks the flags into one Outcome, which the other functions
 * turn into an exit code or a name. The wording of the log lines is therefore a contract: a prefix
 * changed where it is logged but not here silently loses its counter.
 */
#include "cli/outcome.h"

#include <algorithm>
#include <charconv>

#include "cli/command_line.h"
#include "text/text_forms.h"

namespace {

// Lines that carry a figure, and the counter each gives.
const std::pair<const char*, const char*> kCounterLines[] = {
    {"  Buffer contains ", "buffer"},
    {"  → ", "matched"},
    {"   Total received: ", "received"},
    {"   Inserted (new): ", "inserted"},
    {"   Skipped (dups): ", "skipped"},
    {"   Filtered (date): ", "filtered"},
    {"   Failed:         ", "failed"},
    {"✓ Saved ", "saved"},
    {"✓ Loaded ", "devices"},
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TerminalAccount account_of(const std::vector<std::string>& lines, const std::string& last_status, bool started,
                           bool refused) {
    TerminalAccount a;
    bool failed = false;
    for (const std::string& line : lines) {
        for (const auto& [prefix, name] : kCounterLines) {
            if (!starts_with(line, prefix)) continue;
            const std::string rest = line.substr(std::string(prefix).size());
            long long value = 0;
            // Parsing stops at the first character that is no digit, so "  Buffer contains 120
            // records" gives buffer=120. A line with no number straight after its prefix adds no
            // counter.
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            if (ec == std::errc() && end != rest.data()) a.counters.emplace_back(name, value);
        }
        // A serial read later replaces an earlier one; a read that failed, shown as "(err: ",
        // leaves it alone.
        for (const char* serial_line : {"  Serial Number    : ", "  Device serial: "})
            if (starts_with(line, serial_line) && !starts_with(line, std::string(serial_line) + "(err: "))
                a.serial = line.substr(std::string(serial_line).size());
        const std::string trimmed = text::trimmed(line);
        // Tested on the trimmed line, so an indented "✗" counts as a failure too.
        if (starts_with(trimmed, "✗")) {
            if (!failed) a.error = text::trimmed(trimmed.substr(std::string("✗").size()));
            failed = true;
        }
    }
    // The order decides: a partial upload may also have logged "✗" lines, and must still come out
    // as Partial rather than Failed.
    if (!started)
        a.outcome = Outcome::Cancelled;
    else if (refused)
        a.outcome = Outcome::Refused;
    else if (last_status == "● Partial")
        a.outcome = Outcome::Partial;
    else if (failed)
        a.outcome = Outcome::Failed;
    return a;
}

int exit_code_of(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return exit_code::kDone;
        case Outcome::Failed:
            return exit_code::kFailed;
        case Outcome::Partial:
            return exit_code::kPartial;
        case Outcome::Cancelled:
        case Outcome::Refused:
            return exit_code::kCancelled;
    }
    return exit_code::kFailed;
}

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return "done";
        case Outcome::Failed:
            return "failed";
        case Outcome::Partial:
            return "partial";
        case Outcome::Cancelled:
            return "cancelled";
        case Outcome::Refused:
            return "refused";
    }
    return "?";
}

int combined_exit_code(const std::vector<Outcome>& outcomes) {
    // Worst first: {Done, Partial, Failed} gives kFailed. An empty list gives kDone.
    for (Outcome wanted : {Outcome::Failed, Outcome::Partial, Outcome::Refused, Outcome::Cancelled})
        if (std::find(outcomes.begin(), outcomes.end(), wanted) != outcomes.end()) return exit_code_of(wanted);
    return exit_code::kDone;
}
