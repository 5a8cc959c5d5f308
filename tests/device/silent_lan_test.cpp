// A LAN where most addresses are silent, as addresses without a machine are: run by the
// silent_lan_test entry inside a private network namespace (tests/netns/private_loopback.sh), where
// every address of 127.0.1.0/24 drops what it is sent except the terminals', and one terminal's TCP
// port is dropped by a firewall while its UDP answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "device/device_configurator.h"
#include "device/lan_scanner.h"
#include "device/loopback_lan.h"
#include "process_sockets.h"
#include "zk/errors.h"

namespace {

const char* const kPlain = "127.0.1.10";
const char* const kKeyed = "127.0.1.99";
const char* const kTcpDropped = "127.0.1.150";
const char* const kUdpOnly = "127.0.1.200";

bool in_private_namespace() { return std::getenv("TARVEXA_PRIVATE_LOOPBACK") != nullptr; }

std::vector<std::string> slash_24() {
    std::vector<std::string> out;
    for (int i = 1; i < 255; ++i) out.push_back("127.0.1." + std::to_string(i));
    return out;
}

struct SilentLan : ::testing::Test {
    void SetUp() override {
        if (!in_private_namespace()) GTEST_SKIP() << "runs in a private network namespace (silent_lan_test)";
        zksim::Config plain;
        plain.serial_number = "SN-PLAIN";
        lan.add(kPlain, plain);
        zksim::Config keyed;
        keyed.comm_key = 4242;
        lan.add(kKeyed, keyed);
        zksim::Config firewalled;
        firewalled.serial_number = "SN-FIREWALLED";
        lan.add(kTcpDropped, firewalled);
        zksim::Config udp;
        udp.udp_only = true;
        udp.serial_number = "SN-UDP";
        lan.add(kUdpOnly, udp);
    }
    LoopbackLan lan;
};

}  // namespace

TEST_F(SilentLan, every_kind_of_terminal_is_found_among_silent_hosts_and_no_socket_stays_open) {
    const int sockets_before = open_sockets();
    for (int round = 0; round < 3; ++round) {
        LanScanner scanner(slash_24(), lan.port);
        const auto found = scanner.run();
        ASSERT_EQ(found.size(), 4u) << "round " << round;
        EXPECT_EQ(found[0].ip, kPlain);
        EXPECT_EQ(found[0].serial_number, "SN-PLAIN");
        EXPECT_EQ(found[0].transport, zk::Transport::Tcp);
        EXPECT_EQ(found[1].ip, kKeyed);
        EXPECT_TRUE(found[1].comm_key_required);
        EXPECT_EQ(found[2].ip, kTcpDropped);
        EXPECT_EQ(found[2].transport, zk::Transport::Udp);
        EXPECT_EQ(found[2].serial_number, "SN-FIREWALLED");
        EXPECT_EQ(found[3].ip, kUdpOnly);
        EXPECT_EQ(found[3].transport, zk::Transport::Udp);
        EXPECT_EQ(found[3].serial_number, "SN-UDP");
        EXPECT_EQ(open_sockets(), sockets_before) << "round " << round;
    }
    EXPECT_EQ(lan.open_connections_after_a_moment(), 0);
}

// A terminal whose TCP port a firewall drops is read over UDP, as it is on Windows, where a refused
// connect is reported too late to wait for.
TEST_F(SilentLan, a_terminal_whose_tcp_is_dropped_is_read_over_udp) {
    zk::Client firewalled(zk::ClientOptions(kTcpDropped, lan.port, 0, 2000));
    firewalled.connect();
    EXPECT_EQ(firewalled.transport(), zk::Transport::Udp);
    EXPECT_EQ(firewalled.serial_number(), "SN-FIREWALLED");
    firewalled.disconnect();
}

// Reached over UDP once, the terminal is asked over UDP alone when connected again (after its restart,
// say): no reconnect waits for the dropped TCP port again.
TEST_F(SilentLan, a_terminal_reached_over_udp_is_reconnected_over_udp_at_once) {
    DeviceConfigurator firewalled(kTcpDropped, lan.port, 0, 2);
    firewalled.connect();
    EXPECT_EQ(firewalled.answered_over, zk::Transport::Udp);
    firewalled.disconnect();
    const auto t0 = std::chrono::steady_clock::now();
    firewalled.connect();
    // The TCP wait alone is 3 s; a reconnect over UDP on loopback takes milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_EQ(firewalled.answered_over, zk::Transport::Udp);
    firewalled.disconnect();
}

// A host whose TCP is dropped and whose UDP port is closed (how Windows sees a closed port: a refused
// connect reported only after seconds): it is up, and nothing listens on that port.
TEST_F(SilentLan, a_dropped_tcp_port_with_udp_refused_says_the_host_is_up) {
    zk::Client closed(zk::ClientOptions("127.0.2.5", lan.port, 0, 2000));
    try {
        closed.connect();
        ADD_FAILURE() << "connected";
    } catch (const zk::NetworkError& e) {
        EXPECT_NE(std::string(e.what()).find("Nothing listens on 127.0.2.5:"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("the host is up"), std::string::npos) << e.what();
    }
}

TEST_F(SilentLan, cancel_ends_the_waits_on_silent_hosts_at_once) {
    const int sockets_before = open_sockets();
    ScanLimits patient;
    patient.connect_timeout_ms = 20000;
    patient.host_budget_ms = 30000;
    LanScanner scanner(slash_24(), lan.port, patient);
    // Cancelled once the scan is waiting on silent hosts: its first 32 connects are pending.
    std::thread user([&] {
        wait_until([&] { return open_sockets() >= sockets_before + 32; }, std::chrono::seconds(5));
        scanner.cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    scanner.run();
    const auto took = std::chrono::steady_clock::now() - t0;
    user.join();
    EXPECT_TRUE(scanner.cancelled());
    EXPECT_LT(took, std::chrono::seconds(2));
    // A probe cancelled mid-session with an answering terminal lets go of its socket on the next turn
    // of this thread's events.
    EXPECT_TRUE(wait_until([&] { return open_sockets() == sockets_before; }, std::chrono::seconds(2)))
        << open_sockets() << " sockets open, " << sockets_before << " before the scan";
}
