#pragma once
#include <functional>
#include <memory>

class App;
class DeviceConfigurator;
class QLabel;
class QLineEdit;
class Reporter;
struct DeviceInfo;
struct ScanPlan;

// Section ②: naming the device on the LAN and reading it out. Its _make_configurator serves every
// device action of the window.
class SectionDeviceReadout {
public:
    explicit SectionDeviceReadout(App& app);

    // A configurator for the device the fields name, or none after an error box. UI thread only.
    std::unique_ptr<DeviceConfigurator> _make_configurator();
    void action_read_info();
    // Opens the LAN finder; a terminal picked there fills Device IP and Port.
    void action_find_devices();
    // The worker. show_on_ui receives the summary on the UI thread once the device has been read.
    static void _do_read_info(DeviceConfigurator& cfg, Reporter& ui, std::function<void(const DeviceInfo&)> show_on_ui);

    QLineEdit* ip_var = nullptr;
    QLineEdit* port_var = nullptr;
    QLineEdit* commkey_var = nullptr;
    QLabel* detected_var = nullptr;
    // The addresses the LAN finder scans: this computer's own networks.
    std::function<ScanPlan()> lan_addresses;

private:
    void show_detected(const DeviceInfo& info);

    App& app_;
};
