#pragma once
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "hrms/hrms_client.h"

class QComboBox;
class Reporter;
class SectionDeviceReadout;

// Section ③: the server's device registry in a drop-down list, and binding the serial read in
// section ② to the record the installer picks.
class SectionDeviceMapping {
public:
    SectionDeviceMapping(App& app, SectionDeviceReadout& device);

    void action_load_devices();
    // Fetches the registry through client and hands the records and their labels to apply_on_ui.
    // Raises on any failure; the caller's action runner reports it.
    static void _do_load_devices(HrmsClient& client, Reporter& ui,
                                 const std::function<void(std::vector<HrmsDevice>, QStringList)>& apply_on_ui);
    std::optional<HrmsDevice> _selected_device() const;
    void action_register_serial();

    // What a registration sends, taken on the UI thread when Register is pressed.
    struct Registration {
        std::string url, token;
        HrmsDevice device;
        std::string serial, model, firmware, lan_ip;
    };
    static void _do_register_serial(const Registration& r, const App::ServerClientFactory& make_client, Reporter& ui,
                                    const std::function<void(std::vector<HrmsDevice>, QStringList)>& apply_on_ui);

    // "#id  name  (branch)  [serial: S]" or "...  [no serial yet]".
    static std::string device_label(const HrmsDevice& device);

    QComboBox* device_combo = nullptr;
    std::vector<HrmsDevice> devices_list;

private:
    void replace_devices(std::vector<HrmsDevice> devices, const QStringList& labels);

    App& app_;
    SectionDeviceReadout& device_;
};
