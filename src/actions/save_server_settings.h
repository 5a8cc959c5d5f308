#pragma once
#include <optional>
#include <string>

#include "actions/action_result.h"
#include "actions/server_access.h"

class Reporter;
class Settings;

namespace actions {

// The server's URL and token as typed, checked and in the form they are kept in; problem set when
// they cannot be saved.
struct ServerSettingsInput {
    std::string url;    // as text::base_url gives it
    std::string token;  // without blanks around it
    std::optional<SettingsProblem> problem;
};
ServerSettingsInput server_settings_input(const std::string& url, const std::string& token);

struct SaveSettingsResult : ActionResult {
    std::string path;  // the settings file as saved, absolute, with the platform's separators
    std::string why;   // why the save failed, without the line's opening words
};

// Saves what settings holds (the file and the credential store, both or neither), then logs where
// ("Saved HRMS settings → path"); a failure is logged ("✗ Could not save HRMS
// settings: why") and returned. Blocks while the store answers: a worker's call in the window.
SaveSettingsResult save_server_settings(Settings& settings, Reporter& ui);

}  // namespace actions
