/*
 * Offers the buttons that configure, correct, check or fully onboard a terminal. The actions share
 * one pattern: on the UI thread they obtain the device object and settle any questions, then they
 * announce the job and hand it to a worker. The jobs that write first pass through
 * check_clock_then, while verification starts directly. Workers get the device as a shared_ptr and
 * their settings as copies, because the action has returned by the time they run.
 */
#include "window/section_cloud_push.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>

#include "actions/fix_time.h"
#include "actions/onboard.h"
#include "actions/push_config.h"
#include "actions/sync_time.h"
#include "actions/verify_config.h"
#include "device/device_configurator.h"
#include "settings/settings.h"
#include "window/app.h"
#include "window/prompter.h"

namespace {

// Adds a left-aligned button across the three columns. The row's minimum height is the button's
// own height plus top, so top acts as spacing: a 25-pixel button with top 8 gets a row of at least
// 33. The caller connects the click.
QPushButton* add_button(QGridLayout* grid, int row, const QString& text, int top) {
    auto* button = new QPushButton(text);
    set_button_width(button, 36);
    grid->addWidget(button, row, 0, 1, 3, Qt::AlignLeft);
    grid->setRowMinimumHeight(row, button->sizeHint().height() + top);
    return button;
}

}  // namespace

SectionCloudPush::SectionCloudPush(App& app) : app_(app) {
    QGridLayout* grid = app.add_section(QStringLiteral("④ Configure Device for Cloud Push"));
    https_box = new QCheckBox(QStringLiteral("Use HTTPS (recommended)"));
    https_box->setChecked(true);
    grid->addWidget(https_box, 0, 0, 1, 3, Qt::AlignLeft);
    // In Qt button text "&&" shows as one ampersand; a single one would mark a shortcut key.
    // https_box serves as the connection's context, so the lambda is disconnected when the box is
    // destroyed.
    QObject::connect(add_button(grid, 1, QStringLiteral("Push ADMS Settings && Reboot Device"), 8),
                     &QPushButton::clicked, https_box, [this] { action_configure(); });
    QObject::connect(add_button(grid, 2, QStringLiteral("🕒 Sync Device Time (no reboot)"), 4), &QPushButton::clicked,
                     https_box, [this] { action_sync_time(); });
    QObject::connect(add_button(grid, 3, QStringLiteral("🌏 Fix Time Bug (TZAdj=5.5, reboots)"), 4),
                     &QPushButton::clicked, https_box, [this] { action_fix_timezone(); });
    QObject::connect(add_button(grid, 4, QStringLiteral("🔎 Verify configuration"), 4), &QPushButton::clicked, https_box,
                     [this] { action_verify(); });
    // Onboarding needs the saved server, so the click is deferred until the settings are loaded.
    QObject::connect(add_button(grid, 5, QStringLiteral("🚀 Onboard this terminal"), 8), &QPushButton::clicked,
                     https_box,
                     [this] { app_.session().when_settings_loaded("onboard", [this] { action_onboard(); }); });
}

void SectionCloudPush::action_configure() {
    // The question appears only when no serial is known; with one, the condition ends at its first
    // half. Answering No stops before a device object is made.
    if (app_.session().detected_serial().empty() &&
        !app_.prompter().ask_yes_no(QStringLiteral("No serial detected"),
                                    QStringLiteral("You haven't read the device's serial yet. Continue anyway?\n"
                                                   "(The device will still be configured, but you must register\n"
                                                   "the serial separately or it can't push to HRMS.)")))
        return;
    std::shared_ptr<DeviceConfigurator> cfg = app_.session().make_device();
    // No device object means there is nothing to talk to, so the action ends here, as the other
    // actions do.
    if (!cfg) return;
    // Worked out once, before the question, and copied into the job. What the user confirms is
    // therefore what gets pushed, even if the HTTPS box or the URL changes meanwhile.
    const actions::PushTarget target = actions::push_target(app_.session().settings().url(), https_box->isChecked());
    if (!app_.prompter().ask(actions::push_config_question(cfg->ip, target))) return;
    // The rest is passed on as a continuation that may run after this method returns, hence the
    // captures by value.
    app_.check_clock_then([this, cfg, target] {
        Reporter ui = app_.reporter();
        actions::announce_push_config(*cfg, target, ui);
        app_.start_worker(ui, [cfg, target](Reporter& ui, const auto&) { actions::push_config(*cfg, target, ui); });
    });
}

void SectionCloudPush::action_sync_time() {
    std::shared_ptr<DeviceConfigurator> cfg = app_.session().make_device();
    if (!cfg) return;
    // Unlike the actions that reboot the terminal, this one asks for no confirmation of its own.
    app_.check_clock_then([this, cfg] {
        Reporter ui = app_.reporter();
        actions::announce_sync_time(*cfg, ui);
        app_.start_worker(ui, [cfg](Reporter& ui, const auto&) { actions::sync_time(*cfg, ui); });
    });
}

void SectionCloudPush::action_fix_timezone() {
    std::shared_ptr<DeviceConfigurator> cfg = app_.session().make_device();
    if (!cfg) return;
    // Asked before the clock check, so a No costs the user no further step.
    if (!app_.prompter().ask(actions::fix_time_question(cfg->ip))) return;
    app_.check_clock_then([this, cfg] {
        Reporter ui = app_.reporter();
        actions::announce_fix_time(*cfg, ui);
        app_.start_worker(ui, [cfg](Reporter& ui, const auto&) { actions::fix_time(*cfg, ui); });
    });
}

void SectionCloudPush::action_verify() {
    std::shared_ptr<DeviceConfigurator> cfg = app_.session().make_device();
    if (!cfg) return;
    // Built in the same way as in action_configure, so the terminal is compared with what a push
    // would write for the present URL and box.
    const actions::PushTarget target = actions::push_target(app_.session().settings().url(), https_box->isChecked());
    Reporter ui = app_.reporter();
    actions::announce_verify_config(*cfg, target, ui);
    app_.start_worker(ui, [cfg, target](Reporter& ui, const auto&) { actions::verify_config(*cfg, target, ui); });
}

void SectionCloudPush::action_onboard() {
    Session& session = app_.session();
    const auto server = session.saved_server();
    if (!server) return;
    const auto record = session.picked_record();
    // A picked record without an id is refused like no pick at all, because the plan below
    // dereferences id_number.
    if (!record || !record->id_number) {
        app_.prompter().show_error(QStringLiteral("Pick HRMS device"),
                                   QStringLiteral("Select which HRMS device record this physical device is."));
        return;
    }
    std::shared_ptr<DeviceConfigurator> cfg = app_.session().make_device();
    if (!cfg) return;
    actions::OnboardPlan plan;
    plan.device_id = *record->id_number;
    // The confirmation says so when the record holds a serial: one answer covers every step.
    plan.replace_serial = !record->serial_number.empty();
    plan.target = actions::push_target(server->url, https_box->isChecked());
    if (!app_.prompter().ask(actions::onboard_question(cfg->ip, actions::record_name(*record), plan))) return;
    // server = *server copies the value out of the optional, which ends with this method. session
    // is captured by reference and has to outlive the job.
    app_.check_clock_then([this, &session, cfg, plan, server = *server] {
        Reporter ui = app_.reporter();
        actions::announce_onboard(*cfg, plan, ui);
        session.warn_once_if_plain_http(server.url);
        // The client factory is fetched here, on the UI side, so the worker need not ask the
        // session for it.
        app_.start_stoppable(
            "onboarding", ui,
            [&session, cfg, server, plan, make_client = session.server_client()](Reporter& ui, const JobContext& job) {
                // Not const, so that the reading and the registry can be moved into the UI update.
                auto result = actions::onboard(*cfg, server, make_client, plan, job, ui);
                // The read-out and the registry list show what the onboarding read and registered.
                ui.on_ui(
                    [&session, detected = std::move(result.detected), registry = std::move(result.registry)]() mutable {
                        // Either part may be missing: a reading is taken over only if there is
                        // one, and a registry that is absent or failed leaves the present list
                        // alone.
                        if (detected) session.set_detected(std::move(*detected));
                        if (registry && !registry->failed())
                            session.set_registry(std::move(registry->devices), registry->labels);
                    });
            },
            cfg);
    });
}
