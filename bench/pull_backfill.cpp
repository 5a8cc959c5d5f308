// Pulls 100,000 punches from the simulator (5 ms per device reply) to the fake HRMS server over HTTPS
// (5 ms per answer) through the window's own back-fill, and prints the wall time against the floor,
// the client's CPU time, the TLS handshakes, the longest time the UI thread was kept busy and the peak
// resident memory. The simulator and the server run as their own processes, so the CPU and memory
// figures are the client's alone.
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
#include <chrono>
#include <cstdio>

#include "settings/memory_store.h"
#include "settings/settings.h"
#include "window/app.h"
#include "window/main_form.h"
#include "window/prompter.h"
#include "window/section_device_readout.h"
#include "window/section_punch_backfill.h"

#if defined(__linux__)
#include <sys/resource.h>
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
    double read_seconds = 0;  // until the first chunk was answered
    double cpu = 0;
    double ui_cpu = 0;  // of which the UI thread
    double ui_busy_ms = 0;
    QString counts;
    bool complete = false;
};

Run pull(const QString& pki, int device_ms, int server_ms) {
    Helper device(QStringLiteral(ZK_SIM_PATH),
                  {"--port", "0", "--records", QString::number(kPunches), "--delay-ms", QString::number(device_ms)});
    Helper server(QStringLiteral(HRMS_FAKE_PATH),
                  {"--tls-cert", pki + "/server.pem", "--tls-key", pki + "/server.key", "--latency-ms",
                   QString::number(server_ms), "--device", QStringLiteral("1:Bench:HQ:") + kSerial, "--report"});
    const QString port = device.first_line.section(QLatin1Char(':'), 1).section(QLatin1Char(' '), 0, 0);
    // The certificate is issued for 127.0.0.1 and localhost.
    const std::string url = server.first_line.toStdString();

    QTemporaryDir dir;
    auto store = std::make_shared<MemoryCredentialStore>();
    store->secret = "bench-token";
    QFile ini(dir.filePath(QStringLiteral("config.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(("[hrms]\nurl = " + url + "\n").c_str());
    ini.close();
    QWidget window;
    App app(&window, std::make_unique<Settings>(ini.fileName().toStdString(), store, url),
            std::make_unique<YesPrompter>());
    MainForm form(app);
    form.startup_refresh->stop();
    form.readout->ip_edit->setText(QStringLiteral("127.0.0.1"));
    form.readout->port_edit->setText(port);
    window.show();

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
        if (app.workers_running() == 0) loop.quit();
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
    QThread::msleep(150);  // the server prints its counts every 50 ms
    while (server.process.canReadLine()) r.counts = QString::fromUtf8(server.process.readLine()).trimmed();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QTemporaryDir pki;
    if (QProcess::execute(QStringLiteral("bash"), {QStringLiteral(PKI_SCRIPT), pki.path()}) != 0) return 2;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(QSslCertificate::fromPath(pki.filePath(QStringLiteral("ca.pem"))));
    QSslConfiguration::setDefaultConfiguration(conf);

    pull(pki.path(), 0, 0);                       // warm-up
    const Run transfer = pull(pki.path(), 0, 0);  // no latency: transfer, encoding and decoding
    const Run run = pull(pki.path(), kLatencyMs, kLatencyMs);

    const int chunks = (kPunches + 499) / 500;
    const std::size_t dataset = 4 + static_cast<std::size_t>(kPunches) * 40;
    const std::size_t read_chunks = (dataset + 65472 - 1) / 65472;
    // connect, SDKBuild, serial, free sizes, DATA_WRRQ, one DATA_RDY per chunk, FREE_DATA, exit
    const std::size_t device_round_trips = 4 + 1 + read_chunks + 1 + 1;
    const double waits = (device_round_trips + chunks) * kLatencyMs / 1000.0;
    const double floor = waits + transfer.seconds;

    std::printf("punches pulled:        %d in %d chunks (%s)\n", kPunches, chunks,
                run.complete ? "complete" : "INCOMPLETE");
    std::printf(
        "wall time:             %.3f s (first chunk answered after %.3f s; without latency %.3f s and %.3f s)\n",
        run.seconds, run.read_seconds, transfer.seconds, transfer.read_seconds);
    std::printf("floor:                 %.3f s (%zu device replies + %d answers, %d ms each, + %.3f s transfer)\n",
                floor, device_round_trips, chunks, kLatencyMs, transfer.seconds);
    std::printf("ratio to floor:        %.3f (target <= 1.15)\n", run.seconds / floor);
    std::printf("client CPU time:       %.3f s = %.1f %% of wall (target <= 10 %%); UI thread %.3f s\n", run.cpu,
                100.0 * run.cpu / run.seconds, run.ui_cpu);
    std::printf("server counts:         %s (target: 1 handshake)\n", qPrintable(run.counts));
    std::printf("longest UI-thread busy: %.1f ms (target < 50 ms)\n", run.ui_busy_ms);
    std::printf("peak RSS:              %ld KiB (client only)\n", peak_rss_kib());
    return run.complete ? 0 : 1;
}
