#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/date_time.h"
#include "zk/records.h"

namespace actions {

// The days whose punches a buffer read keeps: each bound a "YYYY-MM-DD" that has been checked, or none.
// Read once into moments, so that testing a punch formats and parses nothing.
class DateRange {
public:
    DateRange() = default;
    // A bound that is not a date counts as none; callers check the fields first.
    DateRange(std::optional<std::string> from, std::optional<std::string> to);

    const std::optional<std::string>& from() const { return from_; }
    const std::optional<std::string>& to() const { return to_; }
    bool bounded() const { return from_ || to_; }
    // Whether t lies from the first day's start to the last day's 23:59:59, to the second.
    bool contains(const text::LocalDateTime& t) const;

private:
    std::optional<std::string> from_, to_;
    std::optional<std::int64_t> first_micros_, last_micros_;
};

// The text of the "Invalid date" box (and the tool's error) for a field's value. label is "From date"
// or "To date".
std::string invalid_date_text(const std::string& label, const std::string& value);
// The log's heading of a buffer read: the title line, then the range.
std::vector<std::string> range_heading(const std::string& heading, const DateRange& range);
// The records with a readable time inside the range, in buffer order.
std::vector<zk::AttendanceRecord> records_in_range(const std::vector<zk::AttendanceRecord>& records,
                                                   const DateRange& range);

}  // namespace actions
