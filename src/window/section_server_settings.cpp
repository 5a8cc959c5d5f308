#include "window/section_server_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include "actions/build_config.h"
#include "actions/server_access.h"
#include "settings/settings.h"
#include "text/text_forms.h"
#include "window/app.h"
#include "window/prompter.h"

SectionServerSettings::SectionServerSettings(App& app, std::function<void()> after_save)
    : app_(app), after_save_(std::move(after_save)) {
    QGridLayout* grid = app.add_section(QStringLiteral("① HRMS Server"));
    url_edit = app.add_row(grid, 0, QStringLiteral("HRMS URL:"), 44, QStringLiteral("(e.g. " DEFAULT_HRMS_URL ")"));
    url_edit->setText(QString::fromStdString(app.settings->url()));
    token_edit =
        app.add_row(grid, 1, QStringLiteral("API Token:"), 44,
                    QStringLiteral("(SYNC_API_TOKEN from server config — paste once, saved)"), QStringLiteral("*"));
    token_edit->setText(QString::fromStdString(app.settings->token()));
    auto* save = new QPushButton(QStringLiteral("Save HRMS Settings"));
    set_button_width(save, 22);
    grid->addWidget(save, 2, 1, Qt::AlignLeft);
    grid->setRowMinimumHeight(2, save->sizeHint().height() + 6);
    QObject::connect(save, &QPushButton::clicked, save, [this] { action_save_settings(); });
}

void SectionServerSettings::action_save_settings() {
    const std::string url = text::base_url(url_edit->text().toStdString());
    const std::string tok = text::trimmed(token_edit->text().toStdString());
    if (const auto problem = actions::server_settings_problem(url, tok)) {
        app_.prompter().show_error(QString::fromStdString(problem->title), QString::fromStdString(problem->text));
        return;
    }
    // The new values are in effect for this run at once, saved or not.
    Settings& settings = *app_.settings;
    settings.set_url(url);
    settings.set_token(tok);
    // The credential store may take its time (or hang until its time-out): a worker waits for it, on a
    // copy, while the window stays responsive.
    app_.start_worker([this, to_save = std::make_shared<Settings>(settings), url](Reporter& ui, const auto&) {
        try {
            to_save->save();
        } catch (const SettingsSaveError& e) {
            ui.on_ui([this, why = std::string(e.what())] {
                app_.show_error(QStringLiteral("Save failed"), QString::fromStdString(why));
                app_.log("✗ Could not save HRMS settings: " + why);
            });
            return;
        }
        ui.on_ui([this, path = to_save->path, url] {
            const QString full_path =
                QDir::toNativeSeparators(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
            app_.log("Saved HRMS settings → " + full_path.toStdString());
            app_.warn_once_if_plain_http(url);
            if (after_save_) after_save_();
        });
    });
}
