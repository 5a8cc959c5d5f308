#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "zk/records.h"

class DeviceConfigurator;
class QLabel;
class QLineEdit;
class QProgressBar;
class SectionDeviceReadout;

// Section ⑤: back-filling the server with punches still held in the device's buffer, over a date range,
// after an optional count-only preview, with a progress bar while it works.
class SectionPunchBackfill {
public:
    // A date bound as the installer typed it, without surrounding white space; none means no bound.
    using DateBound = std::optional<std::string>;

    SectionPunchBackfill(App& app, SectionDeviceReadout& device);

    // days: none for All, 0 for Today, -1 for This month, otherwise the last N days.
    void _apply_preset(std::optional<int> days);
    // The bound the field holds; nullopt for "INVALID", after the "Invalid date" box. label is "From
    // date" or "To date".
    std::optional<DateBound> _validate_date(const QString& field, const std::string& label);
    // The text of the "Invalid date" box for a field's value.
    static std::string invalid_date_text(const std::string& label, const std::string& value);
    // The log's heading of a buffer read: the title line, then the range.
    static std::vector<std::string> range_heading(const std::string& heading, const DateBound& from,
                                                  const DateBound& to);
    // Whether a "YYYY-MM-DD HH:MM:SS" punch time lies in the range; a time that cannot be read passes.
    static bool _punch_in_range(const std::string& punch_time, const DateBound& from, const DateBound& to);
    // The records inside the range, in buffer order. A record without a readable time is in no range.
    static std::vector<zk::AttendanceRecord> _filter_in_range(const std::vector<zk::AttendanceRecord>& records,
                                                              const DateBound& from, const DateBound& to);

    // What the workers show in the section, applied on the UI thread.
    struct PullView {
        std::function<void(const std::string&)> set_pull_status;
        std::function<void(std::uint64_t, std::uint64_t)> show_read_progress;    // bytes of the buffer
        std::function<void(std::uint64_t, std::uint64_t)> show_upload_progress;  // chunks answered
        std::function<void()> hide_progress;
    };

    void action_pull_preview();
    static void _do_pull_preview(DeviceConfigurator& cfg, const DateBound& from, const DateBound& to, Reporter& ui,
                                 const PullView& view);

    void action_pull_history();
    // The saved settings, taken when Pull is pressed.
    struct Snapshot {
        std::string url;
        std::string token;
    };
    static void _do_pull_history(DeviceConfigurator& cfg, const Snapshot& snapshot, const DateBound& from,
                                 const DateBound& to, const App::ServerClientFactory& make_client, Reporter& ui,
                                 const PullView& view);

    // Reads the buffer and saves the punches in the range, and those without a readable time, as CSV.
    void action_save_csv();
    static void _do_save_csv(DeviceConfigurator& cfg, const DateBound& from, const DateBound& to,
                             const std::string& path, Reporter& ui, const PullView& view,
                             const std::function<void(const std::string&)>& show_error);

    QLineEdit* pull_from_var = nullptr;
    QLineEdit* pull_to_var = nullptr;
    QLabel* pull_status_var = nullptr;
    QProgressBar* pull_progress = nullptr;

private:
    PullView view();
    // What a read of the buffer needs: the range, checked, and the device. nullopt after an error box.
    struct BufferRead {
        DateBound from, to;
        std::shared_ptr<DeviceConfigurator> cfg;
    };
    std::optional<BufferRead> range_and_device();
    // The status, the section's status line and the log's heading with the range, as a read starts.
    void start_buffer_read(const BufferRead& read, const std::string& heading, const std::string& status);
    static std::vector<zk::AttendanceRecord> read_buffer(DeviceConfigurator& cfg, Reporter& ui, const PullView& view);

    App& app_;
    SectionDeviceReadout& device_;
};
