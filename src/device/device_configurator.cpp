/*
 * Owns the connection to one terminal and offers reads and writes of its options by name.
 * Connecting replaces an earlier session and remembers which transport answered, which steers the
 * next connect. Failures while connecting reach the caller as exceptions, whereas the option calls
 * and the summary's reads turn them into empty values, error texts or false.
 */
#include "device/device_configurator.h"

#include <iostream>

#include "text/text_forms.h"
#include "zk/codec.h"

namespace {

// An absent answer counts as a successful read of empty text; only an exception fills the error.
template <typename Read>
DeviceReading<std::string> read_text(Read read) {
    try {
        return {text::trimmed(read().value_or("")), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

// The count is the size of the list the read returns, so the whole list is fetched to get it.
template <typename Read>
DeviceReading<std::size_t> read_count(Read read) {
    try {
        return {read().size(), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

}  // namespace

DeviceConfigurator::DeviceConfigurator(std::string ip_, long long port_, long long comm_key_, int timeout_)
    : ip(std::move(ip_)), port(port_), comm_key(comm_key_), timeout(timeout_) {}

DeviceConfigurator::~DeviceConfigurator() { disconnect(); }

// The length is measured after trimming: 64 characters pass, 65 give the error.
DeviceReading<std::string> serial_reading(const std::optional<std::string>& raw) {
    const std::string s = text::trimmed(raw.value_or(""));
    if (text::is_blank(s)) return {std::string(), {}};
    const std::size_t n = text::characters(s);
    if (n > kMaxSerialCharacters)
        return {std::nullopt, "unreadable: " + std::to_string(n) + " characters, more than a serial number has (" +
                                  std::to_string(kMaxSerialCharacters) + ")"};
    return {s, {}};
}

zk::Client& DeviceConfigurator::connect() {
    // An earlier session is closed first, so at most one is held at a time.
    disconnect();
    // The timeout is in seconds and the override already in milliseconds: 10 becomes 10000, an
    // override of 50 stays 50.
    zk::ClientOptions options(ip, port, comm_key, timeout_ms_override.value_or(timeout * 1000));
    options.stop_reading = stop_reading;
    options.announce_sdk = !read_only;
    // False until a connect has succeeded, since an empty optional never equals Udp.
    options.udp_only = answered_over == zk::Transport::Udp;
    // Kept local until connect() succeeds: if it throws, connection_ stays empty, connected() is
    // false and answered_over keeps its earlier value.
    auto client = std::make_unique<zk::Client>(std::move(options));
    client->connect();
    answered_over = client->transport();
    connection_ = std::move(client);
    return *connection_;
}

void DeviceConfigurator::disconnect() {
    if (!connection_) return;
    try {
        connection_->disconnect();
    } catch (...) {
        // closing a dead connection (after a restart, say) is not a failure
    }
    // Outside the try, so the client is released even when the goodbye failed. The destructor
    // calls this too, and must not let an exception out.
    connection_.reset();
}

// Dereferences the connection unchecked, so connect() must have succeeded first. Each item has its
// own error handling, so one unreadable item leaves the others intact.
DeviceInfo DeviceConfigurator::get_info() {
    DeviceInfo info;
    zk::Client& c = *connection_;
    try {
        info.serial_number = serial_reading(c.serial_number());
    } catch (const std::exception& e) {
        info.serial_number = {std::nullopt, e.what()};
    }
    info.firmware = read_text([&] { return c.firmware_version(); });
    info.device_name = read_text([&] { return c.device_name(); });
    info.platform = read_text([&] { return c.platform(); });
    info.enrolled_users = read_count([&] { return c.users(); });
    info.records_in_buffer = read_count([&] { return c.attendance(); });
    if (auto url = get_option("ICLOCKSVRURL"); url && !url->empty()) info.current_adms_url = std::move(url);
    return info;
}

std::optional<std::string> DeviceConfigurator::get_option(const std::string& key) {
    if (!connection_) return std::nullopt;
    try {
        if (!connection_->raw_command(zk::cmd::kOptionsRrq, zk::option_read_payload(key), zk::kOptionResponseSize))
            return std::nullopt;
        // The value is taken from the reply the client kept, so no other command may come between
        // the two calls.
        return zk::option_reply_value(connection_->last_reply_data());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Tells apart four cases that get_option folds into nullopt: no connection, a refusal, a reply
// without a value, and an exception, whose own text is passed on.
DeviceReading<std::string> DeviceConfigurator::read_option(const std::string& key) {
    if (!connection_) return {std::nullopt, "not connected"};
    try {
        if (!connection_->raw_command(zk::cmd::kOptionsRrq, zk::option_read_payload(key), zk::kOptionResponseSize))
            return {std::nullopt, "the terminal refused the read (this model may not have it)"};
        if (auto value = zk::option_reply_value(connection_->last_reply_data())) return {std::move(value), {}};
        return {std::nullopt, "the terminal's answer holds no value"};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

bool DeviceConfigurator::set_option(const std::string& key, const std::string& value) {
    if (!connection_) return false;
    try {
        // A refusal comes back as plain false without a log line; only an exception reaches the
        // handler below.
        return connection_->raw_command(zk::cmd::kOptionsWrq, zk::option_write_payload(key, value),
                                        zk::kOptionResponseSize);
    } catch (const std::exception& e) {
        std::cerr << "set_param(" << key << "=" << text::quoted(value) << ") failed: " << e.what() << std::endl;
        return false;
    }
}
