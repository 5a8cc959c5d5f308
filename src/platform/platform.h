#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Where the operating systems differ: the one place with calls of a platform's own.
namespace platform {

// Keeps the process's memory (the sync token in it) out of core dumps and crash dumps: Linux marks the
// process not dumpable, Windows leaves the heap out of error reports. Called first thing by both programs.
void keep_secrets_out_of_core_dumps();

// The content of path when it is a regular file of at most max_bytes, judged by the open file itself
// (a FIFO, a device or a link to one is never read, nor waited on); nullopt otherwise.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);

// Standard error is an interactive terminal (not a pipe or a file): only then is progress shown.
bool stderr_is_terminal();
// Lets a Windows console show the UTF-8 the tool writes; nothing elsewhere.
void use_utf8_output();
// Declares the process system-DPI aware on Windows; nothing elsewhere, or where it fails.
void declare_dpi_awareness();

// Calls on_interrupt, on a thread of its own (so it may take locks and wake waits), the first time the
// user presses Ctrl+C; a second Ctrl+C ends the process at once. Call once, before any other thread
// is started, so that none of them takes the interrupt instead.
void watch_interrupts(std::function<void()> on_interrupt);

}  // namespace platform
