// A pull against the fake server when the server stops answering: the rule that ends it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <thread>

#include "actions/pull.h"
#include "actions/punch_file.h"
#include "device/device_configurator.h"
#include "fake_hrms_server.h"
#include "hrms/hrms_client.h"
#include "reporting/hand_over.h"
#include "reporting/reporter.h"
#include "simulator.h"
#include "text/text_forms.h"
#include "wait_until.h"
#include "zk/stop_request.h"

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

// The server stores chunk 2 and its answer is lost, on the connection kept from chunk 1: the chunk is
// not sent again unseen (the server would then call its new punches duplicates); it is unconfirmed,
// said in its line and counted apart, and the next pull finds it stored.
TEST(PullAgainstTheServer, a_lost_answer_on_a_kept_connection_is_unconfirmed_not_resent) {
    zksim::Config terminal;
    for (int i = 0; i < 1073; ++i)
        terminal.attendance.push_back(
            {"7", text::LocalDateTime{2024, 5, 1 + i / 600, 8 + i % 600 / 60, i % 60, 0}, 0, 1});
    zksim::Simulator sim(terminal);
    hrmsfake::Server server;
    server.set_devices({{1, "Gate", "", terminal.serial_number}});
    hrmsfake::Answer as_usual;
    as_usual.as_the_server = true;
    server.script(hrmsfake::Route::BulkImport, as_usual);  // chunk 1
    hrmsfake::Answer lost;
    lost.store_then_drop = true;
    server.script(hrmsfake::Route::BulkImport, lost);

    std::vector<std::string> lines;
    Reporter ui(std::make_shared<HandOver>(), {[&](const std::string& s) { lines.push_back(s); }, {}, {}, {}});
    DeviceConfigurator device("127.0.0.1", sim.port());
    auto result = actions::pull(device, {server.base_url(), "tok"}, {}, actions::direct_clients(), ui);
    std::size_t imports = 0;
    for (const auto& r : server.requests()) imports += r.path == "/api/devices/bulk-import";
    EXPECT_EQ(imports, 3u);  // each chunk once
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[1].connection, server.requests()[0].connection);  // chunk 2 on chunk 1's connection
    EXPECT_EQ(result.totals.unconfirmed, 500);
    EXPECT_EQ(result.totals.skipped, 0);
    EXPECT_EQ(server.stored_punches().size(), 1073u);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.rfind("  ⚠ No answer to chunk 2: The connection to ", 0) == 0 &&
                                      l.find("(unconfirmed)") != std::string::npos;
                           }),
              lines.end());

    // Pulled again: the chunk the server had is skipped as stored, and nothing is unconfirmed.
    lines.clear();
    result = actions::pull(device, {server.base_url(), "tok"}, {}, actions::direct_clients(), ui);
    EXPECT_EQ(result.totals.unconfirmed, 0);
    EXPECT_EQ(result.totals.skipped, 1073);
    EXPECT_EQ(server.stored_punches().size(), 1073u);
}

// An upload of punch files stopped in its first file: its lines name the upload (not a pull), and the
// serial it sent punches of is said.
TEST(PullAgainstTheServer, an_upload_stopped_early_names_what_it_sent) {
    QTemporaryDir dir;
    std::vector<std::string> paths;
    for (const char* serial : {"SN-FIRST", "SN-SECOND"}) {
        actions::PunchFile f;
        f.serial = serial;
        for (int i = 0; i < 1000; ++i)
            f.punches.push_back(
                {"7", text::format_short(text::LocalDateTime{2024, 5, 1 + i / 600, 8 + i % 600 / 60, i % 60, 0, 0}), 0,
                 1});
        const std::string path = dir.filePath(QString::fromUtf8(serial)).toStdString();
        const std::string text = actions::punch_file_text(f);
        QFile out(QString::fromStdString(path));
        out.open(QIODevice::WriteOnly);
        out.write(text.data(), static_cast<qint64>(text.size()));
        paths.push_back(path);
    }
    hrmsfake::Options slow;
    slow.latency_ms = 300;
    hrmsfake::Server server(slow);
    server.set_devices({{1, "Gate", "", "SN-FIRST"}, {2, "Gate 2", "", "SN-SECOND"}});
    auto stop = std::make_shared<zk::StopRequest>();
    std::thread user([&] {
        wait_until([&] { return server.request_count() >= 1; }, std::chrono::seconds(5));
        stop->request();
    });
    std::vector<std::string> lines;
    Reporter ui(std::make_shared<HandOver>(), {[&](const std::string& s) { lines.push_back(s); }, {}, {}, {}});
    const auto result =
        actions::upload_punch_files(paths, {server.base_url(), "tok"}, actions::direct_clients(), stop, ui);
    user.join();
    EXPECT_EQ(result.outcome, actions::Outcome::Cancelled);
    EXPECT_EQ(result.serials, "SN-FIRST");
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("  ✗ Upload stopped before chunk 2/2", 0) == 0; }),
              lines.end());
    for (const std::string& l : lines) EXPECT_EQ(l.find("Pull"), std::string::npos) << l;
}
