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

namespace {

constexpr int kMaxRedirects = 5;

bool same_origin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

std::string shown_url(const QUrl& u) { return u.toDisplayString(QUrl::RemoveUserInfo).toStdString(); }

}  // namespace

HttpAnswer HrmsClient::exchange(const char* verb, const std::string& path, const std::string* body, int timeout_s) {
    const QUrl first(QString::fromStdString(base_ + path), QUrl::StrictMode);
    const QString scheme = first.scheme();
    if (!first.isValid() || first.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw hrms::TransportError("The HRMS URL " + text::quoted(text::url_for_display(base_)) +
                                   " is not a usable http or https address");
    // Redirects are followed here, not by Qt: only within the same origin, so that the token never
    // travels elsewhere, and a POST only on 307 and 308, which keep it a POST (on 301, 302 and 303 it
    // would silently become a GET).
    QUrl url = first;
    for (int redirects = 0;; ++redirects) {
        Sent sent = send_once(verb, url, body, timeout_s);
        if (sent.answer.status < 300 || sent.answer.status > 399 || sent.location.empty()) return sent.answer;
        const QUrl target = url.resolved(QUrl(QString::fromStdString(sent.location)));
        const std::string from = shown_url(url);
        const std::string to = text::quoted(text::shown(shown_url(target)));
        const std::string status = std::to_string(sent.answer.status);
        if (!same_origin(url, target))
            throw hrms::TransportError("The server redirected " + from + " to " + to + " (HTTP " + status +
                                       "); not followed, so the sync token stays with its server");
        if (body && sent.answer.status != 307 && sent.answer.status != 308)
            throw hrms::TransportError("The server answered the " + std::string(verb) + " to " + from +
                                       " with a redirect to " + to + " (HTTP " + status +
                                       "); not followed: only 307 and 308 keep a " + std::string(verb) + " a " +
                                       std::string(verb));
        if (redirects == kMaxRedirects)
            throw hrms::TransportError("The server redirected " + shown_url(first) + " more than " +
                                       std::to_string(kMaxRedirects) + " times; not followed further");
        url = target;
    }
}

HrmsClient::Sent HrmsClient::send_once(const char* verb, const QUrl& url, const std::string* body, int timeout_s) {
    static std::once_flag proxies;
    // Installers sit behind company proxies: use the system's settings, as a browser would.
    std::call_once(proxies, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    if (!connection_) connection_ = std::make_unique<Connection>();

    QNetworkRequest request(url);
    request.setRawHeader("X-Sync-Token", QByteArray::fromStdString(token_));
    request.setRawHeader("Content-Type", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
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
    const std::string where = shown_url(url);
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
        default:
            if (status == 0) throw hrms::TransportError(reply->errorString().toStdString());
    }
    return {{status, std::move(received)}, reply->rawHeader("Location").toStdString()};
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
