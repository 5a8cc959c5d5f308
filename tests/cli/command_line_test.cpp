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
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParseResult r = parse_command_line(QStringList{"tarvexa-cli"} + c.args);
        EXPECT_FALSE(r.request);
        EXPECT_EQ(r.exit, exit_code::kBadInput);
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    }
    std::string why;
    EXPECT_TRUE(parse_targets("ip,port,key\n127.0.0.2,4370,0\n239.1.1.1,4370,0\n", "t.csv", why).empty());
    EXPECT_EQ(why, "t.csv:3: '239.1.1.1' cannot be a terminal's address: it is a multicast address.");
}
