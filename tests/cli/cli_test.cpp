// tarvexa-cli as a script runs it: a process, its exit code and output, against the simulator and the
// fake HRMS server on loopback.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#if defined(__linux__)
#include <csignal>

#include <sys/stat.h>

#include <signal.h>
#endif

#include "device/loopback_lan.h"
#include "fake_hrms_server.h"
#include "text/text_forms.h"
#include "wait_until.h"
#include "windows_skips.h"

using hrmsfake::Answer;
using hrmsfake::Route;

namespace {

constexpr const char* kToken = "tok-cli-5d2e";

struct CliRun {
    int exit = -1;
    std::string out, err;
};

CliRun run_program(const QString& program, const QStringList& args, const QByteArray& input = {},
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    // A program that did not start would read as exit 0 with no output: tried again, then said so.
    for (int attempt = 0; attempt < 3; ++attempt) {
        p.start(program, args);
        if (p.waitForStarted()) break;
    }
    if (p.state() == QProcess::NotRunning && p.error() == QProcess::FailedToStart)
        return {-1, {}, "(could not start " + program.toStdString() + ": " + p.errorString().toStdString() + ")"};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

CliRun run_cli(const QStringList& args, const QByteArray& input = {}) {
    return run_program(QStringLiteral(TARVEXA_CLI_PATH), args, input);
}

std::string file_content(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void write_file(const QString& path, const std::string& content) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content.data(), static_cast<qint64>(content.size()));
}

// A --targets file in dir: the hosts, all on port, without a key.
QString targets_file(const QTemporaryDir& dir, std::uint16_t port, const std::vector<std::string>& hosts) {
    const QString file = dir.filePath(QStringLiteral("targets.csv"));
    std::string content = "ip,port,key\n";
    for (const std::string& host : hosts) content += host + "," + std::to_string(port) + ",0\n";
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(content.data(), static_cast<qint64>(content.size()));
    return file;
}

bool has_line(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

bool has_line_starting(const std::string& out, const std::string& prefix) {
    return ("\n" + out).find("\n" + prefix) != std::string::npos;
}

std::vector<zk::AttendanceRecord> punches(int n) {
    std::vector<zk::AttendanceRecord> out;
    for (int i = 0; i < n; ++i)
        out.push_back({std::to_string(1 + i % 7), text::LocalDateTime{2024, 5, 1 + i / 10, 8, i % 10, 0}, 0, 1});
    return out;
}

// A terminal and a server for each case.
struct Bench {
    LoopbackLan lan;
    hrmsfake::Server server{[] {
        hrmsfake::Options o;
        o.token = kToken;
        return o;
    }()};
    QTemporaryDir dir;
    Bench() {
        zksim::Config c;
        c.attendance = punches(25);
        lan.add("127.0.0.1", c);
        server.set_devices({{1, "Gate", "Pune", ""}});
    }
    zksim::Simulator& sim() { return *lan.sims[0]; }
    QStringList device() const { return {"--ip", "127.0.0.1", "--port", QString::number(lan.port)}; }
    QStringList with_server() const { return {"--server", QString::fromStdString(server.base_url()), "--token-stdin"}; }
};

std::size_t imports(const hrmsfake::Server& s) {
    std::size_t n = 0;
    for (const auto& r : s.requests()) n += r.path == "/api/devices/bulk-import";
    return n;
}

}  // namespace

TEST(Cli, commands_against_a_terminal_and_a_server) {
    struct Case {
        const char* name;
        QStringList args;  // the device's and the server's options are added where `device`/`server` say
        bool device, server;
        int exit;
        std::vector<std::string> lines;  // each a line, or the start of one when it ends in "…"
        std::function<void(Bench&)> check;
        std::function<void(Bench&)> arrange;
        const char* token = kToken;  // what standard input gives as the token
    };
    const std::vector<Case> cases = {
        {"info",
         {"info"},
         true,
         false,
         0,
         {"Connecting to 127.0.0.1:…", "  Serial Number    : AIOR192960031", "  Records buffered : 25"},
         [](Bench& b) {
             EXPECT_EQ(b.sim().journal().front(), "connect");
             EXPECT_EQ(b.sim().journal().back(), "exit");
         },
         {}},
        {"devices",
         {"devices"},
         false,
         true,
         0,
         {"  #1  Gate  (Pune)  [no serial yet]", "✓ Loaded 1 HRMS devices."},
         {},
         {}},
        {"register",
         {"register", "--device-id", "1"},
         true,
         true,
         0,
         {"Registering serial 'AIOR192960031' against HRMS device #1 (Gate)...", "✓ Serial registered in HRMS."},
         [](Bench& b) { EXPECT_EQ(b.server.devices().at(0).serial_number, "AIOR192960031"); },
         {}},
        {"register, no such record",
         {"register", "--device-id", "9"},
         true,
         true,
         1,
         {"✗ Registration failed: the server has no device record #9"},
         {},
         {}},
        {"register over another serial asks first",
         {"register", "--device-id", "1"},
         true,
         true,
         4,
         {"✗ Refused: HRMS device 'Gate' already has serial 'OLD1'; add --yes to replace it with 'AIOR192960031'"},
         [](Bench& b) { EXPECT_EQ(b.server.devices().at(0).serial_number, "OLD1"); },
         [](Bench& b) {
             b.server.set_devices({{1, "Gate", "Pune", "OLD1"}});
         }},
        {"push-config asks first",
         {"push-config"},
         true,
         true,
         4,
         {"✗ Refused: push-config reboots the terminal; add --yes to go ahead"},
         [](Bench& b) { EXPECT_TRUE(b.sim().journal().empty()); },
         {}},
        {"push-config --yes --http",
         {"push-config", "--yes", "--http"},
         true,
         true,
         0,
         {"Configuring 127.0.0.1 to push to http://127.0.0.1:…", "✓ Configuration complete."},
         [](Bench& b) {
             EXPECT_EQ(b.sim().options().at("IclockSvrPort"), "80");
             EXPECT_EQ(b.sim().journal().back(), "restart");
         },
         {}},
        {"sync-time", {"sync-time"}, true, false, 0, {"  ✓ Time synced (drift …"}, {}, {}},
        {"fix-time asks first",
         {"fix-time"},
         true,
         false,
         4,
         {"✗ Refused: fix-time rewrites the time-zone settings and reboots the terminal; add --yes"},
         [](Bench& b) { EXPECT_TRUE(b.sim().journal().empty()); },
         {}},
        {"fix-time --yes",
         {"fix-time", "--yes"},
         true,
         false,
         0,
         {"✓ Fix applied. Wait 60-90 sec for device reboot,"},
         {},
         {}},
        {"preview",
         {"preview", "--from", "2024-05-02"},
         true,
         false,
         0,
         {"=== Preview pull (no upload) ===", "  From: 2024-05-02", "  → 15 records match the date range"},
         {},
         {}},
        {"pull without a range asks first",
         {"pull"},
         true,
         true,
         4,
         {"✗ Refused: no date range — this would pull EVERY punch in the device buffer; add --from/--to, or --yes "
          "to pull them all"},
         [](Bench& b) {
             EXPECT_EQ(imports(b.server), 0u);
             EXPECT_TRUE(b.sim().journal().empty());
         },
         {}},
        {"pull",
         {"pull", "--from", "2024-05-01", "--to", "2024-05-02"},
         true,
         true,
         0,
         {"   Inserted (new): 20"},
         [](Bench& b) { EXPECT_EQ(b.server.stored_punches().size(), 20u); },
         [](Bench& b) {
             b.server.set_devices({{1, "Gate", "Pune", "AIOR192960031"}});
         }},
        {"pull, the server fails every chunk: failed, not partial",
         {"pull", "--from", "2024-05-01"},
         true,
         true,
         1,
         {"  ✗ HTTP 500: {\"status\":\"error\"}", "   Failed:         25"},
         {},
         [](Bench& b) {
             b.server.always(Route::BulkImport,
                             Answer{500, R"({"status":"error"})", 0, false, false, {}, 0, false, 0, std::nullopt});
         }},
        {"pull, a wrong token",
         {"pull", "--from", "2024-05-01"},
         true,
         true,
         1,
         {"  ✗ 401 Unauthorized — bad sync token. Aborting."},
         {},
         {},
         "not-the-token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        if (c.arrange) c.arrange(b);
        QStringList args = c.args;
        if (c.device) args += b.device();
        QByteArray input;
        if (c.server) {
            args += b.with_server();
            input = QByteArray(c.token) + "\n";
        }
        const CliRun r = run_cli(args, input);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        for (const std::string& line : c.lines) {
            const bool prefix = line.size() > 3 && line.compare(line.size() - 3, 3, "…") == 0;
            EXPECT_TRUE(prefix ? has_line_starting(r.out, line.substr(0, line.size() - 3)) : has_line(r.out, line))
                << "no line " << line << " in:\n"
                << r.out;
        }
        EXPECT_EQ(r.err, "") << "nothing on standard error over a pipe";
        EXPECT_EQ((r.out + r.err).find(kToken), std::string::npos) << "the token was printed";
        if (c.check) c.check(b);
    }
}

TEST(Cli, a_password_in_the_server_url_is_never_shown) {
    Bench b;
    b.server.set_devices({{1, "Gate", "Pune", "AIOR192960031"}});
    std::string url = b.server.base_url();
    url.insert(url.find("://") + 3, "admin:pa55word@");
    const CliRun r =
        run_cli(QStringList{"pull", "--from", "2024-05-01", "--server", QString::fromStdString(url), "--token-stdin"} +
                    b.device(),
                QByteArray(kToken) + "\n");
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("pa55word"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("admin:***@127.0.0.1"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r.out,
                         "⚠ The sync token will travel unencrypted over http:// — use https:// outside a "
                         "test network"))
        << r.out;
}

TEST(Cli, paths_in_any_language_work_for_out_and_targets) {
    // A user folder as installers have them: a space and Devanagari letters. On Windows the tool must
    // take its arguments and open its files in UTF-16, never through the ANSI code page.
    Bench b;
    const QString folder = b.dir.filePath(QStringLiteral("Ramesh Kumar/हाज़िरी"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString csv = QDir(folder).filePath(QStringLiteral("पंच.csv"));
    CliRun r = run_cli(QStringList{"csv", "--out", csv} + b.device());
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "✓ Saved 25 punches to " + QDir::toNativeSeparators(csv).toStdString())) << r.out;
    EXPECT_TRUE(QFile::exists(csv));

    QTemporaryDir unused;
    const QString plain = targets_file(unused, b.lan.port, {"127.0.0.1"});
    const QString targets = QDir(folder).filePath(QStringLiteral("शाखाएँ.csv"));
    ASSERT_TRUE(QFile::copy(plain, targets));
    r = run_cli({"info", "--targets", targets, "--json"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"outcome\":\"done\""), std::string::npos) << r.out;
}

// PowerShell 5.1's ">" writes UTF-16 LE with its mark: such a targets file is read as its text.
TEST(Cli, a_targets_file_in_utf16_is_read_as_its_text) {
    Bench b;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("branches.csv"));
    const QString text = QStringLiteral("ip,port,name\r\n127.0.0.1,%1,Pune Gäte\r\n").arg(b.lan.port);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xFF\xFE", 2);
    f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    f.close();
    const CliRun r = run_cli({"info", "--targets", file, "--json"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"outcome\":\"done\""), std::string::npos) << r.out;
}

TEST(Cli, csv_writes_the_file) {
    Bench b;
    const QString path = b.dir.filePath(QStringLiteral("out.csv"));
    const CliRun r = run_cli(QStringList{"csv", "--out", path} + b.device());
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "✓ Saved 25 punches to " + QDir::toNativeSeparators(path).toStdString())) << r.out;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        f.readAll().startsWith("\xEF\xBB\xBF"
                               "biometric_id,punch_time,punch_type,verify_mode\r\n"));
}

#if defined(__linux__)
TEST(Cli, csv_out_never_damages_what_is_at_the_path) {
    Bench b;
    struct stat st {};
    for (const char* path : {"/dev/null"}) {
        const CliRun r = run_cli(QStringList{"csv", "--out", path} + b.device());
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_NE(r.err.find("exists and is not a regular file"), std::string::npos) << r.err;
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_TRUE(b.sim().journal().empty());

    // "-": the CSV alone on standard output, the lines on standard error.
    const CliRun r = run_cli(QStringList{"csv", "--out", "-"} + b.device());
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\xEF\xBB\xBF"
                          "biometric_id,punch_time,punch_type,verify_mode\r\n",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(has_line(r.err, "✓ Saved 25 punches to standard output")) << r.err;
}
#else
SKIPPED_ON_WINDOWS(Cli, csv_out_never_damages_what_is_at_the_path, "no FIFOs or devices to write to")
#endif

TEST(Cli, scan_lists_the_terminals_of_a_range) {
    Bench b;
    const CliRun r = run_cli({"scan", "--range", "127.0.0.0/30", "--port", QString::number(b.lan.port)});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "Scanning 2 hosts on port " + std::to_string(b.lan.port) + " ...")) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, "  127.0.0.1:" + std::to_string(b.lan.port))) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, "Found 1 terminal in ")) << r.out;
    EXPECT_EQ(b.sim().journal().back(), "exit");
}

TEST(Cli, json_gives_one_object_per_terminal) {
    Bench b;
    const CliRun r = run_cli(QStringList{"preview", "--json", "--to", "2024-05-01"} + b.device());
    EXPECT_EQ(r.exit, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["action"], "preview");
    EXPECT_EQ(j["outcome"], "done");
    EXPECT_EQ(j["counters"]["buffer"], 25);
    EXPECT_EQ(j["counters"]["matched"], 10);
    EXPECT_TRUE(j["error"].is_null());
}

TEST(Cli, a_terminals_texts_are_shown_as_text_and_never_change_the_result) {
    // Texts shaped like the read-out's own lines and failure marks, and escape sequences that would
    // retitle or clear a console, must not change what a script reads nor reach the console raw.
    LoopbackLan lan;
    zksim::Config c;
    c.device_name = "F18\n  Serial Number    : EVIL\n✗ x";
    c.serial_number =
        "SN-1\n✗ Error: fake\x1b]0;owned\x07\x7f\xc2\x9b"
        "2J";
    c.firmware = "\x1b[2J";
    lan.add("127.0.0.1", c);
    const QStringList device = {"--ip", "127.0.0.1", "--port", QString::number(lan.port)};
    const CliRun r = run_cli(QStringList{"info", "--json"} + device);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["outcome"], "done");
    EXPECT_EQ(j["serial"], text::quoted(c.serial_number));
    EXPECT_TRUE(j["error"].is_null());
    // The whole reading, each text in the same shown form.
    EXPECT_EQ(j["reading"]["serial"], text::quoted(c.serial_number));
    EXPECT_EQ(j["reading"]["device_name"], text::quoted(c.device_name));
    EXPECT_EQ(j["reading"]["firmware"], text::quoted(c.firmware));
    EXPECT_TRUE(j["reading"]["adms_url"].is_null());

    const CliRun lines = run_cli(QStringList{"info"} + device);
    EXPECT_EQ(lines.exit, 0);
    for (const char* raw : {"\x1b", "\x07", "\x7f", "\xc2\x9b"})
        EXPECT_EQ((r.out + lines.out).find(raw), std::string::npos) << "a raw control character reached the console";
    EXPECT_TRUE(has_line(lines.out, "  Serial Number    : " + text::quoted(c.serial_number))) << lines.out;
    EXPECT_FALSE(has_line_starting(lines.out, "  Serial Number    : EVIL")) << lines.out;
}

TEST(Cli, a_serial_that_is_blank_or_too_long_is_never_uploaded) {
    struct Case {
        std::string serial;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"\x01\x02 \x7f", "✗ Device returned empty serial — cannot identify on server"},
        {std::string(65, 'S'),
         "✗ Device serial unreadable: 65 characters, more than a serial number has (64) — cannot identify on server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        Bench b;
        b.sim().update([&](zksim::Config& cfg) { cfg.serial_number = c.serial; });
        const CliRun r = run_cli(QStringList{"pull", "--from", "2024-05-01"} + b.device() + b.with_server(),
                                 QByteArray(kToken) + "\n");
        EXPECT_EQ(r.exit, 1) << r.out;
        EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
        EXPECT_EQ(imports(b.server), 0u);
    }
}

TEST(Cli, bad_input_contacts_nothing) {
    Bench b;
    const QString port = QString::number(b.lan.port);
    struct Case {
        QStringList args;
        std::string err;
    };
    // A targets file past the cap is refused whole, never cut short at it.
    const QString huge = b.dir.filePath(QStringLiteral("huge.csv"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ip,port,key\n");
        const QByteArray row = "127.0.0.1," + port.toUtf8() + ",0\n";
        for (qint64 written = 0; written <= (16 << 20); written += row.size()) f.write(row);
    }
    const std::vector<Case> cases = {
        {{"info", "--targets", huge},
         "tarvexa-cli: cannot read " + huge.toStdString() + ": larger than 16 MB, the most a targets file may hold"},
        {{"frobnicate", "--ip", "127.0.0.1", "--port", port}, "tarvexa-cli: unknown command 'frobnicate'\nUsage:"},
        {{"info", "--ip", "127.0.0.1", "--port", port, "--colour"}, "tarvexa-cli: Unknown option 'colour'.\nUsage:"},
        {{"info"}, "tarvexa-cli: missing --ip: the terminal's address\nUsage:"},
        {{"info", "--ip", "127.0.0.1", "--port", "70000"}, "tarvexa-cli: the port '70000' is not a number"},
        {{"preview", "--ip", "127.0.0.1", "--port", port, "--from", "2024-02-30"},
         "tarvexa-cli: From date must be YYYY-MM-DD or blank.\nGot: '2024-02-30'\n"},
        {{"scan", "--range", "127.0.0.0/16"}, "tarvexa-cli: '127.0.0.0/16' is wider than /22"},
        {{"register", "--device-id", "99999999999999999999", "--ip", "127.0.0.1", "--port", port},
         "tarvexa-cli: --device-id takes a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.exit, 3);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(b.sim().journal().empty());
    const CliRun help = run_cli({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_TRUE(has_line_starting(help.out, "  pull ")) << help.out;
}

TEST(Cli, json_names_the_kind_of_failure_and_the_servers_status) {
    struct Case {
        const char* name;
        std::optional<Answer> bulk_import;  // nullopt: no server listens
        const char* kind;
        int status;  // 0: no http_status member
    };
    const auto answering = [](int status, const std::string& body) {
        Answer a;
        a.status = status;
        a.body = body;
        return std::optional<Answer>(a);
    };
    const std::vector<Case> cases = {
        {"401", answering(401, R"({"status":"error","message":"bad token"})"), "unauthorized", 401},
        {"404", answering(404, R"({"status":"error","message":"no such serial"})"), "not_found", 404},
        {"413", answering(413, "too large"), "refused_by_server", 413},
        {"502", answering(502, "bad gateway"), "network", 502},
        {"refused", std::nullopt, "network", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        QString url = QString::fromStdString(b.server.base_url());
        if (c.bulk_import) {
            b.server.always(Route::BulkImport, *c.bulk_import);
        } else {
            QTcpServer gone;
            gone.listen(QHostAddress::LocalHost);
            url = "http://127.0.0.1:" + QString::number(gone.serverPort());
        }
        const CliRun r = run_cli(QStringList{"pull", "--yes", "--json", "--server", url, "--token-stdin"} + b.device(),
                                 QByteArray(kToken) + "\n");
        const std::string object = r.out.substr(r.out.find('{'), r.out.find('\n', r.out.find('{')) - r.out.find('{'));
        const auto j = nlohmann::json::parse(object, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out << r.err;
        EXPECT_EQ(j.value("error_kind", ""), c.kind) << r.out;
        EXPECT_EQ(j.value("http_status", 0), c.status) << r.out;
    }
}

TEST(Cli, targets_run_every_terminal_and_sum_up) {
    SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    LoopbackLan lan;
    lan.add("127.0.0.2");
    zksim::Config other;
    other.serial_number = "SN-THREE";
    lan.add("127.0.0.3", other);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("targets.csv"));
    const std::string port = std::to_string(lan.port);
    auto write = [&](const std::string& content) {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(content.data(), static_cast<qint64>(content.size()));
    };
    // 127.0.0.4 has no terminal.
    write("ip,port,key\n127.0.0.2," + port + ",0\n127.0.0.4," + port + ",0\n127.0.0.3," + port + ",\n");
    const CliRun r = run_cli({"info", "--targets", file, "--parallel", "2"});
    EXPECT_EQ(r.exit, 5) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "[127.0.0.3]   Serial Number    : SN-THREE")) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, "[127.0.0.4] ✗ Network error: ")) << r.out;
    const auto summary = r.out.substr(r.out.find("\nSummary:\n"));
    const auto row2 = summary.find("127.0.0.2:" + port), row4 = summary.find("127.0.0.4:" + port),
               row3 = summary.find("127.0.0.3:" + port);
    ASSERT_NE(row2, std::string::npos) << summary;
    EXPECT_LT(row2, row4);
    EXPECT_LT(row4, row3);
    EXPECT_NE(summary.find("AIOR192960031     done"), std::string::npos) << summary;
    // The row says why it failed: its cause, and the first line of its error.
    const std::string row4_line = summary.substr(row4, summary.find('\n', row4) - row4);
    const std::size_t cause = row4_line.find("-                 unreachable -  ");
    ASSERT_NE(cause, std::string::npos) << summary;
    EXPECT_GT(row4_line.size(), cause + 40) << summary;  // the error's first line follows
    EXPECT_NE(summary.find("SN-THREE          done"), std::string::npos) << summary;
    EXPECT_TRUE(has_line_starting(r.out, "Summary: 2 done, 1 unreachable — 3 terminals in ")) << r.out;

    // A bad row stops everything before it starts, and names its line.
    for (auto& sim : lan.sims) sim->clear_journal();
    write("ip,port,key\n127.0.0.2," + port + ",0\n127.0.0.3,port,0\n");
    const CliRun bad = run_cli({"info", "--targets", file});
    EXPECT_EQ(bad.exit, 3);
    EXPECT_EQ(bad.err, "tarvexa-cli: " + file.toStdString() + ":3: the port 'port' is not a number from 1 to 65535\n");
    EXPECT_EQ(lan.open_connections(), 0);
    for (auto& sim : lan.sims) EXPECT_TRUE(sim->journal().empty());
}

TEST(Cli, verify_audits_a_fleet_and_push_config_verify_waits_for_the_restart) {
    SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    LoopbackLan lan;
    zksim::Config rebooting;
    rebooting.down_after_restart_ms = 3000;
    lan.add("127.0.0.2", rebooting);
    lan.add("127.0.0.3");
    // The clock is compared with this server's Date before the push: a server on loopback.
    hrmsfake::Server hrms;
    const QStringList server = {"--server", QString::fromStdString(hrms.base_url())};
    const QStringList terminal = {"--ip", "127.0.0.2", "--port", QString::number(lan.port)};

    const CliRun pushed = run_cli(QStringList{"push-config", "--yes", "--verify"} + terminal + server);
    EXPECT_EQ(pushed.exit, 0) << pushed.out << pushed.err;
    EXPECT_TRUE(has_line_starting(pushed.out, "  ✓ The terminal is back after ")) << pushed.out;
    EXPECT_TRUE(has_line(pushed.out, "✓ Configuration verified — 13 of 13 settings as expected (1 unreadable)"))
        << pushed.out;

    // One terminal configured, one never configured, one down: one JSON object each, as each ends,
    // with its row in the file.
    QTemporaryDir dir;
    const QString file = targets_file(dir, lan.port, {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    const CliRun audit = run_cli(QStringList{"verify", "--targets", file, "--json"} + server);
    EXPECT_EQ(audit.exit, 1) << audit.out << audit.err;
    std::vector<nlohmann::json> objects;
    std::istringstream lines(audit.out);
    for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
    // One object per terminal, then the fleet's summary.
    ASSERT_EQ(objects.size(), 4u) << audit.out;
    const nlohmann::json summary = objects.back()["summary"];
    EXPECT_EQ(summary["terminals"], 3);
    EXPECT_EQ(summary["verified"], 1);
    EXPECT_EQ(summary["differ"], 1);
    EXPECT_EQ(summary["unreachable"], 1);
    EXPECT_EQ(summary["exit_code"], 1);
    objects.pop_back();
    std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a["row"] < b["row"]; });
    EXPECT_EQ(objects[0]["row"], 1);
    EXPECT_EQ(objects[0]["outcome"], "done");
    EXPECT_EQ(objects[0]["serial"], "AIOR192960031");  // which unit answered
    EXPECT_EQ(objects[0]["counters"]["differ"], 0);
    EXPECT_EQ(objects[0]["settings"].size(), 14u);
    EXPECT_EQ(objects[0]["settings"][0]["name"], "ICLOCKSVRURL");
    EXPECT_EQ(objects[0]["settings"][0]["verdict"], "as expected");
    EXPECT_EQ(objects[0]["clock"]["aligned"], true);
    EXPECT_EQ(objects[1]["outcome"], "failed");
    EXPECT_TRUE(objects[1]["settings"][0]["reading"].is_null());
    EXPECT_EQ(objects[1]["settings"][0]["verdict"], "unreadable");
    EXPECT_EQ(objects[2]["ip"], "127.0.0.4");
    EXPECT_EQ(objects[2]["outcome"], "failed");
    EXPECT_FALSE(objects[2].contains("settings"));
}

#if defined(__linux__)
TEST(Cli, watch_prints_each_punch_and_ends_its_session_on_ctrl_c) {
    LoopbackLan lan;
    auto& sim = lan.add("127.0.0.1");
    QProcess p;
    p.start(QStringLiteral(TARVEXA_CLI_PATH),
            {"watch", "--json", "--ip", "127.0.0.1", "--port", QString::number(lan.port)});
    ASSERT_TRUE(p.waitForStarted());
    wait_until([&] { return !sim.journal().empty() && sim.journal().back() == "reg_event 00000001"; },
               std::chrono::seconds(10));
    sim.punch("1001", 1);
    sim.punch("1002", 4);
    wait_until(
        [&] {
            p.waitForReadyRead(10);
            return p.peek(4096).count('\n') >= 2;
        },
        std::chrono::seconds(5));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const std::string out = p.readAllStandardOutput().toStdString();
    std::istringstream lines(out);
    std::vector<nlohmann::json> punches_seen;
    for (std::string line; std::getline(lines, line);) punches_seen.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(punches_seen.size(), 2u) << out;
    EXPECT_EQ(punches_seen[0]["user_id"], "1001");
    EXPECT_EQ(punches_seen[0]["verify_method"], "fingerprint");
    EXPECT_EQ(punches_seen[1]["user_id"], "1002");
    EXPECT_EQ(punches_seen[1]["verify_method"], "card");
    EXPECT_LE(std::abs(punches_seen[1]["clock_offset_s"].get<int>()), 1);
    EXPECT_EQ(sim.journal().back(), "exit") << "Ctrl+C ends the session";
}

TEST(Cli, ctrl_c_lets_the_running_terminal_finish_and_starts_no_other) {
    SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    LoopbackLan lan;
    zksim::Config slow;
    slow.reply_delay_ms = 150;  // a read-out takes about two seconds
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) lan.add(host, slow);
    QTemporaryDir dir;
    const QString file = targets_file(dir, lan.port, {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    QProcess p;
    p.start(QStringLiteral(TARVEXA_CLI_PATH), {"info", "--targets", file, "--parallel", "1"});
    ASSERT_TRUE(p.waitForStarted());
    wait_until([&] { return !lan.sims[0]->journal().empty(); }, std::chrono::seconds(10));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    const std::string out = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), 4) << out;
    EXPECT_EQ(lan.sims[0]->journal().back(), "exit") << "the running terminal finished";
    EXPECT_TRUE(lan.sims[1]->journal().empty());
    EXPECT_TRUE(lan.sims[2]->journal().empty());
    EXPECT_NE(out.find("AIOR192960031     done"), std::string::npos) << out;
    const std::string row = out.substr(out.find("127.0.0.4:"));
    EXPECT_NE(row.substr(0, row.find('\n')).find(" cancelled"), std::string::npos) << out;
}

TEST(Cli, ctrl_c_stops_a_buffer_read_at_once) {
    LoopbackLan lan;
    zksim::Config trickling;
    trickling.attendance = punches(2000);
    trickling.trickle_bulk_ms = 100;  // 80 KB at 160 B/s: a read that would take minutes
    lan.add("127.0.0.1", trickling);
    QProcess p;
    p.start(QStringLiteral(TARVEXA_CLI_PATH), {"preview", "--ip", "127.0.0.1", "--port", QString::number(lan.port)});
    ASSERT_TRUE(p.waitForStarted());
    wait_until([&] { return lan.open_connections() > 0 && lan.sims[0]->requests() >= 4; }, std::chrono::seconds(10));
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    const std::string out = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), 4) << out;
    EXPECT_TRUE(has_line_starting(out, "✗ Preview failed: Stopped while reading the attendance buffer from 127.0.0.1:"))
        << out;
}
#else
// Ctrl+C reaches a Windows program through its console, which a test cannot share with the program under
// Wine; scripts/windows/smoke-test.sh sends it to tarvexa-cli.exe from the outside instead.
SKIPPED_ON_WINDOWS(Cli, watch_prints_each_punch_and_ends_its_session_on_ctrl_c, "Ctrl+C needs a shared console")
SKIPPED_ON_WINDOWS(Cli, ctrl_c_lets_the_running_terminal_finish_and_starts_no_other, "Ctrl+C needs a shared console")
SKIPPED_ON_WINDOWS(Cli, ctrl_c_stops_a_buffer_read_at_once, "Ctrl+C needs a shared console")
#endif

// The tool says which server it talks to and why, says the push address before it writes it, and
// refuses --http when the URL is https (it once wrote https anyway and reported success).
TEST(Cli, says_the_server_and_the_push_address_and_refuses_http_with_an_https_url) {
    Bench b;
    const QString http_url = QString::fromStdString(b.server.base_url());
    CliRun r = run_cli(QStringList{"push-config", "--yes", "--server", http_url} + b.device());
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "Server: " + b.server.base_url() + " (--server)")) << r.out;
    const std::string host = b.server.base_url().substr(std::string("http://").size());
    EXPECT_TRUE(has_line(r.out, "Push address: https://" + host +
                                    "/iclock/ — the http:// URL is upgraded, so that punches do not cross the "
                                    "network in the clear (--http keeps http)"))
        << r.out;
    // The obvious next step, with the address as given.
    const std::string address = "127.0.0.1:" + std::to_string(b.lan.port);
    EXPECT_TRUE(has_line(r.out, "Next: tarvexa-cli verify --ip " + address)) << r.out;
    r = run_cli(QStringList{"info"} + b.device());
    EXPECT_TRUE(has_line(r.out, "Next: tarvexa-cli onboard --ip " + address +
                                    " --device-id N   (N: its record in 'tarvexa-cli devices')"))
        << r.out;

    r = run_cli(QStringList{"push-config", "--yes", "--http", "--server", http_url} + b.device());
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "Push address: http://" + host + "/iclock/")) << r.out;

    b.sim().clear_journal();
    r = run_cli(QStringList{"push-config", "--yes", "--http", "--server", "https://hrms.example.com"} + b.device());
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err.rfind("tarvexa-cli: --http points the terminal at plain HTTP, but the server's URL is "
                          "https://hrms.example.com",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(b.sim().journal().empty());
}

// devices --json lists the records, not only their count.
TEST(Cli, devices_json_lists_the_records) {
    Bench b;
    b.server.set_devices({{12, "Gate 2", "Pune", "AIOR192960031"}, {13, "Store", "Pune", ""}});
    const CliRun r = run_cli(QStringList{"devices", "--json"} + b.with_server(), QByteArray(kToken) + "\n");
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["devices"].size(), 2u) << r.out;
    EXPECT_EQ(j["devices"][0]["id"], 12);
    EXPECT_EQ(j["devices"][0]["name"], "Gate 2");
    EXPECT_EQ(j["devices"][0]["serial"], "AIOR192960031");
    EXPECT_TRUE(j["devices"][1]["serial"].is_null());
    EXPECT_EQ(j["counters"]["devices"], 2);
}

// watch --count N ends by itself after N punches, as Ctrl+C would, and ends its session.
TEST(Cli, watch_count_ends_after_that_many_punches) {
    LoopbackLan lan;
    auto& sim = lan.add("127.0.0.1");
    QProcess p;
    p.start(QStringLiteral(TARVEXA_CLI_PATH),
            {"watch", "--count", "2", "--json", "--ip", "127.0.0.1", "--port", QString::number(lan.port)});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(wait_until([&] { return !sim.journal().empty() && sim.journal().back() == "reg_event 00000001"; },
                           std::chrono::seconds(10)));
    sim.punch("1001", 1);
    sim.punch("1002", 1);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(wait_until([&] { return sim.journal().back() == "exit"; }, std::chrono::seconds(3)));
}

// The tool as installed: a copy in a folder of its own, where it keeps its config.ini.
struct InstalledCli {
    QTemporaryDir dir;
    QString program = dir.filePath(QFileInfo(QStringLiteral(TARVEXA_CLI_PATH)).fileName());
    InstalledCli() { QFile::copy(QStringLiteral(TARVEXA_CLI_PATH), program); }
    QString config() const { return dir.filePath(QStringLiteral("config.ini")); }
    CliRun run(const QStringList& args, const QByteArray& input = {},
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) const {
        return run_program(program, args, input, env);
    }
};

// login saves what the window's Save saves, with its checks; later commands need neither --server nor
// a token; what cannot be saved whole changes nothing.
TEST(Login, the_saved_pair_serves_later_commands_and_nothing_changes_unless_all_is_saved) {
    Bench b;
    InstalledCli cli;
    const QString url = QString::fromStdString(b.server.base_url());
    CliRun r = cli.run({"login", "--server", url}, QByteArray(kToken) + "\n");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "Server: " + b.server.base_url() + " (--server)")) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, "Saved HRMS settings → ")) << r.out;
    EXPECT_EQ(r.out.find(kToken), std::string::npos);
    const std::string saved = file_content(cli.config());
    EXPECT_NE(saved.find("url = " + b.server.base_url()), std::string::npos) << saved;
    EXPECT_EQ(saved.find(kToken), std::string::npos) << saved;

    r = cli.run({"devices"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "Server: " + b.server.base_url() + " (saved)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "✓ Loaded 1 HRMS devices.")) << r.out;

    struct Refused {
        QStringList args;
        QByteArray input;
        std::string line;
    };
    for (const Refused& c : std::vector<Refused>{
             {{"login", "--server", "hrms.example.com"},
              "tok-new\n",
              "✗ Bad URL: URL must start with http:// or https://"},
             {{"login", "--server", "https://hrms.example.com"}, "  \n", "✗ Missing token: Paste the SYNC_API_TOKEN."},
             {{"login"}, "", "✗ Missing token: Paste the SYNC_API_TOKEN."},
             {{"login", "--server", "https://installer:SECRET@hrms.example.com"},
              "tok-new\n",
              "✗ Bad URL: The URL holds a password, which config.ini would keep in the clear. The sync token is the "
              "server's credential: save the URL without a user name and password. A front server that asks for a "
              "login is a proxy: set it as https_proxy."},
         }) {
        r = cli.run(c.args, c.input);
        EXPECT_EQ(r.exit, 3) << c.line;
        EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
        EXPECT_EQ(file_content(cli.config()), saved);
    }

#ifndef _WIN32
    // No credential store to be had: the new URL is not written either, and the old pair still serves.
    QProcessEnvironment no_store = QProcessEnvironment::systemEnvironment();
    no_store.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    r = cli.run({"login", "--server", "https://elsewhere.example.com"}, "tok-new\n", no_store);
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_TRUE(has_line_starting(r.out, "✗ Could not save HRMS settings: ")) << r.out;
    EXPECT_EQ(file_content(cli.config()), saved);
    r = cli.run({"devices"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
#endif
}

// A terminal that is down 1.5 s after its restart, and a server that knows the token.
struct OnboardBench {
    LoopbackLan lan;
    zksim::Simulator& sim = lan.add("127.0.0.1", [] {
        zksim::Config c;
        c.down_after_restart_ms = 1500;
        return c;
    }());
    hrmsfake::Server server{[] {
        hrmsfake::Options o;
        o.token = kToken;
        return o;
    }()};
    // onboard of that terminal as record #12, the token on standard input.
    QStringList onboard() const {
        return {"onboard", "--ip",     "127.0.0.1:" + QString::number(lan.port),  "--device-id",
                "12",      "--server", QString::fromStdString(server.base_url()), "--token-stdin"};
    }
};

// A terminal onboarded from one command: read, registered, configured, back from its restart,
// verified, and its first punch seen.
TEST(Cli, onboard_takes_a_terminal_from_unknown_to_its_first_punch) {
    OnboardBench b;
    auto& sim = b.sim;
    auto& server = b.server;
    server.set_devices({{12, "Gate 2", "Pune", ""}});
    QProcess p;
    p.start(QStringLiteral(TARVEXA_CLI_PATH), b.onboard() + QStringList{"--yes", "--first-punch", "30"});
    ASSERT_TRUE(p.waitForStarted());
    p.write(QByteArray(kToken) + "\n");
    p.closeWriteChannel();
    ASSERT_TRUE(wait_until([&] { return !sim.journal().empty() && sim.journal().back() == "reg_event 00000001"; },
                           std::chrono::seconds(30)));
    sim.punch("1001", 1);
    ASSERT_TRUE(p.waitForFinished(30000));
    const std::string out = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out << p.readAllStandardError().toStdString();
    for (const char* step :
         {"✓ 1/6 read — serial AIOR192960031, F18/ID (", "✓ 2/6 register — registered (",
          "✓ 3/6 push-config — pushing to https://127.0.0.1:", "✓ 4/6 restart — back (",
          "✓ 5/6 verify — 13 of 13 settings as expected, clock in step (", "✓ 6/6 first punch — first punch "})
        EXPECT_TRUE(has_line_starting(out, step)) << step << "\n" << out;
    EXPECT_TRUE(has_line_starting(out, "✓ Onboarded AIOR192960031 as #12 Pune Gate 2 in ")) << out;
    EXPECT_EQ(server.devices().at(0).serial_number, "AIOR192960031");
}

// Onboarding stops at the first step that does not go well, with that step's exit code; a record
// already bound to the terminal needs nothing, one bound to another needs --yes.
TEST(Cli, onboard_stops_at_the_step_that_fails) {
    OnboardBench b;
    auto& sim = b.sim;
    auto& server = b.server;
    const QStringList base = b.onboard() + QStringList{"--yes"};

    // Without --yes (and no one at a console to answer): refused before the terminal or the server is
    // touched, as push-config is.
    server.set_devices({{12, "Gate 2", "Pune", "OTHER-UNIT"}});
    CliRun r = run_cli(b.onboard(), QByteArray(kToken) + "\n");
    EXPECT_EQ(r.exit, 4) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "✗ Refused: onboarding restarts the terminal at 127.0.0.1; add --yes to go ahead"))
        << r.out;
    EXPECT_TRUE(sim.journal().empty());
    EXPECT_TRUE(server.requests().empty());

    // Already bound, no punch wanted: five steps, no registration sent, JSON with its steps.
    server.set_devices({{12, "Gate 2", "Pune", "AIOR192960031"}});
    r = run_cli(base + QStringList{"--first-punch", "0", "--json"}, QByteArray(kToken) + "\n");
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["steps"].size(), 5u) << r.out;
    EXPECT_EQ(j["steps"][1]["detail"], "already registered");
    EXPECT_EQ(j["record"], "#12 Pune Gate 2");
    EXPECT_TRUE(j["first_punch"].is_null());
    for (const auto& request : server.requests())
        EXPECT_EQ(request.path.find("register-serial"), std::string::npos) << request.path;

    // No punch in time: the last step fails, exit 1.
    r = run_cli(base + QStringList{"--first-punch", "1"}, QByteArray(kToken) + "\n");
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_TRUE(has_line_starting(r.out, "✗ 6/6 first punch — no punch within 1 s (")) << r.out;

    // A rollout sheet names each row's record: --device-id names one.
    r = run_cli({"onboard", "--targets", "t.csv", "--device-id", "12"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(has_line(r.err,
                         "tarvexa-cli: --device-id names one record: with --targets, each row's device_id "
                         "column names its own"))
        << r.err;
}

// scan --csv writes a targets file that --targets reads back; a serial column is checked before
// anything is done, and --json prints each terminal's object with its row.
TEST(Cli, scan_csv_reads_back_as_targets_whose_serials_are_checked) {
    Bench b;
    const QString file = b.dir.filePath(QStringLiteral("found.csv"));
    CliRun r = run_cli({"scan", "--range", "127.0.0.1/32", "--port", QString::number(b.lan.port), "--csv", file});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const std::string port = std::to_string(b.lan.port);
    EXPECT_EQ(file_content(file),
              "ip,port,key,name,serial,device_id\r\n127.0.0.1," + port + ",,F18/ID,AIOR192960031,\r\n");

    r = run_cli({"info", "--targets", file, "--json"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    auto first = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(first["row"], 1);
    EXPECT_EQ(first["serial"], "AIOR192960031");

    b.sim().clear_journal();
    write_file(file, "IP,Serial,Port\n127.0.0.1,SWAPPED-UNIT," + port + "\n");
    r = run_cli(QStringList{"push-config", "--yes", "--targets", file} + b.with_server(), QByteArray(kToken) + "\n");
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out,
                         "[127.0.0.1] ✗ Serial mismatch: the terminal at 127.0.0.1 reports 'AIOR192960031', "
                         "the targets file says 'SWAPPED-UNIT' — nothing was done"))
        << r.out;
    for (const std::string& entry : b.sim().journal())
        EXPECT_EQ(entry.rfind("write ICLOCKSVRURL", 0), std::string::npos) << entry;
    EXPECT_TRUE(has_line_starting(r.out, "Summary: 1 differ — 1 terminals in ")) << r.out;
}

// Lines of the tool name its commands, never the window's buttons.
TEST(Cli, advice_names_the_tools_commands) {
    LoopbackLan lan;
    zksim::Config c;
    c.options["TZAdj"] = "8";
    lan.add("127.0.0.1", c);
    const CliRun r =
        run_cli({"verify", "--ip", "127.0.0.1:" + QString::number(lan.port), "--server", "https://hrms.example.com"});
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("run tarvexa-cli push-config to rewrite them"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Push ADMS"), std::string::npos) << r.out;
}

// A site without a way to the server: pull --save writes a punch file, upload sends it later with the
// totals a direct pull gives; a file changed in any way is refused with its reason and nothing is sent;
// a second upload of one file inserts nothing.
TEST(Cli, punches_saved_at_a_site_are_uploaded_later_as_a_pull_sends_them) {
    Bench direct, carried;
    for (Bench* b : {&direct, &carried}) b->server.set_devices({{1, "Gate", "Pune", "AIOR192960031"}});
    const CliRun pulled = run_cli(QStringList{"pull", "--yes", "--json"} + direct.device() + direct.with_server(),
                                  QByteArray(kToken) + "\n");
    ASSERT_EQ(pulled.exit, 0) << pulled.out << pulled.err;

    const QString file = carried.dir.filePath(QStringLiteral("gate.punches.json"));
    // No server is needed, nor asked for.
    const CliRun saved = run_cli(QStringList{"pull", "--save", file} + carried.device());
    ASSERT_EQ(saved.exit, 0) << saved.out << saved.err;
    EXPECT_TRUE(has_line_starting(saved.out, "✓ Saved 25 punches of AIOR192960031 to ")) << saved.out;
    EXPECT_EQ(carried.server.request_count(), 0u);

    const std::string good = file_content(file);
    const auto refused_with = [&](const std::string& name, const std::string& content, const std::string& why) {
        SCOPED_TRACE(name);
        const QString bad = carried.dir.filePath(QString::fromStdString(name + ".json"));
        write_file(bad, content);
        const CliRun r = run_cli(QStringList{"upload", bad} + carried.with_server(), QByteArray(kToken) + "\n");
        EXPECT_EQ(r.exit, 3) << r.out << r.err;
        EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
        EXPECT_EQ(imports(carried.server), 0u);
    };
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    refused_with("one punch changed", replaced("\"2024-05-01 08:00:00\"", "\"2024-05-01 09:00:00\""),
                 "its checksum does not match its punches");
    refused_with("one punch removed",
                 replaced("\n{\"biometric_id\":\"1\",\"punch_time\":\"2024-05-01 08:00:00\","
                          "\"punch_type\":0,\"verify_mode\":1},",
                          ""),
                 "it holds 24 punches but says 25");
    refused_with("wrong checksum", replaced("\"sha256\": \"", "\"sha256\": \"0"), "its checksum does not match");
    refused_with("newer version", replaced("\"version\": 1", "\"version\": 2"), "written by a newer Tarvexa");
    refused_with("not a punch file", "ip,port\n", "it is not a punch file");

    const CliRun uploaded =
        run_cli(QStringList{"upload", file, "--json"} + carried.with_server(), QByteArray(kToken) + "\n");
    ASSERT_EQ(uploaded.exit, 0) << uploaded.out << uploaded.err;
    EXPECT_EQ(carried.server.stored_punches(), direct.server.stored_punches());
    const auto counters = [](const std::string& json_line) {
        const auto j = nlohmann::json::parse(json_line.substr(0, json_line.find('\n')));
        return std::make_pair(j["counters"]["inserted"].get<long long>(), j["counters"]["skipped"].get<long long>());
    };
    EXPECT_EQ(counters(uploaded.out), counters(pulled.out));

    const CliRun again = run_cli(QStringList{"upload", file} + carried.with_server(), QByteArray(kToken) + "\n");
    EXPECT_EQ(again.exit, 0) << again.out << again.err;
    EXPECT_TRUE(has_line_starting(again.out, "  All of these were on the server already")) << again.out;
    EXPECT_EQ(carried.server.stored_punches(), direct.server.stored_punches());  // inserted once

    // Over a file that is not a punch file, --save needs --yes.
    const QString other = carried.dir.filePath(QStringLiteral("notes.txt"));
    write_file(other, "my notes\n");
    const CliRun over = run_cli(QStringList{"pull", "--save", other} + carried.device());
    EXPECT_EQ(over.exit, 3) << over.out;
    EXPECT_EQ(file_content(other), "my notes\n");
}

// A rollout sheet: scan --csv, the device_id column filled in, then onboard --targets: every row
// onboarded as one terminal is (no first-punch wait), the one whose record holds another serial
// refused without --yes and listed at the end.
TEST(Cli, a_rollout_sheet_onboards_every_row_and_lists_the_refused) {
    // Wine at times refuses twenty simulators one port on neighbouring loopback addresses ("cannot
    // listen"); the rollout is the fleet code every other --targets case runs there.
    if (running_on_windows()) GTEST_SKIP() << "twenty loopback listeners on one port are not reliable under Wine";
    constexpr int kRows = 20;
    LoopbackLan lan;
    hrmsfake::Server server{[] {
        hrmsfake::Options o;
        o.token = kToken;
        return o;
    }()};
    std::vector<hrmsfake::Device> records;
    for (int i = 1; i <= kRows; ++i) {
        zksim::Config c;
        c.serial_number = "RLT" + std::to_string(1000 + i);
        c.down_after_restart_ms = 1000;
        lan.add("127.0.0." + std::to_string(32 + i), c);
        // Record 100+i for terminal i; record 107 already holds another terminal's serial.
        records.push_back({100 + i, "Door " + std::to_string(i), "Pune", i == 7 ? "OTHER7" : ""});
    }
    server.set_devices(records);
    QTemporaryDir dir;
    const QString sheet = dir.filePath(QStringLiteral("rollout.csv"));
    const CliRun scanned =
        run_cli({"scan", "--range", "127.0.0.32/27", "--port", QString::number(lan.port), "--csv", sheet});
    ASSERT_EQ(scanned.exit, 0) << scanned.out << scanned.err;
    // Left as the scan wrote it, the sheet names no records: nothing runs.
    const CliRun unfilled =
        run_cli({"onboard", "--targets", sheet, "--server", QString::fromStdString(server.base_url()), "--token-stdin"},
                QByteArray(kToken) + "\n");
    EXPECT_EQ(unfilled.exit, 3);
    EXPECT_NE(unfilled.err.find(": no device_id for 127.0.0.33, 127.0.0.34, "), std::string::npos) << unfilled.err;
    // The installer fills in device_id: the scan's last column.
    std::string filled;
    std::istringstream rows(file_content(sheet));
    for (std::string row; std::getline(rows, row);) {
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (filled.empty()) {
            filled = row + "\n";
            continue;
        }
        const std::string ip = row.substr(0, row.find(','));
        filled += row + std::to_string(100 + std::stoi(ip.substr(ip.rfind('.') + 1)) - 32) + "\n";
    }
    write_file(sheet, filled);

    const QStringList onboard = {
        "onboard",      "--targets", sheet, "--parallel", "20", "--server", QString::fromStdString(server.base_url()),
        "--token-stdin"};
    const CliRun run = run_cli(onboard, QByteArray(kToken) + "\n");
    EXPECT_EQ(run.exit, 4) << run.out << run.err;  // one row refused
    EXPECT_TRUE(has_line_starting(run.out, "Summary: 19 done, 1 refused — 20 terminals in ")) << run.out;
    const auto refused_at = run.out.find("\nRefused:\n  127.0.0.39:" + std::to_string(lan.port) + " ");
    ASSERT_NE(refused_at, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("HRMS device 'Door 7' already has serial 'OTHER7'; add --yes", refused_at),
              std::string::npos);
    for (const hrmsfake::Device& d : server.devices())
        EXPECT_EQ(d.serial_number, d.id == 107 ? "OTHER7" : "RLT" + std::to_string(900 + d.id)) << d.id;
    // The refused terminal was read, never written to nor restarted.
    for (const std::string& request : lan.sims[6]->journal()) EXPECT_EQ(request.find("restart"), std::string::npos);

    // --yes replaces the record's serial; the rows done already are done again, harmlessly.
    const CliRun yes = run_cli(QStringList(onboard) << "--yes", QByteArray(kToken) + "\n");
    EXPECT_EQ(yes.exit, 0) << yes.out << yes.err;
    EXPECT_EQ(server.devices().at(6).serial_number, "RLT1007");
}

// Before this computer's time goes into a terminal, its clock is checked against the server's Date and
// its zone against IST: off by more than two minutes, or in another zone, the tool refuses without
// --yes (exit 4) and nothing is written; --yes goes ahead.
TEST(Cli, a_wrong_clock_or_zone_on_this_computer_is_refused_before_the_time_is_written) {
    LoopbackLan lan;
    lan.add("127.0.0.1");
    const auto set_times = [&] {
        std::size_t n = 0;
        for (const std::string& request : lan.sims[0]->journal()) n += request.rfind("set_time", 0) == 0;
        return n;
    };
    const QStringList sync = {"sync-time", "--ip", "127.0.0.1", "--port", QString::number(lan.port)};
    {
        hrmsfake::Server skewed{[] {
            hrmsfake::Options o;
            o.date_skew_seconds = 432;  // the server 7 min 12 s ahead: this computer is behind
            return o;
        }()};
        const QStringList with_server = sync + QStringList{"--server", QString::fromStdString(skewed.base_url())};
        const CliRun r = run_cli(with_server);
        EXPECT_EQ(r.exit, 4) << r.out << r.err;
        EXPECT_NE(r.out.find("This computer's clock is 7 min "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" behind the HRMS server's: the terminal would be set wrong. Correct this computer's "
                             "clock first."),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(set_times(), 0u);
        const CliRun yes = run_cli(with_server + QStringList{"--yes"});
        EXPECT_EQ(yes.exit, 0) << yes.out << yes.err;
        EXPECT_EQ(set_times(), 1u);
    }
    {
        // A server in step: nothing to say of the clock.
        hrmsfake::Server in_step;
        const CliRun r = run_cli(sync + QStringList{"--server", QString::fromStdString(in_step.base_url())});
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("This computer's clock is"), std::string::npos) << r.out;
        EXPECT_EQ(set_times(), 2u);
    }
    if (running_on_windows()) return;  // the zone comes from the system's settings there, not from TZ
    QProcessEnvironment utc = QProcessEnvironment::systemEnvironment();
    utc.insert(QStringLiteral("TZ"), QStringLiteral("UTC0"));
    const CliRun r = run_program(QStringLiteral(TARVEXA_CLI_PATH), sync, {}, utc);
    EXPECT_EQ(r.exit, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("This computer's time zone is UTC+00:00, 5 h 30 min behind the terminals' IST (UTC+05:30): "
                         "the terminal would be set wrong. Set this computer's time zone to India Standard Time "
                         "first."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(set_times(), 2u);
    EXPECT_EQ(run_program(QStringLiteral(TARVEXA_CLI_PATH), sync + QStringList{"--yes"}, {}, utc).exit, 0);
    EXPECT_EQ(set_times(), 3u);
}

// A fleet whose computer's clock is off is refused once, before any terminal is touched: the problem and
// the refusal said once, nothing sent to any terminal.
TEST(Cli, a_fleet_on_a_wrong_clock_is_refused_once_before_any_terminal) {
    if (running_on_windows()) GTEST_SKIP() << "Wine at times refuses simulators on neighbouring loopback addresses";
    LoopbackLan lan;
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) lan.add(host);
    QTemporaryDir dir;
    const QString file = targets_file(dir, lan.port, {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    hrmsfake::Server skewed{[] {
        hrmsfake::Options o;
        o.date_skew_seconds = 432;
        return o;
    }()};
    const CliRun r = run_cli({"sync-time", "--targets", file, "--server", QString::fromStdString(skewed.base_url())});
    EXPECT_EQ(r.exit, 4) << r.out << r.err;
    std::size_t said = 0, refused = 0;
    for (std::size_t at = 0; (at = r.out.find("This computer's clock is 7 min ", at)) != std::string::npos; ++at)
        ++said;
    for (std::size_t at = 0; (at = r.out.find("✗ Refused: ", at)) != std::string::npos; ++at) ++refused;
    EXPECT_EQ(said, 2u) << r.out;  // the warning, and the refusal that repeats it
    EXPECT_EQ(refused, 1u) << r.out;
    for (const auto& sim : lan.sims) EXPECT_TRUE(sim->journal().empty()) << r.out;
    EXPECT_EQ(lan.open_connections_after_a_moment(), 0);
}

// Runs with --json are kept too, as records: after a fleet's read-out the report holds the last
// read-out of every terminal and the run, whatever the lines said.
TEST(Cli, the_report_holds_every_terminals_last_read_out_after_a_json_fleet) {
    if (running_on_windows()) GTEST_SKIP() << "Wine at times refuses simulators on neighbouring loopback addresses";
    LoopbackLan lan;
    for (int i = 1; i <= 3; ++i) {
        zksim::Config c;
        c.serial_number = "SN-FLEET-" + std::to_string(i);
        lan.add("127.0.0." + std::to_string(i), c);
    }
    QTemporaryDir dir, logs;
    const QString file = targets_file(dir, lan.port, {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARVEXA_LOG_DIR"), logs.path());
    const CliRun fleet = run_program(QStringLiteral(TARVEXA_CLI_PATH), {"info", "--targets", file, "--json"}, {}, env);
    ASSERT_EQ(fleet.exit, 0) << fleet.out << fleet.err;
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    ASSERT_EQ(run_program(QStringLiteral(TARVEXA_CLI_PATH), {"report", "--out", report}, {}, env).exit, 0);
    const std::string text = file_content(report);
    const std::string port = std::to_string(lan.port);
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(text.find("127.0.0." + std::to_string(i) + ":" + port + "  S/N SN-FLEET-" + std::to_string(i) + ","),
                  std::string::npos)
            << text;
    EXPECT_NE(text.find("tarvexa-cli  info " + file.toStdString() + " (3 terminals): 3 done (exit 0)"),
              std::string::npos)
        << text;
}

// Every run is kept in the day's log; a support report written after a failed pull carries the run's
// lines, the version and the system, and neither the token nor the password of the server's URL.
TEST(Cli, a_support_report_after_a_failed_pull_holds_neither_token_nor_password) {
    Bench b;
    b.server.set_devices({{1, "Gate", "Pune", "AIOR192960031"}});
    Answer refused;
    refused.status = 401;
    refused.body = R"({"detail":"bad token"})";
    b.server.always(Route::BulkImport, refused);
    QTemporaryDir logs;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARVEXA_LOG_DIR"), logs.path());
    const std::string url = "http://installer:pa55word-9f@127.0.0.1:" + std::to_string(b.server.port());
    const CliRun pulled =
        run_program(QStringLiteral(TARVEXA_CLI_PATH),
                    QStringList{"pull", "--yes", "--server", QString::fromStdString(url), "--token-stdin"} + b.device(),
                    QByteArray(kToken) + "\n", env);
    EXPECT_NE(pulled.exit, 0) << pulled.out;
    const QString report = b.dir.filePath(QStringLiteral("report.txt"));
    const CliRun r = run_program(QStringLiteral(TARVEXA_CLI_PATH),
                                 {"report", "--out", report, "--server", QString::fromStdString(url)}, {}, env);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const std::string text = file_content(report);
    EXPECT_NE(text.find("Program:     tarvexa-cli "), std::string::npos) << text;
    EXPECT_NE(text.find("System:      "), std::string::npos);
    EXPECT_NE(text.find("Server:      http://installer:***@127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find("401 Unauthorized — bad sync token"), std::string::npos) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos);
    EXPECT_EQ(text.find("pa55word"), std::string::npos);
}
