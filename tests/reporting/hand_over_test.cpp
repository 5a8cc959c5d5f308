// What a worker reports reaches the owning thread in order; a progress still waiting is replaced by the
// newer one rather than applied twice.
#include <gtest/gtest.h>

#include <QCoreApplication>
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
