/*
 * Turns optional day texts into inclusive microsecond bounds once, so that filtering attendance
 * records compares numbers only, while the log heading still shows the texts as given.
 */
#include "actions/date_range.h"

#include "text/text_forms.h"

namespace actions {

DateRange::DateRange(std::optional<std::string> from, std::optional<std::string> to)
    : from_(std::move(from)), to_(std::move(to)) {
    if (from_)
        if (const auto day = text::parse_date_bound(*from_)) first_micros_ = text::to_naive_micros(*day);
    if (to_) {
        if (auto day = text::parse_date_bound(*to_)) {
            // The last day counts whole: a bound of 2024-03-05 becomes 2024-03-05 23:59:59.
            day->hour = 23, day->minute = 59, day->second = 59;
            last_micros_ = text::to_naive_micros(*day);
        }
    }
}

bool DateRange::contains(const text::LocalDateTime& t) const {
    text::LocalDateTime whole_second = t;
    // Without this a punch at 23:59:59.400000 on the last day would fall after last_micros_ and be
    // dropped.
    whole_second.microsecond = 0;
    const std::int64_t at = text::to_naive_micros(whole_second);
    return (!first_micros_ || at >= *first_micros_) && (!last_micros_ || at <= *last_micros_);
}

std::string invalid_date_text(const std::string& label, const std::string& value) {
    return label + " must be YYYY-MM-DD or blank.\nGot: " + text::quoted(value);
}

std::vector<std::string> range_heading(const std::string& heading, const DateRange& range) {
    return {"\n=== " + heading + " ===", "  From: " + range.from().value_or("(no lower bound)"),
            "  To:   " + range.to().value_or("(no upper bound)")};
}

std::vector<zk::AttendanceRecord> records_in_range(const std::vector<zk::AttendanceRecord>& records,
                                                   const DateRange& range) {
    std::vector<zk::AttendanceRecord> out;
    // A record without a timestamp is left out even when the range has no bounds.
    for (const auto& r : records)
        if (r.timestamp && range.contains(*r.timestamp)) out.push_back(r);
    return out;
}

}  // namespace actions
