#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_result.h"
#include "actions/push_config.h"
#include "text/date_time.h"

class DeviceConfigurator;
class JobContext;
class Reporter;
namespace zk {
class StopRequest;
}

namespace actions {

// One setting as the terminal holds it, against what Push Config writes.
struct SettingCheck {
    enum class Verdict { AsExpected, Differs, Unreadable };
    std::string name;
    std::string expected;
    std::optional<std::string> reading;  // nullopt when unreadable
    std::string why_unreadable;
    Verdict verdict = Verdict::Unreadable;
};

// The terminal's clock against this computer's, by the rule the configuration sequence uses.
struct ClockCheck {
    std::optional<text::LocalDateTime> device_time;
    text::LocalDateTime computer_time;
    std::optional<std::int64_t> drift_micros;  // the terminal's clock less this computer's
    bool aligned = false;
    std::string why_unreadable;
};

// Without it read and as expected, a terminal does not push at all.
constexpr const char* kPushAddressKey = "ICLOCKSVRURL";

struct VerifyResult : ActionResult {
    std::string serial;  // the serial the terminal reported; empty when it gave none
    std::vector<SettingCheck> settings;
    ClockCheck clock;

    std::size_t count(SettingCheck::Verdict verdict) const;
    // Every setting that could be read is as expected, the push address among them, and the clock is
    // aligned. Another setting that cannot be read (a key this firmware lacks, as the configuration's
    // own write of it reports) is named, and does not fail it.
    bool verified() const;
    bool push_address_read() const;
    Counters counters() const;
};

// A setting's value as lines and JSON show it: the quoted form when it holds unprintable characters,
// and a password in the push address as ***.
std::string setting_value_shown(const std::string& name, const std::string& value);

// "Verifying the configuration of IP against URL ..." and the status; on the caller's thread.
void announce_verify_config(const DeviceConfigurator& device, const PushTarget& target, Reporter& ui);
// Reads, without writing anything, every option Push Config writes for target and the clock, and
// compares them: one line each, then a summary. Done only when verified(); Failed otherwise.
VerifyResult verify_config(DeviceConfigurator& device, const PushTarget& target, Reporter& ui);

// After a restart: tries to connect every half second until the terminal answers again, for at most
// limit, with a line every 3 s. A terminal that still answers right after the restart command (it has not
// gone down yet) counts as back only once it was seen down, or 15 s on. Whether it came back; false
// at once when the job's stop is requested. The job steps aside while it waits, so a run over many
// terminals starts the next one meanwhile.
bool wait_for_terminal_back(DeviceConfigurator& device, Reporter& ui, const JobContext& job,
                            std::chrono::seconds limit = std::chrono::seconds(120));
// The failure line when it did not.
std::string not_back_error(std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace actions
