#pragma once
#include <memory>

class App;
class SectionCloudPush;
class SectionDeviceReadout;
class SectionServerSettings;

// The form sections of the window, built into App in their order and wired to one another.
class MainForm {
public:
    explicit MainForm(App& app);
    // Closes App's hand-over first: updates still queued for a section must not outlive it.
    ~MainForm();
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    std::unique_ptr<SectionServerSettings> server;
    std::unique_ptr<SectionDeviceReadout> readout;
    std::unique_ptr<SectionCloudPush> cloud_push;

private:
    App& app_;
};
