/*
 * Exercises the export of a terminal's punches to a CSV file, mostly from the window down to the
 * bytes on disk. A simulated terminal serves fixed records, the save action runs against a
 * scripted dialog answer, and the tests then compare the file, the log, the status text and the
 * prompts shown. One test skips the window and calls punches_csv directly to see how a user id
 * becomes a cell. The Linux-only parts rely on a file size limit, a FIFO and Unix modes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>

#include "app_harness.h"
#include "device/punch_csv.h"
#include "window/section_punch_backfill.h"
#include "windows_skips.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

namespace {

// Each record brings its own case: a plain row, an id whose comma and quote force CSV quoting, a
// blank id with verify mode 0, and a punch without a time. In the file the blank id becomes an
// empty cell, that 0 is written as 1, and the absent time leaves its cell empty.
const std::vector<zk::AttendanceRecord> kRecords = {
    {"1", text::LocalDateTime{2024, 5, 1, 8, 0, 0}, 0, 1},
    {"a,\"b", text::LocalDateTime{2024, 5, 2, 9, 30, 5}, 1, 15},
    {"  ", text::LocalDateTime{2024, 5, 3, 17, 0, 0}, 1, 0},
    {"7", std::nullopt, 0, 1},
};

// Opened without text translation, so the \r\n endings are compared as stored. The marker text
// keeps a file that can't be opened distinct from an empty one.
std::string bytes_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "(no file)";
    return f.readAll().toStdString();
}

// A terminal holding kRecords and a window set up for it, its save dialog answering path.
struct CsvBench {
    // Declared before the window because members are built in order and destroyed in reverse: the
    // port is known when the constructor body runs, and the terminal outlives the window talking
    // to it.
    zksim::Simulator sim{[] {
        zksim::Config c;
        c.attendance = kRecords;
        return c;
    }()};
    AppHarness h;
    QTemporaryDir out;
    CsvBench() { h.set_device("127.0.0.1", QString::number(sim.port())); }
    // Waits for the workers before returning, so callers can read the file and the log at once.
    // Empty from and to fields mean no date filter.
    QString save(const QString& path, const QString& from = "", const QString& to = "") {
        h.prompts->save_path = path;
        h.form->backfill->from_edit->setText(from);
        h.form->backfill->to_edit->setText(to);
        h.form->backfill->action_save_csv();
        h.wait_for_workers();
        return path;
    }
};

}  // namespace

TEST(PunchCsv, the_whole_buffer_as_excel_reads_it) {
    CsvBench b;
    const QString path = b.save(b.out.filePath("punches.csv"));
    // The file starts with the UTF-8 byte order mark and ends every row with \r\n. The id a,"b is
    // wrapped in quotes with its inner quote doubled, giving "a,""b".
    EXPECT_EQ(bytes_of(path),
              "\xEF\xBB\xBF"
              "biometric_id,punch_time,punch_type,verify_mode\r\n"
              "1,2024-05-01 08:00:00,0,1\r\n"
              "\"a,\"\"b\",2024-05-02 09:30:05,1,15\r\n"
              ",2024-05-03 17:00:00,1,1\r\n"
              "7,,0,1\r\n");
    const QString expected_last = "✓ Saved 4 punches to " + QDir::toNativeSeparators(path);
    EXPECT_EQ(b.h.new_lines().back(), expected_last);
    EXPECT_EQ(b.h.app->status_text(), QStringLiteral("● Ready"));
    // The save dialog is the only prompt on success, and its text is the proposed file name, which
    // carries the terminal's address.
    ASSERT_EQ(b.h.prompts->shown.size(), 1u);
    EXPECT_EQ(b.h.prompts->shown[0].kind, QStringLiteral("save"));
    EXPECT_TRUE(b.h.prompts->shown[0].text.startsWith("punches-127.0.0.1-"))
        << b.h.prompts->shown[0].text.toStdString();
}

TEST(PunchCsv, a_range_keeps_its_punches_and_those_without_a_date) {
    CsvBench b;
    // With the same day at both ends, the punch at 09:30:05 still counts, so the end date covers
    // its whole day. The undated punch passes as well, hence 4 → 2.
    const QString path = b.save(b.out.filePath("may-2.csv"), "2024-05-02", "2024-05-02");
    EXPECT_EQ(bytes_of(path),
              "\xEF\xBB\xBF"
              "biometric_id,punch_time,punch_type,verify_mode\r\n"
              "\"a,\"\"b\",2024-05-02 09:30:05,1,15\r\n"
              "7,,0,1\r\n");
    EXPECT_TRUE(b.h.new_lines().contains(QStringLiteral("  Date filter: 4 → 2 records")));
}

TEST(PunchCsv, cancelling_the_dialog_reads_nothing) {
    CsvBench b;
    // An unset path stands for a cancelled dialog. The empty journal then proves that the dialog
    // comes before any request to the terminal.
    b.h.prompts->save_path.reset();
    b.h.form->backfill->action_save_csv();
    b.h.wait_for_workers();
    EXPECT_TRUE(b.h.new_lines().isEmpty());
    EXPECT_TRUE(b.sim.journal().empty());
}

TEST(PunchCsv, a_failed_write_says_why_and_leaves_no_file) {
    struct Case {
        const char* name;
        bool size_limit;  // the file system takes only part of the file, as a full disk does
        QString path;
    };
    CsvBench b;
    std::vector<Case> cases = {{"no such folder", false, b.out.filePath("missing/punches.csv")}};
#if defined(__linux__)
    cases.push_back({"disk full part way", true, b.out.filePath("full.csv")});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bench is shared by the cases, so earlier prompts must go before the count of two
        // below can hold.
        b.h.prompts->shown.clear();
#if defined(__linux__)
        rlimit old{};
        if (c.size_limit) {
            // By default this signal ends the process when a write passes the limit. Ignored, the
            // write fails with an error that the save can report.
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            // The mark and header take 51 bytes and the first row 27 more, so 60 bytes cuts that
            // row in the middle. Only the soft limit drops, which lets the old value be put back.
            small.rlim_cur = 60;
            setrlimit(RLIMIT_FSIZE, &small);
        }
#endif
        b.save(c.path);
#if defined(__linux__)
        // The limit holds for the whole process, so it is lifted before anything else writes a
        // file.
        if (c.size_limit) setrlimit(RLIMIT_FSIZE, &old);
#endif
        const QString last = b.h.new_lines().back();
        EXPECT_TRUE(last.startsWith("✗ Could not save " + QDir::toNativeSeparators(c.path) + ": "))
            << last.toStdString();
        EXPECT_EQ(b.h.app->status_text(), QStringLiteral("● Failed"));
        ASSERT_EQ(b.h.prompts->shown.size(), 2u);
        EXPECT_EQ(b.h.prompts->shown[1].kind, QStringLiteral("error"));
        // The dialog repeats the log line without its leading cross and space, the two characters
        // that mid(2) drops.
        EXPECT_EQ(b.h.prompts->shown[1].text.toStdString(), last.mid(2).toStdString());
        EXPECT_EQ(QDir(b.out.path()).entryList(QDir::Files), QStringList{}) << "a partial or temporary file was left";
    }
}

TEST(PunchCsv, user_ids_are_safe_to_open_in_a_spreadsheet) {
    struct Case {
        std::string id;
        std::string cell;
    };
    // An id starting with =, +, - or @ gets a leading apostrophe, so a spreadsheet takes it as
    // text: +1 becomes '+1. CSV quoting comes on top where the id holds quotes, and control
    // characters are spelled out, as \x1b.
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-1+2", "'-1+2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"12\x1b[2J", "12\\x1b[2J"},
        {"4\x07", "4\\x07"},
        {"42", "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string csv = punches_csv({{c.id, text::LocalDateTime{2024, 5, 1, 8, 0, 0}, 0, 1}});
        // Skips the mark and header by cutting just after the first line ending.
        const std::string row = csv.substr(csv.find("\r\n") + 2);
        EXPECT_EQ(row, c.cell + ",2024-05-01 08:00:00,0,1\r\n");
    }
}

#if defined(__linux__)
TEST(PunchCsv, a_save_never_replaces_what_is_not_a_regular_file_and_keeps_a_files_mode) {
    CsvBench b;
    const QString fifo = b.out.filePath("pipe.csv");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    b.save(fifo);
    struct stat st {};
    ASSERT_EQ(stat(fifo.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_FALSE(b.h.prompts->shown.empty());
    EXPECT_EQ(b.h.prompts->shown.back().text,
              "Could not save " + fifo +
                  ": it exists and is not a regular file (a device, a pipe or a socket), so it is left as it is");

    // An existing file with an unusual mode shows whether saving over it carries the mode across.
    const QString kept = b.out.filePath("kept.csv");
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(chmod(kept.toLocal8Bit().constData(), 0640), 0);
    b.save(kept);
    ASSERT_EQ(stat(kept.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Without this check, a save that never touched the file would also pass the mode comparison.
    EXPECT_NE(bytes_of(kept).find("biometric_id"), std::string::npos);
}
#else
SKIPPED_ON_WINDOWS(PunchCsv, a_save_never_replaces_what_is_not_a_regular_file_and_keeps_a_files_mode,
                   "no FIFOs, and no Unix modes to keep")
#endif
