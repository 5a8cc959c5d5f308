#include "device/device_configurator.h"

#include <iostream>

#include "text/text_forms.h"
#include "zk/codec.h"

namespace {

constexpr std::size_t kOptionResponseSize = 1024;

zk::Bytes option_bytes(const std::string& text) {
    zk::Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

template <typename Read>
std::string text_or_error(Read read) {
    try {
        return text::trimmed(read().value_or(""));
    } catch (const std::exception& e) {
        return std::string("(err: ") + e.what() + ")";
    }
}

template <typename Read>
std::string count_or_unknown(Read read) {
    try {
        return std::to_string(read().size());
    } catch (const std::exception&) {
        return "?";
    }
}

}  // namespace

DeviceConfigurator::DeviceConfigurator(std::string ip_, long long port_, long long comm_key_, int timeout_)
    : ip(std::move(ip_)), port(port_), comm_key(comm_key_), timeout(timeout_) {}

DeviceConfigurator::~DeviceConfigurator() { disconnect(); }

zk::Client& DeviceConfigurator::connect() {
    disconnect();
    auto client = std::make_unique<zk::Client>(
        zk::ClientOptions{ip, port, comm_key, timeout_ms_override.value_or(timeout * 1000)});
    client->connect();
    _conn = std::move(client);
    return *_conn;
}

void DeviceConfigurator::disconnect() {
    if (!_conn) return;
    try {
        _conn->disconnect();
    } catch (...) {
        // closing a dead connection (after a restart, say) is not a failure
    }
    _conn.reset();
}

DeviceInfo DeviceConfigurator::get_info() {
    DeviceInfo info;
    zk::Client& c = *_conn;
    info.serial_number = text_or_error([&] { return c.serial_number(); });
    info.firmware = text_or_error([&] { return c.firmware_version(); });
    info.device_name = text_or_error([&] { return c.device_name(); });
    info.platform = text_or_error([&] { return c.platform(); });
    info.enrolled_users = count_or_unknown([&] { return c.users(); });
    info.records_in_buffer = count_or_unknown([&] { return c.attendance(); });
    const auto url = _get_param("ICLOCKSVRURL");
    info.current_adms_url = url && !url->empty() ? *url : "(not set)";
    return info;
}

std::optional<std::string> DeviceConfigurator::_get_param(const std::string& key) {
    if (!_conn) return std::nullopt;
    try {
        if (!_conn->raw_command(zk::cmd::kOptionsRrq, option_bytes(key), kOptionResponseSize)) return std::nullopt;
        const zk::Bytes& data = _conn->last_reply_data();
        const auto eq = std::find(data.begin(), data.end(), '=');
        if (eq == data.end()) return std::nullopt;
        const std::size_t at = static_cast<std::size_t>(eq - data.begin()) + 1;
        return zk::field_text(data.data() + at, data.size() - at);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool DeviceConfigurator::_set_param(const std::string& key, const std::string& value) {
    if (!_conn) return false;
    try {
        return _conn->raw_command(zk::cmd::kOptionsWrq, option_bytes(key + "=" + value), kOptionResponseSize);
    } catch (const std::exception& e) {
        std::cerr << "set_param(" << key << "=" << text::quoted(value) << ") failed: " << e.what() << std::endl;
        return false;
    }
}
