#include <gtest/gtest.h>

#include "device/device_configurator.h"
#include "simulator.h"

namespace {

zksim::Config a_terminal() {
    zksim::Config c;
    // The padding is deliberate: get_info must return the serial number without the spaces around
    // it.
    c.serial_number = "  CQZ7232160012 ";
    c.users = {{1, 0, "A", "1"}, {2, 0, "B", "2"}};
    for (int i = 0; i < 5; ++i) c.attendance.push_back({"1", text::LocalDateTime{2024, 1, 2, 9, i, 0}, 0, 1});
    c.options["ICLOCKSVRURL"] = "https://hrms.example.com/";
    return c;
}

}  // namespace

TEST(DeviceConfigurator, get_info_reads_every_field) {
    zksim::Simulator sim(a_terminal());
    DeviceConfigurator cfg("127.0.0.1", sim.port());
    cfg.connect();
    const DeviceInfo info = cfg.get_info();
    EXPECT_EQ(info.serial_number.value, "CQZ7232160012");
    // The base configuration sets no firmware, name or platform, so these three values come from
    // the simulator's own defaults.
    EXPECT_EQ(info.firmware.value, "Ver 6.60 Apr 26 2016");
    EXPECT_EQ(info.device_name.value, "F18/ID");
    EXPECT_EQ(info.platform.value, "ZMM210_TFT");
    EXPECT_EQ(info.enrolled_users.value, 2u);
    EXPECT_EQ(info.records_in_buffer.value, 5u);
    EXPECT_EQ(info.current_adms_url, "https://hrms.example.com/");
    cfg.disconnect();
    EXPECT_EQ(sim.journal().back(), "exit");
    EXPECT_FALSE(cfg.connected());
}

TEST(DeviceConfigurator, get_info_degrades_field_by_field) {
    auto c = a_terminal();
    // Each failed read must stay in its own field, leaving firmware, name and platform filled. The
    // erased URL option further down is no failure but simply gives no address.
    c.fail_requests = {zksim::Request::Users, zksim::Request::Attendance};
    c.fail_option_reads = {"~SerialNumber"};
    c.options.erase("ICLOCKSVRURL");
    zksim::Simulator sim(c);
    DeviceConfigurator cfg("127.0.0.1", sim.port());
    cfg.connect();
    const DeviceInfo info = cfg.get_info();
    EXPECT_FALSE(info.serial_number.value);
    EXPECT_EQ(info.serial_number.error, "The device refused the serial number read (error answer 2001)");
    EXPECT_EQ(info.firmware.value, "Ver 6.60 Apr 26 2016");
    EXPECT_EQ(info.device_name.value, "F18/ID");
    EXPECT_EQ(info.platform.value, "ZMM210_TFT");
    EXPECT_FALSE(info.enrolled_users.value);
    EXPECT_FALSE(info.enrolled_users.error.empty());
    EXPECT_FALSE(info.records_in_buffer.value);
    EXPECT_EQ(info.current_adms_url, std::nullopt);
}

TEST(DeviceConfigurator, get_param_reads_the_value_after_the_first_equals_sign) {
    struct Case {
        const char* name;
        std::string reply;  // raw reply data
        std::optional<std::string> value;
        std::optional<std::string> adms;
    };
    // The explicit length 35 keeps the NUL and the junk in the string: 13 for the key and equals
    // sign, 17 for the URL, 1 for the NUL, 4 for the junk. The byte FF is not valid UTF-8 and
    // comes back as U+FFFD, the bytes EF BF BD.
    const std::vector<Case> cases = {
        {"url, NUL, trailing bytes", std::string("ICLOCKSVRURL=https://a.example\0junk", 35), "https://a.example",
         "https://a.example"},
        {"value holding =", "ICLOCKSVRURL=a=b", "a=b", "a=b"},
        {"key and = alone", "ICLOCKSVRURL=", "", std::nullopt},
        {"no =", "ICLOCKSVRURL", std::nullopt, std::nullopt},
        {"invalid UTF-8", "ICLOCKSVRURL=x\xFFy", "x\xEF\xBF\xBDy", "x\xEF\xBF\xBDy"},
        {"other key in the reply", "Other=v", "v", "v"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = a_terminal();
        c.raw_option_replies["ICLOCKSVRURL"] = k.reply;
        zksim::Simulator sim(c);
        DeviceConfigurator cfg("127.0.0.1", sim.port());
        cfg.connect();
        EXPECT_EQ(cfg.get_option("ICLOCKSVRURL"), k.value);
        // The two readings differ for an empty value: get_option returns the empty string, while
        // get_info reports no address at all.
        EXPECT_EQ(cfg.get_info().current_adms_url, k.adms);
    }
}

TEST(DeviceConfigurator, option_access_without_or_with_failing_connection) {
    DeviceConfigurator idle("127.0.0.1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(idle.get_option("TZAdj"), std::nullopt);
    EXPECT_FALSE(idle.set_option("TZAdj", "5.5"));
    idle.disconnect();
    idle.disconnect();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    auto c = a_terminal();
    c.refuse_keys = {"TZAdj"};
    zksim::Simulator sim(c);
    DeviceConfigurator cfg("127.0.0.1", sim.port());
    // The short timeout keeps the unanswered requests further down from holding up the test.
    cfg.timeout_ms_override = 300;
    cfg.connect();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cfg.set_option("TZAdj", "5.5"));  // refused: no line
    EXPECT_TRUE(cfg.set_option("GMTOffset", "330"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sim.options().at("GMTOffset"), "330");

    // The terminal falls silent only now, because connecting needs its answers.
    sim.update([](zksim::Config& c) { c.never_answer = true; });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cfg.set_option("DSTMode", "0"));
    EXPECT_EQ(cfg.get_option("DSTMode"), std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("set_param(DSTMode='0') failed: Device 127.0.0.1:", 0), 0u) << err;
    // Two calls failed but only one line was written: set_option reports a dead connection, and
    // get_option just returns nothing.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    cfg.disconnect();  // a dead connection closes quietly
    EXPECT_FALSE(cfg.connected());
}
