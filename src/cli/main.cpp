// tarvexa-cli: the window's actions as commands, for one terminal or a list of them.
#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/build_config.h"
#include "app/reporter.h"
#include "app/ui_handover.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/outcome.h"
#include "cli/terminal_action.h"
#include "device/lan_scanner.h"
#include "settings/credential_store.h"
#include "settings/settings.h"
#include "text/text_forms.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) {
    interrupted = 1;
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl+C ends the tool at once
}

void print_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_err(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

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

std::optional<std::string> read_file(const std::string& path, std::string& why) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString().toStdString();
        return std::nullopt;
    }
    const QByteArray bytes = f.read(4 << 20);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// One terminal's run, as the output's thread sees it.
struct TerminalRun {
    Target target;
    std::vector<std::string> lines;
    std::string status;
    bool started = false;
    bool refused = false;
};

// Runs the action on every target, at most request.parallel at once, each on a worker of its own that
// reports through the one hand-over to this thread, which prints. Returns the runs in target order.
std::vector<TerminalRun> run_terminals(const CliRequest& q, const ServerAccess& server) {
    auto handover = std::make_shared<UiHandOver>();
    std::vector<TerminalRun> runs(q.targets.size());
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i].target = q.targets[i];
    const bool prefixed = q.targets_file.has_value();
    const bool progress = !q.json && runs.size() == 1 && console::stderr_is_terminal();
    // The progress line stands on the terminal until the next log line or the end clears it; both
    // are touched on this thread only.
    auto progress_shown = std::make_shared<bool>(false);
    auto clear_progress = [progress_shown] {
        if (!*progress_shown) return;
        print_err("\r" + std::string(48, ' ') + "\r");
        *progress_shown = false;
    };

    auto reporter_for = [&](std::size_t i) {
        return Reporter(
            handover,
            [&runs, i, prefixed, json = q.json, clear_progress](const std::string& msg) {
                clear_progress();
                // One entry may hold several lines ("\n=== ... ==="); each is printed with the prefix.
                std::size_t at = 0;
                for (;;) {
                    const std::size_t end = msg.find('\n', at);
                    const std::string piece = msg.substr(at, end == std::string::npos ? std::string::npos : end - at);
                    runs[i].lines.push_back(piece);
                    if (!json) print_out((prefixed ? "[" + runs[i].target.ip + "] " : std::string()) + piece + "\n");
                    if (end == std::string::npos) break;
                    at = end + 1;
                }
            },
            [&runs, i](const std::string& status) { runs[i].status = status; });
    };
    SectionPunchBackfill::PullView view;
    view.set_pull_status = [](const std::string&) {};
    auto show = [progress, progress_shown](const std::string& what, std::uint64_t done, std::uint64_t total) {
        if (!progress || total == 0) return;
        print_err("\r  " + what + " " + std::to_string(done * 100 / total) + "%   ");
        *progress_shown = true;
    };
    view.show_read_progress = [show](std::uint64_t d, std::uint64_t t) { show("Reading the device buffer…", d, t); };
    view.show_upload_progress = [show](std::uint64_t d, std::uint64_t t) { show("Uploading chunks…", d, t); };
    view.hide_progress = clear_progress;

    std::atomic<std::size_t> next{0};
    const std::size_t workers = std::min<std::size_t>(runs.size(), static_cast<std::size_t>(q.parallel));
    std::atomic<std::size_t> workers_left{workers};
    std::vector<std::thread> pool;
    for (std::size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&, handover] {
            for (;;) {
                const std::size_t i = next++;
                if (i >= runs.size() || interrupted) break;
                Reporter ui = reporter_for(i);
                ui.on_ui([&runs, i] { runs[i].started = true; });
                const Ran ran = run_terminal_action(q, runs[i].target, server, ui, view);
                ui.on_ui([&runs, i, ran, &view] {
                    view.hide_progress();
                    runs[i].refused = ran == Ran::Refused;
                });
            }
            // The last worker to end stops the loop, after everything it reported.
            if (--workers_left == 0) Reporter(handover, {}, {}).on_ui([] { QCoreApplication::quit(); });
        });
    }
    QCoreApplication::exec();
    for (auto& t : pool) t.join();
    return runs;
}

std::string counters_text(const TerminalAccount& a) {
    std::string out;
    for (const auto& [name, value] : a.counters) out += (out.empty() ? "" : " ") + name + "=" + std::to_string(value);
    return out.empty() ? "-" : out;
}

std::string padded(std::string s, std::size_t width) {
    std::size_t shown = 0;
    for (unsigned char c : s) shown += (c & 0xC0) != 0x80;
    if (shown < width) s.append(width - shown, ' ');
    return s;
}

int report_runs(const CliRequest& q, const std::vector<TerminalRun>& runs) {
    std::vector<Outcome> outcomes;
    std::string table;
    for (const TerminalRun& r : runs) {
        const TerminalAccount a = account_of(r.lines, r.status, r.started, r.refused);
        outcomes.push_back(a.outcome);
        if (q.json) {
            nlohmann::ordered_json j;
            if (!r.target.ip.empty()) {
                j["ip"] = r.target.ip;
                j["port"] = r.target.port;
            }
            j["action"] = q.command;
            j["outcome"] = outcome_name(a.outcome);
            j["serial"] = a.serial.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(a.serial);
            j["counters"] = nlohmann::ordered_json::object();
            for (const auto& [name, value] : a.counters) j["counters"][name] = value;
            j["error"] = a.error.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(a.error);
            print_out(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        } else {
            table += padded(r.target.ip + ":" + std::to_string(r.target.port), 22) +
                     padded(a.serial.empty() ? "-" : a.serial, 18) + padded(outcome_name(a.outcome), 11) +
                     counters_text(a) + "\n";
        }
    }
    if (!q.json && q.targets_file)
        print_out("\nSummary:\n" + padded("Terminal", 22) + padded("Serial", 18) + padded("Outcome", 11) +
                  "Counters\n" + table);
    return combined_exit_code(outcomes);
}

int run_scan(const CliRequest& q) {
    ScanPlan plan;
    if (q.range)
        plan.addresses = *hosts_in_range(*q.range);
    else
        plan = this_computers_networks();
    for (const std::string& note : plan.notes)
        if (!q.json) print_out(note + "\n");
    if (!q.json) print_out(scan_start_text(plan.addresses.size(), q.scan_port) + "\n");
    LanScanner scanner(plan.addresses, q.scan_port);
    const bool progress = !q.json && console::stderr_is_terminal();
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            if (interrupted) scanner.cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    std::mutex out;
    const auto found = scanner.run(
        [&](const FoundTerminal& t) {
            std::lock_guard lock(out);
            if (progress) print_err("\r" + std::string(40, ' ') + "\r");
            if (q.json) {
                nlohmann::ordered_json j;
                j["ip"] = t.ip;
                j["port"] = t.port;
                j["transport"] = t.transport == zk::Transport::Tcp ? "TCP" : "UDP";
                j["comm_key_required"] = t.comm_key_required;
                j["serial"] = t.serial_number;
                j["device_name"] = t.device_name;
                print_out(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
            } else {
                print_out("  " + padded(t.ip + ":" + std::to_string(t.port), 22) +
                          (t.transport == zk::Transport::Tcp ? "TCP  " : "UDP  ") +
                          (t.comm_key_required ? std::string("comm key required")
                                               : padded(t.serial_number, 18) + t.device_name) +
                          "\n");
            }
        },
        [&](std::size_t n, std::size_t total) {
            std::lock_guard lock(out);
            if (progress) print_err("\r  " + std::to_string(n) + " of " + std::to_string(total) + " hosts probed");
        });
    done = true;
    watch.join();
    if (progress) print_err("\r" + std::string(40, ' ') + "\r");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!q.json) print_out(scan_end_text(plan.addresses.size(), found.size(), seconds, scanner.cancelled()) + "\n");
    return scanner.cancelled() ? exit_code::kCancelled : exit_code::kDone;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvexa-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(APP_VERSION));
    console::use_utf8_output();

    ParseResult parsed = parse_command_line(QCoreApplication::arguments());
    if (!parsed.request) {
        (parsed.to_stderr ? print_err : print_out)(parsed.message);
        return parsed.exit;
    }
    CliRequest q = std::move(*parsed.request);
    if (q.targets_file) {
        std::string why;
        const auto content = read_file(*q.targets_file, why);
        if (!content) {
            print_err("tarvexa-cli: cannot read " + *q.targets_file + ": " + why + "\n");
            return exit_code::kBadInput;
        }
        q.targets = parse_targets(*content, *q.targets_file, why);
        if (q.targets.empty()) {
            print_err("tarvexa-cli: " + why + "\n");
            return exit_code::kBadInput;
        }
    }
    std::signal(SIGINT, on_interrupt);
    if (q.command == "scan") return run_scan(q);

    ServerAccess server;
    if (q.needs_server()) {
        std::shared_ptr<CredentialStore> store;
        if (q.token_stdin) {
            std::string line;
            std::getline(std::cin, line);
            store = std::make_shared<GivenToken>(text::trimmed(line));
        } else if (q.needs_token()) {
            store = std::make_shared<KeychainCredentialStore>();
        } else {
            store = std::make_shared<GivenToken>("");
        }
        const Settings settings(config_file_beside_program(), store, DEFAULT_HRMS_URL);
        server.url = q.server ? text::base_url(*q.server) : settings.url();
        server.token = settings.token();
        if (q.needs_token() && text::trimmed(server.token).empty()) {
            print_err(
                "tarvexa-cli: no sync token: save one in the window's section ①, or pass it with --token-stdin\n");
            return exit_code::kBadInput;
        }
        if (server.url.empty()) {
            print_err("tarvexa-cli: no HRMS server URL: save one in the window's section ①, or pass --server URL\n");
            return exit_code::kBadInput;
        }
    }
    // The registry listing needs no terminal: it runs as one run without a device.
    if (q.command == "devices") q.targets = {Target{}};
    return report_runs(q, run_terminals(q, server));
}
