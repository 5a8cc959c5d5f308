#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "text/date_time.h"

// The text forms every log line and message uses. All texts are UTF-8.
namespace text {

// "YYYY-MM-DD HH:MM:SS", 24-hour clock.
std::string format_short(const LocalDateTime& t);
// The short form, then "." and six digits of microseconds unless they are zero; "None" for no value.
std::string format_full(const std::optional<LocalDateTime>& t);
// "HH:MM:SS".
std::string format_time_of_day(const LocalDateTime& t);
// "YYYY-MM-DD".
std::string format_date(const LocalDateTime& t);

// A text between single quotes, or between double quotes when it holds a single quote and no double
// quote; backslash, the enclosing quote and non-printable characters escaped, and so is every byte
// that is not part of well-formed UTF-8, so the result is always valid UTF-8. "None" for no text.
std::string quoted(const std::optional<std::string>& s);

// A text from outside (a device, a server) as a log line, a label or a console shows it: as it is when
// every character is printable, otherwise in its quoted form, so that no line break, escape sequence
// or other control character gets through.
std::string shown(const std::string& s);

// Whether s holds nothing but white space and unprintable characters.
bool is_blank(const std::string& s);

// The number of characters (not bytes) of a UTF-8 text.
std::size_t characters(const std::string& s);

// The first max_chars characters (not bytes) of a UTF-8 text, and "…" when it was longer.
std::string cut(const std::string& s, std::size_t max_chars);

// numerator / denominator rounded to the nearest whole number, an exact half to the even neighbour.
// The denominator must be positive. Total over every numerator, INT64_MIN included.
std::int64_t round_half_even(std::int64_t numerator, std::int64_t denominator);

// |micros| as whole seconds, rounded half to even: 2.5 s -> "2", 3.5 s -> "4".
std::string format_whole_seconds(std::int64_t micros);
// |micros| as minutes with one decimal, rounded half to even: 150 s -> "2.5", 135 s -> "2.2".
std::string format_minutes_one_decimal(std::int64_t micros);

// Removes leading and trailing Unicode white space: blanks, tabs, line breaks, no-break spaces, ...
std::string trimmed(const std::string& s);
// s with A-Z as a-z and every other byte as it was (names, header fields, keys: never display text).
std::string ascii_lower(std::string s);

// The text of a file as UTF-8, whatever Windows saved it as: a UTF-8 byte-order mark is dropped, and
// UTF-16 with its byte-order mark (Notepad's "Unicode", PowerShell 5.1's ">") is converted. nullopt
// when UTF-16 is not well formed (an odd length, an unpaired surrogate). Other text comes back as it
// is: whether it is valid UTF-8 is the reader's to judge.
std::optional<std::string> utf8_of_file_text(const std::string& raw);

// A whole decimal number as an installer may type it: blanks around it and a leading sign allowed.
// nullopt for anything else, a number outside what a long long holds included.
std::optional<long long> parse_whole_number(const std::string& field);

// A URL as a log line or a box shows it: a password in it ("http://admin:pass@host") as "***".
std::string url_for_display(const std::string& url);
// Where a URL's user name and password end: the position of the last "@" before the first "/" after
// the scheme (a password may hold "#", "?", ":" or "@"); npos when it carries none.
std::size_t credentials_end(const std::string& url);

// Whether a URL carries a password ("https://user:pass@host").
bool url_has_password(const std::string& url);

// A base URL as typed: without surrounding white space and without any trailing "/".
std::string base_url(const std::string& s);

}  // namespace text
