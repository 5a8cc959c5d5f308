#include "device/lan_scanner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include <QNetworkInterface>

#include "zk/errors.h"

namespace {

std::string dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

std::optional<std::uint32_t> parse_ipv4(const std::string& s) {
    std::uint32_t out = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        std::uint32_t value = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 3) {
            value = value * 10 + static_cast<std::uint32_t>(s[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        out = (out << 8) | value;
        if (++parts < 4) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != s.size()) return std::nullopt;
    return out;
}

std::uint32_t mask_of(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

// Why no terminal can have this address, or nullopt: "this host" (0.0.0.0), the limited broadcast,
// multicast (224.0.0.0/4) and the reserved block above it.
std::optional<std::string> why_never_a_terminal(std::uint32_t a) {
    if (a == 0) return "it names no host";
    if (a == 0xFFFFFFFFu) return "it is the broadcast address";
    if ((a >> 28) == 0xE) return "it is a multicast address";
    if ((a >> 28) == 0xF) return "it is a reserved address";
    return std::nullopt;
}

// The host addresses of network/prefix: without the network and broadcast addresses, except in the
// /31 and /32 networks, which have none to spare; never an address no terminal can have.
std::vector<std::uint32_t> hosts_of(std::uint32_t network, int prefix) {
    const std::uint32_t first = network & mask_of(prefix);
    const std::uint32_t last = first | ~mask_of(prefix);
    std::vector<std::uint32_t> out;
    const std::uint64_t from = prefix >= 31 ? first : std::uint64_t{first} + 1;
    const std::uint64_t to = prefix >= 31 ? last : std::uint64_t{last} - 1;
    for (std::uint64_t a = from; a <= to; ++a)
        if (!why_never_a_terminal(static_cast<std::uint32_t>(a))) out.push_back(static_cast<std::uint32_t>(a));
    return out;
}

std::string count_text(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string seconds_text(double seconds) {
    const long long tenths = std::llround(std::max(0.0, seconds) * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

bool is_loopback(std::uint32_t a) { return (a >> 24) == 127; }
bool is_link_local(std::uint32_t a) { return (a >> 16) == 0xA9FE; }  // 169.254.0.0/16

}  // namespace

LanScanner::LanScanner(std::vector<std::string> addresses, std::uint16_t port, ScanLimits limits)
    : addresses_(std::move(addresses)), port_(port), limits_(limits) {}

std::optional<FoundTerminal> LanScanner::probe(const std::string& address) const {
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.host_budget_ms);
    zk::ClientOptions options(address, port_, 0, limits_.connect_timeout_ms);
    options.probe = true;
    options.should_stop = [this, give_up_at] { return cancelled_ || std::chrono::steady_clock::now() >= give_up_at; };
    zk::Client client(options);
    FoundTerminal t;
    t.ip = address;
    t.port = port_;
    try {
        client.connect();
        t.transport = client.transport();
        t.serial_number = client.serial_number().value_or("");
        t.device_name = client.device_name().value_or("");
        client.disconnect();
        return t;
    } catch (const zk::CommKeyRequired&) {
        t.transport = client.transport();
        t.comm_key_required = true;
        return t;
    } catch (const std::exception&) {
        // silent, refused, or not speaking the protocol: not a terminal
        return std::nullopt;
    }
}

std::vector<FoundTerminal> LanScanner::run(const std::function<void(const FoundTerminal&)>& found,
                                           const std::function<void(std::size_t, std::size_t)>& progress) {
    const std::size_t total = addresses_.size();
    std::vector<std::optional<FoundTerminal>> results(total);
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::mutex report_mutex;
    auto probe_until_done = [&] {
        for (;;) {
            const std::size_t i = next++;
            if (i >= total || cancelled_) return;
            auto t = probe(addresses_[i]);
            std::lock_guard lock(report_mutex);
            if (cancelled_) return;
            ++done;
            if (t && found) found(*t);
            results[i] = std::move(t);
            if (progress) progress(done, total);
        }
    };
    const std::size_t threads =
        std::min<std::size_t>(total, static_cast<std::size_t>(std::max(1, limits_.max_in_flight)));
    std::vector<std::thread> probing;
    probing.reserve(threads);
    for (std::size_t k = 0; k < threads; ++k) probing.emplace_back(probe_until_done);
    for (std::thread& t : probing) t.join();
    std::vector<FoundTerminal> out;
    for (auto& r : results)
        if (r) out.push_back(std::move(*r));
    return out;
}

std::string scan_start_text(std::size_t hosts, std::uint16_t port) {
    return "Scanning " + count_text(hosts, "host", "hosts") + " on port " + std::to_string(port) + " ...";
}

std::string scan_end_text(std::size_t hosts, std::size_t found, double seconds, bool cancelled) {
    if (cancelled) return "Cancelled after " + seconds_text(seconds) + " — " + std::to_string(found) + " found.";
    if (found == 0)
        return "No terminals found — " + count_text(hosts, "host", "hosts") + " scanned in " + seconds_text(seconds) +
               ".";
    return "Found " + count_text(found, "terminal", "terminals") + " in " + seconds_text(seconds) + " (" +
           count_text(hosts, "host", "hosts") + " scanned).";
}

ScanPlan local_scan_plan(const std::vector<LocalInterface>& interfaces) {
    ScanPlan plan;
    std::set<std::uint32_t> own, seen;
    for (const LocalInterface& i : interfaces) own.insert(i.address);
    for (const LocalInterface& i : interfaces) {
        if (is_loopback(i.address) || is_link_local(i.address) || i.prefix < 0 || i.prefix > 32) continue;
        int prefix = i.prefix;
        if (prefix < kWidestScannedPrefix) {
            const std::string wide = dotted(i.address & mask_of(prefix)) + "/" + std::to_string(prefix);
            prefix = kWidestScannedPrefix;
            plan.notes.push_back("The network " + wide + " is wider than /" + std::to_string(kWidestScannedPrefix) +
                                 ": scanning only " + dotted(i.address & mask_of(prefix)) + "/" +
                                 std::to_string(prefix) + ", which holds this computer's address " + dotted(i.address) +
                                 ".");
        }
        for (std::uint32_t a : hosts_of(i.address, prefix))
            if (!own.count(a) && seen.insert(a).second) plan.addresses.push_back(dotted(a));
    }
    if (plan.addresses.empty())
        plan.notes.push_back("No local IPv4 network to scan: none is up (loopback and link-local are not scanned).");
    return plan;
}

std::optional<std::vector<std::string>> hosts_in_range(const std::string& cidr, std::string* why) {
    auto fail = [why](const std::string& text) -> std::optional<std::vector<std::string>> {
        if (why) *why = text;
        return std::nullopt;
    };
    const std::size_t slash = cidr.find('/');
    const auto address = parse_ipv4(cidr.substr(0, slash));
    if (!address) return fail("'" + cidr + "' is not an IPv4 address or range such as 192.168.1.0/24");
    int prefix = 32;
    if (slash != std::string::npos) {
        const std::string p = cidr.substr(slash + 1);
        if (p.empty() || p.size() > 2 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fail("'" + cidr + "' has no valid prefix length after '/'");
        prefix = std::stoi(p);
        if (prefix > 32) return fail("'" + cidr + "' has a prefix length above 32");
    }
    if (prefix < kWidestScannedPrefix)
        return fail("'" + cidr + "' is wider than /" + std::to_string(kWidestScannedPrefix) +
                    " (1,022 hosts); scan it in parts");
    std::vector<std::string> out;
    for (std::uint32_t a : hosts_of(*address, prefix)) out.push_back(dotted(a));
    if (out.empty()) {
        const auto why = why_never_a_terminal(*address & mask_of(prefix));
        return fail("'" + cidr + "' holds no address a terminal can have" + (why ? ": " + *why : std::string()));
    }
    return out;
}

std::optional<std::string> not_a_terminal_address(const std::string& ip) {
    const auto address = parse_ipv4(ip);
    if (!address) return std::nullopt;
    const auto why = why_never_a_terminal(*address);
    if (!why) return std::nullopt;
    return "'" + ip + "' cannot be a terminal's address: " + *why + ".";
}

ScanPlan this_computers_networks() {
    std::vector<LocalInterface> interfaces;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                interfaces.push_back({e.ip().toIPv4Address(), e.prefixLength()});
    }
    return local_scan_plan(interfaces);
}
