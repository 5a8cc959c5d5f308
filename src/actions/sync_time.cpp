/*
 * Sets a terminal's clock from this computer's and measures the drift before and after. Inside
 * run_action the steps are connect, read, set and read back. Each reading has its own catch, so a
 * failed one does not fail the action, while a failure to connect or to set goes on to run_action.
 */
#include "actions/sync_time.h"

#include "actions/action_runner.h"
#include "device/clock_drift.h"
#include "device/device_configurator.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"
#include "zk/errors.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures = ActionFailures::only({"Failed: ", std::nullopt});
}  // namespace

void announce_sync_time(const DeviceConfigurator& device, Reporter& ui) {
    ui.log("Syncing time on " + device.ip + " ...");
}

SyncTimeResult sync_time(DeviceConfigurator& device, Reporter& ui) {
    SyncTimeResult result;
    run_action(ui, kFailures, &device, result, [&] {
        zk::Client& conn = device.connect();
        // One time serves the push and both drifts, so time spent in between counts as drift: a
        // correctly set clock read back 2 seconds later shows about 2 seconds.
        const text::LocalDateTime now = device.clock();
        ui.log("  PC time:     " + text::format_short(now));
        try {
            const auto before = conn.get_time();
            ui.log("  Device was:  " + text::format_full(before));
            if (before) result.drift_before_micros = clock_drift::of(*before, now);
        } catch (const std::exception&) {
            // an unreadable clock before the push changes nothing
        }
        // Outside both inner catches: if this throws, the read-back is skipped.
        conn.set_time(now);
        // From here on a failure is one of verifying only: it gets its own line and leaves the status.
        try {
            const auto device_time = conn.get_time();
            ui.log("  Device now:  " + text::format_full(device_time));
            // Caught just below, so a missing time is logged like any other failed check.
            if (!device_time) throw zk::DeviceError("the device gave no time back");
            const std::int64_t drift = clock_drift::of(*device_time, now);
            // Kept even when the clock is not synced; an empty value means the drift could not be
            // measured.
            result.drift_micros = drift;
            result.synced = clock_drift::synced_after_push(drift);
            if (result.synced) {
                ui.log("  ✓ Time synced (drift " + text::format_whole_seconds(drift) + "s)");
                ui.set_status("● Time synced ✓");
            } else {
                ui.log("  ⚠ Drift still " + text::format_minutes_one_decimal(drift) +
                       " min — check timezone setting on device");
                ui.set_status("● Drift remains — check timezone");
            }
        } catch (const std::exception& e) {
            ui.log(std::string("  Could not verify: ") + e.what());
        }
    });
    return result;
}

}  // namespace actions
