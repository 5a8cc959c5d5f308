// tarvexa-cli: the window's actions as commands, for one terminal or a list of them.
#include <QCoreApplication>
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "actions/build_config.h"
#include "actions/remedy.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "platform/platform.h"
#include "reporting/hand_over.h"
#include "reporting/launcher.h"
#include "reporting/reporter.h"
#include "settings/activity_log_file.h"
#include "settings/credential_store.h"
#include "settings/settings.h"
#include "text/text_forms.h"
#include "zk/stop_request.h"

namespace {

// Starts every run of the command; set once, before Ctrl+C is watched, and never destroyed: the thread
// that takes Ctrl+C may use it until the process ends.
Launcher* launcher = nullptr;

// Ctrl+C: every run's stop is requested (a buffer read in progress ends at once), and runs still
// waiting start already stopped.
void on_interrupt() { launcher->stop_all(); }

void print_out(const std::string& text) { platform::write_out(stdout, text); }

void print_err(const std::string& text) { platform::write_out(stderr, text); }

// A credential store that holds the token read from standard input, and nothing else.
class GivenToken : public CredentialStore {
public:
    explicit GivenToken(std::string token) : token_(std::move(token)) {}
    std::optional<std::string> read() override { return token_; }
    void write(const std::string&) override {}
    std::string describe() const override { return "standard input"; }

private:
    std::string token_;
};

// The largest --targets file read: a line a terminal, so far more terminals than any fleet has.
constexpr std::size_t kMaxTargetsFileBytes = 16u << 20;

// A --targets file, read whole through the one reader of regular files: never cut short, never a FIFO
// or a device waited on.
std::optional<std::string> read_targets_file(const std::string& path, std::string& why) {
    if (auto content = platform::read_regular_file(path, kMaxTargetsFileBytes)) {
        // PowerShell 5.1's ">" and Out-File write UTF-16: read as its text.
        if (auto utf8 = text::utf8_of_file_text(*content)) return utf8;
        why = "its UTF-16 text is not well formed";
        return std::nullopt;
    }
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists())
        why = "no such file";
    else if (!info.isFile())
        why = "not a regular file";
    else if (static_cast<std::size_t>(info.size()) > kMaxTargetsFileBytes)
        why = "larger than " + std::to_string(kMaxTargetsFileBytes >> 20) + " MB, the most a targets file may hold";
    else
        why = "it could not be read";
    return std::nullopt;
}

// The server a command talks to, and the token from store: --server or the saved URL (the built-in
// default when none is saved). Says where the command goes, and why there: a run never talks to a
// server the user did not see.
actions::ServerAccess server_of(const CliRequest& q, const std::shared_ptr<CredentialStore>& store,
                                std::optional<std::string>* store_problem = nullptr) {
    const Settings settings(config_file_beside_program(), store, DEFAULT_HRMS_URL);
    if (store_problem) *store_problem = settings.store_problem();
    actions::ServerAccess server{q.server ? text::base_url(*q.server) : settings.url(), settings.token()};
    const char* source = q.server                                             ? "--server"
                         : settings.document().get("hrms", "url").has_value() ? "saved"
                                                                              : "built-in default";
    if (!server.url.empty())
        (q.json ? print_err : print_out)("Server: " + text::url_for_display(server.url) + " (" + source + ")\n");
    return server;
}

// One run of the command (one terminal's, or the one run of a command without a terminal), as the
// output's thread sees it.
struct CommandOutcome {
    std::optional<actions::TerminalAddress> target;
    bool started = false;
    CommandSummary summary;
};

// The exit code of one run: from its outcome, and for a failure from its kind.
int exit_code_of(const CommandSummary& s) {
    using actions::FailureKind;
    switch (s.outcome) {
        case actions::Outcome::Done:
            return exit_code::kDone;
        case actions::Outcome::Partial:
            return exit_code::kPartial;
        case actions::Outcome::Refused:
        case actions::Outcome::Cancelled:
            return exit_code::kCancelled;
        case actions::Outcome::Failed:
            break;
    }
    switch (s.failure ? s.failure->kind : FailureKind::Other) {
        case FailureKind::BadInput:
            return exit_code::kBadInput;
        case FailureKind::Network:
        case FailureKind::TimedOut:
            return exit_code::kUnreachable;
        case FailureKind::Cancelled:
            return exit_code::kCancelled;
        default:
            return exit_code::kFailed;
    }
}

int combined_exit_code(const std::vector<CommandOutcome>& runs) {
    for (int wanted : {exit_code::kFailed, exit_code::kUnreachable, exit_code::kPartial, exit_code::kBadInput,
                       exit_code::kCancelled})
        for (const CommandOutcome& r : runs)
            if (exit_code_of(r.summary) == wanted) return wanted;
    return exit_code::kDone;
}

// Runs the command once per target (once in all when it needs no terminal), at most request.parallel at
// once, each on a worker of its own that reports through the one hand-over to this thread, which
// prints. Returns the runs in target order.
std::vector<CommandOutcome> run_command(const CliRequest& q, const Command& command,
                                        const actions::ServerAccess& server) {
    auto handover = std::make_shared<HandOver>();
    std::vector<CommandOutcome> runs;
    if (q.needs & kNeedsTerminal)
        for (const actions::TerminalAddress& t : q.targets) runs.push_back({t, false, {}});
    else
        runs.push_back({std::nullopt, false, {}});
    for (auto& r : runs) r.summary.outcome = actions::Outcome::Cancelled;
    const bool prefixed = q.targets_file.has_value();
    const bool progress = !q.json && runs.size() == 1 && platform::stderr_is_terminal();
    // The progress line stands on the terminal until the next log line or the end clears it; both
    // are touched on this thread only.
    auto progress_shown = std::make_shared<bool>(false);
    auto clear_progress = [progress_shown] {
        if (!*progress_shown) return;
        print_err("\r" + std::string(48, ' ') + "\r");
        *progress_shown = false;
    };
    auto show_progress = [progress, progress_shown](ProgressStage stage, std::uint64_t done, std::uint64_t total) {
        if (!progress || total == 0) return;
        const char* what = stage == ProgressStage::Upload ? "Uploading chunks…"
                           : stage == ProgressStage::Scan ? "Hosts probed:"
                                                          : "Reading the device buffer…";
        print_err("\r  " + std::string(what) + " " + std::to_string(done * 100 / total) + "%   ");
        *progress_shown = true;
    };
    // With the CSV on standard output, the lines go to standard error.
    const bool lines_to_stderr = q.out && *q.out == "-";
    auto print_line = [clear_progress, lines_to_stderr](const std::string& line) {
        clear_progress();
        (lines_to_stderr ? print_err : print_out)(line + "\n");
        // Every run is kept with the window's log, for a support report.
        activity_log::append("tarvexa-cli", line);
    };

    auto reporter_for = [&](std::size_t i) {
        const std::string prefix = prefixed && runs[i].target ? "[" + runs[i].target->ip + "] " : std::string();
        auto line = [json = q.json, prefix, print_line](const std::string& msg) {
            // With --json the lines are not printed, but kept all the same.
            if (json) return activity_log::append("tarvexa-cli", prefix + msg);
            // One entry may hold several lines ("\n=== ... ==="); each is printed with the prefix.
            std::size_t at = 0;
            for (;;) {
                const std::size_t end = msg.find('\n', at);
                print_line(prefix + msg.substr(at, end == std::string::npos ? std::string::npos : end - at));
                if (end == std::string::npos) break;
                at = end + 1;
            }
        };
        Reporter ui(handover, {line, {}, {}, show_progress, [](const text::Record& r) {
                                   activity_log::keep_record("tarvexa-cli", r);
                               }});
        return runs[i].target ? ui.for_terminal(runs[i].target->ip + ":" + std::to_string(runs[i].target->port)) : ui;
    };

    std::size_t ended = 0;  // this thread only
    for (std::size_t i = 0; i < runs.size(); ++i)
        launcher->start([&, i, handover](const JobContext& job) {
            const std::shared_ptr<zk::StopRequest>& stop = job.stop();
            Reporter ui = reporter_for(i);
            // A run Ctrl+C stopped before it began stays cancelled.
            if (!stop->requested()) {
                ui.on_ui([&runs, i] { runs[i].started = true; });
                const CommandRun run{q,          runs[i].target.value_or(actions::TerminalAddress{}),
                                     server,     actions::direct_clients(),
                                     print_line, job};
                std::optional<CommandSummary> mismatch = check_expected_serial(run, ui);
                CommandSummary summary = mismatch ? std::move(*mismatch) : command.run(run, ui);
                // A run that Ctrl+C broke off was cancelled rather than failed.
                if (stop->requested() && summary.outcome == actions::Outcome::Failed)
                    summary.outcome = actions::Outcome::Cancelled;
                ui.on_ui([&runs, &q, i, summary = std::move(summary), clear_progress, prefixed]() mutable {
                    clear_progress();
                    runs[i].summary = std::move(summary);
                    // A script reads each terminal's object as soon as it ends, with its row in the file.
                    if (q.json && runs[i].summary.json_object)
                        print_out(json_of(q, runs[i].target, runs[i].summary, prefixed ? i + 1 : 0)
                                      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                                  "\n");
                });
            }
            // The last run to end stops the loop, after everything it reported.
            ui.on_ui([&ended, &runs] {
                if (++ended == runs.size()) QCoreApplication::quit();
            });
        });
    QCoreApplication::exec();
    // Every run has reported its end; its worker lets go of the hand-over before this returns.
    launcher->wait_idle();
    return runs;
}

std::string counters_text(const actions::Counters& counters) {
    std::string out;
    for (const auto& [name, value] : counters) out += (out.empty() ? "" : " ") + name + "=" + std::to_string(value);
    return out.empty() ? "-" : out;
}

// How a fleet's runs came out, in counts by what a script does next ("192 verified, 5 differ, 3
// unreachable"), in a fixed order; kinds with none are left out.
std::vector<std::pair<std::string, std::size_t>> fleet_counts(const CliRequest& q,
                                                              const std::vector<CommandOutcome>& runs) {
    std::vector<std::pair<std::string, std::size_t>> counts = {{q.command == "verify" ? "verified" : "done", 0},
                                                               {"differ", 0},
                                                               {"failed", 0},
                                                               {"partial", 0},
                                                               {"unreachable", 0},
                                                               {"refused", 0},
                                                               {"cancelled", 0},
                                                               {"bad input", 0}};
    for (const CommandOutcome& r : runs) {
        const CommandSummary& s = r.summary;
        const bool differs = s.failure && s.failure->kind == actions::FailureKind::Differs;
        switch (exit_code_of(s)) {
            case exit_code::kDone:
                ++counts[0].second;
                break;
            case exit_code::kFailed:
                ++counts[differs ? 1 : 2].second;
                break;
            case exit_code::kPartial:
                ++counts[3].second;
                break;
            case exit_code::kUnreachable:
                ++counts[4].second;
                break;
            case exit_code::kCancelled:
                ++counts[s.outcome == actions::Outcome::Refused ? 5 : 6].second;
                break;
            default:
                ++counts[7].second;
                break;
        }
    }
    std::erase_if(counts, [](const auto& c) { return c.second == 0; });
    return counts;
}

// A fleet row's outcome by its cause ("unreachable", "timed out", "refused"), and, for a failure, the
// first line of why.
std::string row_outcome(const CommandSummary& s) {
    std::string outcome = actions::outcome_name(s.outcome);
    if (s.failure && s.outcome != actions::Outcome::Done) {
        using actions::FailureKind;
        if (s.failure->kind == FailureKind::Network) outcome = "unreachable";
        if (s.failure->kind == FailureKind::TimedOut) outcome = "timed out";
        if (s.failure->kind == FailureKind::DeviceRefused || s.failure->kind == FailureKind::RefusedByServer)
            outcome = "refused";
    }
    return outcome;
}

// The run of the day, kept for a support report: the command, its terminals and how they came out.
void keep_run_record(const CliRequest& q, const std::vector<CommandOutcome>& runs) {
    const int exit = combined_exit_code(runs);
    std::string outcome;
    for (const auto& [name, n] : fleet_counts(q, runs))
        outcome += (outcome.empty() ? "" : ", ") + std::to_string(n) + " " + name;
    const std::string terminals = q.targets_file ? *q.targets_file + " (" + std::to_string(runs.size()) + " terminals)"
                                  : !runs.empty() && runs[0].target
                                      ? runs[0].target->ip + ":" + std::to_string(runs[0].target->port)
                                      : std::string("-");
    activity_log::keep_record("tarvexa-cli",
                              {"run",
                               {},
                               q.command + " " + terminals + ": " + outcome + " (exit " + std::to_string(exit) + ")",
                               {{"command", q.command},
                                {"terminals", terminals},
                                {"outcome", outcome},
                                {"exit_code", std::to_string(exit)}}});
}

int report_runs(const CliRequest& q, const std::vector<CommandOutcome>& runs, double seconds) {
    std::string table;
    for (const CommandOutcome& r : runs) {
        const CommandSummary& s = r.summary;
        if (q.json) {
            // Each run's object was printed as it ended; one that never started gets its object now.
            if (!r.started && s.json_object)
                print_out(json_of(q, r.target, s, q.targets_file ? static_cast<std::size_t>(&r - runs.data()) + 1 : 0)
                              .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                          "\n");
        } else if (r.target) {
            const std::string why = s.error.empty() || s.outcome == actions::Outcome::Refused
                                        ? ""
                                        : "  " + s.error.substr(0, s.error.find('\n'));
            table += padded(r.target->ip + ":" + std::to_string(r.target->port), 22) +
                     padded(s.serial.empty() ? "-" : text::shown(s.serial), 18) + padded(row_outcome(s), 12) +
                     counters_text(s.counters) + why + "\n";
        }
    }
    if (q.targets_file) {
        const auto counts = fleet_counts(q, runs);
        char took[32];
        std::snprintf(took, sizeof took, "%.1f", seconds);
        if (q.json) {
            nlohmann::ordered_json j;
            auto& summary = j["summary"] = nlohmann::ordered_json::object();
            summary["terminals"] = runs.size();
            for (const auto& [name, n] : counts) summary[name] = n;
            summary["seconds"] = std::round(seconds * 10) / 10;
            summary["exit_code"] = combined_exit_code(runs);
            print_out(j.dump() + "\n");
        } else {
            std::string line;
            for (const auto& [name, n] : counts) line += (line.empty() ? "" : ", ") + std::to_string(n) + " " + name;
            // The rows refused (a record holding another serial, say), each with why: the ones to look at.
            std::string refused;
            for (const CommandOutcome& r : runs)
                if (r.target && r.summary.outcome == actions::Outcome::Refused)
                    refused +=
                        "  " + padded(r.target->ip + ":" + std::to_string(r.target->port), 22) + r.summary.error + "\n";
            print_out("\nSummary:\n" + padded("Terminal", 22) + padded("Serial", 18) + padded("Outcome", 12) +
                      "Counters\n" + table + (refused.empty() ? "" : "\nRefused:\n" + refused) + "\nSummary: " + line +
                      " — " + std::to_string(runs.size()) + " terminals in " + took + " s\n");
        }
    }
    keep_run_record(q, runs);
    return combined_exit_code(runs);
}

// A rollout sheet (a targets file for a command that binds records): every row must name its record.
// A device_id filled in for a terminal is the installer's word that it is to be onboarded, restart
// included, so the rows are not asked about one by one; a record that holds another serial is still
// refused without --yes. The exit code when it cannot go ahead; nullopt when it can.
std::optional<int> check_rollout(CliRequest& q) {
    if (!(q.needs & kNeedsRecord)) return std::nullopt;
    std::string missing;
    for (const actions::TerminalAddress& t : q.targets)
        if (!t.device_id) missing += (missing.empty() ? "" : ", ") + t.ip;
    if (!missing.empty()) {
        print_err("tarvexa-cli: " + *q.targets_file + ": no device_id for " + missing +
                  ": fill in the record each terminal is bound to\n");
        return exit_code::kBadInput;
    }
    q.restarts_confirmed = true;
    return std::nullopt;
}

// The server a command that talks to it reaches: --server or the saved URL, and the token from standard
// input (--token-stdin) or the credential store when the command needs one; nullopt, said on standard
// error, when it cannot be reached with what is given. Warns of a token sent over plain http.
std::optional<actions::ServerAccess> server_to_reach(const CliRequest& q) {
    std::shared_ptr<CredentialStore> store;
    if (q.token_stdin) {
        std::string line;
        std::getline(std::cin, line);
        store = std::make_shared<GivenToken>(text::trimmed(line));
    } else if (q.needs & kNeedsToken) {
        store = std::make_shared<KeychainCredentialStore>();
    } else {
        store = std::make_shared<GivenToken>("");
    }
    std::optional<std::string> store_problem;
    actions::ServerAccess server = server_of(q, store, &store_problem);
    if (const auto problem = actions::server_problem(server, store_problem, q.needs & kNeedsToken)) {
        print_err("tarvexa-cli: " + problem->text + "\n");
        return std::nullopt;
    }
    // The terminal is pointed at HTTPS whenever the server's URL says so; --http cannot undo that.
    if (q.http && server.url.rfind("https://", 0) == 0) {
        print_err("tarvexa-cli: --http points the terminal at plain HTTP, but the server's URL is " +
                  text::url_for_display(server.url) + ": leave --http out, or give an http:// URL with --server\n");
        return std::nullopt;
    }
    if (q.needs & kNeedsToken)
        if (const auto warning = actions::plain_http_warning(server.url))
            (q.json ? print_err : print_out)(*warning + "\n");
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything can hold the token.
    platform::keep_secrets_out_of_core_dumps();
    QCoreApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvexa-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(APP_VERSION));
    platform::use_utf8_output();
    actions::set_front_end(actions::FrontEnd::Tool);

    ParseResult parsed = parse_command_line(QCoreApplication::arguments());
    if (!parsed.request) {
        (parsed.to_stderr ? print_err : print_out)(parsed.message);
        return parsed.exit;
    }
    CliRequest q = std::move(*parsed.request);
    if (q.targets_file) {
        std::string why;
        const auto content = read_targets_file(*q.targets_file, why);
        if (!content) {
            print_err("tarvexa-cli: cannot read " + *q.targets_file + ": " + why + "\n");
            return exit_code::kBadInput;
        }
        q.targets = parse_targets(*content, *q.targets_file, why);
        if (q.targets.empty()) {
            print_err("tarvexa-cli: " + why + "\n");
            return exit_code::kBadInput;
        }
        if (const auto refused = check_rollout(q)) return *refused;
    }
    actions::ServerAccess server;
    if (q.needs & kReadsToken) {
        // login: where it saves is said first, and the token is asked for only when that URL can be
        // saved; before Ctrl+C is watched, so that Ctrl+C ends the prompt as it ends any program.
        server = server_of(q, std::make_shared<GivenToken>(""));
        if (!actions::server_url_problem(text::base_url(server.url)))
            server.token =
                platform::read_secret_line("Sync token (SYNC_API_TOKEN; not shown as you type): ").value_or("");
    }
    launcher = new Launcher(static_cast<std::size_t>(q.parallel));
    platform::watch_interrupts(on_interrupt);
    if ((q.needs & kNeedsServer) && !(q.needs & kReadsToken)) {
        const auto reached = server_to_reach(q);
        if (!reached) return exit_code::kBadInput;
        server = *reached;
    } else if (q.needs & kChecksClock) {
        // The clock is compared with the server's Date: any answer carries one, so its URL is enough (no
        // token). The built-in default is not one the user set up: no request goes there.
        const Settings settings(config_file_beside_program(), std::make_shared<GivenToken>(""), "");
        server.url = text::base_url(q.server.value_or(settings.url()));
    }
    const auto print_kept = [&q](const std::string& line) {
        (q.json ? print_err : print_out)(line + "\n");
        activity_log::append("tarvexa-cli", line);
    };
    if (const auto refused = check_clock_for_fleet(q, server, print_kept)) return *refused;
    const auto started = std::chrono::steady_clock::now();
    auto runs = run_command(q, *find_command(q.command), server);
    return report_runs(q, runs, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}
