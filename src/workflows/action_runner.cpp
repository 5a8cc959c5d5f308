/*
 * Turns an exception from an action's body into a log line, a window status and sometimes a
 * section status. Callers pass one of the ActionFailures tables defined here; run_action runs the
 * body, looks up the entry for the exception's type and falls back on the table's any entry when
 * that kind has none. A device, if one is given, is disconnected after the report has been made.
 */
#include "workflows/action_runner.h"

#include "app/reporter.h"
#include "device/device_configurator.h"
#include "hrms/errors.h"
#include "zk/errors.h"

namespace action_failures {
namespace {
// Leaves the kinds other than any unset, so failures of those kinds take the general report.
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
// Copied from configure, which has to stay above it: globals in one source file are initialised in
// order of definition.
const ActionFailures fix_timezone = configure;
const ActionFailures load_devices = only({"✗ Failed to load devices: ", std::nullopt});
const ActionFailures register_serial = only({"✗ Registration failed: ", std::nullopt});
const ActionFailures pull_preview = only({"✗ Preview failed: ", "● Failed", "Preview failed — see log"});
const ActionFailures pull = only({"✗ Pull failed: ", "● Failed", "Pull failed — see log"});
const ActionFailures save_csv = only({"✗ Save failed: ", "● Failed", "Save failed — see log"});
}  // namespace action_failures

namespace {

// Closes the device connection when the action ends, however it ends.
class ConnectionCloser {
public:
    // device is null for actions that need no device connection closed.
    explicit ConnectionCloser(DeviceConfigurator* device) : device_(device) {}
    ~ConnectionCloser() {
        if (device_) device_->disconnect();
    }
    ConnectionCloser(const ConnectionCloser&) = delete;
    ConnectionCloser& operator=(const ConnectionCloser&) = delete;

private:
    DeviceConfigurator* device_;
};

struct Reported {
    Reporter& ui;
    const ActionFailures& failures;
    const std::function<void(const std::string&)>& show_section_status;

    void operator()(const std::optional<FailureReport> ActionFailures::*kind, const std::string& text) const {
        // kind is a pointer to member; null, or one naming an unset entry, selects any. A
        // zk::NetworkError saying "timeout" under configure thus logs "✗ Network error: timeout".
        const FailureReport& r = kind && failures.*kind ? *(failures.*kind) : failures.any;
        ui.log(r.log_prefix + text);
        if (r.status) ui.set_status(*r.status);
        // Both are copied into the closure because it may run after run_action and its references
        // are gone.
        if (r.section_status && show_section_status)
            ui.on_ui([show = show_section_status, line = *r.section_status] { show(line); });
    }
};

}  // namespace

void run_action(Reporter& ui, const ActionFailures& failures, DeviceConfigurator* device,
                const std::function<void()>& body, const std::function<void(const std::string&)>& show_section_status) {
    // Declared outside the try, so disconnect follows the catch handlers and the failure is logged
    // first.
    ConnectionCloser closer(device);
    const Reported report{ui, failures, show_section_status};
    try {
        body();
    } catch (const zk::NetworkError& e) {
        report(&ActionFailures::device_network, e.what());
    } catch (const zk::DeviceError& e) {
        report(&ActionFailures::device_other, e.what());
    } catch (const hrms::TransportError& e) {
        report(&ActionFailures::http_transport, e.what());
    } catch (const hrms::HttpStatusError& e) {
        report(&ActionFailures::http_status, e.what());
    } catch (const hrms::AnswerError& e) {
        report(&ActionFailures::bad_answer, e.what());
    } catch (const std::exception& e) {
        report(nullptr, e.what());
    } catch (...) {
        report(nullptr, "unexpected failure");
    }
}
