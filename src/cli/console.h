#pragma once

// The console, where the platforms differ.
namespace console {
// Standard error is an interactive terminal (not a pipe or a file): only then is progress shown.
bool stderr_is_terminal();
// Lets a Windows console show the UTF-8 the tool writes; nothing elsewhere.
void use_utf8_output();
}  // namespace console
