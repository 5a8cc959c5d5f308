/*
 * Reads the attendance buffer of a punch terminal and counts, saves as CSV or uploads the punches
 * in a date range. The action_ methods answer the buttons: they check the input, copy what the
 * work needs into a lambda and hand it to start_worker. The static _do_ methods run in that worker
 * with no access to the section itself, so widgets change only through the PullView callbacks. One
 * range test, _punch_in_range, serves all three jobs, but they treat undated records differently:
 * the count and the upload leave them out, the CSV keeps them.
 */
#include "workflows/section_punch_backfill.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <climits>
#include <typeinfo>
#include <variant>

#include "app/prompter.h"
#include "device/device_configurator.h"
#include "device/punch_csv.h"
#include "hrms/answers.h"
#include "hrms/errors.h"
#include "hrms/hrms_client.h"
#include "settings/atomic_file.h"
#include "settings/settings.h"
#include "text/text_forms.h"
#include "workflows/action_runner.h"
#include "workflows/section_device_readout.h"

namespace {

// The most punches one POST carries; a longer list is split in _do_pull_history, and a chunk that
// fails is counted as failed as a whole.
constexpr std::size_t kChunkSize = 500;
constexpr std::size_t kAnswerExcerpt = 200;  // characters of an unusable answer shown in the log

// The first n characters (not bytes) of a UTF-8 text.
std::string first_characters(const std::string& s, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A byte of the form 10xxxxxx continues a character, so it is not counted and no cut falls
        // on it. The cut comes at the lead byte of character n+1: with n = 2, "aéb" counts a and
        // é, skips é's second byte, then meets b with chars at 2 and returns the three bytes of
        // "aé".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
    }
    return s;
}

// For the log only: the bound as typed, or the given wording when that side is open.
std::string bound_or(const SectionPunchBackfill::DateBound& bound, const std::string& none) {
    return bound.value_or(none);
}

// Adds a server's counter to a total; a sum past what a total can hold is an unusable answer.
void add_to_total(long long& total, long long value) {
    // The test is made before the addition because signed overflow is undefined in C++.
    // Subtracting the value from the limit cannot overflow itself: for a value of 10, any total
    // above LLONG_MAX - 10 throws. Negative counters are checked against the lower limit in the
    // same way.
    if ((value > 0 && total > LLONG_MAX - value) || (value < 0 && total < LLONG_MIN - value))
        throw hrms::AnswerError("the server's counters add up past what can be counted");
    total += value;
}

// Logs how many records had no date the device could give; they cannot be sent without a punch time.
void report_undated(Reporter& ui, const std::vector<zk::AttendanceRecord>& records) {
    // The timestamp is an optional, and an empty one marks a date that could not be read. With
    // none of these the log gets no line.
    const auto undated = std::count_if(records.begin(), records.end(), [](const auto& r) { return !r.timestamp; });
    if (undated > 0)
        ui.log("  ⚠ " + std::to_string(undated) +
               " records have a date the device stored unreadably: they are in no range and are not sent");
}

}  // namespace

// Builds the section's widgets and wires the buttons. Widgets are created without a parent; the
// layout they are added to hands them to the widget that holds it, so nothing is deleted here. The
// click handlers capture this, so the section has to live as long as its buttons.
SectionPunchBackfill::SectionPunchBackfill(App& app, SectionDeviceReadout& device) : app_(app), device_(device) {
    QGridLayout* grid = app.add_section(QStringLiteral("⑤ Pull Historical Punches (backfill from device buffer)"));
    grid->addWidget(new QLabel(QStringLiteral("Quick range:")), 0, 0, Qt::AlignLeft);
    auto* presets = new QWidget;
    auto* presets_layout = new QHBoxLayout(presets);
    presets_layout->setContentsMargins(6, 0, 0, 0);
    presets_layout->setSpacing(4);
    const std::pair<const char*, std::optional<int>> kPresets[] = {
        {"All", std::nullopt}, {"Today", 0}, {"Last 7d", 7}, {"Last 30d", 30}, {"This month", -1}};
    for (const auto& [caption, days] : kPresets) {
        auto* button = new QPushButton(QString::fromUtf8(caption));
        set_button_width(button, 10);
        presets_layout->addWidget(button);
        // days is copied into the handler because the table it comes from is local to the
        // constructor and gone when a click arrives. The button is also the connection's context,
        // so the connection ends with it.
        QObject::connect(button, &QPushButton::clicked, button, [this, days = days] { _apply_preset(days); });
    }
    presets_layout->addStretch(1);
    grid->addWidget(presets, 0, 1, 1, 3, Qt::AlignLeft);

    // Lays out one label, entry and hint row and returns the entry, which the caller keeps as a
    // field to read the date from later. top pushes the texts down, while the entry sits at the
    // bottom of its cell to line up with them.
    auto date_row = [&](int row, const QString& caption, const QString& hint, int top) {
        auto* label = new QLabel(caption);
        label->setContentsMargins(0, top, 0, 0);
        grid->addWidget(label, row, 0, Qt::AlignLeft);
        auto* entry = new QLineEdit;
        entry->setFixedWidth(char_width(entry, 14));
        grid->addWidget(entry, row, 1, Qt::AlignLeft | Qt::AlignBottom);
        auto* hint_label = new QLabel(hint);
        hint_label->setStyleSheet(QStringLiteral("color: #888;"));
        hint_label->setContentsMargins(6, top, 0, 0);
        grid->addWidget(hint_label, row, 2, Qt::AlignLeft);
        return entry;
    };
    pull_from_var =
        date_row(1, QStringLiteral("From date:"), QStringLiteral("(YYYY-MM-DD, blank = no lower bound)"), 8);
    pull_to_var = date_row(2, QStringLiteral("To date:"), QStringLiteral("(YYYY-MM-DD, blank = up to now)"), 4);

    auto* pull = new QPushButton(QStringLiteral("📥 Pull Punches Now"));
    set_button_width(pull, 24);
    grid->addWidget(pull, 3, 0, 1, 2, Qt::AlignLeft);
    auto* preview = new QPushButton(QStringLiteral("📋 Preview (count only, don't upload)"));
    set_button_width(preview, 32);
    grid->addWidget(with_left_padding(preview, 6), 3, 2, Qt::AlignLeft);
    grid->setRowMinimumHeight(3, pull->sizeHint().height() + 10);
    QObject::connect(pull, &QPushButton::clicked, pull, [this] { action_pull_history(); });
    QObject::connect(preview, &QPushButton::clicked, preview, [this] { action_pull_preview(); });
    auto* save_csv = new QPushButton(QStringLiteral("💾 Save as CSV…"));
    set_button_width(save_csv, 18);
    grid->addWidget(with_left_padding(save_csv, 6), 3, 3, Qt::AlignLeft);
    QObject::connect(save_csv, &QPushButton::clicked, save_csv, [this] { action_save_csv(); });

    pull_status_var = new QLabel(QStringLiteral("Ready."));
    pull_status_var->setStyleSheet(QStringLiteral("color: #0066cc;"));
    QFont italic(QStringLiteral("Segoe UI"), 9);
    italic.setItalic(true);
    pull_status_var->setFont(italic);
    pull_status_var->setContentsMargins(0, 8, 0, 0);
    grid->addWidget(pull_status_var, 4, 0, 1, 4, Qt::AlignLeft);

    // Reading a full buffer takes minutes on a real terminal: the bar shows that work goes on.
    pull_progress = new QProgressBar;
    pull_progress->setTextVisible(true);
    pull_progress->setFixedWidth(char_width(pull_progress, 60));
    // Hidden until the first progress report, which shows it through view(); each worker lambda
    // posts hide_progress when its job has returned.
    pull_progress->hide();
    grid->addWidget(pull_progress, 5, 0, 1, 4, Qt::AlignLeft);
}

// Fills in the two date fields and the status line but starts no read; the dates are checked again
// when an action button is pressed. The clock is read once, so both ends of the range come from
// the same moment even around midnight.
void SectionPunchBackfill::_apply_preset(std::optional<int> days) {
    const text::LocalDateTime now = app_.clock();
    const std::string today = text::format_date(now);
    auto set = [&](const std::string& from, const std::string& to, const std::string& status) {
        pull_from_var->setText(QString::fromStdString(from));
        pull_to_var->setText(QString::fromStdString(to));
        pull_status_var->setText(QString::fromStdString(status));
    };
    if (!days) return set("", "", "Range: All punches in device buffer");
    if (*days == 0) return set(today, today, "Range: Today (" + today + ")");
    // This case has to come before the subtraction below, where -1 would move the start one day
    // forward, to tomorrow.
    if (*days == -1) {
        const std::string first = text::format_date({now.year, now.month, 1});
        return set(first, today, "Range: This month (" + first + " to today)");
    }
    // One day in microseconds: 24 × 3600 × 1,000,000. The 64-bit type matters, since 7 days
    // already make 604,800,000,000, far beyond a 32-bit int. With 7 on 2024-03-10 the From field
    // becomes 2024-03-03.
    const std::int64_t day_micros = 86'400'000'000LL;
    const std::string from =
        text::format_date(text::from_naive_micros(text::to_naive_micros(now) - *days * day_micros));
    set(from, today, "Range: Last " + std::to_string(*days) + " days (" + from + " to today)");
}

// The result is an optional within an optional. The outer one is empty when the text is not a
// date; the inner one is empty when the field is blank, which is valid and means no bound. Callers
// therefore test the result first and only then look at the bound inside. It can open an error
// box, so it belongs on the UI thread.
std::optional<SectionPunchBackfill::DateBound> SectionPunchBackfill::_validate_date(const QString& field,
                                                                                    const std::string& label) {
    const std::string s = text::trimmed(field.toStdString());
    if (s.empty()) return DateBound{};
    if (text::parse_date_bound(s)) return DateBound{s};
    app_.prompter().show_error(
        QStringLiteral("Invalid date"),
        QString::fromStdString(label + " must be YYYY-MM-DD or blank.\nGot: " + text::quoted(s)));
    return std::nullopt;
}

// Works on the punch time as text because the upload holds its times in that form; the other jobs
// format their records first. Both ends are inclusive, and a bound that is absent or does not
// parse does not limit its side.
bool SectionPunchBackfill::_punch_in_range(const std::string& punch_time, const DateBound& from, const DateBound& to) {
    const auto t = text::parse_short(punch_time);
    if (!t) return true;
    const std::int64_t at = text::to_naive_micros(*t);
    if (from) {
        const auto day = text::parse_date_bound(*from);
        if (day && at < text::to_naive_micros(*day)) return false;
    }
    if (to) {
        auto day = text::parse_date_bound(*to);
        if (day) {
            // The To date means that whole day, so its bound moves to the last second. With
            // 2024-03-10, a punch at 23:59:59 that day is in and one at 00:00:00 on the 11th is
            // out. Punch times carry whole seconds, so nothing falls between the two.
            day->hour = 23, day->minute = 59, day->second = 59;
            if (at > text::to_naive_micros(*day)) return false;
        }
    }
    return true;
}

// The timestamp test comes first because the formatting dereferences it. With no bounds at all a
// dated record is kept without being formatted and parsed again. Callers may rely on every record
// returned having a timestamp.
std::vector<zk::AttendanceRecord> SectionPunchBackfill::_filter_in_range(
    const std::vector<zk::AttendanceRecord>& records, const DateBound& from, const DateBound& to) {
    std::vector<zk::AttendanceRecord> out;
    for (const auto& r : records)
        if (r.timestamp && ((!from && !to) || _punch_in_range(text::format_short(*r.timestamp), from, to)))
            out.push_back(r);
    return out;
}

// Bundles the widget updates into callbacks that a worker can carry. They capture this and touch
// widgets directly, so they must run on the UI thread and the section must outlive the work.
SectionPunchBackfill::PullView SectionPunchBackfill::view() {
    auto show = [this](const QString& format, std::uint64_t done, std::uint64_t total) {
        // The bar counts in ints: large byte counts are scaled to thousandths.
        const bool scale = total > 1'000'000'000;
        pull_progress->setFormat(format);
        // Beyond a billion the bar runs from 0 to 1000: 1,500,000,000 of 3,000,000,000 bytes
        // becomes 500. A total of 0 is not scaled, so there is no division by zero, and Qt shows
        // the range 0 to 0 as a busy indicator.
        pull_progress->setRange(0, static_cast<int>(scale ? 1000 : total));
        pull_progress->setValue(static_cast<int>(scale ? done * 1000 / total : done));
        pull_progress->show();
    };
    return {[this](const std::string& text) { pull_status_var->setText(QString::fromStdString(text)); },
            [show](std::uint64_t done, std::uint64_t total) {
                show(QStringLiteral("Reading the device buffer… %p%"), done, total);
            },
            [show](std::uint64_t done, std::uint64_t total) {
                show(QStringLiteral("Uploading: %1 of %2 chunks answered").arg(done).arg(total), done, total);
            },
            [this] { pull_progress->hide(); }};
}

// Checks From, then To, then the device, and stops at the first that fails, so the user is not met
// by several error boxes at once. The configurator is shared so that the worker can keep it after
// the click handler has returned.
std::optional<SectionPunchBackfill::BufferRead> SectionPunchBackfill::range_and_device() {
    const auto from = _validate_date(pull_from_var->text(), "From date");
    if (!from) return std::nullopt;
    const auto to = _validate_date(pull_to_var->text(), "To date");
    if (!to) return std::nullopt;
    std::shared_ptr<DeviceConfigurator> cfg = device_._make_configurator();
    if (!cfg) return std::nullopt;
    return BufferRead{*from, *to, std::move(cfg)};
}

// Writes to the label directly, so it has to be called on the UI thread, before the worker is
// started.
void SectionPunchBackfill::start_buffer_read(const BufferRead& read, const std::string& heading,
                                             const std::string& status) {
    app_.set_status("● Connecting...");
    pull_status_var->setText(QString::fromStdString(status));
    app_.log("\n=== " + heading + " ===");
    app_.log("  From: " + bound_or(read.from, "(no lower bound)"));
    app_.log("  To:   " + bound_or(read.to, "(no upper bound)"));
}

void SectionPunchBackfill::action_pull_preview() {
    const auto read = range_and_device();
    if (!read) return;
    start_buffer_read(*read, "Preview pull (no upload)", "Counting...");
    // The lambda takes its own copies of the configurator pointer, the bounds and the callbacks,
    // because read is a local that ends with this method.
    app_.start_worker([cfg = read->cfg, from = read->from, to = read->to, view = view()](Reporter& ui) {
        _do_pull_preview(*cfg, from, to, ui, view);
        ui.on_ui(view.hide_progress);
    });
}

// Connects and reads the whole attendance buffer, the bar showing how far the read has come.
std::vector<zk::AttendanceRecord> SectionPunchBackfill::read_buffer(DeviceConfigurator& cfg, Reporter& ui,
                                                                    const PullView& view) {
    zk::Client& conn = cfg.connect();
    ui.log("  Fetching attendance buffer (this can take a moment)...");
    // attendance() gets only the address of this reporter, so it has to be a named local that
    // lives until the call returns.
    Reporter read_progress = ui.with_progress(view.show_read_progress);
    auto records = conn.attendance(&read_progress);
    ui.log("  Buffer contains " + std::to_string(records.size()) + " records");
    return records;
}

// Reads the whole buffer and filters it here, so a narrow range saves no reading time. Undated
// records are reported and counted in the buffer's total but not among the matches: of 100 records
// with 3 undated and 40 in range, the status says 40 of 100.
void SectionPunchBackfill::_do_pull_preview(DeviceConfigurator& cfg, const DateBound& from, const DateBound& to,
                                            Reporter& ui, const PullView& view) {
    run_action(
        ui, action_failures::pull_preview, &cfg,
        [&] {
            const auto records = read_buffer(cfg, ui, view);
            report_undated(ui, records);
            const auto matches = _filter_in_range(records, from, to);
            ui.log("  → " + std::to_string(matches.size()) + " records match the date range");
            // On an empty list min_element and max_element return the end iterator, which must not
            // be dereferenced.
            if (!matches.empty()) {
                // Dereferencing the timestamps relies on _filter_in_range having dropped the
                // undated records. The matches are still in buffer order, so the oldest and newest
                // are searched for rather than taken from the ends.
                const auto by_time = [](const auto& a, const auto& b) {
                    return text::to_naive_micros(*a.timestamp) < text::to_naive_micros(*b.timestamp);
                };
                ui.log("  Oldest: " +
                       text::format_full(std::min_element(matches.begin(), matches.end(), by_time)->timestamp));
                ui.log("  Newest: " +
                       text::format_full(std::max_element(matches.begin(), matches.end(), by_time)->timestamp));
            }
            const std::string status = "Preview: " + std::to_string(matches.size()) + " of " +
                                       std::to_string(records.size()) + " punches match. Click 'Pull' to upload.";
            ui.on_ui([view, status] { view.set_pull_status(status); });
            ui.set_status("● Ready");
        },
        view.set_pull_status);
}

// Asks for the file name only once the range and the device are settled. Cancelling the dialog
// returns before start_buffer_read, so the log and the status line stay as they were.
void SectionPunchBackfill::action_save_csv() {
    const auto read = range_and_device();
    if (!read) return;
    const std::string suggested = "punches-" + read->cfg->ip + "-" + text::format_date(app_.clock()) + ".csv";
    const auto path = app_.prompter().ask_save_path(
        QStringLiteral("Save punches as CSV"), QString::fromStdString(suggested), QStringLiteral("CSV files (*.csv)"));
    if (!path) return;
    start_buffer_read(*read, "Save punches as CSV", "Reading...");
    // The worker function is static and has no prompter, so it is given this callback and posts it
    // to the UI thread when the file cannot be written.
    auto show_error = [this](const std::string& text) {
        app_.prompter().show_error(QStringLiteral("Save as CSV"), QString::fromStdString(text));
    };
    app_.start_worker([cfg = read->cfg, from = read->from, to = read->to, path = path->toStdString(), view = view(),
                       show_error](Reporter& ui) {
        _do_save_csv(*cfg, from, to, path, ui, view, show_error);
        ui.on_ui(view.hide_progress);
    });
}

void SectionPunchBackfill::_do_save_csv(DeviceConfigurator& cfg, const DateBound& from, const DateBound& to,
                                        const std::string& path, Reporter& ui, const PullView& view,
                                        const std::function<void(const std::string&)>& show_error) {
    // The posted lambda holds copies of the callbacks and the text, so it does not depend on
    // locals of this function when the UI thread runs it.
    auto pull_status = [&](const std::string& text) { ui.on_ui([view, text] { view.set_pull_status(text); }); };
    run_action(
        ui, action_failures::save_csv, &cfg,
        [&] {
            const auto records = read_buffer(cfg, ui, view);
            std::vector<zk::AttendanceRecord> kept;
            // An undated record is kept whatever the range, unlike in the preview and the upload.
            // The test for a missing timestamp must come first, as the other side dereferences it.
            for (const auto& r : records)
                if (!r.timestamp || _punch_in_range(text::format_short(*r.timestamp), from, to)) kept.push_back(r);
            if (from || to)
                ui.log("  Date filter: " + std::to_string(records.size()) + " → " + std::to_string(kept.size()) +
                       " records");
            // A failed write is handled here and not left to run_action, because it concerns the
            // chosen file and not the device: it gets its own status text and an error box. The
            // return in the handler keeps the success lines below from running.
            try {
                write_file_atomically(path, punches_csv(kept));
            } catch (const FileWriteError& e) {
                const std::string why = "Could not save " + native_path(path) + ": " + e.what();
                ui.log("✗ " + why);
                ui.set_status("● Failed");
                pull_status("Save failed — see log");
                ui.on_ui([show_error, why] { show_error(why); });
                return;
            }
            ui.log("✓ Saved " + std::to_string(kept.size()) + " punches to " + native_path(path));
            pull_status("Saved " + std::to_string(kept.size()) + " punches.");
            ui.set_status("● Ready");
        },
        view.set_pull_status);
}

// Checks the settings, the dates, the confirmation and the device in that order, and logs the
// reason at each early exit. The try block covers this click handler; what goes wrong during the
// pull itself is dealt with inside the worker's run_action.
void SectionPunchBackfill::action_pull_history() {
    app_.log("\n=== Pull historical punches (clicked) ===");
    try {
        // Both values are normalised before the check below, so a token of nothing but white space
        // counts as missing.
        const std::string url = text::base_url(app_.settings->url());
        const std::string token = text::trimmed(app_.settings->token());
        if (url.empty() || token.empty()) {
            app_.log("  ✗ HRMS URL and Sync API Token must be set in section ①");
            app_.prompter().show_error(QStringLiteral("Missing config"),
                                       QStringLiteral("HRMS Server URL and Sync API Token must be set in section ①."));
            return;
        }
        app_.log("  Settings OK — URL: " + url);
        const auto from = _validate_date(pull_from_var->text(), "From date");
        if (!from) {
            app_.log("  ✗ From date invalid");
            return;
        }
        const auto to = _validate_date(pull_to_var->text(), "To date");
        if (!to) {
            app_.log("  ✗ To date invalid");
            return;
        }
        app_.log("  Date range: from=" + bound_or(*from, "(none)") + " to=" + bound_or(*to, "(none)"));
        // The stars reach the inner optionals, since the outer ones were checked above. One bound
        // is enough to skip the question; it is asked only when both sides are open.
        if (!*from && !*to) {
            app_.log("  (no date range — confirmation dialog shown)");
            if (!app_.prompter().ask_yes_no(
                    QStringLiteral("Pull all punches?"),
                    QStringLiteral("No date range set — this will pull EVERY punch in the device buffer.\n\nThis is "
                                   "safe (duplicates are skipped server-side via SHA-256 hash) but can take several "
                                   "minutes for a large backlog.\n\nContinue?"))) {
                app_.log("  ✗ User cancelled (clicked No)");
                pull_status_var->setText(QStringLiteral("Cancelled — click a preset and try again."));
                return;
            }
        }
        std::shared_ptr<DeviceConfigurator> cfg = device_._make_configurator();
        if (!cfg) {
            app_.log("  ✗ Could not build configurator (check device IP in section ②)");
            return;
        }
        app_.log("  Configurator built — device IP: " + cfg->ip);
        // The worker uses these copies and not app_.settings, so one pull keeps the same URL and
        // token from its first chunk to its last.
        const Snapshot snapshot{url, token};
        app_.set_status("● Connecting...");
        pull_status_var->setText(QStringLiteral("Pulling..."));
        app_.log("  Starting background pull thread...");
        app_.start_worker(
            [cfg, snapshot, from = *from, to = *to, make_client = app_.server_client, view = view()](Reporter& ui) {
                _do_pull_history(*cfg, snapshot, from, to, make_client, ui, view);
                ui.on_ui(view.hide_progress);
            });
    } catch (const std::exception& e) {
        app_.log(std::string("  ✗ Pull failed (handler exception): ") + e.what());
        // The exception is caught by reference to a polymorphic base, so typeid gives the name of
        // the type actually thrown.
        std::string detail = std::string(typeid(e).name()) + ": " + e.what();
        // Indents the continuation lines of a message to match the log. The search resumes 3
        // places on, past the newline and the two spaces just inserted: "a\nb" has its newline at
        // 1, gets spaces at 2 and 3, and the search goes on from b at 4.
        for (auto at = detail.find('\n'); at != std::string::npos; at = detail.find('\n', at + 3))
            detail.insert(at + 1, "  ");
        app_.log("  " + detail);
        app_.set_status("● Failed");
        pull_status_var->setText(QString::fromStdString(std::string("Error: ") + e.what()));
    }
}

// Runs in the worker: reads the serial and the buffer, builds and filters the punches, sorts them
// and posts them in chunks, adding up the server's counters. Each early return sets both the
// overall status and the section's line, since the closing summary is then not reached.
void SectionPunchBackfill::_do_pull_history(DeviceConfigurator& cfg, const Snapshot& snapshot, const DateBound& from,
                                            const DateBound& to, const App::ServerClientFactory& make_client,
                                            Reporter& ui, const PullView& view) {
    auto pull_status = [&](const std::string& text) { ui.on_ui([view, text] { view.set_pull_status(text); }); };
    run_action(
        ui, action_failures::pull, &cfg,
        [&] {
            zk::Client& conn = cfg.connect();
            const std::string serial = text::trimmed(conn.serial_number().value_or(""));
            // Each upload names the device by its serial, so without one the pull ends here,
            // before the long buffer read.
            if (serial.empty()) {
                ui.log("✗ Device returned empty serial — cannot identify on server");
                ui.set_status("● Failed");
                pull_status("No serial from device");
                return;
            }
            ui.log("  Device serial: " + serial);
            ui.log("  Fetching attendance buffer...");
            Reporter read_progress = ui.with_progress(view.show_read_progress);
            const auto records = conn.attendance(&read_progress);
            ui.log("  Buffer contains " + std::to_string(records.size()) + " records");
            report_undated(ui, records);

            std::vector<PunchRecord> punches;
            for (const auto& r : records) {
                std::string id = text::trimmed(r.user_id);
                // Punches without a user id or a time are left out before the filter's counts are
                // taken, so the first number in its log line can be lower than the buffer's. The
                // preview drops only the undated ones and may therefore count more than are sent.
                if (id.empty() || !r.timestamp) continue;
                punches.push_back(
                    {std::move(id), text::format_short(*r.timestamp), r.status, zk::exported_verify_mode(r)});
            }
            if (from || to) {
                const std::size_t built = punches.size();
                std::erase_if(punches, [&](const PunchRecord& p) { return !_punch_in_range(p.punch_time, from, to); });
                ui.log("  Date filter: " + std::to_string(built) + " → " + std::to_string(punches.size()) + " records");
            }
            if (punches.empty()) {
                ui.log("  Nothing to upload.");
                pull_status("No punches matched the range.");
                ui.set_status("● Ready");
                return;
            }
            // Times written as YYYY-MM-DD HH:MM:SS sort as text in time order, so no parsing is
            // needed. The stable sort keeps punches of the same second in buffer order. The first
            // and last entries logged next, and the oldest-first order of the chunks, depend on
            // this step.
            std::stable_sort(punches.begin(), punches.end(),
                             [](const PunchRecord& a, const PunchRecord& b) { return a.punch_time < b.punch_time; });
            ui.log("  Oldest: " + punches.front().punch_time);
            ui.log("  Newest: " + punches.back().punch_time);
            ui.log("  POST " + HrmsClient::bulk_import_url(snapshot.url));

            // One client for the whole pull: every chunk travels over the same kept-alive connection.
            const auto client = make_client(snapshot.url, snapshot.token);
            // Division rounded up: 1201 punches give (1201 + 499) / 500 = 3 chunks, and exactly
            // 500 give 1. The list is not empty here, so there is at least one chunk.
            const std::size_t n = (punches.size() + kChunkSize - 1) / kChunkSize;
            long long received = 0, inserted = 0, skipped = 0, filtered = 0, failed = 0;
            for (std::size_t k = 1; k <= n; ++k) {
                const auto first = punches.begin() + static_cast<std::ptrdiff_t>((k - 1) * kChunkSize);
                // The last chunk ends at the end of the list, as a full step could run past it: of
                // 1201 punches the third chunk starts at 1000 and holds 201.
                const auto last = k == n ? punches.end() : first + static_cast<std::ptrdiff_t>(kChunkSize);
                const std::vector<PunchRecord> chunk(first, last);
                const auto size = static_cast<long long>(chunk.size());
                const std::string of = std::to_string(k) + "/" + std::to_string(n);
                pull_status("Uploading chunk " + of + "...");
                ui.log("  Chunk " + of + ": " + std::to_string(size) + " records...");
                // Moves the bar on by one chunk. It is called after a network error as well, so
                // the bar still reaches the end when chunks are lost. k and n are copied into the
                // posted call because the loop moves on.
                const auto answered = [&] { ui.on_ui([view, k, n] { view.show_upload_progress(k, n); }); };
                HttpAnswer answer;
                try {
                    answer = client->post_bulk_import(bulk_import_body(serial, chunk, from, to));
                } catch (const hrms::TransportError& e) {
                    ui.log("  ✗ Network error on chunk " + std::to_string(k) + ": " + e.what());
                    failed += size;
                    answered();
                    continue;
                }
                answered();
                const hrms::ImportOutcome outcome = hrms::import_outcome(answer, size);
                // A refused token ends the pull, because the remaining chunks would carry the same
                // one. The totals are not logged in this case.
                if (std::holds_alternative<hrms::Unauthorized>(outcome)) {
                    ui.log("  ✗ 401 Unauthorized — bad sync token. Aborting.");
                    ui.set_status("● Failed");
                    pull_status("Authentication failed");
                    return;
                }
                // Also final, as each chunk names the same serial.
                if (std::holds_alternative<hrms::NotRegistered>(outcome)) {
                    ui.log("  ✗ 404 — device serial " + text::quoted(serial) + " not registered in HRMS.");
                    ui.log("     Use section ② to register this device first.");
                    ui.set_status("● Failed");
                    pull_status("Device not registered");
                    return;
                }
                // Other HTTP errors are taken as a matter of this chunk alone. With no counters to
                // read from the answer, the whole chunk is added to the failed total.
                if (std::holds_alternative<hrms::ErrorStatus>(outcome)) {
                    ui.log("  ✗ HTTP " + std::to_string(answer.status) + ": " +
                           first_characters(answer.body, kAnswerExcerpt));
                    failed += size;
                    continue;
                }
                if (std::holds_alternative<hrms::NotJson>(outcome)) {
                    ui.log("  ✗ Non-JSON response: " + first_characters(answer.body, kAnswerExcerpt));
                    failed += size;
                    continue;
                }
                // The other outcomes have left the iteration above. std::get throws if the outcome
                // holds anything but counters, so a new kind of outcome needs its own branch
                // before this line.
                const auto& c = std::get<hrms::ImportCounters>(outcome);
                ui.log("     → inserted=" + std::to_string(c.inserted) + " skipped=" + std::to_string(c.skipped) +
                       " filtered=" + std::to_string(c.filtered) + " failed=" + std::to_string(c.failed));
                add_to_total(received, c.received);
                add_to_total(inserted, c.inserted);
                add_to_total(skipped, c.skipped);
                add_to_total(filtered, c.filtered);
                // This total mixes two sources: failures the server reports and whole chunks that
                // got no usable answer. With chunks of 500, 500 and 201, a network error on the
                // second and failed=1 in the third give 501. The received total covers only chunks
                // answered with counters.
                add_to_total(failed, c.failed);
            }
            // The line is built by appending because ═ takes several bytes in UTF-8 and so cannot
            // be given to std::string as a single repeated char.
            const std::string rule = "  " + [] {
                std::string s;
                for (int i = 0; i < 44; ++i) s += "═";
                return s;
            }();
            for (const std::string& line :
                 {std::string(), rule, "   Total received: " + std::to_string(received),
                  "   Inserted (new): " + std::to_string(inserted), "   Skipped (dups): " + std::to_string(skipped),
                  "   Filtered (date): " + std::to_string(filtered), "   Failed:         " + std::to_string(failed),
                  rule})
                ui.log(line);
            pull_status("Done. Inserted " + std::to_string(inserted) + " new, skipped " + std::to_string(skipped) +
                        " duplicates, failed " + std::to_string(failed) + ".");
            // A single failed record is enough for Partial; skipped and filtered ones do not count
            // against the pull.
            ui.set_status(failed == 0 ? "● Ready" : "● Partial");
        },
        view.set_pull_status);
}
