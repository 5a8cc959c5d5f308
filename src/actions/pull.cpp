/*
 * Pulls punches from a terminal to the server: reads the serial and the buffer, filters and sorts
 * the punches, uploads them in chunks and turns the totals into an outcome. pull does the
 * terminal's side and hands over to send_punches, which makes the client and gives upload_chunks
 * its posting, waiting and stop test as callbacks. upload_chunks takes bodies encoded ahead by
 * BodyWriter's thread, lets decide_chunk judge each answer and adds up UploadTotals. result.serial
 * must be set before send_punches runs, as every body is written with it.
 */
#include "actions/pull.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "actions/action_runner.h"
#include "actions/buffer_read.h"
#include "actions/remedy.h"
#include "device/device_configurator.h"
#include "hrms/answers.h"
#include "hrms/errors.h"
#include "hrms/hrms_client.h"
#include "reporting/reporter.h"
#include "text/text_forms.h"

namespace actions {

namespace {
// How this action's failures read, by kind.
const ActionFailures kFailures = ActionFailures::only({"Pull failed: ", "● Failed", "Pull failed — see log"});
}  // namespace

namespace {

constexpr std::size_t kChunkSize = 500;
// Wall-clock time, taken afresh for each attempt and passed to decide_chunk with the answer.
long long seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Adds a server's counter to a total; a sum past what a total can hold is an unusable answer.
void add_to_total(long long& total, long long value) {
    // Compares against the room left instead of adding first, since signed overflow is undefined.
    // With total at LLONG_MAX - 3 and value 5, total is above LLONG_MAX - 5, so it throws;
    // negative values are checked the same way against LLONG_MIN.
    if ((value > 0 && total > LLONG_MAX - value) || (value < 0 && total < LLONG_MIN - value))
        throw hrms::AnswerError("the server's counters add up past what can be counted");
    total += value;
}

// Writes the chunks' bodies in order on one helper thread for the whole upload, one ahead of the one
// being sent, so that each chunk waits for the server's answer and not for its encoding.
class BodyWriter {
public:
    // Starts encoding at once. Bodies pass through a single slot, ready_: the helper fills it when
    // it is empty, next() empties it, and changed_ wakes whichever side waits.
    BodyWriter(std::size_t chunks, std::function<std::string(std::size_t)> body_of)
        : helper_([this, chunks, body_of = std::move(body_of)] {
              for (std::size_t k = 1; k <= chunks; ++k) {
                  std::string body;
                  std::exception_ptr failure;
                  // An exception that left the thread's function would end the program, so it is
                  // kept here and raised again by next() on the caller's thread.
                  try {
                      body = body_of(k);
                  } catch (...) {
                      failure = std::current_exception();
                  }
                  // Locked only after the body is written, so next() can take the previous body
                  // while this one is being encoded.
                  std::unique_lock lock(mutex_);
                  changed_.wait(lock, [this] { return !ready_ || ending_; });
                  if (ending_) return;
                  // Filled even after a failure, with an empty body, because next() waits on
                  // ready_ alone and would otherwise never wake to see failure_.
                  ready_ = std::move(body);
                  failure_ = failure;
                  changed_.notify_all();
                  if (failure) return;
              }
          }) {}
    // Lets an upload end early. A helper waiting for the slot wakes and returns; one in the middle
    // of a body finishes it first, so this can block for as long as that takes.
    ~BodyWriter() {
        {
            // Set under the lock, so that the helper cannot miss the change between testing its
            // condition and going to sleep.
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        helper_.join();
    }
    // The helper holds this object's address, so the object must not be copied or moved.
    BodyWriter(const BodyWriter&) = delete;
    BodyWriter& operator=(const BodyWriter&) = delete;

    // The next chunk's body, waiting for it if the helper is still writing it; raises what writing it raised.
    std::string next() {
        // Call at most once per chunk: after the last body the helper has ended, and a further
        // call would wait forever. After a failure the slot stays full, so another call raises the
        // same error again.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_.has_value(); });
        if (failure_) std::rethrow_exception(failure_);
        std::string body = std::move(*ready_);
        // Needed although the body was moved out: a moved-from optional still has a value, and the
        // helper waits for an empty slot.
        ready_.reset();
        changed_.notify_all();
        return body;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // The single slot between the threads; like failure_ and ending_, it is touched only under
    // mutex_.
    std::optional<std::string> ready_;
    std::exception_ptr failure_;
    bool ending_ = false;
    std::thread helper_;  // last: it starts once the rest is ready
};

}  // namespace

Counters PullResult::counters() const {
    // Failed before the buffer was read: there is nothing to count. A pull that fails later still
    // reports its buffer size, and the server's counters once a chunk was posted.
    if (buffer == 0 && failed()) return {};
    Counters c{{"buffer", static_cast<long long>(buffer)}};
    if (totals.chunks > 0)
        for (const auto& [name, value] : Counters{{"received", totals.received},
                                                  {"inserted", totals.inserted},
                                                  {"skipped", totals.skipped},
                                                  {"filtered", totals.filtered},
                                                  {"failed", totals.failed},
                                                  {"unconfirmed", totals.unconfirmed}})
            c.emplace_back(name, value);
    return c;
}

// Of 10 records where 2 lack a user ID or a time and 5 of the others are in the range,
// before_range is 8 and punches holds 5.
PunchesToSend punches_to_send(const std::vector<zk::AttendanceRecord>& records, const DateRange& range) {
    PunchesToSend out;
    out.punches.reserve(records.size());
    for (const auto& r : records) {
        std::string id = text::trimmed(r.user_id);
        // Must come before the range test, which dereferences the timestamp.
        if (id.empty() || !r.timestamp) continue;
        ++out.before_range;
        if (!range.contains(*r.timestamp)) continue;
        out.punches.push_back({std::move(id), text::format_short(*r.timestamp), r.status, zk::exported_verify_mode(r)});
    }
    // The fixed "YYYY-MM-DD HH:MM:SS" form sorts as time does. A terminal keeps its buffer in the order
    // it punched, so the sort, with its copy of every record, is mostly not needed.
    const auto earlier = [](const auto& a, const auto& b) { return a.punch_time < b.punch_time; };
    // Stable, so punches with the same second keep their order from the buffer.
    if (!std::is_sorted(out.punches.begin(), out.punches.end(), earlier))
        std::stable_sort(out.punches.begin(), out.punches.end(), earlier);
    return out;
}

// Leaves into.stop and into.stop_error as they are; the caller has to carry those over itself. If
// a sum overflows, the totals before it have already been added.
void add_totals(UploadTotals& into, const UploadTotals& more) {
    for (auto [total, value] : {std::pair{&into.sent, more.sent}, std::pair{&into.received, more.received},
                                std::pair{&into.inserted, more.inserted}, std::pair{&into.skipped, more.skipped},
                                std::pair{&into.filtered, more.filtered}, std::pair{&into.failed, more.failed},
                                std::pair{&into.unconfirmed, more.unconfirmed}})
        add_to_total(*total, value);
    into.chunks += more.chunks;
    into.chunks_failed += more.chunks_failed;
    into.chunks_unconfirmed += more.chunks_unconfirmed;
    if (!into.first_failure) into.first_failure = more.first_failure;
}

UploadTotals upload_chunks(const std::vector<hrms::PunchRecord>& punches, const std::string& serial,
                           const DateRange& range, const ChunkPoster& post, Reporter& ui, const RetryWait& wait,
                           const std::function<bool()>& stopped, const UploadWords& words) {
    UploadTotals t;
    Reporter uploading = ui.at_stage(ProgressStage::Upload);
    // Rounds up: 1201 punches give 1700 / 500 = 3 chunks, and no punches give 0. Chunks are
    // numbered from 1.
    const std::size_t n = (punches.size() + kChunkSize - 1) / kChunkSize;
    // The last chunk takes what is left: with 1201 punches, chunk 3 has 1201 - 1000 = 201.
    const auto size_of = [&](std::size_t k) {
        return static_cast<long long>(k == n ? punches.size() - (k - 1) * kChunkSize : kChunkSize);
    };
    // Runs on BodyWriter's thread while this one posts, so it may only read punches, serial and
    // range, and these must not change during the upload.
    const auto body_of = [&](std::size_t k) {
        const auto first = punches.begin() + static_cast<std::ptrdiff_t>((k - 1) * kChunkSize);
        const auto last = k == n ? punches.end() : first + static_cast<std::ptrdiff_t>(kChunkSize);
        return hrms::bulk_import_body(serial, std::vector<hrms::PunchRecord>(first, last), range.from(), range.to());
    };
    // Later failures do not replace the first one.
    const auto note_failure = [&](FailureKind kind, int status) {
        if (!t.first_failure) t.first_failure = Failure{kind, status};
    };
    // Ends the upload: the error line that says why, and the punches not sent yet counted as failed.
    const auto stop = [&](UploadTotals::Stop why, std::size_t k, const std::string& error) {
        ui.log(text::marked(text::Severity::Error, error, 2));
        t.stop = why;
        t.stop_error = error;
        // k is the last chunk already accounted for. Stopping at chunk 1 of 1201 punches adds 500
        // + 201 = 701 to failed, though sent does not grow.
        for (std::size_t later = k + 1; later <= n; ++later) t.failed += size_of(later);
    };
    // Declared after all that body_of refers to, so its thread is joined before those go away,
    // also when an exception leaves the loop.
    std::optional<BodyWriter> bodies;
    if (n > 0) bodies.emplace(n, body_of);
    // Kept across chunks and resends: each decision returns the new value, which the next attempt
    // passes in.
    int unanswered_in_a_row = 0;
    for (std::size_t k = 1; k <= n && t.stop == UploadTotals::Stop::None; ++k) {
        // Tested from the second chunk on, so the first is posted even if a stop was already
        // requested. An empty stopped means the upload cannot be stopped here.
        if (k > 1 && stopped && stopped()) {
            note_failure(FailureKind::Cancelled, 0);
            // Passes k - 1 because chunk k was not sent either and must be counted as failed with
            // the later ones.
            stop(UploadTotals::Stop::Cancelled, k - 1,
                 std::string(words.job) + " stopped before chunk " + std::to_string(k) + "/" + std::to_string(n) +
                     ": the chunks sent are in; " + words.again + " for the rest (what the server has is skipped).");
            break;
        }
        // Taken once per chunk, outside the resend loop, so every resend posts the same bytes.
        const std::string body = bodies->next();
        const long long size = size_of(k);
        const std::string of = std::to_string(k) + "/" + std::to_string(n);
        ui.set_detail("Uploading chunk " + of + "...");
        ui.log("  Chunk " + of + ": " + std::to_string(size) + " records...");
        // Counted before the resend loop: a chunk sent three times is still one chunk, and its
        // punches enter sent once.
        ++t.chunks;
        t.sent += size;
        for (int resends = 0;; ++resends) {
            ChunkAttempt attempt{k, n, size, body.size(), resends, unanswered_in_a_row, {}, serial, seconds_now()};
            // Only a transport error becomes an answer to be judged; any other exception leaves
            // upload_chunks and its totals are lost.
            try {
                attempt.answer = post(body);
            } catch (const hrms::TransportError& e) {
                attempt.answer = ChunkNotAnswered{transport_kind(e), e.request_sent, e.what()};
            }
            const ChunkDecision d = decide_chunk(attempt, kMaxResends, kMaxRetryWaitSeconds);
            unanswered_in_a_row = d.unanswered_in_a_row;
            // A resend leaves totals and progress untouched; they change only with the chunk's
            // final decision.
            if (d.resend_after) {
                for (const std::string& line : d.lines) ui.log(line);
                ui.set_detail(d.detail);
                if (!wait(*d.resend_after)) {
                    ui.log("  ✗ Stopped while waiting to send chunk " + std::to_string(k) + " again");
                    // Added here because stop() counts only the chunks after k.
                    t.failed += size;
                    ++t.chunks_failed;
                    note_failure(FailureKind::Cancelled, 0);
                    stop(UploadTotals::Stop::Cancelled, k, std::string(words.job) + " stopped.");
                    // Leaves the resend loop only; the outer loop then ends because t.stop is set.
                    break;
                }
                ui.set_detail("Uploading chunk " + of + "...");
                continue;
            }
            uploading.progress(k, n);
            for (const std::string& line : d.lines) ui.log(line);
            switch (d.count) {
                case ChunkDecision::Count::Counters:
                    // These are the server's own numbers, so each sum is checked for overflow. The
                    // other cases have no counters to go by and use the chunk's size.
                    add_to_total(t.received, d.counters.received);
                    add_to_total(t.inserted, d.counters.inserted);
                    add_to_total(t.skipped, d.counters.skipped);
                    add_to_total(t.filtered, d.counters.filtered);
                    add_to_total(t.failed, d.counters.failed);
                    break;
                case ChunkDecision::Count::Failed:
                    t.failed += size;
                    ++t.chunks_failed;
                    break;
                case ChunkDecision::Count::Unconfirmed:
                    t.unconfirmed += size;
                    ++t.chunks_unconfirmed;
                    break;
                case ChunkDecision::Count::None:
                    break;
            }
            if (d.failure) note_failure(d.failure->kind, d.failure->http_status);
            // An error text means the upload ends here, with the line logged and the remaining
            // punches counted as failed. Otherwise the decision's stop is just stored, and None
            // lets the next chunk go.
            if (!d.stop_error.empty())
                stop(d.stop, k, d.stop_error);
            else
                t.stop = d.stop;
            // Set after the decision's lines, so these replace the "Uploading chunk" detail.
            if (!d.status.empty()) ui.set_status(d.status);
            if (!d.detail.empty()) ui.set_detail(d.detail);
            break;
        }
    }
    return t;
}

std::vector<std::string> summary_lines(const UploadTotals& t) {
    std::string rule = "  ";
    // Appended one by one because the character takes several bytes in UTF-8, which rules out the
    // string constructor that repeats a single char.
    for (int i = 0; i < 44; ++i) rule += "═";
    std::vector<std::string> lines = {std::string(),
                                      rule,
                                      "   Total received: " + std::to_string(t.received),
                                      "   Inserted (new): " + std::to_string(t.inserted),
                                      "   Skipped (dups): " + std::to_string(t.skipped),
                                      "   Filtered (date): " + std::to_string(t.filtered),
                                      "   Failed:         " + std::to_string(t.failed)};
    // Only a pull that has them counts unconfirmed punches: they are neither stored for sure nor failed.
    if (t.unconfirmed > 0) lines.push_back("   Unconfirmed:    " + std::to_string(t.unconfirmed));
    lines.push_back(rule);
    return lines;
}

bool check_pull_settings(const ServerAccess& server, Reporter& ui) {
    if (const auto problem = server_problem(server)) {
        ui.log("  ✗ " + problem->text);
        return false;
    }
    ui.log("  Settings OK — URL: " + text::url_for_display(text::base_url(server.url)));
    return true;
}

std::optional<Question> whole_buffer_question(const DateRange& range) {
    if (range.bounded()) return std::nullopt;
    return Question{"Pull all punches?",
                    "No date range set — this will pull EVERY punch in the device buffer.\n\nThis is safe "
                    "(duplicates are skipped server-side via SHA-256 hash) but can take several minutes for a "
                    "large backlog.\n\nContinue?",
                    "no date range — this would pull EVERY punch in the device buffer; add --from/--to, or --yes "
                    "to pull them all"};
}

void announce_pull_range(const DateRange& range, Reporter& ui) {
    ui.log("  Date range: from=" + range.from().value_or("(none)") + " to=" + range.to().value_or("(none)"));
}

void announce_pull(Reporter& ui) {
    ui.set_status("● Connecting...");
    ui.set_detail("Pulling...");
}

void send_punches(PullResult& result, const std::vector<hrms::PunchRecord>& punches, const DateRange& range,
                  const ServerAccess& server, const ServerClientFactory& make_client,
                  const std::shared_ptr<zk::StopRequest>& stop, Reporter& ui, const UploadWords& words) {
    ui.log("  POST " + text::url_for_display(hrms::HrmsClient::bulk_import_url(server.url)));

    // One client for the whole pull: every chunk travels over the same kept-alive connection.
    const auto client = make_client(server);
    // Turns sleep_for's result round: true from it means the wait was stopped, while RetryWait
    // says false for that. Without a stop request it is a plain sleep that nothing cuts short.
    const RetryWait wait = [stop](std::chrono::milliseconds time) {
        if (stop) return !stop->sleep_for(time);
        std::this_thread::sleep_for(time);
        return true;
    };
    result.totals = upload_chunks(
        punches, result.serial, range, [&](const std::string& body) { return client->post_bulk_import(body); }, ui,
        wait, [stop] { return stop && stop->requested(); }, words);
    const UploadTotals& t = result.totals;
    // Copied whatever the outcome, so a partial pull also carries the failure of its first bad
    // chunk.
    result.failure = t.first_failure;
    // These two end without the summary; their lines and statuses were already given during the
    // upload.
    if (t.stop == UploadTotals::Stop::Unauthorized || t.stop == UploadTotals::Stop::NotRegistered) {
        result.outcome = Outcome::Failed;
        result.error = t.stop == UploadTotals::Stop::Unauthorized
                           ? "401 Unauthorized — bad sync token. Aborting."
                           : "404 — device serial " + text::quoted(result.serial) + " not registered in HRMS.";
        return;
    }
    for (const std::string& line : summary_lines(t)) ui.log(line);
    if (t.unconfirmed > 0)
        ui.log("  ⚠ " + std::to_string(t.unconfirmed) + " punches are unconfirmed: the server may have stored them. " +
               words.again_sentence + ": the punches it already has are skipped.");
    // Comes before the count of accepted chunks, so a stopped pull is Cancelled whether or not
    // some chunks went through.
    if (t.stop == UploadTotals::Stop::Cancelled) {
        result.outcome = Outcome::Cancelled;
        result.error = t.stop_error;
        ui.set_detail(std::string(words.job) + " stopped — see log");
        ui.set_status("● Stopped");
        return;
    }
    // Cannot go below zero, as a chunk is counted as failed or unconfirmed at most once. With 3
    // chunks, 1 failed and 1 unconfirmed, 1 was accepted.
    const std::size_t accepted = t.chunks - t.chunks_failed - t.chunks_unconfirmed;
    // Partial means some chunk went through, or may have: when none did, nothing was back-filled.
    if (accepted == 0 && t.chunks_unconfirmed == 0) {
        result.outcome = Outcome::Failed;
        result.error = t.stop != UploadTotals::Stop::None
                           ? t.stop_error
                           : "no chunk was accepted: all " + std::to_string(t.chunks) + " failed";
        // Keeps the more specific status and detail that the upload set for these two stops.
        if (t.stop == UploadTotals::Stop::NotTheApi || t.stop == UploadTotals::Stop::TooLarge) return;
        ui.set_detail("Pull failed — see log");
        ui.set_status("● Failed");
        return;
    }
    ui.set_detail("Done. Inserted " + std::to_string(t.inserted) + " new, skipped " + std::to_string(t.skipped) +
                  " duplicates, failed " + std::to_string(t.failed) +
                  (t.unconfirmed > 0 ? ", unconfirmed " + std::to_string(t.unconfirmed) : std::string()) + ".");
    // Skipped and filtered punches do not make a pull partial: 500 received with 500 skipped is
    // whole. The outcome is then left as it was.
    const bool whole = t.failed == 0 && t.unconfirmed == 0;
    if (!whole) result.outcome = Outcome::Partial;
    ui.set_status(whole ? "● Ready" : "● Partial");
}

PullResult pull(DeviceConfigurator& device, const ServerAccess& given, const DateRange& range,
                const ServerClientFactory& make_client, Reporter& ui) {
    // Tidied once here, so the logged address and the client work from the same URL and token.
    const ServerAccess server{text::base_url(given.url), text::trimmed(given.token)};
    PullResult result;
    run_action(ui, kFailures, &device, result, [&] {
        zk::Client& conn = device.connect();
        const DeviceReading<std::string> serial = serial_reading(conn.serial_number());
        // An unreadable serial and an empty one are told apart for the log, but both end the pull
        // before the buffer is fetched, since the upload names the terminal by its serial.
        if (!serial.value) {
            report_failure(ui, result, "Device serial " + serial.error + " — cannot identify on server");
            ui.set_status("● Failed");
            ui.set_detail("No serial from device");
            return;
        }
        result.serial = *serial.value;
        if (result.serial.empty()) {
            report_failure(ui, result, "Device returned empty serial — cannot identify on server");
            ui.set_status("● Failed");
            ui.set_detail("No serial from device");
            return;
        }
        ui.log("  Device serial: " + text::shown(result.serial));
        const auto records = read_buffer(device, ui, "  Fetching attendance buffer...");
        result.buffer = records.size();
        report_undated(ui, records);

        const PunchesToSend to_send = punches_to_send(records, range);
        if (range.bounded())
            ui.log("  Date filter: " + std::to_string(to_send.before_range) + " → " +
                   std::to_string(to_send.punches.size()) + " records");
        // Not a failure: the outcome stays as it was, and the counters show the buffer alone
        // because no chunk was sent.
        if (to_send.punches.empty()) {
            ui.log("  Nothing to upload.");
            ui.set_detail("No punches matched the range.");
            ui.set_status("● Ready");
            return;
        }
        // front and back are the oldest and newest because punches_to_send sorts by time, and the
        // list is not empty here.
        ui.log("  Oldest: " + to_send.punches.front().punch_time);
        ui.log("  Newest: " + to_send.punches.back().punch_time);
        // Shares the device's stop request, so the same request also ends the upload between
        // chunks or during a wait.
        send_punches(result, to_send.punches, range, server, make_client, device.stop_reading, ui);
    });
    return result;
}

}  // namespace actions
