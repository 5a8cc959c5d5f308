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
constexpr std::size_t kAnswerExcerpt = 200;  // characters of an unusable answer shown in the log

// The first n characters (not bytes) of a UTF-8 text.
std::string first_characters(const std::string& s, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
    }
    return s;
}

// Adds a server's counter to a total; a sum past what a total can hold is an unusable answer.
void add_to_total(long long& total, long long value) {
    if ((value > 0 && total > LLONG_MAX - value) || (value < 0 && total < LLONG_MIN - value))
        throw hrms::AnswerError("the server's counters add up past what can be counted");
    total += value;
}

// Writes the chunks' bodies in order on one helper thread for the whole upload, one ahead of the one
// being sent, so that each chunk waits for the server's answer and not for its encoding.
class BodyWriter {
public:
    BodyWriter(std::size_t chunks, std::function<std::string(std::size_t)> body_of)
        : helper_([this, chunks, body_of = std::move(body_of)] {
              for (std::size_t k = 1; k <= chunks; ++k) {
                  std::string body;
                  std::exception_ptr failure;
                  try {
                      body = body_of(k);
                  } catch (...) {
                      failure = std::current_exception();
                  }
                  std::unique_lock lock(mutex_);
                  changed_.wait(lock, [this] { return !ready_ || ending_; });
                  if (ending_) return;
                  ready_ = std::move(body);
                  failure_ = failure;
                  changed_.notify_all();
                  if (failure) return;
              }
          }) {}
    ~BodyWriter() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        helper_.join();
    }
    BodyWriter(const BodyWriter&) = delete;
    BodyWriter& operator=(const BodyWriter&) = delete;

    // The next chunk's body, waiting for it if the helper is still writing it; raises what writing it raised.
    std::string next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_.has_value(); });
        if (failure_) std::rethrow_exception(failure_);
        std::string body = std::move(*ready_);
        ready_.reset();
        changed_.notify_all();
        return body;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> ready_;
    std::exception_ptr failure_;
    bool ending_ = false;
    std::thread helper_;  // last: it starts once the rest is ready
};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Counters PullResult::counters() const {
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

PunchesToSend punches_to_send(const std::vector<zk::AttendanceRecord>& records, const DateRange& range) {
    PunchesToSend out;
    out.punches.reserve(records.size());
    for (const auto& r : records) {
        std::string id = text::trimmed(r.user_id);
        if (id.empty() || !r.timestamp) continue;
        ++out.before_range;
        if (!range.contains(*r.timestamp)) continue;
        out.punches.push_back({std::move(id), text::format_short(*r.timestamp), r.status, zk::exported_verify_mode(r)});
    }
    // The fixed "YYYY-MM-DD HH:MM:SS" form sorts as time does. A terminal keeps its buffer in the order
    // it punched, so the sort, with its copy of every record, is mostly not needed.
    const auto earlier = [](const auto& a, const auto& b) { return a.punch_time < b.punch_time; };
    if (!std::is_sorted(out.punches.begin(), out.punches.end(), earlier))
        std::stable_sort(out.punches.begin(), out.punches.end(), earlier);
    return out;
}

UploadTotals upload_chunks(const std::vector<hrms::PunchRecord>& punches, const std::string& serial,
                           const DateRange& range, const ChunkPoster& post, Reporter& ui, const RetryWait& wait,
                           const std::function<bool()>& stopped) {
    UploadTotals t;
    Reporter uploading = ui.at_stage(ProgressStage::Upload);
    const std::size_t n = (punches.size() + kChunkSize - 1) / kChunkSize;
    const auto size_of = [&](std::size_t k) {
        return static_cast<long long>(k == n ? punches.size() - (k - 1) * kChunkSize : kChunkSize);
    };
    const auto body_of = [&](std::size_t k) {
        const auto first = punches.begin() + static_cast<std::ptrdiff_t>((k - 1) * kChunkSize);
        const auto last = k == n ? punches.end() : first + static_cast<std::ptrdiff_t>(kChunkSize);
        return hrms::bulk_import_body(serial, std::vector<hrms::PunchRecord>(first, last), range.from(), range.to());
    };
    const auto note_failure = [&](FailureKind kind, int status) {
        if (!t.first_failure) t.first_failure = Failure{kind, status};
    };
    // Ends the upload: the error line that says why, and the punches not sent yet counted as failed.
    const auto stop = [&](UploadTotals::Stop why, std::size_t k, const std::string& error) {
        ui.log(text::marked(text::Severity::Error, error, 2));
        t.stop = why;
        t.stop_error = error;
        for (std::size_t later = k + 1; later <= n; ++later) t.failed += size_of(later);
    };
    std::optional<BodyWriter> bodies;
    if (n > 0) bodies.emplace(n, body_of);
    int unanswered_in_a_row = 0;
    for (std::size_t k = 1; k <= n && t.stop == UploadTotals::Stop::None; ++k) {
        if (k > 1 && stopped && stopped()) {
            note_failure(FailureKind::Cancelled, 0);
            stop(UploadTotals::Stop::Cancelled, k - 1,
                 "Pull stopped before chunk " + std::to_string(k) + "/" + std::to_string(n) +
                     ": the chunks sent are in; pull again for the rest (what the server has is skipped).");
            break;
        }
        const std::string body = bodies->next();
        const long long size = size_of(k);
        const std::string of = std::to_string(k) + "/" + std::to_string(n);
        ui.set_detail("Uploading chunk " + of + "...");
        ui.log("  Chunk " + of + ": " + std::to_string(size) + " records...");
        ++t.chunks;
        t.sent += size;
        const auto count_failed = [&](FailureKind kind, int status) {
            t.failed += size;
            ++t.chunks_failed;
            note_failure(kind, status);
        };
        const auto chunk_failed = [&](const std::string& line, FailureKind kind, int status) {
            ui.log(line);
            count_failed(kind, status);
        };
        const auto unconfirmed = [&](const std::string& line, FailureKind kind, int status) {
            ui.log(line);
            t.unconfirmed += size;
            ++t.chunks_unconfirmed;
            note_failure(kind, status);
        };
        for (int resends = 0;; ++resends) {
            hrms::HttpAnswer answer;
            try {
                answer = post(body);
            } catch (const hrms::TransportError& e) {
                uploading.progress(k, n);
                const FailureKind kind = transport_kind(e);
                if (e.request_sent)
                    unconfirmed("  ⚠ No answer to chunk " + std::to_string(k) + ": " + e.what() +
                                    " — the server may have stored it (unconfirmed)",
                                kind, 0);
                else
                    chunk_failed("  ✗ Network error on chunk " + std::to_string(k) + ": " + e.what(), kind, 0);
                unanswered_in_a_row = kind == FailureKind::TimedOut ? unanswered_in_a_row + 1 : 0;
                if (unanswered_in_a_row == 2)
                    stop(UploadTotals::Stop::Stalled, k,
                         "The server stopped answering: no answer in time to 2 chunks in a row, so the pull "
                         "stops here. Pull again later: the punches the server already stored are skipped.");
                break;
            }
            unanswered_in_a_row = 0;
            const auto outcome = hrms::import_outcome(answer, size);
            if (std::holds_alternative<hrms::Busy>(outcome) && resends < kMaxResends) {
                const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
                const long long asked = hrms::retry_after_seconds(answer.retry_after, now).value_or(1LL << resends);
                const long long seconds = std::clamp<long long>(asked, 1, kMaxRetryWaitSeconds);
                ui.log("  ⏳ HTTP " + std::to_string(answer.status) + " on chunk " + of +
                       ": the server asks to wait; sending it again in " + std::to_string(seconds) + " s (" +
                       std::to_string(resends + 1) + " of " + std::to_string(kMaxResends) + ")");
                ui.set_detail("Waiting " + std::to_string(seconds) + " s: the server is busy (chunk " + of + ")...");
                if (!wait(std::chrono::seconds(seconds))) {
                    chunk_failed("  ✗ Stopped while waiting to send chunk " + std::to_string(k) + " again",
                                 FailureKind::Cancelled, 0);
                    stop(UploadTotals::Stop::Cancelled, k, "Pull stopped.");
                    break;
                }
                ui.set_detail("Uploading chunk " + of + "...");
                continue;
            }
            uploading.progress(k, n);
            const std::string status = std::to_string(answer.status);
            std::visit(
                Overloaded{
                    [&](const hrms::NotTheApi&) {
                        count_failed(http_status_kind(answer.status), answer.status);
                        stop(UploadTotals::Stop::NotTheApi, k,
                             "HTTP " + status + " on chunk " + std::to_string(k) + ": " +
                                 hrms::web_server_answer_advice(answer) + ". Aborting.");
                        ui.set_status("● Failed");
                        ui.set_detail("Not the HRMS API — check the server URL");
                    },
                    [&](const hrms::Unauthorized&) {
                        note_failure(FailureKind::Unauthorized, 401);
                        ui.log("  ✗ 401 Unauthorized — bad sync token. Aborting.");
                        ui.set_status("● Failed");
                        ui.set_detail("Authentication failed");
                        t.stop = UploadTotals::Stop::Unauthorized;
                    },
                    [&](const hrms::NotRegistered&) {
                        note_failure(FailureKind::NotFound, 404);
                        ui.log("  ✗ 404 — device serial " + text::quoted(serial) + " not registered in HRMS.");
                        ui.log("     " + remedy(Remedy::Register));
                        ui.set_status("● Failed");
                        ui.set_detail("Device not registered");
                        t.stop = UploadTotals::Stop::NotRegistered;
                    },
                    [&](const hrms::TooLarge&) {
                        count_failed(FailureKind::RefusedByServer, 413);
                        stop(UploadTotals::Stop::TooLarge, k,
                             "HTTP 413 on chunk " + of + ": the server takes no request of " +
                                 std::to_string(body.size()) + " bytes (" + std::to_string(size) +
                                 " punches). Its upload limit is below one chunk: ask its administrator to allow "
                                 "requests of at least 1 MB (nginx: client_max_body_size). Aborting.");
                        ui.set_status("● Failed");
                        ui.set_detail("Upload limit below one chunk");
                    },
                    [&](const hrms::Busy&) {
                        chunk_failed("  ✗ HTTP " + status + " on chunk " + std::to_string(k) + ": still busy after " +
                                         std::to_string(kMaxResends) + " resends",
                                     FailureKind::RefusedByServer, answer.status);
                    },
                    [&](const hrms::GatewayGaveUp&) {
                        unconfirmed("  ⚠ HTTP " + status + " on chunk " + std::to_string(k) +
                                        ": a gateway in front of the server gave up waiting; the server may have "
                                        "stored it (unconfirmed)",
                                    answer.status == 504 ? FailureKind::TimedOut : FailureKind::Network, answer.status);
                    },
                    [&](const hrms::ErrorStatus&) {
                        chunk_failed(
                            "  ✗ HTTP " + status + ": " + text::shown(first_characters(answer.body, kAnswerExcerpt)),
                            http_status_kind(answer.status), answer.status);
                    },
                    [&](const hrms::NotJson&) {
                        chunk_failed(
                            "  ✗ Non-JSON response: " + text::shown(first_characters(answer.body, kAnswerExcerpt)),
                            FailureKind::UnusableAnswer, 0);
                    },
                    [&](const hrms::Unusable& u) {
                        chunk_failed("  ✗ Unusable answer: " + u.why, FailureKind::UnusableAnswer, 0);
                    },
                    [&](const hrms::ImportCounters& c) {
                        ui.log("     → inserted=" + std::to_string(c.inserted) +
                               " skipped=" + std::to_string(c.skipped) + " filtered=" + std::to_string(c.filtered) +
                               " failed=" + std::to_string(c.failed));
                        add_to_total(t.received, c.received);
                        add_to_total(t.inserted, c.inserted);
                        add_to_total(t.skipped, c.skipped);
                        add_to_total(t.filtered, c.filtered);
                        add_to_total(t.failed, c.failed);
                    },
                },
                outcome);
            break;
        }
    }
    return t;
}

std::vector<std::string> summary_lines(const UploadTotals& t) {
    std::string rule = "  ";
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
    if (text::base_url(server.url).empty() || text::trimmed(server.token).empty()) {
        ui.log("  ✗ " + remedy(Remedy::ServerSettings));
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

PullResult pull(DeviceConfigurator& device, const ServerAccess& given, const DateRange& range,
                const ServerClientFactory& make_client, Reporter& ui) {
    const ServerAccess server{text::base_url(given.url), text::trimmed(given.token)};
    PullResult result;
    run_action(ui, kFailures, &device, result, [&] {
        zk::Client& conn = device.connect();
        const DeviceReading<std::string> serial = serial_reading(conn.serial_number());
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
        if (to_send.punches.empty()) {
            ui.log("  Nothing to upload.");
            ui.set_detail("No punches matched the range.");
            ui.set_status("● Ready");
            return;
        }
        ui.log("  Oldest: " + to_send.punches.front().punch_time);
        ui.log("  Newest: " + to_send.punches.back().punch_time);
        ui.log("  POST " + text::url_for_display(hrms::HrmsClient::bulk_import_url(server.url)));

        // One client for the whole pull: every chunk travels over the same kept-alive connection.
        const auto client = make_client(server);
        const RetryWait wait = [stop = device.stop_reading](std::chrono::milliseconds time) {
            if (stop) return !stop->sleep_for(time);
            std::this_thread::sleep_for(time);
            return true;
        };
        result.totals = upload_chunks(
            to_send.punches, result.serial, range,
            [&](const std::string& body) { return client->post_bulk_import(body); }, ui, wait,
            [stop = device.stop_reading] { return stop && stop->requested(); });
        const UploadTotals& t = result.totals;
        result.failure = t.first_failure;
        if (t.stop == UploadTotals::Stop::Unauthorized || t.stop == UploadTotals::Stop::NotRegistered) {
            result.outcome = Outcome::Failed;
            result.error = t.stop == UploadTotals::Stop::Unauthorized
                               ? "401 Unauthorized — bad sync token. Aborting."
                               : "404 — device serial " + text::quoted(result.serial) + " not registered in HRMS.";
            return;
        }
        for (const std::string& line : summary_lines(t)) ui.log(line);
        if (t.unconfirmed > 0)
            ui.log("  ⚠ " + std::to_string(t.unconfirmed) +
                   " punches are unconfirmed: the server may have stored them. Pull again: the punches it "
                   "already has are skipped.");
        if (t.stop == UploadTotals::Stop::Cancelled) {
            result.outcome = Outcome::Cancelled;
            result.error = t.stop_error;
            ui.set_detail("Pull stopped — see log");
            ui.set_status("● Stopped");
            return;
        }
        const std::size_t accepted = t.chunks - t.chunks_failed - t.chunks_unconfirmed;
        // Partial means some chunk went through, or may have: when none did, nothing was back-filled.
        if (accepted == 0 && t.chunks_unconfirmed == 0) {
            result.outcome = Outcome::Failed;
            result.error = t.stop != UploadTotals::Stop::None
                               ? t.stop_error
                               : "no chunk was accepted: all " + std::to_string(t.chunks) + " failed";
            if (t.stop == UploadTotals::Stop::NotTheApi || t.stop == UploadTotals::Stop::TooLarge) return;
            ui.set_detail("Pull failed — see log");
            ui.set_status("● Failed");
            return;
        }
        ui.set_detail("Done. Inserted " + std::to_string(t.inserted) + " new, skipped " + std::to_string(t.skipped) +
                      " duplicates, failed " + std::to_string(t.failed) +
                      (t.unconfirmed > 0 ? ", unconfirmed " + std::to_string(t.unconfirmed) : std::string()) + ".");
        const bool whole = t.failed == 0 && t.unconfirmed == 0;
        if (!whole) result.outcome = Outcome::Partial;
        ui.set_status(whole ? "● Ready" : "● Partial");
    });
    return result;
}

}  // namespace actions
