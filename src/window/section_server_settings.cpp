#include "window/section_server_settings.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include "actions/build_config.h"
#include "actions/save_server_settings.h"
#include "settings/settings.h"
#include "window/app.h"
#include "window/prompter.h"

SectionServerSettings::SectionServerSettings(App& app, std::function<void()> after_save)
    : app_(app), after_save_(std::move(after_save)) {
    QGridLayout* grid = app.add_section(QStringLiteral("① HRMS Server"));
    url_edit = app.add_row(grid, 0, QStringLiteral("HRMS URL:"), 44, QStringLiteral("(e.g. " DEFAULT_HRMS_URL ")"));
    url_edit->setText(QString::fromStdString(app.session().settings().url()));
    token_edit =
        app.add_row(grid, 1, QStringLiteral("API Token:"), 44,
                    QStringLiteral("(SYNC_API_TOKEN from server config — paste once, saved)"), QStringLiteral("*"));
    // A credential store slow to answer: the field says it is being read, and takes the token when the
    // answer comes.
    if (!app.session().settings().token_loaded()) {
        token_edit->setEnabled(false);
        token_edit->setPlaceholderText(QStringLiteral("Reading the saved sync token…"));
    }
    app.session().when_settings_loaded(
        "token field",
        [this] {
            token_edit->setPlaceholderText({});
            token_edit->setEnabled(true);
            if (token_edit->text().isEmpty())
                token_edit->setText(QString::fromStdString(app_.session().settings().token()));
        },
        false);
    auto* save = new QPushButton(QStringLiteral("Save HRMS Settings"));
    set_button_width(save, 22);
    grid->addWidget(save, 2, 1, Qt::AlignLeft);
    grid->setRowMinimumHeight(2, save->sizeHint().height() + 6);
    // A save waits for the saved token to be read: read later, it would undo the save for this run.
    QObject::connect(save, &QPushButton::clicked, save,
                     [this] { app_.session().when_settings_loaded("save", [this] { action_save_settings(); }); });
}

void SectionServerSettings::action_save_settings() {
    const auto input = actions::server_settings_input(url_edit->text().toStdString(), token_edit->text().toStdString());
    if (input.problem) {
        app_.prompter().show_error(QString::fromStdString(input.problem->title),
                                   QString::fromStdString(input.problem->text));
        return;
    }
    // The new values are in effect for this run at once, saved or not.
    Settings& settings = app_.session().settings();
    settings.set_url(input.url);
    settings.set_token(input.token);
    // The credential store may take its time (or hang until its time-out): a worker waits for it, on a
    // copy, while the window stays responsive.
    app_.start_worker(
        [this, to_save = std::make_shared<Settings>(settings), url = input.url](Reporter& ui, const auto&) {
            const auto saved = actions::save_server_settings(*to_save, ui);
            ui.on_ui([this, saved, url] {
                if (saved.failed()) {
                    app_.show_error(QStringLiteral("Save failed"), QString::fromStdString(saved.why));
                    return;
                }
                app_.session().warn_once_if_plain_http(url);
                if (after_save_) after_save_();
            });
        });
}
