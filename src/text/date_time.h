#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace text {

// A local date and time without time zone, as devices and the computer's clock give it.
struct LocalDateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

bool is_leap_year(int year);
int days_in_month(int year, int month);
// True when every field is within its calendar range (the day exists in that month).
bool is_valid(const LocalDateTime& t);

// Microseconds since 1970-01-01 00:00:00 of the same naive (zone-less) calendar; only differences
// between two values are meaningful.
std::int64_t to_naive_micros(const LocalDateTime& t);
LocalDateTime from_naive_micros(std::int64_t micros);

// The computer's local date and time, with microseconds.
LocalDateTime local_now();

// Where a test needs a fixed "now", it hands one of these to the code under test.
using Clock = std::function<LocalDateTime()>;

// Strict "YYYY-MM-DD HH:MM:SS"; nullopt when the text is not exactly that form or names no real date.
std::optional<LocalDateTime> parse_short(const std::string& s);

// A date bound as an installer may type it: a four-digit year other than 0000, "-", a month of one or
// two digits, "-", and a day of one or two digits or a blank and a digit; a real calendar day. The day
// at 00:00:00, or nullopt for anything else (surrounding white space included).
std::optional<LocalDateTime> parse_date_bound(const std::string& s);

}  // namespace text
