#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "actions/action_result.h"
#include "device/lan_scanner.h"

class Reporter;

namespace actions {

struct ScanResult : ActionResult {
    std::vector<FoundTerminal> found;  // in address order
    std::size_t hosts = 0;
    double seconds = 0;
    bool cancelled = false;
};

// Probes the scanner's addresses. Each terminal reaches on_found on the output's thread as it answers;
// progress counts the hosts probed at ProgressStage::Scan. Ends early after scanner.cancel().
ScanResult scan(LanScanner& scanner, std::size_t hosts, Reporter& ui,
                std::function<void(const FoundTerminal&)> on_found);

}  // namespace actions
