/*
 * Builds the support report as one string: facts about the program, system and server, then a
 * digest of the kept records, then the newest log lines. Records and lines must come in oldest
 * first, since "last" is judged by position and not by comparing times. The token is replaced by
 * *** in the log lines, the records' texts and the push URLs. The caller decides where the text
 * goes.
 */
#include "actions/support_report.h"

#include <QDateTime>
#include <QSysInfo>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "actions/clock_check.h"
#include "text/text_forms.h"

namespace actions {

namespace {

constexpr std::size_t kReportLines = 500;

// Clang is tested first because it defines __GNUC__ too and would otherwise be reported as GCC.
std::string compiler() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "unknown compiler";
#endif
}

// The value of a record's field; empty when it has none.
std::string field(const text::Record& r, const std::string& name) {
    // The first field of that name wins. A missing field and an empty one look the same to the
    // caller.
    for (const auto& [n, v] : r.fields)
        if (n == name) return v;
    return {};
}

// The record's time as "YYYY-MM-DD HH:MM:SS", then what the record says.
std::string stamped(const activity_log::KeptRecord& k, const std::string& text) {
    return "  " + k.day + " " + k.time + "  " + text + "\n";
}

constexpr std::size_t kReportTerminals = 50;  // read-outs of this many terminals at most

// What the kept records say: the last read-out of each terminal, the last failure of each kind, and
// today's runs. Built from the records' fields, never from how a line is worded.
std::string records_text(const std::vector<activity_log::KeptRecord>& records, const std::string& secret) {
    // These point into records, which must stay unchanged until the text is built.
    std::vector<const activity_log::KeptRecord*> readouts, failures, runs;
    // Taken from the newest record, not from the clock, so it has the same form as the days it is
    // compared with.
    const std::string today = records.empty() ? std::string() : records.back().day;
    // Walks from newest to oldest, so the first record met for a terminal or a failure kind is its
    // last one. Inserting at the front brings the lists back to oldest first: read-outs A, B, A
    // are met as A, B, A; the newest A is kept, B goes before it and the oldest A is skipped,
    // which leaves B, A. Once the limit is reached, the terminals read longest ago are left out.
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        const text::Record& r = it->record;
        const auto seen = [&](const std::vector<const activity_log::KeptRecord*>& list, auto same) {
            return std::any_of(list.begin(), list.end(), [&](const auto* k) { return same(k->record); });
        };
        if (r.kind == "read-out" && readouts.size() < kReportTerminals &&
            !seen(readouts, [&](const text::Record& o) { return o.terminal == r.terminal; }))
            readouts.insert(readouts.begin(), &*it);
        // Failures without a kind field compare equal, so they share one entry.
        if (r.kind == "failure" &&
            !seen(failures, [&](const text::Record& o) { return field(o, "kind") == field(r, "kind"); }))
            failures.insert(failures.begin(), &*it);
        // Runs are neither merged nor limited in number.
        if (r.kind == "run" && it->day == today) runs.insert(runs.begin(), &*it);
    }
    const auto masked = [&](std::string s) {
        // The search starts again from the front after each replacement. It is sure to end because
        // a secret of 4 characters or more gives way to 3, so the text shrinks every time; a lower
        // limit would lose that.
        if (secret.size() >= 4)
            for (std::size_t at; (at = s.find(secret)) != std::string::npos;) s.replace(at, secret.size(), "***");
        return s;
    };
    std::string out = "\nLast read-out of each terminal:\n";
    if (readouts.empty()) out += "  (none kept)\n";
    for (const auto* k : readouts)
        out += stamped(*k, k->record.terminal + "  S/N " + field(k->record, "serial") + ", " +
                               field(k->record, "device_name") + ", " + field(k->record, "firmware") + ", platform " +
                               field(k->record, "platform") + ", users " + field(k->record, "enrolled_users") +
                               ", buffer " + field(k->record, "records_in_buffer") + ", push URL " +
                               masked(text::url_for_display(field(k->record, "adms_url"))));
    out += "\nLast failure of each kind:\n";
    if (failures.empty()) out += "  (none kept)\n";
    for (const auto* k : failures)
        out += stamped(*k, field(k->record, "kind") + (k->record.terminal.empty() ? "" : "  " + k->record.terminal) +
                               "  " + masked(k->record.text));
    out += "\nRuns today:\n";
    if (runs.empty()) out += "  (none kept)\n";
    for (const auto* k : runs) out += stamped(*k, k->program + "  " + masked(k->record.text));
    return out;
}

}  // namespace

std::string support_report_text(const SupportReportFacts& facts, const std::vector<std::string>& all_lines,
                                const std::vector<activity_log::KeptRecord>& records) {
    // Copies the tail, so masking leaves the caller's lines alone. Of 1200 lines, those from index
    // 700 on are taken; a list of 500 or fewer is taken whole, as stepping back 500 from its end
    // would pass its start.
    std::vector<std::string> lines(all_lines.size() > kReportLines ? all_lines.end() - kReportLines : all_lines.begin(),
                                   all_lines.end());
    // Nothing logs the token; should a line ever hold it, it is masked here all the same.
    if (facts.secret.size() >= 4)
        for (std::string& line : lines)
            for (std::size_t at; (at = line.find(facts.secret)) != std::string::npos;)
                line.replace(at, facts.secret.size(), "***");
    const int zone = this_computers_zone_minutes();
    char zone_text[16];
    // The sign is written apart and both parts are made positive: 330 gives UTC+05:30 and -210
    // gives UTC-03:30. Taken from the hours, the sign would be lost for -30, whose hours are 0.
    std::snprintf(zone_text, sizeof zone_text, "UTC%c%02d:%02d", zone < 0 ? '-' : '+', std::abs(zone) / 60,
                  std::abs(zone) % 60);
    std::string out = "Tarvexa support report\n";
    out += "Written:     " + QDateTime::currentDateTime().toString(Qt::ISODate).toStdString() + "\n";
    out += "Program:     " + facts.program + " (built " __DATE__ " with " + compiler() + ", Qt " + qVersion() + ")\n";
    out += "System:      " + QSysInfo::prettyProductName().toStdString() + ", kernel " +
           QSysInfo::kernelVersion().toStdString() + " (" + QSysInfo::currentCpuArchitecture().toStdString() + ")\n";
    out += "Time zone:   " + std::string(zone_text) +
           (zone == kTerminalZoneMinutes ? " (IST, as the terminals)" : " (not IST)") + "\n";
    out += "Server:      " +
           (facts.server_url.empty() ? std::string("(none saved)") : text::url_for_display(facts.server_url)) + "\n";
    // The order of the cases matters: the store's problem is told only when no token counts as
    // saved.
    out += "Sync token:  " +
           std::string(facts.token_saved     ? "saved (not shown)"
                       : facts.store_problem ? "could not be read: " + *facts.store_problem
                                             : "none saved") +
           "\n";

    out += records_text(records, facts.secret);
    // Gives the number of lines really listed, which is below the limit when fewer were kept.
    out += "\nLast " + std::to_string(lines.size()) + " log lines:\n";
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace actions
