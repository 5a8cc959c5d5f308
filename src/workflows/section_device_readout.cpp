// Section ②: naming the device on the LAN and reading it out.
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <climits>

#include "app/app.h"
#include "app/prompter.h"
#include "device/device_configurator.h"
#include "text/text_forms.h"
#include "workflows/device_action.h"

namespace {

// A whole decimal number as an installer may type it: blanks around it and a leading sign allowed.
// A number too large for the type saturates; the connection attempt then reports it out of range.
std::optional<long long> parse_whole_number(const std::string& field) {
    const std::string s = text::trimmed(field);
    std::size_t i = 0;
    bool negative = false;
    // The i++ steps past either sign; "+5" gives 5 and "-5" gives -5.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Catches an empty field and a lone sign, which would otherwise come out as 0.
    if (i == s.size()) return std::nullopt;
    long long value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        const int digit = s[i] - '0';
        // The test comes before the multiplication, so the sum cannot overflow. LLONG_MAX is
        // 9223372036854775807: at 922337203685477580 a digit of 7 still fits exactly, while 8
        // saturates. Further digits leave a saturated value as it is.
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
    // -LLONG_MAX still fits in the type, so a saturated value can be negated.
    return negative ? -value : value;
}

// A failed field carries its error as text in place of a value, so this prefix is what tells the
// two apart; it has to agree with the form shown() gives a failed reading.
bool read_failed(const std::string& info_value) { return info_value.rfind("(err: ", 0) == 0; }

}  // namespace

void App::build_section_device_readout() {
    QGridLayout* grid = add_section(QStringLiteral("② Local Biometric Device"));
    ip_var =
        _row(grid, 0, QStringLiteral("Device IP:"), 22, QStringLiteral("(check on device: Menu → Comm → Ethernet)"));
    ip_var->setText(QStringLiteral("192.168.1.70"));
    port_var = _row(grid, 1, QStringLiteral("Port:"), 8, QStringLiteral("(default 4370)"));
    port_var->setText(QStringLiteral("4370"));
    commkey_var = _row(grid, 2, QStringLiteral("Comm Key:"), 8, QStringLiteral("(usually 0)"));
    commkey_var->setText(QStringLiteral("0"));

    // Qt takes a single & as a shortcut mark; the doubled one is displayed as one &.
    auto* read = new QPushButton(QStringLiteral("Connect && Read Device Info"));
    read->setFixedWidth(char_width(read, 28));
    grid->addWidget(read, 3, 0, 1, 2, Qt::AlignLeft);
    grid->setRowMinimumHeight(3, read->sizeHint().height() + 8);
    QObject::connect(read, &QPushButton::clicked, read, [this] { action_read_info(); });

    auto* caption = new QLabel(QStringLiteral("Detected:"));
    caption->setStyleSheet(QStringLiteral("color: #444;"));
    caption->setContentsMargins(0, 8, 6, 0);
    grid->addWidget(caption, 4, 0, Qt::AlignRight | Qt::AlignTop);
    detected_var = new QLabel(QStringLiteral("(not yet read)"));
    detected_var->setStyleSheet(QStringLiteral("color: #0a4;"));
    QFont mono(QStringLiteral("Consolas"), 9);
    // Lets Qt pick another fixed-width font where Consolas is not installed.
    mono.setStyleHint(QFont::Monospace);
    detected_var->setFont(mono);
    detected_var->setWordWrap(true);
    // Works together with the word wrap: a long summary grows downward instead of widening the
    // form.
    detected_var->setMaximumWidth(600);
    detected_var->setContentsMargins(0, 8, 0, 0);
    detected_var->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(detected_var, 4, 1, 1, 2, Qt::AlignLeft | Qt::AlignTop);
}

std::unique_ptr<DeviceConfigurator> App::_make_configurator() {
    const std::string ip = text::trimmed(ip_var->text().toStdString());
    const std::string port_field = port_var->text().toStdString();
    const std::string key_field = commkey_var->text().toStdString();
    // Empty fields fall back to 4370 and 0. The test sees the untrimmed text, so a field holding
    // just blanks does not count as empty and ends in the error box.
    const auto port = parse_whole_number(port_field.empty() ? "4370" : port_field);
    const auto key = parse_whole_number(key_field.empty() ? "0" : key_field);
    if (!port || !key) {
        prompter_->show_error(QStringLiteral("Invalid input"), QStringLiteral("Port and Comm Key must be numbers."));
        return nullptr;
    }
    if (ip.empty()) {
        prompter_->show_error(QStringLiteral("Missing IP"), QStringLiteral("Please enter the device's local IP."));
        return nullptr;
    }
    return std::make_unique<DeviceConfigurator>(ip, *port, *key);
}

void App::action_read_info() {
    // Shared rather than unique, so that the worker's lambda can be copied and the configurator
    // lives as long as any copy.
    std::shared_ptr<DeviceConfigurator> cfg = _make_configurator();
    if (!cfg) return;
    log("Connecting to " + cfg->ip + ":" + std::to_string(cfg->port) + " ...");
    // Set before the worker starts, so that it cannot overwrite the status the worker sets at its
    // end.
    set_status("● Reading...");
    start_worker([cfg](const Reporter& ui) { _do_read_info(*cfg, ui); });
}

void App::_do_read_info(DeviceConfigurator& cfg, const Reporter& ui) {
    // Only connecting can fail here: the summary degrades field by field.
    run_device_action(
        cfg, ui,
        [&] {
            // If this throws, the detected_ values and the label keep what an earlier read left
            // there.
            cfg.connect();
            ui.log("Connected. Reading device info...");
            const DeviceInfo info = cfg.get_info();
            // info is copied since the update may run after this body has ended. A failed read is
            // stored as an empty string, not as its error text, so that the error cannot pass for
            // a serial.
            ui.on_ui([info](App& app) {
                app.detected_serial = read_failed(info.serial_number) ? "" : info.serial_number;
                app.detected_model = read_failed(info.device_name) ? "" : info.device_name;
                app.detected_firmware = read_failed(info.firmware) ? "" : info.firmware;
            });
            ui.log("  Serial Number    : " + info.serial_number);
            ui.log("  Firmware         : " + info.firmware);
            ui.log("  Device Name      : " + info.device_name);
            ui.log("  Platform         : " + info.platform);
            ui.log("  Enrolled Users   : " + info.enrolled_users);
            ui.log("  Records buffered : " + info.records_in_buffer);
            ui.log("  Current ADMS URL : " + info.current_adms_url);
            const std::string detected = "S/N: " + info.serial_number + "   |   FW: " + info.firmware +
                                         "   |   Users: " + info.enrolled_users +
                                         "   |   Buffer: " + info.records_in_buffer;
            // The text is put together on the worker but set through on_ui, since Qt widgets may
            // be touched only from the UI thread.
            ui.on_ui([detected](App& app) { app.detected_var->setText(QString::fromStdString(detected)); });
            // Reached even when single fields failed; the two statuses below are for a thrown
            // exception.
            ui.set_status("● Read OK");
        },
        "● Connect failed", "● Error");
}
