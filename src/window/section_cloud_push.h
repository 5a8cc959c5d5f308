#pragma once
class App;
class QCheckBox;

// Section ④: pointing a terminal at the server's push endpoint, pushing the clock, fixing the time zone.
class SectionCloudPush {
public:
    explicit SectionCloudPush(App& app);

    void action_configure();
    void action_sync_time();
    void action_fix_timezone();
    // Reads back what Push Config writes, and the clock, and compares them; writes nothing.
    void action_verify();
    // Everything for the terminal of section ② and the record picked in the session, after one
    // confirmation: read, register, push with the IST fix, wait for the restart, verify, first punch.
    void action_onboard();

    QCheckBox* https_box = nullptr;

private:
    App& app_;
};
