#pragma once
#include <string>
#include <vector>

#include "actions/action_result.h"
#include "actions/server_access.h"
#include "hrms/records.h"

class Reporter;

namespace actions {

struct DevicesResult : ActionResult {
    std::vector<hrms::HrmsDevice> devices;
    std::vector<std::string> labels;  // device_label of each record, in the same order

    Counters counters() const {
        return outcome == Outcome::Done ? Counters{{"devices", static_cast<long long>(devices.size())}} : Counters{};
    }
};

// "Fetching device list from HRMS...", as the load starts; on the caller's thread.
void announce_load_devices(Reporter& ui);
// Fetches the server's registry through a client of its own.
DevicesResult load_devices(const ServerAccess& server, const ServerClientFactory& make_client, Reporter& ui);
// Fetches it through client, so that a reload reuses the connection a call before it opened.
DevicesResult load_devices_with(hrms::HrmsClient& client, Reporter& ui);

// The record whose id is id; nullptr when the registry has none.
const hrms::HrmsDevice* record_with_id(const DevicesResult& registry, long long id);
// "the server has no device record #id".
std::string no_record_error(long long id);

// "#id  name  (branch)  [serial: S]" or "...  [no serial yet]".
std::string device_label(const hrms::HrmsDevice& device);

}  // namespace actions
