/*
 * Turns the program's arguments into a checked CliRequest, or into a text to print with an exit
 * code. One table of option rows drives the work: the parser is set up from it, the help is laid
 * out from it, and each row's function checks its value and writes it into the request.
 * parse_command_line finds the command, refuses options it does not take, runs those functions and
 * ends with resolve_needs, which settles what depends on several options at once. parse_targets
 * works apart from this: it turns a file's content into the same kind of addresses that --ip
 * gives. Failures travel as texts, with nullopt or an empty error meaning success.
 */
#include "cli/command_line.h"

#include <QCommandLineParser>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "actions/build_config.h"
#include "actions/date_range.h"
#include "cli/commands.h"
#include "device/lan_scanner.h"
#include "hrms/hrms_client.h"
#include "settings/atomic_file.h"
#include "text/date_time.h"
#include "text/text_forms.h"

namespace {

// Fills the request from an option's value (a flag's is empty); why the value cannot be used, or nullopt.
using Fill = std::function<std::optional<std::string>(const std::string& value, CliRequest& q)>;

// A whole number in [min, max].
std::optional<long long> whole_number(const std::string& field, long long min, long long max) {
    // Text that is no number and a number out of range both end as nullopt, so callers give one
    // reason for both. With limits 1 and 256, "0" and "257" fail and "256" passes.
    const auto v = text::parse_whole_number(field);
    if (!v || *v < min || *v > max) return std::nullopt;
    return v;
}

Fill flag(bool CliRequest::*field) {
    // The member pointer is held by value and the request comes with the call, so the function can
    // sit in the static table and serve any request. It runs only for an option that was set; a
    // flag left out keeps its default.
    return [field](const std::string&, CliRequest& q) -> std::optional<std::string> {
        q.*field = true;
        return std::nullopt;
    };
}

// Trimming is off unless the row asks for it, as --server does. An empty value is stored as a set
// optional holding "", so later checks must test for emptiness as well as presence, as
// resolve_needs does for the IP.
Fill text_value(std::optional<std::string> CliRequest::*field, bool trim = false) {
    return [field, trim](const std::string& v, CliRequest& q) -> std::optional<std::string> {
        q.*field = trim ? text::trimmed(v) : v;
        return std::nullopt;
    };
}

// A whole number in [min, max] into field (an int or an optional<long long>); why names the range.
template <class Field>
Fill number(Field CliRequest::*field, long long min, long long max, std::string why) {
    return [field, min, max, why = std::move(why)](const std::string& v, CliRequest& q) -> std::optional<std::string> {
        const auto n = whole_number(v, min, max);
        if (!n) return why;
        // Only int fields take the cast; their rows stay within 256 and 60, which fit. An
        // optional<long long> keeps the full value: a device id of 3000000000 would not fit an
        // int.
        if constexpr (std::is_same_v<Field, int>)
            q.*field = static_cast<int>(*n);
        else
            q.*field = *n;
        return std::nullopt;
    };
}

// The label is kept as a bare pointer for as long as the table lives, so it must be a string
// literal, as the rows pass.
Fill date_bound(std::optional<std::string> CliRequest::*field, const char* label) {
    return [field, label](const std::string& v, CliRequest& q) -> std::optional<std::string> {
        const std::string s = text::trimmed(v);
        // A blank bound counts as not given: --from "" leads to the same request as no --from, so
        // a script can pass a variable that may be empty.
        if (s.empty()) return std::nullopt;
        if (!text::parse_date_bound(s)) return actions::invalid_date_text(label, s);
        // The trimmed text is stored, not the parsed date; range_of builds the date range from it
        // later.
        q.*field = s;
        return std::nullopt;
    };
}

// A file the run writes: never over something that is not a regular file.
Fill file_to_write(std::optional<std::string> CliRequest::*field) {
    // The check runs while the line is parsed, so a target that cannot be replaced is refused
    // before the command does any work. "-" skips the check and reaches the field as it is;
    // resolve_needs turns it down for --save.
    return [field](const std::string& v, CliRequest& q) -> std::optional<std::string> {
        if (v != "-")
            if (const auto why = not_a_file_to_replace(v)) return "cannot write " + v + ": " + *why;
        q.*field = v;
        return std::nullopt;
    };
}

// Every option of the tool: its name, help and what it fills. Each command takes --json and --help,
// those its needs bring, and its own. Adding an option is one row (and the field it fills).
struct OptionSpec {
    // Without the dashes. It must be unique, because parse_command_line keys its map by it, and it
    // is what a command's options and required lists are matched against.
    const char* name;
    // An option in a command's required list must have one, since usage_of and the "needs" message
    // turn it into a string.
    const char* value_name;  // nullptr for a flag
    const char* text;
    // Called for an option that was set, with its value as UTF-8.
    Fill fill;
};

// Built on the first call and kept until the program ends, so the references spec_of returns stay
// valid. The row order decides which of several bad values is reported first; the order in the
// help comes from options_of.
const std::vector<OptionSpec>& option_specs() {
    static const std::vector<OptionSpec> specs = {
        {"ip", "address", "The terminal's IP address; IP:PORT as a scan lists it is taken too.",
         text_value(&CliRequest::ip)},
        {"port", "port", "The terminal's port (default 4370).", text_value(&CliRequest::port)},
        {"key", "key", "The terminal's comm key (default 0).", text_value(&CliRequest::key)},
        {"targets", "file",
         "A CSV of terminals: a header row naming ip (port, key, serial optional), one row each; a serial "
         "given must be the one the terminal reports.",
         text_value(&CliRequest::targets_file)},
        {"parallel", "n", "With --targets: terminals at once, 1 to 256 (default 64).",
         number(&CliRequest::parallel, 1, 256, "--parallel takes a number from 1 to 256")},
        {"timeout", "seconds", "How long to wait for each answer of a terminal, 1 to 60 (default 10).",
         number(&CliRequest::timeout_seconds, 1, 60, "--timeout takes a number of seconds from 1 to 60")},
        {"server", "url", "The HRMS server's URL, instead of the saved one.", text_value(&CliRequest::server, true)},
        {"token-stdin", nullptr, "Read the sync token from the first line of standard input.",
         flag(&CliRequest::token_stdin)},
        {"from", "date", "First day of the range, YYYY-MM-DD.", date_bound(&CliRequest::from, "From date")},
        {"to", "date", "Last day of the range, YYYY-MM-DD.", date_bound(&CliRequest::to, "To date")},
        {"device-id", "id", "The HRMS device record's id.",
         number(&CliRequest::device_id, 0, std::numeric_limits<long long>::max(), "--device-id takes a whole number")},
        {"out", "file", "The file to write; - for standard output.", file_to_write(&CliRequest::out)},
        {"range", "cidr", "The addresses to probe, e.g. 192.168.1.0/24 (default: this computer's networks).",
         [](const std::string& v, CliRequest& q) -> std::optional<std::string> {
             // The addresses are worked out here only to test the range; the request keeps the
             // text and scan expands it again. Because of this test scan can take the second
             // result without checking it.
             std::string why;
             if (!hosts_in_range(text::trimmed(v), &why)) return why;
             q.range = text::trimmed(v);
             return std::nullopt;
         }},
        {"all-networks", nullptr,
         "Also scan this computer's virtual adapters (Hyper-V, WSL, VirtualBox, VMware), VPN tunnels and "
         "public networks, which are left out by default.",
         flag(&CliRequest::all_networks)},
        {"for", "seconds", "Stop after this many seconds (default: until Ctrl+C).",
         number(&CliRequest::watch_seconds, 1, 7LL * 24 * 3600, "--for takes a number of seconds from 1 to 604800")},
        {"count", "n", "Stop after this many punches (default: until Ctrl+C).",
         number(&CliRequest::watch_count, 1, 1000000, "--count takes a number of punches from 1 to 1000000")},
        {"first-punch", "seconds", "How long to wait for a first punch at the end, 0 to skip it (default 120).",
         number(&CliRequest::first_punch_seconds, 0, 3600, "--first-punch takes a number of seconds from 0 to 3600")},
        {"csv", "file",
         "Also write what was found as a targets file (ip,port,key,name,serial,device_id; fill in device_id for "
         "onboard).",
         file_to_write(&CliRequest::csv_out)},
        {"save", "file",
         "Write the punches to this punch file instead of sending them (a site without a way to the server); "
         "'upload FILE' sends them later. Replaces only a punch file unless --yes.",
         file_to_write(&CliRequest::save)},
        {"http", nullptr, "Point the terminal at HTTP rather than HTTPS.", flag(&CliRequest::http)},
        {"verify", nullptr,
         "Wait for the terminal to come back after its restart (up to 120 s), then verify its configuration.",
         flag(&CliRequest::verify)},
        {"yes", nullptr, "Answer the confirmations the window would ask with Yes.", flag(&CliRequest::yes)},
        {"json", nullptr, "Print one JSON object per terminal instead of the log lines.", flag(&CliRequest::json)},
    };
    return specs;
}

// The options command takes, in the order the help lists them.
std::vector<std::string> options_of(const Command& command) {
    std::vector<std::string> names;
    // The first branch wins for a command with both bits, which then gets no --targets and no
    // --parallel.
    if (command.needs & kOneTerminal)
        names.insert(names.end(), {"ip", "port", "key", "timeout"});
    else if (command.needs & kNeedsTerminal)
        names.insert(names.end(), {"ip", "port", "key", "targets", "parallel", "timeout"});
    // A name listed both by the command and by its needs would appear twice in the help. report
    // lists server itself, as its needs do not bring it.
    for (const std::string& o : command.options) names.push_back(o);
    // A script may hand every command that talks to the server the same --server and --token-stdin.
    if (command.needs & (kNeedsServer | kNeedsToken) || command.takes("verify")) {
        // Taking --verify is enough to get here: fix-time's own needs name no server, but
        // resolve_needs adds that need once --verify is given.
        names.emplace_back("server");
        // login reads its new token from standard input anyway.
        if (!(command.needs & kReadsToken)) names.emplace_back("token-stdin");
    } else if (command.needs & kChecksClock) {
        names.emplace_back("server");  // the clock is compared with its Date; no token needed
    }
    names.emplace_back("json");
    return names;
}

// The names come from the command table and from options_of, not from the user, whose unknown
// options the parser has already refused. A miss is therefore a mistake in the tables, hence the
// logic_error.
const OptionSpec& spec_of(const std::string& name) {
    for (const OptionSpec& o : option_specs())
        if (name == o.name) return o;
    throw std::logic_error("no option --" + name);
}

// Changes ASCII letters only and ignores the locale, so "url" becomes "URL" and the bytes of other
// UTF-8 characters pass unchanged.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The wording repeats the exit_code constants and must change together with them.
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

// For csv the required option "out" with its value name "file" comes first, then the address:
// "Usage: tarvexa-cli csv --out FILE --ip IP[:PORT] [options]".
std::string usage_of(const Command& command) {
    std::string usage = "Usage: tarvexa-cli " + std::string(command.name);
    for (const std::string& o : command.required) usage += " --" + o + " " + upper(spec_of(o).value_name);
    if (command.needs & kNeedsTerminal) usage += " --ip IP[:PORT]";
    if (command.needs & kTakesFiles) usage += " FILE [FILE...]";
    return usage + " [options]";
}

std::string command_help(const Command& command) {
    // The help's line is "  name [options]   what it does": the command's own help gives what it does.
    const std::string line = text::trimmed(command.help);
    // Trimming has removed the two leading blanks, so the first double blank is the gap before the
    // description. For "devices              list the ..." it is found at 7. The command's form in
    // the table must therefore use single blanks only; without a gap the whole line is shown.
    const std::size_t gap = line.find("  ");
    std::string help = usage_of(command) + "\n" + (gap == std::string::npos ? line : text::trimmed(line.substr(gap))) +
                       "\n\nOptions:\n";
    for (const std::string& name : options_of(command)) {
        const OptionSpec& o = spec_of(name);
        std::string left = "  --" + name + (o.value_name ? " " + upper(o.value_name) : "");
        // Descriptions start at column 26. "  --ip ADDRESS" has 14 characters and gets 12 blanks;
        // a left part of 26 or more gets one. The size is compared first because the unsigned
        // subtraction would wrap.
        left.append(left.size() < 26 ? 26 - left.size() : 1, ' ');
        help += left + o.text + "\n";
    }
    // --help has no row in the table, as parse_command_line handles it itself, so its line is
    // added by hand.
    return help + "  --help                  This help.\n\n" + exit_code_help();
}

// The cells of one CSV row, without blanks around them; a quoted cell may hold commas and "" for a quote.
std::vector<std::string> csv_cells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Tested before the single quote, which would otherwise close and reopen the quoting and
        // lose the character. The row "a ""b"", c",d gives two cells: a "b", c and d.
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

// Changes the request in place. The order matters: --verify adds needs and --save removes them
// before the checks below read those bits.
std::optional<std::string> resolve_needs(CliRequest& q) {
    // An unset optional compares unequal to "-", so no separate test for its presence is needed.
    if (q.out == "-" && q.json) return "--out - and --json would both write to standard output";
    // The verify compares with what push-config writes for the server's URL.
    if (q.verify) q.needs |= kNeedsServer;
    // A pull saved for later upload is for a site without a way to the server: it needs none.
    if (q.save) {
        if (q.save == "-") return "--save needs a file name";
        if (q.targets_file) return "--save writes one terminal's punches: give --ip, not --targets";
        q.needs &= ~static_cast<unsigned>(kNeedsServer | kNeedsToken);
    }
    // These two checks make --device-id and --targets exclude each other for such a command. The
    // ids in a targets file are not known yet, since its rows have not been read.
    if ((q.needs & kNeedsRecord) && !q.targets_file && !q.device_id)
        return q.command + " needs --device-id ID (or --targets with a device_id column)";
    if ((q.needs & kNeedsRecord) && q.targets_file && q.device_id)
        return "--device-id names one record: with --targets, each row's device_id column names its own";
    if (q.needs & kNeedsTerminal) {
        if (q.targets_file) {
            if (q.ip) return "give --ip or --targets, not both";
        } else {
            // A value of blanks only counts as missing, so it gets this message rather than one
            // about a malformed address.
            if (!q.ip || text::trimmed(*q.ip).empty()) return "missing --ip: the terminal's address";
            // The port and key go along as typed, and the answer is either an address or the
            // reason. With --targets this step is skipped and targets stays empty for the caller
            // to fill.
            const auto parsed = actions::terminal_address(*q.ip, q.port, q.key);
            if (!parsed.address) return parsed.why;
            q.targets.push_back(*parsed.address);
        }
    } else if (q.port) {
        // A command without a terminal (scan) takes --port as the port it probes.
        std::string why;
        const auto port = actions::terminal_port(*q.port, &why);
        if (!port) return why;
        q.scan_port = static_cast<std::uint16_t>(*port);
    }
    return std::nullopt;
}

// Looks at the command's own list only. Options its needs bring, such as ip or json, are not found
// here; options_of gives the full set.
bool Command::takes(const std::string& option) const {
    return std::find(options.begin(), options.end(), option) != options.end();
}

// --version is answered before --help, and both before a missing or unknown command is reported.
// An unknown option fails ahead of them all, because the whole line is parsed first.
ParseResult parse_command_line(const QStringList& arguments) {
    QCommandLineParser p;
    // Keeps each option object under its name, so that the later loops can ask the parser about a
    // row by that name.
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
        // The second argument is passed only once the command is known, which selects its own
        // usage line. to_stderr keeps its default of true.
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
    // parse reports failure to the caller, where Qt's process would print and end the program
    // itself. The first argument must be the program's name, which the parser skips.
    if (!p.parse(arguments)) return bad(p.errorText().toStdString());
    if (p.isSet(version)) {
        // Support asks which HTTP library and features a build has (SSPI for an office proxy's login).
        std::string features;
        for (const std::string& f : hrms::HrmsClient::library_features()) features += " " + f;
        return print("tarvexa-cli " APP_VERSION "\n" + hrms::HrmsClient::library_version() + "; features:" + features +
                     "\n");
    }
    QStringList positional = p.positionalArguments();
    const bool help_asked = p.isSet(help) || (!positional.isEmpty() && positional[0] == QStringLiteral("help"));
    // With the word removed, "help pull" and "pull --help" both leave the command in front and
    // take the same path.
    if (!positional.isEmpty() && positional[0] == QStringLiteral("help")) positional.removeFirst();
    if (help_asked) {
        if (positional.isEmpty()) return print(global_help());
        const Command* command = find_command(positional[0].toStdString());
        if (!command || positional.size() > 1)
            return bad("no such command " + text::quoted(positional[0].toStdString()));
        return print(command_help(*command));
    }
    if (positional.isEmpty()) return bad("no command given");
    CliRequest q;
    q.command = positional[0].toStdString();
    const Command* command = find_command(q.command);
    if (!command) return bad("unknown command " + text::quoted(q.command));
    // A copy, so that resolve_needs can change the needs of this run while the table stays as it
    // is.
    q.needs = command->needs;
    if (command->needs & kTakesFiles) {
        for (qsizetype i = 1; i < positional.size(); ++i) q.files.push_back(positional[i].toStdString());
        if (q.files.empty()) return bad(q.command + " needs the files to send", q.command);
    } else if (positional.size() != 1) {
        return bad("one command at a time");
    }

    // The parser knows the options of all commands, so "info --save x" parses well and is caught
    // here. This comes before the values are read, so the user hears of the misplaced option
    // first.
    const std::vector<std::string> takes = options_of(*command);
    for (const OptionSpec& o : option_specs())
        if (p.isSet(option.at(o.name)) && std::find(takes.begin(), takes.end(), o.name) == takes.end())
            return bad(q.command + " does not take --" + o.name, q.command);
    // An empty value counts as missing: csv --out "" answers "csv needs --out FILE". save_csv,
    // report and register_serial read their required options without testing them and rely on
    // this.
    for (const std::string& o : command->required)
        if (!p.isSet(option.at(o)) || p.value(option.at(o)).isEmpty())
            return bad(q.command + " needs --" + o + " " + upper(spec_of(o).value_name), q.command);
    // Stops at the first bad value. For an option given twice the parser returns the last value.
    for (const OptionSpec& o : option_specs())
        if (p.isSet(option.at(o.name)))
            if (const auto why = o.fill(p.value(option.at(o.name)).toStdString(), q)) return bad(*why, q.command);
    if (const auto why = resolve_needs(q)) return bad(*why, q.command);
    // The request is set on this path alone, where the message stays empty; kDone here means only
    // that the line could be read.
    r.request = std::move(q);
    r.exit = exit_code::kDone;
    return r;
}

// All or nothing: a bad row drops the terminals read before it. A failure returns an empty list
// with error set, and a success has at least one terminal; error is not cleared on success.
std::vector<actions::TerminalAddress> parse_targets(const std::string& content, const std::string& file_name,
                                                    std::string& error) {
    std::vector<actions::TerminalAddress> out;
    std::istringstream in(content);
    std::string line;
    // Counts blank lines too, so a message names the line an editor shows.
    int number = 0;
    // Where each column is, from the header row; a column the tool does not use is ignored.
    std::optional<std::size_t> ip_at, port_at, key_at, serial_at, device_id_at;
    auto fail = [&](const std::string& why) {
        error = file_name + ":" + std::to_string(number) + ": " + why;
        return std::vector<actions::TerminalAddress>{};
    };
    while (std::getline(in, line)) {
        ++number;
        // getline splits at \n only, so a file with Windows line ends leaves a \r on each line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Left in place, a byte order mark would become part of the first column's name, and "ip"
        // there would not be recognised.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (text::trimmed(line).empty()) continue;
        const std::vector<std::string> cells = csv_cells(line);
        // ip_at also tells whether the header has been read: until it is set, the first row that
        // is not blank is taken as the header.
        if (!ip_at) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const std::string name = text::ascii_lower(cells[i]);
                // A reference must bind to something, so an unknown name falls back to ip_at; the
                // test of the name below keeps that from being written.
                auto& at = name == "ip"          ? ip_at
                           : name == "port"      ? port_at
                           : name == "key"       ? key_at
                           : name == "serial"    ? serial_at
                           : name == "device_id" ? device_id_at
                                                 : ip_at;
                if (name == "ip" || name == "port" || name == "key" || name == "serial" || name == "device_id") {
                    if (at) return fail("the header names the column " + text::quoted(name) + " twice");
                    at = i;
                }
            }
            if (!ip_at)
                return fail("the first row must be a header naming the columns, with at least ip (ip,port,key)");
            continue;
        }
        // nullopt when the header lacks the column or the row ends before it, "" when the cell is
        // there but blank.
        const auto cell = [&](const std::optional<std::size_t>& at) {
            return at && *at < cells.size() ? std::optional<std::string>(cells[*at]) : std::nullopt;
        };
        if (!cell(ip_at) || cell(ip_at)->empty()) return fail("no IP address in this row");
        const auto parsed = actions::terminal_address(*cell(ip_at), cell(port_at), cell(key_at));
        if (!parsed.address) return fail(parsed.why);
        out.push_back(*parsed.address);
        // A blank cell leaves "", which check_expected_serial takes as nothing to compare.
        if (const auto serial = cell(serial_at)) out.back().expected_serial = *serial;
        // A blank id stays unset, as in the files scan --csv writes; "-1" or "12a" stops the whole
        // file.
        if (const auto id = cell(device_id_at); id && !id->empty()) {
            out.back().device_id = whole_number(*id, 0, std::numeric_limits<long long>::max());
            if (!out.back().device_id) return fail("the device_id " + text::quoted(*id) + " is not a whole number");
        }
    }
    if (!ip_at) return fail("the file is empty: it needs the header ip,port,key and one row per terminal");
    if (out.empty()) return fail("no terminals listed under the header");
    return out;
}
