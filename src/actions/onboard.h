#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_result.h"
#include "actions/load_devices.h"
#include "actions/push_config.h"
#include "actions/question.h"
#include "actions/server_access.h"
#include "device/device_configurator.h"
#include "hrms/records.h"
#include "text/date_time.h"

class DeviceConfigurator;
class JobContext;
class Reporter;
namespace zk {
class StopRequest;
}

namespace actions {

// What onboarding one terminal is asked to do.
struct OnboardPlan {
    long long device_id = 0;                // the server's record the terminal's serial is bound to
    bool replace_serial = false;            // the record may hold another serial, which is replaced
    PushTarget target;                      // where the terminal pushes
    std::chrono::seconds first_punch{120};  // how long to wait for a punch at the end; 0: not waited for
    std::chrono::seconds restart_limit{120};
};

// One step of onboarding as it ended: its outcome, how long it took, and in a few words what it came
// to (or its error).
struct OnboardStep {
    std::string name;  // "read", "register", "push-config", "restart", "verify", "first punch"
    Outcome outcome = Outcome::Done;
    double seconds = 0;
    std::string detail;
    std::optional<Failure> failure;
};

struct OnboardResult : ActionResult {
    std::string serial;
    std::optional<DeviceInfo> detected;  // what the read step read
    std::optional<hrms::HrmsDevice> record;
    std::optional<DevicesResult> registry;  // the registry as reloaded after a registration
    std::vector<OnboardStep> steps;         // the steps run, in order; the last one failed when the result did
    std::optional<text::LocalDateTime> first_punch;
    double seconds = 0;
    std::string summary;  // the closing line, without its mark
};

// "#12 Pune Gate 2": the record as the closing line names it.
std::string record_name(const hrms::HrmsDevice& record);
// The steps, one line each, as a confirmation lists them.
std::vector<std::string> onboard_step_list(const OnboardPlan& plan);
// The window's one confirmation: the terminal, the record and the steps (the terminal restarts).
Question onboard_question(const std::string& ip, const std::string& record, const OnboardPlan& plan);

// "=== Onboard IP as HRMS device #N ===", as it starts; on the caller's thread.
void announce_onboard(const DeviceConfigurator& device, const OnboardPlan& plan, Reporter& ui);
// Reads the terminal, binds its serial to the record (nothing to do when it already is; refused when
// the record holds another serial and the plan does not allow replacing it), points it at the target
// with the time-zone fix, waits for it to come back from its restart, verifies it, and waits for its
// first punch. Each step's own lines, then a headline with its mark and time; the first step that does
// not go well ends it, and the result takes that step's outcome and failure. Ends with the summary line.
OnboardResult onboard(DeviceConfigurator& device, const ServerAccess& server, const ServerClientFactory& make_client,
                      const OnboardPlan& plan, const JobContext& job, Reporter& ui);

}  // namespace actions
