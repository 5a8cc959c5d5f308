#include "actions/clock_check.h"

#include <QDateTime>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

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

namespace {

bool fresh(std::chrono::steady_clock::time_point at) {
    return std::chrono::steady_clock::now() - at < std::chrono::seconds(kServerClockFreshSeconds);
}

// The check from what is known: the server's reading when fresh, and the zone.
ComputerClockCheck judged(const std::optional<hrms::ServerClockReading>& reading, bool have_server, int zone_minutes) {
    ComputerClockCheck check;
    check.zone_minutes = zone_minutes;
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

// One ask of a server's time at a time, and one per server while its answer (or its silence) is fresh:
// a fleet's runs check the clock together and ask the server once. The lock guards the bookkeeping
// only; a run that finds an ask in flight waits for that ask's end, never for a lock held across it.
struct ServerClockAsks {
    std::mutex mutex;
    std::condition_variable done;
    std::map<std::string, std::chrono::steady_clock::time_point> asked;  // by base URL
    std::set<std::string> in_flight;
};
// Never destroyed: a worker may still be here as the program ends.
ServerClockAsks& asks = *new ServerClockAsks;

}  // namespace

std::optional<ComputerClockCheck> clock_check_known_now(const std::optional<ServerAccess>& server, int zone_minutes) {
    const bool have_server = server && !server->url.empty();
    if (!have_server) return judged(std::nullopt, false, zone_minutes);
    const auto reading = hrms::last_server_clock(text::base_url(server->url));
    if (reading && fresh(reading->at)) return judged(reading, true, zone_minutes);
    const std::lock_guard lock(asks.mutex);
    // Asked a moment ago and no Date came: asking again now would only wait as long again.
    const auto last_ask = asks.asked.find(text::base_url(server->url));
    if (last_ask != asks.asked.end() && fresh(last_ask->second) && !asks.in_flight.count(last_ask->first))
        return judged(reading, true, zone_minutes);
    return std::nullopt;
}

ComputerClockCheck check_this_computers_clock(const std::optional<ServerAccess>& server,
                                              const ServerClientFactory& make_client, int zone_minutes) {
    if (auto known = clock_check_known_now(server, zone_minutes)) return *known;
    // Keyed as the client keys it: the base URL without trailing slashes.
    const std::string base = text::base_url(server->url);
    {
        std::unique_lock lock(asks.mutex);
        if (asks.in_flight.count(base)) {
            asks.done.wait(lock, [&] { return !asks.in_flight.count(base); });
            return judged(hrms::last_server_clock(base), true, zone_minutes);
        }
        asks.in_flight.insert(base);
        asks.asked[base] = std::chrono::steady_clock::now();
    }
    // Any answer carries a Date, a refusal too: the registry is asked for, whatever comes of it.
    try {
        make_client(*server)->list_devices();
    } catch (const std::exception&) {
    }
    {
        const std::lock_guard lock(asks.mutex);
        asks.in_flight.erase(base);
    }
    asks.done.notify_all();
    return judged(hrms::last_server_clock(base), true, zone_minutes);
}

std::vector<std::string> clock_check_lines(const ComputerClockCheck& check, bool say_unchecked) {
    std::vector<std::string> lines;
    for (const std::string& p : check.problems) lines.push_back(text::marked(text::Severity::Warning, p));
    if (say_unchecked && !check.not_checked.empty())
        lines.push_back("  This computer's clock could not be checked: " + check.not_checked + ".");
    return lines;
}

void report_clock_check(const ComputerClockCheck& check, Reporter& ui, bool say_unchecked) {
    for (const std::string& line : clock_check_lines(check, say_unchecked)) ui.log(line);
}

}  // namespace actions
