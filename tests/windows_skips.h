#pragma once
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// A case of the Linux suite that has no counterpart on Windows keeps its name in a Windows run, as a
// skip that says why, so that what the Windows run leaves out is listed rather than missing.
#define SKIPPED_ON_WINDOWS(suite, name, why) \
    TEST(suite, name) { GTEST_SKIP() << "not on Windows: " why; }

// Whether this Windows program runs under Wine rather than on Windows: Wine's ntdll has an export of
// its own. Where Wine is known to differ (its Schannel accepts any certificate), a case skips itself.
inline bool running_under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// A Windows build, on Windows or under Wine.
constexpr bool running_on_windows() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

#define SKIP_UNDER_WINE(why) \
    if (running_under_wine()) GTEST_SKIP() << "not under Wine: " why

// What a terminal address that refuses TCP and has no UDP port comes to: "Connection refused", on Linux
// and on Windows alike (Windows reports the UDP "port unreachable" as a failed receive, WSAECONNRESET).
// Wine never reports it, so under Wine the connect waits out its time instead.
inline bool udp_port_unreachable_goes_unreported() { return running_under_wine(); }
inline std::string refused_over_tcp_and_udp() {
    return udp_port_unreachable_goes_unreported() ? "No answer from 127.0.0.1:" : "Connection refused";
}
