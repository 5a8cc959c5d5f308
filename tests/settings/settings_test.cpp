/*
 * Checks how the configuration survives the trip between config.ini, the credential store and
 * memory. The IniDocument tests pin down which bytes parse and the normal form they are written
 * back in; the Settings tests build on that with a temporary folder and an in-memory store whose
 * failures can be switched on. Most follow one path: prepare file and store, construct Settings,
 * change values, save, then compare the raw file, the store or a second Settings object. The
 * failure tests look at what a refused or interrupted save leaves behind, and the last test covers
 * core dumps.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/platform.h"
#include "settings/ini_document.h"
#include "settings/memory_store.h"
#include "settings/settings.h"
#include "windows_skips.h"

#ifdef _WIN32
#include <windows.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <random>
#endif

namespace {

// Writes the bytes as given: without the Text flag no line end is translated, so the CRLF cases
// stay exact. A failed ASSERT_TRUE returns from this helper alone; the calling test is marked as
// failed but goes on.
void write_file(const QString& path, const std::string& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content.data(), static_cast<qint64>(content.size()));
}

// A file that cannot be opened gives a marker text instead of an empty string, so a comparison
// tells a missing file from an empty one.
std::string read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "(no file)";
    return f.readAll().toStdString();
}

// text (UTF-8) as UTF-16 with its byte-order mark.
std::string utf16(const std::string& text, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t u : QString::fromStdString(text).toStdU16String()) {
        // Each 16-bit unit is split into two bytes and appended one at a time, because ASCII text
        // yields zero bytes that would end a C string. For example "[" is 0x005B: 5B 00 in
        // little-endian order, 00 5B in big-endian.
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    }
    return out;
}

}  // namespace

TEST(IniDocument, reading_and_writing_back) {
    struct Case {
        const char* name;
        std::string in;
        std::optional<std::string> written;  // nullopt: the file is ignored as a whole
    };
    // The written form is uniform: lower-case keys, " = " between key and value, and an empty line
    // after each section, the last included. A carriage return is dropped before a line feed but
    // kept inside a value. The binary case passes its length, 3 + 6 = 9 bytes, since its leading
    // zero would otherwise give an empty string. In the UTF-16 cases, the added "x" makes the byte
    // count odd, and 00 D8 is the high surrogate D800 followed by a line feed instead of its other
    // half.
    const std::vector<Case> cases = {
        {"plain", "[hrms]\nurl = https://a\n", "[hrms]\nurl = https://a\n\n"},
        {"keys not case-sensitive, written in lower case", "[hrms]\nURL=https://a\n", "[hrms]\nurl = https://a\n\n"},
        {"colon separator and blanks", "[hrms]\n  url  :   https://a  \n", "[hrms]\nurl = https://a\n\n"},
        {"comments dropped", "# top\n[hrms]\n; note\nurl = x\n", "[hrms]\nurl = x\n\n"},
        {"percent literal", "[hrms]\nurl = https://a/%41%%\n", "[hrms]\nurl = https://a/%41%%\n\n"},
        {"empty value", "[hrms]\nurl =\n", "[hrms]\nurl = \n\n"},
        {"other sections kept in order", "[zeta]\nb = 2\na = 1\n[hrms]\nurl = x\n[alpha]\nk = v\n",
         "[zeta]\nb = 2\na = 1\n\n[hrms]\nurl = x\n\n[alpha]\nk = v\n\n"},
        {"CRLF line ends", "[hrms]\r\nurl = x\r\n\r\n", "[hrms]\nurl = x\n\n"},
        {"value holding separators", "[hrms]\nurl = http://h:8080/a=b\n", "[hrms]\nurl = http://h:8080/a=b\n\n"},
        {"byte-order mark skipped", "\xEF\xBB\xBF[hrms]\nurl = x\n", "[hrms]\nurl = x\n\n"},
        {"control characters inside a value read back", "\xEF\xBB\xBF[hrms]\r\nURL = https://x\x0f%7E\ta\rb\r\n",
         "[hrms]\nurl = https://x\x0f%7E\ta\rb\n\n"},
        {"key named twice", "[hrms]\nurl = a\nURL = b\n", std::nullopt},
        {"section named twice", "[hrms]\nurl = a\n[hrms]\nx = b\n", std::nullopt},
        {"key outside any section", "url = a\n[hrms]\n", std::nullopt},
        {"line that is neither", "[hrms]\njust words\n", std::nullopt},
        {"not UTF-8", "[hrms]\nurl = \xFF\xFE\n", std::nullopt},
        {"binary", std::string("\x00\x01\x02[hrms]", 9), std::nullopt},
        // A Windows editor's "Unicode": UTF-16 with its byte-order mark, little- or big-endian.
        {"UTF-16 little-endian", utf16("[hrms]\r\nurl = https://ä\r\n", false), "[hrms]\nurl = https://ä\n\n"},
        {"UTF-16 big-endian", utf16("[hrms]\nurl = x\n", true), "[hrms]\nurl = x\n\n"},
        {"UTF-16 with half a character", utf16("[hrms]\n", false) + "x", std::nullopt},
        {"UTF-16 with a lone surrogate", utf16("[hrms]\n", false) + std::string("\x00\xD8\x0a\x00", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto doc = IniDocument::parse(c.in);
        // This has to be an ASSERT: once both sides agree, a parsed document implies an expected
        // text, so c.written can be dereferenced below.
        ASSERT_EQ(doc.has_value(), c.written.has_value());
        if (doc) {
            EXPECT_EQ(doc->serialize(), *c.written);
        }
    }
}

TEST(IniDocument, many_keys_and_sections_and_a_name_given_twice_among_them) {
    // About 1 MB each (bench_parsing times them): every name is still checked against the earlier ones.
    std::string keys = "[hrms]\n", sections;
    // The keys run from k0 to k99999 in one section, and the sections below from s0 to s99999 with
    // no keys at all; empty sections count as well.
    for (int i = 0; i < 100000; ++i) keys += "k" + std::to_string(i) + "=v\n";
    for (int i = 0; i < 100000; ++i) sections += "[s" + std::to_string(i) + "]\n";
    const auto with_keys = IniDocument::parse(keys);
    const auto with_sections = IniDocument::parse(sections);
    ASSERT_TRUE(with_keys && with_sections);
    EXPECT_EQ(with_keys->get("hrms", "k99999"), "v");
    EXPECT_EQ(with_sections->sections().size(), 100000u);
    // K5 collides with k5 because key names are compared without regard to case. The repeated name
    // comes last, so the parser must still know one from near the beginning.
    EXPECT_FALSE(IniDocument::parse(keys + "K5 = again\n"));
    EXPECT_FALSE(IniDocument::parse(sections + "[s7]\n"));
}

TEST(Settings, url_and_token_rules) {
    QTemporaryDir dir;
    Settings s(dir.filePath("config.ini").toStdString(), std::make_shared<MemoryCredentialStore>(),
               "https://default.example");
    EXPECT_EQ(s.url(), "https://default.example");  // no key: the default
    // Blanks have to go before the slashes, or the blanks at the end of the first case would
    // shield its three slashes. Percent escapes stay undecoded. A URL of slashes alone becomes
    // empty, and an empty URL that was set is kept instead of giving way to the default.
    const std::vector<std::pair<std::string, std::string>> urls = {
        {"  https://hrms.acme.in///  ", "https://hrms.acme.in"},
        {"https://hrms.acme.in/a%20b/", "https://hrms.acme.in/a%20b"},
        {"", ""},
        {"///", ""},
    };
    for (const auto& [in, out] : urls) {
        s.set_url(in);
        EXPECT_EQ(s.url(), out) << in;
    }
    // Outer white space is trimmed, tab and line feed included, while the blank inside the token
    // stays.
    s.set_token("\t tok en \n");
    EXPECT_EQ(s.token(), "tok en");
}

TEST(Settings, load_rules) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: no file
        // What the credential store holds before Settings is constructed; nullopt is an empty
        // store.
        std::optional<std::string> stored;
        std::string url, token;
    };
    // The default URL stands in for a missing key, not for an empty value. A file that does not
    // parse counts as absent altogether: in the malformed case its sync_token is not used either,
    // yet a token in the store is still found beside a binary file. That binary text is split
    // after \x7f because the E that follows is a hex digit and would be read as part of the
    // escape; the length 8 keeps its two closing zeros.
    const std::vector<Case> cases = {
        {"no file, empty store", std::nullopt, std::nullopt, "https://default.example", ""},
        {"url and stored token", "[hrms]\nurl = https://a\n", "tok", "https://a", "tok"},
        {"empty url stays empty", "[hrms]\nurl =\n", std::nullopt, "", ""},
        {"old sync_token when the store has none", "[hrms]\nsync_token = old\n", std::nullopt,
         "https://default.example", "old"},
        {"the store wins over sync_token", "[hrms]\nsync_token = old\n", "new", "https://default.example", "new"},
        {"malformed file ignored", "[hrms]\nurl = a\nurl = b\nsync_token = old\n", std::nullopt,
         "https://default.example", ""},
        {"binary file ignored",
         std::string("\x7f"
                     "ELF\x02\x01\x00\x00",
                     8),
         "tok", "https://default.example", "tok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.ini");
        if (c.file) write_file(path, *c.file);
        auto store = std::make_shared<MemoryCredentialStore>();
        store->secret = c.stored;
        Settings s(path.toStdString(), store, "https://default.example");
        EXPECT_EQ(s.url(), c.url);
        EXPECT_EQ(s.token(), c.token);
    }
}

TEST(Settings, save_moves_the_token_to_the_store_and_keeps_other_sections) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    // The section ahead of [hrms] must keep its place and its content; Theme comes back as theme
    // because the whole document is written in normal form.
    write_file(path, "[ui]\nTheme = dark\n[hrms]\nURL = https://old\nsync_token = old-secret\n");
    auto store = std::make_shared<MemoryCredentialStore>();
    Settings s(path.toStdString(), store, "https://default.example");
    s.set_url("https://hrms.acme.in/");
    s.save();
    // No set_token call was made: the save itself carries over the token that was loaded from
    // sync_token.
    EXPECT_EQ(store->secret, "old-secret");
    EXPECT_EQ(read_file(path), "[ui]\ntheme = dark\n\n[hrms]\nurl = https://hrms.acme.in\n\n");

    store->broken = true;  // a store that cannot be written: the file is not touched, no token in it
    s.set_url("https://other");
    s.set_token("brand-new");
    EXPECT_THROW(s.save(), SettingsSaveError);
    EXPECT_EQ(read_file(path), "[ui]\ntheme = dark\n\n[hrms]\nurl = https://hrms.acme.in\n\n");
}

// A store that cannot be read reads as holding no token, and says why: "none saved" would send the user
// to save a token that may well be there.
TEST(Settings, a_store_that_cannot_be_read_says_why) {
    QTemporaryDir dir;
    auto store = std::make_shared<MemoryCredentialStore>();
    store->secret = "kept";
    EXPECT_FALSE(Settings(dir.filePath("config.ini").toStdString(), store, "https://x").store_problem());
    // The secret stays where it is while reads fail, so the empty token below stems from the
    // failure and not from an empty store. The problem text is the store's own error message,
    // passed on unchanged.
    store->broken = true;
    const Settings s(dir.filePath("config.ini").toStdString(), store, "https://x");
    EXPECT_EQ(s.token(), "");
    EXPECT_EQ(s.store_problem(), std::optional<std::string>("the test credential store could not be read: no backend"));
}

TEST(Settings, what_is_written_reads_back_and_what_cannot_be_is_refused) {
    struct Case {
        std::string typed;
        std::optional<std::string> read_back;  // nullopt: the save is refused
    };
    const std::vector<Case> cases = {
        {" http://h //", "http://h"},
        {"https://h/a%20b;c=d#e", "https://h/a%20b;c=d#e"},
        {"https://h/caf\xC3\xA9 x", "https://h/caf\xC3\xA9 x"},
        {"https://h/\xC2\xA0", "https://h"},
        {"http://\n:", std::nullopt},
        {"https://h/a\tb", "https://h/a\tb"},
        {"https://h/a\rb", "https://h/a\rb"},
        {std::string("https://h/a\0b", 12), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.ini");
        write_file(path, "[hrms]\nurl = https://before\n");
        auto store = std::make_shared<MemoryCredentialStore>();
        Settings s(path.toStdString(), store, "https://default.example");
        s.set_url(c.typed);
        s.set_token("tok");
        if (c.read_back) {
            s.save();
            // A second Settings object reads the file afresh; asking s would only return the value
            // still in memory.
            EXPECT_EQ(Settings(path.toStdString(), store, "https://default.example").url(), *c.read_back);
        } else {
            EXPECT_THROW(s.save(), SettingsSaveError);
            EXPECT_EQ(read_file(path), "[hrms]\nurl = https://before\n");  // the file stays readable
            // The count covers successful writes, so zero means the refusal came before the store
            // was touched. A token written and then taken back would show up here.
            EXPECT_EQ(store->writes, 0);
        }
    }
}

TEST(Settings, save_into_an_unwritable_place_names_the_file) {
    QTemporaryDir dir;
    // A regular file takes the place of the parent folder, so no config.ini can be created beneath
    // it, whatever rights the user has.
    write_file(dir.filePath("not-a-folder"), "x");
    const QString path = dir.filePath("not-a-folder/config.ini");  // fails even for root
    Settings s(path.toStdString(), std::make_shared<MemoryCredentialStore>(), "https://default.example");
    s.set_url("https://a");
    s.set_token("secret-xyz");
    try {
        s.save();
        FAIL();
    } catch (const SettingsSaveError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("not-a-folder"), std::string::npos) << text;
        // The message may end up on a screen or in a log, so it must not carry the token.
        EXPECT_EQ(text.find("secret-xyz"), std::string::npos);
    }
    // The failed save does not roll back the value in memory.
    EXPECT_EQ(s.url(), "https://a");
}

// A program unzipped into Program Files cannot save there on Windows: the message says where to move it.
TEST(Settings, a_save_refused_under_program_files_says_to_move_the_folder) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Program Files/Tarvexa"));
    // The advice depends on the path alone, so a folder of that name inside the temporary one is
    // enough. The failure itself is again forced by a file standing where a folder is needed.
    write_file(dir.filePath("Program Files/Tarvexa/not-a-folder"), "x");
    Settings s(dir.filePath("Program Files/Tarvexa/not-a-folder/config.ini").toStdString(),
               std::make_shared<MemoryCredentialStore>(), "https://default.example");
    s.set_url("https://a");
    s.set_token("tok");
    try {
        s.save();
        FAIL();
    } catch (const SettingsSaveError& e) {
        EXPECT_NE(std::string(e.what()).find("move the Tarvexa folder to one of yours"), std::string::npos) << e.what();
    }
}

TEST(Settings, a_folder_named_in_any_language_holds_config_ini) {
    QTemporaryDir dir;
    // The path holds a blank and Devanagari letters and is handed over as UTF-8, so a conversion
    // through a narrower local code page would lose the folder's name.
    const QString folder = dir.filePath(QStringLiteral("Ramesh Kumar/हाज़िरी"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string path = QDir(folder).filePath(QStringLiteral("config.ini")).toStdString();
    Settings s(path, std::make_shared<MemoryCredentialStore>(), "https://default.example");
    s.set_url("https://hrms.acme.in");
    s.save();
    // The default here is "x", so the saved URL can only have come from the file.
    EXPECT_EQ(Settings(path, std::make_shared<MemoryCredentialStore>(), "x").url(), "https://hrms.acme.in");
}

#ifdef _WIN32
TEST(Settings, a_file_another_program_holds_open_is_named_as_such_and_left_whole) {
    // Excel keeps the file it shows open, without sharing deletion: the file cannot be replaced then.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    write_file(path, "[hrms]\nurl = https://old\n");
    // FILE_SHARE_READ lets others read the file but neither write, delete nor rename it, which is
    // what blocks the replacement.
    const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                    GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Settings s(path.toStdString(), std::make_shared<MemoryCredentialStore>(), "https://default.example");
    s.set_url("https://new");
    try {
        s.save();
        // ADD_FAILURE lets the test go on to CloseHandle. FAIL would return at once with the
        // handle open, and the temporary folder could then not be removed.
        ADD_FAILURE() << "saved over a file held open";
    } catch (const SettingsSaveError& e) {
        EXPECT_NE(std::string(e.what()).find("another program holds it open"), std::string::npos) << e.what();
    }
    CloseHandle(held);
    EXPECT_EQ(read_file(path), "[hrms]\nurl = https://old\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"config.ini"});  // no temporary left behind
}
#endif

TEST(Settings, a_save_changes_the_url_and_the_token_together_or_neither) {
    // The token never reaches the store when the file cannot be written, and the old file comes back
    // when the store refuses the token: the next run never pairs one server's URL with another's token.
    for (const bool store_broken : {false, true}) {
        SCOPED_TRACE(store_broken ? "the store refuses" : "the file cannot be written");
        QTemporaryDir dir;
        // In the first round the parent of config.ini is a regular file, so writing fails while
        // the store works. In the second the file can be written and the store is what fails.
        const QString path = store_broken ? dir.filePath("config.ini") : dir.filePath("not-a-folder/config.ini");
        write_file(store_broken ? path : dir.filePath("not-a-folder"), "[hrms]\nurl = https://old\n");
        auto store = std::make_shared<MemoryCredentialStore>();
        store->secret = "old-token";
        Settings s(path.toStdString(), store, "https://default.example");
        // Switched on after construction, so that Settings starts from a readable store and the
        // refusal is met by the save.
        store->broken = store_broken;
        s.set_url("https://new");
        s.set_token("new-token");
        EXPECT_THROW(s.save(), SettingsSaveError);
        store->broken = false;
        // In the first round the store would have accepted new-token, so the old one still being
        // there shows that the file's failure held the write back.
        EXPECT_EQ(store->secret, "old-token");
        // With the unwritable path there is no config.ini to compare.
        if (store_broken) {
            EXPECT_EQ(read_file(path), "[hrms]\nurl = https://old\n");
        }
    }
}

#if defined(__linux__)
TEST(Settings, a_config_file_that_is_not_a_regular_file_is_ignored_without_waiting) {
    QTemporaryDir dir;
    // Three files that a plain read would handle badly: opening a FIFO for reading waits for a
    // writer, /dev/zero never ends, and the third is too large.
    const QString fifo = dir.filePath("fifo.ini"), zero = dir.filePath("zero.ini"), big = dir.filePath("big.ini");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.toLocal8Bit().constData()), 0);
    // The first lines are valid and the tail of 2 << 20 = 2097152 semicolons is a single comment
    // line, so it is the size that gets this regular file ignored.
    write_file(big, "[hrms]\nurl = https://big\n" + std::string(2 << 20, ';'));
    for (const QString& path : {fifo, zero, big}) {
        SCOPED_TRACE(path.toStdString());
        const Settings s(path.toStdString(), std::make_shared<MemoryCredentialStore>(), "https://default.example");
        EXPECT_EQ(s.url(), "https://default.example");
    }
}

TEST(Settings, a_save_that_fails_midway_leaves_the_previous_file_intact) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    const std::string before = "[hrms]\nurl = https://before\n\n";
    write_file(path, before);
    Settings s(path.toStdString(), std::make_shared<MemoryCredentialStore>(), "https://default.example");
    // The URL alone is 14 + 4000 = 4014 bytes, well past the 1024-byte limit set below, so the
    // write cannot fit.
    s.set_url("https://after/" + std::string(4000, 'x'));
    s.set_token("t");
    // A file-size limit makes the write fail part way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // By default SIGXFSZ ends the process; with the signal ignored, the write returns an error
    // that the save can report.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Lowering the soft limit alone leaves the hard limit as it was, so the old value can be
    // restored without special rights.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(s.save(), SettingsSaveError);
    // The limit holds for the whole process, so it is lifted before anything else is written.
    // EXPECT_THROW does not return on failure, so this line is reached either way.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"config.ini"});  // no temporary left behind
}

TEST(Settings, a_save_killed_at_any_moment_leaves_the_old_or_the_new_file) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    // The two contents differ in length and in their filling letter, so a truncated file or a
    // mixture of both equals neither. Their size also gives a kill more time to land inside a
    // write.
    const std::string url_a = "https://a.example/" + std::string(20000, 'a');
    const std::string url_b = "https://b.example/" + std::string(30000, 'b');
    const std::string file_a = "[hrms]\nurl = " + url_a + "\n\n";
    const std::string file_b = "[hrms]\nurl = " + url_b + "\n\n";
    write_file(path, file_a);
    // The fixed seed repeats the same delays in each run, though the scheduler still decides where
    // in a save the kill lands.
    std::mt19937 random(20261216);
    for (int round = 0; round < 50; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves the two contents in turn, as fast as it can, until it is killed.
            Settings s(path.toStdString(), std::make_shared<MemoryCredentialStore>(), "https://default.example");
            s.set_token("t");
            for (int i = 0;; ++i) {
                // Even rounds save url_b, so the very first save already changes a file that
                // starts out with url_a.
                s.set_url(i % 2 ? url_a : url_b);
                s.save();
            }
        }
        // Between 0.2 and 20 milliseconds, so some kills may come before the first save and others
        // after many.
        usleep(std::uniform_int_distribution<useconds_t>(200, 20000)(random));
        kill(child, SIGKILL);
        // Waiting reaps the child and ensures that it has stopped writing before the file is read.
        // The next round starts from whatever content this one left.
        waitpid(child, nullptr, 0);
        const std::string now = read_file(path);
        // The message gives the size instead of the content, which runs to tens of thousands of
        // characters.
        ASSERT_TRUE(now == file_a || now == file_b) << "round " << round << ": " << now.size() << " bytes";
        // The next start reads it whole.
        EXPECT_EQ(Settings(path.toStdString(), std::make_shared<MemoryCredentialStore>(), "x").url().size(),
                  now == file_a ? url_a.size() : url_b.size());
    }
}

TEST(Platform, the_process_keeps_its_memory_out_of_core_dumps) {
    // In a child, so that this test process stays as it was.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::keep_secrets_out_of_core_dumps();
        // _exit ends the child without running the exit handlers and destructors it copied from
        // the test process. The result travels in the exit status: 0 when the kernel reports the
        // process as not dumpable, otherwise 1.
        _exit(prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // WIFEXITED comes first because the exit status has a meaning only for a child that ended by
    // itself, not for one killed by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#else
// These entries repeat the suite and test names of the Linux branch, so a renamed test has to be
// changed in both places. The branch is compiled wherever __linux__ is not defined.
SKIPPED_ON_WINDOWS(Settings, a_config_file_that_is_not_a_regular_file_is_ignored_without_waiting,
                   "no FIFOs or /dev/zero to stand in config.ini's place")
SKIPPED_ON_WINDOWS(Settings, a_save_that_fails_midway_leaves_the_previous_file_intact,
                   "no file-size limit to make a write fail part way")
SKIPPED_ON_WINDOWS(Settings, a_save_killed_at_any_moment_leaves_the_old_or_the_new_file, "no fork()")
SKIPPED_ON_WINDOWS(Platform, the_process_keeps_its_memory_out_of_core_dumps,
                   "Windows Error Reporting's flags cannot be read back")
#endif
