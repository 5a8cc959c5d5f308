#include "text/text_forms.h"

#include <cstdio>

namespace text {

std::string format_short(const LocalDateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::string format_full(const std::optional<LocalDateTime>& t) {
    if (!t) return "None";
    std::string s = format_short(*t);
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

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. Invalid bytes come back
// as themselves (0x80..0xFF) so that they are escaped rather than lost.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return b0;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

bool is_printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;                     // C1 controls
    if (cp == 0xAD || cp == 0x2028 || cp == 0x2029) return false;  // soft hyphen, line/paragraph separators
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    return true;
}

}  // namespace

std::string quoted(const std::optional<std::string>& s) {
    if (!s) return "None";
    const bool has_single = s->find('\'') != std::string::npos;
    const bool has_double = s->find('"') != std::string::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    std::size_t i = 0;
    while (i < s->size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(*s, i);
        char buf[16];
        if (cp == U'\\') {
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
            else
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(*s, start, i - start);
        }
    }
    out += quote;
    return out;
}

std::int64_t round_half_even(std::int64_t numerator, std::int64_t denominator) {
    const bool negative = numerator < 0;
    const std::int64_t n = negative ? -numerator : numerator;
    std::int64_t q = n / denominator;
    const std::int64_t twice_rest = 2 * (n % denominator);
    if (twice_rest > denominator || (twice_rest == denominator && q % 2 == 1)) ++q;
    return negative ? -q : q;
}

std::string format_whole_seconds(std::int64_t micros) {
    return std::to_string(round_half_even(micros < 0 ? -micros : micros, 1'000'000));
}

std::string format_minutes_one_decimal(std::int64_t micros) {
    const std::int64_t tenths = round_half_even(micros < 0 ? -micros : micros, 6'000'000);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string trimmed(const std::string& s) {
    static constexpr const char* kSpace = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

}  // namespace text
