#include "hrms/hrms_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <mutex>
#include <nlohmann/json.hpp>

#include "hrms/answers.h"
#include "hrms/errors.h"
#include "text/text_forms.h"

namespace hrms {

using nlohmann::ordered_json;

struct HrmsClient::Connection {
    // Lives on the worker thread that makes the calls; keeps the connection alive between them.
    QNetworkAccessManager manager;
};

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
    const std::string path = "/api/devices/registry";
    const HttpAnswer answer = exchange("GET", path, nullptr, kHttpTimeoutSeconds);
    return hrms::registry_from_answer(answer, base_ + path);
}

ordered_json HrmsClient::register_serial(long long device_id, const std::string& serial, const std::string& model,
                                         const std::string& firmware, const std::string& lan_ip) {
    const std::string path = "/api/devices/" + std::to_string(device_id) + "/register-serial";
    const ordered_json request = {
        {"serial_number", serial}, {"model", model}, {"firmware", firmware}, {"lan_ip", lan_ip}};
    const std::string body = request.dump();
    const HttpAnswer answer = exchange("POST", path, &body, kHttpTimeoutSeconds);
    return hrms::registration_from_answer(answer, base_ + path);
}

HttpAnswer HrmsClient::post_bulk_import(const std::string& json_body) {
    return exchange("POST", "/api/devices/bulk-import", &json_body, kBulkImportTimeoutSeconds);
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

}  // namespace hrms
