#include "cli/command_line.h"

#include <QCommandLineParser>
#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>

#include "actions/build_config.h"
#include "actions/date_range.h"
#include "cli/commands.h"
#include "device/lan_scanner.h"
#include "settings/atomic_file.h"
#include "text/date_time.h"
#include "text/text_forms.h"

namespace {

// Every option of the tool; each command takes --json and --help, those its needs bring, and its own.
struct OptionSpec {
    const char* name;
    const char* value_name;  // nullptr for a flag
    const char* text;
};

const std::vector<OptionSpec>& option_specs() {
    static const std::vector<OptionSpec> specs = {
        {"ip", "address", "The terminal's IP address; IP:PORT as a scan lists it is taken too."},
        {"port", "port", "The terminal's port (default 4370)."},
        {"key", "key", "The terminal's comm key (default 0)."},
        {"targets", "file",
         "A CSV of terminals: a header row naming ip (port, key, serial optional), one row each; a serial "
         "given must be the one the terminal reports."},
        {"parallel", "n", "With --targets: terminals at once, 1 to 256 (default 64)."},
        {"timeout", "seconds", "How long to wait for each answer of a terminal, 1 to 60 (default 10)."},
        {"server", "url", "The HRMS server's URL, instead of the saved one."},
        {"token-stdin", nullptr, "Read the sync token from the first line of standard input."},
        {"from", "date", "First day of the range, YYYY-MM-DD."},
        {"to", "date", "Last day of the range, YYYY-MM-DD."},
        {"device-id", "id", "The HRMS device record's id."},
        {"out", "file", "The file to write; - for standard output."},
        {"range", "cidr", "The addresses to probe, e.g. 192.168.1.0/24 (default: this computer's networks)."},
        {"all-networks", nullptr,
         "Also scan this computer's virtual adapters (Hyper-V, WSL, VirtualBox, VMware), VPN tunnels and "
         "public networks, which are left out by default."},
        {"for", "seconds", "Stop after this many seconds (default: until Ctrl+C)."},
        {"count", "n", "Stop after this many punches (default: until Ctrl+C)."},
        {"first-punch", "seconds", "How long to wait for a first punch at the end, 0 to skip it (default 120)."},
        {"csv", "file", "Also write what was found as a targets file (ip,port,key,name,serial)."},
        {"http", nullptr, "Point the terminal at HTTP rather than HTTPS."},
        {"verify", nullptr,
         "Wait for the terminal to come back after its restart (up to 120 s), then verify its configuration."},
        {"yes", nullptr, "Answer the confirmations the window would ask with Yes."},
        {"json", nullptr, "Print one JSON object per terminal instead of the log lines."},
    };
    return specs;
}

// The options command takes, in the order the help lists them.
std::vector<std::string> options_of(const Command& command) {
    std::vector<std::string> names;
    if (command.needs & kOneTerminal)
        names.insert(names.end(), {"ip", "port", "key", "timeout"});
    else if (command.needs & kNeedsTerminal)
        names.insert(names.end(), {"ip", "port", "key", "targets", "parallel", "timeout"});
    for (const std::string& o : command.options) names.push_back(o);
    // A script may hand every command that talks to the server the same --server and --token-stdin.
    if (command.needs & (kNeedsServer | kNeedsToken) || command.takes("verify")) {
        names.emplace_back("server");
        // login reads its new token from standard input anyway.
        if (!(command.needs & kReadsToken)) names.emplace_back("token-stdin");
    }
    names.emplace_back("json");
    return names;
}

const OptionSpec& spec_of(const std::string& name) {
    for (const OptionSpec& o : option_specs())
        if (name == o.name) return o;
    throw std::logic_error("no option --" + name);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string exit_code_help() {
    return "Exit codes: 0 done, 1 failed, 2 partial (some chunks failed), 3 bad input, 4 cancelled or refused\n"
           "without --yes, 5 unreachable (a terminal or the server could not be reached or did not answer in\n"
           "time). Over several terminals: the first of 1, 5, 2, 3, 4 that one of them has.\n";
}

std::string global_help() {
    std::string help =
        "Usage: tarvexa-cli COMMAND [options]\n"
        "Tarvexa's actions for scripts: one terminal, or a list of them.\n\nCommands:\n";
    for (const Command& c : commands()) help += std::string(c.help) + "\n";
    return help +
           "\n'tarvexa-cli COMMAND --help' (or 'tarvexa-cli help COMMAND') lists the options a command takes.\n" +
           "--version prints the version.\n\n" + exit_code_help();
}

std::string usage_of(const Command& command) {
    std::string usage = "Usage: tarvexa-cli " + std::string(command.name);
    for (const std::string& o : command.required) usage += " --" + o + " " + upper(spec_of(o).value_name);
    if (command.needs & kNeedsTerminal) usage += " --ip IP[:PORT]";
    return usage + " [options]";
}

std::string command_help(const Command& command) {
    // The help's line is "  name [options]   what it does": the command's own help gives what it does.
    const std::string line = text::trimmed(command.help);
    const std::size_t gap = line.find("  ");
    std::string help = usage_of(command) + "\n" + (gap == std::string::npos ? line : text::trimmed(line.substr(gap))) +
                       "\n\nOptions:\n";
    for (const std::string& name : options_of(command)) {
        const OptionSpec& o = spec_of(name);
        std::string left = "  --" + name + (o.value_name ? " " + upper(o.value_name) : "");
        left.append(left.size() < 26 ? 26 - left.size() : 1, ' ');
        help += left + o.text + "\n";
    }
    return help + "  --help                  This help.\n\n" + exit_code_help();
}

// A whole number in [min, max].
std::optional<long long> whole_number(const std::string& field, long long min, long long max) {
    const auto v = text::parse_whole_number(field);
    if (!v || *v < min || *v > max) return std::nullopt;
    return v;
}

// The cells of one CSV row, without blanks around them; a quoted cell may hold commas and "" for a quote.
std::vector<std::string> csv_cells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            cell += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.push_back(text::trimmed(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.push_back(text::trimmed(cell));
    return cells;
}

}  // namespace

bool Command::takes(const std::string& option) const {
    return std::find(options.begin(), options.end(), option) != options.end();
}

ParseResult parse_command_line(const QStringList& arguments) {
    QCommandLineParser p;
    std::map<std::string, QCommandLineOption> option;
    for (const OptionSpec& o : option_specs()) {
        QCommandLineOption q = o.value_name
                                   ? QCommandLineOption(QString::fromLatin1(o.name), QString::fromUtf8(o.text),
                                                        QString::fromLatin1(o.value_name))
                                   : QCommandLineOption(QString::fromLatin1(o.name), QString::fromUtf8(o.text));
        p.addOption(q);
        option.emplace(o.name, q);
    }
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    const QCommandLineOption version(QStringLiteral("version"));
    p.addOption(help);
    p.addOption(version);
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("One of the commands."));

    ParseResult r;
    // What went wrong, the usage, and where to read more: the command's own help once it is known.
    auto bad = [&](const std::string& why, const std::string& help_for = {}) {
        const Command* c = help_for.empty() ? nullptr : find_command(help_for);
        r.message = "tarvexa-cli: " + why + "\n" + (c ? usage_of(*c) : "Usage: tarvexa-cli COMMAND [options]") + "\n" +
                    (c ? "Run 'tarvexa-cli " + help_for + " --help' for its options."
                       : std::string("Run 'tarvexa-cli --help' for the commands and their options.")) +
                    "\n";
        r.exit = exit_code::kBadInput;
        return r;
    };
    auto print = [&](const std::string& text) {
        r.message = text;
        r.to_stderr = false;
        r.exit = exit_code::kDone;
        return r;
    };
    if (!p.parse(arguments)) return bad(p.errorText().toStdString());
    if (p.isSet(version)) return print("tarvexa-cli " APP_VERSION "\n");
    QStringList positional = p.positionalArguments();
    const bool help_asked = p.isSet(help) || (!positional.isEmpty() && positional[0] == QStringLiteral("help"));
    if (!positional.isEmpty() && positional[0] == QStringLiteral("help")) positional.removeFirst();
    if (help_asked) {
        if (positional.isEmpty()) return print(global_help());
        const Command* command = find_command(positional[0].toStdString());
        if (!command || positional.size() > 1)
            return bad("no such command " + text::quoted(positional[0].toStdString()));
        return print(command_help(*command));
    }
    if (positional.size() != 1) return bad(positional.isEmpty() ? "no command given" : "one command at a time");
    CliRequest q;
    q.command = positional[0].toStdString();
    const Command* command = find_command(q.command);
    if (!command) return bad("unknown command " + text::quoted(q.command));
    q.needs = command->needs;

    const std::vector<std::string> takes = options_of(*command);
    for (const OptionSpec& o : option_specs())
        if (p.isSet(option.at(o.name)) && std::find(takes.begin(), takes.end(), o.name) == takes.end())
            return bad(q.command + " does not take --" + o.name, q.command);
    for (const std::string& o : command->required)
        if (!p.isSet(option.at(o)) || p.value(option.at(o)).isEmpty())
            return bad(q.command + " needs --" + o + " " + upper(spec_of(o).value_name), q.command);
    const auto given = [&](const char* name) {
        return p.isSet(option.at(name)) ? std::optional<std::string>(p.value(option.at(name)).toStdString())
                                        : std::nullopt;
    };

    for (const char* bound : {"from", "to"}) {
        const auto value = given(bound);
        if (!value) continue;
        const std::string s = text::trimmed(*value);
        if (s.empty()) continue;
        if (!text::parse_date_bound(s))
            return bad(actions::invalid_date_text(std::string(bound) == "from" ? "From date" : "To date", s),
                       q.command);
        (std::string(bound) == "from" ? q.from : q.to) = s;
    }
    if (const auto v = given("server")) q.server = text::trimmed(*v);
    q.http = given("http").has_value();
    q.all_networks = given("all-networks").has_value();
    q.verify = given("verify").has_value();
    // The verify compares with what push-config writes for the server's URL.
    if (q.verify) q.needs |= kNeedsServer;
    if (const auto v = given("for")) {
        q.watch_seconds = whole_number(*v, 1, 7LL * 24 * 3600);
        if (!q.watch_seconds) return bad("--for takes a number of seconds from 1 to 604800", q.command);
    }
    if (const auto v = given("count")) {
        q.watch_count = whole_number(*v, 1, 1000000);
        if (!q.watch_count) return bad("--count takes a number of punches from 1 to 1000000", q.command);
    }
    q.yes = given("yes").has_value();
    q.json = given("json").has_value();
    q.token_stdin = given("token-stdin").has_value();
    if (const auto v = given("parallel")) {
        const auto n = whole_number(*v, 1, 256);
        if (!n) return bad("--parallel takes a number from 1 to 256", q.command);
        q.parallel = static_cast<int>(*n);
    }
    if (const auto v = given("timeout")) {
        const auto n = whole_number(*v, 1, 60);
        if (!n) return bad("--timeout takes a number of seconds from 1 to 60", q.command);
        q.timeout_seconds = static_cast<int>(*n);
    }
    if (const auto v = given("first-punch")) {
        q.first_punch_seconds = whole_number(*v, 0, 3600);
        if (!q.first_punch_seconds) return bad("--first-punch takes a number of seconds from 0 to 3600", q.command);
    }
    if (const auto v = given("csv")) {
        if (const auto why = not_a_file_to_replace(*v)) return bad("cannot write " + *v + ": " + *why, q.command);
        q.csv_out = *v;
    }
    if (const auto v = given("device-id")) {
        q.device_id = whole_number(*v, 0, std::numeric_limits<long long>::max());
        if (!q.device_id) return bad("--device-id takes a whole number", q.command);
    }
    if (const auto v = given("out")) {
        q.out = *v;
        if (*q.out == "-" && q.json) return bad("--out - and --json would both write to standard output", q.command);
        if (*q.out != "-")
            if (const auto why = not_a_file_to_replace(*q.out)) return bad("cannot write " + *q.out + ": " + *why);
    }
    if (const auto v = given("range")) {
        std::string why;
        if (!hosts_in_range(text::trimmed(*v), &why)) return bad(why, q.command);
        q.range = text::trimmed(*v);
    }
    if (q.needs & kNeedsTerminal) {
        if (const auto file = given("targets")) {
            if (given("ip")) return bad("give --ip or --targets, not both", q.command);
            q.targets_file = *file;
        } else {
            const auto ip = given("ip");
            if (!ip || text::trimmed(*ip).empty()) return bad("missing --ip: the terminal's address", q.command);
            const auto parsed = actions::terminal_address(*ip, given("port"), given("key"));
            if (!parsed.address) return bad(parsed.why, q.command);
            q.targets.push_back(*parsed.address);
        }
    } else if (const auto v = given("port")) {
        std::string why;
        const auto port = actions::terminal_port(*v, &why);
        if (!port) return bad(why, q.command);
        q.scan_port = static_cast<std::uint16_t>(*port);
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
    std::optional<std::size_t> ip_at, port_at, key_at, serial_at;
    auto fail = [&](const std::string& why) {
        error = file_name + ":" + std::to_string(number) + ": " + why;
        return std::vector<actions::TerminalAddress>{};
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (text::trimmed(line).empty()) continue;
        const std::vector<std::string> cells = csv_cells(line);
        if (!ip_at) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const std::string name = text::ascii_lower(cells[i]);
                auto& at = name == "ip"       ? ip_at
                           : name == "port"   ? port_at
                           : name == "key"    ? key_at
                           : name == "serial" ? serial_at
                                              : ip_at;
                if (name == "ip" || name == "port" || name == "key" || name == "serial") {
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
        if (const auto serial = cell(serial_at)) out.back().expected_serial = *serial;
    }
    if (!ip_at) return fail("the file is empty: it needs the header ip,port,key and one row per terminal");
    if (out.empty()) return fail("no terminals listed under the header");
    return out;
}
