#pragma once
#include <memory>
#include <optional>
#include <string>

#include "text/date_time.h"

class DeviceConfigurator;
namespace zk {
class StopRequest;
}

namespace actions {

inline constexpr long long kDefaultTerminalPort = 4370;

// Where a terminal is and the comm key it asks for.
struct TerminalAddress {
    std::string ip;
    long long port = kDefaultTerminalPort;
    long long key = 0;
    std::string expected_serial = {};         // a targets file's serial column: what it must report; empty: any
    std::optional<long long> device_id = {};  // a rollout sheet's device_id column: the record to bind it to
};

// A terminal's address as an installer gives it, or why it cannot be used.
struct AddressParse {
    std::optional<TerminalAddress> address;
    std::string why;            // set when address is not
    bool not_a_number = false;  // the port or the key is not a whole number at all
};

// The one reading of a terminal's address, for the window's fields, the tool's options and a targets
// file alike. ip may carry its port ("10.0.0.7:4370", as a scan lists it); port and key are as typed
// (none or empty: 4370 and 0; blanks alone are not a number). A port given twice must agree. Ports run 1-65535, keys
// 0-4294967295.
AddressParse terminal_address(const std::string& ip, const std::optional<std::string>& port,
                              const std::optional<std::string>& key);

// A port as typed (empty: 4370); nullopt outside 1-65535. why, when given, says what is wrong.
std::optional<long long> terminal_port(const std::string& field, std::string* why = nullptr);

// The one way the window and the tool make a terminal's client: from its parsed address, this
// computer's clock as the actions see it (tests give a fixed one), the stop request that ends a read in
// progress (none: not stopped from outside), and the time-out of one answer.
std::unique_ptr<DeviceConfigurator> device_for(const TerminalAddress& address, text::Clock clock,
                                               std::shared_ptr<zk::StopRequest> stop, int timeout_seconds = 10);

}  // namespace actions
