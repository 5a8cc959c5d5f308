#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/date_time.h"
#include "text/report.h"
#include "zk/client.h"

// A value read from the device, or the text of why the read failed.
template <typename T>
struct DeviceReading {
    std::optional<T> value;
    std::string error;  // set when there is no value
};

// The summary of a terminal, each item read on its own.
struct DeviceInfo {
    DeviceReading<std::string> serial_number;  // trimmed; empty when the device gave nothing
    DeviceReading<std::string> firmware;
    DeviceReading<std::string> device_name;
    DeviceReading<std::string> platform;
    DeviceReading<std::size_t> enrolled_users;
    DeviceReading<std::size_t> records_in_buffer;
    std::optional<std::string> current_adms_url;  // the ICLOCKSVRURL option; nullopt when empty or unreadable
};

// One device connection with option access by name. Built on the UI thread, then used by exactly
// one worker, which opens, uses and closes the connection.
class DeviceConfigurator {
public:
    explicit DeviceConfigurator(std::string ip, long long port = 4370, long long comm_key = 0, int timeout = 10);
    ~DeviceConfigurator();
    DeviceConfigurator(const DeviceConfigurator&) = delete;
    DeviceConfigurator& operator=(const DeviceConfigurator&) = delete;

    // Opens the connection and returns it. Raises zk::NetworkError or zk::DeviceError.
    zk::Client& connect();
    // Closes the connection, ignoring any failure; does nothing without one.
    void disconnect();

    // Needs an open connection. Never raises: each item that cannot be read carries its error instead.
    DeviceInfo get_info();

    // An option's value; nullopt when not connected, refused or unreadable. Never raises.
    std::optional<std::string> get_option(const std::string& key);
    // The same read, saying why when there is no value. Never raises.
    DeviceReading<std::string> read_option(const std::string& key);
    // Whether the device acknowledged the write. Never raises; a write that fails with an error (not
    // a refusal) is reported on standard error.
    bool set_option(const std::string& key, const std::string& value);

    // The IST time-zone fix: writes the time-zone options and firmware flags, commits them, sets the
    // clock and, when asked, restarts the device. Reports each line of its account to out as the step
    // finishes; never raises.
    void fix_timezone_to_ist(text::Report& out, bool do_restart = true);
    // Points the device at the server's push endpoint: lock, cloud-server options, the time-zone fix
    // without restart, commit, clock push and check, unlock, restart. Every step reports its own
    // failure as a line and the sequence always runs to its end; never raises.
    void configure_adms(text::Report& out, const std::string& server_addr, int server_port, bool use_https = true);

    std::string ip;
    long long port;
    long long comm_key;
    int timeout;  // seconds, for every wait on the device
    // Timeout in milliseconds when set; tests use it to keep fault cases short.
    std::optional<int> timeout_ms_override;
    // The computer's clock; tests give a fixed one.
    text::Clock clock = text::local_now;
    // When set, a buffer read in progress ends at once when a stop is requested (the user stopped it),
    // and so does a wait for live punches.
    std::shared_ptr<zk::StopRequest> stop_reading;
    // A session that writes nothing: connecting announces no SDK (a check of the configuration).
    bool read_only = false;
    // The transport the terminal last answered over: once that was UDP (its TCP port refused or
    // dropped), a reconnect (after its restart, say) asks over UDP alone.
    std::optional<zk::Transport> answered_over;

    bool connected() const { return connection_ != nullptr; }
    // The open connection, or a new one when there is none. Raises as connect() does.
    zk::Client& connection() { return connection_ ? *connection_ : connect(); }

private:
    std::unique_ptr<zk::Client> connection_;
};

// No terminal's serial number is longer; a longer one is unreadable, and never uploaded.
constexpr std::size_t kMaxSerialCharacters = 64;

// What a serial number the device gave reads as: trimmed; empty when there is none, or nothing but
// blanks and unprintable characters; an error when it is longer than kMaxSerialCharacters.
DeviceReading<std::string> serial_reading(const std::optional<std::string>& raw);

// The cloud-push address: scheme, "://", the server address, and ":" port unless it is the scheme's
// default (443 for https, 80 for http).
std::string adms_url(const std::string& server_addr, int server_port, bool use_https);

// An option and the value the configuration writes to it.
struct OptionSetting {
    std::string key;
    std::string value;
};
// What the time-zone fix writes, in its order: the time-zone options, then the firmware flags.
const std::vector<OptionSetting>& ist_timezone_options();
const std::vector<OptionSetting>& firmware_flags();
// Every option the cloud-push configuration writes for a server, in its order: the push address, its
// port, no proxy, then the two lists above.
std::vector<OptionSetting> push_config_settings(const std::string& server_addr, int server_port, bool use_https);
