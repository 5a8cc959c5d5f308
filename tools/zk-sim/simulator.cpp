/*
 * Plays an attendance terminal over TCP and UDP, with faults that the configuration switches on.
 * One thread accepts TCP connections, each connection gets a thread of its own, and one more
 * thread serves all UDP senders; each waits in a Qt event loop. A request is decoded in
 * answer_request(), turned into an Answer by handle() and its handlers under one mutex, and sent
 * after the mutex is released. Punches, drops, restarts and the end change shared state first and
 * then wake the loops, which look at that state again. The destructor relies on the same order: it
 * sets the stop flag, wakes every loop and then joins the threads.
 */
#include "simulator.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <thread>

#include "text/text_forms.h"
#include "zk/codec.h"

namespace zksim {

using zk::Bytes;
namespace cmd = zk::cmd;

namespace {

constexpr std::uint32_t kDirectLimit = 1024;  // datasets up to this size go out as one CMD_DATA
// Over UDP a dataset is split into datagrams carrying at most this much data.
constexpr std::size_t kUdpPiece = 1024;

// Pass nul = false where the caller sets the ending itself: a raw option reply, or the "key=" in
// front of a value.
Bytes text_bytes(const std::string& s, bool nul = true) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}

// Hands over the bare socket descriptor instead of making a QTcpSocket here, because the socket
// has to be created in the thread that will use it. on_connection must be set before the event
// loop runs: calling an empty std::function throws.
class Server : public QTcpServer {
public:
    std::function<void(qintptr)> on_connection;

protected:
    void incomingConnection(qintptr handle) override { on_connection(handle); }
};

// What one answer consists of.
struct Answer {
    std::vector<Bytes> packets;  // encoded packets (header + data)
    bool close = false;          // close the connection after sending them
    bool cut_half = false;       // send only half of the bytes, then close (drop mid-transfer)
    int pace_ms = 0;             // TCP: a pause before each packet after the first
};

}  // namespace

struct Simulator::Impl {
    // Held around every use of the journal, the events and the request counter. The helpers that
    // touch them, such as log(), events_for() and handle(), do not lock, so the caller must
    // already hold it; the mutex is not recursive, and locking again inside them would deadlock.
    mutable std::mutex mutex;
    Config config;
    std::vector<std::string> journal;
    std::size_t requests = 0;
    // Each CONNECT takes the next number; after 0xFFFF the 16 bits wrap round to 0.
    std::uint16_t next_session = 0x8DF3;
    // Written by the TCP thread before it reports success to the constructor and not changed
    // afterwards, so it is read without a lock.
    std::uint16_t port = 0;
    // Atomic because waits and loops check it without holding the mutex.
    std::atomic<bool> stopping{false};
    std::atomic<int> open_tcp{0};
    std::thread tcp_thread, udp_thread;
    // One thread per TCP connection, with a flag it sets when done; done ones are joined as new
    // connections arrive, so a long run does not keep every finished thread's stack.
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> connection_threads;
    // Guards connection_threads only. Connection threads never take it, so the destructor can hold
    // it while it joins them.
    std::mutex threads_mutex;

    // Per session (one TCP connection or one UDP sender).
    struct Session {
        std::uint16_t id = 0;
        bool open = false;
        bool authed = false;
        bool registered = false;     // for attendance events
        std::size_t next_event = 0;  // the first of events not yet sent to it
        // Stays after a DATA_RDY, so that a client can fetch it in several ranges; FREE_DATA
        // empties it and the next prepared dataset replaces it.
        Bytes pending;               // dataset prepared by DATA_WRRQ
        std::size_t requests = 0;
    };

    void log(const std::string& line) { journal.push_back(line); }

    // Every thread of the terminal waits in its event loop on its sockets; what happens elsewhere (a
    // punch, a dropped connection, the end) reaches it as a call posted to its context object.
    std::mutex wakers_mutex;
    std::map<QObject*, std::function<void()>> wakers;
    // Keeps a wake function registered for as long as it lives. Declare it after its context
    // object: it is then destroyed first, and since its destructor waits for wakers_mutex,
    // wake_all() cannot post to a context that is gone.
    struct Waker {
        Impl& impl;
        QObject* context;
        Waker(Impl& i, QObject* c, std::function<void()> wake) : impl(i), context(c) {
            std::lock_guard lock(impl.wakers_mutex);
            impl.wakers.emplace(context, std::move(wake));
        }
        ~Waker() {
            std::lock_guard lock(impl.wakers_mutex);
            impl.wakers.erase(context);
        }
    };
    void wake_all() {
        std::lock_guard lock(wakers_mutex);
        // Queued, so each function runs later in the thread of its context. Sockets are thus
        // touched only by their own thread, and a caller holding mutex does not deadlock with a
        // wake function that locks it.
        for (const auto& [context, wake] : wakers) QMetaObject::invokeMethod(context, wake, Qt::QueuedConnection);
    }

    // Only ever appended to: each session's next_event is an index into it, which removing entries
    // would make wrong.
    std::vector<zk::RealTimePunch> events;  // every punch so far, in order
    // Bumped by a restart or a drop: a connection opened under an older one is closed.
    std::atomic<int> generation{0};
    std::optional<std::chrono::steady_clock::time_point> down_until;  // after a restart
    bool down_forever = false;

    // Call with the mutex held. down_forever is needed beside the time because a negative downtime
    // gives a down_until that is already past.
    bool down() const { return down_forever || (down_until && std::chrono::steady_clock::now() < *down_until); }

    // The event packets a registered session has not had yet (under the lock).
    std::vector<Bytes> events_for(Session& s) {
        std::vector<Bytes> out;
        // Without a registration nothing is sent and next_event stays where it is.
        if (!s.registered) return out;
        // The event kind travels in the header's session field and the reply number is 0, which is
        // how handle_session() recognises the client's acknowledgement. An event counts as sent
        // once its packet is built, whether or not the write succeeds.
        for (; s.next_event < events.size(); ++s.next_event)
            out.push_back(zk::encode_packet(cmd::kRegEvent, cmd::kEventAttendance, 0,
                                            zk::encode_real_time_punch(events[s.next_event])));
        return out;
    }
    QHostAddress address() const { return QHostAddress(QString::fromStdString(config.host)); }

    // Sleeps in slices of at most 5 ms, so that stopping the simulator cuts a long delay short.
    // Zero or a negative time returns at once. Call it without the mutex, or every other
    // connection waits too.
    void sleep_ms(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
    }

    std::int64_t clock_offset_us = 0;            // running clock: device = host + offset
    std::optional<std::int64_t> clock_fixed_us;  // standing clock

    // Runs once, from the constructor: changing the clock settings through update() later does not
    // move the clock. A missing offset counts as 0 here, but its absence still matters in
    // handle_clock().
    void init_clock() {
        clock_offset_us = config.clock_offset_s.value_or(0) * 1'000'000;
        if (config.clock_fixed) clock_fixed_us = text::to_naive_micros(*config.clock_fixed);
    }

    // A standing clock takes precedence over the offset.
    text::LocalDateTime device_now() const {
        if (clock_fixed_us) return text::from_naive_micros(*clock_fixed_us);
        return text::from_naive_micros(text::to_naive_micros(text::local_now()) + clock_offset_us);
    }

    void set_device_clock(const text::LocalDateTime& t) {
        // The skew makes the clock land beside the time it was told. With a skew of 2 s, setting
        // 12:00:00 while the host shows 11:59:50 gives a target of 12:00:02 and an offset of +12
        // s, from which a running clock goes on.
        const std::int64_t target = text::to_naive_micros(t) + config.set_time_skew_s * 1'000'000;
        if (clock_fixed_us)
            clock_fixed_us = target;
        else
            clock_offset_us = target - text::to_naive_micros(text::local_now());
    }

    // A dataset is a 4-byte count of the bytes that follow, then the records back to back. If each
    // record encodes to 40 bytes, 25 of them make 1004 bytes and still go out directly, while 26
    // make 1044 and exceed kDirectLimit. Any inner command but the users' yields attendance;
    // handle_data() has refused the others before.
    Bytes dataset_for(std::uint16_t inner) const {
        Bytes records;
        if (inner == cmd::kUserTempRrq) {
            for (const auto& u : config.users) {
                const Bytes r = zk::encode_user_record(u, config.user_record_size);
                records.insert(records.end(), r.begin(), r.end());
            }
        } else {
            // Numbers the records by position, not by user; being 16 bits wide it wraps to 0 after
            // 65535.
            std::uint16_t uid = 1;
            for (const auto& a : config.attendance) {
                const Bytes r = zk::encode_attendance_record(a, config.attendance_record_size, uid++);
                records.insert(records.end(), r.begin(), r.end());
            }
        }
        Bytes out;
        zk::append_u32(out, static_cast<std::uint32_t>(records.size()));
        out.insert(out.end(), records.begin(), records.end());
        return out;
    }

    bool fails(Request r) {
        // Asking uses the entry up: the next request of this kind succeeds again unless
        // fail_requests lists it too.
        if (config.fail_once.erase(r) > 0) return true;
        return config.fail_requests.count(r) > 0;
    }

    // What one request is answered with, built as the handlers go.
    struct Exchange {
        Session& s;
        const zk::Packet& p;
        bool udp;
        Answer a;

        // Repeats the request's reply number, by which a client pairs answers with requests.
        // Several calls queue several packets, sent in that order. The session field is overridden
        // only where it has to carry something else.
        void reply(std::uint16_t code, const Bytes& data = {}, std::optional<std::uint16_t> session = {}) {
            a.packets.push_back(zk::encode_packet(code, session.value_or(s.id), p.reply, data));
        }
    };

    // Handles one request under the lock; returns what to send. Transport decides packet sizes.
    Answer handle(Session& s, const zk::Packet& p, bool udp) {
        Exchange x{s, p, udp, {}};
        ++requests;
        ++s.requests;
        // The count covers the whole terminal and includes this request: with 3, two requests are
        // answered and the third ends its connection. It is never reset, so each later request
        // ends its connection as well.
        if (config.drop_after_requests && static_cast<int>(requests) >= *config.drop_after_requests) {
            x.a.close = true;
            return x.a;
        }
        // Must come before the two checks below: CONNECT arrives on a session that is not open
        // yet, and AUTH on one that is not authenticated.
        if (handle_session(x)) return x.a;
        if (!s.open) return x.a;  // nothing before CONNECT is answered
        if (!s.authed) {
            x.reply(cmd::kAckUnauth);
            return x.a;
        }
        // The first handler that returns true ends the chain, even when its answer is an error;
        // only a command that none of them takes gets kAckUnknown.
        if (!handle_options(x) && !handle_data(x) && !handle_clock(x) && !handle_control(x)) x.reply(cmd::kAckUnknown);
        return x.a;
    }

    // CONNECT, AUTH and EXIT: a session may always be ended, authenticated or not.
    bool handle_session(Exchange& x) {
        Session& s = x.s;
        const zk::Packet& p = x.p;
        if (p.command == cmd::kConnect) {
            // The id is set before the reply is built, so even a refusal carries it. The client
            // needs it, because the key it sends back is computed from the session id.
            s.id = next_session++;
            s.open = true;
            s.authed = !config.comm_key.has_value();
            log("connect");
            x.reply(s.authed ? cmd::kAckOk : cmd::kAckUnauth);
            return true;
        }
        if (!s.open) return false;
        if (p.command == cmd::kAuth) {
            bool good = false;
            // Byte 2 is the client's own choice and goes into the computation, so only the other
            // three are compared. Without a comm key AUTH is refused, but a session that is
            // already authenticated stays so.
            if (config.comm_key && p.data.size() == 4) {
                const auto expected = zk::auth_payload(*config.comm_key, s.id, p.data[2]);
                good = expected[0] == p.data[0] && expected[1] == p.data[1] && expected[3] == p.data[3];
            }
            s.authed = s.authed || good;
            log(good ? "auth ok" : "auth refused");
            x.reply(good ? cmd::kAckOk : cmd::kAckUnauth);
            return true;
        }
        if (p.command == cmd::kAckOk && p.reply == 0) {
            log("event ack");  // a client acknowledging an event: not answered
            // True with no packet queued: the request counts as handled and nothing is sent.
            return true;
        }
        if (p.command == cmd::kRegEvent) {
            // Lets handle() go on to its check, which answers kAckUnauth.
            if (!s.authed) return false;
            // Data too short for a mask counts as 0, which ends the registration.
            const std::uint32_t mask = p.data.size() >= 4 ? zk::read_u32(p.data.data()) : 0;
            // Eight hex digits and the terminating NUL.
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08X", mask);
            log(std::string("reg_event ") + hex);
            s.registered = (mask & cmd::kEventAttendance) != 0;
            // Live events start from here: punches made before the registration are not pushed and
            // can only be read with the attendance.
            s.next_event = events.size();
            x.reply(cmd::kAckOk);
            return true;
        }
        if (p.command == cmd::kExit) {
            log("exit");
            x.reply(cmd::kAckOk);
            // TCP hangs up once the acknowledgement is sent. UDP has no connection to close, so
            // the session is marked closed, and further requests go unanswered until a new
            // CONNECT.
            x.a.close = !x.udp;
            if (x.udp) s.open = false;
            return true;
        }
        return false;
    }

    // Option reads and writes.
    bool handle_options(Exchange& x) {
        const zk::Packet& p = x.p;
        if (p.command == cmd::kOptionsRrq) {
            const std::string key = zk::field_text(p.data.data(), p.data.size());
            std::optional<std::string> value;
            if (key == "~SerialNumber")
                value = config.serial_number;
            else if (key == "~DeviceName")
                value = config.device_name;
            else if (key == "~Platform")
                value = config.platform;
            else if (auto it = config.options.find(key); it != config.options.end())
                value = it->second;
            // A raw reply wins over every stored value and over fail_option_reads, and goes out
            // without the "key=" in front or a NUL behind.
            if (auto raw = config.raw_option_replies.find(key); raw != config.raw_option_replies.end()) {
                x.reply(cmd::kAckOk, text_bytes(raw->second, false));
            } else if (!value || config.fail_option_reads.count(key) > 0) {
                x.reply(cmd::kAckError);
            } else {
                // Values are stored as raw bytes, so tests can put NULs or invalid UTF-8 into them.
                Bytes data = text_bytes(key + "=", false);
                data.insert(data.end(), value->begin(), value->end());
                data.push_back(0);
                x.reply(cmd::kAckOk, data);
            }
            return true;
        }
        if (p.command == cmd::kOptionsWrq) {
            // key=value, NUL-terminated
            std::string kv(p.data.begin(), std::find(p.data.begin(), p.data.end(), 0));
            // Splits at the first '=', so A=b=c sets A to "b=c". Without any '=' the whole text
            // becomes the key and the write is refused below.
            const auto eq = kv.find('=');
            const std::string key = kv.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : kv.substr(eq + 1);
            // Journalled before the decision, so refused writes appear as well.
            log("write " + kv);
            const bool refused =
                eq == std::string::npos || config.refuse_keys.count(key) > 0 || (!key.empty() && key[0] == '~');
            // A later read of the same key finds this value. Keys starting with '~' cannot be
            // written.
            if (!refused) config.options[key] = value;
            x.reply(refused ? cmd::kAckError : cmd::kAckOk);
            return true;
        }
        return false;
    }

    // The firmware version, the counts, and the bulk reads of users and attendance.
    bool handle_data(Exchange& x) {
        Session& s = x.s;
        const zk::Packet& p = x.p;
        switch (p.command) {
            case cmd::kGetVersion:
                if (fails(Request::Version))
                    x.reply(cmd::kAckError);
                else
                    x.reply(cmd::kAckOk, text_bytes(config.firmware));
                return true;
            case cmd::kGetFreeSizes: {
                if (fails(Request::FreeSizes)) {
                    x.reply(cmd::kAckError);
                    return true;
                }
                Bytes data;
                // Sends 4 bytes where the full answer has 23 values of 4 bytes, 92 in all.
                if (config.short_free_sizes) {
                    zk::append_u32(data, 0);
                } else {
                    std::uint32_t values[23] = {};
                    // These two follow the current configuration, so the attendance count rises
                    // with every punch().
                    values[4] = static_cast<std::uint32_t>(config.users.size());
                    values[8] = static_cast<std::uint32_t>(config.attendance.size());
                    values[14] = 3000, values[15] = 5000, values[16] = 100000;
                    values[17] = 3000, values[18] = 5000, values[19] = 100000;
                    for (std::uint32_t v : values) zk::append_u32(data, v);
                }
                x.reply(cmd::kAckOk, data);
                return true;
            }
            case cmd::kDataWrrq: {
                // The inner command is a little 16-bit field starting at byte 1; a request too
                // short to hold it counts as 0.
                const std::uint16_t inner = p.data.size() >= 3 ? zk::read_u16(p.data.data() + 1) : 0;
                const Request what = inner == cmd::kUserTempRrq ? Request::Users : Request::Attendance;
                // The inner command is checked first, so an unknown one does not use up a
                // fail_once entry.
                if ((inner != cmd::kUserTempRrq && inner != cmd::kAttLogRrq) || fails(what)) {
                    x.reply(cmd::kAckError);
                    return true;
                }
                Bytes dataset = dataset_for(inner);
                // A small dataset is the answer itself. A trickled one is prepared whatever its
                // size, so that it goes out through DATA_RDY.
                if (dataset.size() <= kDirectLimit && !config.trickle_bulk_ms) {
                    append_data(x.a, s, p, dataset, x.udp);
                    return true;
                }
                // 13 bytes: a zero byte, the size twice, then a zero. The client learns the size
                // from it and then asks for ranges with DATA_RDY.
                Bytes info{0};
                zk::append_u32(info, static_cast<std::uint32_t>(dataset.size()));
                zk::append_u32(info, static_cast<std::uint32_t>(dataset.size()));
                zk::append_u32(info, 0);
                s.pending = std::move(dataset);
                x.reply(cmd::kAckOk, info);
                return true;
            }
            case cmd::kDataRdy: {
                if (p.data.size() < 8) {
                    x.reply(cmd::kAckError);
                    return true;
                }
                const std::uint32_t offset = zk::read_u32(p.data.data());
                const std::uint32_t size = zk::read_u32(p.data.data() + 4);
                // Compared by subtraction because a 32-bit sum could wrap: with 2000 bytes
                // pending, offset 1500 and size 4294967295 add up to 1499, which would pass. Here
                // the size is held against the 500 bytes left.
                if (offset > s.pending.size() || size > s.pending.size() - offset) {
                    x.reply(cmd::kAckError);
                    return true;
                }
                Bytes prepare;
                zk::append_u32(prepare, size);
                zk::append_u32(prepare, x.udp ? 1024 : 1008);
                // The answer has three parts in a fixed order: the announcement, the data, and an
                // acknowledgement that closes the transfer. Over UDP the announced piece size
                // equals kUdpPiece.
                x.reply(cmd::kPrepareData, prepare);
                append_data(x.a, s, p, Bytes(s.pending.begin() + offset, s.pending.begin() + offset + size), x.udp);
                // The closing acknowledgement carries the low 16 bits of the size in its session
                // field: 4464 for 70000 bytes.
                x.reply(cmd::kAckOk, {}, static_cast<std::uint16_t>(size & 0xFFFF));
                if (config.drop_mid_bulk) x.a.cut_half = true;
                return true;
            }
            case cmd::kFreeData:
                s.pending.clear();
                x.reply(cmd::kAckOk);
                return true;
            default:
                return false;
        }
    }

    // Reading and setting the clock.
    bool handle_clock(Exchange& x) {
        const zk::Packet& p = x.p;
        if (p.command == cmd::kGetTime) {
            if (fails(Request::GetTime)) {
                x.reply(cmd::kAckError);
            } else if (!config.clock_offset_s) {
                x.reply(cmd::kAckOk);
            } else {
                Bytes data;
                zk::append_u32(data, zk::encode_time(device_now()));
                x.reply(cmd::kAckOk, data);
            }
            return true;
        }
        if (p.command == cmd::kSetTime) {
            if (p.data.size() < 4) {
                x.reply(cmd::kAckError);
                return true;
            }
            text::LocalDateTime t;
            // decode_time() may throw on a bad value; caught here, it becomes an error answer
            // instead of ending the serving thread.
            try {
                t = zk::decode_time(zk::read_u32(p.data.data()));
            } catch (const std::exception&) {
                x.reply(cmd::kAckError);
                return true;
            }
            log("set_time " + text::format_short(t));
            const bool refused = fails(Request::SetTime);
            // Without a configured offset the setting is acknowledged and journalled, but the
            // clock stays as it was.
            if (!refused && config.clock_offset_s) set_device_clock(t);
            x.reply(refused ? cmd::kAckError : cmd::kAckOk);
            return true;
        }
        return false;
    }

    // Locking, unlocking, committing and restarting.
    bool handle_control(Exchange& x) {
        // Journals the command before asking whether it fails, so refused ones show up too.
        auto ok_or_fail = [&](Request r, const char* journal_line) {
            log(journal_line);
            x.reply(fails(r) ? cmd::kAckError : cmd::kAckOk);
            return true;
        };
        switch (x.p.command) {
            case cmd::kDisableDevice:
                return ok_or_fail(Request::Disable, "disable");
            case cmd::kEnableDevice:
                return ok_or_fail(Request::Enable, "enable");
            case cmd::kRefreshData:
                return ok_or_fail(Request::Refresh, "refresh");
            case cmd::kRestart:
                log("restart");
                if (fails(Request::Restart)) {
                    x.reply(cmd::kAckError);
                } else if (config.drop_on_restart) {
                    x.a.close = true;
                    x.s.open = false;
                } else {
                    x.reply(cmd::kAckOk);
                }
                if (config.down_after_restart_ms != 0 && !fails(Request::Restart)) {
                    // Ends each TCP connection opened before now. The one that asked is included,
                    // but serve() compares the generation only after respond(), so a queued
                    // acknowledgement still goes out.
                    ++generation;
                    wake_all();  // every other connection ends too
                    // While down, new TCP connections are closed at once and UDP requests go
                    // unanswered.
                    down_forever = config.down_after_restart_ms < 0;
                    down_until =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(config.down_after_restart_ms);
                }
                return true;
            default:
                return false;
        }
    }

    // Queues a range of data as CMD_DATA packets in one of three ways: trickled TCP in pieces of
    // 16 bytes, plain TCP in a single packet, UDP in pieces of kUdpPiece. Trickling 40 bytes gives
    // packets of 16, 16 and 8.
    void append_data(Answer& a, const Session&, const zk::Packet& p, const Bytes& data, bool udp) {
        if (!udp && config.trickle_bulk_ms) {
            for (std::size_t at = 0; at < data.size(); at += 16)
                a.packets.push_back(zk::encode_packet(
                    cmd::kData, 0, p.reply, Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + 16))));
            a.pace_ms = *config.trickle_bulk_ms;
            return;
        }
        if (!udp) {
            a.packets.push_back(zk::encode_packet(cmd::kData, 0, p.reply, data));
            return;
        }
        std::size_t at = 0;
        std::uint16_t counter = 0;
        // A do-while, so that an empty range still sends one empty packet. The counter goes into
        // the session field: 2500 bytes become pieces of 1024, 1024 and 452, numbered 0, 1 and 2.
        do {
            const std::size_t n = std::min(kUdpPiece, data.size() - at);
            a.packets.push_back(
                zk::encode_packet(cmd::kData, counter++, p.reply, Bytes(data.begin() + at, data.begin() + at + n)));
            at += n;
        } while (at < data.size());
    }

    // Damages only the first packet of an answer. The header holds the code at byte 0, the
    // checksum at 2, the session at 4 and the reply number at 6.
    void corrupt(Answer& a) {
        if (a.packets.empty()) return;
        Bytes& first = a.packets.front();
        const Malformed kind = config.malformed_kind;
        // Changing the checksum alone leaves a packet whose contents no longer match it.
        if (kind == Malformed::Checksum)
            first[2] ^= 0xFF;
        else if (kind == Malformed::ReplyNumber) {
            // Encoded again after the change, so that the checksum is right and the reply number
            // is the only fault.
            first[6] ^= 0x55;
            first = zk::encode_packet(zk::read_u16(first.data()), zk::read_u16(first.data() + 4),
                                      zk::read_u16(first.data() + 6), Bytes(first.begin() + 8, first.end()));
        } else if (kind == Malformed::Garbage)
            first = Bytes{0xAA, 0x01, 0x02, 0x03, 0x55};
        // Magic and Length are TCP framing faults, applied by the TCP writer.
    }

    // A datagram is the bare packet; TCP puts a frame header before it. Bytes 4 to 7 of the frame
    // hold the length, lowest byte first, so changing byte 7 changes its highest part.
    Bytes wire(const Bytes& packet, bool udp, bool corrupt_frame) const {
        if (udp) return packet;
        Bytes framed = zk::frame_tcp(packet);
        if (corrupt_frame) {
            if (config.malformed_kind == Malformed::Magic) framed[0] = 0x41;
            if (config.malformed_kind == Malformed::Length) framed[7] = 0x7F;  // announces ~2 GiB
        }
        return framed;
    }

    // Serves one connection from start to end in a thread of its own; returning closes the socket.
    void serve_tcp(qintptr handle) {
        // First: it gives this thread the event dispatcher the socket's notifiers register with.
        QEventLoop loop;
        QTcpSocket sock;
        if (!sock.setSocketDescriptor(handle)) return;
        ++open_tcp;
        // Lowers the count on every way out of the function, including the early return below.
        struct Closed {
            std::atomic<int>& count;
            ~Closed() { --count; }
        } closed{open_tcp};
        Session s;
        zk::TcpDeframer deframer;
        // Read before the check for downtime: a restart that comes after this line is then noticed
        // by the first serve().
        const int opened_in = generation;
        {
            std::lock_guard lock(mutex);
            if (down()) return;  // rebooting: the connection is closed at once
        }
        QObject context;
        bool over = false;
        auto end = [&] {
            // quit() has no effect on a loop that has not started, and the first pump() runs
            // before exec(). The flag carries the decision across.
            over = true;
            loop.quit();
        };
        // Sends what is due and answers every whole request that came; ends the connection when the
        // terminal stops, restarts or drops it, or the peer goes.
        auto serve = [&] {
            if (stopping || generation != opened_in || sock.state() != QAbstractSocket::ConnectedState) return end();
            std::vector<Bytes> due;
            {
                std::lock_guard lock(mutex);
                due = events_for(s);
            }
            for (const Bytes& e : due) {
                const Bytes w = wire(e, false, false);
                sock.write(reinterpret_cast<const char*>(w.data()), static_cast<qint64>(w.size()));
                sock.waitForBytesWritten(1000);
            }
            // May be empty, as when a punch woke this thread. The deframer keeps an unfinished
            // packet until the rest arrives.
            const QByteArray chunk = sock.readAll();
            deframer.feed(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                          static_cast<std::size_t>(chunk.size()));
            for (;;) {
                std::optional<Bytes> raw;
                try {
                    raw = deframer.next();
                } catch (const std::exception&) {
                    return end();  // not our protocol: hang up
                }
                // No whole packet is left; the next readyRead continues from here.
                if (!raw) return;
                if (!respond(sock, s, *raw, false) || stopping || generation != opened_in) return end();
            }
        };
        // A write's wait may signal readyRead again: that call only asks for one more round, so that
        // requests are answered one after another, in order.
        bool serving = false, again = false;
        auto pump = [&] {
            if (serving) {
                again = true;
                return;
            }
            serving = true;
            do {
                again = false;
                if (!over) serve();
            } while (again && !over);
            serving = false;
        };
        QObject::connect(&sock, &QTcpSocket::readyRead, &context, pump);
        QObject::connect(&sock, &QTcpSocket::disconnected, &context, end);
        // Registered before the first pump(), which also picks up whatever came before the signals
        // were connected. A punch, a drop or the end is thus either seen by that call or posted to
        // the loop.
        const Waker waker(*this, &context, pump);
        pump();
        if (!over) loop.exec();
    }

    // Returns false when the connection is to be closed.
    template <typename Send>
    bool answer_request(Session& s, const Bytes& raw, bool udp, Send send) {
        // Decodes one packet, lets handle() build the answer under the lock, then waits and sends
        // without it. A packet that cannot be decoded is journalled and ignored: it is not counted
        // as a request and the connection stays open.
        zk::Packet p;
        try {
            p = zk::decode_packet(raw);
        } catch (const std::exception&) {
            std::lock_guard lock(mutex);
            log("bad packet");
            return true;
        }
        Answer a;
        bool corrupt_frame = false;
        int delay = 0;
        {
            std::lock_guard lock(mutex);
            // The request still counts. A terminal that never answers keeps the connection open;
            // one that is down gives false, which closes it or, over UDP, forgets the session.
            if (config.never_answer || down()) {
                ++requests;
                return !down();
            }
            a = handle(s, p, udp);
            delay = config.reply_delay_ms;
            corrupt_frame = config.malformed_reply_to && *config.malformed_reply_to == p.command;
            // Here rather than in handle(): the early answers (CONNECT's) are corrupted too.
            if (corrupt_frame) corrupt(a);
        }
        if (delay > 0) sleep_ms(delay);
        Bytes all;
        // A UDP drop mid-transfer: only the first half of the datagrams go out.
        const std::size_t count = udp && a.cut_half ? a.packets.size() / 2 : a.packets.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Bytes w = wire(a.packets[i], udp, corrupt_frame && i == 0);
            // Paced TCP packets are sent one by one and each UDP packet as its own datagram; other
            // TCP answers are joined and sent in one go, so that they can be cut at any byte.
            if (a.pace_ms > 0 && !udp) {
                if (i > 0) sleep_ms(a.pace_ms);
                if (stopping || !send(w)) return false;
            } else if (udp)
                send(w);
            else
                all.insert(all.end(), w.begin(), w.end());
        }
        if (!udp && !all.empty()) {
            // Cuts the joined bytes in the middle, which may fall inside a frame; the client is
            // left with an incomplete one when the connection closes.
            if (a.cut_half) all.resize(all.size() / 2);
            send(all);
        }
        return !a.close && !a.cut_half;
    }

    bool respond(QTcpSocket& sock, Session& s, const Bytes& raw, bool) {
        return answer_request(s, raw, false, [&](const Bytes& w) {
            if (sock.write(reinterpret_cast<const char*>(w.data()), static_cast<qint64>(w.size())) < 0) return false;
            // Waits until everything is handed to the system. A wait of one second without
            // progress, or an error, ends the loop.
            while (sock.bytesToWrite() > 0 && sock.waitForBytesWritten(1000)) {
            }
            return sock.state() == QAbstractSocket::ConnectedState;
        });
    }

    // Serves all UDP senders from one thread, telling them apart by address and port. A reply
    // delay for one sender therefore holds up the others too.
    void run_udp(QEventLoop& loop, QUdpSocket& udp) {
        std::map<std::pair<quint32, quint16>, Session> sessions;
        QObject context;
        auto pump = [&] {
            if (stopping) return loop.quit();
            {
                // Events due go out before new requests are read, to every registered sender and
                // not only to the one whose datagram caused this call.
                std::lock_guard lock(mutex);
                for (auto& [peer, s] : sessions)
                    for (const Bytes& e : events_for(s))
                        udp.writeDatagram(reinterpret_cast<const char*>(e.data()), static_cast<qint64>(e.size()),
                                          QHostAddress(peer.first), peer.second);
            }
            // Reads until nothing is left, since Qt does not signal readyRead again while an
            // earlier datagram is still unread.
            while (udp.hasPendingDatagrams() && !stopping) {
                const QNetworkDatagram d = udp.receiveDatagram(65536);
                if (!d.isValid()) continue;
                const QByteArray bytes = d.data();
                // An unknown sender gets a new, closed session here, so anything but CONNECT from
                // it stays unanswered.
                Session& s = sessions[{d.senderAddress().toIPv4Address(), static_cast<quint16>(d.senderPort())}];
                const bool keep = answer_request(s, Bytes(bytes.begin(), bytes.end()), true, [&](const Bytes& w) {
                    return udp.writeDatagram(reinterpret_cast<const char*>(w.data()), static_cast<qint64>(w.size()),
                                             d.senderAddress(), static_cast<quint16>(d.senderPort())) >= 0;
                });
                // The counterpart of hanging up: the sender has to CONNECT again.
                if (!keep) s = Session{};
            }
        };
        QObject::connect(&udp, &QUdpSocket::readyRead, &context, pump);
        const Waker waker(*this, &context, pump);
        // Handles datagrams that arrived before the signal was connected.
        pump();
        if (!stopping) loop.exec();
    }
};

// Starts the two listening threads and returns once both have tried their ports. A TCP failure
// throws; a UDP failure only prints a message, and the simulator goes on over TCP.
Simulator::Simulator(Config config, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    impl_->init_clock();
    // Bind TCP and UDP to one port number: TCP picks, UDP follows; retry if UDP finds it taken.
    std::mutex ready_mutex;
    std::condition_variable ready_cv;
    int state = 0;  // 0 waiting, 1 ok, -1 failed
    impl_->tcp_thread = std::thread([this, port, &ready_mutex, &ready_cv, &state] {
        QEventLoop loop;  // before the server, as for every thread here
        Server server;
        // Only tests whether UDP has the number free. It is closed again below, because the UDP
        // thread binds a socket of its own.
        QUdpSocket udp_probe;
        bool ok = false;
        // Retrying helps only with port 0, where each round can get another number; a given port
        // is tried once.
        for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
            if (!server.listen(impl_->address(), port)) break;
            if (udp_probe.bind(impl_->address(), server.serverPort())) {
                ok = true;
            } else {
                server.close();
                if (port != 0) break;
            }
        }
        impl_->port = ok ? server.serverPort() : 0;
        udp_probe.close();
        // The listening socket was needed to pick the number. Closing it makes TCP connections
        // refused, while the thread stays until the end.
        if (ok && impl_->config.udp_only) server.close();
        {
            // Notified under the lock: the waiting constructor may return and destroy the condition
            // variable as soon as it sees the state.
            std::lock_guard lock(ready_mutex);
            state = ok ? 1 : -1;
            ready_cv.notify_all();
        }
        if (!ok) return;
        // Set after listen() but before the loop runs; connections arrive only through the loop,
        // so none finds it empty.
        server.on_connection = [this](qintptr handle) {
            std::lock_guard lock(impl_->threads_mutex);
            auto& threads = impl_->connection_threads;
            for (auto it = threads.begin(); it != threads.end();) {
                // The flag is the last thing a connection thread sets, so this join() does not
                // hold up accepting.
                if (*it->second) {
                    it->first.join();
                    it = threads.erase(it);
                } else {
                    ++it;
                }
            }
            // Shared by the thread and its entry in the list, so neither depends on the other's
            // lifetime.
            auto done = std::make_shared<std::atomic<bool>>(false);
            threads.emplace_back(std::thread([this, handle, done] {
                                     impl_->serve_tcp(handle);
                                     *done = true;
                                 }),
                                 done);
        };
        // New connections arrive through the event loop (incomingConnection); the end wakes it.
        QObject context;
        // Punches and drops wake this loop too, so it quits only when the simulator is stopping.
        const Impl::Waker waker(*impl_, &context, [this, &loop] {
            if (impl_->stopping) loop.quit();
        });
        // A stop that came before the waker was registered posted nothing to this loop; it is
        // caught here.
        if (!impl_->stopping) loop.exec();
    });
    {
        std::unique_lock lock(ready_mutex);
        ready_cv.wait(lock, [&] { return state != 0; });
    }
    if (state < 0) {
        impl_->stopping = true;
        // The destructor does not run when a constructor throws, and destroying a thread that was
        // not joined would terminate the program.
        impl_->tcp_thread.join();
        throw std::runtime_error("zk-sim: cannot listen on " + impl_->config.host + ":" + std::to_string(port));
    }
    std::mutex udp_mutex;
    std::condition_variable udp_cv;
    int udp_state = 0;
    impl_->udp_thread = std::thread([this, &udp_mutex, &udp_cv, &udp_state] {
        QEventLoop loop;  // before the socket, as for every thread here
        QUdpSocket udp;
        const bool ok = udp.bind(impl_->address(), impl_->port);
        {
            std::lock_guard lock(udp_mutex);
            udp_state = ok ? 1 : -1;
            udp_cv.notify_all();
        }
        if (ok) impl_->run_udp(loop, udp);
    });
    std::unique_lock lock(udp_mutex);
    udp_cv.wait(lock, [&] { return udp_state != 0; });
    if (udp_state < 0) std::cerr << "zk-sim: UDP port " << impl_->port << " is taken; TCP only\n";
}

// The flag is set before the waking, so every woken loop sees it; a connection not yet registered
// finds it in its first pump(). The TCP thread is joined first, after which no connection thread
// can be added to the list joined last.
Simulator::~Simulator() {
    impl_->stopping = true;
    impl_->wake_all();
    if (impl_->tcp_thread.joinable()) impl_->tcp_thread.join();
    if (impl_->udp_thread.joinable()) impl_->udp_thread.join();
    std::lock_guard lock(impl_->threads_mutex);
    for (auto& t : impl_->connection_threads) t.first.join();
}

std::uint16_t Simulator::port() const { return impl_->port; }

std::vector<std::string> Simulator::journal() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->journal;
}

void Simulator::clear_journal() {
    std::lock_guard lock(impl_->mutex);
    impl_->journal.clear();
}

// Includes what clients have written, not only the options given at the start.
std::map<std::string, std::string> Simulator::options() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->config.options;
}

// change runs under the mutex: it must not call a method that locks, such as journal() or punch(),
// or it would deadlock. Requests handled afterwards see the new settings.
void Simulator::update(const std::function<void(Config&)>& change) {
    std::lock_guard lock(impl_->mutex);
    change(impl_->config);
}

// Counts TCP connections only; UDP sessions do not appear in it.
int Simulator::open_connections() const { return impl_->open_tcp; }

std::size_t Simulator::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Records the punch twice: as an event for registered sessions and as attendance for later bulk
// reads. The time is the terminal's own clock, cut to whole seconds.
void Simulator::punch(const std::string& user_id, int verify) {
    std::lock_guard lock(impl_->mutex);
    text::LocalDateTime now = impl_->device_now();
    now.microsecond = 0;
    impl_->events.push_back({user_id, verify, now});
    impl_->config.attendance.push_back({user_id, now, 0, verify});
    impl_->wake_all();
}

// Ends the TCP connections open now without going down, so clients can reconnect at once. UDP
// sessions do not look at the generation and carry on.
void Simulator::drop_connections() {
    ++impl_->generation;
    impl_->wake_all();
}

}  // namespace zksim
