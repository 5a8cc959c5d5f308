/*
 * Runs a device action's body, turns a std::exception into a log line and a status, and then
 * disconnects.
 */
#include "workflows/device_action.h"

#include "app/app.h"
#include "device/device_configurator.h"
#include "zk/errors.h"

void run_device_action(DeviceConfigurator& cfg, const Reporter& ui, const std::function<void()>& body,
                       const std::string& network_failure_status, const std::string& other_failure_status) {
    try {
        body();
    } catch (const zk::NetworkError& e) {
        ui.log(std::string("✗ Network error: ") + e.what());
        ui.set_status(network_failure_status);
    } catch (const std::exception& e) {
        ui.log(std::string("✗ Error: ") + e.what());
        ui.set_status(other_failure_status);
    }
    // Reached after a normal end and after either handler, so the outcome is logged before the
    // connection closes.
    cfg.disconnect();
}
