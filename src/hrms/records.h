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

// An HTTP answer as it came: its status, its body, and the headers that say how to read it.
struct HttpAnswer {
    int status = 0;
    std::string body;
    std::string content_type = {};      // Content-Type, as sent
    std::string retry_after = {};       // Retry-After: seconds or an HTTP date
    std::string www_authenticate = {};  // WWW-Authenticate: which password a web server asks for
};

}  // namespace hrms
