#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/server_access.h"
#include "actions/terminal_address.h"
#include "device/device_configurator.h"
#include "hrms/records.h"
#include "text/date_time.h"

class Settings;
namespace zk {
class StopRequest;
}

// What the installer works on in the window: the saved server settings, the terminal the read-out
// detected, the server's registry and the record picked in it, and the live watch. The sections read
// and change it here and hear of each other's changes through it; none holds another. UI thread only.
class Session {
public:
    // log: where the session's own lines go (the Activity log).
    Session(std::unique_ptr<Settings> settings, std::function<void(const std::string&)> log);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Settings& settings() { return *settings_; }
    const Settings& settings() const { return *settings_; }
    // Runs then once the saved token has been read from the credential store (at once when it has);
    // token_loaded() runs what waits, in the order it came. what names it: asked again while it waits,
    // it still runs once. say_so: a line says that a click waits for it.
    void when_settings_loaded(const std::string& what, std::function<void()> then, bool say_so = true);
    void token_loaded();

    // The saved server and token, for an action that talks to the server; none, with a line asking to
    // set them first, while no token is saved.
    std::optional<actions::ServerAccess> saved_server();
    // The server this computer's clock is compared with: the saved one once a token is saved (the URL
    // alone may be the built-in default); none otherwise. Silent.
    std::optional<actions::ServerAccess> clock_server() const;
    // Logs the plain-http warning for url, once in a run of the program.
    void warn_once_if_plain_http(const std::string& url);
    // Logs, once in a run, that the saved URL holds a password (a hand-edited config.ini).
    void warn_once_if_url_has_password();

    // The terminal the installer named (the read-out section's fields), parsed as every front-end parses
    // it; none after an error box that says why. The read-out section gives the source.
    void set_terminal_source(std::function<std::optional<actions::TerminalAddress>()> source) {
        terminal_source_ = std::move(source);
    }
    std::optional<actions::TerminalAddress> terminal() const;
    // A client for that terminal, with this session's clock; none after an error box. A live watch
    // stops first: the terminal takes one session at a time.
    std::unique_ptr<DeviceConfigurator> make_device();

    // What the last read-out read (none until one succeeded), and its serial (empty when none).
    const std::optional<DeviceInfo>& detected() const { return detected_; }
    std::string detected_serial() const;
    void set_detected(DeviceInfo info);
    void on_detected(std::function<void(const DeviceInfo&)> show) { show_detected_.push_back(std::move(show)); }

    // The server's registry as last fetched, and the record picked in it (the first, after a fetch).
    const std::vector<hrms::HrmsDevice>& registry() const { return registry_; }
    void set_registry(std::vector<hrms::HrmsDevice> devices, const std::vector<std::string>& labels);
    void on_registry(std::function<void(const std::vector<std::string>& labels)> show) {
        show_registry_.push_back(std::move(show));
    }
    void pick_record(int index) { picked_ = index; }
    std::optional<hrms::HrmsDevice> picked_record() const;

    // The live watch of punches while it runs. Any other action on the terminal stops it first, and so
    // does closing the window.
    void set_live_watch(std::shared_ptr<zk::StopRequest> stop) { live_watch_ = std::move(stop); }
    bool watching() const { return live_watch_ != nullptr; }
    // The watch with this stop ended by itself or was stopped; a newer one stays.
    void live_watch_ended(const std::shared_ptr<zk::StopRequest>& stop);
    // Stops a running live watch, saying why in the log; does nothing when none runs.
    void stop_live_watch(const std::string& why);
    // Stops it without a line, as the window goes.
    void end_live_watch();

    // This computer's clock as device actions see it; tests give a fixed one.
    const text::Clock& clock() const { return clock_; }
    void set_clock(text::Clock clock) { clock_ = std::move(clock); }
    // Makes the HRMS client a worker talks to the server through; tests keep it on loopback.
    const actions::ServerClientFactory& server_client() const { return server_client_; }
    void set_server_client(actions::ServerClientFactory make) { server_client_ = std::move(make); }

private:
    std::unique_ptr<Settings> settings_;
    std::function<void(const std::string&)> log_;
    std::function<std::optional<actions::TerminalAddress>()> terminal_source_;
    std::vector<std::pair<std::string, std::function<void()>>> waiting_for_settings_;
    bool warned_plain_http_ = false;
    bool warned_url_password_ = false;
    std::optional<DeviceInfo> detected_;
    std::vector<std::function<void(const DeviceInfo&)>> show_detected_;
    std::vector<hrms::HrmsDevice> registry_;
    int picked_ = -1;
    std::vector<std::function<void(const std::vector<std::string>&)>> show_registry_;
    std::shared_ptr<zk::StopRequest> live_watch_;
    text::Clock clock_ = text::local_now;
    actions::ServerClientFactory server_client_ = actions::direct_clients();
};
