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

    // Where the terminal is pointed: the host of the saved URL (the default one when empty), over
    // HTTPS when the URL says so or the box is ticked, on 443 or 80.
    struct PushTarget {
        std::string host;
        int port = 443;
        bool https = true;
        std::string display;  // "https://host"
    };
    static PushTarget push_target(std::string url, bool https_box);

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
