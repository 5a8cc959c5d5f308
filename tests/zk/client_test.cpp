#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "simulator.h"
#include "windows_skips.h"
#include "zk/client.h"
#include "zk/errors.h"

namespace {

zksim::Config device_with_records(std::size_t n, std::size_t record_size = 40) {
    zksim::Config c;
    for (std::size_t i = 0; i < n; ++i)
        c.attendance.push_back(
            {std::to_string(1 + i % 50),
             text::LocalDateTime{2024, 5, 1 + static_cast<int>(i % 28), 8, 0, static_cast<int>(i % 60)},
             static_cast<int>(i % 2), 1});
    c.attendance_record_size = record_size;
    for (int i = 1; i <= 3; ++i) c.users.push_back({static_cast<std::uint16_t>(i), 0, "User", std::to_string(i)});
    return c;
}

zk::Client client_for(const zksim::Simulator& sim, long long key = 0, int timeout_ms = 2000) {
    return zk::Client({"127.0.0.1", sim.port(), key, timeout_ms});
}

template <typename F>
double seconds_taken(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(ZkClient, reads_a_device_over_tcp_and_over_udp) {
    for (const bool udp_only : {false, true}) {
        SCOPED_TRACE(udp_only ? "UDP" : "TCP");
        auto cfg = device_with_records(700);
        cfg.udp_only = udp_only;
        zksim::Simulator sim(cfg);
        auto c = client_for(sim);
        c.connect();
        EXPECT_EQ(c.transport(), udp_only ? zk::Transport::Udp : zk::Transport::Tcp);
        EXPECT_EQ(c.serial_number(), "AIOR192960031");
        EXPECT_EQ(c.firmware_version(), "Ver 6.60 Apr 26 2016");
        EXPECT_EQ(c.device_name(), "F18/ID");
        EXPECT_EQ(c.platform(), "ZMM210_TFT");
        EXPECT_EQ(c.users().size(), 3u);
        struct Progress : text::Report {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
            void line(const std::string&) override {}
            void progress(std::uint64_t done, std::uint64_t total) override { seen.emplace_back(done, total); }
        } progress;
        const auto records = c.attendance(&progress);
        ASSERT_EQ(records.size(), 700u);
        // Bytes received of the buffer's size, from nothing to all of it, chunk by chunk.
        ASSERT_EQ(progress.seen.size(), udp_only ? 3u : 2u);
        const std::uint64_t total = 4 + 700 * 40;
        EXPECT_EQ(progress.seen.front(), std::make_pair(std::uint64_t{0}, total));
        EXPECT_EQ(progress.seen.back(), std::make_pair(total, total));
        EXPECT_EQ(records[699].user_id, std::to_string(1 + 699 % 50));
        EXPECT_EQ(records[699].timestamp, cfg.attendance[699].timestamp);
        c.disconnect();
        EXPECT_EQ(sim.journal().back(), "exit");
    }
}

TEST(ZkClient, bulk_reads_every_record_layout) {
    struct Case {
        std::size_t attendance_size, user_size;
        bool udp_only;
    };
    for (const Case& k : {Case{40, 72, false}, Case{16, 28, false}, Case{8, 28, false}, Case{40, 72, true},
                          Case{16, 28, true}, Case{8, 72, true}}) {
        SCOPED_TRACE(std::to_string(k.attendance_size) + "/" + std::to_string(k.user_size) +
                     (k.udp_only ? " udp" : " tcp"));
        auto cfg = device_with_records(5000, k.attendance_size);  // several chunks on both transports
        cfg.user_record_size = k.user_size;
        cfg.udp_only = k.udp_only;
        zksim::Simulator sim(cfg);
        auto c = client_for(sim);
        c.connect();
        const auto records = c.attendance();
        ASSERT_EQ(records.size(), 5000u);
        for (std::size_t i : {0u, 1234u, 4999u}) {
            EXPECT_EQ(records[i].timestamp, cfg.attendance[i].timestamp);
            EXPECT_EQ(records[i].status, cfg.attendance[i].status);
            EXPECT_EQ(records[i].user_id, cfg.attendance[i].user_id);
        }
        EXPECT_EQ(c.users().size(), 3u);
    }
}

TEST(ZkClient, old_firmware_without_record_counts) {
    for (const bool refuse : {false, true}) {
        auto cfg = device_with_records(300, 16);
        cfg.user_record_size = 28;
        if (refuse)
            cfg.fail_requests = {zksim::Request::FreeSizes};
        else
            cfg.short_free_sizes = true;
        zksim::Simulator sim(cfg);
        auto c = client_for(sim);
        c.connect();
        EXPECT_EQ(c.attendance().size(), 300u);
        EXPECT_EQ(c.users().size(), 3u);
    }
}

TEST(ZkClient, communication_key) {
    auto cfg = device_with_records(3);
    cfg.comm_key = 123456;
    for (const bool udp_only : {false, true}) {
        cfg.udp_only = udp_only;
        zksim::Simulator sim(cfg);
        auto good = client_for(sim, 123456);
        good.connect();
        EXPECT_EQ(good.serial_number(), "AIOR192960031");
        good.disconnect();

        auto wrong = client_for(sim, 654321);
        try {
            wrong.connect();
            FAIL() << "a wrong key must not connect";
        } catch (const zk::DeviceError& e) {
            EXPECT_NE(std::string(e.what()).find("communication key"), std::string::npos) << e.what();
        }
        auto none = client_for(sim, 0);
        EXPECT_THROW(none.connect(), zk::DeviceError);
    }
}

TEST(ZkClient, failures_are_network_or_device_errors_within_the_time_out) {
    struct Case {
        const char* name;
        std::function<void(zksim::Config&)> fault;
        bool network;  // NetworkError, else DeviceError
        zk::NetworkError::Kind kind = zk::NetworkError::Kind::TimedOut;
    };
    const std::vector<Case> cases = {
        {"never answers", [](zksim::Config& c) { c.never_answer = true; }, true},
        {"answers later than the time-out", [](zksim::Config& c) { c.reply_delay_ms = 1500; }, true},
        {"drops mid bulk (tcp)", [](zksim::Config& c) { c.drop_mid_bulk = true; }, true,
         zk::NetworkError::Kind::Unreachable},
        {"drops mid bulk (udp)",
         [](zksim::Config& c) {
             c.drop_mid_bulk = true;
             c.udp_only = true;
         },
         true, zk::NetworkError::Kind::Unreachable},
        {"error answer", [](zksim::Config& c) { c.fail_requests = {zksim::Request::Attendance}; }, false},
        {"wrong magic",
         [](zksim::Config& c) {
             c.malformed_reply_to = zk::cmd::kDataWrrq;
             c.malformed_kind = zksim::Malformed::Magic;
         },
         false},
        {"huge length",
         [](zksim::Config& c) {
             c.malformed_reply_to = zk::cmd::kDataWrrq;
             c.malformed_kind = zksim::Malformed::Length;
         },
         false},
        {"bad checksum",
         [](zksim::Config& c) {
             c.malformed_reply_to = zk::cmd::kDataWrrq;
             c.malformed_kind = zksim::Malformed::Checksum;
         },
         false},
        {"wrong reply number",
         [](zksim::Config& c) {
             c.malformed_reply_to = zk::cmd::kDataWrrq;
             c.malformed_kind = zksim::Malformed::ReplyNumber;
         },
         false},
        {"garbage",
         [](zksim::Config& c) {
             c.malformed_reply_to = zk::cmd::kDataWrrq;
             c.malformed_kind = zksim::Malformed::Garbage;
         },
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        zksim::Simulator sim(device_with_records(3000));
        auto c = client_for(sim, 0, 1000);
        c.connect();
        sim.update(k.fault);
        if (sim.journal().empty()) FAIL();
        const double took = seconds_taken([&] {
            try {
                c.attendance();
                ADD_FAILURE() << "read through the fault";
            } catch (const zk::NetworkError& e) {
                EXPECT_TRUE(k.network) << e.what();
                EXPECT_EQ(static_cast<int>(e.kind), static_cast<int>(k.kind)) << e.what();
            } catch (const zk::DeviceError& e) {
                EXPECT_FALSE(k.network) << e.what();
            }
        });
        EXPECT_LT(took, 1.9);  // one time-out at most, never a hang
    }
}

TEST(ZkClient, a_trickled_buffer_read_ends_at_its_overall_bound_or_when_stopped) {
    // 16 bytes every 100 ms: every wait is answered in time, but 4 KB would take 25 s. The bound is the
    // time-out plus the size at 20 KB/s: about 1.2 s here.
    auto cfg = device_with_records(100);
    cfg.trickle_bulk_ms = 100;
    {
        zksim::Simulator sim(cfg);
        auto c = client_for(sim, 0, 1000);
        c.connect();
        std::string why;
        const double took = seconds_taken([&] {
            try {
                c.attendance();
            } catch (const zk::NetworkError& e) {
                why = e.what();
            }
        });
        EXPECT_NE(why.find("sent the attendance buffer too slowly: "), std::string::npos) << why;
        EXPECT_LT(took, 3.0);
        EXPECT_FALSE(c.is_connected());
    }
    {
        zksim::Simulator sim(cfg);
        auto stop = std::make_shared<zk::StopRequest>();
        zk::ClientOptions o{"127.0.0.1", sim.port(), 0, 10000};
        o.stop_reading = stop;
        zk::Client c(o);
        c.connect();
        // The user stops the read once it is under way: at its first progress.
        struct StopOnProgress : text::Report {
            zk::StopRequest& stop;
            explicit StopOnProgress(zk::StopRequest& s) : stop(s) {}
            void line(const std::string&) override {}
            void progress(std::uint64_t, std::uint64_t) override { stop.request(); }
        } user(*stop);
        std::string why;
        const double took = seconds_taken([&] {
            try {
                c.attendance(&user);
            } catch (const zk::NetworkError& e) {
                why = e.what();
            }
        });
        EXPECT_EQ(why.rfind("Stopped while reading the attendance buffer from 127.0.0.1:", 0), 0u) << why;
        EXPECT_LT(took, 2.0);
    }
}

TEST(ZkClient, connection_failures) {
    // A UDP-only device is reached after TCP is refused; a closed port is refused on both.
    std::uint16_t closed_port;
    {
        zksim::Simulator sim(zksim::Config{});
        closed_port = sim.port();
    }
    zk::Client refused({"127.0.0.1", closed_port, 0, 1000});
    const double took = seconds_taken([&] {
        try {
            refused.connect();
            FAIL();
        } catch (const zk::NetworkError& e) {
            // Refused over both, at once; Wine never reports the UDP port's "unreachable": UDP waits out
            // its time there.
            if (udp_port_unreachable_goes_unreported()) {
                EXPECT_NE(std::string(e.what()).find("(TCP was refused, UDP got no reply)"), std::string::npos)
                    << e.what();
                EXPECT_EQ(e.kind, zk::NetworkError::Kind::TimedOut);
            } else {
                EXPECT_NE(std::string(e.what()).find("refused by 127.0.0.1:" + std::to_string(closed_port) +
                                                     " over TCP and UDP"),
                          std::string::npos)
                    << e.what();
                EXPECT_EQ(e.kind, zk::NetworkError::Kind::Unreachable);
            }
        }
    });
    // Refused at once, not a time-out; under Wine the UDP time-out of 1 s, not more. Windows reports a
    // refused TCP connect only after a second or two.
    EXPECT_LT(took, udp_port_unreachable_goes_unreported() ? 3.0 : 0.9 + (running_on_windows() ? 3.0 : 0.0));
    for (const long long port : {-1LL, 65536LL, 4370LL + 65536LL}) {
        zk::Client c({"127.0.0.1", port, 0, 1000});
        EXPECT_THROW(c.connect(), zk::DeviceError) << port;
    }
    zk::Client big_key({"127.0.0.1", 4370, 0x100000000LL, 1000});
    EXPECT_THROW(big_key.connect(), zk::DeviceError);
}

TEST(ZkClient, device_operations_reach_the_device) {
    zksim::Simulator sim(device_with_records(2));
    auto c = client_for(sim);
    c.connect();
    c.disable_device();
    c.refresh_data();
    c.set_time({2024, 3, 1, 9, 30, 0});
    const auto t = c.get_time();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->year, 2024);
    c.enable_device();
    EXPECT_TRUE(c.raw_command(zk::cmd::kOptionsWrq, {'A', '=', '1', 0}, 1024));
    EXPECT_FALSE(c.raw_command(zk::cmd::kOptionsRrq, {'N', 'o', 'p', 'e', 0}, 1024));
    c.restart();  // the simulator drops the connection, as devices do
    EXPECT_FALSE(c.is_connected());
    c.disconnect();
    const auto j = sim.journal();
    const std::vector<std::string> expected = {
        "connect", "write SDKBuild=1", "disable", "refresh", "set_time 2024-03-01 09:30:00",
        "enable",  "write A=1",        "restart"};
    EXPECT_EQ(j, expected);

    sim.update([](zksim::Config& c) { c.clock_offset_s.reset(); });
    auto again = client_for(sim);
    again.connect();
    EXPECT_EQ(again.get_time(), std::nullopt);
}

TEST(ZkClient, a_stoppable_read_on_a_worker_thread_reads_the_whole_buffer_over_tcp_and_udp) {
    // As the tool and the window read: on a plain thread of their own, with a stop that is never used.
    for (const bool udp : {false, true}) {
        auto cfg = device_with_records(5000);
        cfg.udp_only = udp;
        zksim::Simulator sim(cfg);
        std::size_t got = 0;
        std::string why;
        std::thread worker([&] {
            zk::ClientOptions o{"127.0.0.1", sim.port(), 0, 2000};
            o.stop_reading = std::make_shared<zk::StopRequest>();
            zk::Client c(o);
            try {
                c.connect();
                got = c.attendance().size();
            } catch (const std::exception& e) {
                why = e.what();
            }
        });
        const double took = seconds_taken([&] { worker.join(); });
        EXPECT_EQ(got, 5000u) << (udp ? "udp: " : "tcp: ") << why;
        EXPECT_LT(took, 2.0) << "a wait missed its socket's signal and ran to its time-out";
    }
}
