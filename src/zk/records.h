#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/date_time.h"
#include "zk/codec.h"

namespace zk {

// One entry of a terminal's attendance buffer.
struct AttendanceRecord {
    std::string user_id;
    // The punch time in the device's local time; nullopt when the stored value names no real date.
    std::optional<text::LocalDateTime> timestamp;
    // The attendance state the person chose (0 check-in, 1 check-out, 2 break-out, 3 break-in, ...).
    int status = 0;
    // How the person was verified (fingerprint, password, card, face ...), the device's raw code.
    int punch = 0;
};

// The verify mode a punch is exported with: the device's code, or 1 where it recorded none.
inline int exported_verify_mode(const AttendanceRecord& r) { return r.punch ? r.punch : 1; }

struct UserRecord {
    std::uint16_t uid = 0;
    int privilege = 0;
    std::string name;
    std::string user_id;
};

constexpr std::size_t kAttendanceSizes[] = {40, 16, 49, 8};
constexpr std::size_t kUserSizes[] = {72, 28};

// Decode a reassembled dataset: u32 record-byte count R, then R bytes of records. The record size is
// R divided by the count the device reported, when that gives a known size; otherwise the known sizes
// that divide R are tried and checked. Raises DeviceError when the data fits no layout.
std::vector<AttendanceRecord> decode_attendance(const Bytes& dataset, std::optional<std::uint32_t> count);
std::vector<UserRecord> decode_users(const Bytes& dataset, std::optional<std::uint32_t> count);

// Single records, for the fixed sizes above.
AttendanceRecord decode_attendance_record(const std::uint8_t* p, std::size_t size);
UserRecord decode_user_record(const std::uint8_t* p, std::size_t size);

// Encoders, for the simulator and tests.
Bytes encode_attendance_record(const AttendanceRecord& r, std::size_t size, std::uint16_t uid = 0);
Bytes encode_user_record(const UserRecord& u, std::size_t size);

// A punch as a terminal announces it the moment it happens (a real-time event of the attendance kind).
struct RealTimePunch {
    std::string user_id;
    int verify = 0;  // the device's raw verify code, as in AttendanceRecord::punch
    // The terminal's own clock; nullopt when the six bytes name no real date.
    std::optional<text::LocalDateTime> time;
};
// The data of an attendance event: user ID char[24], u16 verify code, then the time as six plain
// bytes YY MM DD hh mm ss (year + 2000). nullopt when the data is too short for that layout.
std::optional<RealTimePunch> decode_real_time_punch(const Bytes& data);
Bytes encode_real_time_punch(const RealTimePunch& punch);
// The verify code in words ("fingerprint", "face", "card", "password"), or "method N" for another.
std::string verify_method_name(int verify);

// Text from a NUL-padded field: cut at the first NUL, invalid UTF-8 replaced by U+FFFD.
std::string field_text(const std::uint8_t* p, std::size_t size);
// The bytes as UTF-8, each byte of an invalid sequence replaced by replacement.
std::string utf8_with_replacement(const std::uint8_t* p, std::size_t size, const char* replacement = "\xEF\xBF\xBD");

}  // namespace zk
