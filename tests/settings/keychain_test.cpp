/*
 * Runs Settings against the real credential store in two opposite surroundings: a session with a
 * working keyring and one with no secret service. The first test carries a token from an old
 * config.ini into the store, then reads it through fresh Settings and store objects, so a value
 * they see must have outlived the object that saved it. The second shows a failed save leaving no
 * file behind while the new values stay in effect in memory.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "settings/credential_store.h"
#include "settings/settings.h"

namespace {

std::string read_all(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
}

}  // namespace

// Runs inside a private D-Bus session with an unlocked gnome-keyring.
TEST(Keychain, token_round_trip_and_sync_token_migration) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("[hrms]\nurl = https://hrms.acme.in\nsync_token = old-secret-123\n");
    }
    // An entry of its own per run: a Windows (Wine) prefix keeps its credentials between runs.
    const std::string entry = "Tarvexa/test-entry-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto store = std::make_shared<KeychainCredentialStore>(entry, 20000);
    // The entry has to be empty at the start: a stored token wins over sync_token, and the
    // migration would then not be exercised.
    EXPECT_EQ(store->read(), std::nullopt);

    Settings first(path.toStdString(), store, "https://hrms.example.com");
    EXPECT_EQ(first.token(), "old-secret-123");  // the store holds none yet
    // Saving completes the move: the token goes into the store and the file is rewritten without
    // its sync_token line.
    first.save();
    EXPECT_EQ(store->read(), "old-secret-123");
    EXPECT_EQ(read_all(path), "[hrms]\nurl = https://hrms.acme.in\n\n");

    Settings second(path.toStdString(), std::make_shared<KeychainCredentialStore>(entry, 20000),
                    "https://hrms.example.com");
    EXPECT_EQ(second.token(), "old-secret-123");
    // The outer blanks are dropped, so the third object reads back new-secret-456 alone.
    second.set_token("  new-secret-456 ");
    second.save();
    Settings third(path.toStdString(), std::make_shared<KeychainCredentialStore>(entry, 20000),
                   "https://hrms.example.com");
    EXPECT_EQ(third.token(), "new-secret-456");
    EXPECT_EQ(read_all(path).find("secret"), std::string::npos);
}

// Runs on a D-Bus session without any Secret Service.
TEST(NoSecretService, save_fails_naming_the_store_and_writes_no_token_anywhere) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    auto store = std::make_shared<KeychainCredentialStore>("Tarvexa/test-entry", 20000);
    // A missing service throws, whereas nullopt means a working store that holds no token. The
    // Settings constructor below has to absorb this error and start with an empty token.
    EXPECT_THROW(store->read(), CredentialStoreError);
    Settings settings(path.toStdString(), store, "https://hrms.example.com");
    EXPECT_EQ(settings.token(), "");
    settings.set_url("https://hrms.acme.in");
    settings.set_token("secret-789");
    try {
        settings.save();
        FAIL() << "the save must fail";
    } catch (const SettingsSaveError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("credential store"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret-789"), std::string::npos);
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(settings.url(), "https://hrms.acme.in");  // in effect for the rest of the run
    EXPECT_EQ(settings.token(), "secret-789");
}
