/*
 * Shows a dialog that probes a list of addresses for terminals and hands the chosen one's IP and
 * port to a callback. start_scan asks the address source for a plan, narrows it to the ticked
 * networks and runs a LanScanner on a worker, whose finds become table rows while the bar counts
 * hosts. scanner_ is both the handle for cancelling and the busy flag: it is set when a scan
 * starts and cleared in finish, so one scan runs at a time. The worker refers to the dialog
 * through a QPointer, because the user may close it in mid-scan.
 */
#include "window/lan_finder_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "actions/scan.h"
#include "actions/terminal_address.h"
#include "text/text_forms.h"
#include "window/app.h"

namespace {

// The order here must match the header labels in the constructor and the cells in add_row.
// kColumns comes last so that it equals the number of columns.
enum Column { kIp, kPort, kTransport, kSerial, kName, kKey, kColumns };

}  // namespace

LanFinderDialog::LanFinderDialog(App& app, QWidget* parent, AddressSource addresses,
                                 std::function<void(const QString&, const QString&)> on_pick, ScanLimits limits)
    : QDialog(parent), app_(app), addresses_(std::move(addresses)), on_pick_(std::move(on_pick)), limits_(limits) {
    setWindowTitle(QStringLiteral("Find devices on LAN"));
    resize(760, 420);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Port:")));
    port_edit = new QLineEdit(QStringLiteral("4370"));
    port_edit->setMaximumWidth(80);
    top->addWidget(port_edit);
    scan_button = new QPushButton(QStringLiteral("Scan again"));
    // Push buttons in a QDialog are auto-default, so Enter could trigger this one. Turning that
    // off here and on Cancel leaves Enter to use_button.
    scan_button->setAutoDefault(false);
    top->addWidget(scan_button);
    cancel_button = new QPushButton(QStringLiteral("Cancel"));
    cancel_button->setAutoDefault(false);
    top->addWidget(cancel_button);
    top->addStretch();
    layout->addLayout(top);

    networks_list = new QListWidget;
    networks_list->setMaximumHeight(96);
    networks_list->setVisible(false);
    layout->addWidget(networks_list);

    table = new QTableWidget(0, kColumns);
    table->setHorizontalHeaderLabels({QStringLiteral("IP"), QStringLiteral("Port"), QStringLiteral("Transport"),
                                      QStringLiteral("Serial number"), QStringLiteral("Device name"),
                                      QStringLiteral("Comm key")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);

    progress = new QProgressBar;
    // Qt replaces %v with the current value and %m with the maximum, which start_scan sets to the
    // number of hosts.
    progress->setFormat(QStringLiteral("%v of %m hosts probed"));
    layout->addWidget(progress);
    status_label = new QLabel;
    status_label->setTextFormat(Qt::PlainText);
    status_label->setWordWrap(true);
    layout->addWidget(status_label);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Double-click a device, or select it and press Enter.")));
    bottom->addStretch();
    use_button = new QPushButton(QStringLiteral("Use this device"));
    use_button->setDefault(true);
    // Stays disabled until a row is selected; add_row selects the first find, which enables it
    // through itemSelectionChanged.
    use_button->setEnabled(false);
    bottom->addWidget(use_button);
    layout->addLayout(bottom);

    connect(scan_button, &QPushButton::clicked, this, [this] { start_scan(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_scan(); });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { pick_row(row); });
    connect(table, &QTableWidget::itemSelectionChanged, this,
            [this] { use_button->setEnabled(!table->selectedItems().isEmpty()); });
    connect(use_button, &QPushButton::clicked, this, [this] {
        if (table->currentRow() >= 0) pick_row(table->currentRow());
    });
}

LanFinderDialog::~LanFinderDialog() {
    // Asks the scan to stop but does not wait for it. The worker holds its own shared_ptr, so the
    // scanner outlives the dialog for as long as the worker needs it.
    if (scanner_) scanner_->cancel();
}

void LanFinderDialog::start_scan() {
    // A scanner still held means the last scan has not reported its end, so a second start is
    // ignored.
    if (scanner_) return;
    const auto port = actions::terminal_port(port_edit->text().toStdString());
    if (!port) {
        status_label->setText(QStringLiteral("The port must be a number from 1 to 65535."));
        return;
    }
    // The source is asked again on each scan, but the networks it returns are used only the first
    // time; see ticked_addresses. That call moves the addresses or networks out of the plan and
    // leaves the notes, which are read next.
    ScanPlan plan = addresses_();
    std::vector<std::string> addresses = ticked_addresses(plan);
    notes_.clear();
    for (const std::string& note : plan.notes) notes_ += QLatin1Char('\n') + QString::fromStdString(note);
    table->setRowCount(0);
    // Counted before the list is moved into the scanner below; the worker and the texts use this
    // number.
    const std::size_t hosts = addresses.size();
    progress->setRange(0, static_cast<int>(hosts));
    progress->setValue(0);
    scan_button->setEnabled(false);
    cancel_button->setEnabled(true);
    status_label->setText(QString::fromStdString(scan_start_text(hosts, static_cast<std::uint16_t>(*port))) + notes_);

    auto scanner = std::make_shared<LanScanner>(std::move(addresses), static_cast<std::uint16_t>(*port), limits_);
    scanner_ = scanner;
    // Becomes null once the dialog is destroyed, so a late progress step, find or final report is
    // dropped instead of touching a dead object.
    QPointer<LanFinderDialog> self(this);
    Reporter ui = app_.reporter({}, [self](ProgressStage, std::uint64_t done, std::uint64_t) {
        if (self) self->progress->setValue(static_cast<int>(done));
    });
    // Captures the scanner by shared_ptr and not this, since the job can outlast the dialog.
    app_.start_worker(ui, [scanner, self, hosts](Reporter& ui, const auto&) {
        const auto result = actions::scan(*scanner, hosts, ui, [self](const FoundTerminal& t) {
            if (self) self->add_row(t);
        });
        // The end is handled on the UI side, and only if the dialog still exists and still holds
        // this very scanner. Otherwise a late report could clear the state of another scan.
        ui.on_ui([self, scanner, result] {
            if (self && self->scanner_ == scanner)
                self->finish(result.hosts, result.found.size(), result.seconds, result.cancelled);
        });
    });
}

std::vector<std::string> LanFinderDialog::ticked_addresses(ScanPlan& plan) {
    // A plan without networks carries a plain address list: it is used whole and the tick list
    // stays hidden.
    if (plan.networks.empty()) return std::move(plan.addresses);
    // Filled once only, so that the user's ticks survive "Scan again". The networks of later plans
    // are not taken over.
    if (networks_.empty()) {
        networks_ = std::move(plan.networks);
        for (const LocalNetwork& n : networks_) {
            QString label = QString::fromStdString((n.adapter.empty() ? std::string("Network") : n.adapter) + " — " +
                                                   n.range + " (" + std::to_string(n.addresses.size()) + " hosts)");
            if (!n.by_default) label += QString::fromStdString(" — " + n.why_not + ": tick it to scan it");
            auto* item = new QListWidgetItem(label, networks_list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(n.by_default ? Qt::Checked : Qt::Unchecked);
        }
        networks_list->setVisible(true);
    }
    std::vector<std::string> out;
    // Row i of the list stands for networks_[i], so both must keep the same order. Two ticked
    // networks of 254 and 30 addresses give 284 entries; nothing ticked gives an empty list.
    for (int i = 0; i < networks_list->count() && i < static_cast<int>(networks_.size()); ++i)
        if (networks_list->item(i)->checkState() == Qt::Checked)
            out.insert(out.end(), networks_[static_cast<std::size_t>(i)].addresses.begin(),
                       networks_[static_cast<std::size_t>(i)].addresses.end());
    return out;
}

void LanFinderDialog::cancel_scan() {
    if (!scanner_) return;
    // scanner_ is kept here: the worker still has to wind down, and finish clears it when the
    // final report arrives. Until then "Scan again" stays disabled.
    scanner_->cancel();
    status_label->setText(QStringLiteral("Cancelling ..."));
}

void LanFinderDialog::add_row(const FoundTerminal& t) {
    const int row = table->rowCount();
    table->insertRow(row);
    const QStringList cells = {
        QString::fromStdString(t.ip),
        QString::number(t.port),
        t.transport == zk::Transport::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP"),
        QString::fromStdString(text::shown(t.serial_number)),
        QString::fromStdString(text::shown(t.device_name)),
        t.comm_key_required ? QStringLiteral("comm key required") : QStringLiteral("none"),
    };
    // The table takes ownership of each item.
    for (int c = 0; c < kColumns; ++c) table->setItem(row, c, new QTableWidgetItem(cells[c]));
    // Selecting only the first find makes Enter work at once, and later finds do not move the
    // user's selection.
    if (row == 0) table->selectRow(0);
}

void LanFinderDialog::finish(std::size_t hosts, std::size_t found, double seconds, bool cancelled) {
    // Drops the dialog's share of the scanner, which lets start_scan run again.
    scanner_.reset();
    scan_button->setEnabled(true);
    cancel_button->setEnabled(false);
    status_label->setText(QString::fromStdString(scan_end_text(hosts, found, seconds, cancelled)) + notes_);
}

void LanFinderDialog::pick_row(int row) {
    // Row numbers may come from outside the class, and item() would return null for a row that
    // does not exist.
    if (row < 0 || row >= table->rowCount()) return;
    if (on_pick_) on_pick_(table->item(row, kIp)->text(), table->item(row, kPort)->text());
    // Closing is allowed while a scan runs; when the dialog is then deleted, its destructor
    // cancels the scan.
    accept();
}
