#include "workflows/action_runner.h"

#include "app/app.h"
#include "device/device_configurator.h"
#include "hrms/errors.h"
#include "zk/errors.h"

namespace action_failures {
namespace {
ActionFailures only(FailureReport any) {
    ActionFailures f;
    f.any = std::move(any);
    return f;
}
ActionFailures with_device_network(FailureReport any, FailureReport device_network) {
    ActionFailures f = only(std::move(any));
    f.device_network = std::move(device_network);
    return f;
}
}  // namespace

const ActionFailures read_info =
    with_device_network({"✗ Error: ", "● Error"}, {"✗ Network error: ", "● Connect failed"});
const ActionFailures configure = with_device_network({"✗ Error: ", "● Failed"}, {"✗ Network error: ", "● Failed"});
const ActionFailures sync_time = only({"✗ Failed: ", std::nullopt});
const ActionFailures fix_timezone = configure;
const ActionFailures load_devices = only({"✗ Failed to load devices: ", std::nullopt});
const ActionFailures register_serial = only({"✗ Registration failed: ", std::nullopt});
const ActionFailures pull = only({"✗ Pull failed: ", "● Failed"});
}  // namespace action_failures

namespace {

// Closes the device connection when the action ends, however it ends.
class ConnectionCloser {
public:
    explicit ConnectionCloser(DeviceConfigurator* device) : device_(device) {}
    ~ConnectionCloser() {
        if (device_) device_->disconnect();
    }
    ConnectionCloser(const ConnectionCloser&) = delete;
    ConnectionCloser& operator=(const ConnectionCloser&) = delete;

private:
    DeviceConfigurator* device_;
};

void report(Reporter& ui, const ActionFailures& failures, const std::optional<FailureReport> ActionFailures::*kind,
            const std::string& text) {
    const FailureReport& r = kind && failures.*kind ? *(failures.*kind) : failures.any;
    ui.log(r.log_prefix + text);
    if (r.status) ui.set_status(*r.status);
}

}  // namespace

void run_action(Reporter& ui, const ActionFailures& failures, DeviceConfigurator* device,
                const std::function<void()>& body) {
    ConnectionCloser closer(device);
    try {
        body();
    } catch (const zk::NetworkError& e) {
        report(ui, failures, &ActionFailures::device_network, e.what());
    } catch (const zk::DeviceError& e) {
        report(ui, failures, &ActionFailures::device_other, e.what());
    } catch (const hrms::TransportError& e) {
        report(ui, failures, &ActionFailures::http_transport, e.what());
    } catch (const hrms::HttpStatusError& e) {
        report(ui, failures, &ActionFailures::http_status, e.what());
    } catch (const hrms::AnswerError& e) {
        report(ui, failures, &ActionFailures::bad_answer, e.what());
    } catch (const std::exception& e) {
        report(ui, failures, nullptr, e.what());
    } catch (...) {
        report(ui, failures, nullptr, "unexpected failure");
    }
}
