#include "window/section_device_mapping.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "actions/load_devices.h"
#include "actions/register_serial.h"
#include "settings/settings.h"
#include "text/text_forms.h"
#include "window/app.h"
#include "window/prompter.h"
#include "window/section_device_readout.h"

SectionDeviceMapping::SectionDeviceMapping(App& app, SectionDeviceReadout& device) : app_(app), device_(device) {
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
    QObject::connect(refresh, &QPushButton::clicked, refresh, [this] { action_load_devices(); });

    auto* reg = new QPushButton(QStringLiteral("Register Serial in HRMS"));
    set_button_width(reg, 28);
    grid->addWidget(reg, 1, 1, Qt::AlignLeft);
    grid->setRowMinimumHeight(1, reg->sizeHint().height() + 8);
    QObject::connect(reg, &QPushButton::clicked, reg, [this] { action_register_serial(); });
}

void SectionDeviceMapping::replace_devices(std::vector<hrms::HrmsDevice> devices,
                                           const std::vector<std::string>& labels) {
    // The list and the entries change together, so an index always names the record it shows.
    devices_list = std::move(devices);
    device_combo->clear();
    for (const std::string& label : labels) device_combo->addItem(QString::fromStdString(label));
    if (!labels.empty()) device_combo->setCurrentIndex(0);
}

void SectionDeviceMapping::action_load_devices() {
    const auto server = app_.saved_server();
    if (!server) return;
    Reporter ui = app_.reporter();
    actions::announce_load_devices(ui);
    app_.warn_once_if_plain_http(server->url);
    app_.start_worker(ui, [this, server = *server, make_client = app_.server_client](Reporter& ui, const auto&) {
        auto result = actions::load_devices(server, make_client, ui);
        if (!result.failed())
            ui.on_ui([this, r = std::move(result)]() mutable { replace_devices(std::move(r.devices), r.labels); });
    });
}

std::optional<hrms::HrmsDevice> SectionDeviceMapping::selected_device() const {
    const int index = device_combo->currentIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= devices_list.size()) return std::nullopt;
    return devices_list[static_cast<std::size_t>(index)];
}

void SectionDeviceMapping::action_register_serial() {
    Prompter& ask = app_.prompter();
    if (app_.detected_serial().empty()) {
        ask.show_error(QStringLiteral("No serial"),
                       QStringLiteral("Click 'Connect & Read Device Info' first to read the serial."));
        return;
    }
    const auto dev = selected_device();
    if (!dev) {
        ask.show_error(QStringLiteral("Pick HRMS device"),
                       QStringLiteral("Select which HRMS device record this physical device is."));
        return;
    }
    // The question is asked here, on the UI thread, before the worker starts; the registration's own
    // check then finds it answered.
    const auto question = actions::replace_serial_question(*dev, app_.detected_serial());
    if (question && !ask.ask(*question)) return;
    const auto terminal = device_.terminal();
    if (!terminal) return;
    const actions::RegisterPlan plan{
        {app_.settings->url(), app_.settings->token()}, *dev, *app_.detected, terminal->ip};
    Reporter ui = app_.reporter();
    app_.warn_once_if_plain_http(plan.server.url);
    app_.start_worker(ui, [this, plan, make_client = app_.server_client](Reporter& ui, const auto&) {
        auto result = actions::register_to_record(
            plan, [](const actions::Question&) { return true; }, make_client, ui);
        if (result.reloaded && !result.reloaded->failed())
            ui.on_ui([this, reloaded = std::move(*result.reloaded)]() mutable {
                replace_devices(std::move(reloaded.devices), reloaded.labels);
            });
    });
}
