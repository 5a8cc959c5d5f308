/*
 * Runs the read-out and the protocol client against a second terminal, a Python process started
 * for each test, so the results do not rest on the C++ simulator alone. FakeTerminal starts the
 * script, learns its port from its first output line and kills it when the test ends. One test
 * goes through the window with a communication key; the other uses zk::Client directly.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <chrono>
#include <iostream>

#include "app_harness.h"
#include "zk/client.h"

namespace {

// The independent fake terminal (Python, from the protocol notes alone), on a port it picks.
class FakeTerminal {
public:
    // Blocks until the script prints its first line, exits or 10 seconds pass. "PORT 40123" gives
    // 40123; a line of another form leaves port_ at 0, which the tests take as a failed start.
    explicit FakeTerminal(const QStringList& args) {
        process_.start(QStringLiteral("python3"), QStringList{QStringLiteral(FAKE_TERMINAL_PY)} + args);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!process_.canReadLine() && std::chrono::steady_clock::now() < deadline &&
               process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(100);
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (line.startsWith(QStringLiteral("PORT "))) port_ = line.mid(5).toUShort();
        if (port_ == 0) std::cerr << "fake terminal: " << process_.readAllStandardError().toStdString() << "\n";
    }
    ~FakeTerminal() {
        // The kill is followed by a wait because a QProcess should not be destroyed while its
        // program still runs.
        process_.kill();
        process_.waitForFinished(5000);
    }
    quint16 port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace

// The fake terminal is a Linux program: a Windows test process cannot start it under Wine.
#ifdef _WIN32
#define SKIP_WITHOUT_PYTHON() GTEST_SKIP() << "not on Windows: the fake terminal runs on Linux's python3"
#else
// A macro, not a function: GTEST_SKIP returns from the function it stands in, which has to be the
// test body itself.
#define SKIP_WITHOUT_PYTHON()
#endif

TEST(FakeTerminal, read_out_with_a_communication_key) {
    SKIP_WITHOUT_PYTHON();
    FakeTerminal fake({"--key", "12345"});
    ASSERT_NE(fake.port(), 0) << "the fake terminal did not start (python3 missing?)";
    AppHarness h;
    h.set_device("127.0.0.1", QString::number(fake.port()), "12345");
    h.form->readout->action_read_info();
    h.wait_for_workers();
    const QStringList expected = {
        "Connecting to 127.0.0.1:" + QString::number(fake.port()) + " ...",
        "Connected. Reading device info...",
        "  Serial Number    : FAKE0000123",
        "  Firmware         : Ver 6.60 Oct 29 2019",
        "  Device Name      : MB160",
        "  Platform         : ZMM220_TFT",
        "  Enrolled Users   : 2",
        "  Records buffered : 3",
        "  Current ADMS URL : http://10.0.0.9:8081",
    };
    EXPECT_EQ(h.new_lines(), expected);
    EXPECT_EQ(h.form->readout->detected_label->text(),
              QStringLiteral("S/N: FAKE0000123   |   FW: Ver 6.60 Oct 29 2019   |   Users: 2   |   Buffer: 3"));
    EXPECT_EQ(h.app->status_text(), QStringLiteral("● Read OK"));
}

TEST(FakeTerminal, punches_keep_their_state_and_verification_method) {
    SKIP_WITHOUT_PYTHON();
    FakeTerminal fake({});
    ASSERT_NE(fake.port(), 0);
    zk::Client c({"127.0.0.1", fake.port(), 0, 5000});
    c.connect();
    const auto punches = c.attendance();
    ASSERT_EQ(punches.size(), 3u);
    EXPECT_EQ(punches[1].user_id, "102");
    EXPECT_EQ(punches[1].timestamp, (text::LocalDateTime{2025, 11, 3, 9, 4, 55}));
    // State and method are separate fields: 0 beside 15 would expose a swap, and the 1 in the next
    // record shows that the state is not simply left at 0.
    EXPECT_EQ(punches[1].status, 0);  // check-in
    EXPECT_EQ(punches[1].punch, 15);  // face
    EXPECT_EQ(punches[2].status, 1);  // check-out
    const auto users = c.users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].name, "Ravi");
    c.disconnect();
}
