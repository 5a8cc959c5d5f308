#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#ifdef _WIN32
// winsock2.h before windows.h (which would bring the old winsock.h), windows.h before the rest: the
// headers after it rely on its types.
#include <winsock2.h>
//
#include <windows.h>
//
#include <fcntl.h>
#include <io.h>
#include <ws2ipdef.h>
// ws2ipdef.h before iphlpapi.h: netioapi.h declares the MIB_IF_ROW2 functions only after it.
#include <iphlpapi.h>
#include <wincred.h>

#include <fstream>
#include <stdexcept>
#else
#include <fcntl.h>

#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>

#include <csignal>
#include <thread>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

void keep_secrets_out_of_core_dumps() {
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#elif defined(_WIN32)
    // WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP), looked up in kernel32: MinGW's werapi.h cannot be
    // compiled as it stands.
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    constexpr DWORD kNoHeap = 1;
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
        if (auto set = reinterpret_cast<SetFlags>(reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags"))))
            set(kNoHeap);
#endif
}

std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
#ifdef _WIN32
    // Windows has no FIFOs in its file system; a device name (NUL, CON) is no regular file.
    std::error_code ec;
    const auto p = std::filesystem::u8path(path);
    if (!std::filesystem::is_regular_file(p, ec) || std::filesystem::file_size(p, ec) > max_bytes || ec)
        return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    std::string out(max_bytes + 1, '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in.gcount()));
    if (out.size() > max_bytes) return std::nullopt;
    return out;
#else
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > max_bytes)
        return std::nullopt;
    // Read at most one byte past the limit: a file that grew meanwhile is still refused, never read whole.
    std::string out(max_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes) return std::nullopt;
    out.resize(got);
    return out;
#endif
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

#ifndef _WIN32
namespace {
// The terminal's settings before echo went off, put back by a Ctrl+C during the read before the
// process ends as Ctrl+C ends it: the shell is never left without echo.
termios settings_before_secret{};

void restore_echo_and_end(int signal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings_before_secret);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
}  // namespace
#endif

bool stdin_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

std::optional<std::string> read_secret_line(const std::string& prompt) {
#ifdef _WIN32
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = GetConsoleMode(in, &mode) != 0;
    if (console) {
        write_out(stderr, prompt);
        SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
#else
    termios saved{};
    const bool console = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
    struct sigaction on_interrupt {
    }, before_interrupt{}, before_termination{};
    if (console) {
        write_out(stderr, prompt);
        settings_before_secret = saved;
        on_interrupt.sa_handler = restore_echo_and_end;
        sigemptyset(&on_interrupt.sa_mask);
        sigaction(SIGINT, &on_interrupt, &before_interrupt);
        sigaction(SIGTERM, &on_interrupt, &before_termination);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
#endif
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (console) {
#ifdef _WIN32
        SetConsoleMode(in, mode);
#else
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        sigaction(SIGINT, &before_interrupt, nullptr);
        sigaction(SIGTERM, &before_termination, nullptr);
#endif
        write_out(stderr, "\n");  // the Enter typed was not shown either
    }
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

#ifdef _WIN32
namespace {
UINT console_output_code_page = 0;
void restore_console_code_page() {
    if (console_output_code_page != 0) SetConsoleOutputCP(console_output_code_page);
}
}  // namespace
#endif

void use_utf8_output() {
#ifdef _WIN32
    console_output_code_page = GetConsoleOutputCP();
    if (console_output_code_page != 0) std::atexit(restore_console_code_page);
    SetConsoleOutputCP(CP_UTF8);
    // Bytes as written: in text mode a pipe or a file would get every "\n" as "\r\n" (and a CSV's
    // "\r\n" as "\r\r\n").
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

#ifdef _WIN32
namespace {
std::string utf8_of(const wchar_t* w) {
    if (!w || !*w) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}
}  // namespace
#endif

std::vector<NetworkAdapter> network_adapters() {
    std::vector<NetworkAdapter> out;
#ifdef _WIN32
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the two calls: asked again with the size the last call gave.
    for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        NetworkAdapter adapter;
        adapter.name = utf8_of(a->FriendlyName);
        adapter.description = utf8_of(a->Description);
        adapter.if_type = a->IfType;
        MIB_IF_ROW2 row{};
        row.InterfaceLuid = a->Luid;
        if (GetIfEntry2(&row) == NO_ERROR)
            adapter.hardware_interface = row.InterfaceAndOperStatusFlags.HardwareInterface != 0;
        out.push_back(std::move(adapter));
    }
#endif
    return out;
}

std::string tls_versions_offered() {
#ifdef _WIN32
    // Schannel has TLS 1.3 from Windows 11 and Server 2022 (builds 20348 and later) on.
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
        if (auto get = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))))
            get(&info);
    if (info.dwBuildNumber >= 20348) return "TLS 1.2 and 1.3";
    return "TLS 1.2 at most: Windows 10 has no TLS 1.3, so the server must also allow TLS 1.2";
#else
    return "TLS 1.2 and 1.3";
#endif
}

#ifdef _WIN32
namespace {

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The system's text for an error code, in UTF-8 (the C++ library's text is in the ANSI code page).
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring w = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
    std::string out;
    if (!w.empty()) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), size, nullptr, nullptr);
    }
    return (out.empty() ? "Windows error" : out) + " (Windows error " + std::to_string(code) + ")";
}

}  // namespace

bool is_connection_refused(long os_error) { return os_error == WSAECONNREFUSED; }

bool write_out(std::FILE* stream, std::string_view text) {
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring w = wide(text);
        DWORD written = 0;
        return WriteConsoleW(handle, w.data(), static_cast<DWORD>(w.size()), &written, nullptr) && written == w.size();
    }
    const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && whole;
}

std::optional<std::string> replace_file(const std::string& source, const std::string& target) {
    const std::wstring from = wide(source), to = wide(target);
    // An antivirus, the search indexer or OneDrive opens a file just written for a moment: tried again
    // for about a second before it counts as held.
    DWORD error = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0) Sleep(50);
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return std::nullopt;
        error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED) break;
    }
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED)
        return "Windows did not let it be replaced: another program holds it open (Excel keeps the files it "
               "shows open; an antivirus or OneDrive may be reading it), it is marked read-only, or the folder is "
               "protected (Controlled Folder Access guards Desktop and Documents); close it or pick another "
               "folder and try again (" +
               system_message(error) + ")";
    return system_message(error);
}

namespace {
std::string credential_error(DWORD error) {
    if (error == ERROR_NO_SUCH_LOGON_SESSION)
        return "this logon session has no credential store (a session over SSH, or a scheduled task that runs "
               "without a stored password); pass the token with --token-stdin, or run from a desktop "
               "session (" +
               system_message(error) + ")";
    return system_message(error);
}
}  // namespace

std::optional<std::string> read_windows_credential(const std::string& target) {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(wide(target).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND) return std::nullopt;
        throw std::runtime_error(credential_error(error));
    }
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
}

void write_windows_credential(const std::string& target, const std::string& secret) {
    // CRED_MAX_CREDENTIAL_BLOB_SIZE is 5 * 512 since Windows Vista; MinGW's header still says 512.
    constexpr std::size_t kMostBlobBytes = 5 * 512;
    if (secret.size() > kMostBlobBytes)
        throw std::runtime_error("the token is " + std::to_string(secret.size()) +
                                 " bytes long, and the Windows Credential Manager keeps at most " +
                                 std::to_string(kMostBlobBytes) + "; check that only the token was pasted");
    std::wstring name = wide(target);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;  // this user, on this PC; never roams
    if (!CredWriteW(&credential, 0)) throw std::runtime_error(credential_error(GetLastError()));
}
#else
bool is_connection_refused(long os_error) { return os_error == ECONNREFUSED; }

bool write_out(std::FILE* stream, std::string_view text) {
    const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && whole;
}

std::optional<std::string> replace_file(const std::string& source, const std::string& target) {
    std::error_code ec;
    std::filesystem::rename(source, target, ec);
    if (ec) return ec.message();
    return std::nullopt;
}
#endif

namespace {
std::function<void()> interrupt_handler;
}

#ifdef _WIN32
namespace {
BOOL WINAPI on_console_event(DWORD event) {
    // Each event comes on a thread of its own: a second one may overlap the first.
    static std::atomic<bool> seen{false};
    if (event == CTRL_CLOSE_EVENT) {
        // The console window is closing: Windows ends the process when this handler returns, or after
        // 5 s. The run stops as on Ctrl+C and has until then to finish (temporaries removed); should it
        // finish sooner, its exit ends this thread with it.
        if (!seen.exchange(true)) interrupt_handler();
        Sleep(4500);
        restore_console_code_page();
        return TRUE;
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (seen.exchange(true)) return FALSE;  // the default handler ends the process
    interrupt_handler();
    return TRUE;
}
}  // namespace

void watch_interrupts(std::function<void()> on_interrupt) {
    interrupt_handler = std::move(on_interrupt);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
#else
void watch_interrupts(std::function<void()> on_interrupt) {
    interrupt_handler = std::move(on_interrupt);
    // SIGINT is blocked here and in every thread started later, and taken by one thread that waits for
    // it: the handler then runs as ordinary code, not in a signal handler's narrow limits.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::thread([interrupt] {
        int signal = 0;
        if (sigwait(&interrupt, &signal) != 0) return;
        interrupt_handler();
        if (sigwait(&interrupt, &signal) != 0) return;
        std::signal(SIGINT, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
        std::raise(SIGINT);
    }).detach();
}
#endif

}  // namespace platform
