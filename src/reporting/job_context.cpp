#include "reporting/job_context.h"

#include "zk/stop_request.h"

JobContext::JobContext(std::shared_ptr<zk::StopRequest> stop, AsideHook aside)
    : stop_(std::move(stop)), aside_(std::move(aside)) {}

bool JobContext::stop_requested() const { return stop_ && stop_->requested(); }

JobContext::Aside::Aside(const AsideHook* hook) : hook_(hook) {
    if (hook_) (*hook_)(true);
}

JobContext::Aside::~Aside() {
    if (hook_) (*hook_)(false);
}
