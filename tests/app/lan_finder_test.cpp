/*
 * Runs the LAN finder dialog against simulated terminals on loopback addresses and checks its
 * table, progress bar, status text and network list. Three of the tests put their own address plan
 * into the read-out section, open the dialog through that section's action, then set the port the
 * simulated terminals share and scan again. Scans run on workers, so wait_for_workers has to come
 * before results are read. The last test builds the dialog directly, with long limits, and deletes
 * it while terminals keep it waiting.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTableWidget>

#include "app_harness.h"
#include "device/loopback_lan.h"
#include "window/lan_finder_dialog.h"
#include "windows_skips.h"

namespace {

// Returns with the second scan just started, so the caller waits for the workers before it looks
// at the table. The result is null when the action left no dialog under the window.
LanFinderDialog* open_finder(AppHarness& h, std::vector<std::string> addresses, const LoopbackLan& lan) {
    // The addresses are captured by value because the dialog can ask for the plan again after this
    // function has returned.
    h.form->readout->lan_addresses = [addresses] { return ScanPlan{addresses, {}, {}}; };
    h.form->readout->action_find_devices();
    auto* dialog = h.window->findChild<LanFinderDialog*>();
    if (dialog) {
        // The dialog scanned the default port at once; these terminals listen on another.
        h.wait_for_workers();
        dialog->port_edit->setText(QString::number(lan.port));
        dialog->start_scan();
    }
    return dialog;
}

}  // namespace

TEST(LanFinder, lists_what_it_finds_and_a_pick_fills_ip_and_port) {
    SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    LoopbackLan lan;
    zksim::Config gate;
    gate.serial_number = "SN-GATE";
    gate.device_name = "Gate";
    lan.add("127.0.0.2", gate);
    zksim::Config keyed;
    keyed.comm_key = 7;
    lan.add("127.0.0.3", keyed);
    AppHarness h;
    LanFinderDialog* dialog = open_finder(h, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, lan);
    ASSERT_NE(dialog, nullptr);
    h.wait_for_workers();
    EXPECT_FALSE(dialog->scanning());
    ASSERT_EQ(dialog->table->rowCount(), 2);
    std::map<QString, QStringList> rows;
    for (int r = 0; r < 2; ++r) {
        QStringList cells;
        for (int c = 0; c < dialog->table->columnCount(); ++c) cells << dialog->table->item(r, c)->text();
        rows[cells[0]] = cells;
    }
    const QString port = QString::number(lan.port);
    EXPECT_EQ(rows["127.0.0.2"], (QStringList{"127.0.0.2", port, "TCP", "SN-GATE", "Gate", "none"}));
    EXPECT_EQ(rows["127.0.0.3"], (QStringList{"127.0.0.3", port, "TCP", "", "", "comm key required"}));
    EXPECT_EQ(dialog->progress->value(), 3);
    EXPECT_TRUE(dialog->status_label->text().startsWith("Found 2 terminals in "))
        << dialog->status_label->text().toStdString();

    // The row order is not assumed. With two rows and both addresses checked above, Gate is in row
    // 1 whenever it is not in row 0.
    const int gate_row = dialog->table->item(0, 0)->text() == "127.0.0.2" ? 0 : 1;
    dialog->pick_row(gate_row);
    EXPECT_EQ(h.form->readout->ip_edit->text(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(h.form->readout->port_edit->text(), port);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// A virtual adapter's network is listed unticked and left out; ticked, the next scan sweeps it.
TEST(LanFinder, networks_left_out_by_default_are_listed_unticked_and_scanned_once_ticked) {
    SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    LoopbackLan lan;
    lan.add("127.0.0.2");
    lan.add("127.0.0.5");
    AppHarness h;
    ScanPlan plan;
    plan.networks = {{"Ethernet", "127.0.0.0/30", {"127.0.0.2"}, true, ""},
                     {"vEthernet (WSL)", "127.0.0.4/30", {"127.0.0.5"}, false, "a virtual adapter or a VPN tunnel"}};
    plan.addresses = {"127.0.0.2"};
    h.form->readout->lan_addresses = [plan] { return plan; };
    h.form->readout->action_find_devices();
    auto* dialog = h.window->findChild<LanFinderDialog*>();
    ASSERT_NE(dialog, nullptr);
    h.wait_for_workers();
    ASSERT_EQ(dialog->networks_list->count(), 2);
    EXPECT_EQ(dialog->networks_list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog->networks_list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(dialog->networks_list->item(1)->text().contains("vEthernet (WSL) — 127.0.0.4/30"));
    dialog->port_edit->setText(QString::number(lan.port));
    dialog->start_scan();
    h.wait_for_workers();
    ASSERT_EQ(dialog->table->rowCount(), 1);
    EXPECT_EQ(dialog->table->item(0, 0)->text(), QStringLiteral("127.0.0.2"));
    dialog->networks_list->item(1)->setCheckState(Qt::Checked);
    dialog->start_scan();
    h.wait_for_workers();
    EXPECT_EQ(dialog->table->rowCount(), 2);
}

TEST(LanFinder, an_empty_scan_says_so_and_how_long_it_took) {
    SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    LoopbackLan lan;
    lan.add("127.0.0.2");
    AppHarness h;
    LanFinderDialog* dialog = open_finder(h, {"127.0.0.9"}, lan);
    ASSERT_NE(dialog, nullptr);
    h.wait_for_workers();
    EXPECT_EQ(dialog->table->rowCount(), 0);
    EXPECT_TRUE(dialog->status_label->text().startsWith("No terminals found — 1 host scanned in "))
        << dialog->status_label->text().toStdString();
}

TEST(LanFinder, closing_the_dialog_cancels_the_scan_and_closes_its_sockets) {
    SKIP_UNDER_WINE("it binds only 127.0.0.1 of the loopback range");
    LoopbackLan lan;
    zksim::Config silent;
    silent.never_answer = true;
    lan.add("127.0.0.2", silent);
    lan.add("127.0.0.3", silent);
    AppHarness h;
    ScanLimits slow;
    // Both limits are far above the 2 seconds allowed below, so a scan that merely ran into its
    // timeouts would fail the test.
    slow.connect_timeout_ms = 8000;
    slow.host_budget_ms = 8000;
    auto* dialog = new LanFinderDialog(
        *h.app, h.window.get(),
        [] {
            return ScanPlan{{"127.0.0.2", "127.0.0.3"}, {}, {}};
        },
        {}, slow);
    dialog->port_edit->setText(QString::number(lan.port));
    dialog->start_scan();
    // The dialog must go while both connections are open, or there would be no sockets left for it
    // to close.
    wait_until([&] { return lan.open_connections() >= 2; }, std::chrono::seconds(5));
    // Taken before the delete, so that time spent in the destructor counts too.
    const auto t0 = std::chrono::steady_clock::now();
    delete dialog;
    h.wait_for_workers();
    EXPECT_EQ(h.app->workers_running(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(lan.open_connections_after_a_moment(), 0);
}
