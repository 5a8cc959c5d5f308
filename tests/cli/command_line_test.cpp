// The tool's command line, read in-process: addresses no terminal can have are refused before anything
// is sent, so these cases never reach the network even if the check were lost.
#include <gtest/gtest.h>

#include "cli/command_line.h"

TEST(CommandLine, addresses_no_terminal_can_have_are_bad_input) {
    struct Case {
        QStringList args;
        std::string message;  // the start of what the tool prints
    };
    const std::vector<Case> cases = {
        {{"info", "--ip", "0.0.0.0"}, "tarvexa-cli: '0.0.0.0' cannot be a terminal's address: it names no host."},
        {{"info", "--ip", "255.255.255.255"},
         "tarvexa-cli: '255.255.255.255' cannot be a terminal's address: it is the broadcast address."},
        {{"info", "--ip", "224.0.0.1"}, "tarvexa-cli: '224.0.0.1' cannot be a terminal's address: it is a multicast"},
        {{"scan", "--range", "224.0.0.0/24"}, "tarvexa-cli: '224.0.0.0/24' holds no address a terminal can have"},
        {{"scan", "--range", "255.255.255.255"}, "tarvexa-cli: '255.255.255.255' holds no address a terminal"},
    };
    for (const auto& c : cases) {
        // The loop runs the same checks for every case, so a failure's line number alone would not
        // tell which arguments caused it; the trace adds them to the report.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The parser expects the program name as the first argument, as in argv, so it is put in
        // front of each case's own arguments.
        const ParseResult r = parse_command_line(QStringList{"tarvexa-cli"} + c.args);
        EXPECT_FALSE(r.request);
        EXPECT_EQ(r.exit, exit_code::kBadInput);
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test: 0 when the message begins with the expected text, npos otherwise. The full message
        // is printed on failure.
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    }
    std::string why;
    EXPECT_TRUE(parse_targets("ip,port,key\n127.0.0.2,4370,0\n239.1.1.1,4370,0\n", "t.csv", why).empty());
    EXPECT_EQ(why, "t.csv:3: '239.1.1.1' cannot be a terminal's address: it is a multicast address.");
}

// A terminal's address reads the same from --ip/--port/--key as from a targets file's row: a port may
// come with the address, as a scan lists it, but not twice with two values.
TEST(CommandLine, terminal_addresses_as_installers_give_them) {
    struct Case {
        QStringList args;
        std::string ip;
        long long port, key;
        std::string refusal;  // the start of the message when refused
    };
    // A port after the colon and the same port in --port agree and pass; 4371 against 4370 is
    // refused. Without --key the key is 0. The refused key 4294967296 is 2^32, one more than an
    // unsigned 32-bit number can hold.
    const std::vector<Case> cases = {
        {{"--ip", "10.77.0.70:4371"}, "10.77.0.70", 4371, 0, ""},
        {{"--ip", " 10.77.0.70 ", "--port", "4371", "--key", "123"}, "10.77.0.70", 4371, 123, ""},
        {{"--ip", "10.77.0.70:4371", "--port", "4371"}, "10.77.0.70", 4371, 0, ""},
        {{"--ip", "10.77.0.70:4371", "--port", "4370"}, "", 0, 0, "tarvexa-cli: the port is given twice and differs"},
        {{"--ip", "10.77.0.70:"}, "", 0, 0, "tarvexa-cli: '10.77.0.70:' ends in ':' without a port"},
        {{"--ip", "10.77.0.70:70000"}, "", 0, 0, "tarvexa-cli: the port '70000' is not a number from 1 to 65535"},
        {{"--ip", "10.77.0.70", "--port", "0"}, "", 0, 0, "tarvexa-cli: the port '0' is not a number from 1 to"},
        {{"--ip", "10.77.0.70", "--key", "4294967296"}, "", 0, 0, "tarvexa-cli: the comm key '4294967296' is not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParseResult r = parse_command_line(QStringList{"tarvexa-cli", "info"} + c.args);
        // An empty refusal marks a case that must be accepted. A refused case has no request, so
        // it must leave the loop here, before the lines below look inside one.
        if (!c.refusal.empty()) {
            EXPECT_FALSE(r.request);
            EXPECT_EQ(r.exit, exit_code::kBadInput);
            EXPECT_EQ(r.message.rfind(c.refusal, 0), 0u) << r.message;
            continue;
        }
        // An ASSERT ends the test at once, where an EXPECT would go on and dereference an empty
        // request or index an empty target list.
        ASSERT_TRUE(r.request) << r.message;
        ASSERT_EQ(r.request->targets.size(), 1u);
        EXPECT_EQ(r.request->targets[0].ip, c.ip);
        EXPECT_EQ(r.request->targets[0].port, c.port);
        EXPECT_EQ(r.request->targets[0].key, c.key);
    }
}

// Targets files as spreadsheets write them: any header case, columns in any order, extra columns, an
// empty port or key.
TEST(CommandLine, targets_files_take_what_spreadsheets_write) {
    std::string why;
    const auto targets = parse_targets(
        "\xEF\xBB\xBFName,IP,Key,Port\r\nGate,10.0.0.7,,\r\nStore,10.0.0.8:4371,5,\r\n"
        "Back,10.0.0.9,,4372\r\n",
        "t.csv", why);
    ASSERT_EQ(targets.size(), 3u) << why;
    EXPECT_EQ(targets[0].ip, "10.0.0.7");
    EXPECT_EQ(targets[0].port, 4370);
    EXPECT_EQ(targets[0].key, 0);
    EXPECT_EQ(targets[1].port, 4371);
    EXPECT_EQ(targets[1].key, 5);
    EXPECT_EQ(targets[2].port, 4372);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"name,port\nGate,4370\n",
         "t.csv:1: the first row must be a header naming the columns, with at least ip (ip,port,key)"},
        {"ip,port,ip\n10.0.0.7,4370,10.0.0.8\n", "t.csv:1: the header names the column 'ip' twice"},
        {"name,ip\nGate,\n", "t.csv:2: no IP address in this row"},
        {"ip,port\n10.0.0.7,port\n", "t.csv:2: the port 'port' is not a number from 1 to 65535"},
        {"IP\n", "t.csv:1: no terminals listed under the header"},
    };
    for (const auto& [content, message] : refused) {
        SCOPED_TRACE(content);
        // The string is shared by all cases, so it is cleared to keep one case's message from
        // passing for the next one's.
        why.clear();
        EXPECT_TRUE(parse_targets(content, "t.csv", why).empty());
        EXPECT_EQ(why, message);
    }
}

// Each command's options come from its row of the command table: its help lists them, and any other
// option is refused before anything is contacted.
TEST(CommandLine, each_command_has_its_own_help_and_options) {
    // Help that was asked for counts as success: it exits with kDone and goes to standard output,
    // unlike the refusals below, which exit with kBadInput.
    const ParseResult asked = parse_command_line({"tarvexa-cli", "push-config", "--help"});
    EXPECT_EQ(asked.exit, exit_code::kDone);
    EXPECT_FALSE(asked.to_stderr);
    EXPECT_EQ(parse_command_line({"tarvexa-cli", "help", "push-config"}).message, asked.message);
    EXPECT_EQ(asked.message.rfind("Usage: tarvexa-cli push-config --ip IP[:PORT] [options]\n", 0), 0u) << asked.message;
    EXPECT_NE(asked.message.find("IST time-zone fix"), std::string::npos) << asked.message;
    // The newline and two spaces before the name, and the space after it, match only an option's
    // own line in the list, so a mention inside another option's description does not count.
    EXPECT_NE(asked.message.find("\n  --verify "), std::string::npos) << asked.message;
    EXPECT_EQ(asked.message.find("\n  --from "), std::string::npos) << asked.message;
    EXPECT_NE(parse_command_line({"tarvexa-cli", "help"}).message.find("\n  watch "), std::string::npos);

    // A refusal names the fault on its first line, then shows the command's usage and where to
    // find its help. Only the first case spells out all three lines; the others check the first
    // line and leave the rest open.
    const std::vector<std::pair<QStringList, std::string>> refused = {
        {{"verify", "--ip", "10.0.0.7", "--from", "2024-01-01"},
         "tarvexa-cli: verify does not take --from\nUsage: tarvexa-cli verify --ip IP[:PORT] [options]\n"
         "Run 'tarvexa-cli verify --help' for its options.\n"},
        {{"csv", "--ip", "10.0.0.7"}, "tarvexa-cli: csv needs --out FILE\n"},
        {{"register", "--ip", "10.0.0.7"}, "tarvexa-cli: register needs --device-id ID\n"},
        {{"info", "--ip", "10.0.0.7", "--for", "5"}, "tarvexa-cli: info does not take --for\n"},
        {{"help", "frobnicate"}, "tarvexa-cli: no such command 'frobnicate'\n"},
    };
    for (const auto& [args, message] : refused) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ParseResult r = parse_command_line(QStringList{"tarvexa-cli"} + args);
        EXPECT_EQ(r.exit, exit_code::kBadInput);
        EXPECT_EQ(r.message.rfind(message, 0), 0u) << r.message;
    }
}

// Each option's row fills its field, or refuses the value with its own words; nothing is left
// half-filled by a refused value.
TEST(CommandLine, each_option_fills_its_field_or_refuses_its_value) {
    const auto parse = [](QStringList args) { return parse_command_line(QStringList{"tarvexa-cli"} + args); };
    // The spaces around the date and the server address must be gone from the request. The test
    // creates no t.csv, and the request is expected to carry the file's name.
    const ParseResult pull =
        parse({"pull", "--targets", "t.csv", "--parallel", "8", "--timeout", "30", "--from", " 2024-05-01 ", "--to",
               "2024-05-31", "--yes", "--json", "--server", " https://h.example ", "--token-stdin"});
    ASSERT_TRUE(pull.request) << pull.message;
    const CliRequest& q = *pull.request;
    EXPECT_EQ(q.targets_file, "t.csv");
    EXPECT_EQ(q.parallel, 8);
    EXPECT_EQ(q.timeout_seconds, 30);
    EXPECT_EQ(q.from, "2024-05-01");
    EXPECT_EQ(q.to, "2024-05-31");
    // The three flags are checked as one condition, so a failure here does not tell which of them
    // was missing.
    EXPECT_TRUE(q.yes && q.json && q.token_stdin);
    EXPECT_EQ(q.server, "https://h.example");

    // Zero is a valid --first-punch value, unlike --parallel and --for, whose ranges start at 1.
    const ParseResult onboard =
        parse({"onboard", "--ip", "10.0.0.7:4371", "--key", "9", "--device-id", "12", "--first-punch", "0"});
    ASSERT_TRUE(onboard.request) << onboard.message;
    EXPECT_EQ(onboard.request->device_id, 12);
    EXPECT_EQ(onboard.request->first_punch_seconds, 0);
    ASSERT_EQ(onboard.request->targets.size(), 1u);
    EXPECT_EQ(onboard.request->targets[0].port, 4371);
    EXPECT_EQ(onboard.request->targets[0].key, 9);

    const ParseResult watch = parse({"watch", "--ip", "10.0.0.7", "--for", "60", "--count", "3"});
    ASSERT_TRUE(watch.request) << watch.message;
    EXPECT_EQ(watch.request->watch_seconds, 60);
    EXPECT_EQ(watch.request->watch_count, 3);

    // For scan, --port fills scan_port instead of a target's port, and the range stays as text,
    // trimmed but not expanded into addresses.
    const ParseResult scan = parse({"scan", "--range", " 10.0.0.0/30 ", "--port", "4371", "--all-networks"});
    ASSERT_TRUE(scan.request) << scan.message;
    EXPECT_EQ(scan.request->range, "10.0.0.0/30");
    EXPECT_EQ(scan.request->scan_port, 4371);
    EXPECT_TRUE(scan.request->all_networks);

    // Several values sit just outside their range: 0 for a minimum of 1, 61 for a maximum of 60.
    // The -1 after --device-id is taken as that option's value despite its dash, and refused as a
    // number. For month 13 only the program's prefix is compared, so the wording of that message
    // is not fixed here.
    const struct {
        QStringList args;
        std::string message;
    } refused[] = {
        {{"pull", "--ip", "10.0.0.7", "--parallel", "0"}, "tarvexa-cli: --parallel takes a number from 1 to 256\n"},
        {{"info", "--ip", "10.0.0.7", "--timeout", "61"},
         "tarvexa-cli: --timeout takes a number of seconds from 1 to 60\n"},
        {{"watch", "--ip", "10.0.0.7", "--for", "0"},
         "tarvexa-cli: --for takes a number of seconds from 1 to 604800\n"},
        {{"watch", "--ip", "10.0.0.7", "--count", "x"},
         "tarvexa-cli: --count takes a number of punches from 1 to 1000000\n"},
        {{"register", "--ip", "10.0.0.7", "--device-id", "-1"}, "tarvexa-cli: --device-id takes a whole number\n"},
        {{"pull", "--ip", "10.0.0.7", "--from", "2024-13-01"}, "tarvexa-cli: "},
        {{"csv", "--ip", "10.0.0.7", "--out", "-", "--json"},
         "tarvexa-cli: --out - and --json would both write to standard output\n"},
        {{"info", "--ip", "10.0.0.7", "--targets", "t.csv"}, "tarvexa-cli: give --ip or --targets, not both\n"},
        {{"info"}, "tarvexa-cli: missing --ip: the terminal's address\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParseResult r = parse(c.args);
        EXPECT_FALSE(r.request);
        EXPECT_EQ(r.exit, exit_code::kBadInput);
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    }
}
