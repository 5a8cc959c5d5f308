#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace actions {

// How an action ended. Partial: an upload where some chunks failed. Refused: it stopped before acting
// (a question the caller answered No, or could not ask). Cancelled: it never started.
enum class Outcome { Done, Partial, Failed, Refused, Cancelled };

const char* outcome_name(Outcome outcome);

// What kind of failure ended an action, so that a script tells them apart without reading the text.
enum class FailureKind {
    BadInput,         // what was given cannot be used; nothing was contacted
    Network,          // no connection, or one dropped, to the terminal, the server or a proxy
    TimedOut,         // no answer in time
    Tls,              // the server's certificate failed verification, or the TLS handshake failed
    Unauthorized,     // the server refused the token (or something in front of it asked for a password)
    NotFound,         // the server does not know what was asked for (the serial, the path)
    RefusedByServer,  // any other refusal by the server (an HTTP error status)
    UnusableAnswer,   // an answer that cannot be read without guessing
    DeviceRefused,    // the terminal answered, but not with what was asked for
    Differs,          // the terminal's settings or clock are not what they should be
    Cancelled,        // stopped by the user
    Other,            // anything else (a file that cannot be written, ...)
};

// "bad_input", "network", "timed_out", ... as a script's JSON names them.
const char* failure_kind_name(FailureKind kind);

struct Failure {
    FailureKind kind = FailureKind::Other;
    int http_status = 0;  // the server's HTTP status, when the failure is one; 0 otherwise
};

// What every action's result holds; each action's result adds its own values.
struct ActionResult {
    Outcome outcome = Outcome::Done;
    std::string error;               // the failure's text, as its error line gives it after the mark; empty when none
    std::optional<Failure> failure;  // set with error

    bool failed() const { return outcome == Outcome::Failed; }
};

// Named figures of a result, in a fixed order, for a script's JSON.
using Counters = std::vector<std::pair<std::string, long long>>;

}  // namespace actions
