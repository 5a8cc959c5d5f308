#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "actions/date_range.h"
#include "reporting/reporter.h"

class App;
class DeviceConfigurator;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QString;

// Section ⑤: back-filling the server with punches still held in the device's buffer, over a date range,
// after an optional count-only preview, with a progress bar while it works.
class SectionPunchBackfill {
public:
    // A date bound as the installer typed it, without surrounding white space; none means no bound.
    using DateBound = std::optional<std::string>;

    explicit SectionPunchBackfill(App& app);

    // days: none for All, 0 for Today, -1 for This month, otherwise the last N days.
    void apply_preset(std::optional<int> days);
    // The bound the field holds; nullopt for "INVALID", after the "Invalid date" box. label is "From
    // date" or "To date".
    std::optional<DateBound> validate_date(const QString& field, const std::string& label);

    void action_pull_preview();
    void action_pull_history();
    // Reads the buffer and saves the punches in the range, and those without a readable time, as CSV.
    void action_save_csv();
    // The punches a pull would send, written to a punch file to upload where the server can be reached.
    void action_save_for_upload();
    // Sends the punches of punch files the user picks, as a pull sends them.
    void action_upload_saved();
    // Starts watching the terminal's punches as they happen, or stops the watch that runs.
    void action_toggle_watch();

    QLineEdit* from_edit = nullptr;
    QLineEdit* to_edit = nullptr;
    QLabel* pull_status_label = nullptr;
    QProgressBar* pull_progress = nullptr;
    QPushButton* watch_button = nullptr;

private:
    // The section's reporter: details to its status line, progress to its bar.
    Reporter reporter();
    void hide_progress();
    // What a read of the buffer needs: the range, checked, and the device. nullopt after an error box.
    struct BufferRead {
        actions::DateRange range;
        std::shared_ptr<DeviceConfigurator> cfg;
    };
    std::optional<BufferRead> range_and_device();

    App& app_;
};
