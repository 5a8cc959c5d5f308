#pragma once
#include <string>

class App;
class DeviceConfigurator;
class QCheckBox;
class Reporter;
class SectionDeviceReadout;

// Section ④: pointing a terminal at the server's push endpoint, pushing the clock, fixing the time zone.
class SectionCloudPush {
public:
    SectionCloudPush(App& app, SectionDeviceReadout& device);

    void action_configure();
    static void _do_configure(DeviceConfigurator& cfg, const std::string& server, int port, bool https, Reporter& ui);
    void action_sync_time();
    static void _do_sync_time(DeviceConfigurator& cfg, Reporter& ui);
    void action_fix_timezone();
    static void _do_fix_timezone(DeviceConfigurator& cfg, Reporter& ui);

    QCheckBox* https_var = nullptr;

private:
    App& app_;
    SectionDeviceReadout& device_;
};
