#pragma once
#include <functional>

class App;
class QLineEdit;

// Section ①: the HRMS server's URL and sync token, kept between runs.
class SectionServerSettings {
public:
    // after_save runs on the UI thread once a save has succeeded.
    SectionServerSettings(App& app, std::function<void()> after_save = {});

    void action_save_settings();

    QLineEdit* url_edit = nullptr;
    QLineEdit* token_edit = nullptr;

private:
    App& app_;
    std::function<void()> after_save_;
};
