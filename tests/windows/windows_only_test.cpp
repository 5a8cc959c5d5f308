// What only a Windows build has: the manifest in the programs, a replace that waits out a file held
// for a moment, the Credential Manager's size limit, the HTTP library's Windows features. Run under Wine by the Windows
// stage.
#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "device/lan_scanner.h"
#include "hrms/hrms_client.h"
#include "platform/platform.h"
#include "settings/atomic_file.h"

namespace {

std::string manifest_of(const char* exe) {
    const HMODULE image = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image) return {};
    std::string out;
    // CREATEPROCESS_MANIFEST_RESOURCE_ID in RT_MANIFEST: the one Windows reads when it starts the program.
    if (HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)))
        if (HGLOBAL loaded = LoadResource(image, found))
            out.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, found));
    FreeLibrary(image);
    return out;
}

// Holds path open without sharing it, as an antivirus or an indexer does, for the time given.
std::thread hold_open(const QString& path, std::chrono::milliseconds how_long, std::atomic<bool>& held) {
    return std::thread([path, how_long, &held] {
        const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                     GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        held = h != INVALID_HANDLE_VALUE;
        std::this_thread::sleep_for(how_long);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    });
}

}  // namespace

TEST(WindowsProgram, both_programs_carry_the_manifest) {
    for (const char* exe : {TARVEXA_EXE, TARVEXA_CLI_EXE}) {
        SCOPED_TRACE(exe);
        const std::string manifest = manifest_of(exe);
        ASSERT_FALSE(manifest.empty());
        EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
        EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
        EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
                  std::string::npos);
        EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos);
    }
}

TEST(WindowsProgram, a_file_held_for_a_moment_is_replaced_and_one_held_longer_is_named_and_kept) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("punches.csv"));
    write_file_atomically(path.toStdString(), "old");
    {
        std::atomic<bool> held{false};
        std::thread holder = hold_open(path, std::chrono::milliseconds(300), held);
        while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_NO_THROW(write_file_atomically(path.toStdString(), "new"));
        holder.join();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("new"));
    }
    {
        std::atomic<bool> held{false};
        std::thread holder = hold_open(path, std::chrono::seconds(5), held);
        while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        try {
            write_file_atomically(path.toStdString(), "newer");
            ADD_FAILURE() << "a file held for 5 s was replaced";
        } catch (const FileWriteError& e) {
            EXPECT_NE(std::string(e.what()).find("another program holds it open"), std::string::npos) << e.what();
        }
        holder.join();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("new"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("punches.csv")});
    }
}

TEST(WindowsProgram, a_token_longer_than_the_credential_manager_keeps_is_refused_before_it_is_tried) {
    try {
        platform::write_windows_credential("Tarvexa/test-too-long", std::string(3000, 'x'));
        FAIL() << "a 3000-byte secret was written";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("keeps at most 2560"), std::string::npos) << e.what();
    }
}

// What the Windows build's libcurl must have: TLS through Schannel (Windows' certificate store), and
// SSPI with NTLM, SPNEGO and Kerberos, through which an office proxy gets the user's Windows login. A
// change of the SDK's build that drops one fails here rather than at an installer's desk.
TEST(WindowsOnly, the_http_library_has_what_the_windows_build_relies_on) {
    const std::string version = hrms::HrmsClient::library_version();
    EXPECT_NE(version.find("Schannel"), std::string::npos) << version;
    const std::vector<std::string> features = hrms::HrmsClient::library_features();
    std::string all;
    for (const std::string& f : features) all += f + " ";
    for (const char* needed : {"SSL", "SSPI", "NTLM", "SPNEGO", "Kerberos"})
        EXPECT_NE(std::find(features.begin(), features.end(), needed), features.end()) << needed << " missing: " << all;
}

// Windows' own list of adapters reads without failing (Wine lists its own), and the networks to sweep
// are planned from it.
TEST(WindowsOnly, the_adapters_windows_lists_are_read) {
    const auto adapters = platform::network_adapters();
    for (const auto& a : adapters)
        std::printf("adapter '%s' ('%s'), ifType %lu, hardware %s\n", a.name.c_str(), a.description.c_str(), a.if_type,
                    a.hardware_interface ? (*a.hardware_interface ? "yes" : "no") : "unknown");
    const ScanPlan plan = this_computers_networks();
    for (const auto& n : plan.networks) std::printf("network %s of %s\n", n.range.c_str(), n.adapter.c_str());
    SUCCEED();
}
