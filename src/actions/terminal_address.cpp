/*
 * Turns the typed address, port and comm key into a TerminalAddress or a reason for refusing them,
 * and builds a DeviceConfigurator from the result. Parsing stops at the first fault: the numbers,
 * then the agreement of the two ports, then the address, so later steps can rely on earlier ones.
 */
#include "actions/terminal_address.h"

#include "device/device_configurator.h"

#include "device/lan_scanner.h"
#include "text/text_forms.h"

namespace actions {

namespace {

// Both failures return nullopt; the flag tells them apart. For a port, "abc" sets not_a_number,
// while 70000 is a number out of range and leaves it false.
std::optional<long long> whole_number(const std::string& field, long long min, long long max, bool& not_a_number) {
    const auto v = text::parse_whole_number(field);
    not_a_number = !v;
    if (!v || *v < min || *v > max) return std::nullopt;
    return v;
}

AddressParse refused(std::string why, bool not_a_number = false) {
    return {std::nullopt, std::move(why), not_a_number};
}

}  // namespace

std::optional<long long> terminal_port(const std::string& field, std::string* why) {
    const std::string s = text::trimmed(field);
    // Tests the field as typed, not the trimmed copy: an empty field gives the default, but blanks
    // alone go on to be refused.
    if (field.empty()) return kDefaultTerminalPort;
    bool not_a_number = false;
    const auto v = whole_number(s, 1, 65535, not_a_number);
    // why may be null when the caller does not need the reason.
    if (!v && why) *why = "the port " + text::quoted(s) + " is not a number from 1 to 65535";
    return v;
}

AddressParse terminal_address(const std::string& ip_field, const std::optional<std::string>& port_field,
                              const std::optional<std::string>& key_field) {
    TerminalAddress a;
    a.ip = text::trimmed(ip_field);
    std::optional<std::string> port_in_ip;
    // "IP:PORT" as a scan lists it; a second colon would be an IPv6 address, which no terminal has here.
    if (const auto colon = a.ip.rfind(':'); colon != std::string::npos && a.ip.find(':') == colon) {
        // Cut out before a.ip is shortened, as colon is a position in the uncut text: "HOST:5000"
        // gives the port "5000" and the address "HOST".
        port_in_ip = a.ip.substr(colon + 1);
        a.ip = text::trimmed(a.ip.substr(0, colon));
    }

    // The numbers first: a field that is not one is the first thing to mend. An empty field is the
    // default; blanks alone are not a number.
    bool not_a_number = false;
    const std::string typed_port = port_field.value_or("");
    for (const std::string& field : {port_in_ip.value_or(""), typed_port}) {
        // Also passes over the empty port of "HOST:", which is refused further down, after the
        // key.
        if (field.empty()) continue;
        if (!whole_number(field, 1, 65535, not_a_number))
            return refused("the port " + text::quoted(text::trimmed(field)) + " is not a number from 1 to 65535",
                           not_a_number);
    }
    const std::string typed_key = key_field.value_or("");
    if (!typed_key.empty()) {
        const auto v = whole_number(typed_key, 0, 4294967295LL, not_a_number);
        if (!v)
            return refused(
                "the comm key " + text::quoted(text::trimmed(typed_key)) + " is not a number from 0 to 4294967295",
                not_a_number);
        // With an empty key field, a.key keeps the value TerminalAddress starts with.
        a.key = *v;
    }
    if (port_in_ip && port_in_ip->empty()) return refused(text::quoted(a.ip + ":") + " ends in ':' without a port");
    // Both are numbers in range by now.
    const long long in_ip = port_in_ip ? text::parse_whole_number(*port_in_ip).value_or(0) : 0;
    const long long typed = typed_port.empty() ? 0 : text::parse_whole_number(typed_port).value_or(0);
    // The same port given twice is accepted: "HOST:5000" passes with 5000 in the port field and is
    // refused with 5001.
    if (in_ip != 0 && typed != 0 && in_ip != typed)
        return refused("the port is given twice and differs: " + std::to_string(in_ip) + " after the address, " +
                       std::to_string(typed) + " as the port");
    a.port = in_ip != 0 ? in_ip : typed != 0 ? typed : kDefaultTerminalPort;

    // Also catches ":5000", where nothing is left once the port is cut off.
    if (a.ip.empty()) return refused("no terminal address given");
    // The ends are already trimmed, so a blank found here is inside the address.
    if (a.ip.find_first_of(" \t") != std::string::npos) return refused(text::quoted(a.ip) + " is not an address");
    if (const auto why = not_a_terminal_address(a.ip)) return refused(*why);
    return {a, {}, false};
}

std::unique_ptr<DeviceConfigurator> device_for(const TerminalAddress& address, text::Clock clock,
                                               std::shared_ptr<zk::StopRequest> stop, int timeout_seconds) {
    auto device = std::make_unique<DeviceConfigurator>(address.ip, address.port, address.key, timeout_seconds);
    device->clock = std::move(clock);
    // Shared, so a caller that kept its own pointer holds the same stop request as the device.
    device->stop_reading = std::move(stop);
    return device;
}

}  // namespace actions
