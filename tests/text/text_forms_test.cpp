#include <gtest/gtest.h>

#include <climits>

#include "text/text_forms.h"

using text::LocalDateTime;

TEST(TextForms, short_and_full_date_time_forms) {
    const LocalDateTime t{2021, 2, 20, 13, 46, 15, 0};
    EXPECT_EQ(text::format_short(t), "2021-02-20 13:46:15");
    EXPECT_EQ(text::format_short(LocalDateTime{0, 1, 2, 3, 4, 5, 0}), "0000-01-02 03:04:05");
    EXPECT_EQ(text::format_short(LocalDateTime{12345, 1, 2, 3, 4, 5, 0}), "12345-01-02 03:04:05");  // past four digits
    EXPECT_EQ(text::format_full(t), "2021-02-20 13:46:15");
    EXPECT_EQ(text::format_full(LocalDateTime{2021, 2, 20, 3, 4, 5, 120}), "2021-02-20 03:04:05.000120");
    EXPECT_EQ(text::format_full(std::nullopt), "None");
    EXPECT_EQ(text::format_time_of_day(t), "13:46:15");
}

TEST(TextForms, quoted_form) {
    struct Case {
        std::optional<std::string> in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "None"},
        {"", "''"},
        {"8", "'8'"},
        {"it's", "\"it's\""},
        {"both ' and \"", "'both \\' and \"'"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"back\\slash", "'back\\\\slash'"},
        {"tab\there\nnl", "'tab\\there\\nnl'"},
        {std::string("nul\0x", 5), "'nul\\x00x'"},
        {"\x7f", "'\\x7f'"},
        {"h\xC3\xA9llo \xE2\x86\x92", "'h\xC3\xA9llo \xE2\x86\x92'"},  // printable non-ASCII stays
        {"\xC2\x85", "'\\x85'"},                                       // a C1 control is escaped
        // bytes outside well-formed UTF-8 are escaped, never copied raw
        {"\xFF", "'\\xff'"},
        {"\xC1\x81", "'\\xc1\\x81'"},                    // overlong "A"
        {"\xF4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},  // beyond U+10FFFF
        {"\xED\xA0\x80", "'\\xed\\xa0\\x80'"},           // a surrogate
        {"a\xE2\x82", "'a\\xe2\\x82'"},                  // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(text::quoted(c.in), c.out) << c.out;
}

TEST(TextForms, rounding_is_half_to_even) {
    struct Case {
        std::int64_t micros;
        std::string seconds;
        std::string minutes;
    };
    const std::vector<Case> cases = {
        {2'500'000, "2", "0.0"},
        {3'500'000, "4", "0.1"},
        {-2'500'000, "2", "0.0"},
        {59'600'000, "60", "1.0"},
        {60'000'000, "60", "1.0"},
        {90'000'000, "90", "1.5"},
        {150'000'000, "150", "2.5"},
        {135'000'000, "135", "2.2"},
        {-135'000'000, "135", "2.2"},
        {165'000'000, "165", "2.8"},
        {0, "0", "0.0"},
        {INT64_MIN, "9223372036855", "153722867280.9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::format_whole_seconds(c.micros), c.seconds) << c.micros;
        EXPECT_EQ(text::format_minutes_one_decimal(c.micros), c.minutes) << c.micros;
    }
}

TEST(TextForms, naive_micros_round_trip_and_strict_parse) {
    const LocalDateTime t{2024, 2, 29, 23, 59, 59, 999999};
    EXPECT_EQ(text::from_naive_micros(text::to_naive_micros(t)), t);
    EXPECT_EQ(text::to_naive_micros(LocalDateTime{2024, 3, 1}) - text::to_naive_micros(LocalDateTime{2024, 2, 28}),
              2LL * 86'400'000'000LL);
    EXPECT_EQ(text::parse_short("2024-02-29 10:00:00"), (LocalDateTime{2024, 2, 29, 10, 0, 0, 0}));
    for (const char* bad :
         {"2023-02-29 10:00:00", "2024-2-29 10:00:00", "2024-02-29T10:00:00", "2024-02-29 24:00:00", ""})
        EXPECT_FALSE(text::parse_short(bad)) << bad;
}

TEST(TextForms, rounding_is_total) {
    EXPECT_EQ(text::round_half_even(INT64_MIN, 1), INT64_MIN);
    EXPECT_EQ(text::round_half_even(INT64_MIN, 2), INT64_MIN / 2);
    EXPECT_EQ(text::round_half_even(INT64_MAX, INT64_MAX), 1);
    EXPECT_EQ(text::round_half_even(-5, 2), -2);
    EXPECT_EQ(text::round_half_even(-7, 2), -4);
}

TEST(TextForms, trimming_removes_unicode_white_space) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", narrow_nbsp = "\xE2\x80\xAF";
    struct Case {
        std::string in, trimmed, url;
    };
    const std::vector<Case> cases = {
        {" \t10.0.0.5\r\n", "10.0.0.5", "10.0.0.5"},
        {nbsp + "10.0.0.5" + nbsp, "10.0.0.5", "10.0.0.5"},
        {ideographic + "tok" + narrow_nbsp + " ", "tok", "tok"},
        {"a" + nbsp + "b", "a" + nbsp + "b", "a" + nbsp + "b"},  // inside stays
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},           // a letter ending in 0xA9 is no space
        {" https://h.example/// ", "https://h.example///", "https://h.example"},
        {" http://h //", "http://h //", "http://h"},  // the blank left by the slashes goes too
        {"http://h/ " + nbsp + "/", "http://h/ " + nbsp + "/", "http://h"},
        {"https://", "https://", "https:"},
        {nbsp, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trimmed(c.in), c.trimmed) << c.in;
        EXPECT_EQ(text::base_url(c.in), c.url) << c.in;
    }
}

TEST(TextForms, whole_numbers_as_typed_and_only_those_a_long_long_holds) {
    struct Case {
        const char* field;
        std::optional<long long> value;
    };
    const std::vector<Case> cases = {
        {" 4370 ", 4370},
        {"+7", 7},
        {"-0", 0},
        {"9223372036854775807", LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"43.7", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(text::parse_whole_number(c.field), c.value) << c.field;
}

TEST(TextForms, outside_texts_are_shown_as_text_and_cut) {
    EXPECT_EQ(text::shown("AIOR192960031"), "AIOR192960031");
    EXPECT_EQ(text::shown("Zeitstempel ✓"), "Zeitstempel ✓");
    EXPECT_EQ(text::shown("a\nb"), "'a\\nb'");
    EXPECT_EQ(text::shown("\x1b]0;x\x07"), "'\\x1b]0;x\\x07'");
    EXPECT_EQ(text::shown("\xc2\x9b"), "'\\x9b'");
    EXPECT_TRUE(text::is_blank(" \x01\x7f\t"));
    EXPECT_FALSE(text::is_blank(" \x01S"));
    // Format characters reorder a line or make two serials that look alike differ: shown escaped.
    EXPECT_EQ(text::shown("AB\u202Ex"), "'AB\\u202ex'");
    EXPECT_EQ(text::shown("SN\u200B1"), "'SN\\u200b1'");
    EXPECT_EQ(text::shown("\uFEFFPune \u2066Gate\u2069"), "'\\ufeffPune \\u2066Gate\\u2069'");
    EXPECT_EQ(text::shown("a\U000E0041"), "'a\\U000e0041'");
    EXPECT_EQ(text::shown("पुणे गेट २"), "पुणे गेट २");
    EXPECT_EQ(text::cut("äöü", 2), "äö…");
    EXPECT_EQ(text::cut("äöü", 3), "äöü");
}

TEST(TextForms, a_password_in_a_url_is_never_shown) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"http://admin:pass@hrms.acme.in/api", "http://admin:***@hrms.acme.in/api"},
        {"https://a:b:c@host:8443", "https://a:***@host:8443"},
        {"https://admin@host", "https://admin@host"},
        {"https://host/x@y:z", "https://host/x@y:z"},
        {"admin:pass@host", "admin:***@host"},
        {"https://hrms.acme.in", "https://hrms.acme.in"},
        {"https://admin:p#ss@host/api", "https://admin:***@host/api"},
        {"http://bob:pa?s@s@proxy.corp:3128", "http://bob:***@proxy.corp:3128"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::url_for_display(c.url), c.shown) << c.url;
}

// What Windows tools write, read as its text: UTF-8 with or without its mark, UTF-16 either way round;
// UTF-16 that is not well formed is refused rather than read with a stand-in character.
TEST(TextForms, file_text_from_windows_tools_as_utf8) {
    const auto utf16 = [](bool little, const std::u16string& text) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t c : text) {
            const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string raw;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"plain", "ip\n10.0.0.1\n", "ip\n10.0.0.1\n"},
        {"UTF-8 with its mark", "\xEF\xBB\xBFip,name\nGäte", "ip,name\nGäte"},
        {"UTF-16 LE (PowerShell 5.1)", utf16(true, u"ip,name\r\n10.0.0.1,Gäte \U0001F600"),
         "ip,name\r\n10.0.0.1,Gäte \U0001F600"},
        {"UTF-16 BE", utf16(false, u"ip\n€"), "ip\n€"},
        {"an unpaired high surrogate", utf16(true, u"ip") + std::string("\x00\xD8\x61\x00", 4), std::nullopt},
        {"a lone low surrogate", utf16(false, u"ip") + std::string("\xDC\x00", 2), std::nullopt},
        {"a high surrogate at the end", utf16(true, u"ip") + std::string("\x00\xD8", 2), std::nullopt},
        {"an odd length", utf16(true, u"ip") + "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::utf8_of_file_text(c.raw), c.text);
    }
}
