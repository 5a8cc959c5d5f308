// How long a punch takes from the terminal to the screen: the simulator punches 20 times, and the time
// from each punch to its line is measured in the window's log (through the hand-over that paints it)
// and in tarvexa-cli watch --json (read from its standard output). Also the CPU the tool used while it
// waited between punches.
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "settings/memory_store.h"
#include "settings/settings.h"
#include "simulator.h"
#include "window/app.h"
#include "window/main_form.h"
#include "window/prompter.h"
#include "window/section_device_readout.h"
#include "window/section_punch_backfill.h"

#if defined(__linux__)
#include <sys/resource.h>
// Adds user and system time. The system counts a child here only once it has ended and been waited
// for, so a difference taken around a running child would miss it.
static double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
#else
static double children_cpu_seconds() { return -1; }
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPunches = 20;
// The quiet gap after each punch; 20 of them give the tool at least 5 s of waiting over which its
// CPU use is measured.
constexpr auto kBetween = std::chrono::milliseconds(250);

// Stands in for the dialogs, since a modal box would hold up the measurement with nobody there to
// close it.
class NoBoxes : public Prompter {
public:
    void show_error(const QString&, const QString&) override {}
    bool ask_yes_no(const QString&, const QString&) override { return true; }
    std::optional<QString> ask_save_path(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QStringList ask_open_paths(const QString&, const QString&) override { return {}; }
};

// Pumps the event loop until done() or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // Asked once more, so a condition met during the last pump counts even when the time has run
    // out.
    return done();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the delays by value because it sorts them. The median is the element at size / 2: with 20
// delays that is index 10, the upper of the two middle ones. The empty case must return first, as
// there would be no element to read.
void print(const char* path, std::vector<double> delays) {
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
        std::printf("%-34s no punch arrived\n", path);
        return;
    }
    std::printf("%-34s %zu of %d punches; median %.1f ms, slowest %.1f ms (target <= 100 ms)\n", path, delays.size(),
                kPunches, delays[delays.size() / 2], delays.back());
}

// Drives a real window against the simulator from the GUI thread. All waiting goes through
// pump_until, because a plain sleep would also stop the window from handling events and painting.
std::vector<double> window_delays(zksim::Simulator& sim) {
    QTemporaryDir dir;
    QWidget root;
    App app(&root,
            std::make_unique<Settings>(dir.filePath(QStringLiteral("config.ini")).toStdString(),
                                       std::make_shared<MemoryCredentialStore>(), "https://hrms.example.com"),
            std::make_unique<NoBoxes>());
    MainForm form(app);
    form.startup_refresh->stop();
    form.readout->ip_edit->setText(QStringLiteral("127.0.0.1"));
    form.readout->port_edit->setText(QString::number(sim.port()));
    root.show();
    form.backfill->watch_button->click();
    std::vector<double> delays;
    // Punches start once the simulator's latest journal entry is the event registration, so that
    // the first one has a listener. After 5 s the run goes on regardless, and punches that don't
    // show up are missing from the result.
    pump_until([&] { return !sim.journal().empty() && sim.journal().back() == "reg_event 00000001"; },
               std::chrono::seconds(5));
    // Each punch has a user number of its own, 5000 to 5019, so an earlier punch's log line cannot
    // satisfy the wait for a later one.
    for (int i = 0; i < kPunches; ++i) {
        const QString user = QString::number(5000 + i);
        const auto t0 = Clock::now();
        sim.punch(user.toStdString());
        // A punch not seen within 2 s adds no delay, which print shows as, say, 19 of 20.
        if (pump_until([&] { return app.log_contents().contains(QStringLiteral("👆 User ") + user + QLatin1Char(' ')); },
                       std::chrono::seconds(2)))
            delays.push_back(ms(Clock::now() - t0));
        pump_until([] { return false; }, kBetween);
    }
    // The second click ends the watch, and the app gets time to settle before it and the form are
    // destroyed.
    form.backfill->watch_button->click();
    pump_until([&] { return app.settled(); }, std::chrono::seconds(5));
    return delays;
}

// Times the same punches through the tool's output pipe. The two reference arguments are filled at
// the end, after the process has exited.
std::vector<double> tool_delays(zksim::Simulator& sim, double& cpu_seconds, double& seconds) {
    QProcess tool;
    const double cpu_before = children_cpu_seconds();
    const auto started = Clock::now();
    tool.start(QStringLiteral(TOOL_PATH),
               {"watch", "--json", "--ip", "127.0.0.1", "--port", QString::number(sim.port())});
    tool.waitForStarted();
    std::vector<double> delays;
    // The window's watch registered once before; the tool's is the second.
    const auto registrations = [&] {
        const auto j = sim.journal();
        return std::count(j.begin(), j.end(), "reg_event 00000001");
    };
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (registrations() < 2 && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < kPunches; ++i) {
        const auto t0 = Clock::now();
        sim.punch(std::to_string(7000 + i));
        // Data may arrive before the line is complete, so the inner loop waits on for the newline;
        // the delay is taken only when the whole line has been read.
        if (tool.waitForReadyRead(2000)) {
            while (!tool.canReadLine() && tool.waitForReadyRead(2000)) {
            }
            tool.readLine();
            delays.push_back(ms(Clock::now() - t0));
        }
        std::this_thread::sleep_for(kBetween);
    }
    tool.terminate();  // SIGTERM: the figures are in; the session ends with the process
    tool.waitForFinished(5000);
    seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Must follow waitForFinished, which collects the ended process and so makes its CPU time
    // visible in the children's total.
    cpu_seconds = children_cpu_seconds() - cpu_before;
    return delays;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which reads it; a platform chosen by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    zksim::Simulator sim(zksim::Config{});
    // The window goes first: both runs share this simulator and its journal, and tool_delays waits
    // for the second registration in it.
    print("window (log line painted):", window_delays(sim));
    double cpu = 0, seconds = 0;
    print("tarvexa-cli watch --json:", tool_delays(sim, cpu, seconds));
    std::printf("tarvexa-cli CPU while watching:    %.3f s in %.1f s (start-up included)\n", cpu, seconds);
    return 0;
}
