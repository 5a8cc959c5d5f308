#include "hrms/hrms_client.h"

#include <curl/curl.h>

#include <QNetworkProxyFactory>
#include <QUrl>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "hrms/answers.h"
#include "hrms/errors.h"
#include "text/text_forms.h"

namespace hrms {

using nlohmann::ordered_json;

namespace {

// Certificates the tests' servers present; empty in the program.
std::string& extra_ca_file() {
    static std::string file;
    return file;
}

// The proxy the system names for url (environment, desktop settings or PAC; Windows' settings there),
// as libcurl spells it; "" for none, which also keeps libcurl from reading proxy variables itself.
std::string system_proxy_for(const QUrl& url) {
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty()) return "";
    const QNetworkProxy& p = proxies.front();
    const char* scheme = p.type() == QNetworkProxy::HttpProxy     ? "http://"
                         : p.type() == QNetworkProxy::Socks5Proxy ? "socks5h://"
                                                                  : nullptr;
    if (!scheme || p.hostName().isEmpty()) return "";
    return scheme + p.hostName().toStdString() + ":" + std::to_string(p.port());
}

}  // namespace

void HrmsClient::trust_also_for_tests(const std::string& ca_file) { extra_ca_file() = ca_file; }

// One libcurl easy handle for the client's life: its connection stays open between calls (one TLS
// handshake for a whole pull), and libcurl leaves TCP_NODELAY on, so no request waits on Nagle.
struct HrmsClient::Connection {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string proxy;
    bool proxy_known = false;

    Connection() {
        static std::once_flag global;
        std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        easy = curl_easy_init();
    }
    ~Connection() {
        if (headers) curl_slist_free_all(headers);
        if (easy) curl_easy_cleanup(easy);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

namespace {

// What a transfer collects as it goes.
struct Transfer {
    std::string body;
    std::string location;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->body.size() + n > kMaxAnswerBytes) {
        t->too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string line(data, n);
    // Each response of the exchange starts with its status line; only the last one's Location counts.
    if (line.rfind("HTTP/", 0) == 0) t->location.clear();
    static const std::string kLocation = "location:";
    if (line.size() > kLocation.size()) {
        std::string name = line.substr(0, kLocation.size());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == kLocation) t->location = text::trimmed(line.substr(kLocation.size()));
    }
    return n;
}

}  // namespace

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
    if (!connection_) connection_ = std::make_unique<Connection>();
    CURL* easy = connection_->easy;
    if (!easy) throw hrms::TransportError("The HTTP library could not be started");
    if (!connection_->proxy_known) {
        // Installers sit behind company proxies: the system's settings, as a browser would use them.
        connection_->proxy = system_proxy_for(url);
        connection_->proxy_known = true;
    }
    if (!connection_->headers) {
        // The token first, then the content type; no "Expect: 100-continue", which a server that
        // ignores it would make cost a second per request.
        connection_->headers = curl_slist_append(connection_->headers, ("X-Sync-Token: " + token_).c_str());
        connection_->headers = curl_slist_append(connection_->headers, "Content-Type: application/json");
        connection_->headers = curl_slist_append(connection_->headers, "Expect:");
    }
    const int timeout_ms = timeout_ms_override.value_or(timeout_s * 1000);
    const std::string target = url.toString(QUrl::FullyEncoded).toStdString();
    Transfer transfer;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_reset(easy);  // keeps the open connection and the TLS session
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, connection_->headers);
    if (body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    if (std::string(verb) != (body ? "POST" : "GET")) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb);
    // Redirects are ours to follow (see exchange): libcurl would send the token's header to another host.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The whole request, from its start to the last byte of the answer; connecting has a shorter bound.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout_ms, 10000)));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extra_ca_file().empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, extra_ca_file().c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, connection_->proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(easy);
    const std::string where = shown_url(url);
    const std::string detail = error_text[0] ? std::string(error_text) : curl_easy_strerror(code);
    switch (code) {
        case CURLE_OK:
            break;
        case CURLE_WRITE_ERROR:
            if (transfer.too_large)
                throw hrms::TransportError("The answer from " + where + " is larger than " +
                                           std::to_string(kMaxAnswerBytes >> 20) + " MB; it was not read");
            throw hrms::TransportError("The answer from " + where + " could not be read: " + detail);
        case CURLE_OPERATION_TIMEDOUT:
            throw hrms::TransportError(
                "No answer from " + where + " within " +
                (timeout_ms % 1000 ? std::to_string(timeout_ms) + " ms" : std::to_string(timeout_ms / 1000) + " s"));
        case CURLE_COULDNT_CONNECT: {
            long os_error = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
            if (os_error == ECONNREFUSED) throw hrms::TransportError("Connection refused");
            throw hrms::TransportError("Could not connect to " + where + ": " + detail);
        }
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            throw hrms::TransportError("SSL handshake failed with " + where + ": " + detail);
        case CURLE_PARTIAL_FILE:
            throw hrms::TransportError("The answer from " + where + " was cut short: " + detail);
        default:
            // A dropped connection, a broken chunked encoding, a proxy that failed: the request did
            // not complete, whatever came of it.
            throw hrms::TransportError("The request to " + where + " failed: " + detail);
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return {{static_cast<int>(status), std::move(transfer.body)}, std::move(transfer.location)};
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
    // Written member by member, each text through the JSON library's own quoting: the same bytes as a
    // dumped document, without building a tree of 500 objects for every chunk (that took three times
    // as long).
    const auto text = [](const std::string& s) { return ordered_json(s).dump(); };
    std::string out = "{\"device_serial\":" + text(device_serial) + ",\"punches\":[";
    out.reserve(out.size() + punches.size() * 96);
    for (std::size_t i = 0; i < punches.size(); ++i) {
        const PunchRecord& p = punches[i];
        if (i > 0) out += ',';
        out += "{\"biometric_id\":" + text(p.biometric_id) + ",\"punch_time\":" + text(p.punch_time) +
               ",\"punch_type\":" + std::to_string(p.punch_type) + ",\"verify_mode\":" + std::to_string(p.verify_mode) +
               "}";
    }
    out += "]";
    if (from_date) out += ",\"from_date\":" + text(*from_date);
    if (to_date) out += ",\"to_date\":" + text(*to_date);
    return out + "}";
}

}  // namespace hrms
