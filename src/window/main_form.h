#pragma once
#include <memory>

class App;
class QTimer;
class SectionCloudPush;
class SectionDeviceMapping;
class SectionDeviceReadout;
class SectionPunchBackfill;
class SectionServerSettings;

// The form sections of the window, built into App in their order and wired to one another. Schedules
// the device-list refresh of the start-up when a URL and a token are saved.
class MainForm {
public:
    explicit MainForm(App& app);
    // Closes App's hand-over first: updates still queued for a section must not outlive it.
    ~MainForm();
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    std::unique_ptr<SectionServerSettings> server;
    std::unique_ptr<SectionDeviceReadout> readout;
    std::unique_ptr<SectionDeviceMapping> mapping;
    std::unique_ptr<SectionCloudPush> cloud_push;
    std::unique_ptr<SectionPunchBackfill> backfill;
    // Running when the start-up refresh is still to come.
    std::unique_ptr<QTimer> startup_refresh;
    // Runs the start-up refresh at once when it is still to come; nothing otherwise.
    void refresh_devices_now();

private:
    App& app_;
};
