#include "hrms/hrms_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <mutex>
#include <nlohmann/json.hpp>

#include "hrms/errors.h"
#include "text/text_forms.h"

using nlohmann::ordered_json;

struct HrmsClient::Connection {
    // Lives on the worker thread that makes the calls; keeps the connection alive between them.
    QNetworkAccessManager manager;
};

namespace {

std::string answer_start(const std::string& body) { return text::quoted(body.substr(0, 80)); }

ordered_json parse_object(const std::string& body) {
    const ordered_json doc = ordered_json::parse(body, nullptr, false);
    if (doc.is_discarded()) throw hrms::AnswerError("The server's answer is not JSON: " + answer_start(body));
    if (!doc.is_object()) throw hrms::AnswerError("The server's answer is not a JSON object: " + answer_start(body));
    return doc;
}

std::string text_of(const ordered_json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The envelope's "status" must be exactly "ok"; otherwise its message, or "API error".
void expect_ok(const ordered_json& doc) {
    const auto status = doc.find("status");
    if (status != doc.end() && status->is_string() && status->get<std::string>() == "ok") return;
    const auto message = doc.find("message");
    throw hrms::AnswerError(message != doc.end() && !message->is_null() ? text_of(*message) : "API error");
}

std::optional<long long> whole_number(const ordered_json& id) {
    if (id.is_number_integer()) {
        if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX))
            return std::nullopt;
        return id.get<long long>();
    }
    if (!id.is_string()) return std::nullopt;
    const std::string s = text::trimmed(id.get<std::string>());
    std::size_t i = s.size() > 0 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size() || s.size() > 19) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    return std::stoll(s);
}

HrmsDevice device_from(const ordered_json& record, std::size_t index) {
    const std::string which = "Device record " + std::to_string(index + 1);
    if (!record.is_object()) throw hrms::AnswerError(which + " is not a JSON object");
    for (const char* required : {"id", "device_name"}) {
        const auto it = record.find(required);
        if (it == record.end() || it->is_null()) throw hrms::AnswerError(which + " has no " + required);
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

HrmsClient::HrmsClient(const std::string& base_url, std::string token)
    : base_(text::base_url(base_url)), token_(std::move(token)) {}

HrmsClient::~HrmsClient() = default;

std::string HrmsClient::bulk_import_url(const std::string& base_url) {
    return text::base_url(base_url) + "/api/devices/bulk-import";
}

HttpAnswer HrmsClient::exchange(const char* verb, const std::string& path, const std::string* body, int timeout_s) {
    static std::once_flag proxies;
    // Installers sit behind company proxies: use the system's settings, as a browser would.
    std::call_once(proxies, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });

    const QUrl url(QString::fromStdString(base_ + path), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw hrms::TransportError("The HRMS URL " + text::quoted(base_) + " is not a usable http or https address");
    if (!connection_) connection_ = std::make_unique<Connection>();

    QNetworkRequest request(url);
    request.setRawHeader("X-Sync-Token", QByteArray::fromStdString(token_));
    request.setRawHeader("Content-Type", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Aborts when nothing moves for this long: connecting, sending, or waiting for any part of the answer.
    const int timeout_ms = timeout_ms_override.value_or(timeout_s * 1000);
    request.setTransferTimeout(timeout_ms);

    std::unique_ptr<QNetworkReply> reply(
        body ? connection_->manager.sendCustomRequest(request, verb, QByteArray::fromStdString(*body))
             : connection_->manager.sendCustomRequest(request, verb));
    std::string received;
    bool too_large = false;
    QEventLoop loop;
    auto take = [&] {
        const QByteArray chunk = reply->readAll();
        if (received.size() + static_cast<std::size_t>(chunk.size()) > kMaxAnswerBytes) {
            too_large = true;
            reply->abort();
            return;
        }
        received.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!too_large && reply->isOpen()) take();

    const auto error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const std::string where = url.toDisplayString(QUrl::RemoveUserInfo).toStdString();
    if (too_large)
        throw hrms::TransportError("The answer from " + where + " is larger than " +
                                   std::to_string(kMaxAnswerBytes >> 20) + " MB; it was not read");
    switch (error) {
        case QNetworkReply::NoError:
            break;
        case QNetworkReply::OperationCanceledError:  // how Qt reports its transfer time-out
            throw hrms::TransportError(
                "No answer from " + where + " within " +
                (timeout_ms % 1000 ? std::to_string(timeout_ms) + " ms" : std::to_string(timeout_ms / 1000) + " s"));
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::TooManyRedirectsError: {
            const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            throw hrms::TransportError("The server redirected " + where + " to " +
                                       text::quoted(target.toDisplayString(QUrl::RemoveUserInfo).toStdString()) +
                                       "; not followed, so the sync token stays with its server");
        }
        default:
            if (status == 0) throw hrms::TransportError(reply->errorString().toStdString());
    }
    return {status, std::move(received)};
}

std::vector<HrmsDevice> HrmsClient::list_devices() {
    const HttpAnswer answer = exchange("GET", "/api/devices/registry", nullptr, HTTP_TIMEOUT);
    if (answer.status >= 400)
        throw hrms::HttpStatusError(
            answer.status, "HTTP " + std::to_string(answer.status) + " from " + base_ + "/api/devices/registry");
    const ordered_json doc = parse_object(answer.body);
    expect_ok(doc);
    const auto data = doc.find("data");
    if (data == doc.end()) return {};
    if (!data->is_object()) throw hrms::AnswerError("The server's answer holds a \"data\" that is not an object");
    const auto devices = data->find("devices");
    if (devices == data->end()) return {};
    if (!devices->is_array()) throw hrms::AnswerError("The server's answer holds a \"devices\" that is not a list");
    std::vector<HrmsDevice> out;
    out.reserve(devices->size());
    for (std::size_t i = 0; i < devices->size(); ++i) out.push_back(device_from((*devices)[i], i));
    return out;
}

ordered_json HrmsClient::register_serial(long long device_id, const std::string& serial, const std::string& model,
                                         const std::string& firmware, const std::string& lan_ip) {
    const std::string path = "/api/devices/" + std::to_string(device_id) + "/register-serial";
    const ordered_json request = {
        {"serial_number", serial}, {"model", model}, {"firmware", firmware}, {"lan_ip", lan_ip}};
    const std::string body = request.dump();
    const HttpAnswer answer = exchange("POST", path, &body, HTTP_TIMEOUT);
    if (answer.status == 409) {
        const ordered_json doc = parse_object(answer.body);
        const auto message = doc.find("message");
        throw hrms::HttpStatusError(
            409, message != doc.end() && !message->is_null() ? text_of(*message) : "Serial already in use");
    }
    if (answer.status >= 400)
        throw hrms::HttpStatusError(answer.status, "HTTP " + std::to_string(answer.status) + " from " + base_ + path);
    const ordered_json doc = parse_object(answer.body);
    expect_ok(doc);
    const auto data = doc.find("data");
    return data == doc.end() ? ordered_json::object() : *data;
}

HttpAnswer HrmsClient::post_bulk_import(const std::string& json_body) {
    return exchange("POST", "/api/devices/bulk-import", &json_body, BULK_IMPORT_TIMEOUT);
}

std::string bulk_import_body(const std::string& device_serial, const std::vector<PunchRecord>& punches,
                             const std::optional<std::string>& from_date, const std::optional<std::string>& to_date) {
    ordered_json list = ordered_json::array();
    for (const PunchRecord& p : punches)
        list.push_back({{"biometric_id", p.biometric_id},
                        {"punch_time", p.punch_time},
                        {"punch_type", p.punch_type},
                        {"verify_mode", p.verify_mode}});
    ordered_json body = {{"device_serial", device_serial}, {"punches", std::move(list)}};
    if (from_date) body["from_date"] = *from_date;
    if (to_date) body["to_date"] = *to_date;
    return body.dump();
}
