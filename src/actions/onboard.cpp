/*
 * Takes one terminal from reading its serial to its first punch: read, register, push-config,
 * restart, verify and first punch, in that order. onboard drives the order, and Onboarding frames
 * each step with a headline, a status and a closing line, then stores it in OnboardResult. A step
 * that fails also writes its outcome, error and failure into that result, and onboard leaves
 * through finish, which builds the summary from the steps stored so far. Each begin needs one done
 * or fail before the next begin, since step numbers come from the count of stored steps.
 */
#include "actions/onboard.h"

#include <cstdio>

#include "actions/load_devices.h"
#include "actions/read_info.h"
#include "actions/register_serial.h"
#include "actions/verify_config.h"
#include "actions/watch_punches.h"
#include "device/device_configurator.h"
#include "reporting/job_context.h"
#include "reporting/reporter.h"
#include "text/report.h"
#include "text/text_forms.h"
#include "zk/stop_request.h"

namespace actions {

namespace {

using Clock = std::chrono::steady_clock;

// The total shown in headlines, closing lines and the summary of a stopped run. A run without a
// punch wait stores five steps and still counts them out of 6.
constexpr int kSteps = 6;

std::string one_decimal(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A step's own failure (not one of the action it ran): its headline is its only line.
ActionResult ended_with(const std::string& error, FailureKind kind, Outcome outcome = Outcome::Failed) {
    ActionResult r;
    r.outcome = outcome;
    r.error = error;
    r.failure = Failure{kind, 0};
    return r;
}

// Runs the steps in order, each with its headline, and ends at the first that did not go well.
class Onboarding {
public:
    Onboarding(Reporter& ui, OnboardResult& result) : ui_(ui), result_(result) {}

    // Starts the next step: its own lines follow.
    void begin(const std::string& name) {
        ui_.log("");
        // Only ended steps are in result_.steps, so with two stored this prints "Step 3 of 6".
        ui_.log("— Step " + std::to_string(result_.steps.size() + 1) + " of " + std::to_string(kSteps) + ": " + name +
                " —");
        step_ = {name, Outcome::Done, 0, {}, {}};
        started_ = Clock::now();
        // The header names the step on now: the status a step's own action left ("● Configured ✓" after
        // the push) would say nothing of the wait that follows it.
        ui_.set_status("● Onboarding " + std::to_string(result_.steps.size() + 1) + "/" + std::to_string(kSteps) +
                       ": " + name + "...");
    }
    // Ends the step that went well, with what it came to.
    void done(const std::string& detail) { end(Outcome::Done, detail, std::nullopt); }
    // Ends the step and the onboarding: the step's outcome and failure become the result's.
    void fail(const ActionResult& r, const std::string& fallback_error = {}) {
        // r may come from an action that ran to its end without satisfying the step, such as a
        // verify that finds differences: its Done becomes Failed, an empty error becomes
        // fallback_error, and a missing failure becomes kind Other.
        const std::string error = r.error.empty() ? fallback_error : r.error;
        end(r.outcome == Outcome::Done ? Outcome::Failed : r.outcome, error,
            r.failure ? r.failure : std::optional<Failure>(Failure{FailureKind::Other, 0}));
        // end stored a copy and left step_ as it was, so the result gets the same outcome and
        // failure as the stored step.
        result_.outcome = step_.outcome;
        result_.error = error;
        result_.failure = step_.failure;
    }

private:
    void end(Outcome outcome, const std::string& detail, std::optional<Failure> failure) {
        step_.outcome = outcome;
        step_.seconds = seconds_since(started_);
        step_.detail = detail;
        step_.failure = failure;
        const text::Severity severity = outcome == Outcome::Done      ? text::Severity::Done
                                        : outcome == Outcome::Refused ? text::Severity::Warning
                                                                      : text::Severity::Error;
        // The number is taken before the push_back below, so it matches the one begin printed.
        ui_.log(text::marked(severity, std::to_string(result_.steps.size() + 1) + "/" + std::to_string(kSteps) + " " +
                                           step_.name + " — " + detail + " (" + one_decimal(step_.seconds) + " s)"));
        result_.steps.push_back(step_);
    }

    Reporter& ui_;
    OnboardResult& result_;
    OnboardStep step_;
    Clock::time_point started_;
};

// The register step: nothing to do when the record already holds the serial.
void register_step(Onboarding& steps, OnboardResult& result, const DeviceInfo& info, const std::string& lan_ip,
                   const ServerAccess& server, const ServerClientFactory& make_client, const OnboardPlan& plan,
                   Reporter& ui) {
    steps.begin("register");
    const RegisterPlan registration{server, plan.device_id, info, lan_ip, true};
    // Nobody is asked during the run: a question raised here gets plan.replace_serial as its
    // answer, so the choice must be made before onboarding starts.
    const RegisterResult registered = register_to_record(
        registration, [&](const Question&) { return plan.replace_serial; }, make_client, ui);
    // Copied before the outcome is tested, so that a failed registration still hands on its record
    // and registry.
    result.record = registered.record;
    result.registry = registered.reloaded;
    if (registered.failed() || registered.outcome != Outcome::Done) return steps.fail(registered);
    steps.done(registered.already_held ? "already registered" : "registered");
}

}  // namespace

std::string record_name(const hrms::HrmsDevice& record) {
    std::string name = "#" + text::shown(record.id);
    // Blank parts are skipped: id 12, a blank branch and the device name Gate give "#12 Gate".
    for (const std::string* part : {&record.branch_name, &record.device_name})
        if (!text::is_blank(*part)) name += " " + text::shown(*part);
    return name;
}

// These lines describe the steps and onboard runs them; nothing ties the two together, so a change
// of order or number has to be made in both, and in kSteps. A zero first_punch still gives a sixth
// line.
std::vector<std::string> onboard_step_list(const OnboardPlan& plan) {
    std::vector<std::string> steps = {
        "1. Read the terminal's serial number",
        "2. Bind it to HRMS device #" + std::to_string(plan.device_id) +
            (plan.replace_serial ? " (replacing the serial the record holds, if it is another)" : ""),
        "3. Point it at " + plan.target.display + "/iclock/ with the IST time-zone fix, and restart it",
        "4. Wait for it to come back (up to " + std::to_string(plan.restart_limit.count()) + " s)",
        "5. Verify its configuration and clock",
    };
    steps.push_back(plan.first_punch.count() == 0 ? "6. (no wait for a first punch)"
                                                  : "6. Wait up to " + std::to_string(plan.first_punch.count()) +
                                                        " s for a first punch (press a finger on the terminal)");
    return steps;
}

Question onboard_question(const std::string& ip, const std::string& record, const OnboardPlan& plan) {
    std::string steps;
    for (const std::string& s : onboard_step_list(plan)) steps += "\n  " + s;
    return {"Onboard this terminal",
            "Onboard the terminal at " + ip + " as HRMS device " + record + "?\n" + steps +
                "\n\nThe terminal restarts and is offline for a while.",
            "onboarding restarts the terminal at " + ip + "; add --yes to go ahead"};
}

void announce_onboard(const DeviceConfigurator& device, const OnboardPlan& plan, Reporter& ui) {
    ui.log("\n=== Onboard " + device.ip + ":" + std::to_string(device.port) + " as HRMS device #" +
           std::to_string(plan.device_id) + " ===");
    ui.set_status("● Onboarding...");
}

OnboardResult onboard(DeviceConfigurator& device, const ServerAccess& server, const ServerClientFactory& make_client,
                      const OnboardPlan& plan, const JobContext& job, Reporter& ui) {
    const std::shared_ptr<zk::StopRequest>& stop = job.stop();
    const auto started = Clock::now();
    OnboardResult result;
    Onboarding steps(ui, result);
    // Every return of onboard goes through here, after the current step was ended with done or
    // fail: the failure branch reads steps.back(), which needs at least one stored step.
    const auto finish = [&]() -> OnboardResult {
        result.seconds = seconds_since(started);
        const std::string took = " in " + one_decimal(result.seconds) + " s";
        const std::string who = result.serial.empty() ? device.ip : text::shown(result.serial);
        if (result.failed() || result.outcome != Outcome::Done) {
            const OnboardStep& last = result.steps.back();
            result.summary = "Onboarding " + who + " stopped at step " + std::to_string(result.steps.size()) + " of " +
                             std::to_string(kSteps) + " (" + last.name + ")" + took + ": " + last.detail;
            ui.log("");
            ui.log(text::marked(result.outcome == Outcome::Refused ? text::Severity::Warning : text::Severity::Error,
                                result.summary));
            ui.set_status(result.outcome == Outcome::Refused ? "● Onboarding refused" : "● Onboarding failed");
            return result;
        }
        result.summary = "Onboarded " + who + " as " + record_name(*result.record) + took;
        std::string what;
        // Starts at 1 because the serial from the read step is already in who, and skips restart,
        // whose detail is only "back". The first detail follows a colon and later ones a comma, as
        // in ": registered, pushing to ...".
        for (std::size_t i = 1; i < result.steps.size(); ++i)
            if (result.steps[i].name != "restart") what += (what.empty() ? ": " : ", ") + result.steps[i].detail;
        result.summary += what;
        ui.log("");
        ui.log(text::marked(text::Severity::Done, result.summary));
        ui.set_status("● Onboarded ✓");
        return result;
    };

    steps.begin("read");
    announce_read_info(device, ui);
    const ReadInfoResult read = read_info(device, ui);
    // Set before the failure test so that the summary can name the terminal by its serial; while
    // it is empty, finish uses the ip.
    result.serial = read.serial();
    result.detected = read.info;
    if (read.failed()) {
        steps.fail(read);
        return finish();
    }
    // A read can succeed and still bring no serial; the register step would then have nothing to
    // bind, so the run ends before it.
    if (text::is_blank(result.serial)) {
        steps.fail(ended_with("the terminal gave no serial number to register", FailureKind::DeviceRefused));
        return finish();
    }
    steps.done("serial " + text::shown(result.serial) + ", " + shown(read.info->device_name));

    register_step(steps, result, *read.info, device.ip, server, make_client, plan, ui);
    // register_step returns nothing: its failure shows in result.outcome, which only fail changes
    // during the run. Stopping here keeps the new configuration from being pushed to a terminal
    // whose record was not bound.
    if (result.outcome != Outcome::Done) return finish();

    steps.begin("push-config");
    announce_push_config(device, plan.target, ui);
    const ActionResult pushed = push_config(device, plan.target, ui);
    if (pushed.failed()) {
        steps.fail(pushed);
        return finish();
    }
    steps.done("pushing to " + plan.target.display + "/iclock/");

    steps.begin("restart");
    // False covers both a stop and a limit that ran out; the stop request tells them apart, giving
    // Cancelled or TimedOut.
    if (!wait_for_terminal_back(device, ui, job, plan.restart_limit)) {
        steps.fail(stop && stop->requested() ? ended_with("stopped", FailureKind::Cancelled, Outcome::Cancelled)
                                             : ended_with(not_back_error(plan.restart_limit), FailureKind::TimedOut));
        return finish();
    }
    steps.done("back");

    steps.begin("verify");
    announce_verify_config(device, plan.target, ui);
    const VerifyResult verified = verify_config(device, plan.target, ui);
    // Tests verified() rather than failed(), since a check that ran through and found differences
    // must end the run too; the text below then stands in for an empty error.
    if (!verified.verified()) {
        steps.fail(verified, "the configuration differs from what was written");
        return finish();
    }
    // As the verify's own summary counts them: a key this firmware lacks is not a setting it holds.
    steps.done(std::to_string(verified.count(SettingCheck::Verdict::AsExpected)) + " of " +
               std::to_string(verified.settings.size() - verified.count(SettingCheck::Verdict::Unreadable)) +
               " settings as expected, clock in step");

    // A zero wait leaves the sixth step out, and the run ends as onboarded.
    if (plan.first_punch.count() == 0) return finish();
    steps.begin("first punch");
    ui.log("Press a finger on the terminal… (waiting up to " + std::to_string(plan.first_punch.count()) + " s)");
    // The watch ends at the first punch, or when the whole run is stopped.
    auto watch_stop = std::make_shared<zk::StopRequest>();
    // Passes a stop of the whole job on to watch_stop. The two are kept apart because the first
    // punch also requests watch_stop; requesting the job's own stop for that would mark the whole
    // job as stopped.
    std::optional<zk::StopRequest::Subscription> outer;
    if (stop) outer.emplace(*stop, [watch_stop] { watch_stop->request(); });
    const WatchResult watched =
        watch_punches(device, watch_stop, Clock::now() + plan.first_punch, ui, [&](const WatchedPunch& p) {
            // Another punch may arrive before the watch ends, so a time already kept is not
            // overwritten.
            if (!result.first_punch) result.first_punch = p.time;
            watch_stop->request();
        });
    outer.reset();
    if (watched.failed()) {
        steps.fail(watched);
    } else if (watched.punches == 0) {
        // Reached only without a punch, so a punch that came just ahead of a stop still completes
        // the step. Here the stop request decides between Cancelled and a plain failure.
        steps.fail(
            stop && stop->requested()
                ? ended_with("stopped before a punch came", FailureKind::Cancelled, Outcome::Cancelled)
                : ended_with("no punch within " + std::to_string(plan.first_punch.count()) + " s", FailureKind::Other));
    } else {
        // The branch rests on the punch count, not on first_punch, so a punch without a time also
        // completes the step.
        steps.done("first punch " +
                   (result.first_punch ? text::format_time_of_day(*result.first_punch) : std::string("(no time)")));
    }
    return finish();
}

}  // namespace actions
