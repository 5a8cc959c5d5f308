// Prints the cold start to a shown window (offscreen), the idle resident memory, and the resident
// memory after a preview of 100,000 records read from zk-sim (its own process). The window runs in a
// child process of this program, so the start includes loading the program and its libraries.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "settings/memory_store.h"
#include "settings/settings.h"
#include "window/app.h"
#include "window/main_form.h"
#include "window/prompter.h"
#include "window/section_device_readout.h"
#include "window/section_punch_backfill.h"

namespace {

// Both processes use this number: the parent hands it to zk-sim as the buffer size, and the child
// looks for it in the log.
constexpr int kRecords = 100000;

// Resident memory in KiB, or -1 where /proc is not there.
long resident_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // A line such as "VmRSS:   51200 kB" loses its six-character label, is trimmed to "51200 kB",
    // and gives its first field, 51200.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Answers without opening a dialog, so that the unattended run cannot stall on one: questions get
// yes, and requests for a path get the empty answer.
class NoPrompter : public Prompter {
public:
    void show_error(const QString&, const QString&) override {}
    bool ask_yes_no(const QString&, const QString&) override { return true; }
    std::optional<QString> ask_save_path(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QStringList ask_open_paths(const QString&, const QString&) override { return {}; }
};

// Runs the window and reports to the parent in three lines, "shown", "idle N" and "preview N ok".
// The parent picks them by position, so their order must stay and nothing else may be printed
// between them.
int child(int argc, char** argv, const QString& device_port) {
    QApplication qapp(argc, argv);
    QTemporaryDir dir;
    QWidget window;
    App app(&window,
            std::make_unique<Settings>(dir.filePath(QStringLiteral("config.ini")).toStdString(),
                                       std::make_shared<MemoryCredentialStore>(), "https://hrms.example.com"),
            std::make_unique<NoPrompter>());
    MainForm form(app);
    window.show();
    QCoreApplication::processEvents();
    std::printf("shown\n");
    // Standard output is a pipe here and therefore buffered; without the flush "shown" would wait
    // for later output and the measured start would grow by it. The idle line is not timed and can
    // leave with the next flush.
    std::fflush(stdout);
    // Idle: after the first paints have settled.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    std::printf("idle %ld\n", resident_kib());

    form.readout->ip_edit->setText(QStringLiteral("127.0.0.1"));
    form.readout->port_edit->setText(device_port);
    form.backfill->action_pull_preview();
    QEventLoop loop;
    QTimer done;
    // The pull goes on while this loop runs, and every 10 ms the timer asks whether the app has
    // settled.
    QObject::connect(&done, &QTimer::timeout, &loop, [&] {
        if (app.settled()) loop.quit();
    });
    done.start(10);
    loop.exec();
    QCoreApplication::processEvents();
    // The log must name the full 100000, so a read that failed or came up short is reported as
    // "failed" and turns the exit code to 1.
    const bool counted = app.log_contents().contains(QStringLiteral("Buffer contains %1 records").arg(kRecords));
    std::printf("preview %ld %s\n", resident_kib(), counted ? "ok" : "failed");
    std::fflush(stdout);
    return counted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Decided before any application object exists, because a process may hold only one and the
    // child needs a QApplication. Passing 1 as the count keeps Qt from seeing the child's own
    // arguments.
    if (argc == 3 && QByteArray(argv[1]) == "--child") return child(1, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    QProcess device;
    device.start(QStringLiteral(ZK_SIM_PATH), {"--port", "0", "--records", QString::number(kRecords)});
    if (!device.waitForReadyRead(30000)) return 2;
    // The port is the text between the first colon of zk-sim's first line and the next space.
    const QString port =
        QString::fromUtf8(device.readLine()).section(QLatin1Char(':'), 1).section(QLatin1Char(' '), 0, 0);

    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(env);
    QElapsedTimer clock;
    // Started before the process is, so that creating it and loading its libraries count.
    clock.start();
    window.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), port});
    QStringList lines;
    double start_ms = -1;
    // The second condition picks up lines already buffered when the wait fails because the child
    // has ended.
    while (window.waitForReadyRead(60000) || window.canReadLine()) {
        while (window.canReadLine()) {
            const QString line = QString::fromUtf8(window.readLine()).trimmed();
            if (line == QLatin1String("shown")) start_ms = clock.nsecsElapsed() / 1e6;
            lines << line;
        }
        if (lines.size() >= 3) break;
    }
    window.waitForFinished(60000);
    device.kill();
    device.waitForFinished();
    // value() gives an empty string for a line that never came, so a missing figure becomes 0.
    // With "idle 51200" the result is 51200 KiB, printed as 50.0 MB.
    const long idle = lines.value(1).section(QLatin1Char(' '), 1, 1).toLong();
    const long after = lines.value(2).section(QLatin1Char(' '), 1, 1).toLong();
    std::printf("cold start to a shown window: %.0f ms (target <= 300 ms)\n", start_ms);
    std::printf("idle resident memory:         %.1f MB (target <= 60 MB)\n", idle / 1024.0);
    std::printf("after a preview of %d:    %.1f MB, %.1f MB more (target <= 30 MB more) %s\n", kRecords, after / 1024.0,
                (after - idle) / 1024.0, qPrintable(lines.value(2).section(QLatin1Char(' '), 2)));
    // The child's verdict on the record count decides the exit code; the time and memory targets
    // are only printed.
    return window.exitCode();
}
