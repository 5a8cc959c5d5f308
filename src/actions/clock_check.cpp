#include "actions/clock_check.h"

#include <QDateTime>
#include <cstdlib>
#include <map>
#include <mutex>

#include "hrms/answers.h"
#include "hrms/hrms_client.h"
#include "reporting/reporter.h"
#include "text/report.h"
#include "text/text_forms.h"

namespace actions {

namespace {

// "7 min 12 s", "2 h 5 min", "40 s".
std::string duration_text(long long seconds) {
    const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    std::string out;
    if (h > 0) out += std::to_string(h) + " h";
    if (m > 0) out += (out.empty() ? "" : " ") + std::to_string(m) + " min";
    if (s > 0 || out.empty()) out += (out.empty() ? "" : " ") + std::to_string(s) + " s";
    return out;
}

std::string zone_name(int minutes) {
    const int a = std::abs(minutes);
    char out[16];
    std::snprintf(out, sizeof out, "UTC%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
    return out;
}

}  // namespace

std::string clock_problem_text(long long behind_seconds) {
    return "This computer's clock is " + duration_text(std::llabs(behind_seconds)) +
           (behind_seconds > 0 ? " behind" : " ahead of") +
           " the HRMS server's: the terminal would be set wrong. Correct this computer's clock first.";
}

std::string zone_problem_text(int zone_minutes) {
    const int gap = kTerminalZoneMinutes - zone_minutes;
    return "This computer's time zone is " + zone_name(zone_minutes) + ", " + duration_text(std::abs(gap) * 60LL) +
           (gap > 0 ? " behind" : " ahead of") + " the terminals' IST (" + zone_name(kTerminalZoneMinutes) +
           "): the terminal would be set wrong. Set this computer's time zone to India Standard Time first.";
}

std::optional<Question> ComputerClockCheck::question() const {
    if (problems.empty()) return std::nullopt;
    std::string text, refusal;
    for (const std::string& p : problems) {
        text += (text.empty() ? "" : "\n\n") + p;
        refusal += (refusal.empty() ? "" : " ") + p;
    }
    return Question{"This computer's clock", text + "\n\nWrite this computer's time into the terminal anyway?",
                    refusal + " Add --yes to write its time anyway"};
}

int this_computers_zone_minutes() { return QDateTime::currentDateTime().offsetFromUtc() / 60; }

ComputerClockCheck check_this_computers_clock(const std::optional<ServerAccess>& server,
                                              const ServerClientFactory& make_client, int zone_minutes) {
    ComputerClockCheck check;
    check.zone_minutes = zone_minutes;
    const bool have_server = server && !server->url.empty();
    // Keyed as the client keys it: the base URL without trailing slashes.
    const std::string base = have_server ? text::base_url(server->url) : std::string();
    const auto fresh = [](std::chrono::steady_clock::time_point at) {
        return std::chrono::steady_clock::now() - at < std::chrono::seconds(kServerClockFreshSeconds);
    };
    std::optional<hrms::ServerClockReading> reading;
    if (have_server) {
        // One request at a time, and one per server while its answer (or its silence) is fresh: a fleet's
        // runs check the clock together and ask the server once.
        // Never destroyed: a worker may still be here as the program ends.
        static std::mutex& asking = *new std::mutex;
        static auto& asked = *new std::map<std::string, std::chrono::steady_clock::time_point>;
        const std::lock_guard lock(asking);
        reading = hrms::last_server_clock(base);
        const auto last_ask = asked.find(base);
        if ((!reading || !fresh(reading->at)) && (last_ask == asked.end() || !fresh(last_ask->second))) {
            asked[base] = std::chrono::steady_clock::now();
            // Any answer carries a Date, a refusal too: the registry is asked for, whatever comes of it.
            try {
                make_client(*server)->list_devices();
            } catch (const std::exception&) {
            }
            reading = hrms::last_server_clock(base);
        }
    }
    if (reading && fresh(reading->at)) {
        check.behind_seconds = reading->offset_seconds;
        if (std::llabs(reading->offset_seconds) > kClockToleranceSeconds)
            check.problems.push_back(clock_problem_text(reading->offset_seconds));
    } else {
        check.not_checked = have_server ? "the HRMS server did not answer with its time"
                                        : "no HRMS server is set up to compare it with";
    }
    if (zone_minutes != kTerminalZoneMinutes) check.problems.push_back(zone_problem_text(zone_minutes));
    return check;
}

void report_clock_check(const ComputerClockCheck& check, Reporter& ui, bool say_unchecked) {
    for (const std::string& p : check.problems) ui.log(text::marked(text::Severity::Warning, p));
    if (say_unchecked && !check.not_checked.empty())
        ui.log("  This computer's clock could not be checked: " + check.not_checked + ".");
}

}  // namespace actions
