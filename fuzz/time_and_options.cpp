// The device-time decoder and the option-reply parser. Invariants: a time that decodes encodes back to
// the same value; an option value is always valid UTF-8 and never holds a NUL.
#include "fuzz_check.h"
#include "zk/codec.h"
#include "zk/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 4) {
        const std::uint32_t value = zk::read_u32(data);
        try {
            const text::LocalDateTime t = zk::decode_time(value);
            FUZZ_CHECK(text::is_valid(t));
            FUZZ_CHECK(zk::encode_time(t) == value);
        } catch (const zk::DeviceError&) {
        }
    }
    const auto value = zk::option_reply_value(zk::Bytes(data, data + size));
    if (value) FUZZ_CHECK(valid_utf8(*value) && value->find('\0') == std::string::npos);
    return 0;
}
