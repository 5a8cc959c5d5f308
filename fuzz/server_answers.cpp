// The server's answers as arbitrary bodies: the registry, the registration and the bulk import. The
// first byte picks the call, the next two the HTTP status. Invariant: every failure is one of the two
// answer kinds, and the texts stay valid UTF-8.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "hrms/answers.h"
#include "hrms/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const hrms::HttpAnswer answer{100 + (data[1] | (data[2] << 8)) % 500,
                                  std::string(reinterpret_cast<const char*>(data + 3), size - 3)};
    try {
        switch (data[0] % 3) {
            case 0:
                for (const hrms::HrmsDevice& d : hrms::registry_from_answer(answer, "where"))
                    FUZZ_CHECK(valid_utf8(d.id) && valid_utf8(d.device_name) && valid_utf8(d.branch_name));
                break;
            case 1:
                hrms::registration_from_answer(answer, "where");
                break;
            default:
                hrms::import_outcome(answer, 500);
        }
    } catch (const hrms::AnswerError& e) {
        FUZZ_CHECK(valid_utf8(e.what()));
    } catch (const hrms::HttpStatusError& e) {
        FUZZ_CHECK(valid_utf8(e.what()));
    }
    return 0;
}
