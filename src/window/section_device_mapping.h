#pragma once
#include <optional>
#include <string>
#include <vector>

#include "hrms/records.h"

class App;
class QComboBox;
class SectionDeviceReadout;

// Section ③: the server's device registry in a drop-down list, and binding the serial read in
// section ② to the record the installer picks.
class SectionDeviceMapping {
public:
    SectionDeviceMapping(App& app, SectionDeviceReadout& device);

    void action_load_devices();
    std::optional<hrms::HrmsDevice> selected_device() const;
    void action_register_serial();

    QComboBox* device_combo = nullptr;
    std::vector<hrms::HrmsDevice> devices_list;

private:
    void replace_devices(std::vector<hrms::HrmsDevice> devices, const std::vector<std::string>& labels);

    App& app_;
    SectionDeviceReadout& device_;
};
