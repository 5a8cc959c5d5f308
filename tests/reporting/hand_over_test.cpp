// What a worker reports reaches the owning thread in order; a progress still waiting is replaced by the
// newer one rather than applied twice.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <thread>

#include "reporting/hand_over.h"
#include "reporting/reporter.h"
#include "wait_until.h"

TEST(HandOver, lines_keep_their_order_and_only_the_latest_waiting_progress_is_applied) {
    auto handover = std::make_shared<HandOver>();
    std::vector<std::string> seen;
    Reporter ui(handover, {[&](const std::string& s) { seen.push_back(s); },
                           {},
                           {},
                           [&](ProgressStage, std::uint64_t done, std::uint64_t total) {
                               seen.push_back(std::to_string(done) + "/" + std::to_string(total));
                           }});
    // Everything is posted before the owning thread gets to the queue.
    std::thread([ui]() mutable {
        ui.log("a");
        ui.progress(1, 3);
        ui.log("b");
        ui.progress(2, 3);
        ui.log("c");
    }).join();
    wait_until([&] { return !handover->pending(); }, std::chrono::seconds(5));
    // The newer progress takes the place it was posted at, behind "b".
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "2/3", "c"}));
}

// An owning thread that falls behind (a console or a pipe nobody reads) holds up the worker at the
// bound instead of letting the queue grow; once it catches up, every call is applied, in order.
TEST(HandOver, a_worker_waits_for_room_once_the_owner_falls_behind) {
    auto handover = std::make_shared<HandOver>();
    constexpr std::size_t kPosts = HandOver::kMostWaiting * 3;
    std::atomic<std::size_t> posted{0};
    std::vector<std::size_t> applied;
    std::thread worker([&, handover] {
        for (std::size_t i = 0; i < kPosts; ++i) {
            handover->post([&applied, i] { applied.push_back(i); });
            ++posted;
        }
    });
    // The owning thread runs no events meanwhile (the wait is a helper thread's): the worker reaches the
    // bound and goes no further.
    std::thread([&] {
        wait_until([&] { return posted.load() >= HandOver::kMostWaiting; }, std::chrono::seconds(5));
    }).join();
    EXPECT_EQ(posted.load(), HandOver::kMostWaiting);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(wait_until([&] { return posted.load() == kPosts && !handover->pending(); }, std::chrono::seconds(10)));
    worker.join();
    ASSERT_EQ(applied.size(), kPosts);
    for (std::size_t i = 0; i < kPosts; ++i) ASSERT_EQ(applied[i], i);
}
