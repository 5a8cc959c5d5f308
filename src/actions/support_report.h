#pragma once
#include <optional>
#include <string>
#include <vector>

#include "settings/activity_log_file.h"

// A report for whoever supports the installer: what a photo of the screen cannot carry.
namespace actions {

struct SupportReportFacts {
    std::string program;     // "Tarvexa 1.6.1", "tarvexa-cli 1.6.1"
    std::string server_url;  // the saved server's URL (masked in the report); empty: none
    bool token_saved = false;
    std::optional<std::string> store_problem;  // why the credential store could not be read
    std::string secret;                        // the token, to be kept out of the report whatever a line holds
};

// The report's text: the program and its build, the system, the server (its URL masked) and whether a
// token is saved (never the token), this computer's zone, from the kept records the last read-out of
// each terminal, the last failure of each kind and today's runs, then the last 500 log lines (lines and
// records: the kept ones, oldest first).
std::string support_report_text(const SupportReportFacts& facts, const std::vector<std::string>& lines,
                                const std::vector<activity_log::KeptRecord>& records);

}  // namespace actions
