#pragma once
#include <functional>
#include <optional>
#include <string>
#include <variant>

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
    std::optional<hrms::HrmsDevice> record;  // the record bound to, once found
    bool already_held = false;               // the record held the serial already (nothing was sent)
    bool stopped_by_check = false;           // ended before anything was sent: error says why, not yet logged
    std::optional<DevicesResult> reloaded;   // the registry read again after a registration
};

// What one registration is asked to do, as each front-end gathers it.
struct RegisterPlan {
    ServerAccess server;
    // The record to bind to: its id, looked up in a registry fetched now, or the record the user picked
    // from a list already shown.
    std::variant<long long, hrms::HrmsDevice> record;
    DeviceInfo detected;          // the read-out whose serial, name and firmware are sent
    std::string lan_ip;           // the terminal's host as parsed from its address (no port)
    bool skip_when_held = false;  // nothing is sent when the record already holds the serial
};
// Whether a record's other serial may be replaced: --yes, the console's or the window's answer.
using MayReplace = std::function<bool(const Question& question)>;

// The one registration the front-ends share: finds the record, asks before replacing another serial,
// then registers and reloads the registry. A check that stops it (no serial read, no such record, the
// replacement refused) is returned unlogged (stopped_by_check), for the caller to say in its own frame.
RegisterResult register_to_record(const RegisterPlan& plan, const MayReplace& may_replace,
                                  const ServerClientFactory& make_client, Reporter& ui);

// "Registering serial '…' against HRMS device #id (name)...", as it starts; on the caller's thread.
void announce_registration(const Registration& r, Reporter& ui);
// Binds the serial to the record, then reloads the registry over the same connection.
RegisterResult register_serial(const Registration& r, const ServerClientFactory& make_client, Reporter& ui);

}  // namespace actions
