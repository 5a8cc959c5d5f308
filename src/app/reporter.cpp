/*
 * Posts log lines, statuses and progress through the hand-over as closures, in the order a worker
 * reports them. Each of these closures holds copies of its receiver and arguments, so it can run
 * after the Reporter is gone.
 */
#include "app/reporter.h"

#include "app/ui_handover.h"

Reporter::Reporter(std::shared_ptr<UiHandOver> handover, std::function<void(const std::string&)> append_log,
                   std::function<void(const std::string&)> show_status)
    : handover_(std::move(handover)), append_log_(std::move(append_log)), show_status_(std::move(show_status)) {}

void Reporter::log(const std::string& msg) const {
    handover_->post([append = append_log_, msg] { append(msg); });
}

void Reporter::set_status(const std::string& text) const {
    handover_->post([show = show_status_, text] { show(text); });
}

void Reporter::on_ui(std::function<void()> change) const { handover_->post(std::move(change)); }

void Reporter::progress(std::uint64_t done, std::uint64_t total) {
    // Without a receiver from with_progress(), progress is dropped and nothing is posted.
    if (on_progress_) handover_->post([receive = on_progress_, done, total] { receive(done, total); });
}

Reporter Reporter::with_progress(std::function<void(std::uint64_t, std::uint64_t)> on_ui_progress) const {
    Reporter copy = *this;
    copy.on_progress_ = std::move(on_ui_progress);
    return copy;
}
