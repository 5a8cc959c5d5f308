// The TCP deframer over arbitrary byte streams, fed in pieces whose sizes the input chooses.
// Invariant: every packet that decodes encodes back to the very same bytes.
#include "fuzz_check.h"
#include "zk/codec.h"
#include "zk/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 64;  // bytes per read, as a socket might hand them over
    zk::TcpDeframer deframer;
    try {
        for (std::size_t at = 1; at < size; at += piece) {
            deframer.feed(data + at, std::min(piece, size - at));
            while (auto raw = deframer.next()) {
                FUZZ_CHECK(raw->size() >= zk::kHeaderSize && raw->size() - zk::kHeaderSize <= zk::kMaxPacketData);
                try {
                    const zk::Packet p = zk::decode_packet(*raw);
                    FUZZ_CHECK(zk::encode_packet(p.command, p.session, p.reply, p.data) == *raw);
                } catch (const zk::DeviceError&) {
                    // a checksum that does not match: refused, as it should be
                }
            }
        }
    } catch (const zk::DeviceError&) {
        // a stream that is not the protocol: refused
    }
    return 0;
}
