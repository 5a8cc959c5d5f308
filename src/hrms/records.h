#pragma once
#include <optional>
#include <string>

// The values the HRMS server's requests and answers carry. No network, no Qt.
namespace hrms {

// One record of the server's device registry.
struct HrmsDevice {
    std::string id;                      // as the server sent it: a JSON number, or the content of a text
    std::optional<long long> id_number;  // the whole number id stands for, when it stands for one
    std::string device_name;
    std::string branch_name;    // empty when empty or null
    std::string serial_number;  // empty when none is registered
};

// One punch of a bulk-import request.
struct PunchRecord {
    std::string biometric_id;
    std::string punch_time;  // "YYYY-MM-DD HH:MM:SS"
    int punch_type = 0;
    int verify_mode = 1;
};

// An HTTP answer as it came: its status and its body.
struct HttpAnswer {
    int status = 0;
    std::string body;
};

}  // namespace hrms
