// Verify and the live watch against the simulator: what a terminal holds after Push Config, and its
// punches as they happen.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "actions/push_config.h"
#include "actions/verify_config.h"
#include "actions/watch_punches.h"
#include "device/device_configurator.h"
#include "reporting/hand_over.h"
#include "reporting/job_context.h"
#include "reporting/reporter.h"
#include "simulator.h"
#include "text/text_forms.h"
#include "wait_until.h"
#include "zk/stop_request.h"

namespace {

using Verdict = actions::SettingCheck::Verdict;

// Lines as an action reports them, from whichever thread runs it (which owns the hand-over).
struct Lines {
    mutable std::mutex mutex;
    std::vector<std::string> all;

    Reporter reporter() {
        return Reporter(std::make_shared<HandOver>(), {[this](const std::string& s) {
                                                           std::lock_guard lock(mutex);
                                                           all.push_back(s);
                                                       },
                                                       {},
                                                       {},
                                                       {}});
    }
    std::size_t starting(const std::string& prefix) const {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const std::string& l : all) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string text() const {
        std::lock_guard lock(mutex);
        std::string out;
        for (const std::string& l : all) out += l + "\n";
        return out;
    }
};

const actions::PushTarget kTarget = actions::push_target("https://hrms.example.com", true);

DeviceConfigurator device_for(const zksim::Simulator& sim) { return DeviceConfigurator("127.0.0.1", sim.port(), 0, 2); }

std::size_t count(const std::vector<std::string>& journal, const std::string& entry) {
    return static_cast<std::size_t>(std::count(journal.begin(), journal.end(), entry));
}

}  // namespace

TEST(Verify, reads_back_what_push_config_wrote_and_names_each_difference) {
    struct Case {
        const char* name;
        std::function<void(zksim::Config&)> model;               // the terminal as made
        std::function<void(zksim::Simulator&)> behind_our_back;  // changed after the push
        std::vector<std::pair<std::string, Verdict>> not_as_expected;
        actions::Outcome outcome;
    };
    const std::vector<Case> cases = {
        // "~Timezone" is a read-only key on this model: its write is refused and its read too.
        {"as pushed", {}, {}, {{"~Timezone", Verdict::Unreadable}}, actions::Outcome::Done},
        {"one key changed behind the program's back",
         {},
         [](zksim::Simulator& sim) { sim.update([](zksim::Config& c) { c.options["TZAdj"] = "8"; }); },
         {{"TZAdj", Verdict::Differs}, {"~Timezone", Verdict::Unreadable}},
         actions::Outcome::Failed},
        {"a key the model lacks",
         [](zksim::Config& c) { c.refuse_keys = {"MainTimezone"}; },
         {},
         {{"~Timezone", Verdict::Unreadable}, {"MainTimezone", Verdict::Unreadable}},
         actions::Outcome::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zksim::Config config;
        if (c.model) c.model(config);
        zksim::Simulator sim(config);
        Lines lines;
        Reporter ui = lines.reporter();
        auto pusher = device_for(sim);
        ASSERT_FALSE(actions::push_config(pusher, kTarget, ui).failed());
        if (c.behind_our_back) c.behind_our_back(sim);
        sim.clear_journal();

        auto checker = device_for(sim);
        const auto r = actions::verify_config(checker, kTarget, ui);
        EXPECT_EQ(r.outcome, c.outcome) << lines.text();
        ASSERT_EQ(r.settings.size(), 14u);
        std::vector<std::pair<std::string, Verdict>> off;
        for (const auto& s : r.settings)
            if (s.verdict != Verdict::AsExpected) off.emplace_back(s.name, s.verdict);
        std::sort(off.begin(), off.end());
        auto expected = c.not_as_expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(off, expected);
        EXPECT_EQ(lines.starting("  ✗ "), r.count(Verdict::Differs));
        EXPECT_EQ(lines.starting("  ? "), r.count(Verdict::Unreadable));
        EXPECT_TRUE(r.clock.aligned);
        // A check writes nothing: no option, not even the SDK announcement.
        for (const std::string& entry : sim.journal()) EXPECT_EQ(entry.rfind("write", 0), std::string::npos) << entry;
    }
    {
        SCOPED_TRACE("one ✗ line, and the summary");
        zksim::Simulator sim(zksim::Config{});
        Lines lines;
        Reporter ui = lines.reporter();
        auto pusher = device_for(sim);
        actions::push_config(pusher, kTarget, ui);
        sim.update([](zksim::Config& c) { c.options["ICLOCKSVRURL"] = "http://old.example.com"; });
        auto checker = device_for(sim);
        actions::verify_config(checker, kTarget, ui);
        const std::string out = lines.text();
        EXPECT_NE(out.find("\n  ✗ ICLOCKSVRURL = http://old.example.com (expected https://hrms.example.com)\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\n⚠ 1 of 14 settings differ — use Push ADMS Config to rewrite them (1 unreadable)\n"),
                  std::string::npos)
            << out;
    }
}

TEST(Verify, a_clock_off_fails_and_an_unreachable_terminal_is_a_network_error) {
    zksim::Config off;
    off.clock_offset_s = 3 * 3600;
    zksim::Simulator sim(off);
    Lines lines;
    Reporter ui = lines.reporter();
    auto checker = device_for(sim);
    const auto r = actions::verify_config(checker, kTarget, ui);
    EXPECT_TRUE(r.failed());
    EXPECT_FALSE(r.clock.aligned);
    EXPECT_EQ(lines.starting("  ✗ Clock = "), 1u) << lines.text();

    std::uint16_t closed;
    {
        zksim::Simulator gone(zksim::Config{});
        closed = gone.port();
    }
    DeviceConfigurator nobody("127.0.0.1", closed, 0, 1);
    const auto down = actions::verify_config(nobody, kTarget, ui);
    EXPECT_TRUE(down.failed());
    EXPECT_EQ(lines.starting("✗ Network error: "), 1u) << lines.text();
}

TEST(Verify, waits_for_a_restarted_terminal_to_come_back_or_gives_up) {
    for (const int downtime_ms : {4000, -1}) {
        zksim::Config c;
        c.down_after_restart_ms = downtime_ms;
        zksim::Simulator sim(c);
        Lines lines;
        Reporter ui = lines.reporter();
        auto device = device_for(sim);
        ASSERT_FALSE(actions::push_config(device, kTarget, ui).failed());
        const JobContext job(std::make_shared<zk::StopRequest>());
        const bool back = actions::wait_for_terminal_back(device, ui, job, std::chrono::seconds(10));
        EXPECT_EQ(back, downtime_ms > 0) << lines.text();
        // Tried every half second, a line every 3 s.
        EXPECT_EQ(lines.starting("  waiting for the terminal to come back… "), downtime_ms > 0 ? 1u : 3u)
            << lines.text();
    }
}

TEST(Watch, shows_punches_in_order_acknowledges_them_reconnects_and_stops) {
    zksim::Simulator sim(zksim::Config{});
    Lines lines;
    auto stop = std::make_shared<zk::StopRequest>();
    std::vector<actions::WatchedPunch> seen;
    std::mutex seen_mutex;
    actions::WatchResult result;
    std::thread watching([&] {
        auto device = device_for(sim);
        Reporter ui = lines.reporter();
        result = actions::watch_punches(device, stop, std::nullopt, ui, [&](const actions::WatchedPunch& p) {
            std::lock_guard lock(seen_mutex);
            seen.push_back(p);
        });
    });
    const auto seen_count = [&] {
        std::lock_guard lock(seen_mutex);
        return seen.size();
    };
    wait_until([&] { return count(sim.journal(), "reg_event 00000001") == 1; }, std::chrono::seconds(5));
    sim.punch("101", 1);
    sim.punch("102", 15);
    sim.punch("103", 4);
    wait_until([&] { return seen_count() == 3 && count(sim.journal(), "event ack") == 3; }, std::chrono::seconds(5));

    sim.drop_connections();
    wait_until([&] { return count(sim.journal(), "reg_event 00000001") == 2; }, std::chrono::seconds(15));
    sim.punch("104", 3);
    wait_until([&] { return seen_count() == 4; }, std::chrono::seconds(5));
    stop->request();
    watching.join();

    ASSERT_EQ(seen.size(), 4u) << lines.text();
    EXPECT_EQ(seen[0].user_id, "101");
    EXPECT_EQ(seen[0].verify_method, "fingerprint");
    EXPECT_EQ(seen[1].user_id, "102");
    EXPECT_EQ(seen[1].verify_method, "face");
    EXPECT_EQ(seen[2].verify_method, "card");
    EXPECT_EQ(seen[3].user_id, "104");
    EXPECT_EQ(seen[3].verify_method, "password");
    // The simulator's clock is this computer's; a punch stamped late in a second may arrive in the next.
    for (const auto& p : seen) EXPECT_LE(std::abs(p.clock_offset.value_or(99)), 1);
    const auto journal = sim.journal();
    EXPECT_EQ(count(journal, "event ack"), 4u);
    EXPECT_EQ(journal.back(), "exit") << "a stopped watch ends its session";
    EXPECT_EQ(result.outcome, actions::Outcome::Done);
    EXPECT_EQ(result.punches, 4u);
    EXPECT_EQ(result.reconnects, 1u);
    EXPECT_EQ(lines.starting("  ⚠ Connection lost — reconnecting every 5 s: "), 1u) << lines.text();
    EXPECT_EQ(lines.starting("  👆 User 10"), 4u) << lines.text();
    EXPECT_EQ(lines.starting("■ Stopped watching — 4 punches seen"), 1u) << lines.text();
}

TEST(Verify, a_password_in_the_push_address_never_shows) {
    const std::string shown = actions::setting_value_shown("ICLOCKSVRURL", "https://installer:s3cret@hrms.example.com");
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_EQ(actions::setting_value_shown("TZAdj", "5.5\x1b]0;x\x07"), text::shown("5.5\x1b]0;x\x07"));
}

// A saved URL with a user name and password (a hand-edited config.ini): the terminal is pointed at the
// host alone, says so in one line, and nothing of the credentials reaches its options.
TEST(PushConfig, never_writes_the_urls_credentials_into_the_terminal) {
    const actions::PushTarget target = actions::push_target("https://installer:SE:CR@T@hrms.acme.in:8443/", false);
    EXPECT_EQ(target.host, "hrms.acme.in:8443");
    EXPECT_TRUE(target.credentials_left_out);
    EXPECT_EQ(target.display, "https://hrms.acme.in:8443");
    EXPECT_FALSE(actions::push_target("https://hrms.acme.in", false).credentials_left_out);

    zksim::Simulator sim(zksim::Config{});
    DeviceConfigurator device = device_for(sim);
    Lines lines;
    Reporter ui = lines.reporter();
    actions::announce_push_config(device, target, ui);
    actions::push_config(device, target, ui);
    EXPECT_EQ(lines.starting(actions::kCredentialsLeftOutLine), 1u) << lines.text();
    EXPECT_EQ(lines.text().find("installer"), std::string::npos) << lines.text();
    for (const auto& [key, value] : sim.options()) {
        EXPECT_EQ(value.find("installer"), std::string::npos) << key << " = " << value;
        EXPECT_EQ(value.find("CR@T"), std::string::npos) << key << " = " << value;
    }
    EXPECT_EQ(sim.options().at("ICLOCKSVRURL"), "https://hrms.acme.in:8443");
}
