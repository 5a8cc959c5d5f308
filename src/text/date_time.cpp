/*
 * Converts zone-less date-times to and from a microsecond count, reads the computer's clock, and
 * parses two text forms. Going through a day count from 1970-01-01 turns a difference across
 * months and leap days into plain subtraction. Both parsers check the characters before computing
 * numbers, then let is_valid decide whether the day exists. The conversions themselves check
 * nothing, so unchecked fields need is_valid first.
 */
#include "text/date_time.h"

#include <chrono>
#include <ctime>

namespace text {
namespace {

// Days from 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day comes last, where it shifts no other month.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. 1970-01-01 has become month 10 of 1969: era 4, yoe 369,
    // doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, undoing its steps in reverse order.
void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Integer division rounds toward zero, so a negative count is shifted first; doe then stays
    // within 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: 146096 gives 145999 / 365 = 399, where without it the result would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

}  // namespace

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // With 0 days, no day of such a month can pass as valid.
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool is_valid(const LocalDateTime& t) {
    return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= days_in_month(t.year, t.month) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
           t.second >= 0 && t.second < 60 && t.microsecond >= 0 && t.microsecond < 1'000'000;
}

std::int64_t to_naive_micros(const LocalDateTime& t) {
    const std::int64_t days = days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
    const std::int64_t secs = (static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second;
    return days * kMicrosPerDay + secs * 1'000'000 + t.microsecond;
}

LocalDateTime from_naive_micros(std::int64_t micros) {
    std::int64_t days = micros / kMicrosPerDay;
    std::int64_t rest = micros % kMicrosPerDay;
    // Before 1970 the remainder is negative. For -1 it becomes 86399999999 on day -1, which is
    // 1969-12-31 23:59:59.999999.
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    LocalDateTime t;
    civil_from_days(days, t.year, t.month, t.day);
    t.microsecond = static_cast<int>(rest % 1'000'000);
    std::int64_t secs = rest / 1'000'000;
    t.second = static_cast<int>(secs % 60);
    t.minute = static_cast<int>(secs / 60 % 60);
    t.hour = static_cast<int>(secs / 3600);
    return t;
}

LocalDateTime local_now() {
    using namespace std::chrono;
    // Seconds and microseconds come from one clock reading, so they cannot disagree at a second's
    // turn.
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
    std::tm local{};
    // The C library's local time; the thread-safe variant has another name on each system.
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
            // a leap second shows as the 59th second, as a date-time cannot hold 60
            local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(us % 1'000'000)};
}

std::optional<LocalDateTime> parse_short(const std::string& s) {
    // "YYYY-MM-DD HH:MM:SS": 19 characters, digits everywhere but the separators.
    if (s.size() != 19) return std::nullopt;
    static constexpr char kPattern[] = "dddd-dd-dd dd:dd:dd";
    for (std::size_t i = 0; i < 19; ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        // A 'd' in the pattern asks for a digit, anything else for that very character; num relies
        // on this and checks nothing.
        if (kPattern[i] == 'd' ? !digit : s[i] != kPattern[i]) return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    LocalDateTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2), 0};
    if (!is_valid(t)) return std::nullopt;
    return t;
}

std::optional<LocalDateTime> parse_date_bound(const std::string& s) {
    auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    auto value = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    // The shortest accepted form, such as "2024-1-5", has 8 characters.
    if (s.size() < 8 || !(digit(0) && digit(1) && digit(2) && digit(3)) || s[4] != '-') return std::nullopt;
    const int year = value(0, 4);
    std::size_t at = 5;
    const std::size_t month_len = digit(at + 1) ? 2 : 1;
    // The length test also keeps at within the text, so the subtraction for day_len cannot wrap.
    // "2024-3- 7" gives month_len 1, then at 7 and day_len 2.
    if (!digit(at) || at + month_len >= s.size() || s[at + month_len] != '-') return std::nullopt;
    const int month = value(at, month_len);
    at += month_len + 1;
    const std::size_t day_len = s.size() - at;
    int day = 0;
    if (day_len == 1 && digit(at))
        day = value(at, 1);
    else if (day_len == 2 && digit(at) && digit(at + 1))
        day = value(at, 2);
    else if (day_len == 2 && s[at] == ' ' && digit(at + 1) && s[at + 1] != '0')
        day = value(at + 1, 1);
    else
        return std::nullopt;
    const LocalDateTime t{year, month, day, 0, 0, 0, 0};
    if (year == 0 || !is_valid(t)) return std::nullopt;
    return t;
}

}  // namespace text
