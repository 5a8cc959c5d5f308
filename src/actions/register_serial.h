#pragma once
#include <optional>
#include <string>

#include "actions/action_result.h"
#include "actions/load_devices.h"
#include "actions/question.h"
#include "actions/server_access.h"
#include "device/device_configurator.h"
#include "hrms/records.h"

class Reporter;

namespace actions {

// What a registration sends: the record picked, and what the read-out detected.
struct Registration {
    ServerAccess server;
    hrms::HrmsDevice device;
    std::string serial, model, firmware, lan_ip;
};

// The registration of what a read-out detected (its serial, name and firmware) to record.
Registration registration_of(ServerAccess server, hrms::HrmsDevice record, const DeviceInfo& detected,
                             std::string lan_ip);
// The question when record holds another serial than the one to register; none otherwise.
std::optional<Question> replace_serial_question(const hrms::HrmsDevice& record, const std::string& serial);

struct RegisterResult : ActionResult {
    std::string serial;
    std::optional<DevicesResult> reloaded;  // the registry read again after a registration
};

// "Registering serial '…' against HRMS device #id (name)...", as it starts; on the caller's thread.
void announce_registration(const Registration& r, Reporter& ui);
// Binds the serial to the record, then reloads the registry over the same connection.
RegisterResult register_serial(const Registration& r, const ServerClientFactory& make_client, Reporter& ui);

}  // namespace actions
