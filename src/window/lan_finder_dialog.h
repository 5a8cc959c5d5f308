#pragma once
#include <QDialog>
#include <functional>
#include <memory>

#include "device/lan_scanner.h"

class App;
class LanScanner;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;

// Finds terminals on the local networks and lets the user pick one. The scan runs on a worker and
// reports through the App's hand-over; closing the dialog cancels it.
class LanFinderDialog : public QDialog {
public:
    // Where the addresses come from. The program scans this computer's own networks; anything else
    // (tests, benchmarks) passes its own list.
    using AddressSource = std::function<ScanPlan()>;

    LanFinderDialog(App& app, QWidget* parent, AddressSource addresses,
                    std::function<void(const QString& ip, const QString& port)> on_pick, ScanLimits limits = {});
    ~LanFinderDialog() override;

    void start_scan();
    void cancel_scan();
    bool scanning() const { return scanner_ != nullptr; }
    // Hands the terminal of row to on_pick and closes the dialog.
    void pick_row(int row);

    QLineEdit* port_edit = nullptr;
    // This computer's networks, each with a tick: the LAN ticked, virtual adapters and tunnels not.
    // Hidden when the addresses are not of this computer's networks.
    QListWidget* networks_list = nullptr;
    QTableWidget* table = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* scan_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* use_button = nullptr;

private:
    void add_row(const FoundTerminal& t);
    // The addresses of the ticked networks (the list filled from plan the first time).
    std::vector<std::string> ticked_addresses(ScanPlan& plan);
    void finish(std::size_t hosts, std::size_t found, double seconds, bool cancelled);

    App& app_;
    AddressSource addresses_;
    std::function<void(const QString&, const QString&)> on_pick_;
    ScanLimits limits_;
    std::shared_ptr<LanScanner> scanner_;
    QString notes_;
    std::vector<LocalNetwork> networks_;
};
