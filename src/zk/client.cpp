#include "zk/client.h"

#include <algorithm>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>

#include "zk/errors.h"

namespace zk {
namespace {

using SteadyClock = std::chrono::steady_clock;

int ms_left(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string seconds_text(int ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

bool is_success(std::uint16_t code) { return code == cmd::kAckOk || code == cmd::kAckData; }

Bytes wrrq_payload(std::uint16_t inner, std::uint64_t argument) {
    Bytes b{0x01};
    append_u16(b, inner);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>((argument >> (8 * i)) & 0xFF));
    return b;
}

// Marks the waits of its scope as ones a stop request ends.
struct StoppableWaits {
    bool& flag;
    explicit StoppableWaits(bool& f) : flag(f) { flag = true; }
    ~StoppableWaits() { flag = false; }
};

constexpr int kRestartWaitMs = 3000;
constexpr int kExitWaitMs = 1000;
constexpr int kUdpChunkAttempts = 3;
// The longest wait for a TCP connect before UDP is tried.
constexpr int kTcpConnectWaitMs = 3000;
// A socket wait may end this much before the moment it was given.
constexpr int kDeadlineSlackMs = 25;

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Client::~Client() { disconnect(); }

std::string Client::peer() const { return options_.host + ":" + std::to_string(options_.port); }

bool Client::is_connected() const { return connected_; }

// Waits up to total_ms for the socket to be connected, to have written everything, or to have
// something to read; false on a time-out (the socket's error says so) or a failure.
bool Client::wait_for(QAbstractSocket& socket, Wait what, int total_ms) const {
    if (stoppable_ && options_.stop_reading) return wait_or_stop(socket, what, total_ms);
    return wait_blocking(socket, what, total_ms);
}

bool Client::wait_blocking(QAbstractSocket& socket, Wait what, int total_ms) {
    switch (what) {
        case Wait::Connected:
            return socket.waitForConnected(total_ms);
        case Wait::Written:
            return socket.waitForBytesWritten(total_ms);
        case Wait::Readable:
            return socket.waitForReadyRead(total_ms);
    }
    return false;
}

// The same wait, which also ends (false) as soon as a stop is requested. It sleeps in an event loop
// woken by the socket, by its deadline or by the stop, so a long wait costs nothing while it waits.
bool Client::wait_or_stop(QAbstractSocket& socket, Wait what, int total_ms) const {
    const auto ready = [&] {
        switch (what) {
            case Wait::Connected:
                return socket.state() == QAbstractSocket::ConnectedState;
            case Wait::Written:
                return socket.bytesToWrite() == 0;
            case Wait::Readable:
                if (socket.socketType() == QAbstractSocket::UdpSocket)
                    return static_cast<QUdpSocket&>(socket).hasPendingDatagrams() ||
                           socket.error() == QAbstractSocket::ConnectionRefusedError;
                return socket.bytesAvailable() > 0;
        }
        return false;
    };
    const bool is_tcp = socket.socketType() == QAbstractSocket::TcpSocket;
    QEventLoop loop;
    QTimer deadline_timer;
    deadline_timer.setSingleShot(true);
    QObject::connect(&deadline_timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::bytesWritten, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    StopRequest& stop = *options_.stop_reading;
    // Invoked by name: nothing of ours travels inside Qt's event to the other thread.
    const StopRequest::Subscription woken_by_stop(
        stop, [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(total_ms);
    for (;;) {
        if (ready()) return true;
        if (stop.requested()) return false;
        if (is_tcp && socket.state() != QAbstractSocket::ConnectedState && what != Wait::Connected) return false;
        const int left = ms_left(deadline);
        // The last look is the blocking call's own, so a time-out leaves the socket's error as it says.
        if (left == 0) return wait_blocking(socket, what, 0);
        deadline_timer.start(left);
        loop.exec();
    }
}

void Client::connect() {
    if (options_.port < 0 || options_.port > 65535)
        throw DeviceError("Port " + std::to_string(options_.port) + " is out of range: it must be 0 to 65535");
    if (options_.comm_key < 0 || options_.comm_key > 0xFFFFFFFFLL)
        throw DeviceError("Comm Key " + std::to_string(options_.comm_key) +
                          " is out of range: it must be 0 to 4294967295");
    if (options_.host.empty()) throw DeviceError("No device address given");
    port_ = static_cast<std::uint16_t>(options_.port);
    key_ = static_cast<std::uint32_t>(options_.comm_key);
    disconnect();
    restarted_ = false;
    round_trips_ = 0;
    // A socket tells of its events through its thread's event dispatcher, which a plain thread only
    // gets with its first event loop: without one, a wait that can be stopped would never hear its
    // socket. Made before the socket, so that the socket's notifiers go to it.
    if (!QAbstractEventDispatcher::instance()) QEventLoop make_dispatcher;
    tcp_silent_ = false;
    if (!options_.udp_only) open_tcp();
    if (socket_) {
        handshake();
        return;
    }
    open_udp();
    handshake();
}

void Client::open_tcp() {
    auto sock = std::make_unique<QTcpSocket>();
    sock->connectToHost(QString::fromStdString(options_.host), port_);
    // A terminal's TCP accept answers within milliseconds on a LAN: after a few seconds of silence the
    // port is taken for dropped (a firewall; Windows reports a refusal only after a second or two), and
    // the terminal is asked over UDP with the whole wait.
    if (wait_for(*sock, Wait::Connected, std::min(options_.timeout_ms, kTcpConnectWaitMs))) {
        socket_ = std::move(sock);
        transport_ = Transport::Tcp;
        deframer_ = TcpDeframer();
        return;
    }
    switch (sock->error()) {
        case QAbstractSocket::ConnectionRefusedError:
            return;  // the caller tries UDP
        case QAbstractSocket::HostNotFoundError:
            throw NetworkError("Cannot reach " + options_.host + ": host not found");
        case QAbstractSocket::SocketTimeoutError:
            tcp_silent_ = true;
            return;  // the caller tries UDP
        default:
            throw NetworkError("Cannot reach " + peer() + ": " + sock->errorString().toStdString());
    }
}

void Client::open_udp() {
    auto sock = std::make_unique<QUdpSocket>();
    sock->connectToHost(QString::fromStdString(options_.host), port_);
    if (!sock->waitForConnected(options_.timeout_ms)) {
        if (sock->error() == QAbstractSocket::HostNotFoundError)
            throw NetworkError("Cannot reach " + options_.host + ": host not found");
        throw NetworkError("Cannot reach " + peer() + " over UDP: " + sock->errorString().toStdString());
    }
    socket_ = std::move(sock);
    transport_ = Transport::Udp;
}

void Client::handshake() {
    session_ = 0;
    reply_counter_ = 0;
    Packet reply;
    try {
        reply = request(cmd::kConnect, {});
    } catch (const NetworkError&) {
        close_socket();
        // Windows reports a refused TCP connect only after seconds, as silence; the UDP port's refusal
        // (ICMP port unreachable) still says that the host is there.
        if (transport_ == Transport::Udp && last_socket_error_ == QAbstractSocket::ConnectionRefusedError &&
            tcp_silent_)
            throw NetworkError("Nothing listens on " + peer() +
                               ": the host is up (it refused UDP), but TCP got no answer — check the port and that "
                               "this address is the terminal's");
        if (transport_ == Transport::Udp && last_socket_error_ == QAbstractSocket::ConnectionRefusedError)
            throw NetworkError("Connection refused by " + peer() + " over TCP and UDP — check the IP address and port");
        if (transport_ == Transport::Udp && last_socket_error_ == QAbstractSocket::SocketTimeoutError)
            throw NetworkError(
                "No answer from " + peer() + " within " + seconds_text(options_.timeout_ms) +
                    (tcp_silent_
                         ? " over TCP or UDP — check the IP address, the network and that the device is switched on"
                         : " (TCP was refused, UDP got no reply) — check the IP address and port"),
                NetworkError::Kind::TimedOut);
        throw;
    } catch (...) {
        close_socket();
        throw;
    }
    session_ = reply.session;
    try {
        if (reply.command == cmd::kAckUnauth) {
            const auto payload = auth_payload(key_, session_);
            const Packet auth = request(cmd::kAuth, Bytes(payload.begin(), payload.end()));
            if (auth.command == cmd::kAckUnauth)
                throw DeviceError(
                    "The device refused the communication key — check the Comm Key (set on the device "
                    "under Comm → Comm Key)");
            expect_ok(auth, "authentication");
        } else {
            expect_ok(reply, "the connection");
        }
        connected_ = true;
        // Vendor software announces itself this way after connecting; some firmware then uses its newer
        // record formats. A refusal is harmless.
        if (options_.announce_sdk)
            raw_command(cmd::kOptionsWrq, option_write_payload("SDKBuild", "1"), kOptionResponseSize);
    } catch (...) {
        connected_ = false;
        close_socket();
        throw;
    }
}

void Client::disconnect() {
    if (connected_ && !restarted_ && socket_) {
        try {
            request(cmd::kExit, {}, std::min(options_.timeout_ms, kExitWaitMs));
        } catch (const std::exception&) {
            // closing anyway
        }
    }
    connected_ = false;
    close_socket();
}

void Client::close_socket() {
    if (!socket_) return;
    socket_->abort();
    socket_.reset();
}

[[noreturn]] void Client::throw_network(const std::string& doing) {
    const auto error = socket_ ? socket_->error() : QAbstractSocket::UnknownSocketError;
    const std::string detail = socket_ ? socket_->errorString().toStdString() : "not connected";
    last_socket_error_ = error;
    // A UDP time-out leaves the socket usable for asking again; anything else ends the session.
    if (transport_ == Transport::Tcp || error != QAbstractSocket::SocketTimeoutError) {
        connected_ = false;
        close_socket();
    }
    switch (error) {
        case QAbstractSocket::SocketTimeoutError:
            throw NetworkError(
                "Device " + peer() + " did not answer within " + seconds_text(options_.timeout_ms) + " (" + doing + ")",
                NetworkError::Kind::TimedOut);
        case QAbstractSocket::RemoteHostClosedError:
            throw NetworkError("Device " + peer() + " closed the connection (" + doing + ")");
        case QAbstractSocket::ConnectionRefusedError:
            throw NetworkError("Connection refused by " + peer() + " (" + doing + ")");
        default:
            throw NetworkError("Connection to " + peer() + " failed (" + doing + "): " + detail);
    }
}

void Client::send_packet(std::uint16_t command, const Bytes& data) {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        throw NetworkError("Not connected to " + peer() + ": the connection was closed");
    ++reply_counter_;
    ++round_trips_;
    const Bytes packet = encode_packet(command, session_, reply_counter_, data);
    const Bytes wire = transport_ == Transport::Tcp ? frame_tcp(packet) : packet;
    const qint64 written = socket_->write(reinterpret_cast<const char*>(wire.data()), static_cast<qint64>(wire.size()));
    if (written != static_cast<qint64>(wire.size())) throw_network("sending");
    if (transport_ == Transport::Tcp) {
        while (socket_->bytesToWrite() > 0)
            if (!wait_for(*socket_, Wait::Written, options_.timeout_ms)) throw_network("sending");
    }
}

std::optional<Bytes> Client::read_socket_packet(int wait_ms) {
    if (transport_ == Transport::Tcp) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            if (auto packet = deframer_.next()) return packet;
            if (socket_->bytesAvailable() == 0) {
                if (socket_->state() != QAbstractSocket::ConnectedState) return std::nullopt;
                if (!wait_for(*socket_, Wait::Readable, ms_left(deadline))) return std::nullopt;
            }
            const QByteArray chunk = socket_->readAll();
            deframer_.feed(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                           static_cast<std::size_t>(chunk.size()));
        }
    }
    auto* udp = static_cast<QUdpSocket*>(socket_.get());
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        // Not hasPendingDatagrams(): its peek swallows a pending "port unreachable" error.
        if (!wait_for(*udp, Wait::Readable, ms_left(deadline))) return std::nullopt;
        const QNetworkDatagram datagram = udp->receiveDatagram(65536);
        if (datagram.isValid()) {
            const QByteArray bytes = datagram.data();
            return Bytes(bytes.begin(), bytes.end());
        }
        // An ICMP "port unreachable" surfaces as a readable socket without a datagram.
        if (udp->error() == QAbstractSocket::ConnectionRefusedError) return std::nullopt;
        if (ms_left(deadline) == 0) return std::nullopt;
    }
}

Packet Client::receive_for(std::uint16_t reply, int wait_ms) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto raw = read_socket_packet(ms_left(deadline));
        if (!raw) throw_network("waiting for a reply");
        Packet p = decode_packet(*raw);
        if (p.command == cmd::kRegEvent) continue;  // a real-time event, not an answer
        if (p.reply != reply) {
            // A late duplicate is normal on UDP; on TCP every answer arrives in order.
            if (transport_ == Transport::Udp) continue;
            throw DeviceError("Protocol error: the device answered request " + std::to_string(reply) +
                              " with reply number " + std::to_string(p.reply));
        }
        return p;
    }
}

Packet Client::request(std::uint16_t command, const Bytes& data, int wait_ms) {
    send_packet(command, data);
    return receive_for(reply_counter_, wait_ms < 0 ? options_.timeout_ms : wait_ms);
}

void Client::expect_ok(const Packet& reply, const std::string& what) {
    if (is_success(reply.command)) return;
    if (reply.command == cmd::kAckUnauth)
        throw DeviceError("The device refused " + what + ": not authorised (check the Comm Key)");
    if (reply.command == cmd::kAckUnknown) throw DeviceError("The device does not support " + what);
    throw DeviceError("The device refused " + what + " (error answer " + std::to_string(reply.command) + ")");
}

bool Client::raw_command(std::uint16_t command, const Bytes& payload, std::size_t response_size) {
    if (!connected_) throw NetworkError("Not connected to " + peer());
    const Packet reply = request(command, payload);
    last_reply_data_.assign(reply.data.begin(), reply.data.begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min(response_size, reply.data.size())));
    return is_success(reply.command);
}

std::optional<std::string> Client::read_option_text(const std::string& key, const std::string& what) {
    const Packet reply = request(cmd::kOptionsRrq, option_read_payload(key));
    expect_ok(reply, "the " + what + " read");
    return option_reply_value(reply.data);
}

std::optional<std::string> Client::serial_number() { return read_option_text("~SerialNumber", "serial number"); }
std::optional<std::string> Client::device_name() { return read_option_text("~DeviceName", "device name"); }
std::optional<std::string> Client::platform() { return read_option_text("~Platform", "platform"); }

std::optional<std::string> Client::firmware_version() {
    const Packet reply = request(cmd::kGetVersion, {});
    expect_ok(reply, "the firmware version read");
    if (reply.data.empty()) return std::nullopt;
    return field_text(reply.data.data(), reply.data.size());
}

FreeSizes Client::free_sizes() {
    const Packet reply = request(cmd::kGetFreeSizes, {});
    expect_ok(reply, "the record counts read");
    FreeSizes sizes;
    // Old firmware answers with a single zero; such a short reply tells nothing.
    if (reply.data.size() >= 36) {
        sizes.users = read_u32(reply.data.data() + 16);
        sizes.records = read_u32(reply.data.data() + 32);
    }
    return sizes;
}

FreeSizes Client::free_sizes_if_known() {
    try {
        return free_sizes();
    } catch (const DeviceError&) {
        return {};  // firmware without the command: the record size is worked out from the data alone
    }
}

std::vector<UserRecord> Client::users() {
    const auto count = free_sizes_if_known().users;
    return decode_users(bulk_read(cmd::kUserTempRrq, 5, count, "user list"), count);
}

std::vector<AttendanceRecord> Client::attendance(text::Report* progress) {
    const auto count = free_sizes_if_known().records;
    return decode_attendance(bulk_read(cmd::kAttLogRrq, 0, count, "attendance buffer", progress), count);
}

Bytes Client::bulk_read(std::uint16_t inner, std::uint64_t argument, std::optional<std::uint32_t> count,
                        const std::string& what, text::Report* progress) {
    const Packet reply = request(cmd::kDataWrrq, wrrq_payload(inner, argument));
    if (reply.command == cmd::kData) {
        if (reply.data.size() > kMaxDatasetSize) throw DeviceError("The " + what + " is larger than supported");
        if (progress) progress->progress(reply.data.size(), reply.data.size());
        return reply.data;
    }
    if (!is_success(reply.command)) {
        // Some firmware refuses the read of an empty dataset instead of sending an empty one.
        if (count && *count == 0 && reply.command == cmd::kAckError) return Bytes(4, 0);
        expect_ok(reply, "the " + what + " read");
    }
    if (reply.data.size() < 5) throw DeviceError("Malformed answer to the " + what + " read: no size");
    const std::uint32_t total = read_u32(reply.data.data() + 1);
    if (total < 4) return Bytes(4, 0);
    if (total > kMaxDatasetSize)
        throw DeviceError(std::string("The device announced ") + (what[0] == 'a' ? "an " : "a ") + what + " of " +
                          std::to_string(total) + " bytes, more than the supported " + std::to_string(kMaxDatasetSize));
    Bytes dataset;
    dataset.reserve(total);
    const std::uint32_t chunk = transport_ == Transport::Tcp ? kTcpChunkSize : kUdpChunkSize;
    // UDP datagrams can go missing: a chunk the device closed with data missing is asked for again.
    const int attempts = transport_ == Transport::Tcp ? 1 : kUdpChunkAttempts;
    // The whole read is bounded, not only each wait: a device that answers every wait in time but
    // trickles its data would otherwise keep the read going for days. Each retry of a UDP chunk may
    // cost a whole wait on top.
    const auto started = SteadyClock::now();
    const auto bound_ms = static_cast<std::int64_t>(options_.timeout_ms) * attempts +
                          static_cast<std::int64_t>(total) * 1000 / kSlowestBulkBytesPerSecond;
    const auto deadline = started + std::chrono::milliseconds(bound_ms);
    const StoppableWaits stoppable(stoppable_);
    // Why a wait of the read failed, when it was not the device's silence: a stop, or the whole bound.
    const auto why_read_ended = [&]() -> std::optional<std::string> {
        if (options_.stop_reading && options_.stop_reading->requested())
            return "Stopped while reading the " + what + " from " + peer();
        // A socket wait may end a little before the moment it was given.
        if (ms_left(deadline) > kDeadlineSlackMs) return std::nullopt;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - started);
        return "Device " + peer() + " sent the " + what + " too slowly: " + std::to_string(dataset.size()) + " of " +
               std::to_string(total) + " bytes in " + std::to_string(seconds.count()) + " s, below " +
               std::to_string(kSlowestBulkBytesPerSecond / 1024) + " KB/s";
    };
    if (progress) progress->progress(0, total);
    for (std::uint32_t offset = 0; offset < total;) {
        const std::uint32_t size = std::min(chunk, total - offset);
        bool done = false;
        for (int attempt = 1; attempt <= attempts && !done; ++attempt) {
            const std::size_t before = dataset.size();
            try {
                done = read_chunk(offset, size, dataset, what, deadline);
            } catch (const NetworkError&) {
                const auto why = why_read_ended();
                if (!why) throw;
                connected_ = false;
                close_socket();
                throw NetworkError(*why);
            }
            if (!done) dataset.resize(before);
        }
        if (!done) throw DeviceError("The device did not deliver the " + what + " completely");
        offset += size;
        if (progress) progress->progress(offset, total);
    }
    try {
        request(cmd::kFreeData, {});
    } catch (const DeviceError&) {
        // the data is in; the device frees its buffer by itself on exit
    }
    return dataset;
}

bool Client::read_chunk(std::uint32_t offset, std::uint32_t size, Bytes& dataset, const std::string& what,
                        std::chrono::steady_clock::time_point deadline) {
    Bytes req;
    append_u32(req, offset);
    append_u32(req, size);
    send_packet(cmd::kDataRdy, req);
    const std::uint16_t reply = reply_counter_;
    std::uint32_t got = 0;
    for (;;) {
        const Packet p = receive_for(reply, std::min(options_.timeout_ms, ms_left(deadline)));
        switch (p.command) {
            case cmd::kPrepareData:
                break;
            case cmd::kData:
                if (got + p.data.size() > size)
                    throw DeviceError("Protocol error: the device sent more " + what + " data than asked for");
                dataset.insert(dataset.end(), p.data.begin(), p.data.end());
                got += static_cast<std::uint32_t>(p.data.size());
                break;
            case cmd::kAckOk:
                if (got == size) return true;
                if (transport_ == Transport::Udp) return false;  // datagrams were lost; ask again
                throw DeviceError("Protocol error: the device ended a " + what + " chunk early");
            default:
                expect_ok(p, "the " + what + " read");
                return false;
        }
    }
}

void Client::disable_device() { expect_ok(request(cmd::kDisableDevice, {}), "to lock"); }
void Client::enable_device() { expect_ok(request(cmd::kEnableDevice, {}), "to unlock"); }
void Client::refresh_data() { expect_ok(request(cmd::kRefreshData, {}), "the refresh"); }

void Client::set_time(const text::LocalDateTime& t) {
    Bytes data;
    append_u32(data, encode_time(t));
    expect_ok(request(cmd::kSetTime, data), "the new time");
}

std::optional<text::LocalDateTime> Client::get_time() {
    const Packet reply = request(cmd::kGetTime, {});
    expect_ok(reply, "the time read");
    if (reply.data.size() < 4) return std::nullopt;
    return decode_time(read_u32(reply.data.data()));
}

void Client::register_events(std::uint32_t mask) {
    Bytes data;
    append_u32(data, mask);
    expect_ok(request(cmd::kRegEvent, data), "the registration for real-time events");
}

std::optional<Client::Event> Client::next_event(int wait_ms) {
    if (!connected_) throw NetworkError("Not connected to " + peer());
    const StoppableWaits stoppable(stoppable_);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (options_.stop_reading && options_.stop_reading->requested()) return std::nullopt;
        const auto raw = read_socket_packet(ms_left(deadline));
        if (!raw) {
            const bool closed = transport_ == Transport::Tcp
                                    ? socket_->state() != QAbstractSocket::ConnectedState
                                    : socket_->error() == QAbstractSocket::ConnectionRefusedError;
            if (closed) throw_network("waiting for an event");
            return std::nullopt;  // the time ran out, or the stop came
        }
        const Packet p = decode_packet(*raw);
        if (p.command != cmd::kRegEvent) continue;  // a late answer: nothing is asked while watching
        // Acknowledged with this session's id and reply number 0, outside the request numbering.
        const Bytes ack = encode_packet(cmd::kAckOk, session_, 0);
        const Bytes wire = transport_ == Transport::Tcp ? frame_tcp(ack) : ack;
        socket_->write(reinterpret_cast<const char*>(wire.data()), static_cast<qint64>(wire.size()));
        socket_->flush();
        return Event{p.session, p.data};
    }
}

void Client::restart() {
    send_packet(cmd::kRestart, {});
    restarted_ = true;
    try {
        const Packet reply = receive_for(reply_counter_, std::min(options_.timeout_ms, kRestartWaitMs));
        expect_ok(reply, "the restart");
    } catch (const NetworkError&) {
        // Devices reboot without answering, or drop the connection as they go down.
    }
    connected_ = false;
    close_socket();
}

}  // namespace zk
