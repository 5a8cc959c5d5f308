/*
 * Words the advice in a message to suit the front-end in use. One process-wide value chooses
 * between the window's wording and the tool's, so a caller names only the kind of advice.
 */
#include "actions/remedy.h"

#include <atomic>

namespace actions {

namespace {
// Atomic, so that a worker's thread may read it in remedy() without a lock.
std::atomic<FrontEnd> current{FrontEnd::Window};
}  // namespace

void set_front_end(FrontEnd front_end) { current = front_end; }

std::string remedy(Remedy remedy) {
    const bool tool = current == FrontEnd::Tool;
    switch (remedy) {
        case Remedy::PushConfig:
            return tool ? "run tarvexa-cli push-config to rewrite them" : "use Push ADMS Config to rewrite them";
        case Remedy::SyncTime:
            return tool ? "run tarvexa-cli sync-time" : "use Sync Device Time";
        case Remedy::Register:
            return tool ? "Run tarvexa-cli register --device-id N to register this device first."
                        : "Use section ③ to register this device first.";
        case Remedy::ServerSettings:
            return tool ? "HRMS URL and Sync API Token must be set: save them with 'tarvexa-cli login', or pass "
                          "--server URL "
                          "and --token-stdin"
                        : "HRMS URL and Sync API Token must be set in section ①";
    }
    // Reached only by a value outside the enumerators, as each named one returns above.
    return {};
}

}  // namespace actions
