#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zk/client.h"
#include "zk/stop_request.h"

namespace platform {
struct NetworkAdapter;
}

// A terminal that answered the protocol's connect.
struct FoundTerminal {
    std::string ip;
    std::uint16_t port = 4370;
    zk::Transport transport = zk::Transport::Tcp;
    bool comm_key_required = false;  // then serial and name are unknown
    std::string serial_number;
    std::string device_name;
};

struct ScanLimits {
    int connect_timeout_ms = 700;  // each wait on one host
    int host_budget_ms = 1500;     // one host in all
    int max_in_flight = 64;
};

// Probes a list of IPv4 addresses for terminals: one TCP connect attempt per host, then the protocol's
// connect over TCP, or over UDP whenever TCP is refused or has not connected within half the connect
// wait (UDP then runs beside the pending TCP connect, and the first to answer carries the probe). A
// terminal that answers is asked its serial number and name, and the session ends; a probe writes
// nothing to a device. A host that accepts TCP but does not speak the protocol is not a terminal. All
// probes run on the caller's thread, driven by one event loop: the scan sleeps until a socket, a
// time-out or cancel() wakes it.
class LanScanner {
public:
    // stop, when given, ends the scan when requested (the tool's Ctrl+C); cancel() requests it too.
    LanScanner(std::vector<std::string> addresses, std::uint16_t port, ScanLimits limits = {},
               std::shared_ptr<zk::StopRequest> stop = nullptr);

    // Probes every address, at most limits.max_in_flight at once, and returns the terminals in address
    // order. found hears each as it is found and progress the hosts probed of all; both are called on
    // the caller's thread. Returns early, every socket closed, after cancel(). Runs once.
    std::vector<FoundTerminal> run(const std::function<void(const FoundTerminal&)>& found = {},
                                   const std::function<void(std::size_t done, std::size_t total)>& progress = {});
    // From any thread (not a signal handler): ends the scan at once.
    void cancel() { cancel_->request(); }
    bool cancelled() const { return cancel_->requested(); }

private:
    std::vector<std::string> addresses_;
    std::uint16_t port_;
    ScanLimits limits_;
    // Shared, not owned: whoever holds it may request a stop after the scan has ended, harmlessly.
    std::shared_ptr<zk::StopRequest> cancel_;
};

// What a scan says as it starts and as it ends, in the finder and in the command-line tool alike:
// "Scanning 254 hosts on port 4370 ...", then "Found 2 terminals in 1.4 s (254 hosts scanned).",
// "No terminals found — 254 hosts scanned in 2.8 s." or "Cancelled after 0.6 s — 1 found.".
std::string scan_start_text(std::size_t hosts, std::uint16_t port);
std::string scan_end_text(std::size_t hosts, std::size_t found, double seconds, bool cancelled);

// An IPv4 interface address of this computer, as the address and its prefix length, with its adapter.
struct LocalInterface {
    std::uint32_t address = 0;
    int prefix = 0;
    std::string adapter;             // as the system names it: "Ethernet", "Wi-Fi", "vEthernet (WSL)"
    bool virtual_or_tunnel = false;  // the system calls it virtual, a tunnel or point-to-point
};

// One of this computer's networks, as a scan would sweep it.
struct LocalNetwork {
    std::string adapter;
    std::string range;  // "192.168.1.0/24", after narrowing
    std::vector<std::string> addresses;
    // Swept unless asked for: a LAN adapter (not a hypervisor's switch, a host-only network or a VPN
    // tunnel, which are slow to sweep and whose owners may take a sweep for an attack) with a private
    // address. why_not says otherwise why it is left out.
    bool by_default = true;
    std::string why_not;
};

struct ScanPlan {
    std::vector<std::string> addresses;
    std::vector<std::string> notes;      // what was narrowed, or that there is nothing to scan, for the user
    std::vector<LocalNetwork> networks;  // this computer's networks, when the plan is of them
};

constexpr int kWidestScannedPrefix = 22;

// Whether an adapter is a virtual one or a tunnel by its name, where the system's type does not say:
// Hyper-V and WSL switches, VirtualBox and VMware host-only networks, container bridges, VPN clients.
bool looks_virtual_or_tunnel(const std::string& adapter_name);
// Whether Windows' facts of an adapter (its ifType, whether it is hardware, its description) make it a
// virtual adapter or a VPN's: PPP, virtual and tunnel types, software interfaces, and the descriptions
// of hypervisor switches and VPN clients.
bool adapter_is_virtual(const platform::NetworkAdapter& adapter);

// The hosts of the given local networks: loopback and link-local left out, a network wider than /22
// narrowed to the /22 that holds the computer's own address, the computer itself left out. Networks
// not swept by default are listed and left out of the addresses unless all_networks.
// "Not scanned: vEthernet (WSL) 172.20.16.0/22, a virtual adapter or a VPN tunnel.": a network that a
// plan without all_networks leaves out.
std::string left_out_text(const LocalNetwork& network);
ScanPlan local_scan_plan(const std::vector<LocalInterface>& interfaces, bool all_networks = false);

// The hosts of this computer's IPv4 networks that are up, as local_scan_plan narrows them. Only the
// shipped program's own scans use it: tests and benchmarks pass loopback addresses instead.
ScanPlan this_computers_networks(bool all_networks = false);

// Why no terminal can have the IPv4 address ip ("'0.0.0.0' cannot be a terminal's address: it names no
// host."): this host, the broadcast address, multicast, reserved; nullopt for any other address and for
// a text that is not a dotted IPv4 address.
std::optional<std::string> not_a_terminal_address(const std::string& ip);

// The hosts of a CIDR range such as "192.168.1.0/24" (a bare address is one host); nullopt when the
// text is not one, or when the range is wider than /22. Addresses no terminal can have (0.0.0.0,
// broadcast, multicast, reserved) are refused as a bare address and left out of a range. why, when
// given, says what is wrong.
std::optional<std::vector<std::string>> hosts_in_range(const std::string& cidr, std::string* why = nullptr);
