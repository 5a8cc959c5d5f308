#include "hrms/answers.h"

#include <charconv>
#include <climits>
#include <nlohmann/json.hpp>

#include "hrms/errors.h"
#include "text/text_forms.h"

namespace hrms {

using nlohmann::ordered_json;

namespace {

std::string answer_start(const std::string& body) { return text::quoted(body.substr(0, 80)); }

ordered_json parse_object(const std::string& body) {
    const ordered_json doc = ordered_json::parse(body, nullptr, false);
    if (doc.is_discarded()) throw AnswerError("The server's answer is not JSON: " + answer_start(body));
    if (!doc.is_object()) throw AnswerError("The server's answer is not a JSON object: " + answer_start(body));
    return doc;
}

std::string text_of(const ordered_json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The envelope's "status" must be exactly "ok"; otherwise its message, or "API error".
void expect_ok(const ordered_json& doc) {
    const auto status = doc.find("status");
    if (status != doc.end() && status->is_string() && status->get<std::string>() == "ok") return;
    const auto message = doc.find("message");
    throw AnswerError(message != doc.end() && !message->is_null() ? text_of(*message) : "API error");
}

std::optional<long long> whole_number(const ordered_json& id) {
    if (id.is_number_integer()) {
        if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX))
            return std::nullopt;
        return id.get<long long>();
    }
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

HrmsDevice device_from(const ordered_json& record, std::size_t index) {
    const std::string which = "Device record " + std::to_string(index + 1);
    if (!record.is_object()) throw AnswerError(which + " is not a JSON object");
    for (const char* required : {"id", "device_name"}) {
        const auto it = record.find(required);
        if (it == record.end() || it->is_null()) throw AnswerError(which + " has no " + required);
    }
    HrmsDevice d;
    d.id = text_of(record["id"]);
    d.id_number = whole_number(record["id"]);
    d.device_name = text_of(record["device_name"]);
    for (auto [member, target] :
         {std::pair{"branch_name", &d.branch_name}, std::pair{"serial_number", &d.serial_number}})
        if (const auto it = record.find(member); it != record.end() && !it->is_null()) *target = text_of(*it);
    return d;
}

}  // namespace

std::vector<HrmsDevice> registry_from_answer(const HttpAnswer& answer, const std::string& where) {
    if (answer.status >= 400)
        throw HttpStatusError(answer.status, "HTTP " + std::to_string(answer.status) + " from " + where);
    const ordered_json doc = parse_object(answer.body);
    expect_ok(doc);
    const auto data = doc.find("data");
    if (data == doc.end()) return {};
    if (!data->is_object()) throw AnswerError("The server's answer holds a \"data\" that is not an object");
    const auto devices = data->find("devices");
    if (devices == data->end()) return {};
    if (!devices->is_array()) throw AnswerError("The server's answer holds a \"devices\" that is not a list");
    std::vector<HrmsDevice> out;
    out.reserve(devices->size());
    for (std::size_t i = 0; i < devices->size(); ++i) out.push_back(device_from((*devices)[i], i));
    return out;
}

ordered_json registration_from_answer(const HttpAnswer& answer, const std::string& where) {
    if (answer.status == 409) {
        const ordered_json doc = parse_object(answer.body);
        const auto message = doc.find("message");
        throw HttpStatusError(
            409, message != doc.end() && !message->is_null() ? text_of(*message) : "Serial already in use");
    }
    if (answer.status >= 400)
        throw HttpStatusError(answer.status, "HTTP " + std::to_string(answer.status) + " from " + where);
    const ordered_json doc = parse_object(answer.body);
    expect_ok(doc);
    const auto data = doc.find("data");
    return data == doc.end() ? ordered_json::object() : *data;
}

namespace {

long long counter(const nlohmann::json& data, const char* name, long long absent) {
    const auto it = data.find(name);
    if (it == data.end()) return absent;
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX)))
        throw AnswerError(std::string("the server's counter \"") + name + "\" is not a whole number: " + it->dump());
    return it->get<long long>();
}

}  // namespace

ImportOutcome import_outcome(const HttpAnswer& answer, long long sent) {
    if (answer.status == 401) return Unauthorized{};
    if (answer.status == 404) return NotRegistered{};
    if (answer.status >= 400) return ErrorStatus{};
    const nlohmann::json doc = nlohmann::json::parse(answer.body, nullptr, false);
    if (doc.is_discarded()) return NotJson{};
    if (!doc.is_object()) throw AnswerError("the server's answer is not a JSON object");
    const auto data_it = doc.find("data");
    const nlohmann::json data = data_it == doc.end() ? nlohmann::json::object() : *data_it;
    if (!data.is_object()) throw AnswerError("the server's \"data\" is not an object: " + data.dump());
    return ImportCounters{counter(data, "received", sent), counter(data, "inserted", 0), counter(data, "skipped", 0),
                          counter(data, "filtered", 0), counter(data, "failed", 0)};
}

}  // namespace hrms
