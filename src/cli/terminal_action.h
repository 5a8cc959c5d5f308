#pragma once
#include <string>

#include "cli/command_line.h"
#include "workflows/section_punch_backfill.h"

class Reporter;

// The server a run talks to: the saved URL or --server, and the token.
struct ServerAccess {
    std::string url;
    std::string token;
};

enum class Ran { Acted, Refused };

// Runs the request's action on one terminal (devices: on none) on the calling thread, as the window's handler and
// worker do, reporting the window's lines through ui. Where the window would ask first and --yes was not given it does
// nothing, says which option to add, and returns Refused. Never raises.
Ran run_terminal_action(const CliRequest& request, const Target& target, const ServerAccess& server, Reporter& ui,
                        const SectionPunchBackfill::PullView& view);
