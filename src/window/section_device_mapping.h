#pragma once
#include <optional>
#include <string>
#include <vector>

#include "hrms/records.h"

class App;
class QComboBox;

// Section ③: the server's device registry (the session's) in a drop-down list, and binding the serial
// the read-out detected to the record the installer picks there.
class SectionDeviceMapping {
public:
    explicit SectionDeviceMapping(App& app);

    void action_load_devices();
    void action_register_serial();

    QComboBox* device_combo = nullptr;

private:
    App& app_;
};
