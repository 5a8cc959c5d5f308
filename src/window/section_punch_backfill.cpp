/*
 * Builds the form for a date range and runs the jobs that read a terminal's buffer, send punches
 * to the server or watch them live. A click handler checks its input on the UI thread, gathers
 * what the job needs into copies, and hands a closure to the app, which runs it on a worker. The
 * closure calls a function in actions and comes back through on_ui to touch widgets. Actions that
 * need the terminal get a fresh client from the session, which stops a live watch first, so the
 * checks that can refuse come before that call.
 */
#include "window/section_punch_backfill.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <typeinfo>

#include "actions/build_config.h"
#include "actions/preview.h"
#include "actions/pull.h"
#include "actions/punch_file.h"
#include "actions/save_csv.h"
#include "actions/watch_punches.h"
#include "device/device_configurator.h"
#include "settings/settings.h"
#include "text/text_forms.h"
#include "window/app.h"
#include "window/prompter.h"
#include "zk/stop_request.h"

namespace {
// Both captions are UTF-8 bytes, so they go through QString::fromUtf8 wherever the button's text
// is set.
constexpr const char* kStartWatching = "👁 Watch live punches";
constexpr const char* kStopWatching = "■ Stop watching";
}  // namespace

SectionPunchBackfill::SectionPunchBackfill(App& app) : app_(app) {
    QGridLayout* grid = app.add_section(QStringLiteral("⑤ Pull Historical Punches (backfill from device buffer)"));
    grid->addWidget(new QLabel(QStringLiteral("Quick range:")), 0, 0, Qt::AlignLeft);
    auto* presets = new QWidget;
    auto* presets_layout = new QHBoxLayout(presets);
    presets_layout->setContentsMargins(6, 0, 0, 0);
    presets_layout->setSpacing(4);
    // The number is what apply_preset takes: none and -1 are special cases, 0 is today, and a
    // positive number counts days back.
    const std::pair<const char*, std::optional<int>> kPresets[] = {
        {"All", std::nullopt}, {"Today", 0}, {"Last 7d", 7}, {"Last 30d", 30}, {"This month", -1}};
    for (const auto& [caption, days] : kPresets) {
        auto* button = new QPushButton(QString::fromUtf8(caption));
        set_button_width(button, 10);
        presets_layout->addWidget(button);
        // The init-capture copies days because a structured binding cannot be captured by name
        // before C++20. The button is the connection's context, so the connection ends with it;
        // the closure holds this, so the section must live as long as its buttons can be clicked.
        QObject::connect(button, &QPushButton::clicked, button, [this, days = days] { apply_preset(days); });
    }
    presets_layout->addStretch(1);
    grid->addWidget(presets, 0, 1, 1, 3, Qt::AlignLeft);

    // Lays out one label, entry and hint in the given row and returns the entry, which is the only
    // one of the three needed later. top pushes the label and hint down from the row above, and
    // the entry is aligned to the bottom to stay level with them.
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
    from_edit = date_row(1, QStringLiteral("From date:"), QStringLiteral("(YYYY-MM-DD, blank = no lower bound)"), 8);
    to_edit = date_row(2, QStringLiteral("To date:"), QStringLiteral("(YYYY-MM-DD, blank = up to now)"), 4);

    auto* pull = new QPushButton(QStringLiteral("📥 Pull Punches Now"));
    set_button_width(pull, 24);
    grid->addWidget(pull, 3, 0, 1, 2, Qt::AlignLeft);
    auto* preview = new QPushButton(QStringLiteral("📋 Preview (count only, don't upload)"));
    set_button_width(preview, 32);
    grid->addWidget(with_left_padding(preview, 6), 3, 2, Qt::AlignLeft);
    grid->setRowMinimumHeight(3, pull->sizeHint().height() + 10);
    // A pull reads the token from the settings, so the click waits until the token has been read.
    // The preview and the two saves below use no token and start at once.
    QObject::connect(pull, &QPushButton::clicked, pull,
                     [this] { app_.session().when_settings_loaded("pull", [this] { action_pull_history(); }); });
    QObject::connect(preview, &QPushButton::clicked, preview, [this] { action_pull_preview(); });
    auto* save_csv = new QPushButton(QStringLiteral("💾 Save as CSV…"));
    set_button_width(save_csv, 18);
    grid->addWidget(with_left_padding(save_csv, 6), 3, 3, Qt::AlignLeft);
    QObject::connect(save_csv, &QPushButton::clicked, save_csv, [this] { action_save_csv(); });
    // A row of its own: beside the three above it would widen the form past the window.
    watch_button = new QPushButton(QString::fromUtf8(kStartWatching));
    set_button_width(watch_button, 20);
    grid->addWidget(watch_button, 4, 0, 1, 2, Qt::AlignLeft);
    grid->setRowMinimumHeight(4, watch_button->sizeHint().height() + 6);
    QObject::connect(watch_button, &QPushButton::clicked, watch_button, [this] { action_toggle_watch(); });
    // A site without a way to the server: the punches are carried in a file and uploaded elsewhere.
    auto* save_file = new QPushButton(QStringLiteral("💾 Save for later upload…"));
    set_button_width(save_file, 24);
    grid->addWidget(with_left_padding(save_file, 6), 4, 2, Qt::AlignLeft);
    QObject::connect(save_file, &QPushButton::clicked, save_file, [this] { action_save_for_upload(); });
    auto* upload_file = new QPushButton(QStringLiteral("📤 Upload saved punches…"));
    set_button_width(upload_file, 24);
    grid->addWidget(with_left_padding(upload_file, 6), 4, 3, Qt::AlignLeft);
    QObject::connect(upload_file, &QPushButton::clicked, upload_file,
                     [this] { app_.session().when_settings_loaded("upload", [this] { action_upload_saved(); }); });

    pull_status_label = new QLabel(QStringLiteral("Ready."));
    pull_status_label->setTextFormat(Qt::PlainText);
    pull_status_label->setStyleSheet(QStringLiteral("color: #0066cc;"));
    QFont italic = ui_font(9);
    italic.setItalic(true);
    pull_status_label->setFont(italic);
    pull_status_label->setContentsMargins(0, 8, 0, 0);
    grid->addWidget(pull_status_label, 5, 0, 1, 4, Qt::AlignLeft);

    // Reading a full buffer takes minutes on a real terminal: the bar shows that work goes on.
    pull_progress = new QProgressBar;
    pull_progress->setTextVisible(true);
    pull_progress->setFixedWidth(char_width(pull_progress, 60));
    // Hidden until the first progress report shows it; the jobs that read or upload hide it again
    // when they end.
    pull_progress->hide();
    grid->addWidget(pull_progress, 6, 0, 1, 4, Qt::AlignLeft);
}

// Only fills the two fields and the status line; nothing is read until an action button is
// pressed. The special values are handled first, so the arithmetic at the end sees just a plain
// count of days.
void SectionPunchBackfill::apply_preset(std::optional<int> days) {
    const text::LocalDateTime now = app_.session().clock()();
    const std::string today = text::format_date(now);
    auto set = [&](const std::string& from, const std::string& to, const std::string& status) {
        from_edit->setText(QString::fromStdString(from));
        to_edit->setText(QString::fromStdString(to));
        pull_status_label->setText(QString::fromStdString(status));
    };
    if (!days) return set("", "", "Range: All punches in device buffer");
    if (*days == 0) return set(today, today, "Range: Today (" + today + ")");
    if (*days == -1) {
        const std::string first = text::format_date({now.year, now.month, 1});
        return set(first, today, "Range: This month (" + first + " to today)");
    }
    // A day in microseconds: 24 × 60 × 60 × 1,000,000. With 7 days on 2024-03-10, From becomes
    // 2024-03-03 and To 2024-03-10. The constant is 64-bit so that the product is too: even one
    // day is beyond a 32-bit int.
    const std::int64_t day_micros = 86'400'000'000LL;
    const std::string from =
        text::format_date(text::from_naive_micros(text::to_naive_micros(now) - *days * day_micros));
    set(from, today, "Range: Last " + std::to_string(*days) + " days (" + from + " to today)");
}

// The result has two layers: an empty outer optional means the text was refused, an empty inner
// one means no bound. Callers test the outer layer with !from, then pass *from on as the bound.
std::optional<SectionPunchBackfill::DateBound> SectionPunchBackfill::validate_date(const QString& field,
                                                                                   const std::string& label) {
    const std::string s = text::trimmed(field.toStdString());
    // Must return DateBound{} and not std::nullopt: the latter would turn a blank field into a
    // refusal, without a box to explain it.
    if (s.empty()) return DateBound{};
    // The parse is only a test; the trimmed text itself is what is passed on.
    if (text::parse_date_bound(s)) return DateBound{s};
    app_.prompter().show_error(QStringLiteral("Invalid date"),
                               QString::fromStdString(actions::invalid_date_text(label, s)));
    return std::nullopt;
}

// Makes a new reporter for each action. The progress closure takes a copy of show, since show is a
// local that is gone once this returns.
Reporter SectionPunchBackfill::reporter() {
    auto show = [this](const QString& format, std::uint64_t done, std::uint64_t total) {
        // The bar counts in ints: large byte counts are scaled to thousandths.
        const bool scale = total > 1'000'000'000;
        // A bar that grows paints itself, and everything else waiting to be painted, at once; with its
        // updates off for the change it is painted with the rest of the batch's changes instead.
        pull_progress->setUpdatesEnabled(false);
        // While reading, Qt replaces %p with the percentage. The upload text has its counts filled
        // in beforehand, so it gives the true numbers even when the bar is scaled.
        pull_progress->setFormat(format);
        // For a total of 4,000,000,000 with 1,000,000,000 done, the range is 0 to 1000 and the
        // value 250. The unscaled total would not fit an int. A total of 0 is not scaled, so
        // nothing is divided by zero, and Qt shows a 0 to 0 range as a busy bar.
        pull_progress->setRange(0, static_cast<int>(scale ? 1000 : total));
        pull_progress->setValue(static_cast<int>(scale ? done * 1000 / total : done));
        pull_progress->setUpdatesEnabled(true);
        pull_progress->show();
    };
    return app_.reporter([this](const std::string& text) { pull_status_label->setText(QString::fromStdString(text)); },
                         [show](ProgressStage stage, std::uint64_t done, std::uint64_t total) {
                             if (stage == ProgressStage::Upload)
                                 show(QStringLiteral("Uploading: %1 of %2 chunks answered").arg(done).arg(total), done,
                                      total);
                             else
                                 show(QStringLiteral("Reading the device buffer… %p%"), done, total);
                         });
}

void SectionPunchBackfill::hide_progress() { pull_progress->hide(); }

// The dates are checked before the device is made, because make_device stops a running live watch:
// a mistyped date leaves the watch alone.
std::optional<SectionPunchBackfill::BufferRead> SectionPunchBackfill::range_and_device() {
    const auto from = validate_date(from_edit->text(), "From date");
    if (!from) return std::nullopt;
    const auto to = validate_date(to_edit->text(), "To date");
    if (!to) return std::nullopt;
    // make_device gives a unique_ptr; it is held as a shared_ptr so that the job's closure and the
    // call that starts the job can each have a copy.
    std::shared_ptr<DeviceConfigurator> cfg = app_.session().make_device();
    if (!cfg) return std::nullopt;
    return BufferRead{actions::DateRange(*from, *to), std::move(cfg)};
}

void SectionPunchBackfill::action_pull_preview() {
    const auto read = range_and_device();
    if (!read) return;
    Reporter ui = reporter();
    actions::announce_preview(read->range, ui);
    // The closure copies the device and the range, since read is gone when the worker runs. Inside
    // it, ui is the worker's reporter and not the one made above.
    app_.start_stoppable(
        "the preview", ui,
        [this, cfg = read->cfg, range = read->range](Reporter& ui, const auto&) {
            actions::preview(*cfg, range, ui);
            // Widgets may be touched on the UI thread only, so the worker sends the hiding of the
            // bar there.
            ui.on_ui([this] { hide_progress(); });
        },
        read->cfg);
}

void SectionPunchBackfill::action_save_csv() {
    const auto read = range_and_device();
    if (!read) return;
    const std::string suggested =
        "punches-" + read->cfg->ip + "-" + text::format_date(app_.session().clock()()) + ".csv";
    const auto path = app_.prompter().ask_save_path(
        QStringLiteral("Save punches as CSV"), QString::fromStdString(suggested), QStringLiteral("CSV files (*.csv)"));
    // A cancelled dialog ends here, before anything is announced or started.
    if (!path) return;
    Reporter ui = reporter();
    actions::announce_save_csv(read->range, ui);
    app_.start_stoppable(
        "saving as CSV", ui,
        [this, cfg = read->cfg, range = read->range, path = path->toStdString()](Reporter& ui, const auto&) {
            const auto result = actions::save_csv(*cfg, range, path, ui);
            // Only the error text is copied out: result is a local of the worker and may be gone
            // by the time the UI thread runs this.
            ui.on_ui([this, why = result.write_error] {
                hide_progress();
                if (why) app_.show_error(QStringLiteral("Save as CSV"), QString::fromStdString(*why));
            });
        },
        read->cfg);
}

// Takes the same path as the CSV save but needs neither server nor token, so it works where no
// server settings are saved.
void SectionPunchBackfill::action_save_for_upload() {
    const auto read = range_and_device();
    if (!read) return;
    const std::string suggested =
        "punches-" + read->cfg->ip + "-" + text::format_date(app_.session().clock()()) + ".json";
    const auto path =
        app_.prompter().ask_save_path(QStringLiteral("Save punches for later upload"),
                                      QString::fromStdString(suggested), QStringLiteral("Punch files (*.json)"));
    if (!path) return;
    Reporter ui = reporter();
    actions::announce_save_punches(read->range, ui);
    // The save dialog has asked before replacing a file, whatever it holds.
    app_.start_stoppable(
        "saving for later upload", ui,
        [this, cfg = read->cfg, range = read->range, path = path->toStdString(), clock = app_.session().clock()](
            Reporter& ui, const auto&) {
            // The program name and APP_VERSION are joined as adjacent string literals, so the
            // macro must stay a quoted string. The clock is a copy taken on the UI thread, because
            // the session may not be used from a worker.
            actions::save_punches(*cfg, range, path, true, "Tarvexa " APP_VERSION, clock, ui);
            ui.on_ui([this] { hide_progress(); });
        },
        read->cfg);
}

// Needs no terminal, so it makes no device and leaves a live watch running. Having no device to
// hand over at the start, it passes the job's stop request to the upload itself.
void SectionPunchBackfill::action_upload_saved() {
    Session& session = app_.session();
    const auto server = session.saved_server();
    if (!server) return;
    const QStringList picked =
        app_.prompter().ask_open_paths(QStringLiteral("Upload saved punches"), QStringLiteral("Punch files (*.json)"));
    if (picked.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& p : picked) paths.push_back(p.toStdString());
    app_.log("\n=== Upload saved punches ===");
    session.warn_once_if_plain_http(server->url);
    Reporter ui = reporter();
    ui.set_status("● Uploading...");
    app_.start_stoppable(
        "the upload", ui,
        [this, paths, server = *server, make_client = session.server_client()](Reporter& ui, const JobContext& job) {
            actions::upload_punch_files(paths, server, make_client, job.stop(), ui);
            ui.on_ui([this] { hide_progress(); });
        });
}

// Checks in the order settings, dates, whole-buffer question, device. It does not use
// range_and_device because the question has to come between the dates and the device, and each
// refusal gets its own log line. Answering No therefore leaves a live watch running.
void SectionPunchBackfill::action_pull_history() {
    app_.log("\n=== Pull historical punches (clicked) ===");
    // Covers the steps of the click itself, up to starting the worker; the pull runs later,
    // outside this block.
    try {
        Reporter ui = reporter();
        const actions::ServerAccess server{text::base_url(app_.session().settings().url()),
                                           text::trimmed(app_.session().settings().token())};
        if (!actions::check_pull_settings(server, ui)) {
            app_.prompter().show_error(QStringLiteral("Missing config"),
                                       QStringLiteral("HRMS Server URL and Sync API Token must be set in section ①."));
            return;
        }
        app_.session().warn_once_if_plain_http(server.url);
        const auto from = validate_date(from_edit->text(), "From date");
        if (!from) {
            app_.log("  ✗ From date invalid");
            return;
        }
        const auto to = validate_date(to_edit->text(), "To date");
        if (!to) {
            app_.log("  ✗ To date invalid");
            return;
        }
        const actions::DateRange range(*from, *to);
        actions::announce_pull_range(range, ui);
        if (const auto question = actions::whole_buffer_question(range)) {
            app_.log("  (no date range — confirmation dialog shown)");
            if (!app_.prompter().ask(*question)) {
                app_.log("  ✗ User cancelled (clicked No)");
                pull_status_label->setText(QStringLiteral("Cancelled — click a preset and try again."));
                return;
            }
        }
        std::shared_ptr<DeviceConfigurator> cfg = app_.session().make_device();
        if (!cfg) {
            app_.log("  ✗ Could not build configurator (check device IP in section ②)");
            return;
        }
        app_.log("  Configurator built — device IP: " + cfg->ip);
        actions::announce_pull(ui);
        app_.log("  Starting background pull thread...");
        app_.start_stoppable(
            "the pull", ui,
            [this, cfg, server, range, make_client = app_.session().server_client()](Reporter& ui, const auto&) {
                actions::pull(*cfg, server, range, make_client, ui);
                ui.on_ui([this] { hide_progress(); });
            },
            cfg);
    } catch (const std::exception& e) {
        app_.log(std::string("  ✗ Pull failed (handler exception): ") + e.what());
        std::string detail = std::string(typeid(e).name()) + ": " + e.what();
        // Indents the lines after the first by two spaces. The search resumes at + 3, past the
        // newline and the two spaces just put in: "a\nb" has its newline at 1, gets the spaces at
        // 2 and 3, and goes on from 4, the "b".
        for (auto at = detail.find('\n'); at != std::string::npos; at = detail.find('\n', at + 3))
            detail.insert(at + 1, "  ");
        app_.log("  " + detail);
        app_.set_status("● Failed");
        pull_status_label->setText(QString::fromStdString(std::string("Error: ") + e.what()));
    }
}

// Stopping does not change the caption here; the ending worker does that below. The session
// forgets the watch at once, so a click in between starts a new one.
void SectionPunchBackfill::action_toggle_watch() {
    if (app_.session().watching()) {
        app_.session().stop_live_watch("stopped by the user");
        return;
    }
    std::shared_ptr<DeviceConfigurator> cfg = app_.session().make_device();
    if (!cfg) return;
    watch_button->setText(QString::fromUtf8(kStopWatching));
    Reporter ui = reporter();
    actions::announce_watch(*cfg, ui);
    // The session keeps the stop request that start_worker returns, and the end of the watch is
    // matched against it by pointer, so it has to be the same object that job.stop() gives.
    app_.session().set_live_watch(app_.start_worker(ui, [this, cfg](Reporter& ui, const JobContext& job) {
        const std::shared_ptr<zk::StopRequest>& stop = job.stop();
        actions::watch_punches(*cfg, stop, std::nullopt, ui);
        // Capturing stop copies the shared_ptr although it is a reference here, which keeps the
        // request alive until the comparison is made.
        ui.on_ui([this, stop] {
            app_.session().live_watch_ended(stop);
            // A new watch may have started meanwhile: its button stays.
            if (!app_.session().watching()) watch_button->setText(QString::fromUtf8(kStartWatching));
        });
    }));
}
