#pragma once
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <memory>
#include <ostream>

#include <QTemporaryDir>
#include <QTimer>

#include "hrms/fake_server_fixture.h"
#include "settings/memory_store.h"
#include "settings/settings.h"
#include "simulator.h"
#include "test_prompter.h"
#include "wait_until.h"
#include "window/app.h"
#include "window/main_form.h"
#include "window/section_cloud_push.h"
#include "window/section_device_mapping.h"
#include "window/section_device_readout.h"
#include "window/section_server_settings.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// What a read-out of a terminal with this serial, name and firmware leaves behind.
inline DeviceInfo detected_reading(std::string serial, std::string model = {}, std::string firmware = {}) {
    DeviceInfo info;
    info.serial_number.value = std::move(serial);
    info.device_name.value = std::move(model);
    info.firmware.value = std::move(firmware);
    return info;
}

// The welcome text, as the Activity log shows it at start.
inline QStringList welcome_text() {
    return {"Tarvexa v1.6.1 ready.",
            "",
            "Workflow for new device onboarding:",
            "  ① Set HRMS URL and API Token (one-time)",
            "  ② Connect to device on LAN, read its serial",
            "  ③ Pick which HRMS device record this is, click Register",
            "  ④ Push ADMS settings — also auto-applies IST timezone fix",
            "     Device reboots, starts pushing live to HRMS",
            "",
            "For existing devices showing wrong time (+2:30 ahead):",
            "  • Use 'Fix Time Bug' button — fixes TZAdj=8 → 5.5 and reboots",
            ""};
}

// A window with its App, the boxes it shows recorded.
struct AppHarness {
    std::shared_ptr<PromptLog> prompts = std::make_shared<PromptLog>();
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<App> app;
    std::unique_ptr<MainForm> form;
    int lines_at_start = 0;
    // When the window reads the saved token: tests that do not look at it have it read at once.
    Settings::TokenLoad token_load = Settings::TokenLoad::Now;
    // The store the window uses instead of the in-memory one (the platform's own, for a test of it).
    std::shared_ptr<CredentialStore> platform_store;

    // ini: the content of config.ini before the window is built (none: no file).
    explicit AppHarness(std::optional<std::string> ini = std::nullopt,
                        std::optional<std::string> stored_token = std::nullopt) {
        if (ini) {
            QFile f(config_file());
            f.open(QIODevice::WriteOnly);
            f.write(ini->data(), static_cast<qint64>(ini->size()));
        }
        store->secret = stored_token;
        start();
    }

    // Builds the window (again), as a new run of the program would.
    void start() {
        form.reset();
        app.reset();
        window = std::make_unique<QWidget>();
        app = std::make_unique<App>(
            window.get(),
            std::make_unique<Settings>(config_file().toStdString(),
                                       platform_store ? platform_store : std::shared_ptr<CredentialStore>(store),
                                       "https://hrms.example.com", token_load),
            std::make_unique<ScriptedPrompter>(prompts));
        app->session().set_server_client(loopback_only_client);
        prompts->in_hand_over = [app = app.get()] { return app->in_hand_over(); };
        form = std::make_unique<MainForm>(*app);
        lines_at_start = static_cast<int>(log_lines().size());
    }

    QString config_file() const { return dir.filePath(QStringLiteral("config.ini")); }

    std::string config_text() const {
        QFile f(config_file());
        if (!f.open(QIODevice::ReadOnly)) return "(no file)";
        return f.readAll().toStdString();
    }

    ~AppHarness() {
        if (app) wait_for_workers();
        form.reset();
        app.reset();
    }

    // Pumps events until every worker has ended and its updates are applied.
    void wait_for_workers(int timeout_ms = 20000) {
        wait_until([this] { return app->settled(); }, std::chrono::milliseconds(timeout_ms));
        QCoreApplication::processEvents();
    }

    // Pumps events for ms milliseconds (timers due in that time fire), then waits for the workers.
    void pump_for(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        wait_for_workers();
    }

    // The log's lines with their "HH:MM:SS  " stamps removed (continuation lines as they are).
    QStringList log_lines() const {
        QStringList out;
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
        for (QString line : app->log_contents().split(QLatin1Char('\n'))) out << line.remove(stamp);
        if (!out.isEmpty() && out.back().isEmpty()) out.pop_back();
        return out;
    }

    // Lines logged after the window was built (the welcome text left out).
    QStringList new_lines() const { return log_lines().mid(lines_at_start); }

    void set_device(const QString& ip, const QString& port, const QString& key = QStringLiteral("0")) {
        form->readout->ip_edit->setText(ip);
        form->readout->port_edit->setText(port);
        form->readout->comm_key_edit->setText(key);
    }
};

// A loopback port where nothing listens: a simulator's, after it has gone.
inline std::uint16_t closed_port() {
    zksim::Simulator gone(zksim::Config{});
    return gone.port();
}
