/*
 * Reads a terminal's attendance buffer, keeps the punches a date range admits and hands them on as
 * CSV, to a file or to the caller's writer. The work runs as a body inside run_action, which is
 * given the failure wordings and the device. A failed write is caught in the body itself, because
 * its message has to name the place.
 */
#include "actions/save_csv.h"

#include "actions/action_runner.h"
#include "actions/buffer_read.h"
#include "device/punch_csv.h"
#include "reporting/reporter.h"
#include "settings/atomic_file.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures = ActionFailures::only({"Save failed: ", "● Failed", "Save failed — see log"});
}  // namespace

// buffer is filled before a write can fail, so a failed save is tested for first and gives no
// counts.
Counters SaveCsvResult::counters() const {
    if (failed()) return {};
    return {{"buffer", static_cast<long long>(buffer)}, {"saved", static_cast<long long>(saved)}};
}

void announce_save_csv(const DateRange& range, Reporter& ui) {
    announce_buffer_read("Save punches as CSV", "Reading...", range, ui);
}

SaveCsvResult save_csv(DeviceConfigurator& device, const DateRange& range, const std::string& path, Reporter& ui,
                       const std::function<void(const std::string&)>& write) {
    SaveCsvResult result;
    run_action(ui, kFailures, &device, result, [&] {
        const auto records = read_buffer(device, ui, "  Fetching attendance buffer (this can take a moment)...");
        result.buffer = records.size();
        std::vector<zk::AttendanceRecord> kept;
        // No date can rule out a record without a timestamp, so it is kept: of 10 records with 6
        // in range and 1 without a time, 7 are written.
        for (const auto& r : records)
            if (!r.timestamp || range.contains(*r.timestamp)) kept.push_back(r);
        if (range.bounded())
            ui.log("  Date filter: " + std::to_string(records.size()) + " → " + std::to_string(kept.size()) +
                   " records");
        // Other exceptions are not caught here and leave the body for run_action.
        try {
            if (write)
                write(punches_csv(kept));
            else
                write_file_atomically(path, punches_csv(kept));
        } catch (const FileWriteError& e) {
            result.write_error = "Could not save " + (write ? path : native_path(path)) + ": " + e.what();
            report_failure(ui, result, *result.write_error);
            ui.set_status("● Failed");
            ui.set_detail("Save failed — see log");
            return;
        }
        // Set only after the write, so it stays 0 when the write fails.
        result.saved = kept.size();
        ui.log("✓ Saved " + std::to_string(kept.size()) + " punches to " + (write ? path : native_path(path)));
        ui.set_detail("Saved " + std::to_string(kept.size()) + " punches.");
        ui.set_status("● Ready");
    });
    return result;
}

}  // namespace actions
