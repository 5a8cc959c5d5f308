/*
 * Points a terminal at the server's push address. push_target turns the saved URL into host, port
 * and scheme; the question, the announcement and push_config all take that same PushTarget, so
 * what the user confirms is what the terminal is given. push_config then connects, writes the
 * settings and logs what to check after the restart.
 */
#include "actions/push_config.h"

#include "actions/action_runner.h"
#include "actions/build_config.h"
#include "device/device_configurator.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures =
    ActionFailures::with_device_network({"Error: ", "● Failed"}, {"Network error: ", "● Failed"});
}  // namespace

namespace {

void erase_all(std::string& s, const std::string& what) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what)) s.erase(at, what.size());
}

}  // namespace

PushTarget push_target(std::string url, bool https_choice) {
    if (url.empty()) url = DEFAULT_HRMS_URL;
    PushTarget t;
    t.https = url.rfind("https://", 0) == 0 || https_choice;
    t.host = url;
    erase_all(t.host, "https://");
    erase_all(t.host, "http://");
    t.host = text::base_url(t.host);
    // A user name or password of the saved URL never goes into a terminal: its options can be read by
    // anyone at its keypad or on its LAN.
    if (const std::size_t at = text::credentials_end(t.host); at != std::string::npos) {
        // Removes everything up to and including the position found. It has to happen before
        // display is built, as that text goes into the log and the question.
        t.host.erase(0, at + 1);
        t.credentials_left_out = true;
    }
    t.port = t.https ? 443 : 80;
    t.display = text::url_for_display(std::string(t.https ? "https" : "http") + "://" + t.host);
    return t;
}

Question push_config_question(const std::string& ip, const PushTarget& target) {
    return {"Confirm",
            "Configure device " + ip + " to push to:\n\n  " + target.display +
                "/iclock/\n\nThe device will REBOOT after configuration. Any in-progress\n"
                "punches are safely stored in the device buffer and resume\n"
                "after reboot — nothing is lost.\n\nContinue?",
            "push-config reboots the terminal; add --yes to go ahead"};
}

void announce_push_config(const DeviceConfigurator& device, const PushTarget& target, Reporter& ui) {
    ui.log("Configuring " + device.ip + " to push to " + target.display + " ...");
    if (target.credentials_left_out) ui.log(kCredentialsLeftOutLine);
    ui.set_status("● Configuring...");
}

PushConfigResult push_config(DeviceConfigurator& device, const PushTarget& target, Reporter& ui) {
    PushConfigResult result;
    run_action(ui, kFailures, &device, result, [&] {
        device.connect();
        ui.log("Connected. Pushing ADMS settings...");
        device.configure_adms(ui, target.host, target.port, target.https);
        // Printed only when connecting and configure_adms have returned without throwing.
        // SERVER_LOG_PATTERN has to be a string literal, because it is joined to the text before
        // it at compile time.
        for (const char* line : {"", "✓ Configuration complete.", "  Device will reboot in ~5 seconds.",
                                 "  After reboot, on the device screen check:",
                                 "    Menu → Comm → Cloud Server Setting → Server Mode = ADMS",
                                 "  Within 30s, your HRMS server will start receiving punches.", "",
                                 // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, the path pasted in
                                 "  Watch live activity on the server:", "    tail -f " SERVER_LOG_PATTERN})
            ui.log(line);
        ui.set_status("● Configured ✓");
    });
    return result;
}

}  // namespace actions
