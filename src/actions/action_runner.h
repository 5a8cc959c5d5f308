#pragma once
#include <functional>
#include <optional>
#include <string>

#include "actions/action_result.h"

class DeviceConfigurator;
class Reporter;
namespace hrms {
class TransportError;
}

namespace actions {

// How an action reports one kind of failure: the label its error line starts with (the failure's text
// follows; the line carries the error mark), the header status it sets, if any, and the text of its
// section's own status line, if it has one.
struct FailureReport {
    FailureReport() = default;
    FailureReport(std::string label_text, std::optional<std::string> status_text = std::nullopt,
                  std::optional<std::string> section_status_text = std::nullopt)
        : label(std::move(label_text)),
          status(std::move(status_text)),
          section_status(std::move(section_status_text)) {}

    std::string label;
    std::optional<std::string> status;
    std::optional<std::string> section_status;
};

// An action's failure texts by kind. A kind without an entry of its own is reported as `any`.
struct ActionFailures {
    FailureReport any;
    std::optional<FailureReport> device_network;  // the device cannot be reached, or the exchange broke down
    std::optional<FailureReport> device_other;    // every other device failure
    std::optional<FailureReport> http_transport;  // the server request did not complete
    std::optional<FailureReport> http_status;     // the server answered with an error status
    std::optional<FailureReport> bad_answer;      // the server's answer cannot be used

    // Every kind reported as any; every kind but the device's network failures reported as any.
    static ActionFailures only(FailureReport any);
    static ActionFailures with_device_network(FailureReport any, FailureReport device_network);
};

// Runs an action's body. Every failure that leaves it is logged and sets its statuses as `failures`
// says (the section's own line as the report's detail), and marks result failed with the failure's
// text; nothing escapes. When device is given, its connection is closed on every path, after the
// failure's line.
void run_action(Reporter& ui, const ActionFailures& failures, DeviceConfigurator* device, ActionResult& result,
                const std::function<void()>& body);

// Logs an action's own failure as an error line (indented by indent) and marks result failed with its text.
void report_failure(Reporter& ui, ActionResult& result, const std::string& text,
                    Failure failure = {FailureKind::Other, 0}, int indent = 0);

// The kind of failure an HTTP error status or a transport error is.
FailureKind http_status_kind(int status);
FailureKind transport_kind(const hrms::TransportError& e);

}  // namespace actions
