#pragma once
#include <functional>
#include <string>

class DeviceConfigurator;
class Reporter;

// Runs a device worker's body and closes the connection on every path. A network failure of the
// device is logged as "✗ Network error: ", any other as "✗ Error: ", each with its status.
void run_device_action(DeviceConfigurator& cfg, const Reporter& ui, const std::function<void()>& body,
                       const std::string& network_failure_status, const std::string& other_failure_status);
