// The support report is built from kept records, not from how lines are worded.
#include <gtest/gtest.h>

#include "actions/support_report.h"

namespace {

activity_log::KeptRecord kept(std::string time, text::Record r) {
    return {"2026-12-18", std::move(time), "tarvexa-cli", std::move(r)};
}

text::Record readout(const std::string& terminal, const std::string& serial) {
    return {"read-out", terminal, "S/N " + serial, {{"serial", serial}, {"device_name", "F18/ID"}, {"adms_url", ""}}};
}

}  // namespace

TEST(SupportReport, is_built_from_records_whatever_the_lines_say) {
    const std::vector<activity_log::KeptRecord> records = {
        kept("09:00:00", readout("10.0.0.7:4370", "OLD-SERIAL")),
        kept("09:01:00", readout("10.0.0.8:4370", "SN-8")),
        kept("09:02:00", {"failure", "10.0.0.9:4370", "Network error: no answer", {{"kind", "network"}}}),
        kept("09:03:00", readout("10.0.0.7:4370", "SN-7")),
        kept("09:04:00", {"failure", "10.0.0.9:4370", "Network error: refused", {{"kind", "network"}}}),
        kept("09:05:00", {"failure", "", "401 Unauthorized (tok-secret-1)", {{"kind", "unauthorized"}}}),
        kept("09:06:00", {"run", "", "verify sheet.csv (3 terminals): 2 verified, 1 unreachable (exit 5)", {}}),
    };
    // Lines worded in any other way: the report does not look at them for its facts.
    const std::vector<std::string> lines = {"09:00:00  tarvexa-cli  Terminal read, somehow"};
    actions::SupportReportFacts facts;
    facts.program = "tarvexa-cli 1.6.1";
    facts.secret = "tok-secret-1";
    const std::string report = actions::support_report_text(facts, lines, records);
    EXPECT_NE(report.find("10.0.0.7:4370  S/N SN-7,"), std::string::npos) << report;
    EXPECT_EQ(report.find("OLD-SERIAL"), std::string::npos) << report;  // only the last of each terminal
    EXPECT_NE(report.find("10.0.0.8:4370  S/N SN-8,"), std::string::npos) << report;
    EXPECT_NE(report.find("network  10.0.0.9:4370  Network error: refused"), std::string::npos) << report;
    EXPECT_EQ(report.find("no answer"), std::string::npos) << report;  // only the last of each kind
    EXPECT_NE(report.find("unauthorized  401 Unauthorized (***)"), std::string::npos) << report;
    EXPECT_NE(report.find("verify sheet.csv (3 terminals): 2 verified, 1 unreachable (exit 5)"), std::string::npos);
    EXPECT_EQ(report.find("tok-secret-1"), std::string::npos) << report;
}
