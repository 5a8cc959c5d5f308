// One UDP datagram. Invariant: a datagram that decodes encodes back to the very same bytes.
#include "fuzz_check.h"
#include "zk/codec.h"
#include "zk/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const zk::Packet p = zk::decode_packet(data, size);
        FUZZ_CHECK(zk::encode_packet(p.command, p.session, p.reply, p.data) == zk::Bytes(data, data + size));
    } catch (const zk::DeviceError&) {
    }
    return 0;
}
