#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "actions/terminal_address.h"

class App;
class DeviceConfigurator;
class QLabel;
class QLineEdit;
struct DeviceInfo;
struct ScanPlan;

// Section ②: naming the device on the LAN and reading it out. Its fields are the session's terminal,
// which every device action of the window talks to.
class SectionDeviceReadout {
public:
    explicit SectionDeviceReadout(App& app);

    // The terminal the fields name, parsed as every front-end parses it (an IP:PORT gives both), or
    // none after an error box. UI thread only.
    std::optional<actions::TerminalAddress> terminal();
    void action_read_info();
    // Opens the LAN finder; a terminal picked there fills Device IP and Port.
    void action_find_devices();

    QLineEdit* ip_edit = nullptr;
    QLineEdit* port_edit = nullptr;
    QLineEdit* comm_key_edit = nullptr;
    QLabel* detected_label = nullptr;
    // The addresses the LAN finder scans: this computer's own networks.
    std::function<ScanPlan()> lan_addresses;

private:
    void show_detected(const DeviceInfo& info);

    App& app_;
};
