#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "text/report.h"

class HandOver;

// What long work is doing when it reports progress.
enum class ProgressStage { DeviceRead, Upload, Scan };

// Where a worker's reports end up; each is called on the thread that owns the output, and any may be
// empty (that report is then dropped).
struct ReportOutputs {
    std::function<void(const std::string&)> line;    // the Activity log, standard output
    std::function<void(const std::string&)> status;  // the header status
    std::function<void(const std::string&)> detail;  // a section's own status line
    std::function<void(ProgressStage, std::uint64_t done, std::uint64_t total)> progress;
    std::function<void(const text::Record&)> record = {};  // the kept records
};

// What a worker may do: report through the hand-over to the thread that owns the output, in the order
// it reports. It holds no reference to anything the output owns, so it stays safe after the output is
// gone. As a text::Report, lines go to the log and progress to the outputs' progress at the current stage.
class Reporter : public text::Report {
public:
    // A reporter that drops every report (a run nobody watches).
    Reporter();
    Reporter(std::shared_ptr<HandOver> handover, ReportOutputs outputs);

    void log(const std::string& msg) const;
    void set_status(const std::string& text) const;
    void set_detail(const std::string& text) const;
    // Keeps a record of what happened, with this reporter's terminal when it names none.
    void record(text::Record r) const;
    // A copy whose records name terminal ("IP:PORT").
    Reporter for_terminal(std::string terminal) const;
    // Runs change on the owning thread, after everything reported before it. Dropped once the output is gone.
    void on_ui(std::function<void()> change) const;

    void line(const std::string& text) override { log(text); }
    void progress(std::uint64_t done, std::uint64_t total) override;

    // A copy whose progress counts at stage.
    Reporter at_stage(ProgressStage stage) const;
    // A copy that also shows details and progress where given (as a section adds its own status line and bar).
    Reporter with_outputs(std::function<void(const std::string&)> detail,
                          std::function<void(ProgressStage, std::uint64_t, std::uint64_t)> progress) const;

private:
    std::shared_ptr<HandOver> handover_;
    std::shared_ptr<const ReportOutputs> outputs_;
    ProgressStage stage_ = ProgressStage::DeviceRead;
    std::string terminal_;
};
