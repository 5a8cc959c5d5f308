#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A stand-in for the organisation's HRMS server: a real HTTP/1.1 server on 127.0.0.1 (port 0 unless
// given), plain or over TLS, serving the device registry, the serial registration and the bulk import.
// By default it behaves like the server (a registry, 409 for a serial in use, duplicates skipped);
// scripted answers replace that for the next requests to a route. It records every request.
namespace hrmsfake {

// Connect: a CONNECT request, as a client sends it to its proxy; the server plays a proxy that way
// only through scripted answers (unscripted, it answers 404).
enum class Route { Registry, Register, BulkImport, Connect };

struct Answer {
    int status = 200;
    std::string body;              // sent as it is, as application/json
    int delay_ms = 0;              // wait before answering
    bool silent = false;           // read the request, never answer
    bool drop = false;             // close the connection instead of answering
    std::string location;          // a Location header, for redirects
    std::size_t filler_bytes = 0;  // a body of this many bytes instead of body
    bool endless = false;          // a body that never ends
    int trickle_ms = 0;            // the answer goes out one byte every this many ms
    // Announced as Content-Length instead of the body's size; the connection closes after the body, so
    // a larger figure makes an answer cut short.
    std::optional<std::size_t> announced_length;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers = {};  // further headers, in this order
    // Bytes sent as they stand instead of a well-formed answer (a broken status line, bad chunking),
    // then raw_repeated again and again until the client gives up (a flood of headers or of 102s).
    std::string raw = {};
    std::string raw_repeated = {};
    // Do what the server does (store the punches), then close the connection instead of answering: an
    // answer lost on its way back.
    bool store_then_drop = false;
    // Answered as the server answers it: holds a place in the script, so that a later request is scripted.
    bool as_the_server = false;
};

struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received, names as sent
    std::string body;
    int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
    // The value of the first header of that name (any letter case); empty when none.
    std::string header(const std::string& name) const;
};

struct Device {
    long long id = 0;
    std::string device_name;
    std::string branch_name;
    std::string serial_number;
};

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    // PEM files; TLS when both are set.
    std::string cert_file;
    std::string key_file;
    // Requests without this X-Sync-Token get 401 (none: any token).
    std::optional<std::string> token;
    // Every answer waits this long, as a distant server would.
    int latency_ms = 0;
    // Keep each request's body in the journal; long runs turn it off to keep memory flat.
    bool record_bodies = true;
    // Every answer says "Connection: close" and the connection ends after it, as some servers and
    // proxies do: each request then needs a connection (and a TLS handshake) of its own.
    bool close_after_answer = false;
    // Every answer carries a Date, as real servers' do; this many seconds off the true time (a server
    // whose clock differs from this computer's, or a computer whose clock is wrong).
    long long date_skew_seconds = 0;
    // Plays an HTTP proxy in front of the server that takes only a Digest login of this user name: a
    // request without "Proxy-Authorization: Digest … username=\"USER\"" gets 407 asking for Digest (a
    // stand-in for a proxy that Basic cannot pass; the digest itself is not checked). Requests name
    // the server by absolute URI, as clients send them to a proxy.
    std::optional<std::string> proxy_digest_user;
};

class Listener;
class ServerThread;

class Server {
public:
    explicit Server(Options options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string base_url() const;

    // The next request to route gets this answer instead of the default behaviour (queued in order).
    void script(Route route, Answer answer);
    // Every request to route gets this answer until cleared.
    void always(Route route, std::optional<Answer> answer);

    void set_devices(std::vector<Device> devices);
    std::vector<Device> devices() const;

    std::vector<Request> requests() const;
    std::size_t request_count() const;
    int connections() const;     // connections accepted
    int tls_handshakes() const;  // TLS handshakes completed
    // Punches stored by the default bulk import, in arrival order ("biometric_id punch_time").
    std::vector<std::string> stored_punches() const;

private:
    friend class Listener;
    friend class ServerThread;
    struct Impl;
    void stop();
    std::unique_ptr<Impl> impl_;
};

}  // namespace hrmsfake
