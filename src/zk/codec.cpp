/*
 * Builds and takes apart ZK protocol packets as little-endian bytes, and converts the packed time,
 * option text and authentication values they carry. On the way out, encode_packet produces header
 * plus data, and frame_tcp adds the stream prefix for TCP. On the way in, TcpDeframer gathers
 * stream bytes until a whole packet is there, and decode_packet then verifies and splits it. The
 * deframer's buffer is the only state kept between calls.
 */
#include "zk/codec.h"

#include <algorithm>

#include "zk/errors.h"
#include "zk/records.h"

namespace zk {

std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift: a byte of 0x80 or more, promoted to int and shifted by
// 24, would not fit a signed int. The caller guarantees four readable bytes.
std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void append_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

std::uint16_t checksum(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t acc = 0;
    std::size_t i = 0;
    for (; i + 1 < size; i += 2) acc += read_u16(bytes + i);
    // An odd last byte counts as the low half of a word whose high half is zero.
    if (i < size) acc += bytes[i];
    while (acc > 0xFFFF) acc = (acc & 0xFFFF) + (acc >> 16);
    return static_cast<std::uint16_t>(~acc & 0xFFFF);
}

// The checksum covers its own field as zero, so the packet is laid out with a placeholder first
// and bytes 2 and 3 are patched last. Command 1000 with session 0, reply 0 and no data sums to
// 0x03E8, which inverts to 0xFC17 and is stored as 17 FC.
Bytes encode_packet(std::uint16_t command, std::uint16_t session, std::uint16_t reply, const Bytes& data) {
    Bytes out;
    out.reserve(kHeaderSize + data.size());
    append_u16(out, command);
    append_u16(out, 0);
    append_u16(out, session);
    append_u16(out, reply);
    out.insert(out.end(), data.begin(), data.end());
    const std::uint16_t sum = checksum(out.data(), out.size());
    out[2] = static_cast<std::uint8_t>(sum & 0xFF);
    out[3] = static_cast<std::uint8_t>(sum >> 8);
    return out;
}

Bytes frame_tcp(const Bytes& packet) {
    Bytes out(kTcpMagic.begin(), kTcpMagic.end());
    // The length counts header and data but not the prefix: a packet without data announces 8 and
    // takes 16 bytes on the stream.
    append_u32(out, static_cast<std::uint32_t>(packet.size()));
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

Packet decode_packet(const std::uint8_t* bytes, std::size_t size) {
    if (size < kHeaderSize)
        throw DeviceError("Malformed reply from device: packet of " + std::to_string(size) +
                          " bytes is shorter than its header");
    // The subtraction cannot wrap, because sizes below the header were refused just before.
    if (size - kHeaderSize > kMaxPacketData) throw DeviceError("Malformed reply from device: packet too large");
    Packet p;
    p.command = read_u16(bytes);
    p.checksum = read_u16(bytes + 2);
    p.session = read_u16(bytes + 4);
    p.reply = read_u16(bytes + 6);
    // The sum is recomputed over a copy with the checksum field cleared, matching how
    // encode_packet formed it.
    Bytes zeroed(bytes, bytes + size);
    zeroed[2] = zeroed[3] = 0;
    if (checksum(zeroed.data(), zeroed.size()) != p.checksum)
        throw DeviceError("Malformed reply from device: checksum mismatch");
    p.data.assign(bytes + kHeaderSize, bytes + size);
    return p;
}

void TcpDeframer::feed(const std::uint8_t* bytes, std::size_t size) {
    // When everything was consumed, the buffer restarts at offset zero without moving a byte.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
}

std::optional<Bytes> TcpDeframer::next() {
    const std::size_t avail = buffer_.size() - start_;
    const std::uint8_t* p = buffer_.data() + start_;
    // Even a partial prefix is compared, so a foreign protocol fails on its first wrong byte
    // instead of waiting for eight. With nothing buffered, zero bytes are compared and the call
    // goes on to return nullopt.
    const std::size_t magic_bytes = std::min(avail, kTcpMagic.size());
    if (!std::equal(p, p + magic_bytes, kTcpMagic.begin()))
        throw DeviceError("Unsupported device: the reply is not in the ZK protocol (no packet magic)");
    if (avail < kTcpPrefixSize) return std::nullopt;
    const std::uint32_t length = read_u32(p + 4);
    if (length < kHeaderSize || length - kHeaderSize > kMaxPacketData)
        throw DeviceError("Malformed reply from device: packet length " + std::to_string(length) + " out of range");
    // Nothing is consumed until the packet is complete, so the next call parses the same prefix
    // again.
    if (avail < kTcpPrefixSize + length) return std::nullopt;
    Bytes packet(p + kTcpPrefixSize, p + kTcpPrefixSize + length);
    start_ += kTcpPrefixSize + length;
    // Drop consumed bytes now and then so the buffer does not grow over a long transfer.
    if (start_ > (1u << 20) && start_ * 2 > buffer_.size()) {
        // Less remains than is dropped here, which keeps the move cheap. The packet was already
        // copied out, since erasing invalidates p.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return packet;
}

// A mixed-radix count of seconds. 2024-03-15 10:30:00 gives 24 * 372 + 2 * 31 + 14 = 9004 days,
// and 9004 * 86400 + 37800 = 777983400. The last second of 2099 gives 3214079999, which still fits
// 32 bits.
std::uint32_t encode_time(const text::LocalDateTime& t) {
    const std::uint32_t days = static_cast<std::uint32_t>((t.year % 100) * 12 * 31 + (t.month - 1) * 31 + (t.day - 1));
    return days * 86400u + static_cast<std::uint32_t>((t.hour * 60 + t.minute) * 60 + t.second);
}

// Peels the units off in the reverse order of encode_time. Since every month has 31 slots, a value
// can name a day such as 31 April, which the final check refuses.
text::LocalDateTime decode_time(std::uint32_t value) {
    text::LocalDateTime t;
    std::uint32_t v = value;
    t.second = static_cast<int>(v % 60);
    v /= 60;
    t.minute = static_cast<int>(v % 60);
    v /= 60;
    t.hour = static_cast<int>(v % 24);
    v /= 24;
    t.day = static_cast<int>(v % 31 + 1);
    v /= 31;
    t.month = static_cast<int>(v % 12 + 1);
    v /= 12;
    // The format carries the year modulo 100: 2100 and later would not survive encoding again.
    t.year = static_cast<int>(v + 2000);
    if (t.year > 2099 || !text::is_valid(t))
        throw DeviceError("Device sent an invalid date (" + std::to_string(t.year) + "-" + std::to_string(t.month) +
                          "-" + std::to_string(t.day) + ")");
    return t;
}

Bytes option_read_payload(const std::string& key) {
    Bytes b(key.begin(), key.end());
    b.push_back(0);
    return b;
}

Bytes option_write_payload(const std::string& key, const std::string& value) {
    return option_read_payload(key + "=" + value);
}

std::optional<std::string> option_reply_value(const Bytes& data) {
    const auto eq = std::find(data.begin(), data.end(), '=');
    if (eq == data.end()) return std::nullopt;
    // A "=" at the very end leaves zero bytes to read: that is an empty value, not nullopt.
    const std::size_t at = static_cast<std::size_t>(eq - data.begin()) + 1;
    return field_text(data.data() + at, data.size() - at);
}

std::array<std::uint8_t, 4> auth_payload(std::uint32_t key, std::uint16_t session, std::uint8_t salt) {
    std::uint32_t k = 0;
    // Mirrors the key's bits: bit 0 moves to bit 31, so key 1 becomes 0x80000000.
    for (int i = 0; i < 32; ++i)
        if (key & (1u << i)) k |= 1u << (31 - i);
    k += session;
    k ^= 0x4F534B5Au;  // "ZKSO"
    k = (k << 16) | (k >> 16);
    // The third byte of k is left out because the salt itself takes its place in the payload.
    const std::uint8_t c0 = k & 0xFF, c1 = (k >> 8) & 0xFF, c3 = (k >> 24) & 0xFF;
    return {static_cast<std::uint8_t>(c0 ^ salt), static_cast<std::uint8_t>(c1 ^ salt), salt,
            static_cast<std::uint8_t>(c3 ^ salt)};
}

}  // namespace zk
