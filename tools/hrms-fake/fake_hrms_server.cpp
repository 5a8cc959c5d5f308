/*
 * Runs a small HTTP/1.1 server, optionally with TLS, on its own Qt thread so that tests can drive
 * a client against it. Each accepted socket gets a request parser, serve(), which asks
 * answer_for() for an Answer and hands it to respond() to be written or deliberately mangled.
 * Scripted answers come first, then standing ones, then the default behaviour backed by an
 * in-memory list of devices and punches. The test's thread changes and reads that state through
 * Server's methods under the same mutex the server thread uses. Construction returns once the port
 * is open or throws, and stop() joins the thread.
 */
#include "fake_hrms_server.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

namespace hrmsfake {

using nlohmann::ordered_json;

// Names are compared without regard to case and the first match wins. An absent header and an
// empty one both return an empty string. The lambda takes unsigned char because std::tolower is
// undefined for negative char values.
std::string Request::header(const std::string& name) const {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    for (const auto& [n, v] : headers)
        if (lower(n) == lower(name)) return v;
    return {};
}

namespace {

// The time now, skew seconds off, as an HTTP Date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(long long skew) {
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime t = QDateTime::currentDateTimeUtc().addSecs(skew);
    char out[40];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.date().dayOfWeek() - 1],
                  t.date().day(), kMonths[t.date().month() - 1], t.date().year(), t.time().hour(), t.time().minute(),
                  t.time().second());
    return out;
}

// A status without an entry still gets a valid status line. The proxy challenge, for instance,
// goes out as "407 Status", and clients go by the number.
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 422:
            return "Unprocessable Entity";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// The values are positional and follow the declaration order of Answer's members. Inserting a
// member among them shifts the rest, so change both together.
Answer json_answer(int status, const ordered_json& body) {
    return Answer{status, body.dump(), 0, false, false, {}, 0, false, 0, std::nullopt};
}

Answer error_answer(int status, const std::string& message) {
    return json_answer(status, ordered_json{{"status", "error"}, {"message", message}});
}

}  // namespace

// Overrides incomingConnection() so that it can create either a plain or a TLS socket from the raw
// descriptor. The sockets bypass QTcpServer's pending queue, so nextPendingConnection() has
// nothing to return here.
class Listener : public QTcpServer {
public:
    explicit Listener(Server::Impl* impl) : impl_(impl) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Server::Impl* impl_;
};

// State shared by the test's thread and the server thread. The options, certificate and key are
// set before the thread starts and just read afterwards, so they need no lock. The scripts,
// devices, requests, counters and stored punches change while the server runs and must be accessed
// under the mutex.
struct Server::Impl {
    Options options;
    mutable std::mutex mutex;
    std::map<Route, std::deque<Answer>> scripted;
    std::map<Route, Answer> always;
    std::vector<Device> devices;
    std::vector<Request> requests;
    int connections = 0;
    int handshakes = 0;
    // Holds the accepted punches in arrival order, while stored_set holds the same keys for
    // detecting duplicates. Both must be updated together.
    std::vector<std::string> stored;
    std::set<std::string> stored_set;
    std::optional<QSslCertificate> cert;
    std::optional<QSslKey> key;

    std::unique_ptr<QThread> thread;
    std::condition_variable started_cv;
    bool started = false;   // under mutex
    bool finished = false;  // under mutex
    std::uint16_t port = 0;

    void serve(QTcpSocket* socket, int connection);
    Answer answer_for(const Request& request);
    Answer default_answer(Route route, const Request& request);
    void respond(QTcpSocket* socket, const Answer& answer);
};

// Owns the listener for the server's life: made, run and destroyed on this thread, with the sockets it
// accepted, so nothing but our own locked state crosses threads.
class ServerThread : public QThread {
public:
    explicit ServerThread(Server::Impl* impl) : impl_(impl) {}

protected:
    void run() override {
        // Built inside run(), not in the constructor, because a QObject belongs to the thread that
        // creates it. That makes the socket handlers run on this thread's event loop.
        Listener listener(impl_);
        const bool ok = listener.listen(QHostAddress(QString::fromStdString(impl_->options.host)), impl_->options.port);
        {
            std::lock_guard lock(impl_->mutex);
            // serverPort() reports the port actually bound, which matters when the options ask for
            // port 0 and the system picks one. Zero afterwards means failure. The started flag is
            // set in both cases, or the constructor would wait forever after a failed listen.
            impl_->port = ok ? listener.serverPort() : 0;
            impl_->started = true;
            impl_->started_cv.notify_all();
        }
        if (ok) exec();
        // Everything this thread did is now behind our lock, where stop() looks for it (QThread::wait()
        // orders nothing that ThreadSanitizer can see).
        std::lock_guard lock(impl_->mutex);
        impl_->finished = true;
    }

private:
    Server::Impl* impl_;
};

void Listener::incomingConnection(qintptr descriptor) {
    int number;
    {
        std::lock_guard lock(impl_->mutex);
        number = ++impl_->connections;
    }
    QTcpSocket* socket;
    if (impl_->cert) {
        // Parented to the listener, so connections still open at shutdown are deleted with it. The
        // descriptor, certificate and key have to be in place before startServerEncryption(), as
        // the handshake uses them.
        auto* tls = new QSslSocket(this);
        tls->setSocketDescriptor(descriptor);
        tls->setLocalCertificate(*impl_->cert);
        tls->setPrivateKey(*impl_->key);
        // Counts completed handshakes, so a client that rejects the certificate raises the
        // connection count but not this one.
        QObject::connect(tls, &QSslSocket::encrypted, tls, [impl = impl_] {
            std::lock_guard lock(impl->mutex);
            ++impl->handshakes;
        });
        tls->startServerEncryption();
        socket = tls;
    } else {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    }
    // Answers go out at once, as a real server's do, not held back for the client's delayed ACK.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Deletion is deferred because the disconnect can be signalled while one of the socket's own
    // handlers is still running, for example when respond() aborts it.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    impl_->serve(socket, number);
}

// Each connection owns one buffer, kept alive by its handler, because a request may arrive in
// pieces and one read may hold several requests. The loop answers each complete request and
// returns as soon as the rest is incomplete, leaving it for the next readyRead.
void Server::Impl::serve(QTcpSocket* socket, int connection) {
    auto buffer = std::make_shared<std::string>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection, buffer] {
        const QByteArray bytes = socket->readAll();
        buffer->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        for (;;) {
            const auto end = buffer->find("\r\n\r\n");
            if (end == std::string::npos) return;
            Request r;
            r.connection = connection;
            std::size_t content_length = 0;
            std::size_t at = 0;
            bool first = true;
            // The last header line ends where the blank line begins. For "GET /a HTTP/1.1" and
            // "Host: x", end is 24: the first pass stops at 15 and moves to 17, the second stops
            // at 24 and moves to 26, which ends the loop.
            while (at < end) {
                const auto eol = buffer->find("\r\n", at);
                const std::string line = buffer->substr(at, std::min(eol, end) - at);
                at = std::min(eol, end) + 2;
                if (first) {
                    const auto sp1 = line.find(' ');
                    const auto sp2 = line.find(' ', sp1 + 1);
                    r.method = line.substr(0, sp1);
                    r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
                    first = false;
                    continue;
                }
                const auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                r.headers.emplace_back(line.substr(0, colon), value);
            }
            if (const std::string cl = r.header("Content-Length"); !cl.empty()) content_length = std::stoul(cl);
            // Nothing has been removed yet, so the head is simply parsed again once more of the
            // body arrives. The 4 is the length of the blank-line separator. Without a
            // Content-Length the body counts as empty.
            if (buffer->size() < end + 4 + content_length) return;
            r.body = buffer->substr(end + 4, content_length);
            buffer->erase(0, end + 4 + content_length);
            const Answer answer = answer_for(r);
            const int wait = options.latency_ms + answer.delay_ms;
            // A silent answer leaves the connection open and the client waiting. The request has
            // already been recorded by answer_for().
            if (answer.silent) continue;
            if (wait > 0)
                QTimer::singleShot(wait, socket, [this, socket, answer] { respond(socket, answer); });
            else
                respond(socket, answer);
        }
    });
}

// Decides in a fixed order: proxy login, route, scripted answer, standing answer, token check,
// default behaviour. Scripted and standing answers thus apply even when the token is wrong.
Answer Server::Impl::answer_for(const Request& asked) {
    static const std::regex register_path(R"(/api/devices/[^/]+/register-serial)");
    Request request = asked;
    // Compares the scheme and the username; the digest response itself is not computed. A
    // challenged request is recorded without its body and uses up no scripted answer. After a
    // login, the absolute URL is reduced to its path so that the routes below match, and a URL
    // with no path becomes an empty string.
    if (options.proxy_digest_user) {
        const std::string login = request.header("Proxy-Authorization");
        if (login.rfind("Digest ", 0) != 0 ||
            login.find("username=\"" + *options.proxy_digest_user + "\"") == std::string::npos) {
            Answer a;
            a.status = 407;
            a.body = "{}";
            a.headers = {{"Proxy-Authenticate", "Digest realm=\"corp\", nonce=\"5f2a9c\", qop=\"auth\""}};
            std::lock_guard lock(mutex);
            requests.push_back({request.method, request.path, request.headers, {}, request.connection});
            return a;
        }
        // "http://host:port/path" → "/path"
        if (const auto scheme = request.path.find("://"); scheme != std::string::npos)
            request.path = request.path.substr(std::min(request.path.find('/', scheme + 3), request.path.size()));
    }
    std::optional<Route> route;
    if (request.method == "GET" && request.path == "/api/devices/registry")
        route = Route::Registry;
    else if (request.method == "POST" && request.path == "/api/devices/bulk-import")
        route = Route::BulkImport;
    else if (request.method == "POST" && std::regex_match(request.path, register_path))
        route = Route::Register;
    else if (request.method == "CONNECT")
        route = Route::Connect;
    // Held until the function returns, so default_answer() runs under it and must not lock again,
    // as std::mutex is not recursive. Recording comes before the choice of answer, so requests
    // that end in 404 are counted too.
    std::lock_guard lock(mutex);
    requests.push_back({request.method, request.path, request.headers,
                        options.record_bodies ? request.body : std::string(), request.connection});
    if (!route) return error_answer(404, "No such endpoint");
    if (auto& queue = scripted[*route]; !queue.empty()) {
        Answer a = queue.front();
        queue.pop_front();
        // A placeholder in the queue: this one request gets the default behaviour, skipping any
        // standing answer and the token check. It lets a script say "work normally once, then
        // fail".
        if (a.as_the_server) return default_answer(*route, request);
        // Applies the request's effects, throws away the reply and cuts the connection. The client
        // cannot tell that its punches were stored, and sending them again reports them as
        // skipped.
        if (a.store_then_drop) {
            default_answer(*route, request);
            a.drop = true;
        }
        return a;
    }
    if (auto it = always.find(*route); it != always.end()) return it->second;
    // CONNECT has to stop here, because default_answer() treats whatever is neither Registry nor
    // Register as a bulk import.
    if (route == Route::Connect) return error_answer(404, "No such endpoint");
    if (options.token && request.header("X-Sync-Token") != *options.token)
        return error_answer(401, "Invalid sync token");
    return default_answer(*route, request);
}

// The caller must hold the mutex, since this reads and changes the devices and stored punches. In
// the registry reply a device without a serial number gets JSON null, not an empty string.
Answer Server::Impl::default_answer(Route route, const Request& request) {
    if (route == Route::Registry) {
        ordered_json list = ordered_json::array();
        for (const Device& d : devices)
            list.push_back({{"id", d.id},
                            {"device_name", d.device_name},
                            {"branch_name", d.branch_name},
                            {"serial_number", d.serial_number.empty() ? ordered_json() : ordered_json(d.serial_number)},
                            {"is_active", true}});
        return json_answer(200, {{"status", "ok"}, {"data", {{"devices", list}}}});
    }
    // With exceptions turned off, malformed JSON gives a discarded value. That is not an object,
    // so it gets the same 400 as a valid array or number.
    const ordered_json body = ordered_json::parse(request.body, nullptr, false);
    if (!body.is_object()) return error_answer(400, "Body is not a JSON object");
    if (route == Route::Register) {
        // std::stoll stops at the first character that is not a digit, so "12/register-serial"
        // gives 12.
        const long long id = std::stoll(request.path.substr(std::string("/api/devices/").size()));
        const std::string serial = body.value("serial_number", "");
        if (serial.empty()) return error_answer(422, "serial_number is required");
        const auto device = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == id; });
        if (device == devices.end()) return error_answer(404, "Device not found");
        // The device itself is left out of the comparison, so registering the same serial again
        // succeeds and only a serial held by another device is a conflict.
        for (const Device& d : devices)
            if (d.id != id && d.serial_number == serial)
                return error_answer(409, "Serial already in use by device #" + std::to_string(d.id));
        device->serial_number = serial;
        return json_answer(200, {{"status", "ok"}, {"data", {{"id", id}, {"serial_number", serial}}}});
    }
    const std::string serial = body.value("device_serial", "");
    if (serial.empty() ||
        std::none_of(devices.begin(), devices.end(), [&](const Device& d) { return d.serial_number == serial; }))
        return error_answer(404, "Device not registered");
    const std::string from = body.value("from_date", ""), to = body.value("to_date", "");
    int received = 0, inserted = 0, skipped = 0, filtered = 0;
    for (const auto& p : body.value("punches", ordered_json::array())) {
        ++received;
        const std::string time = p.value("punch_time", "");
        const std::string day = time.substr(0, 10);
        // Plain string comparison orders dates correctly as long as they are written year, month,
        // day with leading zeros. Both bounds are inclusive, and an empty bound is open.
        if ((!from.empty() && day < from) || (!to.empty() && day > to)) {
            ++filtered;
            continue;
        }
        const std::string key = p.value("biometric_id", "") + " " + time;
        // insert() reports whether the key was new, which also catches repeats within one request.
        // Three punches, one out of range and one a repeat, give received 3, inserted 1, skipped 1
        // and filtered 1.
        if (stored_set.insert(key).second) {
            stored.push_back(key);
            ++inserted;
        } else {
            ++skipped;
        }
    }
    return json_answer(200, {{"status", "ok"},
                             {"message", "Imported"},
                             {"data",
                              {{"received", received},
                               {"inserted", inserted},
                               {"skipped", skipped},
                               {"filtered", filtered},
                               {"failed", 0}}}});
}

// The kinds of answer are tried in order: dropped, raw bytes, trickled, ordinary, then oversized.
// When several are set, the earlier one wins. Each timer is a child of the socket, so it ends with
// the connection.
void Server::Impl::respond(QTcpSocket* socket, const Answer& answer) {
    if (answer.drop) {
        socket->abort();
        return;
    }
    if (!answer.raw.empty() || !answer.raw_repeated.empty()) {
        socket->write(QByteArray::fromStdString(answer.raw));
        // disconnectFromHost() lets queued bytes go out before closing, unlike abort() above,
        // which discards them.
        if (answer.raw_repeated.empty()) return socket->disconnectFromHost();
        auto* pump = new QTimer(socket);
        const QByteArray unit = QByteArray::fromStdString(answer.raw_repeated).repeated(64);
        QObject::connect(pump, &QTimer::timeout, socket, [socket, unit] {
            // Caps the unsent queue at about 1 MiB. Without this check a client that stops reading
            // would make memory grow on each tick.
            if (socket->bytesToWrite() < (1 << 20)) socket->write(unit);
        });
        pump->start(1);
        return;
    }
    // An endless answer announces 2^40 bytes, so a client relying on Content-Length keeps reading.
    // An announced length may differ from the real body on purpose, to produce a truncated reply.
    const std::size_t length = answer.endless            ? (std::size_t{1} << 40)
                               : answer.filler_bytes     ? answer.filler_bytes
                               : answer.announced_length ? *answer.announced_length
                                                         : answer.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                       "\r\nContent-Type: " + answer.content_type + "\r\nContent-Length: " + std::to_string(length) +
                       "\r\n";
    if (!answer.location.empty()) head += "Location: " + answer.location + "\r\n";
    bool dated = false;
    for (const auto& [name, value] : answer.headers) {
        head += name + ": " + value + "\r\n";
        // A Date header supplied with the answer, in any letter case, replaces the automatic one,
        // so two are not sent.
        dated = dated || QString::fromStdString(name).compare(QStringLiteral("date"), Qt::CaseInsensitive) == 0;
    }
    if (!dated) head += "Date: " + http_date(options.date_skew_seconds) + "\r\n";
    if (options.close_after_answer) head += "Connection: close\r\n";
    head += "\r\n";
    // Sends the head and body one byte per tick, so 200 bytes at 10 ms take about two seconds.
    // This keeps data flowing while the whole answer stays slow. The connection remains open
    // afterwards.
    if (answer.trickle_ms > 0) {
        auto* pump = new QTimer(socket);
        auto rest = std::make_shared<QByteArray>(QByteArray::fromStdString(head + answer.body));
        QObject::connect(pump, &QTimer::timeout, socket, [socket, rest, pump] {
            if (rest->isEmpty()) return pump->stop();
            socket->write(rest->left(1));
            rest->remove(0, 1);
        });
        pump->start(answer.trickle_ms);
        return;
    }
    if (!answer.endless && !answer.filler_bytes) {
        socket->write(QByteArray::fromStdString(head + answer.body));
        // Closing after a body shorter than announced shows the client a cut-off reply; with the
        // connection left open it would just wait for the rest.
        if (answer.announced_length || options.close_after_answer) socket->disconnectFromHost();
        return;
    }
    socket->write(head.data(), static_cast<qint64>(head.size()));
    if (answer.endless) {
        // Keeps the socket's queue topped up until the client gives up.
        auto* pump = new QTimer(socket);
        QObject::connect(pump, &QTimer::timeout, socket, [socket] {
            if (socket->bytesToWrite() < (1 << 20)) socket->write(QByteArray(64 * 1024, ' '));
        });
        pump->start(1);
    } else {
        // The body of such an answer is exactly filler_bytes spaces, and answer.body is not sent.
        socket->write(QByteArray(static_cast<qsizetype>(answer.filler_bytes), ' '));
    }
}

// The certificate and key are read before the thread exists, so a failure here can throw with
// nothing to join.
Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (!impl_->options.cert_file.empty()) {
        QFile cert(QString::fromStdString(impl_->options.cert_file));
        QFile key(QString::fromStdString(impl_->options.key_file));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the certificate or its key");
        impl_->cert = QSslCertificate(&cert, QSsl::Pem);
        impl_->key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    }
    impl_->thread = std::make_unique<ServerThread>(impl_.get());
    impl_->thread->start();
    std::unique_lock lock(impl_->mutex);
    impl_->started_cv.wait(lock, [this] { return impl_->started; });
    if (impl_->port == 0) {
        // The lock must be released first: run() takes the same mutex as its last step, so waiting
        // while holding it would deadlock. The wait itself is needed because a QThread must not be
        // destroyed while running.
        lock.unlock();
        impl_->thread->wait();
        throw std::runtime_error("the fake HRMS server cannot listen on " + impl_->options.host);
    }
}

Server::~Server() { stop(); }

// Can be called repeatedly, and the destructor relies on that: after the first call the thread
// pointer is null. The mutex is taken after wait() for the same reason as in the constructor. The
// recorded requests and punches stay readable afterwards.
void Server::stop() {
    if (!impl_->thread) return;
    impl_->thread->quit();
    impl_->thread->wait();
    std::lock_guard lock(impl_->mutex);
    impl_->thread.reset();
}

// Read without the lock because the port is written once, before the constructor returns.
std::uint16_t Server::port() const { return impl_->port; }

std::string Server::base_url() const {
    return std::string(impl_->cert ? "https" : "http") + "://" + impl_->options.host + ":" + std::to_string(port());
}

// Adds one answer to the route's queue. Each matching request uses up one, oldest first, and then
// the standing or default answer applies again.
void Server::script(Route route, Answer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripted[route].push_back(std::move(answer));
}

// Sets an answer that repeats for each request on the route, or removes it when given nullopt.
void Server::always(Route route, std::optional<Answer> answer) {
    std::lock_guard lock(impl_->mutex);
    if (answer)
        impl_->always[route] = std::move(*answer);
    else
        impl_->always.erase(route);
}

void Server::set_devices(std::vector<Device> devices) {
    std::lock_guard lock(impl_->mutex);
    impl_->devices = std::move(devices);
}

// Returns a copy that includes serial numbers registered by clients since set_devices().
std::vector<Device> Server::devices() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->devices;
}

// Includes requests that were refused or left unanswered. Bodies are empty unless the
// record_bodies option is on.
std::vector<Request> Server::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t Server::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

int Server::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

int Server::tls_handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

std::vector<std::string> Server::stored_punches() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stored;
}

}  // namespace hrmsfake
