#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "text/report.h"

class UiHandOver;

// What a worker may do: report through the hand-over to the UI thread, in the order it reports.
// It holds no reference to anything the window owns, so it stays safe after the window is gone.
// As a text::Report, lines go to the Activity log and progress to the receiver given to with_progress.
class Reporter : public text::Report {
public:
    void log(const std::string& msg) const;
    void set_status(const std::string& text) const;
    // Runs change on the UI thread, after everything reported before it. Dropped once the window is gone.
    void on_ui(std::function<void()> change) const;

    void line(const std::string& text) override { log(text); }
    void progress(std::uint64_t done, std::uint64_t total) override;
    // A copy whose progress reaches on_ui_progress on the UI thread.
    Reporter with_progress(std::function<void(std::uint64_t, std::uint64_t)> on_ui_progress) const;

    Reporter() = default;
    // Reports through handover: lines to append_log, statuses to show_status, both called on the
    // thread the hand-over belongs to.
    Reporter(std::shared_ptr<UiHandOver> handover, std::function<void(const std::string&)> append_log,
             std::function<void(const std::string&)> show_status);

private:
    std::shared_ptr<UiHandOver> handover_;
    std::function<void(const std::string&)> append_log_;   // called on the UI thread only
    std::function<void(const std::string&)> show_status_;  // called on the UI thread only
    std::function<void(std::uint64_t, std::uint64_t)> on_progress_;
};
