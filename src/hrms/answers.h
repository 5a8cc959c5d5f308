#pragma once
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hrms/records.h"

// What the server's answers mean, as pure functions over status and body: no network, no Qt. Each
// raises hrms::HttpStatusError or hrms::AnswerError, with a readable text, where the answer fails.
namespace hrms {

// The registry: an HTTP error status fails, then the body must be a JSON object whose "status" is
// exactly "ok"; "data" and its "devices" may be absent (an empty list), but not of another type; every
// record must be an object with an id and a device_name. where names the request in the texts.
std::vector<HrmsDevice> registry_from_answer(const HttpAnswer& answer, const std::string& where);
// The registration: 409 first (the body's message, or "Serial already in use"), then as the registry;
// the result is "data", or an empty object when absent.
nlohmann::json registration_from_answer(const HttpAnswer& answer, const std::string& where);

// The outcomes of one bulk-import request, tested in this order.
struct NotTheApi {};      // 401, 403 or 404 from a web page or a web server's password, not the API
struct Unauthorized {};   // 401: the token is wrong
struct NotRegistered {};  // 404: the serial is not registered
struct TooLarge {};       // 413: the request is over the server's upload limit
struct Busy {};           // 429 or 503: the server asks to wait (Retry-After may say how long)
struct GatewayGaveUp {};  // 502 or 504: a gateway in front gave up; the server may have stored the chunk
struct ErrorStatus {};    // any other status of 400 or above
struct NotJson {};        // a body that is not JSON
struct Unusable {         // JSON that cannot be read without guessing, or counters that cannot be true
    std::string why;
};
struct ImportCounters {
    long long received = 0, inserted = 0, skipped = 0, filtered = 0, failed = 0;
};
using ImportOutcome = std::variant<NotTheApi, Unauthorized, NotRegistered, TooLarge, Busy, GatewayGaveUp, ErrorStatus,
                                   NotJson, Unusable, ImportCounters>;

// sent: the punches of that request, which "received" stands for when absent. Raises AnswerError for
// JSON that is not an object, a "data" that is not an object, or a counter that is not a whole number.
// JSON nested too deep, a member given twice, or a counter below 0 or above sent is Unusable.
ImportOutcome import_outcome(const HttpAnswer& answer, long long sent);

// Whether an answer is a web page or a web server's password prompt rather than the API's own: an HTML
// body, or WWW-Authenticate asking for Basic or Digest credentials.
bool is_web_server_answer(const HttpAnswer& answer);
// What such an answer means, for a log line: who asked for what, and to check the server URL.
std::string web_server_answer_advice(const HttpAnswer& answer);

// Whether text is JSON, checked once without building it (a NUL byte anywhere makes it not JSON): what
// can then be parsed without guessing or overflowing the stack. Raises AnswerError, its text starting
// with what, for JSON nested deeper than 64 levels or an object holding a member twice.
bool checked_json(const std::string& text, const std::string& what = "The server's answer");

// The wait a Retry-After header asks for, in whole seconds: a number of seconds, or an HTTP date
// (against now, seconds since 1970); nullopt when absent or unreadable.
std::optional<long long> retry_after_seconds(const std::string& header, long long now);
// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") as seconds since 1970; nullopt when unreadable.
std::optional<long long> http_date_seconds(const std::string& header);

// This computer's clock against the HRMS server's, as the last answer's Date header gave it.
struct ServerClockReading {
    long long offset_seconds = 0;  // the server's time minus this computer's: positive when this one is behind
    std::chrono::steady_clock::time_point at;
};
// Keeps the offset the Date header of server's answer gives against now (this computer's clock, seconds
// since 1970); every answer notes its Date. server: the base URL. Any thread.
void note_server_date(const std::string& server, const std::string& date_header, long long now);
// The last offset noted for server; none before any answer of it with a Date.
std::optional<ServerClockReading> last_server_clock(const std::string& server);

}  // namespace hrms
