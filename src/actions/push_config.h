#pragma once
#include <string>

#include "actions/action_result.h"
#include "actions/question.h"

class DeviceConfigurator;
class Reporter;

namespace actions {

// Where the terminal is pointed: the host of the saved URL (the default one when empty), over HTTPS
// when the URL says so or the HTTPS choice is made, on 443 or 80.
struct PushTarget {
    std::string host;
    int port = 443;
    bool https = true;
    std::string display;                // "https://host"
    bool credentials_left_out = false;  // the URL's user name and password, never written to a terminal
};
inline constexpr const char* kCredentialsLeftOutLine =
    "  The user name and password of the saved URL are left out of the push address: a terminal's settings "
    "can be read at its keypad.";
PushTarget push_target(std::string url, bool https_choice);

using PushConfigResult = ActionResult;

// The confirmation a push asks for: the terminal restarts.
Question push_config_question(const std::string& ip, const PushTarget& target);

// "Configuring IP to push to URL ..." and the status, as it starts; on the caller's thread.
void announce_push_config(const DeviceConfigurator& device, const PushTarget& target, Reporter& ui);
// Points the terminal at the server's push endpoint, then restarts it. Each step reports its own
// failure as a line; only connecting fails the action.
PushConfigResult push_config(DeviceConfigurator& device, const PushTarget& target, Reporter& ui);

}  // namespace actions
