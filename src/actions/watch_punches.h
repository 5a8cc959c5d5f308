#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "actions/action_result.h"
#include "text/date_time.h"

class DeviceConfigurator;
class Reporter;
namespace zk {
class StopRequest;
}

namespace actions {

// A punch as it happened on the terminal.
struct WatchedPunch {
    std::string user_id;
    int verify = 0;                            // the terminal's raw verify code
    std::string verify_method;                 // in words: "fingerprint", "face", "card", "password", ...
    std::optional<text::LocalDateTime> time;   // the punch time as the terminal gives it
    text::LocalDateTime seen_at;               // this computer's clock when it arrived
    std::optional<std::int64_t> clock_offset;  // the terminal's clock less this computer's, in whole seconds
};

struct WatchResult : ActionResult {
    std::size_t punches = 0;
    std::size_t reconnects = 0;  // connections lost and made again

    Counters counters() const;
};

// "Watching live punches on IP:PORT ..." and the statuses; on the caller's thread.
void announce_watch(const DeviceConfigurator& device, Reporter& ui);
// Holds a session registered for the terminal's real-time punches and reports each as it comes (a line,
// then on_punch), until stop is requested or until passes. A connection lost after the first is made
// again every 5 s. Failing to connect at all, or a terminal that refuses the registration, fails it.
// Waits without using the processor.
WatchResult watch_punches(DeviceConfigurator& device, const std::shared_ptr<zk::StopRequest>& stop,
                          std::optional<std::chrono::steady_clock::time_point> until, Reporter& ui,
                          const std::function<void(const WatchedPunch&)>& on_punch = {});

}  // namespace actions
