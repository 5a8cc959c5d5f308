/*
 * Runs a LAN scan to its end on the calling thread, passing on terminals and progress as they
 * come.
 */
#include "actions/scan.h"

#include <chrono>

#include "reporting/reporter.h"

namespace actions {

ScanResult scan(LanScanner& scanner, std::size_t hosts, Reporter& ui,
                std::function<void(const FoundTerminal&)> on_found) {
    ScanResult result;
    result.hosts = hosts;
    Reporter probing = ui.at_stage(ProgressStage::Scan);
    const auto t0 = std::chrono::steady_clock::now();
    result.found = scanner.run(
        [&](const FoundTerminal& t) {
            // The closure takes copies because it may run after this callback has returned.
            if (on_found) ui.on_ui([on_found, t] { on_found(t); });
        },
        [&](std::size_t done, std::size_t total) { probing.progress(done, total); });
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // found and seconds are already filled, so a cancelled scan still returns them.
    result.cancelled = scanner.cancelled();
    if (result.cancelled) result.outcome = Outcome::Cancelled;
    return result;
}

}  // namespace actions
