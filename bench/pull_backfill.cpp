// Pulls 100,000 punches from the simulator (5 ms per device reply) to the fake HRMS server over HTTPS
// (5 ms per answer), through the window's own back-fill and through tarvexa-cli pull, and prints each
// against an independent floor measured in the same run: the protocol's waits at that latency (what
// the latency adds to the terminal read alone and to curl's posting alone), plus the same terminal
// read at no latency, plus the same 200 bodies posted at no latency by Debian's curl over one
// kept-alive connection. Runs in a private network namespace (it re-runs itself there
// through tests/netns/private_loopback.sh; needs root), once with loopback's 64 KB segments and once
// with an Ethernet-sized MTU of 1500. The test authority is trusted there through a private mount of
// the system's certificate bundle, so the tool and curl verify the server as they would any other.
// The simulator and the server run as their own processes: the CPU and memory figures are the
// client's alone.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "actions/date_range.h"
#include "actions/pull.h"
#include "hrms/hrms_client.h"
#include "zk/client.h"

#include "settings/memory_store.h"
#include "settings/settings.h"
#include "window/app.h"
#include "window/main_form.h"
#include "window/prompter.h"
#include "window/section_device_readout.h"
#include "window/section_punch_backfill.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
static long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
static double cpu_seconds(int who = RUSAGE_SELF) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
#else
static long peak_rss_kib() { return -1; }
static double cpu_seconds(int = 0) { return -1; }
#define RUSAGE_THREAD 0
#define RUSAGE_CHILDREN 0
#endif

namespace {

constexpr int kPunches = 100000;
constexpr int kLatencyMs = 5;
constexpr const char* kSerial = "AIOR192960031";  // the simulator's

class YesPrompter : public Prompter {
public:
    void show_error(const QString& title, const QString& text) override {
        std::fprintf(stderr, "unexpected box: %s: %s\n", qPrintable(title), qPrintable(text));
    }
    bool ask_yes_no(const QString&, const QString&) override { return true; }
    std::optional<QString> ask_save_path(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QStringList ask_open_paths(const QString&, const QString&) override { return {}; }
};

// A helper process that prints one line before it serves; ended with the run.
struct Helper {
    QProcess process;
    QString first_line;
    Helper(const QString& program, const QStringList& args) {
        process.start(program, args);
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(30000)) throw std::runtime_error("no start");
        first_line = QString::fromUtf8(process.readLine()).trimmed();
    }
    ~Helper() {
        process.kill();
        process.waitForFinished(5000);
    }
};

struct Run {
    double seconds = 0;
    double read_seconds = 0;  // until the first chunk was answered (the window only)
    double cpu = 0;
    double ui_cpu = 0;  // of which the UI thread
    double ui_busy_ms = 0;
    QString counts;
    bool complete = false;
};

// A terminal and a server with the given latencies, for one run.
struct Peers {
    Helper device;
    Helper server;
    QString port;
    std::string url;
    Peers(const QString& pki, int device_ms, int server_ms)
        : device(QStringLiteral(ZK_SIM_PATH),
                 {"--port", "0", "--records", QString::number(kPunches), "--delay-ms", QString::number(device_ms)}),
          server(QStringLiteral(HRMS_FAKE_PATH),
                 {"--tls-cert", pki + "/server.pem", "--tls-key", pki + "/server.key", "--latency-ms",
                  QString::number(server_ms), "--device", QStringLiteral("1:Bench:HQ:") + kSerial, "--report"}) {
        port = device.first_line.section(QLatin1Char(':'), 1).section(QLatin1Char(' '), 0, 0);
        url = server.first_line.toStdString();  // the certificate is issued for 127.0.0.1 and localhost
    }
    // The server's last line of counts ("requests=… connections=… handshakes=…").
    QString counts() {
        // The server prints its counts every 50 ms when they changed.
        while (server.process.waitForReadyRead(200)) {
        }
        QString last;
        while (server.process.canReadLine()) last = QString::fromUtf8(server.process.readLine()).trimmed();
        return last;
    }
};

Run window_pull(const QString& pki, int device_ms, int server_ms) {
    Peers peers(pki, device_ms, server_ms);
    QTemporaryDir dir;
    auto store = std::make_shared<MemoryCredentialStore>();
    store->secret = "bench-token";
    QFile ini(dir.filePath(QStringLiteral("config.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(("[hrms]\nurl = " + peers.url + "\n").c_str());
    ini.close();
    QWidget window;
    App app(&window, std::make_unique<Settings>(ini.fileName().toStdString(), store, peers.url),
            std::make_unique<YesPrompter>());
    MainForm form(app);
    form.startup_refresh->stop();
    form.readout->ip_edit->setText(QStringLiteral("127.0.0.1"));
    form.readout->port_edit->setText(peers.port);
    form.backfill->from_edit->clear();
    form.backfill->to_edit->clear();
    window.show();
    // The window is on screen before the click, as it is for an installer: its first painting is not
    // part of the pull.
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // The UI thread's longest stretch without getting to a 2 ms timer, less the 2 ms it waits anyway.
    constexpr int kTickMs = 2;
    QElapsedTimer since_tick;
    double longest_ms = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        longest_ms = std::max(longest_ms, since_tick.nsecsElapsed() / 1e6 - kTickMs);
        since_tick.restart();
    });
    tick.start(kTickMs);
    since_tick.start();

    Run r;
    const double cpu_before = cpu_seconds();
    const double ui_cpu_before = cpu_seconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    form.backfill->action_pull_history();
    // The window's event loop, as the program runs it, until the worker is done.
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, &loop, [&] {
        if (r.read_seconds == 0 && form.backfill->pull_progress->format().startsWith(QStringLiteral("Uploading")))
            r.read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (app.settled()) loop.quit();
    });
    done.start(10);
    loop.exec();
    QCoreApplication::processEvents();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = cpu_seconds() - cpu_before;
    r.ui_cpu = cpu_seconds(RUSAGE_THREAD) - ui_cpu_before;
    r.ui_busy_ms = longest_ms;
    r.complete = app.log_contents().contains(QStringLiteral("Inserted (new): %1").arg(kPunches)) &&
                 app.status_text() == QStringLiteral("● Ready");
    r.counts = peers.counts();
    return r;
}

// tarvexa-cli pull, as a script runs it; its CPU time is that of the finished child.
Run tool_pull(const QString& pki, int device_ms, int server_ms) {
    Peers peers(pki, device_ms, server_ms);
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    Run r;
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    tool.start(QStringLiteral(TOOL_PATH), {"pull", "--ip", "127.0.0.1", "--port", peers.port, "--server",
                                           QString::fromStdString(peers.url), "--token-stdin", "--yes"});
    tool.waitForStarted();
    tool.write("bench-token\n");
    tool.closeWriteChannel();
    tool.waitForFinished(600000);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;  // the peers are still running: the tool's alone
    r.complete = tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    r.counts = peers.counts();
    return r;
}

// The terminal's part of the floor: the same buffer read at no latency, by the same client.
struct Read {
    double seconds = 0;
    std::vector<zk::AttendanceRecord> records;
};
// The pull's talk with the terminal alone: connect, the serial, the buffer, exit.
Read terminal_read(const QString& pki, int device_ms) {
    Peers peers(pki, device_ms, 0);
    Read r;
    const auto start = std::chrono::steady_clock::now();
    zk::Client client({"127.0.0.1", peers.port.toLongLong(), 0, 10000});
    client.connect();
    client.serial_number();
    r.records = client.attendance();
    client.disconnect();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

// The server's part of the floor: the same bodies posted by Debian's curl (at no latency, and at the
// set latency for the waits), one kept-alive connection for them all (curl's --next keeps it), without
// Expect: 100-continue.
double curl_posts(const QString& pki, const std::vector<std::string>& bodies, int server_ms) {
    Peers peers(pki, 0, server_ms);
    QTemporaryDir dir;
    const std::string url = hrms::HrmsClient::bulk_import_url(peers.url);
    std::ofstream config(dir.filePath(QStringLiteral("curl.conf")).toStdString());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string file = dir.filePath(QStringLiteral("body%1.json").arg(i)).toStdString();
        std::ofstream(file, std::ios::binary) << bodies[i];
        if (i > 0) config << "next\n";
        config << "url = \"" << url << "\"\n"
               << "header = \"X-Sync-Token: bench-token\"\nheader = \"Content-Type: application/json\"\n"
               << "header = \"Expect:\"\ndata-binary = \"@" << file << "\"\noutput = \"/dev/null\"\nsilent\n";
    }
    config.close();
    const auto start = std::chrono::steady_clock::now();
    const int rc = QProcess::execute(QStringLiteral("curl"), {"-K", dir.filePath(QStringLiteral("curl.conf"))});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const QString counts = peers.counts();
    if (rc != 0 || !counts.contains(QStringLiteral("connections=1 ")))
        std::fprintf(stderr, "curl: exit %d, %s\n", rc, qPrintable(counts));
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
Run median_run(int n, F run) {
    std::vector<Run> runs;
    for (int i = 0; i < n; ++i) runs.push_back(run());
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    Run m = runs[runs.size() / 2];
    for (const Run& r : runs) m.complete = m.complete && r.complete;
    return m;
}

struct Figures {
    Run window, tool;
    double read0 = 0, curl0 = 0, waits = 0;
    double terminal_waits = 0, server_waits = 0, nominal_waits = 0;
    double floor() const { return waits + read0 + curl0; }
    double nominal_floor() const { return nominal_waits + read0 + curl0; }
};

Figures measure(const QString& pki, int rounds) {
    Figures f;
    window_pull(pki, 0, 0);  // warm-up
    std::vector<double> reads, reads_at_latency, posts, posts_at_latency;
    std::vector<std::string> bodies;
    for (int i = 0; i < rounds; ++i) {
        Read read = terminal_read(pki, 0);
        reads.push_back(read.seconds);
        reads_at_latency.push_back(terminal_read(pki, kLatencyMs).seconds);
        if (bodies.empty()) {
            const auto punches = actions::punches_to_send(read.records, actions::DateRange()).punches;
            for (std::size_t at = 0; at < punches.size(); at += 500) {
                const std::vector<hrms::PunchRecord> chunk(
                    punches.begin() + static_cast<std::ptrdiff_t>(at),
                    punches.begin() + static_cast<std::ptrdiff_t>(std::min(at + 500, punches.size())));
                bodies.push_back(hrms::bulk_import_body(kSerial, chunk, std::nullopt, std::nullopt));
            }
        }
    }
    for (int i = 0; i < rounds; ++i) {
        posts.push_back(curl_posts(pki, bodies, 0));
        posts_at_latency.push_back(curl_posts(pki, bodies, kLatencyMs));
    }
    f.read0 = median(reads);
    f.curl0 = median(posts);
    // The waits as they are: what the latency adds to the same read and the same posts. A peer's
    // 5 ms sleep overshoots a little, and a client pays that like the rest of the wait.
    f.terminal_waits = median(reads_at_latency) - f.read0;
    f.server_waits = median(posts_at_latency) - f.curl0;
    f.waits = f.terminal_waits + f.server_waits;
    const std::size_t dataset = 4 + static_cast<std::size_t>(kPunches) * 40;
    const std::size_t read_chunks = (dataset + 65472 - 1) / 65472;
    // For comparison, the replies times the latency: connect, SDKBuild, serial, free sizes, DATA_WRRQ,
    // one DATA_RDY per chunk, FREE_DATA, exit; then one answer per body.
    const std::size_t device_replies = 4 + 1 + read_chunks + 1 + 1;
    f.nominal_waits = static_cast<double>(device_replies + bodies.size()) * kLatencyMs / 1000.0;
    f.window = median_run(rounds, [&] { return window_pull(pki, kLatencyMs, kLatencyMs); });
    f.tool = median_run(rounds, [&] { return tool_pull(pki, kLatencyMs, kLatencyMs); });
    return f;
}

void print(const char* path, const Figures& f) {
    std::printf("\n== %s ==\n", path);
    std::printf("floor:                  %.3f s = %.3f s waits + %.3f s terminal read + %.3f s curl posting\n",
                f.floor(), f.waits, f.read0, f.curl0);
    std::printf("  waits measured:       %.3f s at the terminal + %.3f s at the server (replies x latency: %.3f s)\n",
                f.terminal_waits, f.server_waits, f.nominal_waits);
    std::printf("%-24s%-14s%-14s\n", "", "window", "tarvexa-cli");
    std::printf("%-24s%-14s%-14s\n", "complete", f.window.complete ? "yes" : "NO", f.tool.complete ? "yes" : "NO");
    std::printf("%-24s%-14.3f%-14.3f\n", "wall time (s)", f.window.seconds, f.tool.seconds);
    std::printf("%-24s%-14.3f%-14.3f(target <= 1.15)\n", "ratio to floor", f.window.seconds / f.floor(),
                f.tool.seconds / f.floor());
    std::printf("%-24s%-14.3f%-14.3f\n", "ratio, nominal waits", f.window.seconds / f.nominal_floor(),
                f.tool.seconds / f.nominal_floor());
    std::printf("%-24s%-14.1f%-14.1f(target <= 25 %%)\n", "client CPU, % of wall",
                100 * f.window.cpu / f.window.seconds, 100 * f.tool.cpu / f.tool.seconds);
    std::printf("%-24s%-14s%-14s\n", "server counts", qPrintable(f.window.counts.section(' ', 2)),
                qPrintable(f.tool.counts.section(' ', 2)));
    std::printf(
        "window: first chunk answered after %.3f s; UI thread %.3f s CPU, longest busy %.1f ms "
        "(target <= 50 ms)\n",
        f.window.read_seconds, f.window.ui_cpu, f.window.ui_busy_ms);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __linux__
    if (!std::getenv("TARVEXA_PRIVATE_LOOPBACK")) {
        std::vector<char*> args{const_cast<char*>(NETNS_SCRIPT), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(NETNS_SCRIPT, args.data());
        std::perror("bench_pull_backfill: cannot run " NETNS_SCRIPT);
        return 1;
    }
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QTemporaryDir pki;
    if (QProcess::execute(QStringLiteral("bash"), {QStringLiteral(PKI_SCRIPT), pki.path()}) != 0) return 2;
    // The namespace's own mounts: the system bundle with the test authority added, seen by this
    // process, the tool and curl alike.
    const QString bundle = pki.filePath(QStringLiteral("bundle.pem"));
    if (QProcess::execute(QStringLiteral("sh"),
                          {"-c",
                           "cat /etc/ssl/certs/ca-certificates.crt \"$0/ca.pem\" > \"$0/bundle.pem\" && "
                           "mount --bind \"$0/bundle.pem\" /etc/ssl/certs/ca-certificates.crt",
                           pki.path()}) != 0) {
        std::fprintf(stderr, "cannot trust the test authority in this namespace\n");
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("%d punches in %d chunks, %d ms at the terminal and at the server; medians of %d\n", kPunches,
                (kPunches + 499) / 500, kLatencyMs, rounds);
    const Figures wide = measure(pki.path(), rounds);
    print("loopback, 64 KB segments", wide);
    QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "mtu", "1500"});
    const Figures ethernet = measure(pki.path(), rounds);
    print("loopback at MTU 1500 (Ethernet-sized segments)", ethernet);
    std::printf("\npeak RSS:               %ld KiB (this process: the window's runs and the floor's reads)\n",
                peak_rss_kib());
    return wide.window.complete && wide.tool.complete && ethernet.window.complete && ethernet.tool.complete ? 0 : 1;
}
