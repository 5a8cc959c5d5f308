/*
 * Fills a drop-down list with the server's device records and registers the detected serial to the
 * one picked. The session holds the registry, the pick and the reading, and this section talks to
 * it both ways: new labels arrive through on_registry, and a changed index goes back through
 * pick_record. Both actions check their preconditions on the UI thread, run the server calls on a
 * worker and post a new registry back to the session, which refills the list.
 */
#include "window/section_device_mapping.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "actions/load_devices.h"
#include "actions/register_serial.h"
#include "settings/settings.h"
#include "text/text_forms.h"
#include "window/app.h"
#include "window/prompter.h"

SectionDeviceMapping::SectionDeviceMapping(App& app) : app_(app) {
    QGridLayout* grid = app.add_section(QStringLiteral("③ Which HRMS device is this? (auto-registers serial)"));
    auto* caption = new QLabel(QStringLiteral("HRMS Device:"));
    caption->setFixedWidth(char_width(caption, 14));
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setContentsMargins(0, 0, 6, 0);
    grid->addWidget(caption, 0, 0, Qt::AlignRight);
    device_combo = new QComboBox;
    device_combo->setEditable(false);
    device_combo->setFixedWidth(char_width(device_combo, 58));
    grid->addWidget(device_combo, 0, 1, Qt::AlignLeft);
    auto* refresh = new QPushButton(QStringLiteral("↻ Refresh"));
    set_button_width(refresh, 10);
    grid->addWidget(with_left_padding(refresh, 8), 0, 2, Qt::AlignLeft);
    // Loading needs the saved server, so a click made before the settings are loaded waits for
    // them. Registering is wrapped in the same way.
    QObject::connect(refresh, &QPushButton::clicked, refresh,
                     [this] { app_.session().when_settings_loaded("refresh", [this] { action_load_devices(); }); });

    auto* reg = new QPushButton(QStringLiteral("Register Serial in HRMS"));
    set_button_width(reg, 28);
    grid->addWidget(reg, 1, 1, Qt::AlignLeft);
    grid->setRowMinimumHeight(1, reg->sizeHint().height() + 8);
    QObject::connect(reg, &QPushButton::clicked, reg,
                     [this] { app_.session().when_settings_loaded("register", [this] { action_register_serial(); }); });

    // The list shows the session's registry, however it was fetched (a refresh, a registration, an
    // onboarding); the pick goes back to the session.
    app.session().on_registry([this](const std::vector<std::string>& labels) {
        // Clearing and refilling change the current index, to -1 and then to 0, and each change
        // would reach pick_record as if the user had chosen. The blocker mutes the combo until the
        // lambda ends.
        const QSignalBlocker quiet(device_combo);
        device_combo->clear();
        for (const std::string& label : labels) device_combo->addItem(QString::fromStdString(label));
        // An empty registry leaves the list without a current item.
        if (!labels.empty()) device_combo->setCurrentIndex(0);
    });
    // The session receives the row number and not the label, so the rows must stay in the order in
    // which the labels were delivered.
    QObject::connect(device_combo, &QComboBox::currentIndexChanged, device_combo,
                     [this](int index) { app_.session().pick_record(index); });
}

void SectionDeviceMapping::action_load_devices() {
    Session& session = app_.session();
    const auto server = session.saved_server();
    // Without a saved server there is nothing to ask, and no worker is started.
    if (!server) return;
    Reporter ui = app_.reporter();
    actions::announce_load_devices(ui);
    session.warn_once_if_plain_http(server->url);
    // The server data is copied and the client factory fetched before the worker starts, so the
    // job does not depend on later edits of the settings.
    app_.start_worker(ui,
                      [&session, server = *server, make_client = session.server_client()](Reporter& ui, const auto&) {
                          auto result = actions::load_devices(server, make_client, ui);
                          // After a failed load no update is posted, so the list keeps its former
                          // entries.
                          if (!result.failed())
                              ui.on_ui([&session, r = std::move(result)]() mutable {
                                  // The lambda is mutable because r is moved from here; in a const
                                  // closure the move would turn into a copy.
                                  session.set_registry(std::move(r.devices), r.labels);
                              });
                      });
}

void SectionDeviceMapping::action_register_serial() {
    Prompter& ask = app_.prompter();
    Session& session = app_.session();
    // The checks run from cheap to costly for the user: a serial, a pick, the confirmation, then
    // the terminal's address. The first one that fails ends the action before anything is sent.
    if (session.detected_serial().empty()) {
        ask.show_error(QStringLiteral("No serial"),
                       QStringLiteral("Click 'Connect & Read Device Info' first to read the serial."));
        return;
    }
    const auto dev = session.picked_record();
    if (!dev) {
        ask.show_error(QStringLiteral("Pick HRMS device"),
                       QStringLiteral("Select which HRMS device record this physical device is."));
        return;
    }
    // The question is asked here, on the UI thread, before the worker starts; the registration's own
    // check then finds it answered.
    const auto question = actions::replace_serial_question(*dev, session.detected_serial());
    // An empty question means nothing needs confirming and the action goes on; only an actual No
    // stops it.
    if (question && !ask.ask(*question)) return;
    const auto terminal = app_.session().terminal();
    if (!terminal) return;
    // A snapshot of the server, the record, the reading and the IP, so changing the form or the
    // pick during the job does not alter what is registered. Dereferencing detected() relies on
    // the serial check at the top.
    const actions::RegisterPlan plan{
        {session.settings().url(), session.settings().token()}, *dev, *session.detected(), terminal->ip};
    Reporter ui = app_.reporter();
    session.warn_once_if_plain_http(plan.server.url);
    app_.start_worker(ui, [&session, plan, make_client = session.server_client()](Reporter& ui, const auto&) {
        auto result = actions::register_to_record(
            plan, [](const actions::Question&) { return true; }, make_client, ui);
        // The list is replaced only when the registration also fetched the registry again and that
        // fetch succeeded.
        if (result.reloaded && !result.reloaded->failed())
            ui.on_ui([&session, reloaded = std::move(*result.reloaded)]() mutable {
                session.set_registry(std::move(reloaded.devices), reloaded.labels);
            });
    });
}
