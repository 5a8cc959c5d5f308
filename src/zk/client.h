#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/date_time.h"
#include "text/report.h"
#include "zk/codec.h"
#include "zk/records.h"
#include "zk/stop_request.h"

class QAbstractSocket;

namespace zk {

enum class Transport { Tcp, Udp };

struct ClientOptions {
    ClientOptions() = default;
    ClientOptions(std::string host_, long long port_ = 4370, long long comm_key_ = 0, int timeout_ms_ = 10000)
        : host(std::move(host_)), port(port_), comm_key(comm_key_), timeout_ms(timeout_ms_) {}

    std::string host;
    // Checked when connecting: a port outside 0-65535 or a key outside 0-4294967295 fails the
    // connection attempt with a DeviceError instead of silently wrapping around.
    long long port = 4370;
    long long comm_key = 0;
    // Bounds every single wait on the device.
    int timeout_ms = 10000;
    // Over UDP alone: the terminal answered over UDP before (its TCP port refused or dropped), so a
    // reconnect does not wait for TCP again.
    bool udp_only = false;
    // When set, a bulk read (users, attendance) in progress ends at once with a NetworkError once a
    // stop is requested: the user stopped it; a wait for an event ends without one. Such waits sleep
    // on their socket and this together.
    std::shared_ptr<StopRequest> stop_reading;
    // Vendor software announces itself with an option write after connecting; a session that must
    // leave every option as it was (a check of the configuration) does not.
    bool announce_sdk = true;
};

// Counts a device reports through CMD_GET_FREE_SIZES; nullopt where the reply is too short to say.
struct FreeSizes {
    std::optional<std::uint32_t> users;
    std::optional<std::uint32_t> records;
};

// A synchronous client for one device session. Not thread-safe: create, use and destroy it on one
// thread. Network failures raise NetworkError, every other failure DeviceError.
class Client {
public:
    explicit Client(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Opens the session over TCP; when TCP is refused or silent for a few seconds, over UDP on the same
    // port. Authenticates with the communication key when the device asks for one.
    void connect();
    // Ends the session and closes the socket. Never raises; does nothing when not connected.
    void disconnect();
    bool is_connected() const;
    Transport transport() const { return transport_; }

    std::optional<std::string> serial_number();
    std::optional<std::string> firmware_version();
    std::optional<std::string> device_name();
    std::optional<std::string> platform();
    std::vector<UserRecord> users();
    // The whole attendance buffer. A full buffer takes minutes: when given, progress hears the bytes
    // received of the buffer's size after every chunk.
    std::vector<AttendanceRecord> attendance(text::Report* progress = nullptr);
    FreeSizes free_sizes();

    void disable_device();
    void enable_device();
    void refresh_data();
    void set_time(const text::LocalDateTime& t);
    // nullopt when the device answers without a time.
    std::optional<text::LocalDateTime> get_time();
    // Asks the device to send real-time events of the kinds in mask (bit cmd::kEventAttendance for
    // punches) for the rest of the session.
    void register_events(std::uint32_t mask);
    // A real-time event: its kind (cmd::kEventAttendance, ...) and its data.
    struct Event {
        std::uint16_t kind = 0;
        Bytes data;
    };
    // Waits up to wait_ms for the next real-time event, acknowledges it and returns it; nullopt when
    // the time ran out or a stop was requested first. A lost connection raises NetworkError.
    std::optional<Event> next_event(int wait_ms);

    // Asks the device to reboot. Its dropping the connection, or not answering, counts as success.
    void restart();

    // Sends any command; returns whether the device answered with success. The reply's data, cut to
    // response_size bytes, is kept for last_reply_data(). Network failures still raise.
    bool raw_command(std::uint16_t command, const Bytes& payload, std::size_t response_size);
    const Bytes& last_reply_data() const { return last_reply_data_; }

    // Requests sent in this session, for measurements.
    std::size_t round_trips() const { return round_trips_; }

private:
    Packet request(std::uint16_t command, const Bytes& data, int wait_ms = -1);
    enum class Wait { Connected, Written, Readable };
    bool wait_for(QAbstractSocket& socket, Wait what, int total_ms) const;
    bool wait_or_stop(QAbstractSocket& socket, Wait what, int total_ms) const;
    static bool wait_blocking(QAbstractSocket& socket, Wait what, int total_ms);
    void send_packet(std::uint16_t command, const Bytes& data);
    Packet receive_for(std::uint16_t reply, int wait_ms);
    std::optional<Bytes> read_socket_packet(int wait_ms);
    void expect_ok(const Packet& reply, const std::string& what);
    FreeSizes free_sizes_if_known();
    std::optional<std::string> read_option_text(const std::string& key, const std::string& what);
    Bytes bulk_read(std::uint16_t inner, std::uint64_t argument, std::optional<std::uint32_t> count,
                    const std::string& what, text::Report* progress = nullptr);
    bool read_chunk(std::uint32_t offset, std::uint32_t size, Bytes& dataset, const std::string& what,
                    std::chrono::steady_clock::time_point deadline);
    void open_tcp();
    void open_udp();
    void handshake();
    void close_socket();
    [[noreturn]] void throw_network(const std::string& doing);
    std::string peer() const;

    // The whole of a bulk read may take its own time-out plus the announced size at this rate; a device
    // slower than that (one that trickles) fails it. A real terminal on a LAN is far faster.
    static constexpr std::uint32_t kSlowestBulkBytesPerSecond = 20 * 1024;

    ClientOptions options_;
    bool stoppable_ = false;  // in a bulk read or a wait for an event: waits end on options_.stop_reading
    std::uint16_t port_ = 0;
    std::uint32_t key_ = 0;
    std::unique_ptr<QAbstractSocket> socket_;
    Transport transport_ = Transport::Tcp;
    bool tcp_silent_ = false;  // TCP got no answer at all, neither accept nor refusal
    TcpDeframer deframer_;
    std::uint16_t session_ = 0;
    std::uint16_t reply_counter_ = 0;
    bool connected_ = false;
    bool restarted_ = false;
    Bytes last_reply_data_;
    int last_socket_error_ = -1;  // QAbstractSocket::SocketError of the last network failure
    std::size_t round_trips_ = 0;
};

// Largest chunk asked for in one CMD_DATA_RDY: TCP carries it as one packet; UDP datagrams of at most
// 1024 data bytes each, so a smaller chunk keeps a lost datagram cheap to ask for again.
constexpr std::uint32_t kTcpChunkSize = 65472;
constexpr std::uint32_t kUdpChunkSize = 16384;

}  // namespace zk
