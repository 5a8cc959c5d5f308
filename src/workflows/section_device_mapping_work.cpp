// The workers of section ③: no widgets, so the command-line tool runs them too.
#include <nlohmann/json.hpp>
#include "app/reporter.h"

#include "hrms/errors.h"
#include "text/text_forms.h"
#include "workflows/action_runner.h"
#include "workflows/section_device_mapping.h"

// Id 7 named Gate, with neither branch nor serial, reads "#7  Gate  (-)  [no serial yet]".
std::string SectionDeviceMapping::device_label(const HrmsDevice& d) {
    return "#" + d.id + "  " + d.device_name + "  (" + (d.branch_name.empty() ? "-" : d.branch_name) + ")" +
           (d.serial_number.empty() ? "  [no serial yet]" : "  [serial: " + d.serial_number + "]");
}

void SectionDeviceMapping::_do_load_devices(
    HrmsClient& client, Reporter& ui, const std::function<void(std::vector<HrmsDevice>, QStringList)>& apply_on_ui) {
    std::vector<HrmsDevice> devices = client.list_devices();
    QStringList labels;
    for (const HrmsDevice& d : devices) labels << QString::fromStdString(device_label(d));
    // Taken before the move below, after which devices no longer has a size to rely on.
    const std::size_t count = devices.size();
    // mutable lets the captured records be moved out, so this closure is good for one call.
    ui.on_ui(
        [apply_on_ui, devices = std::move(devices), labels]() mutable { apply_on_ui(std::move(devices), labels); });
    ui.log("✓ Loaded " + std::to_string(count) + " HRMS devices.");
}

void SectionDeviceMapping::_do_register_serial(
    const Registration& r, const App::ServerClientFactory& make_client, Reporter& ui,
    const std::function<void(std::vector<HrmsDevice>, QStringList)>& apply_on_ui) {
    // Declared outside the body so that the reload can use it after the first run_action has
    // returned.
    std::unique_ptr<HrmsClient> client;
    bool registered = false;
    run_action(ui, action_failures::register_serial, nullptr, [&] {
        // Checked before a client is made, so a bad id sends nothing. The table has no bad_answer
        // entry, so this is logged as "✗ Registration failed: ".
        if (!r.device.id_number)
            throw hrms::AnswerError("the HRMS device id " + text::quoted(r.device.id) + " is not a whole number");
        client = make_client(r.url, r.token);
        client->register_serial(*r.device.id_number, r.serial, r.model, r.firmware, r.lan_ip);
        ui.log("✓ Serial registered in HRMS.");
        ui.log("  This device is now authorized to push punches via ADMS.");
        ui.set_status("● Serial OK");
        // Set last: run_action swallows failures and returns nothing, so this flag tells whether
        // the body reached its end.
        registered = true;
    });
    // The reload gets its own run_action: if it fails, the log names loading as the cause and "●
    // Serial OK" stays, as load_devices carries no status.
    if (!registered) return;
    // The same client, so the reload travels over the connection the registration used.
    run_action(ui, action_failures::load_devices, nullptr, [&] { _do_load_devices(*client, ui, apply_on_ui); });
}
