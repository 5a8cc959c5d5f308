#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_result.h"
#include "actions/server_access.h"
#include "cli/command_line.h"
#include "reporting/job_context.h"
#include "zk/stop_request.h"

#include <nlohmann/json_fwd.hpp>

class Reporter;

// What one command's run is given.
struct CommandRun {
    const CliRequest& request;
    actions::TerminalAddress target;  // the terminal, for a command that needs one
    actions::ServerAccess server;
    actions::ServerClientFactory make_client = actions::direct_clients();
    // Prints a line to standard output, whatever --json says. Output's thread only: a worker hands it
    // over with Reporter::on_ui.
    std::function<void(const std::string&)> print;
    // This run's job on the launcher. Its stop is requested on Ctrl+C (a buffer read in progress ends
    // at once), and by the run itself when it has seen enough (watch --count).
    const JobContext& job;
};

// A run's account for scripts, built from the action's typed result.
struct CommandSummary {
    actions::Outcome outcome = actions::Outcome::Done;
    std::string serial;
    actions::Counters counters;
    std::string error;
    std::optional<actions::Failure> failure;  // the kind of failure, with error
    bool json_object = true;  // --json prints an object for this run (a scan prints its terminals instead)
    // Further members of the run's JSON object, after the common ones (a verify's settings).
    std::shared_ptr<const nlohmann::ordered_json> details = {};
};

// What a command needs before it runs.
// kReadsToken: the command is given a new token, read from standard input (unechoed from a terminal).
// kOneTerminal: it takes one terminal, never --targets.
enum CommandNeeds : unsigned {
    kNeedsNothing = 0,
    kNeedsTerminal = 1,
    kNeedsServer = 2,
    kNeedsToken = 4,
    kReadsToken = 8,
    kOneTerminal = 16,
    kTakesFiles = 32,    // FILE arguments after the command
    kNeedsRecord = 64,   // a server record: --device-id, or a targets file's device_id column
    kChecksClock = 128,  // checks this computer's clock against the server's (before writing it, or in a read-out)
};

// One command of the tool: its name, its line in the help, what it needs, what it runs (on a worker
// thread, reporting through ui; never raises), and the options it takes besides --json and those its
// needs bring (a terminal's --ip, --port, --key, --targets, --parallel, --timeout; the server's --server
// and --token-stdin).
struct Command {
    const char* name;
    const char* help;  // "  name [options]   what it does"
    unsigned needs;
    CommandSummary (*run)(const CommandRun& run, Reporter& ui);
    std::vector<std::string> options = {};
    std::vector<std::string> required = {};  // of options, those it cannot run without

    bool takes(const std::string& option) const;
};

// Every command, in the order the help lists them.
const std::vector<Command>& commands();
// nullptr when there is no such command.
const Command* find_command(const std::string& name);

// A fleet (--targets) of a command that writes this computer's time: its clock checked once, before any
// terminal is touched, what was found printed once; the exit code when the fleet is refused (nothing is
// sent to any terminal), nullopt to go on, each run then without a check of its own.
std::optional<int> check_clock_for_fleet(CliRequest& q, const actions::ServerAccess& server,
                                         const std::function<void(const std::string&)>& print);

// Before a run on a target with an expected serial (a targets file's serial column): reads the
// terminal's serial and, when it reports another, the run's failed summary (the command does not run).
std::optional<CommandSummary> check_expected_serial(const CommandRun& run, Reporter& ui);

// The run's JSON object for a script; row: its row among the targets (1 the first), 0 for none.
nlohmann::ordered_json json_of(const CliRequest& q, const std::optional<actions::TerminalAddress>& target,
                               const CommandSummary& s, std::size_t row);

// s with blanks after it to width characters (not bytes), for the tool's columns.
std::string padded(std::string s, std::size_t width);
