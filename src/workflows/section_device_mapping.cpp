/*
 * Loads the server's device records into a combo box and binds the detected serial to the chosen
 * one. Both actions read settings and fields first, copy what they need into a worker, and get
 * fresh records back through an apply callback that ends in replace_devices. devices_list and the
 * combo box run in parallel, and _selected_device relies on that to turn an index into a record.
 * Registering needs a serial in App, so a device has to be read out first.
 */
#include "workflows/section_device_mapping.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/prompter.h"
#include "settings/settings.h"
#include "text/text_forms.h"
#include "workflows/action_runner.h"
#include "workflows/section_device_readout.h"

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
    // The button is also the context object, so the connection ends with it; the section must stay
    // alive as long as the button can be clicked.
    QObject::connect(refresh, &QPushButton::clicked, refresh, [this] { action_load_devices(); });

    auto* reg = new QPushButton(QStringLiteral("Register Serial in HRMS"));
    set_button_width(reg, 28);
    grid->addWidget(reg, 1, 1, Qt::AlignLeft);
    grid->setRowMinimumHeight(1, reg->sizeHint().height() + 8);
    QObject::connect(reg, &QPushButton::clicked, reg, [this] { action_register_serial(); });
}

void SectionDeviceMapping::replace_devices(std::vector<HrmsDevice> devices, const QStringList& labels) {
    // The list and the entries change together, so an index always names the record it shows.
    devices_list = std::move(devices);
    device_combo->clear();
    device_combo->addItems(labels);
    // With no labels the index stays at -1, which _selected_device reports as no choice.
    if (!labels.isEmpty()) device_combo->setCurrentIndex(0);
}

void SectionDeviceMapping::action_load_devices() {
    const std::string token = app_.settings->token();
    if (token.empty()) {
        app_.log("⚠ Set HRMS URL + token first (section ①).");
        return;
    }
    app_.log("Fetching device list from HRMS...");
    // The worker passes this on through ui.on_ui and does not call it directly, because it changes
    // a widget.
    auto apply = [this](std::vector<HrmsDevice> devices, QStringList labels) {
        replace_devices(std::move(devices), labels);
    };
    // Settings are captured by value, so the worker itself reads neither app_ nor a widget.
    app_.start_worker([url = app_.settings->url(), token, make_client = app_.server_client, apply](Reporter& ui) {
        run_action(ui, action_failures::load_devices, nullptr, [&] {
            const auto client = make_client(url, token);
            _do_load_devices(*client, ui, apply);
        });
    });
}

std::optional<HrmsDevice> SectionDeviceMapping::_selected_device() const {
    const int index = device_combo->currentIndex();
    // currentIndex is -1 when nothing is selected; the upper bound keeps the access inside
    // devices_list.
    if (index < 0 || static_cast<std::size_t>(index) >= devices_list.size()) return std::nullopt;
    return devices_list[static_cast<std::size_t>(index)];
}

void SectionDeviceMapping::action_register_serial() {
    Prompter& ask = app_.prompter();
    if (app_.detected_serial.empty()) {
        ask.show_error(QStringLiteral("No serial"),
                       QStringLiteral("Click 'Connect & Read Device Info' first to read the serial."));
        return;
    }
    // A copy of the record, so a reload cannot change what gets registered once the checks have
    // begun.
    const auto dev = _selected_device();
    if (!dev) {
        ask.show_error(QStringLiteral("Pick HRMS device"),
                       QStringLiteral("Select which HRMS device record this physical device is."));
        return;
    }
    // Asks only when a different serial would be overwritten. For a detected "B2", a record
    // holding "A1" asks, while one holding "B2" or nothing goes straight on.
    if (!dev->serial_number.empty() && dev->serial_number != app_.detected_serial &&
        !ask.ask_yes_no(
            QStringLiteral("Replace existing serial?"),
            QString::fromStdString("HRMS device '" + dev->device_name + "' already has serial '" + dev->serial_number +
                                   "'.\nReplace with the newly read serial '" + app_.detected_serial + "'?")))
        return;
    app_.log("Registering serial '" + app_.detected_serial + "' against HRMS device #" + dev->id + " (" +
             dev->device_name + ")...");
    const Registration r{app_.settings->url(),
                         app_.settings->token(),
                         *dev,
                         app_.detected_serial,
                         app_.detected_model,
                         app_.detected_firmware,
                         text::trimmed(device_.ip_var->text().toStdString())};
    auto apply = [this](std::vector<HrmsDevice> devices, QStringList labels) {
        replace_devices(std::move(devices), labels);
    };
    // The worker is static and owns its copy of r; just apply refers back to this section.
    app_.start_worker(
        [r, make_client = app_.server_client, apply](Reporter& ui) { _do_register_serial(r, make_client, ui, apply); });
}
