#include "actions/register_serial.h"

#include <nlohmann/json.hpp>

#include "actions/action_runner.h"
#include "hrms/errors.h"
#include "hrms/hrms_client.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures = ActionFailures::only({"Registration failed: ", std::nullopt});
}  // namespace

Registration registration_of(ServerAccess server, hrms::HrmsDevice record, const DeviceInfo& detected,
                             std::string lan_ip) {
    return {std::move(server),
            std::move(record),
            detected.serial_number.value.value_or(""),
            detected.device_name.value.value_or(""),
            detected.firmware.value.value_or(""),
            std::move(lan_ip)};
}

std::optional<Question> replace_serial_question(const hrms::HrmsDevice& record, const std::string& serial) {
    if (record.serial_number.empty() || record.serial_number == serial) return std::nullopt;
    const std::string name = text::shown(record.device_name), old = text::shown(record.serial_number),
                      now = text::shown(serial);
    return Question{
        "Replace existing serial?",
        "HRMS device '" + name + "' already has serial '" + old + "'.\nReplace with the newly read serial '" + now +
            "'?",
        "HRMS device '" + name + "' already has serial '" + old + "'; add --yes to replace it with '" + now + "'"};
}

void announce_registration(const Registration& r, Reporter& ui) {
    ui.log("Registering serial '" + text::shown(r.serial) + "' against HRMS device #" + text::shown(r.device.id) +
           " (" + text::shown(r.device.device_name) + ")...");
}

RegisterResult register_serial(const Registration& r, const ServerClientFactory& make_client, Reporter& ui) {
    RegisterResult result;
    result.serial = r.serial;
    std::unique_ptr<hrms::HrmsClient> client;
    run_action(ui, kFailures, nullptr, result, [&] {
        if (!r.device.id_number)
            throw hrms::AnswerError("the HRMS device id " + text::quoted(r.device.id) + " is not a whole number");
        client = make_client(r.server);
        client->register_serial(*r.device.id_number, r.serial, r.model, r.firmware, r.lan_ip);
        ui.log("✓ Serial registered in HRMS.");
        ui.log("  This device is now authorized to push punches via ADMS.");
        ui.set_status("● Serial OK");
    });
    // The same client, so the reload travels over the connection the registration used; a failed
    // reload leaves the registration done.
    if (!result.failed()) result.reloaded = load_devices_with(*client, ui);
    return result;
}

}  // namespace actions
