#pragma once
#include <stdexcept>
#include <string>

namespace zk {

// The device could not be reached, or the exchange broke down on the network: refused, unreachable,
// no answer within the time-out, connection dropped.
class NetworkError : public std::runtime_error {
public:
    enum class Kind { Unreachable, TimedOut };
    explicit NetworkError(const std::string& text, Kind kind = Kind::Unreachable)
        : std::runtime_error(text), kind(kind) {}
    Kind kind;
};

// Every other device failure: an error answer, a refused communication key, a protocol violation,
// settings the protocol cannot carry.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zk
