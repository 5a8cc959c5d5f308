#pragma once
#include <stdexcept>
#include <string>

// The failures of a call to the HRMS server, one type per kind. what() is the text the log shows.
namespace hrms {

// The request did not complete: no connection, a time-out, a certificate that fails verification, a
// redirect refused, an answer larger than accepted.
class TransportError : public std::runtime_error {
public:
    // Network: no connection, or it dropped; TimedOut: no answer in time; Tls: the handshake or the
    // certificate; BrokenAnswer: the server or the proxy answered, but not in HTTP or against its rules
    // (a bad status line or chunking, a flood of headers, a redirect not to follow, an answer past the
    // cap); Refused: the proxy refused to carry the request (407, or another error status).
    enum class Kind { Network, TimedOut, Tls, BrokenAnswer, Refused };
    explicit TransportError(const std::string& text, Kind kind = Kind::Network, bool request_sent = false)
        : std::runtime_error(text), kind(kind), request_sent(request_sent) {}
    Kind kind;
    // The whole request reached the server before the exchange broke off: the server may have acted on
    // it (stored a chunk) without the answer arriving.
    bool request_sent;
};

// The server answered with an HTTP error status (400 or above).
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(int status, const std::string& text) : std::runtime_error(text), status(status) {}
    int status;
};

// The answer cannot be used: not JSON, not an object, a "status" other than "ok", a member missing or
// of the wrong type.
class AnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace hrms
