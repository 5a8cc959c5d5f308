/*
 * Brings typed server settings into the form they are kept in and checks them; a separate call
 * saves a Settings object and logs the outcome. Saving does not run the check, so a caller does
 * that first.
 */
#include "actions/save_server_settings.h"

#include "reporting/reporter.h"
#include "settings/atomic_file.h"
#include "settings/settings.h"
#include "text/report.h"
#include "text/text_forms.h"

namespace actions {

ServerSettingsInput server_settings_input(const std::string& url, const std::string& token) {
    ServerSettingsInput input{text::base_url(url), text::trimmed(token), std::nullopt};
    // Checks the cleaned values, so a token of blanks alone counts as missing.
    input.problem = server_settings_problem(input.url, input.token);
    return input;
}

SaveSettingsResult save_server_settings(Settings& settings, Reporter& ui) {
    SaveSettingsResult result;
    try {
        settings.save();
    } catch (const SettingsSaveError& e) {
        result.outcome = Outcome::Failed;
        result.why = e.what();
        result.error = "Could not save HRMS settings: " + result.why;
        result.failure = Failure{FailureKind::Other, 0};
        ui.log(text::marked(text::Severity::Error, result.error));
        return result;
    }
    // Reached only after a successful save; a failed result leaves path empty.
    result.path = absolute_native_path(settings.path);
    ui.log("Saved HRMS settings → " + result.path);
    return result;
}

}  // namespace actions
