/*
 * Saves a terminal's attendance punches to a JSON file and later sends such files to the server.
 * save_punches reads the buffer, filters it by date and writes what punch_file_text lays out;
 * upload_punch_files reads files back through read_punch_file and hands their punches to
 * send_punches. Writer and reader share punches_checksum, so both must serialise punches the same
 * way or every saved file is refused. read_punch_file also decides, through looks_ours, whether an
 * existing file may be overwritten. Both actions work inside a run_action lambda and fill a result
 * that the caller gets whatever the outcome.
 */
#include "actions/punch_file.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QString>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "actions/action_runner.h"
#include "actions/buffer_read.h"
#include "actions/read_info.h"
#include "device/device_configurator.h"
#include "hrms/answers.h"
#include "hrms/errors.h"
#include "hrms/hrms_client.h"
#include "platform/platform.h"
#include "reporting/reporter.h"
#include "settings/atomic_file.h"
#include "text/report.h"
#include "text/text_forms.h"
#include "zk/stop_request.h"

namespace actions {

namespace {

using Json = nlohmann::json;  // read: members found by name; written with ordered_json, in order

// The save talks to a terminal, so it has wording for network errors too; the upload below passes
// no device to run_action and has a single wording.
const ActionFailures kSaveFailures = ActionFailures::with_device_network(
    {"Save failed: ", "● Failed", "Save failed — see log"}, {"Network error: ", "● Connect failed"});
const ActionFailures kUploadFailures = ActionFailures::only({"Upload failed: ", "● Failed", "Upload failed — see log"});

// A punch file of 100,000 punches is about 10 MB; anything past this is not one of ours.
constexpr std::size_t kMaxPunchFileBytes = 256u << 20;

// An absent member and an explicit null both give nullopt, which is how the unset dates written by
// punch_file_text come back. A value of another type throws instead of being ignored.
std::optional<std::string> optional_text(const Json& doc, const char* name) {
    const auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string("\"") + name + "\" is not a text");
    return it->get<std::string>();
}

// Rejects only an absent or null member. An empty text passes, so a caller that needs content
// checks for it, as read_punch_file does for the serial.
std::string required_text(const Json& doc, const char* name) {
    auto v = optional_text(doc, name);
    if (!v) throw std::invalid_argument(std::string("\"") + name + "\" is missing");
    return *v;
}

// Accepts integers only: 1.0 is stored as a float and is refused, and so is the null that callers
// pass for a missing member. The parser keeps non-negative integers as unsigned and negative ones
// as signed, so each kind is compared in its own type.
int whole(const Json& v, const char* what) {
    if (!v.is_number_integer()) throw std::invalid_argument(std::string("a punch's \"") + what + "\" is not a number");
    // Read as it is, never wrapped into range: 4294967297 is not 1.
    const bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() <= INT_MAX
                                                 : v.get<long long>() >= INT_MIN && v.get<long long>() <= INT_MAX;
    if (!in_range)
        throw std::invalid_argument(std::string("a punch's \"") + what + "\" " + v.dump() + " is out of range");
    // The conversion cannot change the value here, since the range check has already passed.
    return v.get<int>();
}

}  // namespace

// The result is 64 lower-case hex digits. fromRawData does not copy the bytes, so compact has to
// stay alive and unchanged until the hash is done, which holds within this one expression.
std::string punches_checksum(const std::vector<hrms::PunchRecord>& punches) {
    const std::string compact = hrms::punches_json(punches);
    return QCryptographicHash::hash(QByteArray::fromRawData(compact.data(), static_cast<qsizetype>(compact.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string punch_file_text(const PunchFile& f) {
    // ordered_json keeps the order of insertion, so the lines below fix the order of the members
    // in the file; a plain json object would sort them by name.
    nlohmann::ordered_json head;
    head["format"] = kPunchFileFormat;
    head["version"] = kPunchFileVersion;
    head["device_serial"] = f.serial;
    head["model"] = f.model;
    head["firmware"] = f.firmware;
    head["read_at"] = f.read_at;
    head["read_by"] = f.read_by;
    // An open end of the range is written as null, not left out, and reads back as no date.
    head["from_date"] = f.from ? nlohmann::ordered_json(*f.from) : nlohmann::ordered_json();
    head["to_date"] = f.to ? nlohmann::ordered_json(*f.to) : nlohmann::ordered_json();
    head["count"] = f.punches.size();
    head["sha256"] = punches_checksum(f.punches);
    // The head as a dumped object without its closing brace, then the punches one a line: a person can
    // read it, and the checksum does not depend on the layout.
    std::string text = head.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
    // Cuts the closing brace; the loop below then removes the line break before it, so that the
    // comma added next directly follows the last member. An ending of "sha256": "ab", line break,
    // brace becomes "sha256": "ab", and then the punches member. The head always has members, so
    // the comma is valid JSON.
    text.erase(text.find_last_of('}'));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\t')) text.pop_back();
    return text + ",\n\t\"punches\": " + hrms::punches_json(f.punches, "\n") + "\n}\n";
}

// Reports a bad document through why rather than by throwing. On return either file is set, or why
// says what is wrong. The checks go from the general to the particular, so the first message names
// the most basic fault: JSON, format, version, members, count, checksum.
PunchFileReading read_punch_file(const std::string& content) {
    PunchFileReading r;
    Json doc;
    // Checked before it is built: a document nested thousands deep would overflow the stack in the
    // parser and again as it is destroyed.
    try {
        // A false return and an AnswerError are reported differently: the first as text that is
        // not JSON, the second with the error's own message in front.
        if (!hrms::checked_json(content, "it")) {
            r.why = "it is not a punch file (not JSON, or cut short)";
            return r;
        }
        doc = Json::parse(content);
    } catch (const hrms::AnswerError& e) {
        r.why = std::string(e.what()) + ": not a punch file Tarvexa wrote";
        return r;
    } catch (const Json::exception&) {
        r.why = "it is not a punch file (not JSON, or cut short)";
        return r;
    }
    // The object test has to come first: value() throws on anything but an object, and this line
    // stands outside both try blocks. A missing format becomes null, which does not equal the
    // format name.
    if (!doc.is_object() || doc.value("format", Json()) != kPunchFileFormat) {
        r.why = "it is not a punch file (no \"format\": \"" + std::string(kPunchFileFormat) + "\")";
        return r;
    }
    // Set before the remaining checks, so a damaged file, or one of a newer version, still counts
    // as a punch file when punch_file_target_problem asks whether it may be replaced.
    r.looks_ours = true;
    try {
        const Json& version = doc.value("version", Json());
        if (!version.is_number_integer()) throw std::invalid_argument("\"version\" is missing");
        // An unsigned version is compared as unsigned, because 18446744073709551615 read as a long
        // long would turn into -1 and pass as an old version.
        if (version.is_number_unsigned() ? version.get<std::uint64_t>() > static_cast<std::uint64_t>(kPunchFileVersion)
                                         : version.get<long long>() > kPunchFileVersion)
            throw std::invalid_argument("it was written by a newer Tarvexa (format version " + version.dump() +
                                        "; this one reads up to " + std::to_string(kPunchFileVersion) +
                                        "): update Tarvexa to upload it");
        // Built in a local and moved into the result only after the last check, so a throw halfway
        // leaves r.file empty and no partly read file can be uploaded.
        PunchFile f;
        f.serial = required_text(doc, "device_serial");
        if (text::is_blank(f.serial)) throw std::invalid_argument("\"device_serial\" is empty");
        f.model = optional_text(doc, "model").value_or("");
        f.firmware = optional_text(doc, "firmware").value_or("");
        f.read_at = optional_text(doc, "read_at").value_or("");
        f.read_by = optional_text(doc, "read_by").value_or("");
        f.from = optional_text(doc, "from_date");
        f.to = optional_text(doc, "to_date");
        const auto punches = doc.find("punches");
        if (punches == doc.end() || !punches->is_array()) throw std::invalid_argument("\"punches\" is missing");
        f.punches.reserve(punches->size());
        for (const Json& p : *punches) {
            if (!p.is_object()) throw std::invalid_argument("a punch is not an object");
            hrms::PunchRecord rec;
            rec.biometric_id = required_text(p, "biometric_id");
            rec.punch_time = required_text(p, "punch_time");
            // The parsed time is used only as a test. The text is kept exactly as the file has it,
            // because the checksum is taken over that text.
            if (!text::parse_short(rec.punch_time))
                throw std::invalid_argument("a punch time " + text::quoted(rec.punch_time) + " is not a date and time");
            // The null default makes a missing member fail in whole() with the member's name in
            // the message, instead of silently becoming 0.
            rec.punch_type = whole(p.value("punch_type", Json()), "punch_type");
            rec.verify_mode = whole(p.value("verify_mode", Json()), "verify_mode");
            f.punches.push_back(std::move(rec));
        }
        const Json& count = doc.value("count", Json());
        // Compared before the checksum so that a lost punch gets the clearer message: a file with
        // "count": 3 and two punches says that it holds 2 but says 3. The unsigned test guards the
        // conversion to size_t from negative numbers and other types.
        if (!count.is_number_unsigned() || count.get<std::size_t>() != f.punches.size())
            throw std::invalid_argument("it holds " + std::to_string(f.punches.size()) + " punches but says " +
                                        (count.is_number() ? count.dump() : std::string("no count")) +
                                        ": punches were removed or added");
        // The sum is recomputed from the punches as parsed, not from the bytes of the file, so
        // changed spacing or line breaks do no harm while a changed id, time, type or mode does.
        if (optional_text(doc, "sha256").value_or("") != punches_checksum(f.punches))
            throw std::invalid_argument("its checksum does not match its punches: the file was changed or damaged");
        r.file = std::move(f);
    } catch (const std::exception& e) {
        r.why = e.what();
    }
    return r;
}

// A failed save gives no counters at all, rather than zeros that could be read as an empty buffer.
Counters SavePunchesResult::counters() const {
    if (failed()) return {};
    return {{"buffer", static_cast<long long>(buffer)}, {"saved", static_cast<long long>(saved)}};
}

void announce_save_punches(const DateRange& range, Reporter& ui) {
    announce_buffer_read("Save punches for later upload", "Reading...", range, ui);
}

// The order matters: replace_any lifts only the demand that an existing file be a punch file. What
// not_a_file_to_replace objects to is refused even with it.
std::optional<std::string> punch_file_target_problem(const std::string& path, bool replace_any) {
    if (auto why = not_a_file_to_replace(path)) return why;
    if (replace_any || !QFileInfo::exists(QString::fromStdString(path))) return std::nullopt;
    // A file that cannot be read within the size limit falls through to the refusal below, so an
    // unknown file is kept rather than replaced.
    const auto content = platform::read_regular_file(path, kMaxPunchFileBytes);
    if (content && read_punch_file(*content).looks_ours) return std::nullopt;
    return "it exists and is not a punch file; add --yes to replace it";
}

// Checks the path, reads the terminal, filters, then writes. A return inside the lambda ends only
// the work; result is returned at the bottom in each case, with whatever was filled in by then.
SavePunchesResult save_punches(DeviceConfigurator& device, const DateRange& range, const std::string& path,
                               bool replace_any, const std::string& read_by, const text::Clock& clock, Reporter& ui) {
    SavePunchesResult result;
    run_action(ui, kSaveFailures, &device, result, [&] {
        // Asked before connecting, so a path that cannot be used is refused without a long read of
        // the buffer.
        if (const auto why = punch_file_target_problem(path, replace_any)) {
            report_failure(ui, result, "Cannot write " + native_path(path) + ": " + *why,
                           Failure{FailureKind::BadInput, 0});
            return;
        }
        device.connect();
        const DeviceInfo info = device.get_info();
        // read_punch_file refuses a blank serial, so a file saved without one could never be
        // uploaded. Stopping here also spares the buffer read.
        if (!info.serial_number.value || text::is_blank(*info.serial_number.value)) {
            report_failure(ui, result, "The terminal gave no serial number: its punches could not be uploaded",
                           Failure{FailureKind::DeviceRefused, 0});
            return;
        }
        // The result and the file keep the serial as the terminal gave it; text::shown is applied
        // only to what is displayed.
        result.serial = *info.serial_number.value;
        ui.log("  Device serial: " + text::shown(result.serial));
        const auto records = read_buffer(device, ui, "  Fetching attendance buffer...");
        // Counted before the date filter, while saved is counted after it: 500 records of which
        // 120 fall in the range give buffer 500 and saved 120.
        result.buffer = records.size();
        report_undated(ui, records);
        PunchesToSend kept = punches_to_send(records, range);
        if (range.bounded())
            ui.log("  Date filter: " + std::to_string(kept.before_range) + " → " + std::to_string(kept.punches.size()) +
                   " records");
        // The values are matched to PunchFile's members by position. The first five are all texts,
        // so a swapped pair would still compile and end up under the wrong name. The punches are
        // moved out of kept, which is why the filter line above reads their number first and the
        // lines below use file.
        const PunchFile file{result.serial,
                             info.device_name.value.value_or(""),
                             info.firmware.value.value_or(""),
                             text::format_short(clock()),
                             read_by,
                             range.from(),
                             range.to(),
                             std::move(kept.punches)};
        // A write error is caught here, inside the action, to name the path and set its own
        // status. The saved count is still 0 then, as it is set only after the write has
        // succeeded.
        try {
            write_file_atomically(path, punch_file_text(file));
        } catch (const FileWriteError& e) {
            report_failure(ui, result, "Could not save " + native_path(path) + ": " + e.what(),
                           Failure{FailureKind::Other, 0});
            ui.set_status("● Failed");
            return;
        }
        result.saved = file.punches.size();
        ui.log("✓ Saved " + std::to_string(result.saved) + " punches of " + text::shown(result.serial) + " to " +
               native_path(path) + " for later upload");
        ui.set_detail("Saved " + std::to_string(result.saved) + " punches for later upload.");
        ui.set_status("● Ready");
    });
    return result;
}

// When no chunk went out, as when each file was empty or a check failed, only the number of files
// is given, without a row of zero totals.
Counters UploadFilesResult::counters() const {
    if (totals.chunks == 0) return {{"files", static_cast<long long>(files)}};
    return {{"files", static_cast<long long>(files)},
            {"received", totals.received},
            {"inserted", totals.inserted},
            {"skipped", totals.skipped},
            {"filtered", totals.filtered},
            {"failed", totals.failed},
            {"unconfirmed", totals.unconfirmed}};
}

// Works in two passes, first reading and checking all paths, then sending file by file in the
// order given. The checked files are all held in memory between the two. stop may be null, which
// means that the upload cannot be stopped.
UploadFilesResult upload_punch_files(const std::vector<std::string>& paths, const ServerAccess& server,
                                     const ServerClientFactory& make_client,
                                     const std::shared_ptr<zk::StopRequest>& stop, Reporter& ui) {
    UploadFilesResult result;
    run_action(ui, kUploadFailures, nullptr, result, [&] {
        // Every file is checked before anything is sent: a damaged one stops the upload of all.
        std::vector<PunchFile> files;
        for (const std::string& path : paths) {
            const auto content = platform::read_regular_file(path, kMaxPunchFileBytes);
            if (!content) {
                report_failure(ui, result, "Cannot read " + native_path(path) + ": no such file, or not one of ours",
                               Failure{FailureKind::BadInput, 0});
                return;
            }
            PunchFileReading reading = read_punch_file(*content);
            // A return in this pass drops the files already checked, and result.files stays 0.
            if (!reading.file) {
                report_failure(ui, result,
                               native_path(path) + " cannot be uploaded: " + reading.why + ". Nothing was sent.",
                               Failure{FailureKind::BadInput, 0});
                return;
            }
            ui.log("  " + native_path(path) + ": " + std::to_string(reading.file->punches.size()) + " punches of " +
                   text::shown(reading.file->serial) + ", read " + text::shown(reading.file->read_at) +
                   " — checksum OK");
            files.push_back(std::move(*reading.file));
        }
        // The number of files that passed the checks, not of those sent; an upload stopped after
        // the first of three still reports 3.
        result.files = files.size();
        for (const PunchFile& f : files) {
            // Covers the gap between files, where no chunk is in progress; within a file the same
            // stop request is passed to send_punches.
            if (stop && stop->requested()) {
                result.outcome = Outcome::Cancelled;
                result.error = "Upload stopped before " + text::shown(f.serial) + "'s punches";
                result.failure = Failure{FailureKind::Cancelled, 0};
                return;
            }
            // Said as each file starts, so that an upload stopped early still names the ones it sent.
            result.serials += (result.serials.empty() ? "" : ",") + text::shown(f.serial);
            ui.log("");
            ui.log("— " + text::shown(f.serial) + ": " + std::to_string(f.punches.size()) + " punches —");
            // Each file gets a fresh result, so that its own totals and outcome can be judged
            // below before they are merged into those of the whole upload.
            PullResult one;
            one.serial = f.serial;
            // The serial has already been listed, so an empty file is still named in the summary;
            // it adds nothing to the totals and leaves the outcome as it was.
            if (f.punches.empty()) {
                ui.log("  Nothing to upload.");
                continue;
            }
            // The range is the one stored in the file when it was saved.
            send_punches(one, f.punches, DateRange(f.from, f.to), server, make_client, stop, ui, kUploadWords);
            add_totals(result.totals, one.totals);
            if (one.totals.inserted == 0 && one.totals.skipped > 0 && one.totals.failed == 0)
                ui.log("  All of these were on the server already (uploaded before): nothing new, nothing lost.");
            // The worst outcome of a file is the upload's; a refused token or serial ends it.
            if (one.outcome != Outcome::Done && (result.outcome == Outcome::Done || one.outcome == Outcome::Failed ||
                                                 one.outcome == Outcome::Cancelled)) {
                // Reached when this file did not end as Done and either nothing had gone wrong
                // before or it failed or was cancelled. So Done, Failed, Done stays Failed, a
                // later Cancelled replaces Failed, and another outcome does not displace an
                // earlier problem. The three members are copied together so that the error text
                // fits the outcome.
                result.outcome = one.outcome;
                result.error = one.error;
                result.failure = one.failure;
            }
            // Other failures let the loop go on to the next file. Returning here also skips the
            // summary over all files.
            if (one.totals.stop == UploadTotals::Stop::Unauthorized || one.outcome == Outcome::Cancelled) return;
        }
        // With a single file this line would only repeat the totals of that file.
        if (files.size() > 1) {
            const UploadTotals& t = result.totals;
            ui.log("");
            ui.log("  " + std::to_string(files.size()) + " files: inserted " + std::to_string(t.inserted) +
                   ", skipped " + std::to_string(t.skipped) + ", filtered " + std::to_string(t.filtered) + ", failed " +
                   std::to_string(t.failed) +
                   (t.unconfirmed > 0 ? ", unconfirmed " + std::to_string(t.unconfirmed) : std::string()));
        }
    });
    return result;
}

}  // namespace actions
