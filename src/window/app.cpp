#include "window/app.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <condition_variable>
#include <mutex>

#include "actions/build_config.h"
#include "actions/clock_check.h"
#include "actions/support_report.h"
#include "reporting/hand_over.h"
#include "reporting/launcher.h"
#include "settings/activity_log_file.h"
#include "settings/atomic_file.h"
#include "settings/credential_store.h"
#include "settings/settings.h"
#include "text/report.h"
#include "text/text_forms.h"
#include "window/prompter.h"
#include "window/window_geometry.h"
#include "zk/stop_request.h"

namespace {

// A worker's updates reach the window at most twenty times a second, each batch painted once. Painting
// the log once per line took more CPU than the whole pull's own work; a twentieth of a second is still
// too short for anyone to notice.
constexpr int kFrameMs = 50;

// How long the window waits for the credential store before it shows: an unlocked store answers in a
// few milliseconds; one that asks for a password or hangs would keep the window from showing.
constexpr int kSavedTokenWaitMs = 1000;

// The wheel scrolls the form wherever the pointer is in the window, the Activity log included.
class WheelToForm : public QObject {
public:
    WheelToForm(QWidget* window, QScrollArea* area) : QObject(window), window_(window), area_(area) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != window_) return false;
        const int units = wheel_scroll_units(static_cast<QWheelEvent*>(event)->angleDelta().y());
        QScrollBar* bar = area_->verticalScrollBar();
        bar->setValue(bar->value() + units * area_->viewport()->height() / 10);
        return true;
    }

private:
    QWidget* window_;
    QScrollArea* area_;
};

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

namespace {
// The first of families this system has, at points; the hint picks a look-alike when it has none.
QFont font_of(const QStringList& families, QFont::StyleHint hint, int points) {
    QFont f(families.front(), points);
    f.setFamilies(families);
    f.setStyleHint(hint);
    return f;
}
}  // namespace

QFont ui_font(int points) {
    return font_of({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Tahoma")},
                   QFont::SansSerif, points);
}

QFont mono_font(int points) {
    return font_of({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                    QStringLiteral("Courier New")},
                   QFont::Monospace, points);
}

int char_width(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).averageCharWidth() * chars + 12;
}

void set_button_width(QWidget* button, int chars) {
    button->setFixedWidth(std::max(char_width(button, chars), button->sizeHint().width()));
}

QWidget* with_left_padding(QWidget* widget, int pixels) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(pixels, 0, 0, 0);
    layout->addWidget(widget);
    return holder;
}

App::App(QWidget* root, std::unique_ptr<Settings> settings, std::unique_ptr<Prompter> prompter)
    : root_(root),
      prompter_(prompter ? std::move(prompter) : std::make_unique<MessageBoxPrompter>(root)),
      handover_(std::make_shared<HandOver>(kFrameMs)),
      launcher_(std::make_unique<Launcher>()),
      session_(std::make_unique<Session>(
          settings
              ? std::move(settings)
              : std::make_unique<Settings>(config_file_beside_program(), std::make_shared<KeychainCredentialStore>(),
                                           DEFAULT_HRMS_URL, Settings::TokenLoad::Later),
          [this](const std::string& line) { log(line); })) {
    root_->setWindowTitle(QStringLiteral("Tarvexa  v") + APP_VERSION);
    const QRect screen = root_->screen() ? root_->screen()->geometry() : QRect(0, 0, 1280, 1024);
    const QRect place = initial_window_geometry(screen.width(), screen.height());
    // (x, y) is where the frame goes, title bar included, as a desktop places windows; setGeometry would
    // put the client area there and push the title bar off a small screen.
    root_->resize(place.size());
    root_->move(place.topLeft());
    root_->setMinimumSize(560, 400);
    build_frame();
    write_welcome_text();
    read_saved_token();
}

void App::read_saved_token() {
    if (session_->settings().token_loaded()) return;
    // The store is read on a worker and waited for a moment, so that the window shows the saved token
    // when it appears. A store slower than that (a keyring asking for its password, a hung service)
    // answers into a window that is already up: the token then arrives through the hand-over.
    struct Answer {
        std::mutex mutex;
        std::condition_variable came;
        std::optional<Settings::StoredToken> stored;
        bool gave_up = false;  // the window went on without it
    };
    auto answer = std::make_shared<Answer>();
    start_worker([this, answer, reading = std::make_shared<Settings>(session_->settings())](Reporter& ui, const auto&) {
        Settings::StoredToken stored = reading->read_stored_token();
        {
            const std::lock_guard lock(answer->mutex);
            if (!answer->gave_up) {
                answer->stored = std::move(stored);
                answer->came.notify_all();
                return;
            }
        }
        ui.on_ui([this, stored = std::move(stored)]() mutable {
            // What waited for the token (a click's action) runs after the hand-over's batch, not inside it.
            outside_hand_over([this, stored = std::move(stored)]() mutable { take_saved_token(std::move(stored)); });
        });
    });
    std::unique_lock lock(answer->mutex);
    if (answer->came.wait_for(lock, std::chrono::milliseconds(kSavedTokenWaitMs),
                              [&] { return answer->stored.has_value(); })) {
        Settings::StoredToken stored = std::move(*answer->stored);
        lock.unlock();
        take_saved_token(std::move(stored));
        return;
    }
    answer->gave_up = true;
}

void App::take_saved_token(Settings::StoredToken stored) {
    session_->settings().take_stored_token(std::move(stored));
    session_->token_loaded();
}

App::~App() { close_hand_over(); }

void App::close_hand_over() {
    // A live watch would otherwise hold its connection on after the window is gone.
    session_->end_live_watch();
    // Workers still running report into a closed hand-over from now on.
    handover_->close();
}

void App::build_frame() {
    auto* outer = new QVBoxLayout(root_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* menus = new QMenuBar(root_);
    QMenu* help = menus->addMenu(QStringLiteral("Help"));
    QAction* report = help->addAction(QStringLiteral("Save a support report…"));
    QObject::connect(report, &QAction::triggered, root_, [this] { save_support_report(); });
    outer->setMenuBar(menus);

    form_area_ = new QScrollArea(root_);
    form_area_->setFrameShape(QFrame::NoFrame);
    form_area_->setWidgetResizable(true);  // the sections stretch across; only vertical scrolling
    form_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    form_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget;
    body_ = new QVBoxLayout(body);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    form_area_->setWidget(body);
    outer->addWidget(form_area_, 1);
    body_->addStretch(1);  // sections go above it, so they keep their height when the window grows

    auto* header = new QWidget;
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(16, 12, 16, 12);
    auto* title = new QLabel(QStringLiteral("Tarvexa"));
    QFont title_font = ui_font(16);
    title_font.setBold(true);
    title->setFont(title_font);
    status_label_ = new QLabel(QStringLiteral("● Idle"));
    status_label_->setTextFormat(Qt::PlainText);
    status_label_->setFont(ui_font(10));
    status_label_->setStyleSheet(QStringLiteral("color: #666;"));
    header_layout->addWidget(title);
    header_layout->addStretch(1);
    header_layout->addWidget(status_label_);
    stop_button_ = new QPushButton(QStringLiteral("■ Stop"));
    stop_button_->setToolTip(QStringLiteral("Stop the job that is running"));
    stop_button_->setAutoDefault(false);
    stop_button_->hide();
    QObject::connect(stop_button_, &QPushButton::clicked, stop_button_, [this] { stop_job(); });
    header_layout->addWidget(stop_button_);
    body_->insertWidget(body_->count() - 1, header);

    // The Activity log stays outside the scrolling area; both share extra height evenly.
    auto* activity_holder = new QWidget;
    auto* holder_layout = new QVBoxLayout(activity_holder);
    holder_layout->setContentsMargins(14, 0, 14, 14);
    auto* activity = new QGroupBox(QStringLiteral("Activity"));
    auto* activity_layout = new QVBoxLayout(activity);
    activity_layout->setContentsMargins(8, 6, 8, 6);
    log_text_ = new QPlainTextEdit;
    // The log only grows: an undo history of every appended line would grow with it for nothing.
    log_text_->setUndoRedoEnabled(false);
    log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text_->setFont(mono_font(9));
    // Coloured through its palette rather than a style sheet: the log is then opaque, and painting a new
    // line leaves the widgets beneath it alone.
    QPalette dark = log_text_->palette();
    dark.setColor(QPalette::Base, QColor(0x0a, 0x0a, 0x0a));
    dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    log_text_->setPalette(dark);
    log_text_->setMinimumHeight(QFontMetrics(log_text_->font()).lineSpacing() * 10 + 12);
    activity_layout->addWidget(log_text_);
    holder_layout->addWidget(activity);
    outer->addWidget(activity_holder, 1);

    wheel_filter_ = new WheelToForm(root_, form_area_);
    qApp->installEventFilter(wheel_filter_);
}

QGridLayout* App::add_section(const QString& title) {
    auto* holder = new QWidget;
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(14, 0, 14, 8);
    auto* frame = new QGroupBox(title);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(14, 10, 14, 10);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(3, 1);
    holder_layout->addWidget(frame);
    body_->insertWidget(body_->count() - 1, holder);
    return grid;
}

QLineEdit* App::add_row(QGridLayout* parent, int r, const QString& label, int width, const QString& hint,
                        const QString& show) {
    auto* caption = new QLabel(label);
    caption->setFixedWidth(char_width(caption, 14));
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setContentsMargins(0, 2, 6, 2);
    parent->addWidget(caption, r, 0, Qt::AlignRight);
    auto* entry = new QLineEdit;
    entry->setFixedWidth(char_width(entry, width));
    if (!show.isEmpty()) {
        entry->setEchoMode(QLineEdit::Password);
        entry->setStyleSheet(QStringLiteral("lineedit-password-character: %1;").arg(show.at(0).unicode()));
    }
    parent->addWidget(entry, r, 1, Qt::AlignLeft);
    if (!hint.isEmpty()) {
        auto* hint_label = new QLabel(hint);
        hint_label->setStyleSheet(QStringLiteral("color: #888;"));
        hint_label->setContentsMargins(8, 0, 0, 0);
        parent->addWidget(hint_label, r, 2, Qt::AlignLeft);
    }
    return entry;
}

void App::write_welcome_text() {
    for (const char* line :
         // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, the version pasted in
         {"Tarvexa v" APP_VERSION " ready.", "",
          "Workflow for new device onboarding:", "  ① Set HRMS URL and API Token (one-time)",
          "  ② Connect to device on LAN, read its serial", "  ③ Pick which HRMS device record this is, click Register",
          "  ④ Push ADMS settings — also auto-applies IST timezone fix",
          "     Device reboots, starts pushing live to HRMS", "",
          "For existing devices showing wrong time (+2:30 ahead):",
          "  • Use 'Fix Time Bug' button — fixes TZAdj=8 → 5.5 and reboots", ""})
        log(line);
}

void App::log(const std::string& msg) {
    // Called on the UI thread, the entry must show even if the caller keeps the thread busy; from a
    // worker it arrives through the event loop, which paints it (with whatever else arrived) next.
    handover_->post([this, msg, paint_now = handover_->on_owner_thread()] { append_log(msg, paint_now); });
}

void App::append_log(const std::string& msg, bool paint_now) {
    activity_log::append("Tarvexa", msg);
    QTextCursor cursor(log_text_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(qs(text::format_time_of_day(text::local_now()) + "  " + msg + "\n"));
    log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
    // Shows the entry at once even while the UI thread is busy; no user input is processed here.
    if (paint_now)
        log_text_->viewport()->repaint();
    else
        log_text_->viewport()->update();
}

void App::set_status(const std::string& text) {
    handover_->post([this, text] { status_label_->setText(qs(text)); });
}

bool App::settled() const { return workers_running() == 0 && !handover_->pending() && put_off_ == 0; }

bool App::in_hand_over() const { return handover_->applying_queue(); }

void App::show_error(const QString& title, const QString& text) {
    outside_hand_over([this, title, text] { prompter_->show_error(title, text); });
}

void App::outside_hand_over(std::function<void()> then) {
    if (!in_hand_over()) return then();
    ++put_off_;
    QTimer::singleShot(0, root_, [this, then = std::move(then)] {
        --put_off_;
        then();
    });
}

void App::save_support_report() {
    const auto path = prompter_->ask_save_path(
        QStringLiteral("Save a support report"),
        QStringLiteral("tarvexa-report-") + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".txt"),
        QStringLiteral("Text files (*.txt)"));
    if (!path) return;
    const Settings& settings = session_->settings();
    actions::SupportReportFacts facts{"Tarvexa " APP_VERSION, settings.url(), !settings.token().empty(),
                                      settings.store_problem(), settings.token()};
    // The kept log is read and the file written on a worker: a slow disk never holds the window.
    start_worker([facts, path = path->toStdString()](Reporter& ui, const auto&) {
        try {
            write_file_atomically(path, actions::support_report_text(facts, activity_log::last_lines(500),
                                                                     activity_log::last_records(20000)));
            ui.log("Support report → " + native_path(path) + " (the token is never in it; URLs are masked)");
        } catch (const FileWriteError& e) {
            ui.log(text::marked(text::Severity::Error, std::string("Could not write the report: ") + e.what()));
        }
    });
}

void App::check_clock_then(std::function<void()> then) {
    const auto server = session_->clock_server();
    const int zone = actions::this_computers_zone_minutes();
    // Known without asking (no server, or its time seen a moment ago): decided here, at once.
    if (const auto known = actions::clock_check_known_now(server, zone)) return go_ahead_unless_refused(*known, then);
    // Only the server can tell: it is asked on a worker, and the action goes on when it has answered.
    start_worker([this, server, zone, make_client = session_->server_client(), then = std::move(then)](Reporter& ui,
                                                                                                       const auto&) {
        const auto check = actions::check_this_computers_clock(server, make_client, zone);
        ui.on_ui(
            [this, check, then] { outside_hand_over([this, check, then] { go_ahead_unless_refused(check, then); }); });
    });
}

void App::go_ahead_unless_refused(const actions::ComputerClockCheck& check, const std::function<void()>& then) {
    // Nothing is said when nothing is wrong, a clock that could not be checked included: the action's
    // own lines follow as they always do.
    const auto question = check.question();
    if (!question) return then();
    for (const std::string& problem : check.problems) log(text::marked(text::Severity::Warning, problem));
    if (!prompter_->ask(*question)) {
        log("✗ Nothing written: this computer's clock or time zone is off.");
        return;
    }
    then();
}

QString App::status_text() const { return status_label_->text(); }

QString App::log_contents() const { return log_text_->toPlainText(); }

Reporter App::reporter(std::function<void(const std::string&)> detail,
                       std::function<void(ProgressStage, std::uint64_t, std::uint64_t)> progress) {
    // Run only through the hand-over, which is closed before this App goes. A line reported from the UI
    // thread itself paints at once, as log() does.
    return Reporter(handover_,
                    {[this](const std::string& msg) { append_log(msg, !handover_->applying_queue()); },
                     [this](const std::string& text) { status_label_->setText(qs(text)); }, std::move(detail),
                     std::move(progress), [](const text::Record& r) { activity_log::keep_record("Tarvexa", r); }});
}

std::shared_ptr<zk::StopRequest> App::start_worker(Reporter ui, Work work) {
    return launcher_->start(
        [work = std::move(work), ui = std::move(ui)](const JobContext& job) mutable { work(ui, job); });
}

std::shared_ptr<zk::StopRequest> App::start_stoppable(const std::string& what, Reporter ui, Work work,
                                                      std::shared_ptr<DeviceConfigurator> device) {
    auto stop =
        start_worker(std::move(ui), [this, work = std::move(work), device](Reporter& ui, const JobContext& job) {
            if (device) device->stop_reading = job.stop();
            work(ui, job);
            const std::shared_ptr<zk::StopRequest>& stop = job.stop();
            // Posted from the worker: it runs on the UI thread after everything the job reported.
            ui.on_ui([this, stop] {
                if (stoppable_ != stop) return;
                stoppable_.reset();
                stop_button_->hide();
            });
        });
    stoppable_ = stop;
    stoppable_what_ = what;
    stop_button_->setEnabled(true);
    stop_button_->show();
    return stop;
}

void App::stop_job() {
    if (!stoppable_ || stoppable_->requested()) return;
    log("■ Stop requested: " + stoppable_what_ + " stops at its next step.");
    stoppable_->request();
    stop_button_->setEnabled(false);
}

int App::workers_running() const { return launcher_->busy(); }

std::shared_ptr<const std::atomic<int>> App::worker_count() const { return launcher_->busy_count(); }
