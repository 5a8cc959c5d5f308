// Section ①: the HRMS server's URL and sync token, kept between runs.
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app/app.h"
#include "app/build_config.h"
#include "app/prompter.h"
#include "settings/settings.h"
#include "text/text_forms.h"

// Builds the form for the HRMS address and API token, fills it from the stored settings and saves
// it on a click. The button leads to action_save_settings, which cleans and checks both fields
// before it changes any setting, so a rejected entry leaves the stored values alone.
void App::build_section_server_settings() {
    QGridLayout* grid = add_section(QStringLiteral("① HRMS Server"));
    url_var = _row(grid, 0, QStringLiteral("HRMS URL:"), 44, QStringLiteral("(e.g. " DEFAULT_HRMS_URL ")"));
    url_var->setText(QString::fromStdString(settings->url()));
    token_var = _row(grid, 1, QStringLiteral("API Token:"), 44,
                     QStringLiteral("(SYNC_API_TOKEN from server config — paste once, saved)"), QStringLiteral("*"));
    token_var->setText(QString::fromStdString(settings->token()));
    auto* save = new QPushButton(QStringLiteral("Save HRMS Settings"));
    save->setFixedWidth(char_width(save, 22));
    grid->addWidget(save, 2, 1, Qt::AlignLeft);
    grid->setRowMinimumHeight(2, save->sizeHint().height() + 6);
    // The button is also the context object, so the connection ends when the button is destroyed.
    QObject::connect(save, &QPushButton::clicked, save, [this] { action_save_settings(); });
}

void App::action_save_settings() {
    std::string url = text::trimmed(url_var->text().toStdString());
    while (!url.empty() && url.back() == '/') url.pop_back();
    const std::string tok = text::trimmed(token_var->text().toStdString());
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        prompter_->show_error(QStringLiteral("Bad URL"), QStringLiteral("URL must start with http:// or https://"));
        return;
    }
    if (tok.empty()) {
        prompter_->show_error(QStringLiteral("Missing token"), QStringLiteral("Paste the SYNC_API_TOKEN."));
        return;
    }
    // Both values are set before the write, so they stay in the settings object even if save()
    // throws.
    settings->set_url(url);
    settings->set_token(tok);
    try {
        settings->save();
    } catch (const SettingsSaveError& e) {
        prompter_->show_error(QStringLiteral("Save failed"), QString::fromStdString(e.what()));
        log(std::string("✗ Could not save HRMS settings: ") + e.what());
        return;
    }
    const QString full_path =
        QDir::toNativeSeparators(QFileInfo(QString::fromStdString(settings->path)).absoluteFilePath());
    log("Saved HRMS settings → " + full_path.toStdString());
}
