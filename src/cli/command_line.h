#pragma once
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/terminal_address.h"

// Exit codes a script can rely on. A run's code follows from its outcome and the kind of its failure
// (exit_code_of); a run over several terminals exits with the first of 1, 5, 2, 3, 4 that one of its
// terminals has.
namespace exit_code {
constexpr int kDone = 0;
constexpr int kFailed = 1;       // any failure not listed below: refused by the terminal or the server, a
                                 // bad answer, a setting that differs, a file that cannot be written
constexpr int kPartial = 2;      // some upload chunks failed or are unconfirmed
constexpr int kBadInput = 3;     // nothing was contacted
constexpr int kCancelled = 4;    // Ctrl+C, or a confirmation the window would ask without --yes
constexpr int kUnreachable = 5;  // the terminal or the server could not be reached or did not answer in time
}  // namespace exit_code

// A command line, checked. Every field holds what the user gave or its default.
struct CliRequest {
    std::string command;  // "info", "scan", "devices", "register", "push-config", "sync-time", ...
    std::vector<actions::TerminalAddress> targets;
    std::optional<std::string> from, to;  // date bounds, checked, without blanks around them
    std::optional<std::string> server;    // --server URL, instead of the saved one
    std::optional<long long> device_id;   // register
    std::optional<std::string> out;       // csv
    std::optional<std::string> range;     // scan
    bool all_networks = false;            // scan: virtual adapters and tunnels too
    std::uint16_t scan_port = 4370;
    bool http = false;                             // push-config, verify: plain HTTP unless the URL says https
    bool verify = false;                           // push-config, fix-time: verify after the restart
    std::optional<long long> watch_seconds;        // watch --for
    std::optional<long long> watch_count;          // watch --count
    std::optional<long long> first_punch_seconds;  // onboard --first-punch
    std::optional<std::string> csv_out;            // scan --csv
    std::optional<std::string> save;               // pull --save: the punch file
    std::vector<std::string> files;                // upload's FILE arguments
    bool restarts_confirmed = false;               // a rollout sheet: each row's device_id is its go-ahead
    bool clock_checked = false;                    // a fleet's clock, checked once before any terminal
    bool yes = false;
    bool json = false;
    bool token_stdin = false;
    int parallel = 64;
    int timeout_seconds = 10;                  // each wait for a terminal's answer
    std::optional<std::string> targets_file;   // --targets: read by the caller, which fills targets
    std::optional<std::string> ip, port, key;  // as given; resolve_needs turns them into targets
    unsigned needs = 0;                        // the command's CommandNeeds
};

// What parsing came to: a request, or the text to print and the exit code (usage, --help, --version).
struct ParseResult {
    std::optional<CliRequest> request;
    std::string message;
    bool to_stderr = true;
    int exit = exit_code::kBadInput;
};

ParseResult parse_command_line(const QStringList& arguments);

// What the command's needs make of the options once they are read: its terminal from --ip, --port and
// --key (or a --targets file to read), the server a --verify needs, the options that exclude each
// other. Why the request cannot run, or nullopt.
std::optional<std::string> resolve_needs(CliRequest& q);

// The targets of a --targets file: a header row naming the columns (ip; port, key, serial and device_id
// optional; in any case and order; others ignored), then one terminal per row. A row that cannot be read names
// its line number; then nothing runs.
std::vector<actions::TerminalAddress> parse_targets(const std::string& content, const std::string& file_name,
                                                    std::string& error);
