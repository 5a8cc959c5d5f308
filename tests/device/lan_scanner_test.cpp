/*
 * Runs LAN scans against simulated terminals on loopback addresses, and checks the planning
 * helpers that choose what to scan against hand-made tables. A scan test fills a LoopbackLan,
 * hands its shared port to a LanScanner and compares the terminals returned, the progress
 * callbacks and the simulators' journals with how each simulator was configured. The simulators
 * have to be added before the scanner is built, because the port is known only once the first of
 * them has started. The plan, range and adapter tests call plain functions on literal input, so
 * they open no connection.
 */
#include "device/lan_scanner.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "device/loopback_lan.h"
#include "windows_skips.h"
#include "zk/codec.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads a steady clock, so a change of the system time cannot disturb the limits checked with it.
// The cast drops the fraction: 2000.9 ms reads as 2000.
long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// rfind with position 0 can match only at the start of a line, which makes this a starts-with
// test: "write" matches "write DSTMode=0". An empty journal gives false.
bool has(const std::vector<std::string>& journal, const std::string& prefix) {
    return std::any_of(journal.begin(), journal.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace

TEST(LanScanner, lists_terminals_and_only_terminals) {
    SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    LoopbackLan lan;
    zksim::Config plain;
    plain.serial_number = "SN-PLAIN";
    plain.device_name = "Gate";
    // The reference stays good while more terminals are added: LoopbackLan holds each simulator
    // through a unique_ptr, so a growing vector moves the pointers and not the simulators.
    auto& open_terminal = lan.add("127.0.0.2", plain);
    zksim::Config keyed;
    keyed.comm_key = 4242;
    auto& keyed_terminal = lan.add("127.0.0.3", keyed);
    zksim::Config udp;
    udp.udp_only = true;
    udp.serial_number = "SN-UDP";
    udp.device_name = "Canteen";
    lan.add("127.0.0.4", udp);
    zksim::Config nonsense;  // accepts TCP, answers with bytes that are not the protocol
    nonsense.malformed_reply_to = zk::cmd::kConnect;
    nonsense.malformed_kind = zksim::Malformed::Garbage;
    lan.add("127.0.0.5", nonsense);
    zksim::Config silent;
    silent.never_answer = true;
    lan.add("127.0.0.6", silent);

    ScanLimits limits;
    // No simulator is added for the last address, so the six hosts are three terminals, one that
    // answers garbage, one that stays silent and one where nothing was started.
    LanScanner scanner({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}, lan.port,
                       limits);
    std::vector<std::string> heard;
    std::size_t last_done = 0, last_total = 0;
    const auto t0 = Clock::now();
    const auto found = scanner.run([&](const FoundTerminal& t) { heard.push_back(t.ip); },
                                   [&](std::size_t done, std::size_t total) {
                                       // Progress has to rise by exactly one per call, so a host
                                       // counted twice or skipped fails here. The callbacks change
                                       // plain locals without a lock, so the test relies on their
                                       // being called one at a time.
                                       EXPECT_EQ(done, last_done + 1);
                                       last_done = done;
                                       last_total = total;
                                   });
    // The hosts are probed side by side: the silent one costs its time-out, no more.
    EXPECT_LE(ms_since(t0), limits.connect_timeout_ms + 800);
    // Hosts that turn out not to be terminals count as done too: six are reported although only
    // three are found.
    EXPECT_EQ(last_done, 6u);
    EXPECT_EQ(last_total, 6u);

    // The assertion stops the test before the indexing below could run past the end. The results
    // are expected in address order although the probes overlap, while for the callback only the
    // number of calls is checked, not their order.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(found[0].ip, "127.0.0.2");
    EXPECT_EQ(found[0].transport, zk::Transport::Tcp);
    EXPECT_EQ(found[0].serial_number, "SN-PLAIN");
    EXPECT_EQ(found[0].device_name, "Gate");
    EXPECT_FALSE(found[0].comm_key_required);
    EXPECT_EQ(found[1].ip, "127.0.0.3");
    EXPECT_TRUE(found[1].comm_key_required);
    // A terminal that asks for a key is still listed, but with an empty serial number, since the
    // scan does not answer the key request.
    EXPECT_EQ(found[1].serial_number, "");
    EXPECT_EQ(found[2].ip, "127.0.0.4");
    EXPECT_EQ(found[2].transport, zk::Transport::Udp);
    EXPECT_EQ(found[2].serial_number, "SN-UDP");
    EXPECT_EQ(found[2].device_name, "Canteen");

    // Nothing was written or answered with a key, and each session ended.
    for (const auto* sim : {&open_terminal, &keyed_terminal}) {
        const auto j = sim->journal();
        EXPECT_FALSE(has(j, "write")) << "a probe wrote an option";
        EXPECT_FALSE(has(j, "auth")) << "a probe answered a key request";
        EXPECT_EQ(j.back(), "exit");
    }
    EXPECT_EQ(lan.open_connections_after_a_moment(), 0);
}

TEST(LanScanner, cancel_ends_the_scan_at_once_and_closes_every_socket) {
    SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    LoopbackLan lan;
    zksim::Config silent;
    silent.never_answer = true;
    std::vector<std::string> addresses;
    for (int i = 2; i < 6; ++i) {
        addresses.push_back("127.0.0." + std::to_string(i));
        lan.add(addresses.back(), silent);
    }
    ScanLimits slow;
    // Both limits lie far above the 2000 ms allowed below, so a scan that sat out its time-outs
    // instead of reacting to cancel() would fail.
    slow.connect_timeout_ms = 5000;
    slow.host_budget_ms = 10000;
    LanScanner scanner(addresses, lan.port, slow);
    // run() blocks this thread, so the cancel has to come from another one. Waiting for four open
    // connections puts it at the moment when all four probes are under way; after 5 s it cancels
    // anyway, and the time check then fails instead of the test hanging.
    std::thread canceller([&] {
        wait_until([&] { return lan.open_connections() >= 4; }, std::chrono::seconds(5));
        scanner.cancel();
    });
    const auto t0 = Clock::now();
    std::size_t reported = 0;
    const auto found = scanner.run({}, [&](std::size_t, std::size_t) { ++reported; });
    const auto took = ms_since(t0);
    // The lambda uses lan and scanner by reference, and destroying a thread that is still joinable
    // ends the process, so the join comes before the checks.
    canceller.join();
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(reported, 0u) << "a cancelled probe was counted as probed";
    EXPECT_LT(took, 2000);
    EXPECT_EQ(lan.open_connections_after_a_moment(), 0);
}

TEST(LanScanner, local_plan_scans_the_computers_own_networks_at_most_a_slash_22_each) {
    // Packs the octets with the first in the highest byte: ip(10, 7, 13, 9) is 0x0A070D09.
    const auto ip = [](int a, int b, int c, int d) {
        return static_cast<std::uint32_t>((a << 24) | (b << 16) | (c << 8) | d);
    };
    // first and last are compared only when the plan holds addresses, so rows that expect no hosts
    // leave them empty.
    struct Case {
        const char* name;
        std::vector<LocalInterface> interfaces;
        std::size_t hosts;
        std::string first, last;
        std::size_t notes;
    };
    // The counts leave out the network address, the broadcast address and this computer's own: 256
    // - 3 = 253 for a /24 and 1024 - 3 = 1021 for a /22. The /16 is cut around the computer's
    // address: its third octet 13 masked with 252 gives 12, so the range covers third octets 12 to
    // 15. The /31 holds only the computer itself and the broadcast address, which leaves nothing.
    // Two own addresses in one /24 leave 252.
    const std::vector<Case> cases = {
        {"a /24, without this computer",
         {{ip(192, 168, 1, 20), 24, "", false}},
         253,
         "192.168.1.1",
         "192.168.1.254",
         0},
        {"a /16 narrowed to the /22 of its address",
         {{ip(10, 7, 13, 9), 16, "", false}},
         1021,
         "10.7.12.1",
         "10.7.15.254",
         1},
        {"loopback and link-local left out, and said so",
         {{ip(127, 0, 0, 1), 8, "", false}, {ip(169, 254, 3, 4), 16, "", false}},
         0,
         "",
         "",
         1},
        {"a /31 at the top of the address space: never the broadcast address",
         {{ip(255, 255, 255, 254), 31, "", false}},
         0,
         "",
         "",
         1},
        {"two addresses in one network scanned once",
         {{ip(192, 168, 1, 20), 24, "", false}, {ip(192, 168, 1, 21), 24, "", false}},
         252,
         "192.168.1.1",
         "192.168.1.254",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanPlan plan = local_scan_plan(c.interfaces);
        EXPECT_EQ(plan.addresses.size(), c.hosts);
        // Notes are not one per interface: loopback and link-local are left out together and yield
        // a single note.
        EXPECT_EQ(plan.notes.size(), c.notes);
        if (!plan.addresses.empty()) {
            EXPECT_EQ(plan.addresses.front(), c.first);
            EXPECT_EQ(plan.addresses.back(), c.last);
        }
        // This is the computer's own address in the first and last rows, where it lies inside the
        // scanned range and has to be missing from it.
        EXPECT_EQ(std::count(plan.addresses.begin(), plan.addresses.end(), "192.168.1.20"), 0);
    }
    EXPECT_EQ(local_scan_plan({{ip(10, 7, 13, 9), 16, "", false}}).notes.at(0),
              "The network 10.7.0.0/16 is wider than /22: scanning only 10.7.12.0/22, which holds this computer's "
              "address 10.7.13.9.");
}

// A laptop's adapters: the LAN is swept; a hypervisor's switch, a host-only network, a VPN tunnel and
// a public address are listed and left out unless all networks are asked for.
TEST(LanScanner, virtual_adapters_tunnels_and_public_networks_are_left_out_unless_asked_for) {
    const auto ip = [](int a, int b, int c, int d) {
        return static_cast<std::uint32_t>((a << 24) | (b << 16) | (c << 8) | d);
    };
    // Each entry is left out for a different reason or by a different sign: the second and third
    // are known by name alone, as their flag is false; the fourth has an ordinary name and is
    // known by its flag; the fifth is neither virtual nor a tunnel, but its address is public.
    const std::vector<LocalInterface> laptop = {
        {ip(192, 168, 1, 20), 24, "Wi-Fi", false},
        {ip(172, 20, 16, 1), 20, "vEthernet (WSL)", false},
        {ip(192, 168, 56, 1), 24, "VirtualBox Host-Only Network", false},
        {ip(10, 8, 0, 6), 24, "Ethernet 3", true},  // the system calls it a tunnel
        {ip(203, 0, 113, 7), 24, "Ethernet", false},
    };
    const ScanPlan plan = local_scan_plan(laptop);
    ASSERT_EQ(plan.networks.size(), 5u);
    EXPECT_EQ(plan.addresses.size(), 253u);
    EXPECT_EQ(plan.addresses.front(), "192.168.1.1");
    EXPECT_TRUE(plan.networks[0].by_default);
    for (std::size_t i = 1; i < plan.networks.size(); ++i) EXPECT_FALSE(plan.networks[i].by_default) << i;
    EXPECT_EQ(left_out_text(plan.networks[1]),
              "Not scanned: vEthernet (WSL) 172.20.16.0/22, a virtual adapter or a VPN tunnel.");
    EXPECT_EQ(left_out_text(plan.networks[4]), "Not scanned: Ethernet 203.0.113.0/24, not a private LAN address.");
    // With true, all five networks are scanned, but the width limit still holds: the /20 adds 1021
    // hosts, as a /22 does, and each /24 adds 253.
    EXPECT_EQ(local_scan_plan(laptop, true).addresses.size(), 253u + 1021u + 253u + 253u + 253u);
    for (const char* name : {"tun0", "wg0", "docker0", "br-1a2b", "vmnet8", "Cisco AnyConnect Secure Mobility"})
        EXPECT_TRUE(looks_virtual_or_tunnel(name)) << name;
    for (const char* name : {"eth0", "enp3s0", "wlan0", "Ethernet", "Wi-Fi 2"})
        EXPECT_FALSE(looks_virtual_or_tunnel(name)) << name;
}

// A VPN tunnel on the LAN's own range, listed before the LAN's adapter: the network is swept, as the
// LAN's, and nothing is said to be left out.
TEST(LanScanner, a_network_shared_with_a_tunnel_is_swept_as_the_lans) {
    const auto ip = [](int a, int b, int c, int d) {
        return static_cast<std::uint32_t>((a << 24) | (b << 16) | (c << 8) | d);
    };
    const ScanPlan plan =
        local_scan_plan({{ip(192, 168, 1, 77), 24, "tun0", true}, {ip(192, 168, 1, 20), 24, "Ethernet", false}});
    ASSERT_EQ(plan.networks.size(), 1u);
    EXPECT_EQ(plan.networks[0].adapter, "Ethernet");
    EXPECT_TRUE(plan.networks[0].by_default);
    EXPECT_EQ(plan.addresses.size(), 252u);  // the /24 less both of this computer's addresses
}

// Windows' adapters as GetAdaptersAddresses and GetIfEntry2 describe them (friendly name, description,
// ifType, hardware): VPN clients, hypervisor switches and tunnels are virtual whatever their friendly name.
TEST(LanScanner, windows_adapters_are_classified_by_type_hardware_and_description) {
    struct Case {
        platform::NetworkAdapter adapter;
        bool is_virtual;
    };
    // A missing hardware value proves nothing either way, so such rows are decided by the type or
    // the description. A value of false is enough by itself, as the row with the neutral
    // description shows. Type 6 occurs with both results, so that type alone cannot settle the
    // matter.
    const std::vector<Case> cases = {
        {{"Ethernet", "Intel(R) Ethernet Connection (7) I219-LM", 6, true}, false},
        {{"Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", 71, true}, false},
        {{"Ethernet 2", "Realtek USB GbE Family Controller", 6, std::nullopt}, false},
        {{"Ethernet 3", "Cisco AnyConnect Secure Mobility Client Virtual Miniport Adapter for Windows x64", 6, false},
         true},
        {{"Ethernet 4", "PANGP Virtual Ethernet Adapter", 6, std::nullopt}, true},
        {{"Ethernet 5", "TAP-Windows Adapter V9", 6, std::nullopt}, true},
        {{"vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter", 6, false}, true},
        {{"corp", "WireGuard Tunnel", 53, std::nullopt}, true},
        {{"Ethernet 6", "Some Adapter", 6, false}, true},  // software, whatever it is called
        {{"Dial-up", "WAN Miniport (PPPOE)", 23, std::nullopt}, true},
        {{"Teredo", "Microsoft Teredo Tunneling Adapter", 131, std::nullopt}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(adapter_is_virtual(c.adapter), c.is_virtual) << c.adapter.description;
}

TEST(LanScanner, hosts_in_range) {
    struct Case {
        std::string range;
        std::optional<std::size_t> hosts;
    };
    // An empty optional means the range is refused. A /24 gives 256 - 2 = 254 hosts, but a /31
    // keeps both addresses and a bare address counts as one. A /22 is accepted and a /21 is too
    // wide. This computer's own address is not taken out here, hence 1022 and not the 1021 of the
    // local plan.
    const std::vector<Case> cases = {
        {"127.0.0.0/24", 254}, {"127.0.0.9", 1},    {"127.0.0.8/31", 2}, {"10.0.0.0/22", 1022},
        {"10.0.0.0/21", {}},   {"10.0.0.0/33", {}}, {"10.0.0/24", {}},   {"10.0.0.256", {}},
        {"10.0.0.1/", {}},     {"10.0.0.1/2x", {}}, {" 10.0.0.1", {}},   {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        std::string why;
        const auto hosts = hosts_in_range(c.range, &why);
        // Comparing presence first keeps the code below from reading an empty optional; a mismatch
        // ends the test and prints the reason given.
        ASSERT_EQ(hosts.has_value(), c.hosts.has_value()) << why;
        if (hosts) {
            EXPECT_EQ(hosts->size(), *c.hosts);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
    EXPECT_EQ(hosts_in_range("127.0.0.0/24")->front(), "127.0.0.1");
}
