/*
 * Writes a terminal's serial number into its device record on the HRMS server. register_to_record
 * is the full path: it finds the record, settles whether a different serial may be replaced, then
 * calls register_serial, which sends the request and reloads the device list. A caller that has
 * already chosen the record can build a Registration with registration_of and call register_serial
 * directly, but must then ask replace_serial_question itself, as register_serial does not.
 */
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

// Readings that failed become empty texts here, so the serial has to be checked beforehand, as
// register_to_record does. The values fill Registration by position, and several are texts, so
// their order must follow its members.
Registration registration_of(ServerAccess server, hrms::HrmsDevice record, const DeviceInfo& detected,
                             std::string lan_ip) {
    return {std::move(server),
            std::move(record),
            detected.serial_number.value.value_or(""),
            detected.device_name.value.value_or(""),
            detected.firmware.value.value_or(""),
            std::move(lan_ip)};
}

// There is nothing to ask when the record has no serial or already has this one. The comparison
// uses the raw serials; the shown forms serve only the wording.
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

// The client is declared outside the lambda because the reload after run_action still needs it.
RegisterResult register_serial(const Registration& r, const ServerClientFactory& make_client, Reporter& ui) {
    RegisterResult result;
    result.serial = r.serial;
    std::unique_ptr<hrms::HrmsClient> client;
    run_action(ui, kFailures, nullptr, result, [&] {
        // Thrown inside run_action, so a bad id is reported like any other failed registration,
        // and before a client is made.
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

// Checks that end the work early return through stopped, which marks stopped_by_check; a failed
// load of the registry or a failed request does not set that mark.
RegisterResult register_to_record(const RegisterPlan& plan, const MayReplace& may_replace,
                                  const ServerClientFactory& make_client, Reporter& ui) {
    RegisterResult result;
    result.serial = plan.detected.serial_number.value.value_or("");
    auto stopped = [&](Outcome outcome, std::string error, FailureKind kind) {
        result.outcome = outcome;
        result.error = std::move(error);
        result.failure = Failure{kind, 0};
        result.stopped_by_check = true;
        return result;
    };
    if (text::is_blank(result.serial))
        return stopped(Outcome::Failed, "Registration failed: the terminal gave no serial number to register",
                       FailureKind::DeviceRefused);
    // plan.record holds either the record itself or only its id. Just the id case has to load the
    // registry and can end in NotFound.
    if (const auto* picked = std::get_if<hrms::HrmsDevice>(&plan.record)) {
        result.record = *picked;
    } else {
        const long long id = std::get<long long>(plan.record);
        announce_load_devices(ui);
        const DevicesResult registry = load_devices(plan.server, make_client, ui);
        if (registry.failed()) {
            // Copies only the common part, outcome and error among it, so the serial set above
            // stays in the result.
            static_cast<ActionResult&>(result) = registry;
            return result;
        }
        const hrms::HrmsDevice* record = record_with_id(registry, id);
        if (!record)
            return stopped(Outcome::Failed, "Registration failed: " + no_record_error(id), FailureKind::NotFound);
        // A copy, since record points into registry, which is gone at the end of this block.
        result.record = *record;
    }
    // Comes before the question; with skip_when_held set, a record that already has this serial
    // ends here as a success without a request to the server.
    if (plan.skip_when_held && result.record->serial_number == result.serial) {
        result.already_held = true;
        return result;
    }
    // An empty may_replace counts as a no: the serial is then left alone and the refusal text
    // becomes the error.
    if (const auto question = replace_serial_question(*result.record, result.serial);
        question && !(may_replace && may_replace(*question)))
        return stopped(Outcome::Refused, question->refusal, FailureKind::BadInput);
    const Registration r = registration_of(plan.server, *result.record, plan.detected, plan.lan_ip);
    announce_registration(r, ui);
    RegisterResult registered = register_serial(r, make_client, ui);
    // register_serial starts a result of its own that does not know the record, so it is moved
    // across, also when the registration failed.
    registered.record = std::move(result.record);
    return registered;
}

}  // namespace actions
