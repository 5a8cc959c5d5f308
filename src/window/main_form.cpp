/*
 * Creates the form sections and links them where one triggers another. Once the settings are
 * loaded, a single-shot timer loads the device list, provided that a URL and a token are present;
 * refresh_devices_now can bring that load forward.
 */
#include "window/main_form.h"

#include <QTimer>

#include "settings/settings.h"
#include "window/app.h"
#include "window/section_cloud_push.h"
#include "window/section_device_mapping.h"
#include "window/section_device_readout.h"
#include "window/section_punch_backfill.h"
#include "window/section_server_settings.h"

namespace {
constexpr int kStartupRefreshDelayMs = 300;
}  // namespace

MainForm::MainForm(App& app) : app_(app) {
    // mapping is created two lines further down. The lambda looks it up when called, so it must
    // not run before this constructor has made it.
    server = std::make_unique<SectionServerSettings>(app, [this] { mapping->action_load_devices(); });
    readout = std::make_unique<SectionDeviceReadout>(app);
    mapping = std::make_unique<SectionDeviceMapping>(app);
    cloud_push = std::make_unique<SectionCloudPush>(app);
    backfill = std::make_unique<SectionPunchBackfill>(app);
    startup_refresh = std::make_unique<QTimer>();
    startup_refresh->setSingleShot(true);
    QObject::connect(startup_refresh.get(), &QTimer::timeout, startup_refresh.get(),
                     [this] { mapping->action_load_devices(); });
    // The URL reads as the built-in default when none is stored; a stored empty one means "none".
    app.session().when_settings_loaded(
        "start-up refresh",
        [this] {
            if (!app_.session().settings().url().empty() && !app_.session().settings().token().empty())
                startup_refresh->start(kStartupRefreshDelayMs);
        },
        false);
}

MainForm::~MainForm() { app_.close_hand_over(); }

void MainForm::refresh_devices_now() {
    if (!startup_refresh->isActive()) return;
    // Stopped first, so the timer cannot fire later and load the list a second time.
    startup_refresh->stop();
    mapping->action_load_devices();
}
