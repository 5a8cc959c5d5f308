#pragma once
#include <optional>
#include <string>
#include <vector>

#include "hrms/records.h"

class App;
class QComboBox;
class SectionDeviceReadout;

// Section ③: the server's device registry (the session's) in a drop-down list, and binding the serial
// the read-out detected to the record the installer picks there.
class SectionDeviceMapping {
public:
    SectionDeviceMapping(App& app, SectionDeviceReadout& device);

    void action_load_devices();
    void action_register_serial();

    QComboBox* device_combo = nullptr;

private:
    App& app_;
    SectionDeviceReadout& device_;
};
