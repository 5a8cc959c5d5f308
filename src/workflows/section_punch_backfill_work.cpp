// The workers of section ⑤ and its range rules: no widgets, so the command-line tool runs them too.
#include <algorithm>
#include <climits>
#include <typeinfo>
#include <variant>

#include "device/device_configurator.h"
#include "device/punch_csv.h"
#include "hrms/answers.h"
#include "hrms/errors.h"
#include "hrms/hrms_client.h"
#include "settings/atomic_file.h"
#include "text/text_forms.h"
#include "workflows/action_runner.h"
#include "workflows/section_punch_backfill.h"

namespace {

// Reads the punches stored on a device and previews, saves or uploads those that fall in a date
// range. Each of the three workers hands its steps to run_action, along with its failure texts and
// the status setter, and catches only the failures it treats in its own way. Data goes from the
// device's records through the range check into a count, a CSV file or chunks for the HRMS server.
// Pull status texts and upload progress are posted with ui.on_ui rather than set directly. The
// workers share one range check but differ over undated records: the CSV keeps them, while preview
// and upload leave them out.
constexpr std::size_t kChunkSize = 500;
constexpr std::size_t kAnswerExcerpt = 200;  // characters of an unusable answer shown in the log

// The first n characters (not bytes) of a UTF-8 text.
std::string first_characters(const std::string& s, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // UTF-8 continuation bytes look like 10xxxxxx, so only the first byte of a character is
        // counted. The cut falls where character n+1 starts and never splits one: with n = 1, "é!"
        // is three bytes, and the scan stops at the "!" and returns the two bytes of "é".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
    }
    return s;
}

// Adds a server's counter to a total; a sum past what a total can hold is an unusable answer.
void add_to_total(long long& total, long long value) {
    // Tested before adding, because signed overflow is undefined behaviour. The sign of value
    // picks the limit, so the subtraction cannot overflow either: with total at LLONG_MAX - 5, a
    // value of 5 passes and 6 throws, leaving total as it was.
    if ((value > 0 && total > LLONG_MAX - value) || (value < 0 && total < LLONG_MIN - value))
        throw hrms::AnswerError("the server's counters add up past what can be counted");
    total += value;
}

// Logs how many records had no date the device could give; they cannot be sent without a punch time.
void report_undated(Reporter& ui, const std::vector<zk::AttendanceRecord>& records) {
    const auto undated = std::count_if(records.begin(), records.end(), [](const auto& r) { return !r.timestamp; });
    if (undated > 0)
        ui.log("  ⚠ " + std::to_string(undated) +
               " records have a date the device stored unreadably: they are in no range and are not sent");
}

}  // namespace

// Returns the lines rather than logging them, so a caller can send them wherever it likes. The
// bounds appear exactly as given, with no check that they are dates.
std::vector<std::string> SectionPunchBackfill::range_heading(const std::string& heading, const DateBound& from,
                                                             const DateBound& to) {
    return {"\n=== " + heading + " ===", "  From: " + from.value_or("(no lower bound)"),
            "  To:   " + to.value_or("(no upper bound)")};
}

std::string SectionPunchBackfill::invalid_date_text(const std::string& label, const std::string& value) {
    return label + " must be YYYY-MM-DD or blank.\nGot: " + text::quoted(value);
}

// Both bounds are inclusive, and a bound that is unset or does not parse limits nothing. With to =
// 2024-03-05, a punch at 18:30 that day stays and one at 00:00 on 2024-03-06 is out.
bool SectionPunchBackfill::_punch_in_range(const std::string& punch_time, const DateBound& from, const DateBound& to) {
    const auto t = text::parse_short(punch_time);
    // A punch time that cannot be parsed counts as in range, so this check alone never drops a
    // record for being unreadable.
    if (!t) return true;
    const std::int64_t at = text::to_naive_micros(*t);
    if (from) {
        const auto day = text::parse_date_bound(*from);
        if (day && at < text::to_naive_micros(*day)) return false;
    }
    if (to) {
        auto day = text::parse_date_bound(*to);
        if (day) {
            // Moves the upper bound to the last second of its day; compared as it was parsed, it
            // would not take in the whole day.
            day->hour = 23, day->minute = 59, day->second = 59;
            if (at > text::to_naive_micros(*day)) return false;
        }
    }
    return true;
}

// Every record returned has a timestamp, even when neither bound is set. The preview relies on
// this when it dereferences timestamps without a check.
std::vector<zk::AttendanceRecord> SectionPunchBackfill::_filter_in_range(
    const std::vector<zk::AttendanceRecord>& records, const DateBound& from, const DateBound& to) {
    std::vector<zk::AttendanceRecord> out;
    // The timestamp test has to come first, since the range check dereferences it. With no bounds
    // at all, the formatting and parsing of each record is skipped.
    for (const auto& r : records)
        if (r.timestamp && ((!from && !to) || _punch_in_range(text::format_short(*r.timestamp), from, to)))
            out.push_back(r);
    return out;
}

// Connects and reads the whole attendance buffer, the bar showing how far the read has come.
std::vector<zk::AttendanceRecord> SectionPunchBackfill::read_buffer(DeviceConfigurator& cfg, Reporter& ui,
                                                                    const PullView& view) {
    zk::Client& conn = cfg.connect();
    ui.log("  Fetching attendance buffer (this can take a moment)...");
    // Kept in a local variable because attendance() is given its address and reports through it
    // until the read is over.
    Reporter read_progress = ui.with_progress(view.show_read_progress);
    auto records = conn.attendance(&read_progress);
    ui.log("  Buffer contains " + std::to_string(records.size()) + " records");
    return records;
}

// The device is asked for its whole buffer however narrow the range, and the filtering happens
// here. The count can be higher than what a pull uploads, because a pull also leaves out records
// with a blank user id: three matches, one of them without an id, preview as 3 and upload as 2.
void SectionPunchBackfill::_do_pull_preview(DeviceConfigurator& cfg, const DateBound& from, const DateBound& to,
                                            Reporter& ui, const PullView& view) {
    run_action(
        ui, action_failures::pull_preview, &cfg,
        [&] {
            const auto records = read_buffer(cfg, ui, view);
            report_undated(ui, records);
            const auto matches = _filter_in_range(records, from, to);
            ui.log("  → " + std::to_string(matches.size()) + " records match the date range");
            // On an empty list min_element and max_element return end(), which must not be
            // dereferenced.
            if (!matches.empty()) {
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
            // The callback owns copies of view and status, so it stays valid even if it runs after
            // this worker has returned.
            ui.on_ui([view, status] { view.set_pull_status(status); });
            ui.set_status("● Ready");
        },
        view.set_pull_status);
}

// Undated records are saved whatever the range, so the count can exceed the preview's: with four
// dated matches and one undated record, the preview says 4 and the file gets 5.
void SectionPunchBackfill::_do_save_csv(DeviceConfigurator& cfg, const DateBound& from, const DateBound& to,
                                        const std::string& path, Reporter& ui, const PullView& view,
                                        const std::function<void(const std::string&)>& show_error) {
    auto pull_status = [&](const std::string& text) { ui.on_ui([view, text] { view.set_pull_status(text); }); };
    run_action(
        ui, action_failures::save_csv, &cfg,
        [&] {
            const auto records = read_buffer(cfg, ui, view);
            std::vector<zk::AttendanceRecord> kept;
            // An undated record is accepted before the range check, which would otherwise
            // dereference an empty timestamp.
            for (const auto& r : records)
                if (!r.timestamp || _punch_in_range(text::format_short(*r.timestamp), from, to)) kept.push_back(r);
            if (from || to)
                ui.log("  Date filter: " + std::to_string(records.size()) + " → " + std::to_string(kept.size()) +
                       " records");
            // A failed write is handled here and not by run_action, since it concerns the chosen
            // file and gets its own dialog. Errors of other types still reach run_action.
            try {
                write_file_atomically(path, punches_csv(kept));
            } catch (const FileWriteError& e) {
                const std::string why = "Could not save " + native_path(path) + ": " + e.what();
                ui.log("✗ " + why);
                ui.set_status("● Failed");
                pull_status("Save failed — see log");
                ui.on_ui([show_error, why] { show_error(why); });
                // Leaves only the lambda, which skips the success messages below.
                return;
            }
            ui.log("✓ Saved " + std::to_string(kept.size()) + " punches to " + native_path(path));
            pull_status("Saved " + std::to_string(kept.size()) + " punches.");
            ui.set_status("● Ready");
        },
        view.set_pull_status);
}

// Uploads in order of time, chunk by chunk. A chunk that meets a network error, an error status or
// an unreadable answer is counted as failed and the next one is still sent. A 401 or 404 ends the
// pull at once, because every later chunk would carry the same token and serial. Chunks sent
// before that are not taken back.
void SectionPunchBackfill::_do_pull_history(DeviceConfigurator& cfg, const Snapshot& snapshot, const DateBound& from,
                                            const DateBound& to, const App::ServerClientFactory& make_client,
                                            Reporter& ui, const PullView& view) {
    auto pull_status = [&](const std::string& text) { ui.on_ui([view, text] { view.set_pull_status(text); }); };
    run_action(
        ui, action_failures::pull, &cfg,
        [&] {
            zk::Client& conn = cfg.connect();
            // A missing serial and one of only blanks both end up empty here. The check comes
            // before the buffer is read, so no long read is spent on punches that could not be
            // assigned to a device.
            const std::string serial = text::trimmed(conn.serial_number().value_or(""));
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
                // Records without a user id or a date are left out before the date filter, so the
                // first number in the filter's log line can be lower than the buffer's count.
                if (id.empty() || !r.timestamp) continue;
                punches.push_back(
                    {std::move(id), text::format_short(*r.timestamp), r.status, zk::exported_verify_mode(r)});
            }
            if (from || to) {
                const std::size_t built = punches.size();
                std::erase_if(punches, [&](const PunchRecord& p) { return !_punch_in_range(p.punch_time, from, to); });
                ui.log("  Date filter: " + std::to_string(built) + " → " + std::to_string(punches.size()) + " records");
            }
            // Has to return before front() and back() are used below, which are undefined on an
            // empty vector.
            if (punches.empty()) {
                ui.log("  Nothing to upload.");
                pull_status("No punches matched the range.");
                ui.set_status("● Ready");
                return;
            }
            // Times are compared as text, which gives the order of time only while format_short
            // writes the larger units first and with fixed widths. The stable sort keeps punches
            // of the same time in the device's order.
            std::stable_sort(punches.begin(), punches.end(),
                             [](const PunchRecord& a, const PunchRecord& b) { return a.punch_time < b.punch_time; });
            ui.log("  Oldest: " + punches.front().punch_time);
            ui.log("  Newest: " + punches.back().punch_time);
            ui.log("  POST " + HrmsClient::bulk_import_url(snapshot.url));

            // One client for the whole pull: every chunk travels over the same kept-alive connection.
            const auto client = make_client(snapshot.url, snapshot.token);
            // Division rounded up: 1001 punches give (1001 + 499) / 500 = 3 chunks of 500, 500 and
            // 1, while 1000 give 2.
            const std::size_t n = (punches.size() + kChunkSize - 1) / kChunkSize;
            long long received = 0, inserted = 0, skipped = 0, filtered = 0, failed = 0;
            for (std::size_t k = 1; k <= n; ++k) {
                const auto first = punches.begin() + static_cast<std::ptrdiff_t>((k - 1) * kChunkSize);
                // The last chunk ends at end(), because a full step could go past it: with 1001
                // punches, chunk 3 starts at 1000 and a step of 500 would point to 1500.
                const auto last = k == n ? punches.end() : first + static_cast<std::ptrdiff_t>(kChunkSize);
                const std::vector<PunchRecord> chunk(first, last);
                const auto size = static_cast<long long>(chunk.size());
                const std::string of = std::to_string(k) + "/" + std::to_string(n);
                pull_status("Uploading chunk " + of + "...");
                ui.log("  Chunk " + of + ": " + std::to_string(size) + " records...");
                // Run after a network error as well as after an answer, so the bar moves on for
                // each chunk tried, whatever came of it.
                const auto answered = [&] { ui.on_ui([view, k, n] { view.show_upload_progress(k, n); }); };
                HttpAnswer answer;
                try {
                    answer = client->post_bulk_import(bulk_import_body(serial, chunk, from, to));
                } catch (const hrms::TransportError& e) {
                    ui.log("  ✗ Network error on chunk " + std::to_string(k) + ": " + e.what());
                    // Counts the records of the chunk, not the chunk itself. Without an answer
                    // there is no telling whether the server took them, so they all count as
                    // failed.
                    failed += size;
                    answered();
                    continue;
                }
                answered();
                // The four outcomes without counters must each be dealt with before std::get
                // below, which throws if the variant holds anything else.
                const hrms::ImportOutcome outcome = hrms::import_outcome(answer, size);
                if (std::holds_alternative<hrms::Unauthorized>(outcome)) {
                    ui.log("  ✗ 401 Unauthorized — bad sync token. Aborting.");
                    ui.set_status("● Failed");
                    pull_status("Authentication failed");
                    return;
                }
                if (std::holds_alternative<hrms::NotRegistered>(outcome)) {
                    ui.log("  ✗ 404 — device serial " + text::quoted(serial) + " not registered in HRMS.");
                    ui.log("     Use section ② to register this device first.");
                    ui.set_status("● Failed");
                    pull_status("Device not registered");
                    return;
                }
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
                const auto& c = std::get<hrms::ImportCounters>(outcome);
                ui.log("     → inserted=" + std::to_string(c.inserted) + " skipped=" + std::to_string(c.skipped) +
                       " filtered=" + std::to_string(c.filtered) + " failed=" + std::to_string(c.failed));
                // A sum that would overflow throws out of the loop to run_action, so the remaining
                // chunks are not sent and no summary is logged.
                add_to_total(received, c.received);
                add_to_total(inserted, c.inserted);
                add_to_total(skipped, c.skipped);
                add_to_total(filtered, c.filtered);
                add_to_total(failed, c.failed);
            }
            // Built by appending because "═" takes several bytes in UTF-8, so the constructor that
            // repeats a single char cannot make it.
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
            // Only failed records make the result partial; duplicates and punches filtered out by
            // the server do not.
            ui.set_status(failed == 0 ? "● Ready" : "● Partial");
        },
        view.set_pull_status);
}
