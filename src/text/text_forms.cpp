/*
 * Turns dates, durations, URLs and foreign text into what a person reads, and cleans up or decodes
 * text that comes in. Display text goes through next_code_point and is_printable: shown leaves
 * harmless text alone and hands the rest to quoted, which escapes it. Durations share
 * round_magnitude, so they round alike, with ties to even. Trimming rests on space_at, which knows
 * Unicode white space by its UTF-8 bytes; base_url, is_blank and parse_whole_number build on it.
 * The functions keep no state between calls.
 */
#include "text/text_forms.h"

#include "text/report.h"

#include <climits>
#include <cstdio>
#include <utility>

namespace text {

std::string format_short(const LocalDateTime& t) {
    // Written digit by digit when every field fits its width: a pull formats every punch in the
    // buffer, and snprintf took most of that time.
    const auto fits = [](int v, int limit) { return v >= 0 && v < limit; };
    // Only the widths are checked, not the calendar: month 99 is written as it stands. A negative
    // field or a year above 9999 goes to snprintf below.
    if (fits(t.year, 10000) && fits(t.month, 100) && fits(t.day, 100) && fits(t.hour, 100) && fits(t.minute, 100) &&
        fits(t.second, 100)) {
        std::string out = "0000-00-00 00:00:00";
        const auto put = [&out](std::size_t at, int v, int width) {
            // Fills from the last digit backwards: month 7 at 5 puts '7' at 6 and then '0' at 5.
            for (std::size_t i = at + static_cast<std::size_t>(width); i-- > at; v /= 10)
                out[i] = static_cast<char>('0' + v % 10);
        };
        put(0, t.year, 4);
        put(5, t.month, 2);
        put(8, t.day, 2);
        put(11, t.hour, 2);
        put(14, t.minute, 2);
        put(17, t.second, 2);
        return out;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::string format_full(const std::optional<LocalDateTime>& t) {
    if (!t) return "None";
    std::string s = format_short(*t);
    // The fraction appears only when it is not zero, and then with six digits: 500 microseconds
    // give ".000500".
    if (t->microsecond != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06d", t->microsecond);
        s += buf;
    }
    return s;
}

std::string format_time_of_day(const LocalDateTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

std::string format_date(const LocalDateTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buf;
}

namespace {

// Lies beyond U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at s[i] and advances i past it. A byte that does not start a well-formed
// sequence (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short) gives kInvalid
// and advances one byte, so the caller escapes it and never copies it raw.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; 0 stands for a byte that can start no sequence.
    // The length test after it keeps the loop below from reading past the end.
    const int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return kInvalid;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. The bytes C0 80 decode to 0,
    // below 0x80, and are refused as overlong.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalid;
    }
    i += len;
    return cp;
}

// Unicode's format characters (category Cf): invisible, yet they reorder a line (U+202E) or make two
// texts that look alike differ (U+200B). First and last of each run.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_character(char32_t cp) {
    for (const auto& [first, last] : kFormatCharacters)
        if (cp >= first && cp <= last) return true;
    return false;
}

// kInvalid would pass as printable here, so callers test for it first.
bool is_printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;       // C1 controls
    if (cp == 0x2028 || cp == 0x2029) return false;  // line and paragraph separators
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    return !is_format_character(cp);
}

}  // namespace

std::string quoted(const std::optional<std::string>& s) {
    if (!s) return "None";
    const bool has_single = s->find('\'') != std::string::npos;
    const bool has_double = s->find('"') != std::string::npos;
    // Double quotes are used only when that saves escaping: it's becomes "it's", while text with
    // both kinds gets single quotes and \' inside.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    std::size_t i = 0;
    while (i < s->size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(*s, i);
        char buf[16];
        if (cp == kInvalid) {
            // The raw byte is taken from start, since i has already moved past it.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>((*s)[start])));
            out += buf;
        } else if (cp == U'\\') {
            out += "\\\\";
        } else if (cp == static_cast<char32_t>(quote)) {
            out += '\\';
            out += quote;
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (!is_printable(cp)) {
            if (cp <= 0xFF)
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            else if (cp <= 0xFFFF)
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            else
                std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(*s, start, i - start);
        }
    }
    out += quote;
    return out;
}

std::size_t credentials_end(const std::string& url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t from = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const std::size_t authority_end = std::min(url.find('/', from), url.size());
    // The last "@" counts, so a password that holds one itself is covered whole. An "@" in the
    // path is left out because the search starts just before the first slash.
    const std::size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    return at == std::string::npos || at < from ? std::string::npos : at;
}

std::string url_for_display(const std::string& url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t from = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const std::size_t at = credentials_end(url);
    if (at == std::string::npos) return url;
    const std::size_t colon = url.find(':', from);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

bool url_has_password(const std::string& url) { return url_for_display(url) != url; }

// One unprintable or malformed character is enough to have the whole text quoted, so what is shown
// never reorders or breaks the line around it.
std::string shown(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_code_point(s, i);
        if (cp == kInvalid || !is_printable(cp)) return quoted(s);
    }
    return s;
}

bool is_blank(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(s, i);
        // A character counts as visible only when it is well formed, printable and not white
        // space. Text made of zero-width spaces or stray bytes is therefore blank, as is empty
        // text.
        if (cp != kInvalid && is_printable(cp) && !trimmed(s.substr(start, i - start)).empty()) return false;
    }
    return true;
}

std::size_t characters(const std::string& s) {
    std::size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes, so a two-byte "é" adds one.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Cuts in front of the first character beyond max_chars, never inside one. The ellipsis comes on
// top: "abcd" with 3 gives "abc…", while "abc" stays as it is.
std::string cut(const std::string& s, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == max_chars) return s.substr(0, i) + "…";
    return s;
}

namespace {

// |value| without overflow, INT64_MIN included.
std::uint64_t magnitude(std::int64_t value) {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Rounds n / d to the nearest whole number, a tie to the even one: 5 / 2 gives 2 and 7 / 2 gives
// 4. d must not be 0.
std::uint64_t round_magnitude(std::uint64_t n, std::uint64_t d) {
    std::uint64_t q = n / d;
    const std::uint64_t rest = n % d;
    // rest > d - rest instead of 2 * rest > d: the doubled rest could overflow
    if (rest > d - rest || (rest == d - rest && q % 2 == 1)) ++q;
    return q;
}

}  // namespace

// The denominator must be positive, as it is cast to unsigned. The sign is put back after
// rounding, so both directions round alike: -7 / 2 gives -4, -5 / 2 gives -2.
std::int64_t round_half_even(std::int64_t numerator, std::int64_t denominator) {
    const std::uint64_t q = round_magnitude(magnitude(numerator), static_cast<std::uint64_t>(denominator));
    // Only INT64_MIN / 1 reaches 2^63, which wraps back to INT64_MIN as it should.
    return static_cast<std::int64_t>(numerator < 0 ? 0 - q : q);
}

// The sign is dropped, so a caller that cares about direction has to say it separately. 2'500'000
// gives "2" and 3'500'000 gives "4".
std::string format_whole_seconds(std::int64_t micros) {
    return std::to_string(round_magnitude(magnitude(micros), 1'000'000));
}

std::string format_minutes_one_decimal(std::int64_t micros) {
    // A tenth of a minute is 6 seconds. Rounding before the split lets a carry reach the minutes:
    // 57 seconds are 9.5 tenths, rounded to 10, and give "1.0".
    const std::uint64_t tenths = round_magnitude(magnitude(micros), 6'000'000);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

namespace {

// Byte length of the Unicode white-space character that starts at s[i], or 0.
std::size_t space_at(const std::string& s, std::size_t i) {
    // Past the end a byte reads as 0, which matches no white space, so a sequence cut short is
    // simply not recognised.
    const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
    if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, no-break space
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // ogham space mark
    if (b(0) == 0xE2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;                                                // U+2000-200A, 2028, 2029, 202F
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // medium mathematical space
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // ideographic space
    return 0;
}

// Byte length of the white-space character that ends at s[end - 1], or 0.
std::size_t space_before(const std::string& s, std::size_t end) {
    // White space takes one to three bytes here. A length counts only when the character starting
    // there ends exactly at end, so the tail of another character is not taken for a blank.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (space_at(s, end - len) == len) return len;
    return 0;
}

}  // namespace

// indent must not be negative, as the cast would turn it into a huge length.
std::string marked(Severity severity, const std::string& text, int indent) {
    const char* mark = severity == Severity::Done ? "✓" : severity == Severity::Warning ? "⚠" : "✗";
    return std::string(static_cast<std::size_t>(indent), ' ') + mark + " " + text;
}

std::string ascii_lower(std::string s) {
    // Bytes outside A to Z stay untouched, so multi-byte UTF-8 survives and the locale plays no
    // part.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string& s) {
    std::size_t first = 0;
    for (std::size_t n; first < s.size() && (n = space_at(s, first)) > 0;) first += n;
    std::size_t end = s.size();
    // Stops at first, so text that is white space throughout ends up empty.
    for (std::size_t n; end > first && (n = space_before(s, end)) > 0;) end -= n;
    return s.substr(first, end - first);
}

std::string base_url(const std::string& s) {
    // Repeated until nothing changes: " http://h / " must lose the blanks between the slashes too.
    std::string url = s;
    for (;;) {
        std::string next = trimmed(url);
        while (!next.empty() && next.back() == '/') next.pop_back();
        if (next == url) return url;
        url = std::move(next);
    }
}

std::optional<long long> parse_whole_number(const std::string& field) {
    const std::string s = text::trimmed(field);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Empty text and a lone sign are no number.
    if (i == s.size()) return std::nullopt;
    // Counted in the magnitude's own type, so that LLONG_MIN, whose magnitude is one past LLONG_MAX,
    // reads exactly; a number outside long long is no number the program can use.
    const unsigned long long limit = negative ? 0ULL - static_cast<unsigned long long>(LLONG_MIN) : LLONG_MAX;
    unsigned long long magnitude = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(s[i] - '0');
        // Tested before multiplying, so the product cannot overflow. With limit
        // 9223372036854775807 and 922337203685477580 read so far, a final 7 still fits and an 8 is
        // refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<long long>(magnitude);
    // The magnitude of LLONG_MIN does not fit long long, so it cannot be cast and negated like the
    // others.
    return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
}

// The byte-order mark alone decides the encoding. Text without a UTF-16 mark is passed on
// unchecked, so well-formed UTF-8 is not promised; nullopt comes only from broken UTF-16.
std::optional<std::string> utf8_of_file_text(const std::string& raw) {
    if (raw.rfind("\xEF\xBB\xBF", 0) == 0) return raw.substr(3);
    const bool little = raw.rfind("\xFF\xFE", 0) == 0, big = raw.rfind("\xFE\xFF", 0) == 0;
    if (!little && !big) return raw;
    // UTF-16 comes in two-byte units. An even length also lets unit read at + 1 without a check of
    // its own.
    if (raw.size() % 2 != 0) return std::nullopt;
    const auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(raw[at]), b = static_cast<unsigned char>(raw[at + 1]);
        return static_cast<std::uint32_t>(little ? (b << 8 | a) : (a << 8 | b));
    };
    std::string out;
    out.reserve(raw.size());
    for (std::size_t at = 2; at < raw.size(); at += 2) {
        std::uint32_t c = unit(at);
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;  // a low surrogate with no high one before it
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (at + 2 >= raw.size()) return std::nullopt;
            const std::uint32_t low = unit(at + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low surrogate, which would otherwise be refused on the next round as one
            // standing alone.
            at += 2;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace text
