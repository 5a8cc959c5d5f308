// A rollout day as an installer spends it, through the command-line tool as a process, inside a private
// network namespace (it re-runs itself there through tests/netns/private_loopback.sh; needs root):
// 40 terminals of every kind (ordinary, UDP-only, TCP dropped by a firewall, comm key, switched off)
// and an HRMS server that answers 429 and 503 and once loses an answer after storing a chunk.
//   scan --csv → the sheet filled in → onboard --targets → verify --targets --json → pull --targets →
//   the same pull again → report
// Before it, a day refused for this computer's clock (the server's Date 7 min off) must touch no
// terminal. At the end it checks what the server and every terminal hold (no punch missing, none
// twice, every reachable terminal registered once and configured) and prints each step's time, with
// onboard beside push-config --verify over the same terminals.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "fake_hrms_server.h"
#include "simulator.h"
#include "tool_run.h"

namespace {

constexpr const char* kToken = "tok-rollout";
constexpr int kPunchesEach = 700;  // two chunks a terminal
constexpr std::uint32_t kCommKey = 1234;

// The computer keeps the terminals' zone, as an installer's does.
ToolRun run(const QStringList& args, const QByteArray& input = {}) { return run_tool(args, input, true); }

// What a terminal is on the day.
enum class Kind { Ordinary, UdpOnly, TcpDropped, CommKey, Off };

struct Terminal {
    std::string host;
    Kind kind;
    std::string serial;
    long long record = 0;
};

// The user who made punch p on terminal t: each terminal has users of its own.
std::string user_of(const Terminal& t, int p) { return t.serial.substr(2) + std::to_string(100 + p % 40); }

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Ordinary:
            return "ordinary";
        case Kind::UdpOnly:
            return "UDP-only";
        case Kind::TcpDropped:
            return "TCP dropped";
        case Kind::CommKey:
            return "comm key";
        case Kind::Off:
            break;
    }
    return "switched off";
}

std::vector<Terminal> the_site() {
    std::vector<Terminal> site;
    for (int i = 1; i <= 40; ++i) {
        const Kind kind = i <= 25   ? Kind::Ordinary
                          : i <= 30 ? Kind::UdpOnly
                          : i <= 35 ? Kind::TcpDropped
                          : i <= 38 ? Kind::CommKey
                                    : Kind::Off;
        // The switched-off ones stand in the silent network; the rest on 127.3.0.x.
        const std::string host = kind == Kind::Off ? "127.3.1." + std::to_string(i) : "127.3.0." + std::to_string(i);
        site.push_back({host, kind, "RD" + std::to_string(5000 + i), 100 + i});
    }
    return site;
}

void write_file(const QString& path, const std::string& content) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content.data(), static_cast<qint64>(content.size()));
}

std::string read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// The counters of a --json run's terminals, summed by name.
std::map<std::string, long long> summed_counters(const std::string& out) {
    std::map<std::string, long long> sum;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const auto j = nlohmann::json::parse(out.substr(at, end - at), nullptr, false);
        at = end + 1;
        if (!j.is_object() || !j.contains("counters")) continue;
        for (const auto& [name, value] : j["counters"].items())
            if (value.is_number_integer()) sum[name] += value.get<long long>();
    }
    return sum;
}

std::string counters_text(const std::map<std::string, long long>& sum) {
    std::string out;
    for (const auto& [name, value] : sum) out += (out.empty() ? "" : " ") + name + "=" + std::to_string(value);
    return out;
}

int failures = 0;
void check(bool ok, const std::string& what) {
    std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef __linux__
    std::printf("bench_rollout_day needs Linux network namespaces\n");
    return 0;
#else
    const std::vector<Terminal> site = the_site();
    if (!std::getenv("TARVEXA_PRIVATE_LOOPBACK")) {
        std::string dropped;
        for (const Terminal& t : site)
            if (t.kind == Kind::TcpDropped) dropped += (dropped.empty() ? "" : " ") + t.host;
        std::vector<std::string> words = {NETNS_SCRIPT, "--silent", "127.3.1.0/24", "--drop-tcp", dropped, "--"};
        for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
        std::vector<char*> args;
        for (std::string& w : words) args.push_back(w.data());
        args.push_back(nullptr);
        execv(NETNS_SCRIPT, args.data());
        std::perror("bench_rollout_day: cannot run " NETNS_SCRIPT);
        return 1;
    }
    QCoreApplication qapp(argc, argv);
    QTemporaryDir dir;
    qputenv("TZ", "IST-5:30");
    qputenv("TARVEXA_LOG_DIR", dir.filePath(QStringLiteral("logs")).toLocal8Bit());

    std::vector<std::unique_ptr<zksim::Simulator> > sims;
    std::map<std::string, zksim::Simulator*> by_host;
    std::uint16_t port = 0;
    std::size_t punches_made = 0;
    for (const Terminal& t : site) {
        if (t.kind == Kind::Off) continue;
        zksim::Config c;
        c.host = t.host;
        c.serial_number = t.serial;
        c.reply_delay_ms = 2;
        c.down_after_restart_ms = 3000;
        c.udp_only = t.kind == Kind::UdpOnly;
        if (t.kind == Kind::CommKey) c.comm_key = kCommKey;
        // Users of this terminal's own: the server tells punches apart by user and time.
        for (int p = 0; p < kPunchesEach; ++p)
            c.attendance.push_back(
                {user_of(t, p), text::LocalDateTime{2026, 12, 1 + p / 60, 8 + p % 60 / 6, p % 6 * 10, 0, 0}, 0, 1});
        punches_made += c.attendance.size();
        sims.push_back(std::make_unique<zksim::Simulator>(c, port));
        port = sims.back()->port();
        by_host[t.host] = sims.back().get();
    }
    std::vector<hrmsfake::Device> records;
    for (const Terminal& t : site) records.push_back({t.record, "Door " + t.serial.substr(2), "Pune", ""});
    hrmsfake::Options o;
    o.token = kToken;
    hrmsfake::Server server(o);
    server.set_devices(records);
    const QStringList to_server = {"--server", QString::fromStdString(server.base_url()), "--token-stdin"};
    const QByteArray token = QByteArray(kToken) + "\n";
    std::printf("A rollout day: %zu terminals (", site.size());
    std::map<std::string, int> kinds;
    for (const Terminal& t : site) ++kinds[kind_name(t.kind)];
    for (const auto& [name, n] : kinds) std::printf("%d %s, ", n, name.c_str());
    std::printf("%zu punches in their buffers)\n", punches_made);

    // 1. The sheet: the scan's CSV, with each row's record and the comm key filled in, and the two
    // terminals the old list names that are switched off today.
    const QString scanned = dir.filePath(QStringLiteral("scan.csv"));
    const ToolRun scan = run({"scan", "--range", "127.3.0.0/24", "--port", QString::number(port), "--csv", scanned});
    std::map<std::string, const Terminal*> by_serial;
    for (const Terminal& t : site) by_serial[t.serial] = &t;
    std::string sheet = "ip,port,key,name,serial,device_id\n";
    std::size_t found = 0;
    const std::string csv = read_file(scanned);
    for (std::size_t at = csv.find('\n') + 1; at < csv.size();) {
        const std::size_t end = csv.find('\n', at);
        std::string row = csv.substr(at, end - at);
        at = end == std::string::npos ? csv.size() : end + 1;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        std::vector<std::string> cells;
        for (std::size_t from = 0;;) {
            const std::size_t comma = row.find(',', from);
            cells.push_back(row.substr(from, comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        if (cells.size() < 5) continue;
        const Terminal* t = nullptr;
        for (const Terminal& s : site)
            if (s.host == cells[0]) t = &s;
        if (!t) continue;
        ++found;
        sheet += t->host + "," + cells[1] + "," + (t->kind == Kind::CommKey ? std::to_string(kCommKey) : "0") + ",," +
                 t->serial + "," + std::to_string(t->record) + "\n";
    }
    for (const Terminal& t : site)
        if (t.kind == Kind::Off)
            sheet += t.host + "," + std::to_string(port) + ",0,,," + std::to_string(t.record) + "\n";
    const QString sheet_file = dir.filePath(QStringLiteral("sheet.csv"));
    write_file(sheet_file, sheet);
    std::printf("scan --csv: %.2f s (exit %d), %zu of %zu switched-on terminals found\n", scan.seconds, scan.exit,
                found, sims.size());

    // 2. A day refused for this computer's clock: nothing reaches any terminal.
    {
        for (const auto& s : sims) s->clear_journal();  // the scan's reads
        hrmsfake::Options skewed = o;
        skewed.date_skew_seconds = 432;
        hrmsfake::Server wrong_clock(skewed);
        wrong_clock.set_devices(records);
        const ToolRun r = run(QStringList{"onboard", "--targets", sheet_file, "--server",
                                          QString::fromStdString(wrong_clock.base_url()), "--token-stdin"},
                              token);
        bool untouched = true;
        for (const auto& s : sims) untouched = untouched && s->journal().empty();
        std::printf("a day refused for this computer's clock: %.2f s (exit %d)\n", r.seconds, r.exit);
        check(r.exit == 4 && untouched, "the refused day sent nothing to any terminal");
    }

    // 3. The floor: push-config --verify over the same terminals, then the onboarding itself.
    std::string plain = "ip,port,key\n";
    for (const Terminal& t : site)
        if (t.kind != Kind::Off)
            plain += t.host + "," + std::to_string(port) + "," +
                     (t.kind == Kind::CommKey ? std::to_string(kCommKey) : "0") + "\n";
    const QString plain_file = dir.filePath(QStringLiteral("plain.csv"));
    write_file(plain_file, plain);
    const ToolRun pushed =
        run(QStringList{"push-config", "--yes", "--verify", "--targets", plain_file} + to_server, token);
    const ToolRun onboarded = run(QStringList{"onboard", "--targets", sheet_file} + to_server, token);
    std::printf(
        "onboard --targets: %.2f s (exit %d); push-config --verify over the same %zu: %.2f s (exit %d): %.2fx\n",
        onboarded.seconds, onboarded.exit, sims.size(), pushed.seconds, pushed.exit,
        onboarded.seconds / pushed.seconds);

    // 4. The audit.
    const ToolRun verified = run(QStringList{"verify", "--targets", sheet_file, "--json"} + to_server, token);
    std::printf("verify --targets --json: %.2f s (exit %d)\n", verified.seconds, verified.exit);

    // 5. The back-fill, with a server that asks to wait, is busy once, and loses one answer after storing
    // the chunk; then the same pull again.
    hrmsfake::Answer later;
    later.as_the_server = true;
    hrmsfake::Answer wait;
    wait.status = 429;
    wait.body = "{}";
    wait.headers = {{"Retry-After", "1"}};
    hrmsfake::Answer busy;
    busy.status = 503;
    busy.body = "busy";
    hrmsfake::Answer lost;
    lost.store_then_drop = true;
    server.script(hrmsfake::Route::BulkImport, wait);
    for (int k = 0; k < 5; ++k) server.script(hrmsfake::Route::BulkImport, later);
    server.script(hrmsfake::Route::BulkImport, busy);
    for (int k = 0; k < 10; ++k) server.script(hrmsfake::Route::BulkImport, later);
    server.script(hrmsfake::Route::BulkImport, lost);
    const ToolRun pulled = run(QStringList{"pull", "--targets", sheet_file, "--yes", "--json"} + to_server, token);
    std::printf("pull --targets: %.2f s (exit %d; %s)\n", pulled.seconds, pulled.exit,
                counters_text(summed_counters(pulled.out)).c_str());
    const ToolRun again = run(QStringList{"pull", "--targets", sheet_file, "--yes", "--json"} + to_server, token);
    std::printf("the same pull again: %.2f s (exit %d; %s)\n", again.seconds, again.exit,
                counters_text(summed_counters(again.out)).c_str());

    // 6. The report.
    const QString report_file = dir.filePath(QStringLiteral("report.txt"));
    const ToolRun reported = run({"report", "--out", report_file});
    std::printf("report: %.2f s (exit %d)\n", reported.seconds, reported.exit);

    std::printf("At the end of the day:\n");
    const auto stored = server.stored_punches();
    const std::set<std::string> distinct(stored.begin(), stored.end());
    std::set<std::string> expected;
    for (const Terminal& t : site) {
        if (t.kind == Kind::Off) continue;
        for (int p = 0; p < kPunchesEach; ++p) {
            char time[32];
            std::snprintf(time, sizeof time, "2026-12-%02d %02d:%02d:00", 1 + p / 60, 8 + p % 60 / 6, p % 6 * 10);
            expected.insert(user_of(t, p) + " " + time);
        }
    }
    check(stored.size() == distinct.size(), "no punch stored twice (" + std::to_string(stored.size()) + " stored)");
    check(distinct == expected, "every punch on the server (" + std::to_string(distinct.size()) + " distinct)");
    std::size_t registered = 0, configured = 0;
    const auto devices = server.devices();
    for (const Terminal& t : site) {
        if (t.kind == Kind::Off) continue;
        for (const auto& d : devices) registered += d.id == t.record && d.serial_number == t.serial;
        const auto options = by_host[t.host]->options();
        const auto url = options.find("ICLOCKSVRURL");
        configured += url != options.end() && url->second.find("127.0.0.1") != std::string::npos;
    }
    check(registered == sims.size(), std::to_string(registered) + " of " + std::to_string(sims.size()) +
                                         " switched-on terminals registered to their record");
    check(configured == sims.size(), std::to_string(configured) + " configured to push to the server");
    const std::string report = read_file(report_file);
    std::size_t read_outs = 0;
    for (const Terminal& t : site)
        read_outs += report.find(t.host + ":" + std::to_string(port) + "  S/N ") != std::string::npos;
    check(read_outs == sims.size(),
          "the report holds the last read-out of " + std::to_string(read_outs) + " terminals");
    std::printf("%s\n", failures == 0 ? "The day holds." : "The day does not hold.");
    return failures == 0 ? 0 : 1;
#endif
}
