#pragma once
#include <QFont>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/server_access.h"
#include "device/device_configurator.h"
#include "reporting/job_context.h"
#include "reporting/reporter.h"
#include "settings/settings.h"
#include "window/session.h"

class QGridLayout;
class QObject;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;
class Prompter;
class HandOver;
class Launcher;
namespace actions {
struct ComputerClockCheck;
}

// The main window's controller: the frame, the header status and its Stop, the Activity log, the
// workers and the hand-over to the UI thread, and the questions and error boxes. What the installer
// works on is the Session. The form sections are classes of their own that add themselves through
// add_section and share state through the Session.
namespace zk {
class StopRequest;
}

class App {
public:
    // Builds the window's frame on root. Settings come from config.ini beside the executable and the
    // system credential store unless given; questions and error boxes go through prompter when given.
    explicit App(QWidget* root, std::unique_ptr<Settings> settings = nullptr,
                 std::unique_ptr<Prompter> prompter = nullptr);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Both callable from any thread.
    void log(const std::string& msg);
    void set_status(const std::string& text);

    // A labelled section frame below the ones added before; returns its grid.
    QGridLayout* add_section(const QString& title);
    // One labelled entry row in a section grid; returns the entry.
    QLineEdit* add_row(QGridLayout* parent, int r, const QString& label, int width, const QString& hint = {},
                       const QString& show = {});

    Prompter& prompter() { return *prompter_; }
    // An error box, from anywhere on the UI thread: one asked for while the hand-over applies a batch
    // (a worker's result) opens after it, so that its own event loop never runs a batch inside a batch.
    void show_error(const QString& title, const QString& text);
    // Whether the call running now came through the hand-over.
    bool in_hand_over() const;
    // Runs then at once, or, called while the hand-over applies a batch, right after it: a box or a
    // question opened there would run its own event loop inside the batch.
    void outside_hand_over(std::function<void()> then);
    // Before this computer's time goes into a terminal: checks its clock against the server's and its
    // zone against IST, and runs then on the UI thread unless something is off and the answer is No.
    // Decided at once when no server is set up or its time is fresh; otherwise the server is asked on a
    // worker first. Says nothing when nothing is wrong; a problem's lines and question come before then.
    void check_clock_then(std::function<void()> then);
    // Help → Save a support report…: asks where, then writes the report there.
    void save_support_report();

    // How a worker reports: lines to the Activity log, statuses to the header, and, where a section
    // gives them, details to its own status line and progress to its bar. Called on the UI thread, the
    // reports apply at once.
    Reporter reporter(std::function<void(const std::string&)> detail = {},
                      std::function<void(ProgressStage, std::uint64_t, std::uint64_t)> progress = {});
    // What a worker runs: it reports through ui, and ends early when its job's stop is requested.
    using Work = std::function<void(Reporter& ui, const JobContext& job)>;
    // Starts work on a worker of the launcher, reporting through ui; returns its stop request. work must
    // catch everything itself (the actions do).
    std::shared_ptr<zk::StopRequest> start_worker(Reporter ui, Work work);
    std::shared_ptr<zk::StopRequest> start_worker(Work work) { return start_worker(reporter(), std::move(work)); }
    // As start_worker, for a long job the user may want to end (onboarding, a pull, a preview): while it
    // runs, "■ Stop" shows beside the header status and requests its stop; what names it in the log.
    // device, when given, is the terminal the job talks to: the stop also ends a read in progress there.
    std::shared_ptr<zk::StopRequest> start_stoppable(const std::string& what, Reporter ui, Work work,
                                                     std::shared_ptr<DeviceConfigurator> device = nullptr);
    // Requests the stop of the job "■ Stop" stands for, saying so in the log; nothing when none runs.
    void stop_job();
    // Drops every update still to come from workers; the sections call it before they go away.
    void close_hand_over();

    // Workers currently running (for tests and shutdown); the count outlives the window.
    int workers_running() const;
    // No worker is running and everything they reported is shown (the hand-over batches what it shows).
    bool settled() const;
    std::shared_ptr<const std::atomic<int>> worker_count() const;
    QString status_text() const;
    QString log_contents() const;

    // What the installer works on: the settings, the detected terminal, the registry, the live watch.
    Session& session() { return *session_; }
    const Session& session() const { return *session_; }

    QWidget* root() const { return root_; }
    QPushButton* stop_button() const { return stop_button_; }  // shown while a job that can be stopped runs
    QPlainTextEdit* log_view() const { return log_text_; }
    QScrollArea* form_area() const { return form_area_; }
    QLabel* status_label() const { return status_label_; }

private:
    void build_frame();
    void read_saved_token();
    void take_saved_token(Settings::StoredToken stored);
    void write_welcome_text();
    void append_log(const std::string& msg, bool paint_now);
    void go_ahead_unless_refused(const actions::ComputerClockCheck& check, const std::function<void()>& then);

    QWidget* root_;
    QLabel* status_label_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPlainTextEdit* log_text_ = nullptr;
    QScrollArea* form_area_ = nullptr;
    std::unique_ptr<Prompter> prompter_;
    std::shared_ptr<HandOver> handover_;
    std::unique_ptr<Launcher> launcher_;
    QVBoxLayout* body_ = nullptr;
    int put_off_ = 0;                             // boxes and questions put off until the hand-over's batch is done
    std::shared_ptr<zk::StopRequest> stoppable_;  // the job "■ Stop" stands for
    std::string stoppable_what_;
    QObject* wheel_filter_ = nullptr;
    std::unique_ptr<Session> session_;
};

// The window's two faces: Segoe UI for text and Consolas for the log and read-outs, each with
// look-alikes for a system that lacks it (Linux, or a Windows without them), so the layout holds.
QFont ui_font(int points);
QFont mono_font(int points);

// Width in pixels of an entry or button `chars` average characters wide in widget's font.
int char_width(const QWidget* widget, int chars);

// Fixes a button's width to `chars` average characters, or to its text when that is wider, so that
// no caption is ever cut.
void set_button_width(QWidget* button, int chars);

// widget inside a holder that keeps `pixels` free on its left, for grid cells with a left padding.
QWidget* with_left_padding(QWidget* widget, int pixels);
