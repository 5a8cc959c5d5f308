#include "actions/support_report.h"

#include <QDateTime>
#include <QSysInfo>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

#include "actions/clock_check.h"
#include "text/text_forms.h"

namespace actions {

namespace {

constexpr std::size_t kReportLines = 500;

std::string compiler() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "unknown compiler";
#endif
}

}  // namespace

std::string support_report_text(const SupportReportFacts& facts, const std::vector<std::string>& all_lines) {
    std::vector<std::string> lines(all_lines.size() > kReportLines ? all_lines.end() - kReportLines : all_lines.begin(),
                                   all_lines.end());
    // Nothing logs the token; should a line ever hold it, it is masked here all the same.
    if (facts.secret.size() >= 4)
        for (std::string& line : lines)
            for (std::size_t at; (at = line.find(facts.secret)) != std::string::npos;)
                line.replace(at, facts.secret.size(), "***");
    const int zone = this_computers_zone_minutes();
    char zone_text[16];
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
    out += "Sync token:  " +
           std::string(facts.token_saved     ? "saved (not shown)"
                       : facts.store_problem ? "could not be read: " + *facts.store_problem
                                             : "none saved") +
           "\n";

    // The last read-out: its block of lines, from the connect to the push address.
    std::vector<std::string> readout;
    for (std::size_t i = lines.size(); i-- > 0;)
        if (lines[i].find("Connected. Reading device info...") != std::string::npos) {
            for (std::size_t j = i; j < lines.size() && j < i + 9; ++j) readout.push_back(lines[j]);
            break;
        }
    out += "\nLast read-out:\n";
    if (readout.empty()) out += "  (none in the kept log)\n";
    for (const std::string& l : readout) out += "  " + l + "\n";

    std::vector<std::string> failures;
    for (const std::string& l : lines)
        if (l.find("✗ ") != std::string::npos || l.find("⚠ ") != std::string::npos) failures.push_back(l);
    if (failures.size() > 20) failures.erase(failures.begin(), failures.end() - 20);
    out += "\nLast failures and warnings:\n";
    if (failures.empty()) out += "  (none in the kept log)\n";
    for (const std::string& l : failures) out += "  " + l + "\n";

    out += "\nLast " + std::to_string(lines.size()) + " log lines:\n";
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace actions
