#pragma once
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hrms/records.h"

class QUrl;

namespace hrms {

// Seconds a registry or registration call may wait: to connect, and for each part of the answer.
constexpr int kHttpTimeoutSeconds = 15;
// Seconds a bulk import may wait, likewise.
constexpr int kBulkImportTimeoutSeconds = 60;
// Largest answer read from the server; a larger one fails the call.
constexpr std::size_t kMaxAnswerBytes = 8u << 20;

// The one place that speaks HTTP to the HRMS server, over libcurl. Synchronous: create, use and destroy
// it on one worker thread; each call blocks until its answer is in or its time is up. Consecutive calls
// reuse one kept-alive connection (one TLS handshake). Certificates are always verified, peer and host;
// redirects are followed only within the same scheme, host and port, so the token never travels to
// another origin. An answer cut short, a dropped connection or a broken encoding is a TransportError. Every failure
// raises one of hrms::TransportError, hrms::HttpStatusError or hrms::AnswerError, whose text never holds the token.
class HrmsClient {
public:
    // No I/O. base_url loses surrounding white space and every trailing "/".
    HrmsClient(const std::string& base_url, std::string token);
    ~HrmsClient();
    HrmsClient(const HrmsClient&) = delete;
    HrmsClient& operator=(const HrmsClient&) = delete;

    // GET /api/devices/registry.
    std::vector<HrmsDevice> list_devices();
    // POST /api/devices/{id}/register-serial; returns the answer's data object (empty when absent).
    nlohmann::json register_serial(long long device_id, const std::string& serial, const std::string& model = "",
                                   const std::string& firmware = "", const std::string& lan_ip = "");
    // POST /api/devices/bulk-import with a ready body. Any answer comes back as it is, error statuses
    // included; only a request that does not complete raises (hrms::TransportError).
    HttpAnswer post_bulk_import(const std::string& json_body);

    const std::string& base() const { return base_; }
    // Milliseconds for each request, from its start to its end, instead of the call's seconds; tests use
    // it to keep time-outs short.
    std::optional<int> timeout_ms_override;

    // Test builds only: also trust the certificates in ca_file (the tests' own authority). The program
    // never calls it, and reads no setting that could.
    static void trust_also_for_tests(const std::string& ca_file);
    static std::string bulk_import_url(const std::string& base_url);
    // The HTTP library as built: its version and TLS back end, then the features the programs rely on
    // that it has, by curl's names ("SSL", "SSPI", "NTLM", "SPNEGO", "Kerberos", "HTTP2", ...).
    static std::string library_version();
    static std::vector<std::string> library_features();

private:
    struct Connection;
    struct Sent {
        HttpAnswer answer;
        std::string location;  // the Location header, for a redirect
    };
    HttpAnswer exchange(const char* verb, const std::string& path, const std::string* body, int timeout_s);
    Sent send_once(const char* verb, const QUrl& url, const std::string* body, int timeout_s);

    std::string base_;
    std::string token_;
    std::unique_ptr<Connection> connection_;
};

// The punches as a JSON array, each object as the bulk import takes it; between goes before each
// punch and before the closing bracket ("" for the compact form, "\n" for one punch a line).
std::string punches_json(const std::vector<PunchRecord>& punches, const char* between = "");
// The text of a bulk-import body: device_serial, punches, and from_date / to_date when set, in that order.
std::string bulk_import_body(const std::string& device_serial, const std::vector<PunchRecord>& punches,
                             const std::optional<std::string>& from_date, const std::optional<std::string>& to_date);

// The message of a TLS failure with the server at where, from libcurl's code and text: a certificate
// that is revoked, or whose revocation could not be checked, is named as such; a handshake that failed
// says which TLS versions this computer offered (a server that allows TLS 1.3 only shuts out Windows 10).
std::string tls_failure_text(const std::string& where, const std::string& detail, bool handshake);

// The message of a proxy's 407: which proxy, what this computer offered, and what to do.
std::string proxy_login_text(const std::string& proxy_shown, bool credentials_given);

}  // namespace hrms
