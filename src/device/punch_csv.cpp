#include "device/punch_csv.h"

#include "text/text_forms.h"

namespace {

std::string csv_field(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string punches_csv(const std::vector<zk::AttendanceRecord>& records) {
    std::string out =
        "\xEF\xBB\xBF"
        "biometric_id,punch_time,punch_type,verify_mode\r\n";
    for (const auto& r : records) {
        out += csv_field(text::trimmed(r.user_id)) + ",";
        out += (r.timestamp ? text::format_short(*r.timestamp) : std::string()) + ",";
        out += std::to_string(r.status) + "," + std::to_string(zk::exported_verify_mode(r)) + "\r\n";
    }
    return out;
}
