#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/date_time.h"

// Packets of the ZK standalone protocol as pure functions over bytes. Nothing here touches a socket.
// Malformed input raises zk::DeviceError.
namespace zk {

using Bytes = std::vector<std::uint8_t>;

namespace cmd {
constexpr std::uint16_t kConnect = 1000;
constexpr std::uint16_t kExit = 1001;
constexpr std::uint16_t kEnableDevice = 1002;
constexpr std::uint16_t kDisableDevice = 1003;
constexpr std::uint16_t kRestart = 1004;
constexpr std::uint16_t kRefreshData = 1013;
constexpr std::uint16_t kGetVersion = 1100;
constexpr std::uint16_t kAuth = 1102;
constexpr std::uint16_t kPrepareData = 1500;
constexpr std::uint16_t kData = 1501;
constexpr std::uint16_t kFreeData = 1502;
constexpr std::uint16_t kDataWrrq = 1503;
constexpr std::uint16_t kDataRdy = 1504;
constexpr std::uint16_t kUserTempRrq = 9;
constexpr std::uint16_t kOptionsRrq = 11;
constexpr std::uint16_t kOptionsWrq = 12;
constexpr std::uint16_t kAttLogRrq = 13;
constexpr std::uint16_t kGetFreeSizes = 50;
constexpr std::uint16_t kGetTime = 201;
constexpr std::uint16_t kSetTime = 202;
constexpr std::uint16_t kRegEvent = 500;
// Event kinds, in the session field of a command-500 packet; also the bits of CMD_REG_EVENT's mask.
constexpr std::uint16_t kEventAttendance = 1;

constexpr std::uint16_t kAckOk = 2000;
constexpr std::uint16_t kAckError = 2001;
constexpr std::uint16_t kAckData = 2002;
constexpr std::uint16_t kAckUnauth = 2005;
constexpr std::uint16_t kAckUnknown = 0xFFFF;
}  // namespace cmd

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTcpPrefixSize = 8;
constexpr std::array<std::uint8_t, 4> kTcpMagic = {0x50, 0x50, 0x82, 0x7D};
// Largest data part of one packet accepted from a device (a bulk chunk is at most 64 KiB).
constexpr std::size_t kMaxPacketData = 1 << 20;
// Largest dataset (users or attendance) a bulk read accepts.
constexpr std::size_t kMaxDatasetSize = 64u << 20;

struct Packet {
    std::uint16_t command = 0;
    std::uint16_t checksum = 0;
    std::uint16_t session = 0;
    std::uint16_t reply = 0;
    Bytes data;
};

// One's-complement sum of little-endian 16-bit words, folded until no carry is left, inverted.
std::uint16_t checksum(const std::uint8_t* bytes, std::size_t size);

// Header and data with the checksum filled in (a UDP datagram).
Bytes encode_packet(std::uint16_t command, std::uint16_t session, std::uint16_t reply, const Bytes& data = {});
// The TCP prefix (magic and length) in front of an encoded packet.
Bytes frame_tcp(const Bytes& packet);
// Parses header and data; raises on a short packet or a wrong checksum.
Packet decode_packet(const std::uint8_t* bytes, std::size_t size);
inline Packet decode_packet(const Bytes& b) { return decode_packet(b.data(), b.size()); }

// Cuts whole packets out of a TCP byte stream.
class TcpDeframer {
public:
    void feed(const std::uint8_t* bytes, std::size_t size);
    // The next whole packet (header and data, prefix removed), or nullopt when more bytes are needed.
    // Raises when the stream does not start with the magic or announces an oversized packet.
    std::optional<Bytes> next();
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    Bytes buffer_;
    std::size_t start_ = 0;
};

// Device time: every month 31 days, every year 12 such months, years 2000-2099.
std::uint32_t encode_time(const text::LocalDateTime& t);
// Raises DeviceError when the value names no real date.
text::LocalDateTime decode_time(std::uint32_t value);

// The 4-byte CMD_AUTH payload for a communication key and the session id of the UNAUTH reply.
std::array<std::uint8_t, 4> auth_payload(std::uint32_t key, std::uint16_t session, std::uint8_t salt = 50);

// Option access (CMD_OPTIONS_RRQ / CMD_OPTIONS_WRQ): the key, or "key=value", as UTF-8 and one NUL,
// sent unchanged without escaping.
Bytes option_read_payload(const std::string& key);
Bytes option_write_payload(const std::string& key, const std::string& value);
// The value in the data of a read's reply: the bytes after the first "=", cut at the first NUL, invalid
// UTF-8 replaced by U+FFFD. nullopt when the data holds no "=". The key before "=" is not compared.
std::optional<std::string> option_reply_value(const Bytes& data);

// Largest reply data kept from an option command.
constexpr std::size_t kOptionResponseSize = 1024;

std::uint16_t read_u16(const std::uint8_t* p);
std::uint32_t read_u32(const std::uint8_t* p);
void append_u16(Bytes& out, std::uint16_t v);
void append_u32(Bytes& out, std::uint32_t v);

}  // namespace zk
