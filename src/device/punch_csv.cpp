#include "device/punch_csv.h"

#include "text/text_forms.h"

namespace {

// A user ID as a spreadsheet may open it: control characters in their visible quoted form, and a
// leading "'" where the first character would make the cell a formula (=, +, -, @, a tab or a carriage
// return).
std::string user_id_cell(const std::string& id) {
    std::string visible = text::shown(id);
    if (visible != id) visible = visible.substr(1, visible.size() - 2);  // the quoted form without its quotes
    if (!id.empty() && std::string("=+-@\t\r").find(id.front()) != std::string::npos) visible.insert(0, "'");
    return visible;
}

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

std::string csv_text_cell(const std::string& value) { return csv_field(user_id_cell(value)); }

std::string punches_csv(const std::vector<zk::AttendanceRecord>& records) {
    std::string out =
        "\xEF\xBB\xBF"
        "biometric_id,punch_time,punch_type,verify_mode\r\n";
    for (const auto& r : records) {
        out += csv_text_cell(text::trimmed(r.user_id)) + ",";
        out += (r.timestamp ? text::format_short(*r.timestamp) : std::string()) + ",";
        out += std::to_string(r.status) + "," + std::to_string(zk::exported_verify_mode(r)) + "\r\n";
    }
    return out;
}
