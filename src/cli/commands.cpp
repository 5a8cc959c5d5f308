/*
 * Runs the tool's commands: each function turns a CommandRun into calls of the actions and their
 * result into a CommandSummary, from which json_of builds the object a script reads. The table
 * near the end ties a command's name, help, needs and options to its function, and the parser and
 * the help work from it. Where a command restarts the terminal, consent and the check of this
 * computer's clock come before the first write. Lines for people go through the Reporter, while
 * watch and scan also print each finding as it comes. Over a list of terminals the clock is
 * settled once in check_clock_for_fleet, whose mark in the request keeps the commands from asking
 * again.
 */
#include "cli/commands.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "actions/build_config.h"
#include "actions/clock_check.h"
#include "actions/fix_time.h"
#include "actions/load_devices.h"
#include "actions/onboard.h"
#include "actions/preview.h"
#include "actions/pull.h"
#include "actions/punch_file.h"
#include "actions/push_config.h"
#include "actions/read_info.h"
#include "actions/register_serial.h"
#include "actions/remedy.h"
#include "actions/save_csv.h"
#include "actions/save_server_settings.h"
#include "actions/scan.h"
#include "actions/support_report.h"
#include "actions/sync_time.h"
#include "actions/verify_config.h"
#include "actions/watch_punches.h"
#include "device/device_configurator.h"
#include "device/lan_scanner.h"
#include "device/punch_csv.h"
#include "platform/platform.h"
#include "reporting/reporter.h"
#include "settings/activity_log_file.h"
#include "settings/atomic_file.h"
#include "settings/credential_store.h"
#include "settings/settings.h"
#include "text/text_forms.h"

using actions::Outcome;

namespace {

// Works with any result that has outcome, error and failure. The serial and the counters are
// passed in, because the results hold them in different ways or not at all.
template <typename Result>
CommandSummary summary_of(const Result& r, std::string serial = {}, actions::Counters counters = {}) {
    return {r.outcome, std::move(serial), std::move(counters), r.error, r.failure};
}

// Logs the refusal and returns it in one step, so that the line on the screen and the error in the
// JSON carry the same text.
CommandSummary refuse(Reporter& ui, const std::string& why) {
    const std::string error = "Refused: " + why;
    ui.log(text::marked(text::Severity::Error, error));
    return {Outcome::Refused, {}, {}, error, actions::Failure{actions::FailureKind::BadInput, 0}};
}

// Whether the user agreed to what question asks: --yes, or, on one terminal with a person at the
// console, "y" typed there. A script (no console on standard input) and a fleet never wait on a prompt.
bool confirmed(const CommandRun& run, const actions::Question& question) {
    if (run.request.yes) return true;
    if (!run.request.targets.empty() || !platform::stdin_is_terminal() || !platform::stderr_is_terminal()) return false;
    // The question goes to standard error, so that standard output holds nothing but results a
    // script may be reading.
    platform::write_out(stderr, question.title + ": " + question.text + "\nGo ahead? [y/N] ");
    std::string answer;
    // The end of input counts as no.
    if (!std::getline(std::cin, answer)) return false;
    answer = text::ascii_lower(text::trimmed(answer));
    // Just Enter, or any other word, is a no, as the capital N in the prompt says.
    return answer == "y" || answer == "yes";
}

// Makes a new device object on each call, tied to the run's stop request and to --timeout.
// Connecting is a separate step, as check_expected_serial shows.
std::unique_ptr<DeviceConfigurator> device_of(const CommandRun& run) {
    return actions::device_for(run.target, text::local_now, run.job.stop(), run.request.timeout_seconds);
}

// Either bound may be unset. Those that are set passed date_bound while the command line was
// parsed.
actions::DateRange range_of(const CliRequest& q) { return actions::DateRange(q.from, q.to); }

// A reading's item for a script: its value, or null when the terminal could not give it.
template <typename T>
nlohmann::ordered_json value_of(const DeviceReading<T>& r) {
    // A null pointer becomes a JSON null, so a script can tell a value that could not be read from
    // an empty text or a zero.
    if (!r.value) return nullptr;
    // Text from the terminal goes through text::shown first; numbers stay numbers in the JSON.
    if constexpr (std::is_same_v<T, std::string>)
        return text::shown(*r.value);
    else
        return *r.value;
}

// After a run on one terminal that went well, the command that obviously comes next, as one line;
// nothing for a fleet (--targets), where the next step differs by terminal.
CommandSummary with_next_step(const CommandRun& run, Reporter& ui, CommandSummary s, const std::string& next) {
    // The summary comes back unchanged on every path; only the printed lines depend on the
    // outcome.
    if (s.outcome != Outcome::Done || run.request.targets_file) return s;
    const std::string address =
        run.target.ip + (run.target.port == actions::kDefaultTerminalPort ? "" : ":" + std::to_string(run.target.port));
    std::string line = "Next: tarvexa-cli " + next;
    // Fills in the first {ip} only. A next step that names no terminal, such as "devices" after a
    // login, passes through unchanged.
    const std::size_t at = line.find("{ip}");
    if (at != std::string::npos) line.replace(at, 4, address);
    ui.log("");
    ui.log(line);
    return s;
}

// This computer's clock against the server's and its zone against IST, as the server (when one is set
// up) and the system say now.
actions::ComputerClockCheck clock_check(const CommandRun& run) {
    // Without a URL there is nothing to compare the clock with, and the check is given no server
    // at all.
    const std::optional<actions::ServerAccess> server =
        run.server.url.empty() ? std::nullopt : std::optional<actions::ServerAccess>(run.server);
    return actions::check_this_computers_clock(server, run.make_client, actions::this_computers_zone_minutes());
}

// Before this computer's time goes into a terminal: the refusal when its clock or zone is off and the
// user did not agree (--yes, or "y" at the console); nullopt to go on.
std::optional<CommandSummary> refused_for_clock(const CommandRun& run, Reporter& ui) {
    // Set by check_clock_for_fleet, so a list of terminals does not repeat the check, or its
    // refusal, at each one.
    if (run.request.clock_checked) return std::nullopt;
    const actions::ComputerClockCheck check = clock_check(run);
    // The findings are printed before the question, so the user has read them when asked to go
    // ahead.
    actions::report_clock_check(check, ui);
    const auto question = check.question();
    // Going on covers two cases: nothing was off, or the user agreed although something was.
    if (!question || confirmed(run, *question)) return std::nullopt;
    return refuse(ui, question->refusal);
}

CommandSummary info(const CommandRun& run, Reporter& ui) {
    auto device = device_of(run);
    actions::announce_read_info(*device, ui);
    const auto r = actions::read_info(*device, ui);
    // Tests for a reading rather than for success, so that whatever was read is still reported.
    if (r.info) {
        if (const auto warning = actions::url_password_warning(run.server.url)) ui.log(*warning);
        // The clock is only reported here. No question follows, as this function writes nothing to
        // the terminal.
        actions::report_clock_check(clock_check(run), ui, false);
    }
    CommandSummary s = summary_of(r, r.serial());
    if (r.info) {
        // The whole reading, as the lines give it.
        auto j = std::make_shared<nlohmann::ordered_json>();
        // ordered_json keeps its keys in a vector, so adding another key to *j would leave this
        // reference dangling. All writes to it come before any such addition.
        auto& reading = (*j)["reading"];
        reading["serial"] = value_of(r.info->serial_number);
        reading["firmware"] = value_of(r.info->firmware);
        reading["device_name"] = value_of(r.info->device_name);
        reading["platform"] = value_of(r.info->platform);
        reading["enrolled_users"] = value_of(r.info->enrolled_users);
        reading["records_in_buffer"] = value_of(r.info->records_in_buffer);
        // Passed through setting_value_shown, as in verify_details, so both commands give the
        // address in the same form.
        reading["adms_url"] = r.info->current_adms_url ? nlohmann::ordered_json(actions::setting_value_shown(
                                                             actions::kPushAddressKey, *r.info->current_adms_url))
                                                       : nlohmann::ordered_json();
        s.details = std::move(j);
    }
    // The suggested onboard binds the terminal's serial to a record, so it is not offered when no
    // serial could be read.
    if (s.serial.empty()) return s;
    return with_next_step(run, ui, std::move(s),
                          "onboard --ip {ip} --device-id N   (N: its record in 'tarvexa-cli devices')");
}

CommandSummary devices(const CommandRun& run, Reporter& ui) {
    actions::announce_load_devices(ui);
    const auto r = actions::load_devices(run.server, run.make_client, ui);
    for (const std::string& label : r.labels) ui.log("  " + label);
    CommandSummary s = summary_of(r, {}, r.counters());
    // A failed load gets no "devices" key at all; an empty list would read like a server without
    // records.
    if (!r.failed()) {
        // The records themselves, as the server gave them.
        auto j = std::make_shared<nlohmann::ordered_json>();
        auto& list = (*j)["devices"] = nlohmann::ordered_json::array();
        for (const hrms::HrmsDevice& d : r.devices) {
            nlohmann::ordered_json o;
            // A number when the id is one, otherwise the text as the server gave it, so a script
            // must accept both.
            o["id"] = d.id_number ? nlohmann::ordered_json(*d.id_number) : nlohmann::ordered_json(text::shown(d.id));
            o["name"] = text::shown(d.device_name);
            o["branch"] = text::shown(d.branch_name);
            // null rather than "", so that a record without a serial is plain to see.
            o["serial"] = d.serial_number.empty() ? nlohmann::ordered_json()
                                                  : nlohmann::ordered_json(text::shown(d.serial_number));
            list.push_back(std::move(o));
        }
        s.details = std::move(j);
    }
    return s;
}

CommandSummary register_serial(const CommandRun& run, Reporter& ui) {
    auto device = device_of(run);
    actions::announce_read_info(*device, ui);
    const auto read = actions::read_info(*device, ui);
    // A terminal that cannot be read ends the command before the server is asked to change
    // anything.
    if (read.failed()) return summary_of(read);
    // The device id is in the command's required list, so the parser has made sure that it is set.
    const actions::RegisterPlan plan{run.server, *run.request.device_id, *read.info, run.target.ip};
    // The question comes up inside the action, once it knows what the record holds, so consent is
    // passed in as a function. It follows the same rules as elsewhere: --yes, or an answer at the
    // console.
    const auto registered = actions::register_to_record(
        plan, [&](const actions::Question& question) { return confirmed(run, question); }, run.make_client, ui);
    // For these stops the message is printed here: refuse logs its own line and the other outcomes
    // are logged below. The serial is set again afterwards because refuse returns a summary
    // without one.
    if (registered.stopped_by_check) {
        CommandSummary s = registered.outcome == Outcome::Refused ? refuse(ui, registered.error)
                                                                  : summary_of(registered, read.serial());
        if (registered.outcome != Outcome::Refused) ui.log(text::marked(text::Severity::Error, registered.error));
        s.serial = read.serial();
        return s;
    }
    if (registered.failed()) return summary_of(registered, read.serial());
    return with_next_step(run, ui, summary_of(registered, read.serial()), "push-config --ip {ip} --yes --verify");
}

// The JSON of a verify: each setting's reading and verdict, then the clock.
std::shared_ptr<const nlohmann::ordered_json> verify_details(const actions::VerifyResult& r) {
    using Verdict = actions::SettingCheck::Verdict;
    auto j = std::make_shared<nlohmann::ordered_json>();
    auto& settings = (*j)["settings"] = nlohmann::ordered_json::array();
    for (const actions::SettingCheck& c : r.settings) {
        nlohmann::ordered_json s;
        s["name"] = c.name;
        // Expected value and reading go through the same function, so a script compares like with
        // like.
        s["expected"] = actions::setting_value_shown(c.name, c.expected);
        s["reading"] = c.reading ? nlohmann::ordered_json(actions::setting_value_shown(c.name, *c.reading))
                                 : nlohmann::ordered_json();
        s["verdict"] = c.verdict == Verdict::AsExpected ? "as expected"
                       : c.verdict == Verdict::Differs  ? "differs"
                                                        : "unreadable";
        // The key is there only when the setting could not be read.
        if (!c.reading) s["why"] = c.why_unreadable;
        settings.push_back(std::move(s));
    }
    // Taken after the last use of the settings reference, since adding this key may move the
    // values already in the object. The offset further down is cut to whole seconds toward zero,
    // so 1,900,000 microseconds gives 1.
    auto& clock = (*j)["clock"];
    clock["device"] = r.clock.device_time ? nlohmann::ordered_json(text::format_short(*r.clock.device_time))
                                          : nlohmann::ordered_json();
    clock["computer"] = text::format_short(r.clock.computer_time);
    clock["offset_s"] =
        r.clock.drift_micros ? nlohmann::ordered_json(*r.clock.drift_micros / 1'000'000) : nlohmann::ordered_json();
    clock["aligned"] = r.clock.aligned;
    return j;
}

CommandSummary verify_summary(const actions::VerifyResult& r) {
    CommandSummary s = summary_of(r, r.serial, r.counters());
    if (!r.settings.empty()) s.details = verify_details(r);  // nothing was read when it could not connect
    return s;
}

// After an action that restarted the terminal: its summary, or, with --verify and when it went well,
// the wait for the terminal to come back and the verify's.
CommandSummary verified_after_restart(const CommandRun& run, DeviceConfigurator& device, Reporter& ui,
                                      const actions::ActionResult& action) {
    // A failed action is never followed by a verify. After one that succeeded, the verify's
    // summary is returned in place of the action's, so a setting that differs makes the whole
    // command fail even though the push went through.
    if (!run.request.verify || action.failed()) return summary_of(action);
    ui.log("");
    if (!actions::wait_for_terminal_back(device, ui, run.job)) {
        const std::string error = actions::not_back_error();
        ui.log(text::marked(text::Severity::Error, error));
        // The wait ends without the terminal either because the user stopped it or because time
        // ran out. Outcome and failure kind are both chosen from this one reading, so they cannot
        // disagree.
        const bool stopped = run.job.stop_requested();
        return {stopped ? Outcome::Cancelled : Outcome::Failed,
                {},
                {},
                error,
                actions::Failure{stopped ? actions::FailureKind::Cancelled : actions::FailureKind::TimedOut, 0}};
    }
    // Built from the same URL and the same --http as in push_config, so the verify looks for
    // exactly what was pushed. fix-time has no push of its own and needs the server's URL only for
    // this.
    const auto target = actions::push_target(run.server.url, !run.request.http);
    actions::announce_verify_config(device, target, ui);
    return verify_summary(actions::verify_config(device, target, ui));
}

// The address the terminal is given, said before it is written.
void say_push_address(const CommandRun& run, const actions::PushTarget& target, Reporter& ui) {
    const bool upgraded = target.https && text::trimmed(run.server.url).rfind("http://", 0) == 0;
    ui.log("Push address: " + target.display + "/iclock/" +
           (upgraded ? " — the http:// URL is upgraded, so that punches do not cross the network in the clear "
                       "(--http keeps http)"
                     : ""));
}

CommandSummary push_config(const CommandRun& run, Reporter& ui) {
    auto device = device_of(run);
    const auto target = actions::push_target(run.server.url, !run.request.http);
    // Asked before the terminal is touched. The clock gets its own question after this one; --yes
    // answers both.
    if (const auto question = actions::push_config_question(device->ip, target); !confirmed(run, question))
        return refuse(ui, question.refusal);
    if (auto refused = refused_for_clock(run, ui)) return std::move(*refused);
    // Said only after both questions are settled, so a refused run does not announce an address it
    // will not write.
    say_push_address(run, target, ui);
    actions::announce_push_config(*device, target, ui);
    // The push, and the verify if asked for, run while the arguments are evaluated, so their lines
    // appear before the next step. A run that has already verified points to watch, another to
    // verify.
    return with_next_step(
        run, ui, verified_after_restart(run, *device, ui, actions::push_config(*device, target, ui)),
        run.request.verify ? "watch --ip {ip} --count 1   (then press a finger on the terminal)" : "verify --ip {ip}");
}

CommandSummary verify(const CommandRun& run, Reporter& ui) {
    auto device = device_of(run);
    const auto target = actions::push_target(run.server.url, !run.request.http);
    actions::announce_verify_config(*device, target, ui);
    return with_next_step(run, ui, verify_summary(actions::verify_config(*device, target, ui)),
                          "watch --ip {ip} --count 1   (then press a finger on the terminal)");
}

CommandSummary watch(const CommandRun& run, Reporter& ui) {
    auto device = device_of(run);
    actions::announce_watch(*device, ui);
    // Left unset, the watch has no time limit. The steady clock keeps the duration right even if
    // the computer's clock is set meanwhile.
    std::optional<std::chrono::steady_clock::time_point> until;
    if (run.request.watch_seconds)
        until = std::chrono::steady_clock::now() + std::chrono::seconds(*run.request.watch_seconds);
    const bool json = run.request.json;
    const auto r = actions::watch_punches(
        *device, run.job.stop(), until, ui,
        [&run, &ui, json, ip = device->ip, seen = 0LL](const actions::WatchedPunch& p) mutable {
            // --count N: the watch ends, as Ctrl+C ends it, once N punches came.
            if (run.request.watch_count && ++seen >= *run.request.watch_count) run.job.stop()->request();
            // Punches are counted with or without --json. The one that reaches the limit is still
            // printed, because the stop is only requested: with --count 1 the first punch asks for
            // the end and still gives its line.
            if (!json) return;
            // Built at once, because the punch is only a reference for this call. The dump below
            // replaces bytes that are not valid UTF-8; by default the library throws on them,
            // which would leave this callback with an exception.
            nlohmann::ordered_json j;
            j["ip"] = ip;
            j["port"] = run.target.port;
            j["user_id"] = text::shown(p.user_id);
            j["time"] = p.time ? nlohmann::ordered_json(text::format_short(*p.time)) : nlohmann::ordered_json();
            j["verify"] = p.verify;
            j["verify_method"] = p.verify_method;
            j["clock_offset_s"] = p.clock_offset ? nlohmann::ordered_json(*p.clock_offset) : nlohmann::ordered_json();
            // Printed on the output's thread, in order with the lines.
            ui.on_ui(
                [print = run.print, line = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)] {
                    print(line);
                });
        });
    CommandSummary s = summary_of(r, {}, r.counters());
    // As in scan, the JSON has already gone out line by line, so the summary is marked as not
    // being an object of its own.
    s.json_object = false;
    return s;
}

// A drift for a script: whole seconds, null when the clock could not be read.
nlohmann::ordered_json drift_seconds(const std::optional<std::int64_t>& micros) {
    // Rounds to the nearest second, halves away from zero: 1,600,000 microseconds gives 2 and
    // -1,500,000 gives -2.
    return micros ? nlohmann::ordered_json(std::llround(static_cast<double>(*micros) / 1e6)) : nlohmann::ordered_json();
}

CommandSummary sync_time(const CommandRun& run, Reporter& ui) {
    // The check comes before the device is even made, because this computer's time is the very
    // thing the command writes. --yes counts for this question alone here.
    if (auto refused = refused_for_clock(run, ui)) return std::move(*refused);
    auto device = device_of(run);
    actions::announce_sync_time(*device, ui);
    const auto r = actions::sync_time(*device, ui);
    CommandSummary s = summary_of(r);
    // The drifts are given only for a sync that worked; a failed one is described by its error.
    if (!r.failed()) {
        auto j = std::make_shared<nlohmann::ordered_json>();
        (*j)["drift_before_s"] = drift_seconds(r.drift_before_micros);
        (*j)["drift_after_s"] = drift_seconds(r.drift_micros);
        (*j)["synced"] = r.synced;
        s.details = std::move(j);
    }
    return s;
}

CommandSummary login(const CommandRun& run, Reporter& ui) {
    const auto input = actions::server_settings_input(run.server.url, run.server.token);
    // Ends the command before the settings are opened, so an input that cannot be used leaves the
    // saved URL and token as they were.
    if (input.problem) {
        const std::string error = input.problem->title + ": " + input.problem->text;
        ui.log(text::marked(text::Severity::Error, error));
        return {Outcome::Failed, {}, {}, error, actions::Failure{actions::FailureKind::BadInput, 0}};
    }
    Settings settings(config_file_beside_program(), std::make_shared<KeychainCredentialStore>(), DEFAULT_HRMS_URL);
    settings.set_url(input.url);
    settings.set_token(input.token);
    const auto saved = actions::save_server_settings(settings, ui);
    // The warning and the next step below are for settings that were really saved.
    if (saved.failed()) return summary_of(saved);
    // A warning only: the URL is already saved and the login still counts as done.
    if (const auto warning = actions::plain_http_warning(input.url)) ui.log(*warning);
    // The empty summary stands for success, as in report; with_next_step prints its line only
    // because the default outcome is Done.
    return with_next_step(run, ui, {}, "devices   (then tarvexa-cli scan, and tarvexa-cli onboard)");
}

CommandSummary onboard(const CommandRun& run, Reporter& ui) {
    const CliRequest& q = run.request;
    auto device = device_of(run);
    // The plan is complete before the first question, which is worded from it. For the first
    // punch, a given --first-punch wins, 0 included; otherwise a list of terminals waits 0 seconds
    // and a single one 120.
    actions::OnboardPlan plan;
    // A rollout sheet's row names its record; one terminal takes --device-id.
    plan.device_id = run.target.device_id ? *run.target.device_id : *q.device_id;
    // --yes also settles in advance what happens when the record already holds another serial;
    // without it such a record is refused.
    plan.replace_serial = q.yes;
    plan.target = actions::push_target(run.server.url, !q.http);
    // A rollout does not wait at each terminal for a finger unless asked to.
    plan.first_punch = std::chrono::seconds(q.first_punch_seconds.value_or(q.targets_file ? 0 : 120));
    // The terminal restarts on the way, as with push-config: asked before anything is read or written
    // (a rollout sheet's rows were each filled in for it).
    if (const auto question = actions::onboard_question(device->ip, "#" + std::to_string(plan.device_id), plan);
        !q.restarts_confirmed && !confirmed(run, question))
        return refuse(ui, question.refusal);
    // Comes after the consent to the restart. In a rollout the clock was settled before the first
    // terminal, so this returns at once.
    if (auto refused = refused_for_clock(run, ui)) return std::move(*refused);
    say_push_address(run, plan.target, ui);
    actions::announce_onboard(*device, plan, ui);
    const auto r = actions::onboard(*device, run.server, run.make_client, plan, run.job, ui);
    CommandSummary s = summary_of(r, r.serial);
    // Unlike devices and sync_time, this gives its details after a failure too: the steps show a
    // script how far the terminal got.
    auto j = std::make_shared<nlohmann::ordered_json>();
    (*j)["device_id"] = plan.device_id;
    (*j)["record"] = r.record ? nlohmann::ordered_json(actions::record_name(*r.record)) : nlohmann::ordered_json();
    (*j)["push_address"] = plan.target.display + "/iclock/";
    (*j)["first_punch"] =
        r.first_punch ? nlohmann::ordered_json(text::format_short(*r.first_punch)) : nlohmann::ordered_json();
    (*j)["seconds"] = std::round(r.seconds * 10) / 10;
    (*j)["summary"] = r.summary;
    // Added last on purpose: another key put into *j after this could move the array away from
    // under the reference.
    auto& steps = (*j)["steps"] = nlohmann::ordered_json::array();
    for (const actions::OnboardStep& step : r.steps) {
        nlohmann::ordered_json o;
        o["step"] = step.name;
        o["outcome"] = actions::outcome_name(step.outcome);
        // Kept to a tenth of a second: 12.34 becomes 123.4, then 123, then 12.3.
        o["seconds"] = std::round(step.seconds * 10) / 10;
        o["detail"] = step.detail;
        // Only a step that failed has this key, so a script can look for its presence.
        if (step.failure) o["error_kind"] = actions::failure_kind_name(step.failure->kind);
        steps.push_back(std::move(o));
    }
    s.details = std::move(j);
    return s;
}

CommandSummary fix_time(const CommandRun& run, Reporter& ui) {
    auto device = device_of(run);
    // The fix restarts the terminal, so this asks first. The clock question follows separately,
    // and a no to either ends the command before the fix starts.
    if (const auto question = actions::fix_time_question(device->ip); !confirmed(run, question))
        return refuse(ui, question.refusal);
    if (auto refused = refused_for_clock(run, ui)) return std::move(*refused);
    actions::announce_fix_time(*device, ui);
    // The server's URL plays a part only with --verify; without it the summary is the fix's own.
    return verified_after_restart(run, *device, ui, actions::fix_time(*device, ui));
}

CommandSummary preview(const CommandRun& run, Reporter& ui) {
    auto device = device_of(run);
    const auto range = range_of(run.request);
    actions::announce_preview(range, ui);
    // Only counts what is buffered, so nothing is asked first, whatever the range.
    const auto r = actions::preview(*device, range, ui);
    return summary_of(r, {}, r.counters());
}

CommandSummary save_csv(const CommandRun& run, Reporter& ui) {
    auto device = device_of(run);
    const auto range = range_of(run.request);
    actions::announce_save_csv(range, ui);
    // --out is required, and an empty value was refused during parsing, so there is a name here.
    const std::string& out = *run.request.out;
    if (out != "-") {
        const auto r = actions::save_csv(*device, range, out, ui);
        return summary_of(r, {}, r.counters());
    }
    // "-": the CSV on standard output, which then carries nothing else (the lines go to standard error).
    const auto r = actions::save_csv(*device, range, "standard output", ui, [](const std::string& csv) {
        // The flush is part of the test: output is buffered, so a closed pipe or a full disk may
        // show up only then. The error has the type write_file_atomically throws, so both ways of
        // writing fail alike.
        if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0)
            throw FileWriteError("standard output is closed or full");
    });
    return summary_of(r, {}, r.counters());
}

// pull --save: the punches a pull would send, written to a punch file for a later upload.
CommandSummary save_for_upload(const CommandRun& run, Reporter& ui) {
    // No server or token is looked at on this path; resolve_needs dropped both needs when it saw
    // --save.
    const auto range = range_of(run.request);
    actions::announce_save_punches(range, ui);
    auto device = device_of(run);
    // --yes is handed on because it decides whether a file that is not a punch file may be
    // replaced. The program's name and version go along as well.
    const auto r = actions::save_punches(*device, range, *run.request.save, run.request.yes, "tarvexa-cli " APP_VERSION,
                                         text::local_now, ui);
    if (r.failed()) return summary_of(r, r.serial, r.counters());
    return with_next_step(run, ui, summary_of(r, r.serial, r.counters()),
                          "upload " + text::shown(*run.request.save) + "   (where this computer reaches the server)");
}

// Records the report reads back: enough for a day of a large fleet.
constexpr std::size_t kReportRecords = 20000;

CommandSummary report(const CommandRun& run, Reporter& ui) {
    const CliRequest& q = run.request;
    // The server as saved (or --server), and whether a token is saved: the store is asked, the token
    // itself goes only into the masking of the lines.
    const Settings settings(config_file_beside_program(), std::make_shared<KeychainCredentialStore>(), "");
    // The facts come from this computer's settings and logs, with no terminal or server contacted,
    // so a report can be made just where the connection is the trouble.
    actions::SupportReportFacts facts;
    facts.program = "tarvexa-cli " APP_VERSION;
    // --server wins over the saved URL for this report only; nothing is saved.
    facts.server_url = q.server.value_or(settings.url());
    facts.token_saved = !settings.token().empty();
    facts.store_problem = settings.store_problem();
    facts.secret = settings.token();
    const std::string text =
        actions::support_report_text(facts, activity_log::last_lines(500), activity_log::last_records(kReportRecords));
    // A file that cannot be written becomes a Failed summary with its own error, so the run still
    // ends in the usual way.
    try {
        write_file_atomically(*q.out, text);
    } catch (const FileWriteError& e) {
        const std::string error = "Could not write the report: " + std::string(e.what());
        ui.log(text::marked(text::Severity::Error, error));
        return {Outcome::Failed, {}, {}, error, actions::Failure{actions::FailureKind::Other, 0}};
    }
    ui.log("Support report → " + native_path(*q.out) + " (the token is never in it; URLs are masked)");
    return {};
}

CommandSummary upload(const CommandRun& run, Reporter& ui) {
    ui.log("\n=== Upload saved punches ===");
    // Checked before the files are read, so a missing URL or token ends the command with nothing
    // sent.
    if (!actions::check_pull_settings(run.server, ui))
        return {Outcome::Failed,
                {},
                {},
                actions::remedy(actions::Remedy::ServerSettings),
                actions::Failure{actions::FailureKind::BadInput, 0}};
    // The stop request is passed along because several files can take a while to send.
    const auto r = actions::upload_punch_files(run.request.files, run.server, run.make_client, run.job.stop(), ui);
    return summary_of(r, r.serials, r.counters());
}

CommandSummary pull(const CommandRun& run, Reporter& ui) {
    // Branches off before the server settings are checked, since a site without a way to the
    // server would fail that check.
    if (run.request.save) return save_for_upload(run, ui);
    ui.log("\n=== Pull historical punches ===");
    if (!actions::check_pull_settings(run.server, ui))
        return {Outcome::Failed,
                {},
                {},
                actions::remedy(actions::Remedy::ServerSettings),
                actions::Failure{actions::FailureKind::BadInput, 0}};
    const auto range = range_of(run.request);
    actions::announce_pull_range(range, ui);
    // There is a question only when the range has no dates, since the pull then covers the whole
    // buffer. The line logged below records how consent was given.
    if (const auto question = actions::whole_buffer_question(range)) {
        if (!confirmed(run, *question)) return refuse(ui, question->refusal);
        ui.log(run.request.yes ? "  (no date range — confirmed with --yes)" : "  (no date range — confirmed)");
    }
    // Made only after consent, so a refused pull does not touch the terminal.
    auto device = device_of(run);
    actions::announce_pull(ui);
    const auto r = actions::pull(*device, run.server, range, run.make_client, ui);
    return summary_of(r, r.serial, r.counters());
}

CommandSummary scan(const CommandRun& run, Reporter& ui) {
    const CliRequest& q = run.request;
    ScanPlan plan;
    // The range was tested while the command line was parsed, so the result is taken without
    // another test. With --range no networks are looked up, and the loop over them below has
    // nothing to report.
    if (q.range)
        plan.addresses = *hosts_in_range(*q.range);
    else
        plan = this_computers_networks(q.all_networks);
    for (const std::string& note : plan.notes) ui.log(note);
    // Names each network that was skipped, so that a user who misses a terminal can see where the
    // scan did not look.
    if (!q.all_networks)
        for (const LocalNetwork& n : plan.networks)
            if (!n.by_default) ui.log(left_out_text(n) + " (--all-networks scans it)");
    ui.log(scan_start_text(plan.addresses.size(), q.scan_port));
    // Taken before the addresses are moved into the scanner, since a vector that was moved from no
    // longer tells its size.
    const std::size_t hosts = plan.addresses.size();
    // Ctrl+C stops the scan through the run's own stop request, which outlives the scanner.
    LanScanner scanner(std::move(plan.addresses), q.scan_port, {}, run.job.stop());
    // Called for each terminal as it is found, so results appear while the scan still runs. print
    // and the JSON choice are copied into the function.
    const auto result = actions::scan(scanner, hosts, ui, [json = q.json, print = run.print](const FoundTerminal& t) {
        if (json) {
            nlohmann::ordered_json j;
            j["ip"] = t.ip;
            j["port"] = t.port;
            j["transport"] = t.transport == zk::Transport::Tcp ? "TCP" : "UDP";
            j["comm_key_required"] = t.comm_key_required;
            j["serial"] = text::shown(t.serial_number);
            j["device_name"] = text::shown(t.device_name);
            print(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        } else {
            // The longest IPv4 address with a five-digit port takes 21 characters, so a width of
            // 22 leaves at least one blank before the transport. A terminal that wants a comm key
            // shows that in place of its serial and name.
            print("  " + padded(t.ip + ":" + std::to_string(t.port), 22) +
                  (t.transport == zk::Transport::Tcp ? "TCP  " : "UDP  ") +
                  (t.comm_key_required ? std::string("comm key required")
                                       : padded(text::shown(t.serial_number), 18) + text::shown(t.device_name)));
        }
    });
    ui.log(scan_end_text(result.hosts, result.found.size(), result.seconds, result.cancelled));
    CommandSummary s = summary_of(result, {}, {{"found", static_cast<long long>(result.found.size())}});
    if (q.csv_out) {
        // A targets file of what answered, for --targets (the name is for people; a serial is checked).
        // device_id is left for the installer to fill in: the file is then a rollout sheet for onboard.
        std::string csv = "ip,port,key,name,serial,device_id\r\n";
        for (const FoundTerminal& t : result.found)
            csv += t.ip + "," + std::to_string(t.port) + ",," + csv_text_cell(text::trimmed(t.device_name)) + "," +
                   csv_text_cell(text::trimmed(t.serial_number)) + ",\r\n";
        // A failed write turns the whole scan into a failure although the terminals were found and
        // printed; the "found" counter stays in the summary.
        try {
            write_file_atomically(*q.csv_out, csv);
            ui.log("Targets file → " + native_path(*q.csv_out) + " (" + std::to_string(result.found.size()) +
                   " terminals)");
        } catch (const FileWriteError& e) {
            const std::string error = std::string("Could not write the targets file: ") + e.what();
            ui.log(text::marked(text::Severity::Error, error));
            s.outcome = Outcome::Failed;
            s.error = error;
            s.failure = actions::Failure{actions::FailureKind::Other, 0};
        }
    }
    s.json_object = false;
    return s;
}

}  // namespace

std::optional<int> check_clock_for_fleet(CliRequest& q, const actions::ServerAccess& server,
                                         const std::function<void(const std::string&)>& print) {
    // A single terminal is left to refused_for_clock, which can put the question to a person at
    // the console.
    if (!(q.needs & kChecksClock) || !q.targets_file) return std::nullopt;
    const std::optional<actions::ServerAccess> compared =
        server.url.empty() ? std::nullopt : std::optional<actions::ServerAccess>(server);
    const actions::ComputerClockCheck check = actions::check_this_computers_clock(
        compared, actions::direct_clients(), actions::this_computers_zone_minutes());
    for (const std::string& line : actions::clock_check_lines(check)) print(line);
    const auto question = check.question();
    // There is no prompt for a list of terminals: --yes agrees, anything else ends the run before
    // the first one is contacted.
    if (question && !q.yes) {
        print(text::marked(text::Severity::Error, "Refused: " + question->refusal));
        return exit_code::kCancelled;
    }
    // The mark that makes refused_for_clock return at once for each terminal, and the reason the
    // request is not const.
    q.clock_checked = true;
    return std::nullopt;
}

std::optional<CommandSummary> check_expected_serial(const CommandRun& run, Reporter& ui) {
    const std::string& expected = run.target.expected_serial;
    // An empty text means the targets file named no serial, so there is nothing to check and no
    // connection is made.
    if (expected.empty()) return std::nullopt;
    std::string reported;
    try {
        auto device = device_of(run);
        // A serial that cannot be read becomes "", which differs from the expected one, so a
        // terminal that does not identify itself is turned away as a mismatch.
        reported = serial_reading(device->connect().serial_number()).value.value_or("");
        // Closed before the command runs, because the command makes its own device and its own
        // connection.
        device->disconnect();
    } catch (const std::exception&) {
        return std::nullopt;  // the command itself meets the same failure, and reports it as its own
    }
    // The comparison is exact, so a difference in upper and lower case counts as a mismatch.
    if (reported == expected) return std::nullopt;
    const std::string error = "Serial mismatch: the terminal at " + run.target.ip + " reports " +
                              text::quoted(reported) + ", the targets file says " + text::quoted(expected) +
                              " — nothing was done";
    ui.log(text::marked(text::Severity::Error, error));
    return CommandSummary{Outcome::Failed, reported, {}, error, actions::Failure{actions::FailureKind::Differs, 0}};
}

nlohmann::ordered_json json_of(const CliRequest& q, const std::optional<actions::TerminalAddress>& target,
                               const CommandSummary& s, std::size_t row) {
    // ordered_json keeps the keys in the order they are added, so the objects look alike from one
    // terminal to the next.
    nlohmann::ordered_json j;
    // Rows count from 1; 0 means that there is no row to name, and the key is left out.
    if (row != 0) j["row"] = row;
    if (target) {
        j["ip"] = target->ip;
        j["port"] = target->port;
    }
    j["action"] = q.command;
    j["outcome"] = actions::outcome_name(s.outcome);
    j["serial"] = s.serial.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text::shown(s.serial));
    // Set first, so that a command without counters gives {} rather than no key.
    j["counters"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : s.counters) j["counters"][name] = value;
    j["error"] = s.error.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.error);
    if (s.failure) {
        j["error_kind"] = actions::failure_kind_name(s.failure->kind);
        // Left out when 0, which stands for a failure without an HTTP answer.
        if (s.failure->http_status != 0) j["http_status"] = s.failure->http_status;
    }
    // The details are merged into the top level, where a key of the same name would overwrite one
    // set above. A command's details must not reuse names such as "ip", "outcome" or "error".
    if (s.details)
        for (const auto& [name, value] : s.details->items()) j[name] = value;
    return j;
}

// The help lists the commands in this order. Options that the needs bring are not repeated in a
// row. The last list holds the required options, which must be among those the command takes, or
// the parser would refuse them: register names device-id in both lists. onboard has it as an
// option only, because a targets file can give the id instead.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"login",
         "  login [--server URL]  save the server's URL and the sync token (asked for, not shown) for later "
         "commands",
         kNeedsServer | kReadsToken, login},
        {"onboard",
         "  onboard --device-id N  all of it for one terminal: read, register, push-config with the IST fix, "
         "verify after the restart, wait for a first punch; the terminal restarts, so it asks first (--yes). "
         "With --targets, a rollout sheet: each row's device_id column names its record (and is its go-ahead), "
         "no first-punch wait unless --first-punch, a record holding another serial refused without --yes",
         kNeedsTerminal | kNeedsServer | kNeedsToken | kNeedsRecord | kChecksClock,
         onboard,
         {"device-id", "first-punch", "http", "yes"}},
        {"info",
         "  info                 read the terminal out (serial, firmware, users, buffer, push URL), and check "
         "this computer's clock against the server's",
         kNeedsTerminal | kChecksClock, info},
        {"scan",
         "  scan [--range CIDR] [--all-networks] [--csv FILE]  find terminals on the LAN (this computer's LAN "
         "networks unless --range; virtual adapters, VPN tunnels and public networks only with --all-networks); "
         "--csv writes them as a targets file",
         kNeedsNothing,
         scan,
         {"range", "all-networks", "port", "csv"}},
        {"devices", "  devices              list the HRMS server's device records", kNeedsServer | kNeedsToken,
         devices},
        {"register",
         "  register --device-id N   bind the terminal's serial to HRMS device record N",
         kNeedsTerminal | kNeedsServer | kNeedsToken,
         register_serial,
         {"device-id", "yes"},
         {"device-id"}},
        {"push-config",
         "  push-config [--http] [--verify]  point the terminal at the server's push endpoint and apply the IST "
         "time-zone fix, then reboot it",
         kNeedsTerminal | kNeedsServer | kChecksClock,
         push_config,
         {"http", "verify", "yes"}},
        {"verify",
         "  verify [--http]      check that the terminal holds what push-config writes, and its clock",
         kNeedsTerminal | kNeedsServer,
         verify,
         {"http"}},
        {"sync-time",
         "  sync-time            set the terminal's clock from this computer's",
         kNeedsTerminal | kChecksClock,
         sync_time,
         {"yes"}},
        {"fix-time",
         "  fix-time [--verify]  apply the IST time-zone fix, then reboot the terminal",
         kNeedsTerminal | kChecksClock,
         fix_time,
         {"verify", "yes"}},
        {"preview",
         "  preview              count the buffered punches in --from/--to",
         kNeedsTerminal,
         preview,
         {"from", "to"}},
        {"pull",
         "  pull [--save FILE]   upload the buffered punches in --from/--to to the server; --save writes them "
         "to a punch file instead, for 'upload' where the server can be reached",
         kNeedsTerminal | kNeedsServer | kNeedsToken,
         pull,
         {"from", "to", "yes", "save"}},
        {"report",
         "  report --out FILE    write a support report: version, system, server (masked), whether a token is "
         "saved, the last read-out and failures, the last 500 log lines",
         kNeedsNothing,
         report,
         {"out", "server"},
         {"out"}},
        {"upload",
         "  upload FILE [FILE...]  send the punches of files 'pull --save' wrote, as a pull sends them; every "
         "file is checked first (a changed or damaged one stops it, nothing sent)",
         kNeedsServer | kNeedsToken | kTakesFiles, upload},
        {"csv",
         "  csv --out FILE       save the buffered punches in --from/--to as CSV",
         kNeedsTerminal,
         save_csv,
         {"out", "from", "to"},
         {"out"}},
        {"watch",
         "  watch [--for SECONDS] [--count N]  show the terminal's punches as they happen, until Ctrl+C",
         kNeedsTerminal,
         watch,
         {"for", "count"}},
    };
    return table;
}

// The match is exact, upper and lower case included. The pointer leads into the static table and
// stays valid; nullptr means there is no such command.
const Command* find_command(const std::string& name) {
    for (const Command& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Counts characters rather than bytes, so a name with an accented letter, two bytes in UTF-8,
// still lines up. Text longer than the width is kept whole, not cut.
std::string padded(std::string s, std::size_t width) {
    const std::size_t n = text::characters(s);
    if (n < width) s.append(width - n, ' ');
    return s;
}
