#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zk/records.h"

namespace zksim {

// How a malformed reply is broken: the TCP frame's magic or its length (TCP only), the packet's
// checksum or reply number, or bytes that are no packet at all.
enum class Malformed { Magic, Length, Checksum, ReplyNumber, Garbage };

// The requests a fault can make the terminal answer with an error.
enum class Request { Version, Users, Attendance, FreeSizes, GetTime, SetTime, Refresh, Disable, Enable, Restart };

struct Config {
    // The address to listen on; a loopback one (127.0.0.2, ...) lets several terminals share a port.
    std::string host = "127.0.0.1";
    std::string serial_number = "AIOR192960031";
    std::string firmware = "Ver 6.60 Apr 26 2016";
    std::string device_name = "F18/ID";
    std::string platform = "ZMM210_TFT";
    std::vector<zk::UserRecord> users;
    std::vector<zk::AttendanceRecord> attendance;
    // Further options by key, readable with CMD_OPTIONS_RRQ and writable unless refused.
    std::map<std::string, std::string> options;
    // Option reads answered with exactly these reply bytes (for replies without "=", say).
    std::map<std::string, std::string> raw_option_replies;
    // Device clock = host local time + this many seconds; nullopt: the device has no clock and answers
    // a time read without a time.
    std::optional<std::int64_t> clock_offset_s = 0;
    // A device clock that stands still at this time (set_time moves it); for exact expectations.
    std::optional<text::LocalDateTime> clock_fixed;
    // Seconds the clock is off right after every set_time, as on firmware whose clock jumps.
    std::int64_t set_time_skew_s = 0;
    std::optional<std::uint32_t> comm_key;
    std::size_t attendance_record_size = 40;
    std::size_t user_record_size = 72;
    bool udp_only = false;
    // Answer GET_FREE_SIZES with a single zero u32, as old firmware does.
    bool short_free_sizes = false;

    // Faults.
    std::set<std::string> refuse_keys;        // option writes answered with an error
    std::set<Request> fail_requests;          // answered with an error
    std::set<Request> fail_once;              // like fail_requests, for the first such request only
    std::set<std::string> fail_option_reads;  // option reads ("~SerialNumber") answered with an error
    bool never_answer = false;
    int reply_delay_ms = 0;
    bool drop_mid_bulk = false;  // close the connection halfway through a bulk chunk
    // Over TCP, bulk data goes out in 16-byte data packets, one every this many ms: a terminal that
    // answers every wait in time yet never finishes.
    std::optional<int> trickle_bulk_ms;
    std::optional<std::uint16_t> malformed_reply_to;  // answer this command code with a broken packet
    Malformed malformed_kind = Malformed::Magic;
    bool drop_on_restart = true;  // close without an answer on CMD_RESTART
    // After CMD_RESTART the terminal is down this long: every connection is closed and nothing is
    // answered. Negative: it never comes back.
    int down_after_restart_ms = 0;
    std::optional<int> drop_after_requests;  // close the connection when this many requests came in
};

// A simulated terminal listening on config.host, TCP and UDP on the same port, until destroyed.
class Simulator {
public:
    explicit Simulator(Config config, std::uint16_t port = 0);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    std::uint16_t port() const;

    // What the device received, in order: "connect", "auth ok", "auth refused", "write KEY=VALUE",
    // "set_time YYYY-MM-DD HH:MM:SS", "disable", "enable", "refresh", "restart", "exit",
    // "reg_event MASK" (hex), "event ack".
    std::vector<std::string> journal() const;
    void clear_journal();
    // Option values as they stand now (written values included).
    std::map<std::string, std::string> options() const;
    // Changes the configuration of later requests (faults included).
    void update(const std::function<void(Config&)>& change);
    // TCP connections open now: a client that ended its session, or whose connection this side
    // dropped, no longer counts.
    int open_connections() const;
    // Requests received since start, all sessions together.
    std::size_t requests() const;

    // A finger on the scanner: the punch goes into the buffer, stamped with the terminal's clock, and
    // to every session registered for attendance events at once.
    void punch(const std::string& user_id, int verify = 1);
    // Closes every open connection now, as a network drop would; the terminal stays up.
    void drop_connections();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zksim
