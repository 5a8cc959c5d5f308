#include "cli/command_line.h"

#include <QCommandLineParser>
#include <sstream>

#include "actions/build_config.h"
#include "actions/date_range.h"
#include "cli/commands.h"
#include "device/lan_scanner.h"
#include "settings/atomic_file.h"
#include "text/date_time.h"
#include "text/text_forms.h"

namespace {

std::string command_help() {
    std::string help = "Commands:\n";
    for (const Command& c : commands()) help += std::string(c.help) + "\n";
    return help +
           "\nExit codes: 0 done, 1 failed, 2 partial (some chunks failed), 3 bad input, 4 cancelled or refused\n"
           "without --yes, 5 unreachable (a terminal or the server could not be reached or did not answer in\n"
           "time). Over several terminals: the first of 1, 5, 2, 3, 4 that one of them has.";
}

// A whole number in [min, max].
std::optional<long long> whole_number(const std::string& field, long long min, long long max) {
    const auto v = text::parse_whole_number(field);
    if (!v || *v < min || *v > max) return std::nullopt;
    return v;
}

}  // namespace

ParseResult parse_command_line(const QStringList& arguments) {
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Tarvexa's actions for scripts: one terminal, or a list of them.\n\n") +
                                QString::fromStdString(command_help()));
    const QCommandLineOption help = p.addHelpOption();
    const QCommandLineOption version = p.addVersionOption();
    auto value_option = [&](const char* name, const char* text, const char* value_name) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value_name));
        p.addOption(o);
        return o;
    };
    auto flag = [&](const char* name, const char* text) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromUtf8(text));
        p.addOption(o);
        return o;
    };
    const auto ip = value_option("ip", "The terminal's IP address.", "address");
    const auto port = value_option("port", "The terminal's port (default 4370).", "port");
    const auto key = value_option("key", "The terminal's comm key (default 0).", "key");
    const auto from = value_option("from", "First day of the range, YYYY-MM-DD.", "date");
    const auto to = value_option("to", "Last day of the range, YYYY-MM-DD.", "date");
    const auto server = value_option("server", "The HRMS server's URL, instead of the saved one.", "url");
    const auto device_id = value_option("device-id", "register: the HRMS device record's id.", "id");
    const auto out = value_option("out", "csv: the file to write; - for standard output.", "file");
    const auto range = value_option("range", "scan: the addresses to probe, e.g. 192.168.1.0/24.", "cidr");
    const auto targets = value_option("targets", "A CSV of terminals (ip,port,key with a header row).", "file");
    const auto parallel = value_option("parallel", "With --targets: terminals at once (default 4).", "n");
    const auto watch_for =
        value_option("for", "watch: stop after this many seconds (default: until Ctrl+C).", "seconds");
    const auto http = flag("http", "push-config, verify: point the terminal at HTTP rather than HTTPS.");
    const auto verify = flag("verify",
                             "push-config, fix-time: wait for the terminal to come back after its restart (up to "
                             "120 s), then verify its configuration.");
    const auto yes = flag("yes", "Answer the window's confirmations with Yes.");
    const auto json = flag("json", "Print one JSON object per terminal instead of the log lines.");
    const auto token_stdin = flag("token-stdin", "Read the sync token from the first line of standard input.");
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("One of the commands above."));

    ParseResult r;
    const std::string usage = p.helpText().toStdString();
    auto bad = [&](const std::string& why, bool with_usage = true) {
        r.message = "tarvexa-cli: " + why + "\n" +
                    (with_usage ? "Usage: tarvexa-cli [options] command\n"
                                  "Run 'tarvexa-cli --help' for the commands and their options.\n"
                                : std::string());
        r.exit = exit_code::kBadInput;
        return r;
    };
    if (!p.parse(arguments)) return bad(p.errorText().toStdString());
    if (p.isSet(help)) {
        r.message = usage;
        r.to_stderr = false;
        r.exit = exit_code::kDone;
        return r;
    }
    if (p.isSet(version)) {
        r.message = "tarvexa-cli " APP_VERSION "\n";
        r.to_stderr = false;
        r.exit = exit_code::kDone;
        return r;
    }
    const QStringList positional = p.positionalArguments();
    if (positional.size() != 1) return bad(positional.isEmpty() ? "no command given" : "one command at a time");
    CliRequest q;
    q.command = positional[0].toStdString();
    const Command* command = find_command(q.command);
    if (!command) return bad("unknown command " + text::quoted(q.command));
    q.needs = command->needs;
    auto text_of = [&](const QCommandLineOption& o) { return p.value(o).toStdString(); };

    for (const auto* o : {&from, &to}) {
        if (!p.isSet(*o)) continue;
        const std::string s = text::trimmed(text_of(*o));
        if (s.empty()) continue;
        if (!text::parse_date_bound(s))
            return bad(actions::invalid_date_text(o == &from ? "From date" : "To date", s), false);
        (o == &from ? q.from : q.to) = s;
    }
    if (p.isSet(server)) q.server = text::trimmed(text_of(server));
    q.http = p.isSet(http);
    q.verify = p.isSet(verify);
    if (q.verify && q.command != "push-config" && q.command != "fix-time")
        return bad("--verify goes with push-config and fix-time");
    // The verify compares with what push-config writes for the server's URL.
    if (q.verify) q.needs |= kNeedsServer;
    if (p.isSet(watch_for)) {
        if (q.command != "watch") return bad("--for goes with watch");
        q.watch_seconds = whole_number(text_of(watch_for), 1, 7 * 24 * 3600);
        if (!q.watch_seconds) return bad("--for takes a number of seconds from 1 to 604800");
    }
    q.yes = p.isSet(yes);
    q.json = p.isSet(json);
    q.token_stdin = p.isSet(token_stdin);
    if (p.isSet(parallel)) {
        const auto n = whole_number(text_of(parallel), 1, 64);
        if (!n) return bad("--parallel takes a number from 1 to 64");
        q.parallel = static_cast<int>(*n);
    }
    if (q.command == "register") {
        if (!p.isSet(device_id)) return bad("register needs --device-id N");
        q.device_id = whole_number(text_of(device_id), 0, std::numeric_limits<long long>::max());
        if (!q.device_id) return bad("--device-id takes a whole number");
    }
    if (q.command == "csv") {
        if (!p.isSet(out) || text_of(out).empty()) return bad("csv needs --out FILE");
        q.out = text_of(out);
        if (*q.out == "-" && q.json) return bad("--out - and --json would both write to standard output");
        if (*q.out != "-")
            if (const auto why = not_a_file_to_replace(*q.out))
                return bad("cannot write " + *q.out + ": " + *why, false);
    }
    if (q.command == "scan") {
        if (p.isSet(range)) {
            std::string why;
            if (!hosts_in_range(text::trimmed(text_of(range)), &why)) return bad(why);
            q.range = text::trimmed(text_of(range));
        }
        if (p.isSet(port)) {
            std::string why;
            const auto v = actions::terminal_port(text_of(port), &why);
            if (!v) return bad(why);
            q.scan_port = static_cast<std::uint16_t>(*v);
        }
    }
    if (q.needs & kNeedsTerminal) {
        if (p.isSet(targets)) {
            if (p.isSet(ip)) return bad("give --ip or --targets, not both");
            q.targets_file = text_of(targets);
        } else {
            if (!p.isSet(ip) || text::trimmed(text_of(ip)).empty()) return bad("missing --ip: the terminal's address");
            const auto given = [&](const QCommandLineOption& o) {
                return p.isSet(o) ? std::optional<std::string>(text_of(o)) : std::nullopt;
            };
            const auto parsed = actions::terminal_address(text_of(ip), given(port), given(key));
            if (!parsed.address) return bad(parsed.why);
            q.targets.push_back(*parsed.address);
        }
    }
    r.request = std::move(q);
    r.exit = exit_code::kDone;
    return r;
}

std::vector<actions::TerminalAddress> parse_targets(const std::string& content, const std::string& file_name,
                                                    std::string& error) {
    std::vector<actions::TerminalAddress> out;
    std::istringstream in(content);
    std::string line;
    int number = 0;
    // Where each column is, from the header row; a column the tool does not use is ignored.
    std::optional<std::size_t> ip_at, port_at, key_at;
    auto fail = [&](const std::string& why) {
        error = file_name + ":" + std::to_string(number) + ": " + why;
        return std::vector<actions::TerminalAddress>{};
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (text::trimmed(line).empty()) continue;
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(text::trimmed(cell));
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        if (!ip_at) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const std::string name = text::ascii_lower(cells[i]);
                auto& at = name == "ip" ? ip_at : name == "port" ? port_at : name == "key" ? key_at : ip_at;
                if (name == "ip" || name == "port" || name == "key") {
                    if (at) return fail("the header names the column " + text::quoted(name) + " twice");
                    at = i;
                }
            }
            if (!ip_at)
                return fail("the first row must be a header naming the columns, with at least ip (ip,port,key)");
            continue;
        }
        const auto cell = [&](const std::optional<std::size_t>& at) {
            return at && *at < cells.size() ? std::optional<std::string>(cells[*at]) : std::nullopt;
        };
        if (!cell(ip_at) || cell(ip_at)->empty()) return fail("no IP address in this row");
        const auto parsed = actions::terminal_address(*cell(ip_at), cell(port_at), cell(key_at));
        if (!parsed.address) return fail(parsed.why);
        out.push_back(*parsed.address);
    }
    if (!ip_at) return fail("the file is empty: it needs the header ip,port,key and one row per terminal");
    if (out.empty()) return fail("no terminals listed under the header");
    return out;
}
