#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Standard input is an interactive terminal: only then may a question wait for an answer.
bool stdin_is_terminal();
// A line of standard input without its line end, nullopt at its end. From an interactive terminal,
// prompt is shown on standard error first and what is typed is not shown; from a pipe or a file the
// line is read as it stands.
std::optional<std::string> read_secret_line(const std::string& prompt);
// Lets a Windows console show the UTF-8 the tool writes, and a pipe or a file get its bytes unchanged
// (no "\r" added before each "\n"); nothing elsewhere. The console's own code page is put back when
// the process exits.
void use_utf8_output();

// The TLS versions this computer's TLS library offers a server, for a failed handshake's message.
std::string tls_versions_offered();

// Writes UTF-8 text to standard output or standard error. A Windows console is given it as UTF-16
// (the console shows UTF-8 bytes as mojibake otherwise); a pipe or a file gets the bytes unchanged.
// False when the text could not be written whole.
bool write_out(std::FILE* stream, std::string_view text);

// Whether an operating-system error number of a socket (errno, or Winsock's error) means the peer
// refused the connection.
bool is_connection_refused(long os_error);

// What Windows says of a network adapter (GetAdaptersAddresses, GetIfEntry2): Qt's list gives only its
// friendly name ("Ethernet 3") and never calls one virtual.
struct NetworkAdapter {
    std::string name;           // the friendly name, as Qt's humanReadableName gives it
    std::string description;    // the driver's ("Cisco AnyConnect … Virtual Miniport Adapter", "WireGuard Tunnel")
    unsigned long if_type = 0;  // IANA ifType: 6 Ethernet, 71 Wi-Fi, 23 PPP, 53 virtual, 131 tunnel
    std::optional<bool> hardware_interface;  // none when the system could not say
};
// The adapters Windows lists; empty elsewhere (and when the call fails).
std::vector<NetworkAdapter> network_adapters();

// Replaces target by source (both UTF-8 paths on the same volume) in one step, so that target is
// either the old file or the new one. Returns nullopt on success, otherwise why not, in words a user
// can act on. On Windows a file that another program holds open for a moment (an antivirus, the
// search indexer, OneDrive) is tried again for about a second before what can hold it is named.
std::optional<std::string> replace_file(const std::string& source, const std::string& target);

#ifdef _WIN32
// The user's Windows Credential Manager, generic credentials. Raise std::runtime_error with the
// system's reason (a logon session without a store, over SSH or in a scheduled task, named as such; a
// secret longer than the store keeps refused before it is tried); reading an entry that does not exist
// gives nullopt.
std::optional<std::string> read_windows_credential(const std::string& target);
void write_windows_credential(const std::string& target, const std::string& secret);
#endif

// Calls on_interrupt, on a thread of its own (so it may take locks and wake waits), the first time the
// user presses Ctrl+C; a second Ctrl+C ends the process at once. On Windows closing the console window
// counts as Ctrl+C, and the run is given the few seconds Windows allows to stop before it ends it. Call
// once, before any other thread is started, so that none of them takes the interrupt instead.
void watch_interrupts(std::function<void()> on_interrupt);

}  // namespace platform
