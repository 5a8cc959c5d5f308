#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "text/date_time.h"

class QGridLayout;
class QObject;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;
class QWidget;
class DeviceConfigurator;
class Prompter;
class Settings;
class UiHandOver;
class App;

// What a worker may do: report through the hand-over to the UI thread, in the order it reports.
// It holds no reference to anything the window owns, so it stays safe after the window is gone.
class Reporter {
public:
    void log(const std::string& msg) const;
    void set_status(const std::string& text) const;
    // Applies a change to the window's state on the UI thread.
    void on_ui(std::function<void(App&)> change) const;

private:
    friend class App;
    std::shared_ptr<UiHandOver> handover_;
    App* app_ = nullptr;  // dereferenced only on the UI thread, while the hand-over is open
};

// The main window's controller: the frame, the header status, the Activity log and the form sections.
class App {
public:
    // Builds the window's content on root. Settings come from config.ini beside the executable and the
    // system credential store unless given; questions and error boxes go through prompter when given.
    explicit App(QWidget* root, std::unique_ptr<Settings> settings = nullptr,
                 std::unique_ptr<Prompter> prompter = nullptr);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Both callable from any thread.
    void log(const std::string& msg);
    void set_status(const std::string& text);

    // Section ①: server settings.
    void action_save_settings();

    // Section ②: device read-out.
    std::unique_ptr<DeviceConfigurator> _make_configurator();
    void action_read_info();
    static void _do_read_info(DeviceConfigurator& cfg, const Reporter& ui);

    // Section ④: cloud push, clock sync, time-zone fix.
    void action_configure();
    static void _do_configure(DeviceConfigurator& cfg, const std::string& server, int port, bool https,
                              const Reporter& ui);
    void action_sync_time();
    static void _do_sync_time(DeviceConfigurator& cfg, const Reporter& ui);
    void action_fix_timezone();
    static void _do_fix_timezone(DeviceConfigurator& cfg, const Reporter& ui);

    // The computer's clock as device actions see it; tests give a fixed one.
    text::Clock clock = text::local_now;

    // Workers currently running (for tests and shutdown).
    int workers_running() const { return *workers_; }
    QString status_text() const;
    QString log_contents() const;

    QWidget* root;
    std::unique_ptr<Settings> settings;
    std::string detected_serial;
    std::string detected_model;
    std::string detected_firmware;

    // Widget-bound texts.
    QLabel* status_var = nullptr;
    QLineEdit* url_var = nullptr;
    QLineEdit* token_var = nullptr;
    QLineEdit* ip_var = nullptr;
    QLineEdit* port_var = nullptr;
    QLineEdit* commkey_var = nullptr;
    QLabel* detected_var = nullptr;
    QCheckBox* https_var = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QScrollArea* form_area = nullptr;

    // One labelled entry row in a section grid; returns the entry.
    QLineEdit* _row(QGridLayout* parent, int r, const QString& label, int width, const QString& hint = {},
                    const QString& show = {});

private:
    void build_frame();
    QGridLayout* add_section(const QString& title);
    void build_section_server_settings();
    void build_section_device_readout();
    void build_section_cloud_push();
    void write_welcome_text();
    void append_log(const std::string& msg);
    Reporter reporter();
    // Starts one detached worker; every failure that reaches its top is logged, never rethrown.
    void start_worker(std::function<void(const Reporter&)> work);

    std::unique_ptr<Prompter> prompter_;
    std::shared_ptr<UiHandOver> handover_;
    std::shared_ptr<std::atomic<int>> workers_;
    QVBoxLayout* body_ = nullptr;
    QObject* wheel_filter_ = nullptr;
};

// "config.ini" in the folder that holds the program's executable.
QString config_path();

// Width in pixels of an entry or button `chars` average characters wide in widget's font.
int char_width(const QWidget* widget, int chars);
