/*
 * Takes the terminal's address from three fields, reads the device and shows what it reported. The
 * session is the meeting point: it calls terminal() when it needs the address, and a new reading
 * comes back through on_detected to show_detected, whichever action produced it. The LAN finder is
 * a second way to fill in the IP and port; it does not start a read-out itself.
 */
#include "window/section_device_readout.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "actions/clock_check.h"
#include "actions/read_info.h"
#include "actions/terminal_address.h"
#include "device/device_configurator.h"
#include "device/lan_scanner.h"
#include "text/text_forms.h"
#include "window/app.h"
#include "window/lan_finder_dialog.h"
#include "window/prompter.h"

SectionDeviceReadout::SectionDeviceReadout(App& app) : app_(app) {
    QGridLayout* grid = app.add_section(QStringLiteral("② Local Biometric Device"));
    ip_edit = app.add_row(grid, 0, QStringLiteral("Device IP:"), 22,
                          QStringLiteral("(check on device: Menu → Comm → Ethernet)"));
    // Only a starting value for the user to overwrite; the finder replaces it together with the
    // port.
    ip_edit->setText(QStringLiteral("192.168.1.70"));
    port_edit = app.add_row(grid, 1, QStringLiteral("Port:"), 8, QStringLiteral("(default 4370)"));
    port_edit->setText(QStringLiteral("4370"));
    comm_key_edit = app.add_row(grid, 2, QStringLiteral("Comm Key:"), 8, QStringLiteral("(usually 0)"));
    comm_key_edit->setText(QStringLiteral("0"));

    // The doubled ampersand shows as one; a single one would be taken as a shortcut marker.
    auto* read = new QPushButton(QStringLiteral("Connect && Read Device Info"));
    set_button_width(read, 28);
    grid->addWidget(read, 3, 0, 1, 2, Qt::AlignLeft);
    grid->setRowMinimumHeight(3, read->sizeHint().height() + 8);
    QObject::connect(read, &QPushButton::clicked, read, [this] { action_read_info(); });

    auto* find = new QPushButton(QStringLiteral("🔍 Find devices on LAN"));
    set_button_width(find, 28);
    grid->addWidget(find, 4, 0, 1, 2, Qt::AlignLeft);
    QObject::connect(find, &QPushButton::clicked, find, [this] { action_find_devices(); });
    // A replaceable source: each dialog receives a copy when it is opened, so a new value takes
    // effect at the next opening.
    lan_addresses = [] { return this_computers_networks(); };

    auto* caption = new QLabel(QStringLiteral("Detected:"));
    caption->setStyleSheet(QStringLiteral("color: #444;"));
    caption->setContentsMargins(0, 8, 6, 0);
    grid->addWidget(caption, 5, 0, Qt::AlignRight | Qt::AlignTop);
    detected_label = new QLabel(QStringLiteral("(not yet read)"));
    // The serial and firmware come from the terminal: shown as text, never as markup.
    detected_label->setTextFormat(Qt::PlainText);
    detected_label->setStyleSheet(QStringLiteral("color: #0a4;"));
    detected_label->setFont(mono_font(9));
    detected_label->setWordWrap(true);
    detected_label->setMaximumWidth(600);
    detected_label->setContentsMargins(0, 8, 0, 0);
    // Whatever read the terminal (a read-out, an onboarding), the line shows the session's reading.
    app.session().on_detected([this](const DeviceInfo& info) { show_detected(info); });
    // The fields are read each time the session asks, so a device object made later follows what
    // is typed then.
    app.session().set_terminal_source([this] { return terminal(); });
    // Lets the user mark and copy the serial from the line.
    detected_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(detected_label, 5, 1, 1, 2, Qt::AlignLeft | Qt::AlignTop);
}

void SectionDeviceReadout::action_find_devices() {
    auto* dialog =
        new LanFinderDialog(app_, ip_edit->window(), lan_addresses, [this](const QString& ip, const QString& port) {
            ip_edit->setText(ip);
            port_edit->setText(port);
        });
    // The dialog deletes itself when closed, and its destructor cancels a scan still running, so
    // no pointer is kept here.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Unlike exec(), open() returns at once, so the scan can be started right after it and its
    // finds appear while the dialog is up.
    dialog->open();
    dialog->start_scan();
}

std::optional<actions::TerminalAddress> SectionDeviceReadout::terminal() {
    const auto parsed = actions::terminal_address(ip_edit->text().toStdString(), port_edit->text().toStdString(),
                                                  comm_key_edit->text().toStdString());
    // A number that cannot be read is reported before a blank IP. With the IP blank and the port
    // "abc" the user sees "Port and Comm Key must be numbers."; with the port 4370 and a numeric
    // key, "Missing IP". Trimming makes an IP of spaces count as blank.
    if (!parsed.not_a_number && text::trimmed(ip_edit->text().toStdString()).empty()) {
        app_.prompter().show_error(QStringLiteral("Missing IP"), QStringLiteral("Please enter the device's local IP."));
        return std::nullopt;
    }
    // Here the IP is not blank or a number was unreadable. If the numbers were readable, the
    // parser's own reason is shown.
    if (!parsed.address) {
        app_.prompter().show_error(QStringLiteral("Invalid input"),
                                   parsed.not_a_number ? QStringLiteral("Port and Comm Key must be numbers.")
                                                       : QString::fromStdString(parsed.why));
        return std::nullopt;
    }
    return parsed.address;
}

void SectionDeviceReadout::action_read_info() {
    std::shared_ptr<DeviceConfigurator> cfg = app_.session().make_device();
    if (!cfg) return;
    Reporter ui = app_.reporter();
    actions::announce_read_info(*cfg, ui);
    // The clock server and the client factory are fetched on the UI thread and copied into the
    // job. this is used only inside the on_ui update, which MainForm's destructor shuts off before
    // the sections are destroyed.
    app_.start_worker(ui, [this, cfg, server = app_.session().clock_server(),
                           make_client = app_.session().server_client()](Reporter& ui, const auto&) {
        const auto result = actions::read_info(*cfg, ui);
        // With no reading, the status, the detected line and the clock check are all skipped.
        if (!result.info) return;
        // The reading is in place before the status announces it, so a click right after "● Read OK" finds it.
        ui.on_ui([this, info = *result.info] {
            // Storing the reading also refreshes the label, through the on_detected callback set
            // in the constructor.
            app_.session().set_detected(info);
            app_.set_status(actions::kReadOkStatus);
            app_.session().warn_once_if_url_has_password();
        });
        // Then whether this computer's clock could set this terminal right: the terminal's answer never
        // waits for the server's.
        actions::report_clock_check(
            actions::check_this_computers_clock(server, make_client, actions::this_computers_zone_minutes()), ui,
            false);
    });
}

void SectionDeviceReadout::show_detected(const DeviceInfo& info) {
    // An item the terminal could not give stays empty: registration then asks for a read-out first.
    using actions::shown;
    // Builds one line from four items; setWordWrap and the maximum width in the constructor let a
    // long one wrap.
    detected_label->setText(QString::fromStdString(
        "S/N: " + shown(info.serial_number) + "   |   FW: " + shown(info.firmware) +
        "   |   Users: " + shown(info.enrolled_users) + "   |   Buffer: " + shown(info.records_in_buffer)));
}
