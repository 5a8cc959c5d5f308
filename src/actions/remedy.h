#pragma once
#include <string>

namespace actions {

// What a line advises the user to do next, said in the words of the program the user is in: the
// window names its buttons and sections, the tool its commands.
enum class Remedy {
    PushConfig,      // "… use Push ADMS Config to rewrite them"
    SyncTime,        // "… use Sync Device Time"
    Register,        // "Use section ③ to register this device first."
    ServerSettings,  // "HRMS URL and Sync API Token must be set in section ①"
};

enum class FrontEnd { Window, Tool };

// Set once by the program's main, before any action runs; the window's words until then.
void set_front_end(FrontEnd front_end);
// The advice, as a part of a line (the examples above are the window's).
std::string remedy(Remedy remedy);

}  // namespace actions
