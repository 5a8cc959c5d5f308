/*
 * Reads back from a terminal its clock and the options Push Config would write, compares them with
 * this computer's time and the expected values, and logs a line for each. verify_config() fills a
 * VerifyResult as it goes; count(), push_address_read() and verified() then choose the summary,
 * the outcome and the error. A setting that comes back without a value, or a clock that cannot be
 * read, becomes part of the result instead of ending the run. wait_for_terminal_back() stands
 * apart: it polls a restarted terminal over a connection of its own.
 */
#include "actions/verify_config.h"

#include <thread>

#include "actions/action_runner.h"
#include "actions/remedy.h"
#include "device/clock_drift.h"
#include "device/device_configurator.h"
#include "reporting/job_context.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"
#include "zk/stop_request.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures =
    ActionFailures::with_device_network({"Verify failed: ", "● Failed"}, {"Network error: ", "● Connect failed"});
}  // namespace

namespace {

using Verdict = SettingCheck::Verdict;

std::string value_text(const std::string& name, const std::string& value) {
    if (value.empty()) return "(empty)";
    return setting_value_shown(name, value);
}

// Dereferencing the reading relies on verify_config() giving AsExpected and Differs only to a
// check that has one. Unreadable, the default verdict, leaves the switch for the last line.
std::string setting_line(const SettingCheck& c) {
    switch (c.verdict) {
        case Verdict::AsExpected:
            return "  ✓ " + c.name + " = " + value_text(c.name, *c.reading);
        case Verdict::Differs:
            return "  ✗ " + c.name + " = " + value_text(c.name, *c.reading) + " (expected " +
                   value_text(c.name, c.expected) + ")";
        case Verdict::Unreadable:
            break;
    }
    return "  ? " + c.name + " unreadable: " + c.why_unreadable;
}

std::string clock_line(const ClockCheck& c) {
    if (!c.drift_micros) return "  ? Clock unreadable: " + c.why_unreadable;
    // The text begins with two blanks and both marked forms drop one, so the mark lands where the
    // setting lines have theirs.
    const std::string reading = "  Clock = " + text::format_full(c.device_time) + " (this computer " +
                                text::format_time_of_day(c.computer_time) + ", ";
    if (c.aligned) return "  ✓" + reading.substr(1) + "within " + text::format_whole_seconds(*c.drift_micros) + " s)";
    return "  ✗" + reading.substr(1) + text::format_minutes_one_decimal(*c.drift_micros) + " min off — " +
           remedy(Remedy::SyncTime) + ")";
}

// A terminal that is down refuses at once, so trying often costs nothing and finds it back within half a
// second; a line every 3 s says the wait goes on.
constexpr auto kRetryEvery = std::chrono::milliseconds(500);
constexpr auto kLineEvery = std::chrono::seconds(3);
constexpr auto kAssumeRestartedAfter = std::chrono::seconds(15);
constexpr int kConnectTryMs = 2500;

}  // namespace

std::string setting_value_shown(const std::string& name, const std::string& value) {
    return text::shown(name == kPushAddressKey ? text::url_for_display(value) : value);
}

std::size_t VerifyResult::count(Verdict verdict) const {
    std::size_t n = 0;
    for (const SettingCheck& c : settings) n += c.verdict == verdict ? 1 : 0;
    return n;
}

bool VerifyResult::verified() const {
    return !failed() && count(Verdict::Differs) == 0 && push_address_read() && clock.aligned;
}

// True only when the address was read and equals the expected one. A differing address gives
// false, and so does a list without the key, as when the run ended before reaching it.
bool VerifyResult::push_address_read() const {
    for (const SettingCheck& c : settings)
        if (c.name == kPushAddressKey) return c.verdict == Verdict::AsExpected;
    return false;
}

Counters VerifyResult::counters() const {
    return {{"as_expected", static_cast<long long>(count(Verdict::AsExpected))},
            {"differ", static_cast<long long>(count(Verdict::Differs))},
            {"unreadable", static_cast<long long>(count(Verdict::Unreadable))},
            {"clock_aligned", clock.aligned ? 1 : 0}};
}

void announce_verify_config(const DeviceConfigurator& device, const PushTarget& target, Reporter& ui) {
    ui.log("Verifying the configuration of " + device.ip + " against " + target.display + " ...");
    ui.set_status("● Verifying...");
}

VerifyResult verify_config(DeviceConfigurator& device, const PushTarget& target, Reporter& ui) {
    VerifyResult result;
    // Set before connecting and not reset here: the caller's device is still read-only after the
    // return.
    device.read_only = true;
    run_action(ui, kFailures, &device, result, [&] {
        zk::Client& conn = device.connect();
        // Which unit answered: a swapped terminal verifies as well as the one it replaced.
        if (const auto serial = device.read_option("~SerialNumber").value) result.serial = text::trimmed(*serial);
        for (const OptionSetting& s : push_config_settings(target.host, target.port, target.https)) {
            SettingCheck c{s.key, s.value, std::nullopt, {}, Verdict::Unreadable};
            const auto reading = device.read_option(s.key);
            c.reading = reading.value;
            c.why_unreadable = reading.error;
            // The comparison is exact, with no trimming or case folding. An empty reading is still
            // a reading, so it differs from a non-empty expected value.
            if (c.reading) c.verdict = *c.reading == c.expected ? Verdict::AsExpected : Verdict::Differs;
            ui.log(setting_line(c));
            result.settings.push_back(std::move(c));
        }
        ClockCheck& clock = result.clock;
        clock.computer_time = device.clock();
        // Caught here so that a clock failure keeps the settings already checked and the summary
        // is still logged; aligned stays false, so verified() is false too.
        try {
            clock.device_time = conn.get_time();
            if (!clock.device_time) clock.why_unreadable = "the terminal gave no time";
        } catch (const std::exception& e) {
            clock.why_unreadable = e.what();
        }
        if (clock.device_time) {
            clock.drift_micros = clock_drift::of(*clock.device_time, clock.computer_time);
            clock.aligned = clock_drift::aligned_after_configure(*clock.drift_micros);
        }
        ui.log(clock_line(clock));

        // With 9 settings of which 1 is unreadable, readable is 8 and the good summary says "8 of
        // 8 settings as expected (1 unreadable)"; the count of differing ones is given out of all
        // 9.
        const std::size_t readable = result.settings.size() - result.count(Verdict::Unreadable);
        const std::size_t differ = result.count(Verdict::Differs);
        const std::size_t unreadable = result.count(Verdict::Unreadable);
        const std::string also_unreadable =
            unreadable == 0 ? std::string() : " (" + std::to_string(unreadable) + " unreadable)";
        // Differences are tested first, so a false push_address_read() in the next branch cannot
        // come from an address that was read but differs.
        if (differ > 0)
            ui.log("⚠ " + std::to_string(differ) + " of " + std::to_string(result.settings.size()) +
                   " settings differ — " + remedy(Remedy::PushConfig) + also_unreadable);
        else if (!result.push_address_read())
            ui.log(std::string("⚠ The push address ") + kPushAddressKey +
                   " is unreadable: this terminal's configuration cannot be verified" + also_unreadable);
        else
            ui.log("✓ Configuration verified — " + std::to_string(readable) + " of " + std::to_string(readable) +
                   " settings as expected" + also_unreadable);
        if (result.verified()) {
            ui.set_status("● Configuration verified ✓");
            return;
        }
        result.outcome = Outcome::Failed;
        result.failure = Failure{FailureKind::Differs, 0};
        // The clock is named only when the settings are in order; a terminal with both off reports
        // its settings.
        const bool configuration_off = differ > 0 || !result.push_address_read();
        if (differ > 0)
            result.error =
                std::to_string(differ) + " of " + std::to_string(result.settings.size()) + " settings differ";
        else if (configuration_off)
            result.error = std::string("the push address ") + kPushAddressKey + " is unreadable";
        else
            result.error = "the terminal's clock is not aligned with this computer's";
        ui.set_status(configuration_off ? "● Configuration differs" : "● Clock differs");
    });
    return result;
}

// Returns false both when limit passes and when a stop is requested, so a caller that must tell
// them apart has to ask the job.
bool wait_for_terminal_back(DeviceConfigurator& device, Reporter& ui, const JobContext& job,
                            std::chrono::seconds limit) {
    using Clock = std::chrono::steady_clock;
    // A wait of seconds holds none of the places of a run over many terminals.
    const JobContext::Aside aside = job.step_aside();
    zk::StopRequest* stop = job.stop().get();
    const auto started = Clock::now();
    // A separate configurator leaves the caller's device and its time-out untouched; that device
    // is not connected here.
    DeviceConfigurator probe(device.ip, device.port, device.comm_key);
    probe.timeout_ms_override = kConnectTryMs;
    probe.read_only = true;
    probe.answered_over = device.answered_over;
    bool seen_down = false;
    auto next_line = started + kLineEvery;
    // A try that took long (a connect timing out) is followed by the next at once, not by a burst.
    for (auto next_try = started + kRetryEvery;; next_try = std::max(next_try + kRetryEvery, Clock::now())) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_try - Clock::now());
        if (stop) {
            if (stop->sleep_for(wait)) return false;
        } else {
            std::this_thread::sleep_for(wait);
        }
        // Rounded: a try due at 3 s that starts a little before reads "3 s", not "2 s".
        const auto waited = std::chrono::round<std::chrono::seconds>(Clock::now() - started);
        // waited is rounded, so the default limit of 120 s ends the wait only once more than 120.5
        // s have passed.
        if (waited > limit) return false;
        if (Clock::now() >= next_line) {
            ui.log("  waiting for the terminal to come back… " + std::to_string(waited.count()) + " s");
            next_line += kLineEvery;
        }
        try {
            probe.connect();
            probe.disconnect();
            // A terminal that fails a try at 2 s and next answers at 40 s is back at 40 s. One
            // that never failed a try is taken as restarted once waited rounds to 15, just past
            // 14.5 s. An earlier answer may come from before it went down, so the loop goes on.
            if (seen_down || waited >= kAssumeRestartedAfter) {
                ui.log("  ✓ The terminal is back after " + std::to_string(waited.count()) + " s");
                return true;
            }
        } catch (const std::exception&) {
            seen_down = true;
        }
    }
}

std::string not_back_error(std::chrono::seconds limit) {
    return "The terminal did not come back within " + std::to_string(limit.count()) + " s of its restart";
}

}  // namespace actions
