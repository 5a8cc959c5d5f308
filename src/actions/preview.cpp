/*
 * Reads the terminal's attendance buffer, counts the punches that fall in a date range and shows
 * the oldest and newest of them. announce_preview writes the heading first; preview then works
 * inside run_action, whose callback fills the result that is returned at the end.
 */
#include "actions/preview.h"

#include <algorithm>

#include "actions/action_runner.h"
#include "actions/buffer_read.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures = ActionFailures::only({"Preview failed: ", "● Failed", "Preview failed — see log"});
}  // namespace

Counters PreviewResult::counters() const {
    // A failed preview gives no counters, so a count of 0 is not mistaken for an empty buffer.
    if (failed()) return {};
    return {{"buffer", static_cast<long long>(buffer)}, {"matched", static_cast<long long>(matched)}};
}

void announce_preview(const DateRange& range, Reporter& ui) {
    announce_buffer_read("Preview pull (no upload)", "Counting...", range, ui);
}

PreviewResult preview(DeviceConfigurator& device, const DateRange& range, Reporter& ui) {
    PreviewResult result;
    run_action(ui, kFailures, &device, result, [&] {
        const auto records = read_buffer(device, ui, "  Fetching attendance buffer (this can take a moment)...");
        result.buffer = records.size();
        report_undated(ui, records);
        const auto matches = records_in_range(records, range);
        result.matched = matches.size();
        ui.log("  → " + std::to_string(matches.size()) + " records match the date range");
        if (!matches.empty()) {
            // Dereferences the timestamps unchecked, so it relies on records_in_range returning
            // only records that have a time.
            const auto by_time = [](const auto& a, const auto& b) {
                return text::to_naive_micros(*a.timestamp) < text::to_naive_micros(*b.timestamp);
            };
            // Two searches, so the matches may come in any order. Both would return end() for an
            // empty list, hence the check above.
            ui.log("  Oldest: " +
                   text::format_full(std::min_element(matches.begin(), matches.end(), by_time)->timestamp));
            ui.log("  Newest: " +
                   text::format_full(std::max_element(matches.begin(), matches.end(), by_time)->timestamp));
        }
        ui.set_detail("Preview: " + std::to_string(matches.size()) + " of " + std::to_string(records.size()) +
                      " punches match. Click 'Pull' to upload.");
        ui.set_status("● Ready");
    });
    return result;
}

}  // namespace actions
