#include "hrms/answers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "hrms/errors.h"
#include "text/date_time.h"
#include "text/text_forms.h"

namespace hrms {

// Answers are read, never written back: a tree that keeps its members in a sorted map reads an object of
// many members in n log n, where one that keeps their order (a list searched for each name) takes the
// square of their number.
using Json = nlohmann::json;

namespace {

// Deeper answers are unusable: nothing the server sends nests this far, and a value nested without
// limit would exhaust the stack of whatever walks it recursively.
constexpr int kMaxAnswerDepth = 64;
// Characters of an untrusted value put into a message.
constexpr std::size_t kMaxValueInMessage = 200;

std::string answer_start(const std::string& body) { return text::quoted(body.substr(0, 80)); }

// Walks an answer once, without building it, for what the parser itself does not refuse: nesting past
// kMaxAnswerDepth and a member given twice in one object. Linear in the answer's size.
class AnswerChecker : public nlohmann::json_sax<Json> {
public:
    bool too_deep = false;
    bool syntax_error = false;
    std::optional<std::string> repeated;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        open_.push_back({keys_.size(), nullptr});
        return enter();
    }
    bool key(string_t& name) override {
        Open& o = open_.back();
        bool repeated_here = false;
        if (o.many) {
            repeated_here = !o.many->insert(name).second;
        } else if (keys_.size() - o.first_key < kLinearMembers) {
            repeated_here =
                std::find(keys_.begin() + static_cast<std::ptrdiff_t>(o.first_key), keys_.end(), name) != keys_.end();
            keys_.push_back(name);
        } else {
            // A large object: its names move to a hash set, so each further one is checked at once.
            o.many = std::make_unique<std::unordered_set<std::string>>(
                std::make_move_iterator(keys_.begin() + static_cast<std::ptrdiff_t>(o.first_key)),
                std::make_move_iterator(keys_.end()));
            keys_.resize(o.first_key);
            repeated_here = !o.many->insert(name).second;
        }
        if (repeated_here && !repeated) repeated = name;
        return true;
    }
    bool end_object() override {
        keys_.resize(open_.back().first_key);
        open_.pop_back();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        syntax_error = true;
        return false;
    }

private:
    // The member names of each object open now: in keys_ from first_key on while there are few (a scan
    // of a handful costs less than hashing), in a set of its own once there are many.
    static constexpr std::size_t kLinearMembers = 16;
    struct Open {
        std::size_t first_key;
        std::unique_ptr<std::unordered_set<std::string>> many;
    };
    // Past the limit the parse goes on (its stack is on the heap, a bit a level): a body that is not JSON is
    // named as such, however deep it went first.
    bool enter() {
        if (++depth_ > kMaxAnswerDepth) too_deep = true;
        return true;
    }
    int depth_ = 0;
    std::vector<Open> open_;
    std::vector<std::string> keys_;
};

// Reads an answer's body. nullopt when it is not JSON; a NUL byte makes it not JSON too (the parser
// would stop reading there and take a prefix for the whole). Raises AnswerError for JSON nested deeper
// than kMaxAnswerDepth or an object holding a member twice: neither can be read without guessing.
std::optional<Json> parse_answer(const std::string& body) {
    if (!checked_json(body)) return std::nullopt;
    Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

// "HTTP 404 from …", and what a web page in the API's place means.
HttpStatusError status_error(const HttpAnswer& answer, const std::string& where) {
    std::string text = "HTTP " + std::to_string(answer.status) + " from " + where;
    if ((answer.status == 401 || answer.status == 403 || answer.status == 404) && is_web_server_answer(answer))
        text += ": " + web_server_answer_advice(answer);
    return HttpStatusError(answer.status, text);
}

Json parse_object(const std::string& body) {
    const auto doc = parse_answer(body);
    if (!doc) throw AnswerError("The server's answer is not JSON: " + answer_start(body));
    if (!doc->is_object()) throw AnswerError("The server's answer is not a JSON object: " + answer_start(body));
    return *doc;
}

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// An untrusted value inside a message: shown safely, and cut.
std::string in_message(const Json& v) { return text::cut(text::shown(text_of(v)), kMaxValueInMessage); }

// The envelope's "status" must be exactly "ok"; otherwise its message, or "API error".
void expect_ok(const Json& doc) {
    const auto status = doc.find("status");
    if (status != doc.end() && status->is_string() && status->get<std::string>() == "ok") return;
    const auto message = doc.find("message");
    throw AnswerError(message != doc.end() && !message->is_null() ? in_message(*message) : "API error");
}

// A JSON number that stands for a whole number: an integer, or a float with nothing after the point
// ("3.0"), within what a long long holds.
std::optional<long long> whole_number_of(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX))
            return std::nullopt;
        return v.get<long long>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2^63 is the first double past LLONG_MAX. -2^63 itself is refused too: an integer literal below
        // the range of a long long is read as that double, and must not pass as the smallest long long.
        if (!std::isfinite(d) || d != std::trunc(d) || d <= -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

std::optional<long long> whole_number(const Json& id) {
    if (id.is_number()) return whole_number_of(id);
    if (!id.is_string()) return std::nullopt;
    const std::string s = text::trimmed(id.get<std::string>());
    const std::size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (sign == s.size() || s[sign] == '-' || s[sign] == '+') return std::nullopt;
    long long value = 0;
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;  // not whole, or too large
    return value;
}

}  // namespace

bool checked_json(const std::string& body, const std::string& what) {
    if (body.find('\0') != std::string::npos) return false;
    AnswerChecker check;
    Json::sax_parse(body, &check);
    if (check.syntax_error) return false;
    if (check.too_deep)
        throw AnswerError(what + " is nested deeper than " + std::to_string(kMaxAnswerDepth) + " levels");
    if (check.repeated)
        throw AnswerError(what + " holds the member " + text::quoted(text::cut(*check.repeated, 80)) + " twice");
    return true;
}

namespace {

// Builds one value from SAX events, as the parser's own tree would hold it: the few members of a registry
// answer that are read (status, message and each record's four) are kept, everything else is passed over.
class ValueCapture {
public:
    bool active() const { return capturing_; }
    void begin() {
        capturing_ = true;
        value_ = Json();
        open_.clear();
    }
    // A value (or the start of one) arrives; true when the whole value is complete.
    bool scalar(Json v) {
        place(std::move(v));
        return open_.empty();
    }
    void open(Json empty) { open_.push_back(place(std::move(empty))); }
    void key(const std::string& k) { key_ = k; }
    bool close() {
        open_.pop_back();
        return open_.empty();
    }
    Json take() {
        capturing_ = false;
        return std::move(value_);
    }

private:
    Json* place(Json v) {
        if (open_.empty()) {
            value_ = std::move(v);
            return &value_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        return &(parent[key_] = std::move(v));
    }
    bool capturing_ = false;
    Json value_;
    std::vector<Json*> open_;
    std::string key_;
};

// Reads a registry answer in one pass straight into its records, without a tree of the whole answer
// (an 8 MB answer of small objects built one took seconds). Runs on JSON already checked. What is
// wrong is kept and said once the whole answer is read, in the order the tree-walking reader said it:
// the status first, then "data", then "devices", then the first record at fault.
class RegistryReader : public nlohmann::json_sax<Json> {
public:
    bool root_is_object = false;
    std::optional<Json> status, message;
    bool data_present = false, data_is_object = false;
    bool devices_present = false, devices_is_array = false;
    std::vector<HrmsDevice> devices;
    std::optional<std::string> record_error;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(v); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (capture_.active())
            capture_.key(name);
        else
            key_ = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Where the container open now is: the answer itself, its "data", the "devices" list, one record,
    // or anywhere else (passed over).
    enum class Where { Root, Data, Devices, Record, Elsewhere };
    static constexpr std::array<const char*, 4> kRecordMembers = {"id", "device_name", "branch_name", "serial_number"};

    Where place() const { return places_.empty() ? Where::Elsewhere : places_.back(); }

    // Whether the value of the member being read is one to keep.
    bool wanted() const {
        if (place() == Where::Root) return key_ == "status" || key_ == "message";
        if (place() == Where::Record)
            return std::any_of(kRecordMembers.begin(), kRecordMembers.end(),
                               [this](const char* m) { return key_ == m; });
        return false;
    }

    bool value(Json v) {
        if (capture_.active()) {
            if (capture_.scalar(std::move(v))) keep(capture_.take());
            return true;
        }
        if (place() == Where::Root && key_ == "data") data_present = true;
        if (place() == Where::Data && key_ == "devices") devices_present = true;
        if (place() == Where::Devices) record_not_object();
        if (wanted()) keep(std::move(v));
        return true;
    }

    bool open(Json empty) {
        if (capture_.active()) {
            capture_.open(std::move(empty));
            return true;
        }
        const bool object = empty.is_object();
        Where next = Where::Elsewhere;
        if (places_.empty()) {
            root_is_object = object;
            if (object) next = Where::Root;
        } else if (wanted()) {
            capture_.begin();
            capture_.open(std::move(empty));
            return true;
        } else if (place() == Where::Root && key_ == "data") {
            data_present = true;
            data_is_object = object;
            if (object) next = Where::Data;
        } else if (place() == Where::Data && key_ == "devices") {
            devices_present = true;
            devices_is_array = !object;
            if (!object) next = Where::Devices;
        } else if (place() == Where::Devices) {
            if (object) {
                seen_.fill(false);
                next = Where::Record;
            } else {
                record_not_object();
            }
        }
        places_.push_back(next);
        return true;
    }

    bool close() {
        if (capture_.active()) {
            if (capture_.close()) keep(capture_.take());
            return true;
        }
        const Where left = place();
        places_.pop_back();
        if (left == Where::Record) end_record();
        return true;
    }

    void keep(Json v) {
        if (place() == Where::Root) {
            (key_ == "status" ? status : message) = std::move(v);
            return;
        }
        const auto* member =
            std::find_if(kRecordMembers.begin(), kRecordMembers.end(), [this](const char* m) { return key_ == m; });
        if (member == kRecordMembers.end()) return;
        const auto i = static_cast<std::size_t>(member - kRecordMembers.begin());
        seen_[i] = !v.is_null();
        values_[i] = std::move(v);
    }

    void record_not_object() {
        if (!record_error)
            record_error = "Device record " + std::to_string(records_seen_ + 1) + " is not a JSON object";
        ++records_seen_;
    }

    void end_record() {
        const std::string which = "Device record " + std::to_string(++records_seen_);
        if (record_error) return;
        if (!seen_[0] || !seen_[1]) {
            record_error = which + " has no " + (seen_[0] ? "device_name" : "id");
            return;
        }
        HrmsDevice d;
        d.id = text_of(values_[0]);
        d.id_number = whole_number(values_[0]);
        d.device_name = text_of(values_[1]);
        if (seen_[2]) d.branch_name = text_of(values_[2]);
        if (seen_[3]) d.serial_number = text_of(values_[3]);
        devices.push_back(std::move(d));
    }

    std::vector<Where> places_;  // one for each container open now
    std::string key_;            // the member being read, in the container open now
    ValueCapture capture_;
    std::array<bool, 4> seen_{};  // which of kRecordMembers the record holds, not null
    std::array<Json, 4> values_;
    std::size_t records_seen_ = 0;
};

}  // namespace

std::vector<HrmsDevice> registry_from_answer(const HttpAnswer& answer, const std::string& where) {
    if (answer.status >= 400) throw status_error(answer, where);
    if (!checked_json(answer.body)) throw AnswerError("The server's answer is not JSON: " + answer_start(answer.body));
    RegistryReader reader;
    Json::sax_parse(answer.body, &reader);
    if (!reader.root_is_object)
        throw AnswerError("The server's answer is not a JSON object: " + answer_start(answer.body));
    if (!reader.status || !reader.status->is_string() || reader.status->get<std::string>() != "ok")
        throw AnswerError(reader.message && !reader.message->is_null() ? in_message(*reader.message) : "API error");
    if (!reader.data_present) return {};
    if (!reader.data_is_object) throw AnswerError("The server's answer holds a \"data\" that is not an object");
    if (!reader.devices_present) return {};
    if (!reader.devices_is_array) throw AnswerError("The server's answer holds a \"devices\" that is not a list");
    if (reader.record_error) throw AnswerError(*reader.record_error);
    return std::move(reader.devices);
}

Json registration_from_answer(const HttpAnswer& answer, const std::string& where) {
    if (answer.status == 409) {
        const Json doc = parse_object(answer.body);
        const auto message = doc.find("message");
        throw HttpStatusError(
            409, message != doc.end() && !message->is_null() ? in_message(*message) : "Serial already in use");
    }
    if (answer.status >= 400) throw status_error(answer, where);
    const Json doc = parse_object(answer.body);
    expect_ok(doc);
    const auto data = doc.find("data");
    return data == doc.end() ? Json::object() : *data;
}

namespace {

// A counter's value; raises AnswerError for one that is not a whole number.
long long counter(const Json& data, const char* name, long long absent) {
    const auto it = data.find(name);
    if (it == data.end()) return absent;
    const auto value = it->is_number() ? whole_number_of(*it) : std::nullopt;
    if (!value)
        throw AnswerError(std::string("the server's counter \"") + name +
                          "\" is not a whole number: " + text::cut(it->dump(), kMaxValueInMessage));
    return *value;
}

}  // namespace

std::string web_server_answer_advice(const HttpAnswer& answer) {
    if (answer.status == 401 && !text::trimmed(answer.www_authenticate).empty())
        return "a web server in front of the HRMS asks for a password (WWW-Authenticate: " +
               text::cut(text::shown(text::trimmed(answer.www_authenticate)), 40) +
               "), so the sync token was never checked — check the HRMS server URL";
    return "a web page answered, not the HRMS API — check the HRMS server URL (the address its API answers under)";
}

bool is_web_server_answer(const HttpAnswer& answer) {
    const std::string type = text::ascii_lower(answer.content_type);
    const std::string auth = text::ascii_lower(text::trimmed(answer.www_authenticate));
    const std::string body = text::trimmed(answer.body.substr(0, 512));
    return type.find("text/html") != std::string::npos || auth.rfind("basic", 0) == 0 || auth.rfind("digest", 0) == 0 ||
           (!body.empty() && body.front() == '<');
}

std::optional<long long> retry_after_seconds(const std::string& header, long long now) {
    const std::string v = text::trimmed(header);
    if (v.empty()) return std::nullopt;
    if (v.find_first_not_of("0123456789") == std::string::npos) {
        if (v.size() > 9) return 999999999;
        return std::stoll(v);
    }
    const auto at = http_date_seconds(v);
    if (!at) return std::nullopt;
    return std::max(0LL, *at - now);
}

namespace {

// A date's fields as an HTTP date writes them, read strictly: each number of exactly its digits.
struct DateReader {
    const std::string& s;
    std::size_t at = 0;

    bool literal(const std::string& text) {
        if (s.compare(at, text.size(), text) != 0) return false;
        at += text.size();
        return true;
    }
    std::optional<int> digits(std::size_t n) {
        if (at + n > s.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = s[at + i];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        at += n;
        return v;
    }
    // One of names, by its position; -1 when none.
    int one_of(const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (literal(names[i])) return static_cast<int>(i);
        return -1;
    }
    bool done() const { return at == s.size(); }
};

const std::vector<std::string> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const std::vector<std::string> kLongDayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                "Friday", "Saturday", "Sunday"};
const std::vector<std::string> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "HH:MM:SS" into when.
bool read_time(DateReader& r, text::LocalDateTime& when) {
    const auto h = r.digits(2);
    if (!h || !r.literal(":")) return false;
    const auto m = r.digits(2);
    if (!m || !r.literal(":")) return false;
    const auto sec = r.digits(2);
    if (!sec) return false;
    when.hour = *h;
    when.minute = *m;
    when.second = *sec;
    return true;
}

// The zone after the time: "GMT" (or "UTC"), or a numeric "+0530"; its offset east of UTC in seconds.
std::optional<long long> read_zone(DateReader& r) {
    if (r.literal("GMT") || r.literal("UTC")) return 0;
    const bool east = r.literal("+");
    if (!east && !r.literal("-")) return std::nullopt;
    const auto h = r.digits(2), m = h ? r.digits(2) : std::nullopt;
    if (!h || !m || *h > 14 || *m > 59) return std::nullopt;
    return (east ? 1 : -1) * (*h * 3600LL + *m * 60LL);
}

}  // namespace

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT", the form HTTP sends; a numeric zone is taken into account.
bool read_imf_date(DateReader& r, text::LocalDateTime& when, long long& zone) {
    if (r.one_of(kDayNames) < 0 || !r.literal(", ")) return false;
    const auto day = r.digits(2);
    if (!day || !r.literal(" ")) return false;
    when.month = r.one_of(kMonthNames) + 1;
    const auto year = r.literal(" ") ? r.digits(4) : std::nullopt;
    if (!year || !r.literal(" ") || !read_time(r, when) || !r.literal(" ")) return false;
    const auto z = read_zone(r);
    if (!z) return false;
    when.day = *day;
    when.year = *year;
    zone = *z;
    return true;
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year is the nearest one not over 50 years ahead.
bool read_rfc850_date(DateReader& r, text::LocalDateTime& when) {
    if (r.one_of(kLongDayNames) < 0 || !r.literal(", ")) return false;
    const auto day = r.digits(2);
    if (!day || !r.literal("-")) return false;
    when.month = r.one_of(kMonthNames) + 1;
    const auto year = r.literal("-") ? r.digits(2) : std::nullopt;
    if (!year || !r.literal(" ") || !read_time(r, when) || !r.literal(" GMT")) return false;
    when.day = *day;
    when.year = 2000 + *year;
    if (when.year > text::local_now().year + 50) when.year -= 100;
    return true;
}

// "Sun Nov  6 08:49:37 1994", C's asctime form, in GMT.
bool read_asctime_date(DateReader& r, text::LocalDateTime& when) {
    if (r.one_of(kDayNames) < 0 || !r.literal(" ")) return false;
    when.month = r.one_of(kMonthNames) + 1;
    if (!r.literal(" ")) return false;
    const auto day = r.literal(" ") ? r.digits(1) : r.digits(2);
    if (!day || !r.literal(" ") || !read_time(r, when) || !r.literal(" ")) return false;
    const auto year = r.digits(4);
    if (!year) return false;
    when.day = *day;
    when.year = *year;
    return true;
}

}  // namespace

std::optional<long long> http_date_seconds(const std::string& header) {
    const std::string v = text::trimmed(header);
    text::LocalDateTime when{};
    long long zone = 0;
    DateReader imf{v}, rfc850{v}, asctime{v};
    DateReader* read = read_imf_date(imf, when, zone)     ? &imf
                       : read_rfc850_date(rfc850, when)   ? &rfc850
                       : read_asctime_date(asctime, when) ? &asctime
                                                          : nullptr;
    if (!read || !read->done() || when.month == 0 || when.hour > 23 || when.minute > 59 || when.second > 59 ||
        !text::is_valid(when))
        return std::nullopt;
    return text::to_naive_micros(when) / 1'000'000 - zone;
}

namespace {
// Never destroyed: a worker left running as the program ends may still note an answer's Date.
std::mutex& server_clock_mutex = *new std::mutex;
std::map<std::string, ServerClockReading>& server_clocks =
    *new std::map<std::string, ServerClockReading>;  // by base URL: a program talks to one or two
}  // namespace

void note_server_date(const std::string& server, const std::string& date_header, long long now) {
    const auto at = http_date_seconds(date_header);
    if (!at) return;
    const std::lock_guard lock(server_clock_mutex);
    server_clocks[server] = ServerClockReading{*at - now, std::chrono::steady_clock::now()};
}

std::optional<ServerClockReading> last_server_clock(const std::string& server) {
    const std::lock_guard lock(server_clock_mutex);
    const auto it = server_clocks.find(server);
    if (it == server_clocks.end()) return std::nullopt;
    return it->second;
}

ImportOutcome import_outcome(const HttpAnswer& answer, long long sent) {
    const int status = answer.status;
    if ((status == 401 || status == 403 || status == 404) && is_web_server_answer(answer)) return NotTheApi{};
    if (status == 401) return Unauthorized{};
    if (status == 404) return NotRegistered{};
    if (status == 413) return TooLarge{};
    if (status == 429 || status == 503) return Busy{};
    if (status == 502 || status == 504) return GatewayGaveUp{};
    if (status >= 400) return ErrorStatus{};
    std::optional<Json> doc;
    try {
        doc = parse_answer(answer.body);
    } catch (const AnswerError& e) {
        return Unusable{e.what()};
    }
    if (!doc) return NotJson{};
    if (!doc->is_object()) throw AnswerError("the server's answer is not a JSON object");
    const auto data_it = doc->find("data");
    const Json data = data_it == doc->end() ? Json::object() : *data_it;
    if (!data.is_object())
        throw AnswerError("the server's \"data\" is not an object: " + text::cut(data.dump(), kMaxValueInMessage));
    const ImportCounters c{counter(data, "received", sent), counter(data, "inserted", 0), counter(data, "skipped", 0),
                           counter(data, "filtered", 0), counter(data, "failed", 0)};
    // A counter can never be negative, nor count more punches than the request carried.
    for (const auto& [name, value] :
         {std::pair{"received", c.received}, std::pair{"inserted", c.inserted}, std::pair{"skipped", c.skipped},
          std::pair{"filtered", c.filtered}, std::pair{"failed", c.failed}})
        if (value < 0 || value > sent)
            return Unusable{std::string("the server's counter \"") + name + "\" is " + std::to_string(value) +
                            ", outside 0 to " + std::to_string(sent) + " (the punches sent)"};
    return c;
}

}  // namespace hrms
