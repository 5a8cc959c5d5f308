#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <future>

#include "app_harness.h"

TEST(ServerSettings, fields_show_the_saved_values) {
    AppHarness fresh;
    EXPECT_EQ(fresh.form->server->url_edit->text(), QStringLiteral("https://hrms.example.com"));
    EXPECT_EQ(fresh.form->server->token_edit->text(), QString());
    EXPECT_EQ(fresh.form->server->token_edit->echoMode(), QLineEdit::Password);

    AppHarness saved(std::string("[hrms]\nurl = https://hrms.acme.in\n"), std::string("tok-1"));
    EXPECT_EQ(saved.form->server->url_edit->text(), QStringLiteral("https://hrms.acme.in"));
    EXPECT_EQ(saved.form->server->token_edit->text(), QStringLiteral("tok-1"));
}

TEST(ServerSettings, bad_input_is_refused_before_anything_is_written) {
    struct Case {
        QString url, token, box, text;
    };
    const std::vector<Case> cases = {
        {"HTTPS://hrms.acme.in", "tok", "Bad URL", "URL must start with http:// or https://"},
        {"ftp://hrms.acme.in", "tok", "Bad URL", "URL must start with http:// or https://"},
        {"https://", "tok", "Bad URL", "URL must start with http:// or https://"},
        {"hrms.acme.in", "", "Bad URL", "URL must start with http:// or https://"},  // both bad: only the URL box
        {"https://hrms.acme.in", "   ", "Missing token", "Paste the SYNC_API_TOKEN."},
        {"https://hrms.acme.in", QString(QChar(0xA0)), "Missing token", "Paste the SYNC_API_TOKEN."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.url + "|" + c.token).toStdString());
        AppHarness h;
        h.form->server->url_edit->setText(c.url);
        h.form->server->token_edit->setText(c.token);
        h.form->server->action_save_settings();
        h.wait_for_workers();
        h.wait_for_workers();
        ASSERT_EQ(h.prompts->shown.size(), 1u);
        EXPECT_EQ(h.prompts->shown[0].title, c.box);
        EXPECT_EQ(h.prompts->shown[0].text, c.text);
        EXPECT_EQ(h.config_text(), "(no file)");
        EXPECT_EQ(h.store->writes, 0);
        EXPECT_TRUE(h.new_lines().isEmpty());
    }
}

TEST(ServerSettings, a_good_save_writes_the_file_and_the_store_and_shows_again_on_the_next_start) {
    AppHarness h;
    h.form->server->url_edit->setText("  https://hrms.acme.in/%7Eapp/// ");
    h.form->server->token_edit->setText("  s3cret-token ");
    h.form->server->action_save_settings();
    h.wait_for_workers();
    EXPECT_TRUE(h.prompts->shown.empty());
    EXPECT_EQ(h.config_text(), "[hrms]\nurl = https://hrms.acme.in/%7Eapp\n\n");
    EXPECT_EQ(h.store->secret, "s3cret-token");
    const QString full_path = QDir::toNativeSeparators(QFileInfo(h.config_file()).absoluteFilePath());
    // The device list is fetched again after a save (the test client refuses the address).
    EXPECT_EQ(h.new_lines(),
              (QStringList{"Saved HRMS settings → " + full_path, "Fetching device list from HRMS...",
                           "✗ Failed to load devices: (test) refused to reach https://hrms.acme.in/%7Eapp: tests "
                           "stay on loopback"}));
    EXPECT_EQ(h.form->server->url_edit->text(),
              QStringLiteral("  https://hrms.acme.in/%7Eapp/// "));  // fields not rewritten
    EXPECT_FALSE(h.app->log_contents().contains("s3cret"));

    h.start();
    EXPECT_EQ(h.form->server->url_edit->text(), QStringLiteral("https://hrms.acme.in/%7Eapp"));
    EXPECT_EQ(h.form->server->token_edit->text(), QStringLiteral("s3cret-token"));
}

TEST(ServerSettings, pasted_no_break_spaces_go_like_blanks) {
    const QString nbsp(QChar(0xA0));
    AppHarness h;
    h.form->server->url_edit->setText(nbsp + "https://hrms.acme.in/" + nbsp + " /" + nbsp);
    h.form->server->token_edit->setText(nbsp + "s3cret-token" + QChar(0x202F));
    h.form->server->action_save_settings();
    h.wait_for_workers();
    EXPECT_TRUE(h.prompts->shown.empty());
    EXPECT_EQ(h.config_text(), "[hrms]\nurl = https://hrms.acme.in\n\n");
    EXPECT_EQ(h.store->secret, "s3cret-token");
}

TEST(ServerSettings, failures_to_write_are_shown_and_logged_without_the_token) {
    struct Case {
        const char* name;
        bool folder_unwritable, store_broken;
        const char* names;  // a word the failure text must hold
    };
    for (const Case& c : {Case{"file", true, false, "config.ini"}, Case{"store", false, true, "credential store"}}) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        if (c.folder_unwritable) {
            QDir(h.dir.path()).mkdir("config.ini");  // a folder where the file should go: cannot be replaced
            h.start();
        }
        h.store->broken = c.store_broken;
        h.form->server->url_edit->setText("https://hrms.acme.in");
        h.form->server->token_edit->setText("s3cret-token");
        h.form->server->action_save_settings();
        h.wait_for_workers();
        h.wait_for_workers();
        ASSERT_EQ(h.prompts->shown.size(), 1u);
        EXPECT_EQ(h.prompts->shown[0].title, QStringLiteral("Save failed"));
        EXPECT_TRUE(h.prompts->shown[0].text.contains(c.names)) << h.prompts->shown[0].text.toStdString();
        const QStringList lines = h.new_lines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0], "✗ Could not save HRMS settings: " + h.prompts->shown[0].text);
        EXPECT_FALSE(h.app->log_contents().contains("s3cret"));
        EXPECT_FALSE(h.prompts->shown[0].text.contains("s3cret"));
        EXPECT_EQ(h.app->session().settings().url(), "https://hrms.acme.in");  // in effect for this run
        EXPECT_EQ(h.app->session().settings().token(), "s3cret-token");
    }
}

// A store that answers only when let go, as a keyring waiting to be unlocked does.
class GatedStore : public MemoryCredentialStore {
public:
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::optional<std::string> read() override {
        opened.wait();
        return MemoryCredentialStore::read();
    }
};

// A credential store that answers at once: the window shows the saved token when it appears, and the
// start-up refresh is on its way.
TEST(ServerSettings, the_window_shows_the_saved_token_when_it_appears) {
    AppHarness h("[hrms]\nurl = https://hrms.acme.in\n", std::string("saved-token"));
    h.token_load = Settings::TokenLoad::Later;
    h.start();
    EXPECT_TRUE(h.app->session().settings().token_loaded());
    EXPECT_EQ(h.form->server->token_edit->text(), QStringLiteral("saved-token"));
    EXPECT_TRUE(h.form->server->token_edit->isEnabled());
    EXPECT_TRUE(h.form->startup_refresh->isActive());
    h.form->startup_refresh->stop();
}

// A store slower than the window waits for: the window is up and answering, the token field says it is
// being read; a Save clicked (twice) meanwhile waits for the saved token (read later, it would undo the
// save) and then goes ahead once.
TEST(ServerSettings, a_slow_credential_store_shows_the_window_first) {
    AppHarness h("[hrms]\nurl = https://hrms.acme.in\n");
    auto gated = std::make_shared<GatedStore>();
    gated->secret = "saved-token";
    h.store = gated;
    h.token_load = Settings::TokenLoad::Later;
    h.start();  // returns with the store still silent
    EXPECT_FALSE(h.app->session().settings().token_loaded());
    EXPECT_EQ(h.form->server->token_edit->text(), QString());
    EXPECT_FALSE(h.form->server->token_edit->isEnabled());
    EXPECT_EQ(h.form->server->token_edit->placeholderText(), QStringLiteral("Reading the saved sync token…"));
    h.form->server->url_edit->setText("https://hrms2.acme.in");
    QPushButton* save = nullptr;
    for (auto* b : h.window->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Save HRMS Settings")) save = b;
    ASSERT_NE(save, nullptr);
    save->click();
    save->click();
    EXPECT_EQ(h.new_lines(), QStringList(2, "Reading the saved sync token… this goes ahead once it is read."));
    EXPECT_EQ(gated->writes, 0);

    gated->gate.set_value();
    h.wait_for_workers();
    EXPECT_EQ(h.form->server->token_edit->text(), QStringLiteral("saved-token"));
    EXPECT_TRUE(h.form->server->token_edit->isEnabled());
    EXPECT_EQ(gated->writes, 1);  // the save went ahead once, with the token read
    EXPECT_EQ(gated->secret, "saved-token");
    EXPECT_EQ(h.form->server->url_edit->text(), QStringLiteral("https://hrms2.acme.in"));  // what was typed stays
    EXPECT_EQ(h.config_text(), "[hrms]\nurl = https://hrms2.acme.in\n\n");
    EXPECT_EQ(h.new_lines().filter(QStringLiteral("Saved HRMS settings → ")).size(), 1);
    EXPECT_TRUE(h.new_lines().contains("Saved HRMS settings → " +
                                       QDir::toNativeSeparators(QFileInfo(h.config_file()).absoluteFilePath())));
}
