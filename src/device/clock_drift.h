#pragma once
#include <cstdint>

#include "text/date_time.h"

// How far a device clock may stand from the instant pushed to it. The two actions judge differently:
// the configuration sequence only warns beyond two minutes, while the clock push itself promises a
// drift under a minute.
namespace clock_drift {

constexpr std::int64_t kConfigureWarnAboveMicros = 120'000'000;
constexpr std::int64_t kSyncedBelowMicros = 60'000'000;

// Device time minus the pushed instant, in microseconds. Measured against the instant taken before the
// push, so the round trips count as drift too.
inline std::int64_t of(const text::LocalDateTime& device_time, const text::LocalDateTime& pushed) {
    return text::to_naive_micros(device_time) - text::to_naive_micros(pushed);
}

inline std::int64_t magnitude(std::int64_t drift) { return drift < 0 ? -drift : drift; }

// After the configuration sequence: aligned unless more than two minutes off.
inline bool aligned_after_configure(std::int64_t drift) { return magnitude(drift) <= kConfigureWarnAboveMicros; }

// After the clock push: synced when less than a minute off.
inline bool synced_after_push(std::int64_t drift) { return magnitude(drift) < kSyncedBelowMicros; }

}  // namespace clock_drift
