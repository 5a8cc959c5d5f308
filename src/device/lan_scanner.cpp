#include "device/lan_scanner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include <QEventLoop>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include "platform/platform.h"
#include "text/text_forms.h"
#include "zk/codec.h"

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

namespace {

// One host's probe, driven by its sockets' signals and its timers: a TCP connect, the protocol's
// connect, reads of the serial number and the name, then the session's end. When TCP has not connected
// within half the connect wait (a firewall that drops it, or Windows, which reports a refusal only after
// a second or two), the protocol's connect goes out over UDP beside it for the other half, and whichever
// answers first carries the probe; a refused TCP connect goes straight to UDP. It calls finished once,
// from within one of its own signal handlers; its owner then parks it and deletes it later from the
// event loop, never inside that handler.
class Probe {
public:
    Probe(std::string address, std::uint16_t port, const ScanLimits& limits, std::function<void()> finished)
        : port_(port), limits_(limits), finished_(std::move(finished)) {
        found_.ip = std::move(address);
        found_.port = port;
        wait_timer_.setSingleShot(true);
        budget_timer_.setSingleShot(true);
        udp_beside_timer_.setSingleShot(true);
        QObject::connect(&wait_timer_, &QTimer::timeout, &context_, [this] { end(); });
        QObject::connect(&budget_timer_, &QTimer::timeout, &context_, [this] { end(); });
        QObject::connect(&udp_beside_timer_, &QTimer::timeout, &context_, [this] { try_udp_beside_tcp(); });
    }
    ~Probe() { close(); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    void start() {
        budget_timer_.start(limits_.host_budget_ms);
        open(std::make_unique<QTcpSocket>(), zk::Transport::Tcp);
        udp_beside_timer_.start(std::max(1, limits_.connect_timeout_ms / 2));
    }

    // The terminal, once this host answered the protocol's connect.
    std::optional<FoundTerminal> terminal() const {
        if (!answered_) return std::nullopt;
        return found_;
    }

    // Closes the sockets at once, without a word to the host: the scan was cancelled.
    void close() {
        wait_timer_.stop();
        budget_timer_.stop();
        udp_beside_timer_.stop();
        drop(socket_);
        drop(waiting_tcp_);
    }

private:
    enum class Step { Opening, Connecting, ReadingSerial, ReadingName, Leaving, Ended };

    // Lets a socket go without a word; it is deleted with the probe, as it may be the one whose signal
    // is running.
    void drop(std::unique_ptr<QAbstractSocket>& socket) {
        if (!socket) return;
        QObject::disconnect(socket.get(), nullptr, &context_, nullptr);
        socket->abort();
        dropped_.push_back(std::move(socket));
    }

    void listen_to(QAbstractSocket* s) {
        QObject::connect(s, &QAbstractSocket::connected, &context_, [this] { send_connect(); });
        QObject::connect(s, &QAbstractSocket::readyRead, &context_, [this] { read(); });
        QObject::connect(s, &QAbstractSocket::errorOccurred, &context_,
                         [this](QAbstractSocket::SocketError e) { failed(e); });
    }

    void open(std::unique_ptr<QAbstractSocket> socket, zk::Transport transport) {
        drop(socket_);
        socket_ = std::move(socket);
        found_.transport = transport;
        step_ = Step::Opening;
        deframer_ = zk::TcpDeframer();
        reply_ = 0;
        listen_to(socket_.get());
        wait_timer_.start(limits_.connect_timeout_ms);
        socket_->connectToHost(QString::fromStdString(found_.ip), port_);
    }

    // TCP is silent so far: it waits on aside, and UDP is tried meanwhile.
    void try_udp_beside_tcp() {
        if (step_ != Step::Opening || found_.transport != zk::Transport::Tcp || !socket_) return;
        waiting_tcp_ = std::move(socket_);
        QObject::disconnect(waiting_tcp_.get(), nullptr, &context_, nullptr);
        QObject::connect(waiting_tcp_.get(), &QAbstractSocket::connected, &context_, [this] { tcp_connected_late(); });
        QObject::connect(waiting_tcp_.get(), &QAbstractSocket::errorOccurred, &context_,
                         [this](QAbstractSocket::SocketError) { drop(waiting_tcp_); });
        open(std::make_unique<QUdpSocket>(), zk::Transport::Udp);
        // Both end when TCP's wait would have: a silent host costs no more than before, and a terminal
        // on the LAN answers a datagram within milliseconds.
        wait_timer_.start(std::max(1, limits_.connect_timeout_ms - udp_beside_timer_.interval()));
    }

    // The TCP connect waited on aside went through while UDP has had no answer: TCP carries the probe.
    void tcp_connected_late() {
        if (step_ != Step::Opening && step_ != Step::Connecting) return drop(waiting_tcp_);
        drop(socket_);
        socket_ = std::move(waiting_tcp_);
        QObject::disconnect(socket_.get(), nullptr, &context_, nullptr);
        found_.transport = zk::Transport::Tcp;
        step_ = Step::Opening;
        deframer_ = zk::TcpDeframer();
        reply_ = 0;
        listen_to(socket_.get());
        wait_timer_.start(limits_.connect_timeout_ms);
        send_connect();
    }

    void failed(QAbstractSocket::SocketError error) {
        if (step_ == Step::Ended) return;
        const bool opening = step_ == Step::Opening || step_ == Step::Connecting;
        // Whatever the load, a refused TCP connect is tried again over UDP.
        if (error == QAbstractSocket::ConnectionRefusedError && found_.transport == zk::Transport::Tcp &&
            step_ == Step::Opening) {
            udp_beside_timer_.stop();
            QTimer::singleShot(0, &context_, [this] { open(std::make_unique<QUdpSocket>(), zk::Transport::Udp); });
            return;
        }
        // No UDP port there, while TCP may still connect: TCP's wait decides.
        if (found_.transport == zk::Transport::Udp && opening && waiting_tcp_) {
            drop(socket_);
            step_ = Step::Opening;
            return;
        }
        end();
    }

    void send(std::uint16_t command, const zk::Bytes& data, Step next) {
        step_ = next;
        ++reply_;
        const zk::Bytes packet = zk::encode_packet(command, session_, reply_, data);
        const zk::Bytes wire = found_.transport == zk::Transport::Tcp ? zk::frame_tcp(packet) : packet;
        socket_->write(reinterpret_cast<const char*>(wire.data()), static_cast<qint64>(wire.size()));
        wait_timer_.start(limits_.connect_timeout_ms);
    }

    void send_connect() {
        if (step_ == Step::Opening) send(zk::cmd::kConnect, {}, Step::Connecting);
    }

    void read() {
        try {
            if (found_.transport == zk::Transport::Tcp) {
                const QByteArray bytes = socket_->readAll();
                deframer_.feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
                while (step_ != Step::Ended)
                    if (const auto raw = deframer_.next())
                        answered(zk::decode_packet(*raw));
                    else
                        break;
                return;
            }
            auto* udp = static_cast<QUdpSocket*>(socket_.get());
            while (step_ != Step::Ended && udp->hasPendingDatagrams()) {
                const QByteArray bytes = udp->receiveDatagram(65536).data();
                if (!bytes.isEmpty()) answered(zk::decode_packet(zk::Bytes(bytes.begin(), bytes.end())));
            }
        } catch (const std::exception&) {
            end();  // not the protocol: not a terminal
        }
    }

    void answered(const zk::Packet& p) {
        if (p.reply != reply_ || p.command == zk::cmd::kRegEvent) return;  // a late duplicate, an event
        const bool ok = p.command == zk::cmd::kAckOk || p.command == zk::cmd::kAckData;
        switch (step_) {
            case Step::Connecting:
                if (p.command == zk::cmd::kAckUnauth) {
                    // A probe never answers with a key: the terminal is found, its serial unknown.
                    answered_ = true;
                    found_.comm_key_required = true;
                    session_ = p.session;
                    send(zk::cmd::kExit, {}, Step::Leaving);
                    return;
                }
                if (!ok) return end();
                answered_ = true;
                session_ = p.session;
                send(zk::cmd::kOptionsRrq, zk::option_read_payload("~SerialNumber"), Step::ReadingSerial);
                return;
            case Step::ReadingSerial:
                if (ok) found_.serial_number = zk::option_reply_value(p.data).value_or("");
                send(zk::cmd::kOptionsRrq, zk::option_read_payload("~DeviceName"), Step::ReadingName);
                return;
            case Step::ReadingName:
                if (ok) found_.device_name = zk::option_reply_value(p.data).value_or("");
                send(zk::cmd::kExit, {}, Step::Leaving);
                return;
            default:
                return end();
        }
    }

    // Ends the probe: found when the protocol's connect was answered, whatever happened after.
    void end() {
        if (step_ == Step::Ended) return;
        close();
        step_ = Step::Ended;
        finished_();
    }

    std::uint16_t port_;
    ScanLimits limits_;
    std::function<void()> finished_;
    QObject context_;  // the receiver of every connection: they all go with the probe
    std::unique_ptr<QAbstractSocket> socket_;
    std::unique_ptr<QAbstractSocket> waiting_tcp_;  // a TCP connect still pending while UDP is tried
    std::vector<std::unique_ptr<QAbstractSocket>> dropped_;
    QTimer wait_timer_;
    QTimer budget_timer_;
    QTimer udp_beside_timer_;
    zk::TcpDeframer deframer_;
    Step step_ = Step::Opening;
    std::uint16_t session_ = 0;
    std::uint16_t reply_ = 0;
    bool answered_ = false;
    FoundTerminal found_;
};

}  // namespace

LanScanner::LanScanner(std::vector<std::string> addresses, std::uint16_t port, ScanLimits limits,
                       std::shared_ptr<zk::StopRequest> stop)
    : addresses_(std::move(addresses)),
      port_(port),
      limits_(limits),
      cancel_(stop ? std::move(stop) : std::make_shared<zk::StopRequest>()) {}

std::vector<FoundTerminal> LanScanner::run(const std::function<void(const FoundTerminal&)>& found,
                                           const std::function<void(std::size_t, std::size_t)>& progress) {
    const std::size_t total = addresses_.size();
    std::vector<std::optional<FoundTerminal>> results(total);
    std::vector<std::unique_ptr<Probe>> probes(total);
    std::vector<std::unique_ptr<Probe>> ended;  // deleted from the loop, never inside their own handlers
    std::size_t next = 0, in_flight = 0, done = 0;
    QEventLoop loop;
    QObject context;
    bool refill_posted = false;
    std::function<void()> refill = [&] {
        refill_posted = false;
        ended.clear();
        while (!cancelled() && in_flight < static_cast<std::size_t>(std::max(1, limits_.max_in_flight)) &&
               next < total) {
            const std::size_t i = next++;
            ++in_flight;
            probes[i] = std::make_unique<Probe>(addresses_[i], port_, limits_, [&, i] {
                --in_flight;
                ++done;
                results[i] = probes[i]->terminal();
                if (results[i] && found) found(*results[i]);
                if (progress) progress(done, total);
                ended.push_back(std::move(probes[i]));
                if (!refill_posted) {
                    refill_posted = true;
                    QTimer::singleShot(0, &context, refill);
                }
            });
            probes[i]->start();
        }
        if (in_flight == 0 || cancelled()) loop.quit();
    };
    // Invoked by name: nothing of ours travels inside Qt's event to the other thread.
    const zk::StopRequest::Subscription woken_by_cancel(
        *cancel_, [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    refill_posted = true;
    QTimer::singleShot(0, &context, refill);
    if (total > 0) loop.exec();
    for (auto& p : probes)
        if (p) p->close();
    probes.clear();
    ended.clear();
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

bool looks_virtual_or_tunnel(const std::string& adapter_name) {
    const std::string name = text::ascii_lower(adapter_name);
    for (const char* part : {"vethernet",      "hyper-v",   "wsl",         "virtualbox",       "vmware",
                             "vmnet",          "docker",    "vpn",         "tap-windows",      "wireguard",
                             "anyconnect",     "fortinet",  "forticlient", "globalprotect",    "pangp",
                             "zerotier",       "tailscale", "npcap",       "loopback",         "pseudo",
                             "teredo",         "isatap",    "tunnel",      "virtual ethernet", "virtual miniport",
                             "virtual adapter"})
        if (name.find(part) != std::string::npos) return true;
    // Linux's short names: tunnels, bridges of containers and virtual machines, veth pairs.
    for (const char* start : {"tun", "tap", "wg", "veth", "virbr", "br-", "vboxnet", "lxcbr", "lxdbr", "ppp"})
        if (name.rfind(start, 0) == 0) return true;
    return false;
}

namespace {

bool is_private(std::uint32_t a) {
    return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;  // 10/8, 172.16/12, 192.168/16
}

}  // namespace

std::string left_out_text(const LocalNetwork& network) {
    return "Not scanned: " + (network.adapter.empty() ? std::string("the network") : network.adapter) + " " +
           network.range + ", " + network.why_not + ".";
}

namespace {

// Why an adapter's network is not swept by default; empty when it is.
std::string why_not_swept(const LocalInterface& i) {
    if (i.virtual_or_tunnel || looks_virtual_or_tunnel(i.adapter)) return "a virtual adapter or a VPN tunnel";
    if (!is_private(i.address)) return "not a private LAN address";
    return {};
}

}  // namespace

ScanPlan local_scan_plan(const std::vector<LocalInterface>& given, bool all_networks) {
    ScanPlan plan;
    std::set<std::uint32_t> own, seen;
    for (const LocalInterface& i : given) own.insert(i.address);
    // A network two adapters share (a VPN tunnel on the LAN's own range) belongs to the one that may
    // sweep it: those come first, in their order, and claim its addresses.
    std::vector<LocalInterface> interfaces = given;
    std::stable_partition(interfaces.begin(), interfaces.end(),
                          [](const LocalInterface& i) { return why_not_swept(i).empty(); });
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
        LocalNetwork network;
        network.adapter = i.adapter;
        network.range = dotted(i.address & mask_of(prefix)) + "/" + std::to_string(prefix);
        network.why_not = why_not_swept(i);
        network.by_default = network.why_not.empty();
        for (std::uint32_t a : hosts_of(i.address, prefix))
            if (!own.count(a) && seen.insert(a).second) network.addresses.push_back(dotted(a));
        if (network.addresses.empty()) continue;
        if (network.by_default || all_networks)
            plan.addresses.insert(plan.addresses.end(), network.addresses.begin(), network.addresses.end());
        plan.networks.push_back(std::move(network));
    }
    if (plan.networks.empty())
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

bool adapter_is_virtual(const platform::NetworkAdapter& a) {
    constexpr unsigned long kPpp = 23, kPropVirtual = 53, kTunnel = 131;  // IANA ifType
    if (a.if_type == kPpp || a.if_type == kPropVirtual || a.if_type == kTunnel) return true;
    if (a.hardware_interface == false) return true;  // Hyper-V's switch, a VPN's miniport
    return looks_virtual_or_tunnel(a.description) || looks_virtual_or_tunnel(a.name);
}

ScanPlan this_computers_networks(bool all_networks) {
    // On Windows, Qt's list gives neither an adapter's description nor whether it is hardware; the
    // system's own list does, by the same friendly name.
    std::map<std::string, bool> virtual_by_name;
    for (const platform::NetworkAdapter& a : platform::network_adapters())
        virtual_by_name[a.name] = adapter_is_virtual(a);
    std::vector<LocalInterface> interfaces;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const bool virtual_or_tunnel = i.type() == QNetworkInterface::Virtual || i.type() == QNetworkInterface::Ppp ||
                                       flags.testFlag(QNetworkInterface::IsPointToPoint);
        // The name Windows shows ("Ethernet 2") and its internal one, for the patterns of either.
        const std::string adapter = i.humanReadableName().toStdString();
        const auto known = virtual_by_name.find(adapter);
        const bool by_name =
            looks_virtual_or_tunnel(i.name().toStdString()) || (known != virtual_by_name.end() && known->second);
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                interfaces.push_back({e.ip().toIPv4Address(), e.prefixLength(), adapter, virtual_or_tunnel || by_name});
    }
    return local_scan_plan(interfaces, all_networks);
}
