#pragma once
#include <string>

namespace actions {

// What an action asks before it runs. The window asks it (Yes goes ahead); the tool, which cannot ask,
// goes ahead with --yes and otherwise refuses with the one-line form.
struct Question {
    std::string title;    // the question box's title
    std::string text;     // the question, as the window shows it
    std::string refusal;  // what is at stake and how to go ahead, as the tool's refusal says it
};

}  // namespace actions
