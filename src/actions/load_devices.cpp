/*
 * Fetches the HRMS server's device registry into a DevicesResult with one display label per
 * record, and finds records in it by number; both load functions share fetch and differ in whose
 * client they use.
 */
#include "actions/load_devices.h"

#include "actions/action_runner.h"
#include "hrms/hrms_client.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures = ActionFailures::only({"Failed to load devices: ", std::nullopt});
}  // namespace

// The pointer leads into registry.devices, so it is good only while that registry lives and its
// list is unchanged.
const hrms::HrmsDevice* record_with_id(const DevicesResult& registry, long long id) {
    for (const hrms::HrmsDevice& d : registry.devices)
        if (d.id_number == id) return &d;
    return nullptr;
}

std::string no_record_error(long long id) { return "the server has no device record #" + std::to_string(id); }

// Record 7 named Gate, without branch or serial, reads "#7  Gate  (-)  [no serial yet]".
std::string device_label(const hrms::HrmsDevice& d) {
    // The server's texts are shown as text: none can make a label of several lines or reach a console.
    return "#" + text::shown(d.id) + "  " + text::shown(d.device_name) + "  (" +
           (d.branch_name.empty() ? "-" : text::shown(d.branch_name)) + ")" +
           (d.serial_number.empty() ? "  [no serial yet]" : "  [serial: " + text::shown(d.serial_number) + "]");
}

void announce_load_devices(Reporter& ui) { ui.log("Fetching device list from HRMS..."); }

namespace {

// Labels are appended, so result must come in with none, or they would no longer line up with
// devices.
void fetch(hrms::HrmsClient& client, Reporter& ui, DevicesResult& result) {
    result.devices = client.list_devices();
    for (const hrms::HrmsDevice& d : result.devices) result.labels.push_back(device_label(d));
    ui.log("✓ Loaded " + std::to_string(result.devices.size()) + " HRMS devices.");
}

}  // namespace

DevicesResult load_devices(const ServerAccess& server, const ServerClientFactory& make_client, Reporter& ui) {
    DevicesResult result;
    // The client is built inside the body, so run_action covers that step as well as the request.
    run_action(ui, kFailures, nullptr, result, [&] { fetch(*make_client(server), ui, result); });
    return result;
}

DevicesResult load_devices_with(hrms::HrmsClient& client, Reporter& ui) {
    DevicesResult result;
    run_action(ui, kFailures, nullptr, result, [&] { fetch(client, ui, result); });
    return result;
}

}  // namespace actions
