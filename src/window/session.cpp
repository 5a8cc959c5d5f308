/*
 * Holds the state the window's sections share and passes changes on to them through callbacks they
 * register. Work that needs the saved token is queued until token_loaded runs it, and a device is
 * handed out only after a running live watch has been told to stop. The watch is known by its stop
 * request alone, so a late ending of an old watch cannot clear a newer one.
 */
#include "window/session.h"

#include "settings/settings.h"
#include "zk/stop_request.h"

Session::Session(std::unique_ptr<Settings> settings, std::function<void(const std::string&)> log)
    : settings_(std::move(settings)), log_(std::move(log)) {}

Session::~Session() { end_live_watch(); }

void Session::end_live_watch() {
    // A live watch would otherwise hold its connection on after the window is gone.
    if (live_watch_) live_watch_->request();
}

// For a repeated what, the closure already waiting is kept and the new one dropped.
void Session::when_settings_loaded(const std::string& what, std::function<void()> then, bool say_so) {
    if (settings_->token_loaded()) return then();
    if (say_so) log_("Reading the saved sync token… this goes ahead once it is read.");
    // A button pressed twice while it waits runs once.
    for (const auto& waiting : waiting_for_settings_)
        if (waiting.first == what) return;
    waiting_for_settings_.emplace_back(what, std::move(then));
}

void Session::token_loaded() {
    // The list is moved out first, so a callback that queues more work does not change the vector
    // being walked.
    auto waiting = std::move(waiting_for_settings_);
    waiting_for_settings_.clear();
    for (auto& [what, then] : waiting) then();
}

std::optional<actions::ServerAccess> Session::saved_server() {
    // Only the token is asked for here: the URL falls back on the built-in default.
    if (const auto problem = actions::server_problem({"-", settings_->token()}, settings_->store_problem())) {
        log_(problem->gap == actions::ServerGap::TokenUnreadable ? "⚠ " + problem->text
                                                                 : "⚠ Set HRMS URL + token first (section ①).");
        return std::nullopt;
    }
    return actions::ServerAccess{settings_->url(), settings_->token()};
}

std::optional<actions::ServerAccess> Session::clock_server() const {
    if (settings_->token().empty() || settings_->url().empty()) return std::nullopt;
    return actions::ServerAccess{settings_->url(), settings_->token()};
}

void Session::warn_once_if_plain_http(const std::string& url) {
    // The flag is set only when there is a warning to log, so a URL that draws none does not use
    // up the one warning.
    const auto warning = actions::plain_http_warning(url);
    if (!warning || warned_plain_http_) return;
    warned_plain_http_ = true;
    log_(*warning);
}

void Session::warn_once_if_url_has_password() {
    const auto warning = actions::url_password_warning(settings_->url());
    if (!warning || warned_url_password_) return;
    warned_url_password_ = true;
    log_(*warning);
}

std::optional<actions::TerminalAddress> Session::terminal() const {
    return terminal_source_ ? terminal_source_() : std::nullopt;
}

std::unique_ptr<DeviceConfigurator> Session::make_device() {
    // Read before the watch is stopped: an address that cannot be used leaves the watch running.
    const auto address = terminal();
    if (!address) return nullptr;
    stop_live_watch("another action needs the terminal");
    return actions::device_for(*address, clock_, nullptr);
}

std::string Session::detected_serial() const { return detected_ ? detected_->serial_number.value.value_or("") : ""; }

void Session::set_detected(DeviceInfo info) {
    detected_ = std::move(info);
    for (const auto& show : show_detected_) show(*detected_);
}

void Session::set_registry(std::vector<hrms::HrmsDevice> devices, const std::vector<std::string>& labels) {
    // The records and the labels change together, so an index always names the record it shows.
    registry_ = std::move(devices);
    // An earlier pick is dropped, as its index may name another record in the new list.
    picked_ = registry_.empty() ? -1 : 0;
    for (const auto& show : show_registry_) show(labels);
}

std::optional<hrms::HrmsDevice> Session::picked_record() const {
    // pick_record stores any index unchecked, so the range is tested here: with 3 records, 0 to 2
    // give a record, -1 and 3 give none.
    if (picked_ < 0 || static_cast<std::size_t>(picked_) >= registry_.size()) return std::nullopt;
    return registry_[static_cast<std::size_t>(picked_)];
}

void Session::live_watch_ended(const std::shared_ptr<zk::StopRequest>& stop) {
    if (live_watch_ == stop) live_watch_.reset();
}

void Session::stop_live_watch(const std::string& why) {
    if (!live_watch_) return;
    // The worker holds its own reference to the request, so letting go of this one at once is
    // fine, and watching() is false from here on.
    live_watch_->request();
    live_watch_.reset();
    log_("■ Live watch stopped: " + why);
}
