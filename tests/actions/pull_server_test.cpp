// A pull against the fake server when the server stops answering: the rule that ends it.
#include <gtest/gtest.h>

#include <algorithm>

#include "actions/pull.h"
#include "device/device_configurator.h"
#include "fake_hrms_server.h"
#include "hrms/hrms_client.h"
#include "reporting/hand_over.h"
#include "reporting/reporter.h"
#include "simulator.h"

TEST(PullAgainstTheServer, two_chunks_in_a_row_without_an_answer_end_the_pull) {
    zksim::Config terminal;
    for (int i = 0; i < 2100; ++i)
        terminal.attendance.push_back({"7", text::LocalDateTime{2024, 5, 1 + i / 1000, 8, i % 60, 0}, 0, 1});
    zksim::Simulator sim(terminal);
    hrmsfake::Server server;
    server.set_devices({{1, "Gate", "", terminal.serial_number}});
    hrmsfake::Answer silent;
    silent.silent = true;
    server.always(hrmsfake::Route::BulkImport, silent);

    std::vector<std::string> lines;
    Reporter ui(std::make_shared<HandOver>(), {[&](const std::string& s) { lines.push_back(s); }, {}, {}, {}});
    DeviceConfigurator device("127.0.0.1", sim.port());
    // The server's 60 s, shortened: a client whose every request may take 300 ms.
    const actions::ServerClientFactory quick = [](const actions::ServerAccess& s) {
        auto client = std::make_unique<hrms::HrmsClient>(s.url, s.token);
        client->timeout_ms_override = 300;
        return client;
    };
    const auto result = actions::pull(device, {server.base_url(), "tok"}, {}, quick, ui);

    EXPECT_EQ(result.totals.stop, actions::UploadTotals::Stop::Stalled);
    EXPECT_EQ(result.totals.unconfirmed, 1000);  // the two chunks that went out whole
    EXPECT_EQ(result.totals.failed, 1100);       // the rest, never sent
    std::size_t imports = 0;
    for (const auto& r : server.requests()) imports += r.path == "/api/devices/bulk-import";
    EXPECT_EQ(imports, 2u);
    EXPECT_EQ(result.outcome, actions::Outcome::Partial);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->kind, actions::FailureKind::TimedOut);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "  ✗ The server stopped answering: no answer in time to 2 chunks in a row, so the pull stops "
                        "here. Pull again later: the punches the server already stored are skipped."),
              lines.end());
}
