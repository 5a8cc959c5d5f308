#include "hrms/hrms_client.h"

#include <curl/curl.h>

#include <QNetworkProxyFactory>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "hrms/answers.h"
#include "hrms/errors.h"
#include "hrms/proxy.h"
#include "platform/platform.h"
#include "text/text_forms.h"

namespace hrms {

using nlohmann::ordered_json;

namespace {

// Certificates the tests' servers present; empty in the program.
std::string& extra_ca_file() {
    static std::string file;
    return file;
}

// The proxy for url, or none. The proxy variables, read as curl reads them, credentials included,
// whenever one is set; otherwise on Windows the system's settings (Internet Options, WPAD or PAC) as
// Qt reads them, and elsewhere none.
std::optional<ProxyChoice> proxy_for(const QUrl& url) {
#ifdef Q_OS_WIN
    if (!proxy_variables_set(process_environment)) {
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
        if (proxies.isEmpty()) return std::nullopt;
        const QNetworkProxy& p = proxies.front();
        const char* scheme = p.type() == QNetworkProxy::HttpProxy     ? "http://"
                             : p.type() == QNetworkProxy::Socks5Proxy ? "socks5h://"
                                                                      : nullptr;
        if (!scheme || p.hostName().isEmpty()) return std::nullopt;
        QUrl proxy;
        proxy.setScheme(QString::fromLatin1(scheme).chopped(3));
        proxy.setHost(p.hostName());
        proxy.setPort(p.port());
        proxy.setUserName(p.user());
        proxy.setPassword(p.password());
        const std::string full = proxy.toString(QUrl::FullyEncoded).toStdString();
        return ProxyChoice{full, proxy_shown(full)};
    }
#endif
    return proxy_from_environment(url.scheme().toStdString(), url.host().toStdString(), process_environment);
}

// Whether a proxy URL carries a user name (and so its own credentials).
bool has_credentials(const std::string& proxy_url) {
    const QUrl u(QString::fromStdString(proxy_url));
    return !u.userName().isEmpty();
}

}  // namespace

void HrmsClient::trust_also_for_tests(const std::string& ca_file) { extra_ca_file() = ca_file; }

// One libcurl easy handle for the client's life: its connection stays open between calls (one TLS
// handshake for a whole pull), and libcurl leaves TCP_NODELAY on, so no request waits on Nagle.
struct HrmsClient::Connection {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::optional<ProxyChoice> proxy;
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
    std::string content_type, retry_after, www_authenticate, date;
    bool too_large = false;
    bool answer_begun = false;  // a status line came
};

// The request's body as libcurl reads it. libcurl sends a request again on a new connection when a
// kept one dies before any answer, rewinding the body first; after the whole body went out, the server
// may have stored it, and a silent second send would have its answer call new punches duplicates.
// So such a rewind is refused (the request then fails, sent whole and unconfirmed); any other rewind
// (a part of the body lost, a login the proxy asked for after its answer) goes ahead.
struct Upload {
    const std::string* body = nullptr;
    const Transfer* transfer = nullptr;
    std::size_t offset = 0;
    bool sent_whole = false;  // the whole body went out at least once
    bool resend_refused = false;
};

size_t on_upload_read(char* buffer, size_t size, size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u->body->size() - u->offset);
    std::copy_n(u->body->begin() + static_cast<std::ptrdiff_t>(u->offset), n, buffer);
    u->offset += n;
    if (u->offset == u->body->size()) u->sent_whole = true;
    return n;
}

int on_upload_seek(void* user, curl_off_t offset, int origin) {
    auto* u = static_cast<Upload*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > u->body->size())
        return CURL_SEEKFUNC_CANTSEEK;
    if (u->sent_whole && !u->transfer->answer_begun) {
        u->resend_refused = true;
        return CURL_SEEKFUNC_CANTSEEK;
    }
    u->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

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
    // Each response of the exchange starts with its status line; only the last one's headers count.
    if (line.rfind("HTTP/", 0) == 0) {
        t->answer_begun = true;
        t->location.clear();
        t->content_type.clear();
        t->retry_after.clear();
        t->www_authenticate.clear();
        t->date.clear();
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    const std::string name = text::ascii_lower(line.substr(0, colon));
    const std::string value = text::trimmed(line.substr(colon + 1));
    if (name == "location") t->location = value;
    if (name == "content-type") t->content_type = value;
    if (name == "retry-after") t->retry_after = value;
    if (name == "date") t->date = value;
    if (name == "www-authenticate" && t->www_authenticate.empty()) t->www_authenticate = value;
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
// Milliseconds to connect: to the server, or to the proxy and through its tunnel, TLS included.
constexpr int kConnectTimeoutMs = 10000;

bool same_origin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Whether libcurl's failure means the peer answered something that is not HTTP or breaks its rules (a
// status line it cannot read, HTTP/0.9, a malformed chunk, a flood of headers or of interim answers, a
// content encoding it cannot undo), rather than that the connection failed. libcurl reports a broken
// chunk and too many headers with the code of a failed receive, so its text tells those apart.
bool answered_but_broke_http(CURLcode code, const std::string& detail) {
    switch (code) {
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_TOO_MANY_REDIRECTS:
            return true;
        case CURLE_RECV_ERROR:
        case CURLE_OUT_OF_MEMORY: {
            const std::string lower = text::ascii_lower(detail);
            for (const char* sign : {"chunk", "too large", "header", "http/0.9", "status line"})
                if (lower.find(sign) != std::string::npos) return true;
            return false;
        }
        default:
            return false;
    }
}

[[noreturn]] void throw_transport_error(const std::string& text, hrms::TransportError::Kind kind, bool request_sent) {
    throw hrms::TransportError(text, kind, request_sent);
}

// Every URL in a message goes through the one masking form: a password shows as ***.
std::string shown_url(const QUrl& u) { return text::url_for_display(u.toString().toStdString()); }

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
        using Kind = hrms::TransportError::Kind;
        if (!same_origin(url, target))
            throw hrms::TransportError("The server redirected " + from + " to " + to + " (HTTP " + status +
                                           "); not followed, so the sync token stays with its server",
                                       Kind::BrokenAnswer);
        if (body && sent.answer.status != 307 && sent.answer.status != 308)
            throw hrms::TransportError("The server answered the " + std::string(verb) + " to " + from +
                                           " with a redirect to " + to + " (HTTP " + status +
                                           "); not followed: only 307 and 308 keep a " + std::string(verb) + " a " +
                                           std::string(verb),
                                       Kind::BrokenAnswer);
        if (redirects == kMaxRedirects)
            throw hrms::TransportError("The server redirected " + shown_url(first) + " more than " +
                                           std::to_string(kMaxRedirects) + " times; not followed further",
                                       Kind::BrokenAnswer);
        url = target;
    }
}

HrmsClient::Sent HrmsClient::send_once(const char* verb, const QUrl& url, const std::string* body, int timeout_s) {
    if (!connection_) connection_ = std::make_unique<Connection>();
    CURL* easy = connection_->easy;
    if (!easy) throw hrms::TransportError("The HTTP library could not be started");
    if (!connection_->proxy_known) {
        // Installers sit behind company proxies: the system's settings, as a browser would use them.
        connection_->proxy = proxy_for(url);
        connection_->proxy_known = true;
    }
    if (!connection_->headers) {
        // The token first, then the content type; no "Expect: 100-continue", which a server that
        // ignores it would make cost a second per request.
        connection_->headers = curl_slist_append(connection_->headers, ("X-Sync-Token: " + token_).c_str());
        connection_->headers = curl_slist_append(connection_->headers, "Content-Type: application/json");
        connection_->headers = curl_slist_append(connection_->headers, "Expect:");
        // Some firewalls refuse requests that name no client.
        connection_->headers = curl_slist_append(connection_->headers, "User-Agent: Tarvexa/" TARVEXA_VERSION);
    }
    const int timeout_ms = timeout_ms_override.value_or(timeout_s * 1000);
    const std::string target = url.toString(QUrl::FullyEncoded).toStdString();
    Transfer transfer;
    Upload upload{body, &transfer};
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_reset(easy);  // keeps the open connection and the TLS session
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, connection_->headers);
    if (body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_upload_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, &upload);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_upload_seek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &upload);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    if (std::string(verb) != (body ? "POST" : "GET")) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb);
    // Redirects are ours to follow (see exchange): libcurl would send the token's header to another host.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The whole request, from its start to the last byte of the answer; connecting has a shorter bound.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout_ms, kConnectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The authorities are read once per client and kept: libcurl caches them only when they come from
    // one file, so the folder (which Debian's libcurl also names, holding the same certificates) is left
    // out. Reading the bundle again cost 28 ms of CPU for each new connection.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    if (!extra_ca_file().empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, extra_ca_file().c_str());
    // Always set: "" keeps libcurl from reading the proxy variables itself, which the choice above did.
    curl_easy_setopt(easy, CURLOPT_PROXY, connection_->proxy ? connection_->proxy->url.c_str() : "");
#ifdef Q_OS_WIN
    // Schannel fails the handshake when a revocation list or OCSP server cannot be reached (an office
    // firewall, an inspecting proxy, a company CA that publishes none); best effort still refuses a
    // certificate known to be revoked. Set after every reset, which clears it.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // An office proxy that wants the Windows login (NTLM, Negotiate): an empty user name and password
    // make libcurl log in through SSPI as the user who runs the program.
    if (connection_->proxy && !has_credentials(connection_->proxy->url))
        curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
#endif
    // A proxy's login by whatever scheme it asks for (Digest, NTLM, Negotiate, Basic), with the user
    // name and password its URL gives: curl's default would send them as Basic alone, which an office
    // proxy that takes only NTLM refuses.
    if (connection_->proxy) curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(easy);
    const std::string where = shown_url(url);
    const std::string detail = error_text[0] ? std::string(error_text) : curl_easy_strerror(code);
    const auto& proxy = connection_->proxy;
    // Whether the request got as far as the server: through the proxy's tunnel, and past TLS.
    curl_off_t pretransfer_us = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    const bool reached_server = pretransfer_us > 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    const bool request_sent =
        (reached_server && (!body || static_cast<std::size_t>(uploaded) == body->size())) || upload.resend_refused;
    using Kind = hrms::TransportError::Kind;
    const int connect_timeout_ms = std::min(timeout_ms, kConnectTimeoutMs);
    const auto seconds = [](int ms) {
        return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
    };
    if (code != CURLE_OK && proxy && !reached_server) {
        // The proxy failed, not the server: name the proxy, never its credentials.
        const std::string via = "The request to " + where + " failed via proxy " + proxy->shown + ": ";
        long proxy_status = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
        if (proxy_status == 407)
            throw_transport_error(via + proxy_login_text(proxy->shown, has_credentials(proxy->url)), Kind::Refused,
                                  request_sent);
        if (proxy_status >= 300)
            throw_transport_error(
                via + "the proxy refused the connection to the server (HTTP " + std::to_string(proxy_status) + ")",
                Kind::Refused, request_sent);
        // Reached, but it broke off the tunnel or did not answer it in HTTP: a proxy that does not work,
        // not a network to wait for.
        const std::string lower = text::ascii_lower(detail);
        if (answered_but_broke_http(code, detail) || code == CURLE_PROXY ||
            (code == CURLE_RECV_ERROR && (lower.find("connect aborted") != std::string::npos ||
                                          lower.find("connect tunnel failed") != std::string::npos)))
            throw_transport_error(via + "the proxy broke off the tunnel or did not answer in HTTP: " + detail,
                                  Kind::BrokenAnswer, request_sent);
        if (code == CURLE_OPERATION_TIMEDOUT)
            throw_transport_error(via + "no answer within " + seconds(connect_timeout_ms), Kind::TimedOut,
                                  request_sent);
        if (code == CURLE_COULDNT_RESOLVE_PROXY)
            throw_transport_error(via + "its name cannot be resolved", Kind::Network, request_sent);
        long os_error = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
        if (code == CURLE_COULDNT_CONNECT && platform::is_connection_refused(os_error))
            throw_transport_error(via + "connection refused", Kind::Network, request_sent);
        if (code != CURLE_PEER_FAILED_VERIFICATION && code != CURLE_SSL_CONNECT_ERROR)
            throw_transport_error(via + detail, Kind::Network, request_sent);
    }
    // libcurl's word for an answer whose header line is past what it reads (100 KB): the server answered,
    // unusably.
    if (code == CURLE_OUT_OF_MEMORY && reached_server)
        throw_transport_error("The answer from " + where + " has a header line too long to read; unusable",
                              Kind::BrokenAnswer, request_sent);
    if (upload.resend_refused)
        throw_transport_error(
            "The connection to " + where + " broke after the whole request was sent, before any answer; not sent again",
            Kind::Network, request_sent);
    switch (code) {
        case CURLE_OK:
            break;
        case CURLE_WRITE_ERROR:
            if (transfer.too_large)
                throw_transport_error("The answer from " + where + " is larger than " +
                                          std::to_string(kMaxAnswerBytes >> 20) + " MB; it was not read",
                                      Kind::BrokenAnswer, request_sent);
            throw_transport_error("The answer from " + where + " could not be read: " + detail, Kind::Network,
                                  request_sent);
        case CURLE_OPERATION_TIMEDOUT:
            throw_transport_error(
                "No answer from " + where + " within " + seconds(reached_server ? timeout_ms : connect_timeout_ms),
                Kind::TimedOut, request_sent);
        case CURLE_COULDNT_CONNECT: {
            long os_error = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
            if (platform::is_connection_refused(os_error))
                throw_transport_error("Connection refused", Kind::Network, request_sent);
            throw_transport_error("Could not connect to " + where + ": " + detail, Kind::Network, request_sent);
        }
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            throw_transport_error(tls_failure_text(where, detail, code == CURLE_SSL_CONNECT_ERROR), Kind::Tls,
                                  request_sent);
        case CURLE_PARTIAL_FILE:
            throw_transport_error("The answer from " + where + " was cut short: " + detail, Kind::Network,
                                  request_sent);
        default:
            // The server answered, but broke HTTP: not a network to wait for.
            if (answered_but_broke_http(code, detail))
                throw_transport_error("The answer from " + where + " is not usable HTTP: " + detail, Kind::BrokenAnswer,
                                      request_sent);
            // A dropped connection: the request did not complete, whatever came of it.
            throw_transport_error("The request to " + where + " failed: " + detail, Kind::Network, request_sent);
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Whatever the answer, its Date says how this computer's clock stands against the server's.
    if (!transfer.date.empty())
        note_server_date(
            base_, transfer.date,
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    return {{static_cast<int>(status), std::move(transfer.body), std::move(transfer.content_type),
             std::move(transfer.retry_after), std::move(transfer.www_authenticate)},
            std::move(transfer.location)};
}

std::string HrmsClient::library_version() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return std::string("libcurl ") + info->version + (info->ssl_version ? std::string(", ") + info->ssl_version : "");
}

std::vector<std::string> HrmsClient::library_features() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::vector<std::string> out;
    for (const auto& [bit, name] :
         std::initializer_list<std::pair<int, const char*>>{{CURL_VERSION_SSL, "SSL"},
                                                            {CURL_VERSION_SSPI, "SSPI"},
                                                            {CURL_VERSION_NTLM, "NTLM"},
                                                            {CURL_VERSION_SPNEGO, "SPNEGO"},
                                                            {CURL_VERSION_KERBEROS5, "Kerberos"},
                                                            {CURL_VERSION_GSSAPI, "GSS-API"},
                                                            {CURL_VERSION_HTTP2, "HTTP2"},
                                                            {CURL_VERSION_IPV6, "IPv6"},
                                                            {CURL_VERSION_LARGEFILE, "Largefile"},
                                                            {CURL_VERSION_UNICODE, "Unicode"}})
        if (info->features & bit) out.emplace_back(name);
    return out;
}

std::string tls_failure_text(const std::string& where, const std::string& detail, bool handshake) {
    const std::string lower = text::ascii_lower(detail);
    // Schannel's codes: CRYPT_E_REVOKED, CRYPT_E_NO_REVOCATION_CHECK, CRYPT_E_REVOCATION_OFFLINE.
    if (lower.find("0x80092010") != std::string::npos || lower.find("revoked") != std::string::npos)
        return "The certificate of " + where + " has been revoked by its authority: " + detail;
    if (lower.find("0x80092012") != std::string::npos || lower.find("0x80092013") != std::string::npos ||
        lower.find("revocation") != std::string::npos)
        return "The revocation of the certificate of " + where +
               " could not be checked (its revocation list or OCSP server did not answer): " + detail;
    std::string out = "SSL handshake failed with " + where + ": " + detail;
    if (handshake) out += " (this computer offered " + platform::tls_versions_offered() + ")";
    return out;
}

std::string proxy_login_text(const std::string& proxy_shown, bool credentials_given) {
    std::string out = "the proxy " + proxy_shown + " asks for a login (HTTP 407) and refused ";
#ifdef Q_OS_WIN
    if (!credentials_given)
        return out +
               "this computer's Windows login; ask your IT department for a proxy login and set it as "
               "https_proxy=http://USER:PASSWORD@" +
               proxy_shown + " for this program, or for a direct way out";
#endif
    out += credentials_given ? "the login in its address; check the user name and password in "
                             : "to go on without one; give it a login in ";
    return out + "https_proxy=http://USER:PASSWORD@" + proxy_shown;
}

std::vector<HrmsDevice> HrmsClient::list_devices() {
    const std::string path = "/api/devices/registry";
    const HttpAnswer answer = exchange("GET", path, nullptr, kHttpTimeoutSeconds);
    return hrms::registry_from_answer(answer, text::url_for_display(base_ + path));
}

nlohmann::json HrmsClient::register_serial(long long device_id, const std::string& serial, const std::string& model,
                                           const std::string& firmware, const std::string& lan_ip) {
    const std::string path = "/api/devices/" + std::to_string(device_id) + "/register-serial";
    const ordered_json request = {
        {"serial_number", serial}, {"model", model}, {"firmware", firmware}, {"lan_ip", lan_ip}};
    const std::string body = request.dump();
    const HttpAnswer answer = exchange("POST", path, &body, kHttpTimeoutSeconds);
    return hrms::registration_from_answer(answer, text::url_for_display(base_ + path));
}

HttpAnswer HrmsClient::post_bulk_import(const std::string& json_body) {
    return exchange("POST", "/api/devices/bulk-import", &json_body, kBulkImportTimeoutSeconds);
}

std::string punches_json(const std::vector<PunchRecord>& punches, const char* between) {
    // Written member by member, each text through the JSON library's own quoting: the same bytes as a
    // dumped document, without building a tree of 500 objects for every chunk (that took three times
    // as long).
    const auto text = [](const std::string& s) { return ordered_json(s).dump(); };
    std::string out = "[";
    out.reserve(punches.size() * 96 + 2);
    for (std::size_t i = 0; i < punches.size(); ++i) {
        const PunchRecord& p = punches[i];
        if (i > 0) out += ',';
        out += between;
        out += "{\"biometric_id\":" + text(p.biometric_id) + ",\"punch_time\":" + text(p.punch_time) +
               ",\"punch_type\":" + std::to_string(p.punch_type) + ",\"verify_mode\":" + std::to_string(p.verify_mode) +
               "}";
    }
    if (!punches.empty()) out += between;
    return out + "]";
}

std::string bulk_import_body(const std::string& device_serial, const std::vector<PunchRecord>& punches,
                             const std::optional<std::string>& from_date, const std::optional<std::string>& to_date) {
    const auto text = [](const std::string& s) { return ordered_json(s).dump(); };
    std::string out = "{\"device_serial\":" + text(device_serial) + ",\"punches\":" + punches_json(punches, "");
    if (from_date) out += ",\"from_date\":" + text(*from_date);
    if (to_date) out += ",\"to_date\":" + text(*to_date);
    return out + "}";
}

}  // namespace hrms
