// The date-bound and date-time parsers, and the quoted form. Invariants: a parsed date is a real one
// and a parsed date-time writes back as the text it came from; the quoted form is valid UTF-8.
#include "fuzz_check.h"
#include "text/date_time.h"
#include "text/text_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    if (const auto day = text::parse_date_bound(s)) FUZZ_CHECK(text::is_valid(*day) && day->year > 0);
    if (const auto t = text::parse_short(s)) FUZZ_CHECK(text::format_short(*t) == s);
    FUZZ_CHECK(valid_utf8(text::quoted(s)));
    const std::string url = text::base_url(s);
    FUZZ_CHECK(text::base_url(url) == url);
    return 0;
}
