/*
 * Turns a worker's reports into closures and posts them to a hand-over, which is where the output
 * functions get called. Each closure holds the outputs by shared pointer and its own copy of the
 * values, so it does not depend on the Reporter that posted it. The outputs are constant once
 * built, so for_terminal, at_stage and with_outputs return changed copies and leave the original
 * as it was.
 */
#include "reporting/reporter.h"

#include "reporting/hand_over.h"

Reporter::Reporter(std::shared_ptr<HandOver> handover, ReportOutputs outputs)
    : handover_(std::move(handover)), outputs_(std::make_shared<const ReportOutputs>(std::move(outputs))) {}

void Reporter::log(const std::string& msg) const {
    if (outputs_->line) handover_->post([out = outputs_, msg] { out->line(msg); });
}

void Reporter::set_status(const std::string& text) const {
    if (outputs_->status) handover_->post([out = outputs_, text] { out->status(text); });
}

void Reporter::set_detail(const std::string& text) const {
    if (outputs_->detail) handover_->post([out = outputs_, text] { out->detail(text); });
}

void Reporter::record(text::Record r) const {
    if (r.terminal.empty()) r.terminal = terminal_;
    if (outputs_->record) handover_->post([out = outputs_, r = std::move(r)] { out->record(r); });
}

Reporter Reporter::for_terminal(std::string terminal) const {
    Reporter copy = *this;
    copy.terminal_ = std::move(terminal);
    return copy;
}

// Leaves handover_ null and the outputs empty. The reporting methods test their output before they
// post, while on_ui has no output to test and so checks handover_ itself.
Reporter::Reporter() : outputs_(std::make_shared<const ReportOutputs>()) {}

void Reporter::on_ui(std::function<void()> change) const {
    if (handover_) handover_->post(std::move(change));
}

void Reporter::progress(std::uint64_t done, std::uint64_t total) {
    // The address passed along is the same for copies made by at_stage and for_terminal, but
    // differs after with_outputs.
    if (outputs_->progress)
        handover_->post_latest(outputs_.get(),
                               [out = outputs_, stage = stage_, done, total] { out->progress(stage, done, total); });
}

Reporter Reporter::at_stage(ProgressStage stage) const {
    Reporter copy = *this;
    copy.stage_ = stage;
    return copy;
}

Reporter Reporter::with_outputs(std::function<void(const std::string&)> detail,
                                std::function<void(ProgressStage, std::uint64_t, std::uint64_t)> progress) const {
    ReportOutputs outputs = *outputs_;
    if (detail) outputs.detail = std::move(detail);
    if (progress) outputs.progress = std::move(progress);
    Reporter copy = *this;
    copy.outputs_ = std::make_shared<const ReportOutputs>(std::move(outputs));
    return copy;
}
