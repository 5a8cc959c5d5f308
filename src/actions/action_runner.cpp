/*
 * Runs an action's body and turns whatever it throws into one outcome: an error line, optional
 * status texts, a failed result and a failure record. run_action picks the FailureKind from the
 * exception's type, and Reported picks the label and statuses from the caller's ActionFailures.
 * report_failure does the logging and marking for failures an action finds itself, without
 * throwing. The remaining functions map HTTP and transport errors to kinds, and kinds and outcomes
 * to names.
 */
#include "actions/action_runner.h"

#include "actions/server_access.h"
#include "device/device_configurator.h"
#include "hrms/errors.h"
#include "hrms/hrms_client.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"
#include "zk/errors.h"

namespace actions {
ActionFailures ActionFailures::only(FailureReport any) {
    ActionFailures f;
    f.any = std::move(any);
    return f;
}

ActionFailures ActionFailures::with_device_network(FailureReport any, FailureReport device_network) {
    ActionFailures f = only(std::move(any));
    f.device_network = std::move(device_network);
    return f;
}

namespace {

// Closes the device connection when the action ends, however it ends.
class ConnectionCloser {
public:
    // Takes a null device for actions that use none; the destructor then does nothing. The pointer
    // is borrowed, so the device must outlive the closer.
    explicit ConnectionCloser(DeviceConfigurator* device) : device_(device) {}
    ~ConnectionCloser() {
        if (device_) device_->disconnect();
    }
    ConnectionCloser(const ConnectionCloser&) = delete;
    ConnectionCloser& operator=(const ConnectionCloser&) = delete;

private:
    DeviceConfigurator* device_;
};

// The failure as a record: what support looks at, by its kind.
void record_failure(Reporter& ui, const std::string& error, Failure failure, const DeviceConfigurator* device) {
    // The second value is ip:port, or empty when no device is given. http_status becomes a field
    // only when it is not 0, so its absence means the failure was no HTTP status.
    text::Record r{"failure",
                   device ? device->ip + ":" + std::to_string(device->port) : std::string(),
                   error,
                   {{"kind", failure_kind_name(failure.kind)}}};
    if (failure.http_status != 0) r.fields.emplace_back("http_status", std::to_string(failure.http_status));
    ui.record(std::move(r));
}

// Shared by the catch clauses of run_action. It holds references, so the const call operator can
// still write to result and ui.
struct Reported {
    Reporter& ui;
    const ActionFailures& failures;
    ActionResult& result;
    const DeviceConfigurator* device;

    void operator()(const std::optional<FailureReport> ActionFailures::*kind, const std::string& what,
                    Failure failure) const {
        // A null kind must be tested first, since reading through a null member pointer is
        // undefined. Both a null kind and a kind without its own entry end at any.
        const FailureReport& r = kind && failures.*kind ? *(failures.*kind) : failures.any;
        const std::string error = r.label + what;
        ui.log(text::marked(text::Severity::Error, error));
        // A report without a status text leaves the header as the body last set it; the section's
        // line works the same way.
        if (r.status) ui.set_status(*r.status);
        if (r.section_status) ui.set_detail(*r.section_status);
        result.outcome = Outcome::Failed;
        result.error = error;
        result.failure = failure;
        record_failure(ui, error, failure, device);
    }
};

}  // namespace

void run_action(Reporter& ui, const ActionFailures& failures, DeviceConfigurator* device, ActionResult& result,
                const std::function<void()>& body) {
    // Built before the try, so it is destroyed after the handlers have run: the failure is logged
    // first and the connection closed afterwards.
    ConnectionCloser closer(device);
    const Reported report{ui, failures, result, device};
    try {
        // When the body returns normally, result stays as the body left it, including a failure
        // set through report_failure. An empty body throws std::bad_function_call, which is
        // reported as Other.
        body();
    } catch (const zk::NetworkError& e) {
        // Handlers are tried from top to bottom, so a specific type has to stay above any base
        // class of it; std::exception must remain below the typed ones.
        report(&ActionFailures::device_network, e.what(),
               {e.kind == zk::NetworkError::Kind::TimedOut ? FailureKind::TimedOut : FailureKind::Network, 0});
    } catch (const zk::DeviceError& e) {
        report(&ActionFailures::device_other, e.what(), {FailureKind::DeviceRefused, 0});
    } catch (const hrms::TransportError& e) {
        report(&ActionFailures::http_transport, e.what(), {transport_kind(e), 0});
    } catch (const hrms::HttpStatusError& e) {
        report(&ActionFailures::http_status, e.what(), {http_status_kind(e.status), e.status});
    } catch (const hrms::AnswerError& e) {
        report(&ActionFailures::bad_answer, e.what(), {FailureKind::UnusableAnswer, 0});
    } catch (const std::exception& e) {
        report(nullptr, e.what(), {FailureKind::Other, 0});
    } catch (...) {
        // Something thrown that is no std::exception has no text to show, so a fixed one stands
        // in.
        report(nullptr, "unexpected failure", {FailureKind::Other, 0});
    }
}

// Sets no header or section status, and its record carries no device address; a caller that wants
// either has to set it itself.
void report_failure(Reporter& ui, ActionResult& result, const std::string& what, Failure failure, int indent) {
    ui.log(text::marked(text::Severity::Error, what, indent));
    result.outcome = Outcome::Failed;
    result.error = what;
    result.failure = failure;
    record_failure(ui, what, failure, nullptr);
}

FailureKind http_status_kind(int status) {
    // Callers pass error statuses: a 200 given here would also come out as RefusedByServer.
    if (status == 401 || status == 403) return FailureKind::Unauthorized;
    if (status == 404) return FailureKind::NotFound;
    return FailureKind::RefusedByServer;
}

FailureKind transport_kind(const hrms::TransportError& e) {
    switch (e.kind) {
        case hrms::TransportError::Kind::TimedOut:
            return FailureKind::TimedOut;
        case hrms::TransportError::Kind::Tls:
            return FailureKind::Tls;
        case hrms::TransportError::Kind::BrokenAnswer:
            return FailureKind::UnusableAnswer;
        case hrms::TransportError::Kind::Refused:
            return FailureKind::RefusedByServer;
        case hrms::TransportError::Kind::Network:
            // Network leaves the switch for the return below, which also serves a value outside
            // the enumerators. With no default label, compilers can warn when a new kind is not
            // handled.
            break;
    }
    return FailureKind::Network;
}

const char* failure_kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::BadInput:
            return "bad_input";
        case FailureKind::Network:
            return "network";
        case FailureKind::TimedOut:
            return "timed_out";
        case FailureKind::Tls:
            return "tls";
        case FailureKind::Unauthorized:
            return "unauthorized";
        case FailureKind::NotFound:
            return "not_found";
        case FailureKind::RefusedByServer:
            return "refused_by_server";
        case FailureKind::UnusableAnswer:
            return "unusable_answer";
        case FailureKind::DeviceRefused:
            return "device_refused";
        case FailureKind::Differs:
            return "differs";
        case FailureKind::Cancelled:
            return "cancelled";
        case FailureKind::Other:
            break;
    }
    return "other";
}

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return "done";
        case Outcome::Partial:
            return "partial";
        case Outcome::Failed:
            return "failed";
        case Outcome::Refused:
            return "refused";
        case Outcome::Cancelled:
            return "cancelled";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

}  // namespace actions
