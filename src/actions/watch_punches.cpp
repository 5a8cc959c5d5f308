/*
 * Keeps a session registered for attendance events and turns each one it can decode into a
 * WatchedPunch that is counted, logged and passed to on_punch. The outer loop of watch_punches()
 * connects and registers, the inner one waits for events, and both ask over() so that a stop or
 * the deadline ends them. A network error falls back to the outer loop, which connects again,
 * unless no session was registered before.
 */
#include "actions/watch_punches.h"

#include "actions/action_runner.h"
#include "device/device_configurator.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"
#include "zk/errors.h"
#include "zk/stop_request.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures = ActionFailures::only({"Watch failed: ", std::nullopt, "Watch failed — see log"});
}  // namespace

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kReconnectEvery = std::chrono::seconds(5);
constexpr int kLongestWaitMs = 60'000;

// The offset is the terminal's clock less this computer's, in seconds: -75 reads "75 s behind", 3
// reads "3 s ahead of".
std::string clock_text(const std::optional<std::int64_t>& offset) {
    if (!offset) return "terminal clock unreadable";
    if (*offset == 0) return "terminal clock in step with this computer";
    const long long s = *offset < 0 ? -*offset : *offset;
    return "terminal clock " + std::to_string(s) + " s " + (*offset > 0 ? "ahead of" : "behind") + " this computer";
}

std::string punch_line(const WatchedPunch& p) {
    return "  👆 User " + text::shown(p.user_id) + " at " + text::format_full(p.time) + " — " + p.verify_method + " — " +
           clock_text(p.clock_offset);
}

}  // namespace

Counters WatchResult::counters() const {
    return {{"punches", static_cast<long long>(punches)}, {"reconnects", static_cast<long long>(reconnects)}};
}

void announce_watch(const DeviceConfigurator& device, Reporter& ui) {
    ui.log("👁 Watching live punches on " + device.ip + ":" + std::to_string(device.port) + " ...");
    ui.set_detail("Watching live punches...");
}

WatchResult watch_punches(DeviceConfigurator& device, const std::shared_ptr<zk::StopRequest>& stop,
                          std::optional<SteadyClock::time_point> until, Reporter& ui,
                          const std::function<void(const WatchedPunch&)>& on_punch) {
    WatchResult result;
    // Handed over before the first connect(). stop must not be null: over() and the pause between
    // tries use it directly.
    device.stop_reading = stop;
    const auto over = [&] { return stop->requested() || (until && SteadyClock::now() >= *until); };
    run_action(ui, kFailures, &device, result, [&] {
        // connected_once makes a first failure final and later ones retried; lost keeps an outage
        // to one log line and one count, however many tries it takes.
        bool connected_once = false;
        bool lost = false;
        while (!over()) {
            try {
                zk::Client& conn = device.connect();
                conn.register_events(zk::cmd::kEventAttendance);
                ui.log(connected_once ? "  ✓ Reconnected — watching again"
                                      : "  Connected — a punch on the terminal shows here as it happens.");
                connected_once = true;
                lost = false;
                while (!over()) {
                    int wait_ms = kLongestWaitMs;
                    // With 1500.4 ms left the cast gives 1500 and the wait is 1501 ms: the extra
                    // one keeps it from ending just short of until. With two minutes left it stays
                    // at 60000.
                    if (until)
                        wait_ms = static_cast<int>(std::min<std::int64_t>(
                            wait_ms,
                            std::chrono::duration_cast<std::chrono::milliseconds>(*until - SteadyClock::now()).count() +
                                1));
                    // until may pass between over() and here, leaving zero or less; the wait is
                    // then 1 ms.
                    const auto event = conn.next_event(std::max(wait_ms, 1));
                    if (!event || event->kind != zk::cmd::kEventAttendance) continue;
                    const auto punch = zk::decode_real_time_punch(event->data);
                    if (!punch) {
                        ui.log("  ? An attendance event the watch cannot read (" + std::to_string(event->data.size()) +
                               " bytes)");
                        continue;
                    }
                    WatchedPunch p{punch->user_id, punch->verify,  zk::verify_method_name(punch->verify),
                                   punch->time,    device.clock(), std::nullopt};
                    // The terminal stamps whole seconds: compared with this computer's second.
                    if (p.time) {
                        text::LocalDateTime second = p.seen_at;
                        second.microsecond = 0;
                        // A punch stamped 08:00:07 and seen at 08:00:05.700 gives 2; with the
                        // fraction kept, the difference of 1.3 s would be cut to 1.
                        p.clock_offset = (text::to_naive_micros(*p.time) - text::to_naive_micros(second)) / 1'000'000;
                    }
                    ++result.punches;
                    ui.log(punch_line(p));
                    if (on_punch) on_punch(p);
                }
            } catch (const zk::NetworkError& e) {
                if (!connected_once) throw;
                device.disconnect();
                // Asked before logging, so an error that coincides with a stop is neither logged
                // nor counted as a lost connection.
                if (over()) break;
                if (!lost) {
                    ui.log(std::string("  ⚠ Connection lost — reconnecting every 5 s: ") + e.what());
                    ++result.reconnects;
                    lost = true;
                }
                if (stop->sleep_for(kReconnectEvery)) break;
            }
        }
        ui.log("■ Stopped watching — " + std::to_string(result.punches) + " punch" + (result.punches == 1 ? "" : "es") +
               " seen");
        ui.set_detail("Stopped watching.");
    });
    return result;
}

}  // namespace actions
