/*
 * Converts attendance records, user records and real-time punches between device bytes and
 * structs, in both directions. A bulk dataset opens with a four-byte length; once that is checked,
 * the record size is worked out from the device's count or from the data, and each record is read
 * at fixed offsets. Structural problems raise DeviceError, while a damaged time only leaves its
 * record without a timestamp. Real-time punches use a format of their own, with one byte per
 * calendar field instead of the packed time.
 */
#include "zk/records.h"

#include <algorithm>
#include <cstring>

#include "zk/errors.h"

namespace zk {

// After a bad sequence only one byte is skipped, so valid text behind it survives. The bytes E2 82
// 41 give two replacements and then "A", because 41 is no continuation byte and 82 cannot start a
// character.
std::string utf8_with_replacement(const std::uint8_t* p, std::size_t size, const char* replacement) {
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b0 = p[i];
        // Length 0 marks bytes that cannot start a character: continuation bytes 80-BF, C0 and C1,
        // which could only begin overlong forms, and F5-FF, which lie beyond Unicode.
        std::size_t len = b0 < 0x80                    ? 1
                          : (b0 >= 0xC2 && b0 <= 0xDF) ? 2
                          : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                          : (b0 >= 0xF0 && b0 <= 0xF4) ? 4
                                                       : 0;
        // The length test comes before any continuation byte is read, so a sequence cut off by the
        // end of the field is rejected without reading past it.
        bool ok = len > 0 && i + len <= size;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len == 3) {
            const std::uint8_t b1 = p[i + 1];
            ok = !(b0 == 0xE0 && b1 < 0xA0) && !(b0 == 0xED && b1 >= 0xA0);  // overlong, surrogates
        }
        if (ok && len == 4) {
            const std::uint8_t b1 = p[i + 1];
            // After F0, a second byte below 90 would be an overlong form; after F4, one of 90 or
            // more would exceed U+10FFFF.
            ok = !(b0 == 0xF0 && b1 < 0x90) && !(b0 == 0xF4 && b1 >= 0x90);
        }
        if (!ok) {
            out += replacement;
            ++i;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p + i), len);
        i += len;
    }
    return out;
}

// The NUL is optional: text that fills its field to the last byte is taken whole.
std::string field_text(const std::uint8_t* p, std::size_t size) {
    const auto* end = std::find(p, p + size, 0);
    return utf8_with_replacement(p, static_cast<std::size_t>(end - p));
}

namespace {

// Turns decode_time's exception into an empty result, so one damaged time does not abort a whole
// dataset. The layout checks below also use it as a probe.
std::optional<text::LocalDateTime> try_time(std::uint32_t v) {
    try {
        return decode_time(v);
    } catch (const DeviceError&) {
        return std::nullopt;
    }
}

// The two reported 8-byte layouts: uid u16, then either (verify u8, time u32, state u8) or
// (verify u8, state u8, time u32).
AttendanceRecord decode_8(const std::uint8_t* p, bool time_at_3) {
    AttendanceRecord r;
    r.user_id = std::to_string(read_u16(p));
    r.punch = p[2];
    if (time_at_3) {
        r.timestamp = try_time(read_u32(p + 3));
        r.status = p[7];
    } else {
        r.status = p[3];
        r.timestamp = try_time(read_u32(p + 4));
    }
    return r;
}

// Counts how many of n records hold a real date under one of the two layouts. The four time bytes
// stay inside the record either way, ending at byte 6 or byte 7.
std::size_t valid_times_8(const std::uint8_t* p, std::size_t n, bool time_at_3) {
    std::size_t ok = 0;
    for (std::size_t i = 0; i < n; ++i) ok += try_time(read_u32(p + i * 8 + (time_at_3 ? 3 : 4))).has_value();
    return ok;
}

std::uint32_t record_bytes(const Bytes& dataset) {
    if (dataset.size() < 4) throw DeviceError("Malformed data from device: dataset shorter than its size field");
    const std::uint32_t r = read_u32(dataset.data());
    // Comparing against the size minus 4 is sound only after the check above. Bytes beyond the
    // announced length are accepted and ignored.
    if (r > dataset.size() - 4)
        throw DeviceError("Malformed data from device: dataset announces " + std::to_string(r) + " bytes but holds " +
                          std::to_string(dataset.size() - 4));
    return r;
}

// Whether records of this size look like attendance records: every punch time decodes.
bool plausible_attendance(const std::uint8_t* p, std::size_t total, std::size_t size) {
    const std::size_t n = total / size;
    // All records must fit the same layout; some fitting one and the rest the other is not enough.
    if (size == 8) return valid_times_8(p, n, true) == n || valid_times_8(p, n, false) == n;
    const std::size_t time_at = size == 16 ? 4 : 27;
    for (std::size_t i = 0; i < n; ++i)
        if (!try_time(read_u32(p + i * size + time_at))) return false;
    return true;
}

// Settles the record size from the device's count if that gives a known size, otherwise by trying
// the known sizes in array order. 80 bytes with a count of 2 means 40-byte records; without a
// count, 40, 16 and 8 all divide 80 and the plausibility test has to decide. The total must not be
// zero, since every size divides it; both callers return early for that.
template <std::size_t N>
std::size_t pick_size(std::uint32_t total, std::optional<std::uint32_t> count, const std::size_t (&sizes)[N],
                      auto plausible, const char* what) {
    // A count of zero is skipped before the modulo, which would otherwise divide by zero. A size
    // found through the count is not tested for plausibility, so records with damaged times still
    // decode.
    if (count && *count > 0 && total % *count == 0) {
        const std::size_t s = total / *count;
        if (std::find(std::begin(sizes), std::end(sizes), s) != std::end(sizes)) return s;
    }
    for (std::size_t s : sizes)
        if (total % s == 0 && plausible(s)) return s;
    throw DeviceError(std::string("Unsupported ") + what + " layout: " + std::to_string(total) +
                      " bytes fit no known record size");
}

}  // namespace

// The caller guarantees that size bytes are readable at p. Sizes 40 and 49 share one branch
// because every field read lies within the first 32 bytes.
AttendanceRecord decode_attendance_record(const std::uint8_t* p, std::size_t size) {
    AttendanceRecord r;
    switch (size) {
        case 40:
        case 49:
            // Client libraries usually call byte 26 "status" and byte 31 "punch"; on the wire byte 26 is the
            // verification method and byte 31 the attendance state. We name them by meaning, so that status
            // is what the terminal itself reports as the attendance state when it pushes punches.
            r.user_id = field_text(p + 2, 24);
            r.punch = p[26];
            r.timestamp = try_time(read_u32(p + 27));
            r.status = p[31];
            break;
        case 16:
            // Numeric user id and time; byte 8 is the attendance state, byte 9 the verification method.
            r.user_id = std::to_string(read_u32(p));
            r.timestamp = try_time(read_u32(p + 4));
            r.status = p[8];
            r.punch = p[9];
            break;
        case 8:
            // A single record offers nothing to compare layouts with, so the time is taken to be
            // at byte 3. For whole datasets decode_attendance picks the layout itself and calls
            // decode_8 directly.
            r = decode_8(p, true);
            break;
        default:
            throw DeviceError("Unsupported attendance record size " + std::to_string(size));
    }
    return r;
}

UserRecord decode_user_record(const std::uint8_t* p, std::size_t size) {
    if (size != 72 && size != 28) throw DeviceError("Unsupported user record size " + std::to_string(size));
    UserRecord u;
    u.uid = read_u16(p);
    u.privilege = p[2];
    if (size == 72) {
        u.name = field_text(p + 11, 24);
        u.user_id = field_text(p + 48, 24);
    } else if (size == 28) {
        u.name = field_text(p + 8, 8);
        // The short layout stores the ID as a number, so its text form has no leading zeros.
        u.user_id = std::to_string(read_u32(p + 24));
    }
    return u;
}

std::vector<AttendanceRecord> decode_attendance(const Bytes& dataset, std::optional<std::uint32_t> count) {
    const std::uint32_t total = record_bytes(dataset);
    if (total == 0) return {};
    const std::uint8_t* p = dataset.data() + 4;
    const std::size_t size = pick_size(
        total, count, kAttendanceSizes, [&](std::size_t s) { return plausible_attendance(p, total, s); },
        "attendance record");
    const std::size_t n = total / size;
    std::vector<AttendanceRecord> out;
    out.reserve(n);
    if (size == 8) {
        // One layout is chosen for the whole dataset by the number of real dates it yields, and a
        // tie goes to the time at byte 3. With 10 records, 9 good times at byte 3 beat 4 at byte
        // 4, and the tenth record simply has no timestamp.
        const bool time_at_3 = valid_times_8(p, n, true) >= valid_times_8(p, n, false);
        for (std::size_t i = 0; i < n; ++i) out.push_back(decode_8(p + i * 8, time_at_3));
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) out.push_back(decode_attendance_record(p + i * size, size));
    return out;
}

std::vector<UserRecord> decode_users(const Bytes& dataset, std::optional<std::uint32_t> count) {
    const std::uint32_t total = record_bytes(dataset);
    if (total == 0) return {};
    const std::uint8_t* p = dataset.data() + 4;
    // User records hold no time to test, so without a usable count the first listed size that
    // divides the total wins. The count matters where both fit: 504 bytes are 7 records of 72 or
    // 18 of 28.
    const std::size_t size = pick_size(
        total, count, kUserSizes, [](std::size_t) { return true; }, "user record");
    const std::size_t n = total / size;
    std::vector<UserRecord> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(decode_user_record(p + i * size, size));
    return out;
}

namespace {
// Copies at most size bytes and adds no terminator. Shorter text ends at the zeros the buffer was
// created with, and text that fills the field is read back by its width.
void put_text(Bytes& b, std::size_t at, std::size_t size, const std::string& s) {
    std::memcpy(b.data() + at, s.data(), std::min(size, s.size()));
}
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
// A record without a time is written with a value that names no date, as a damaged record reads.
std::uint32_t time_or_invalid(const AttendanceRecord& r) {
    // 0xFFFFFFFF decodes to the year 2133, past the 2099 limit, so try_time reads it back as no
    // timestamp.
    return r.timestamp ? encode_time(*r.timestamp) : 0xFFFFFFFFu;
}
}  // namespace

// Writes the layouts decode_attendance_record reads, with bytes it does not set left zero. The uid
// argument is used only for sizes 40 and 49. Sizes 16 and 8 store the user ID as a number: an
// empty one becomes 0, and text that does not begin with a number makes std::stoul throw its own
// exception rather than DeviceError.
Bytes encode_attendance_record(const AttendanceRecord& r, std::size_t size, std::uint16_t uid) {
    Bytes b(size, 0);
    switch (size) {
        case 40:
        case 49:
            b[0] = uid & 0xFF;
            b[1] = uid >> 8;
            put_text(b, 2, 24, r.user_id);
            b[26] = static_cast<std::uint8_t>(r.punch);
            put_u32(b, 27, time_or_invalid(r));
            b[31] = static_cast<std::uint8_t>(r.status);
            b[36] = 0xFF;
            break;
        case 16:
            put_u32(b, 0, static_cast<std::uint32_t>(std::stoul(r.user_id.empty() ? "0" : r.user_id)));
            put_u32(b, 4, time_or_invalid(r));
            b[8] = static_cast<std::uint8_t>(r.status);
            b[9] = static_cast<std::uint8_t>(r.punch);
            break;
        case 8: {
            const auto id = static_cast<std::uint16_t>(std::stoul(r.user_id.empty() ? "0" : r.user_id));
            b[0] = id & 0xFF;
            b[1] = id >> 8;
            b[2] = static_cast<std::uint8_t>(r.punch);
            put_u32(b, 3, time_or_invalid(r));
            b[7] = static_cast<std::uint8_t>(r.status);
            break;
        }
        default:
            throw DeviceError("Unsupported attendance record size " + std::to_string(size));
    }
    return b;
}

Bytes encode_user_record(const UserRecord& u, std::size_t size) {
    Bytes b(size, 0);
    b[0] = u.uid & 0xFF;
    b[1] = u.uid >> 8;
    b[2] = static_cast<std::uint8_t>(u.privilege);
    if (size == 72) {
        // The name stops one byte short of its 24-byte field, so a NUL always follows it; the user
        // ID may fill its field completely.
        put_text(b, 11, 23, u.name);
        put_text(b, 48, 24, u.user_id);
    } else if (size == 28) {
        put_text(b, 8, 8, u.name);
        put_u32(b, 24, static_cast<std::uint32_t>(std::stoul(u.user_id.empty() ? "0" : u.user_id)));
    } else {
        throw DeviceError("Unsupported user record size " + std::to_string(size));
    }
    return b;
}

namespace {
constexpr std::size_t kRealTimeUserIdSize = 24;
// 24 bytes of user ID, 2 of verification method and 6 of date and time: 32 in all.
constexpr std::size_t kRealTimePunchSize = kRealTimeUserIdSize + 2 + 6;
}  // namespace

// Data longer than 32 bytes is accepted and the rest ignored; anything shorter yields nullopt, so
// the reads below stay in bounds.
std::optional<RealTimePunch> decode_real_time_punch(const Bytes& data) {
    if (data.size() < kRealTimePunchSize) return std::nullopt;
    RealTimePunch punch;
    // A byte that is not UTF-8 becomes "?", not U+FFFD (three bytes): the ID stays within its field.
    const auto* id = data.data();
    punch.user_id =
        utf8_with_replacement(id, static_cast<std::size_t>(std::find(id, id + kRealTimeUserIdSize, 0) - id), "?");
    punch.verify = read_u16(data.data() + kRealTimeUserIdSize);
    const std::uint8_t* t = data.data() + kRealTimeUserIdSize + 2;
    // The bytes are year since 2000, month, day, hour, minute and second: 24 3 15 10 30 0 is
    // 2024-03-15 10:30:00. If they name no real date, the punch is still returned, with its time
    // not assigned.
    const text::LocalDateTime time{2000 + t[0], t[1], t[2], t[3], t[4], t[5], 0};
    if (text::is_valid(time)) punch.time = time;
    return punch;
}

Bytes encode_real_time_punch(const RealTimePunch& punch) {
    Bytes out(kRealTimeUserIdSize, 0);
    // Copying at most 23 bytes leaves the last byte of the field zero as a terminator.
    std::copy_n(punch.user_id.begin(), std::min(punch.user_id.size(), kRealTimeUserIdSize - 1), out.begin());
    append_u16(out, static_cast<std::uint16_t>(punch.verify));
    // A punch without a time is written as 2000-01-01 00:00:00, which is a valid date and so reads
    // back as a time.
    const text::LocalDateTime t = punch.time.value_or(text::LocalDateTime{2000, 1, 1, 0, 0, 0, 0});
    for (int v : {t.year - 2000, t.month, t.day, t.hour, t.minute, t.second})
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::string verify_method_name(int verify) {
    // Old firmware codes 0 password, 1 fingerprint, 2 card; newer firmware 1 fingerprint, 3 password,
    // 4 card, 15 face. The two codings agree where they overlap.
    switch (verify) {
        case 0:
        case 3:
            return "password";
        case 1:
            return "fingerprint";
        case 2:
        case 4:
            return "card";
        case 15:
            return "face";
        // An unlisted code keeps its number in the text, so 7 becomes "method 7".
        default:
            return "method " + std::to_string(verify);
    }
}

}  // namespace zk
