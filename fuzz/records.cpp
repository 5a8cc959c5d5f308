// A reassembled bulk dataset (u32 record bytes, then the records) with the count a device may report,
// and every record layout on its own. Invariant: never more records than the bytes allow.
#include "zk/records.h"
#include "fuzz_check.h"
#include "zk/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::optional<std::uint32_t> count =
        data[0] & 1 ? std::optional<std::uint32_t>(zk::read_u32(data + 1)) : std::nullopt;
    const zk::Bytes dataset(data + 5, data + size);
    const std::size_t bytes = dataset.size() > 4 ? dataset.size() - 4 : 0;
    try {
        const auto records = zk::decode_attendance(dataset, count);
        FUZZ_CHECK(records.size() <= bytes / 8);
        for (const auto& r : records) FUZZ_CHECK(valid_utf8(r.user_id));
    } catch (const zk::DeviceError&) {
    }
    try {
        const auto users = zk::decode_users(dataset, count);
        FUZZ_CHECK(users.size() <= bytes / 28);
        for (const auto& u : users) FUZZ_CHECK(valid_utf8(u.name) && valid_utf8(u.user_id));
    } catch (const zk::DeviceError&) {
    }
    for (const std::size_t layout : {0, 2, 8, 16, 28, 40, 49, 72}) {
        if (dataset.size() < layout) continue;
        const std::uint8_t* p = layout ? dataset.data() : nullptr;
        try {
            zk::decode_attendance_record(p, layout);
        } catch (const zk::DeviceError&) {
        }
        try {
            zk::decode_user_record(p, layout);
        } catch (const zk::DeviceError&) {
        }
    }
    return 0;
}
