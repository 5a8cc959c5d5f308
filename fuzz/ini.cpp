// The INI reader. Invariant: what it reads, the writer writes, and read -> write -> read -> write gives
// the same text the second time.
#include <stdexcept>

#include "fuzz_check.h"
#include "settings/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto doc = IniDocument::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    std::string first;
    try {
        first = doc->serialize();
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(!"a document the reader accepted cannot be written");
    }
    const auto again = IniDocument::parse(first);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->serialize() == first);
    return 0;
}
