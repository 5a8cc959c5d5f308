#include <gtest/gtest.h>

#include <QTcpServer>

#include <limits>
#include <map>

#include <chrono>
#include <nlohmann/json.hpp>

#include "fake_server_fixture.h"
#include "hrms/answers.h"
#include "hrms/proxy.h"
#include "windows_skips.h"

using hrms::bulk_import_body;
using hrms::HrmsClient;
using hrms::HrmsDevice;
using hrms::HttpAnswer;
using hrms::PunchRecord;

using hrmsfake::Answer;
using hrmsfake::Route;
using nlohmann::ordered_json;

namespace {

constexpr const char* kToken = "s3cret-sync-token";

Answer answer(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

std::unique_ptr<HrmsClient> client_of(const hrmsfake::Server& server, const std::string& suffix = "") {
    auto c = std::make_unique<HrmsClient>(server.base_url() + suffix, kToken);
    c->timeout_ms_override = 3000;
    return c;
}

// Runs call and returns "" on success, or the kind and the text of its failure.
template <typename Call>
std::string failure_of(Call call) {
    try {
        call();
        return "";
    } catch (const hrms::TransportError& e) {
        return std::string("transport: ") + e.what();
    } catch (const hrms::HttpStatusError& e) {
        return std::string("status: ") + e.what();
    } catch (const hrms::AnswerError& e) {
        return std::string("answer: ") + e.what();
    }
}

}  // namespace

TEST(HrmsClient, requests_carry_the_token_then_the_content_type_and_bodies_keep_their_order) {
    hrmsfake::Server server;
    server.set_devices({{7, "Gate", "Pune", ""}});
    const auto c = client_of(server, "///");
    EXPECT_EQ(c->base(), server.base_url());
    ASSERT_EQ(c->list_devices().size(), 1u);
    c->register_serial(7, "CQZ7232160012", "F18/ID", "Ver 6.60", "10.0.0.5");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/devices/registry");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/api/devices/7/register-serial");
    EXPECT_EQ(requests[1].body,
              R"({"serial_number":"CQZ7232160012","model":"F18/ID","firmware":"Ver 6.60","lan_ip":"10.0.0.5"})");
    for (const auto& r : requests) {
        std::vector<std::pair<std::string, std::string>> ours;
        for (const auto& h : r.headers)
            if (h.first == "X-Sync-Token" || h.first == "Content-Type") ours.push_back(h);
        const std::vector<std::pair<std::string, std::string>> expected = {{"X-Sync-Token", kToken},
                                                                           {"Content-Type", "application/json"}};
        EXPECT_EQ(ours, expected) << r.method;
    }
    EXPECT_EQ(server.devices()[0].serial_number, "CQZ7232160012");
}

TEST(HrmsClient, registry_answers) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string failure;  // "" when the call succeeds
        std::size_t devices = 0;
    };
    const std::vector<Case> cases = {
        {"two records", 200,
         R"({"status":"ok","data":{"devices":[{"id":1,"device_name":"A","branch_name":null,"serial_number":null},)"
         R"({"id":"2","device_name":"B","branch_name":"Pune","serial_number":"S2","is_active":true}]}})",
         "", 2},
        {"data empty", 200, R"({"status":"ok","data":{}})", "", 0},
        {"data absent", 200, R"({"status":"ok"})", "", 0},
        {"data null", 200, R"({"status":"ok","data":null})",
         "answer: The server's answer holds a \"data\" that is not an object"},
        {"devices not a list", 200, R"({"status":"ok","data":{"devices":{}}})",
         "answer: The server's answer holds a \"devices\" that is not a list"},
        {"status OK in capitals", 200, R"({"status":"OK","message":"Token expired"})", "answer: Token expired"},
        {"status missing", 200, R"({"data":{}})", "answer: API error"},
        {"status other", 200, R"({"status":"fail"})", "answer: API error"},
        {"not JSON", 200, "<html>Bad gateway</html>",
         "answer: The server's answer is not JSON: '<html>Bad gateway</html>'"},
        {"JSON not an object", 200, "[1,2]", "answer: The server's answer is not a JSON object: '[1,2]'"},
        {"record not an object", 200, R"({"status":"ok","data":{"devices":[5]}})",
         "answer: Device record 1 is not a JSON object"},
        {"record without id", 200, R"({"status":"ok","data":{"devices":[{"device_name":"A"}]}})",
         "answer: Device record 1 has no id"},
        {"record without name", 200, R"({"status":"ok","data":{"devices":[{"id":1},{"id":2}]}})",
         "answer: Device record 1 has no device_name"},
        {"401", 401, R"({"status":"error","message":"Invalid sync token"})", "status: HTTP 401 from "},
        {"500", 500, "oops", "status: HTTP 500 from "},
    };
    hrmsfake::Server server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script(Route::Registry, answer(c.status, c.body));
        std::vector<HrmsDevice> devices;
        const std::string failure = failure_of([&] { devices = client_of(server)->list_devices(); });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(devices.size(), c.devices);
        } else {
            EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        }
        EXPECT_EQ(failure.find(kToken), std::string::npos);
    }
}

TEST(HrmsClient, record_ids_as_numbers_or_texts) {
    hrmsfake::Server server;
    server.script(Route::Registry,
                  answer(200, R"({"status":"ok","data":{"devices":[{"id":12,"device_name":"A"},)"
                              R"({"id":" 13 ","device_name":"B","branch_name":""},{"id":"x1","device_name":"C"},)"
                              R"({"id":1.5,"device_name":7},{"id":-9223372036854775809,"device_name":"D"},)"
                              R"({"id":-9223372036854775808,"device_name":"E"}]}})"));
    const auto devices = client_of(server)->list_devices();
    ASSERT_EQ(devices.size(), 6u);
    EXPECT_EQ(devices[0].id, "12");
    EXPECT_EQ(devices[0].id_number, 12);
    EXPECT_EQ(devices[1].id, " 13 ");
    EXPECT_EQ(devices[1].id_number, 13);
    EXPECT_EQ(devices[2].id_number, std::nullopt);
    EXPECT_EQ(devices[3].id_number, std::nullopt);
    EXPECT_EQ(devices[3].device_name, "7");
    // Below the range of a long long: no whole number, as above it (it never passes as the smallest).
    EXPECT_EQ(devices[4].id_number, std::nullopt);
    EXPECT_EQ(devices[5].id_number, std::numeric_limits<long long>::min());
}

TEST(HrmsClient, registration_answers_409_first) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"409 with message", 409, R"({"status":"ok","message":"Serial already used by #3"})",
         "status: Serial already used by #3"},
        {"409 empty object", 409, "{}", "status: Serial already in use"},
        {"409 not JSON", 409, "conflict", "answer: The server's answer is not JSON: 'conflict'"},
        {"422", 422, R"({"status":"error","message":"bad"})", "status: HTTP 422 from "},
        {"200 not ok", 200, R"({"status":"error","message":"Device inactive"})", "answer: Device inactive"},
        {"200 ok", 200, R"({"status":"ok","data":{"id":3}})", ""},
        {"200 ok without data", 200, R"({"status":"ok"})", ""},
    };
    hrmsfake::Server server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script(Route::Register, answer(c.status, c.body));
        const std::string failure = failure_of([&] { client_of(server)->register_serial(3, "S"); });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        }
    }
}

TEST(HrmsClient, transport_failures_are_bounded_and_readable) {
    hrmsfake::Server server;
    Answer silent;
    silent.silent = true;
    Answer drop;
    drop.drop = true;
    Answer huge;
    huge.filler_bytes = 30u << 20;
    Answer endless;
    endless.endless = true;
    struct Case {
        const char* name;
        Answer a;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"silent", silent, "transport: No answer from " + server.base_url() + "/api/devices/registry within 300 ms"},
        {"dropped", drop, "transport: "},  // every time: Qt asks once more on a fresh connection
        {"30 MB", huge,
         "transport: The answer from " + server.base_url() + "/api/devices/registry is larger than 8 MB"},
        {"endless", endless, "transport: The answer from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.always(Route::Registry, c.a);
        const auto client = client_of(server);
        // Short for the silent server; ample for the big answers, which must fail on their size alone.
        client->timeout_ms_override = c.a.silent ? 300 : 10000;
        const std::string failure = failure_of([&] { client->list_devices(); });
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
        EXPECT_GT(failure.size(), std::string("transport: ").size());
    }
    std::uint16_t closed;
    {
        hrmsfake::Server gone;
        closed = gone.port();
    }
    EXPECT_EQ(failure_of([&] { HrmsClient("http://127.0.0.1:" + std::to_string(closed), kToken).list_devices(); }),
              "transport: Connection refused");
    EXPECT_EQ(failure_of([&] { HrmsClient("hrms.acme.in", kToken).list_devices(); }),
              "transport: The HRMS URL 'hrms.acme.in' is not a usable http or https address");
}

// A server (or proxy) that was reached but answered something broken is not "unreachable": a script
// that retries on unreachable would retry a misconfigured server for ever. Each failure names its cause.
TEST(HrmsClient, failures_are_named_by_their_cause) {
    using Kind = hrms::TransportError::Kind;
    hrmsfake::Server server;
    const auto raw = [](std::string bytes, std::string repeated = "") {
        Answer a;
        a.raw = std::move(bytes);
        a.raw_repeated = std::move(repeated);
        return a;
    };
    const auto redirect = [](std::string location) {
        Answer a = answer(302, "");
        a.location = std::move(location);
        return a;
    };
    Answer silent;
    silent.silent = true;
    Answer drop;
    drop.drop = true;
    Answer huge;
    huge.filler_bytes = 9u << 20;
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        Answer a;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"no answer in time", silent, Kind::TimedOut},
        {"the connection dropped", drop, Kind::Network},
        {"a status line of 2000", raw("HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\n{}"), Kind::BrokenAnswer},
        {"a body without a status line", raw(R"({"status":"ok","data":{"devices":[]}})"), Kind::BrokenAnswer},
        {"a chunk size that is not hexadecimal", raw(chunked + "zz\r\n{}\r\n0\r\n\r\n"), Kind::BrokenAnswer},
        {"a chunk-size line of 1 MB", raw(chunked + std::string(1 << 20, '1')), Kind::BrokenAnswer},
        {"a header line of 1 MB", raw("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(1 << 20, 'a') + "\r\n\r\n"),
         Kind::BrokenAnswer},
        {"endless headers", raw("HTTP/1.1 200 OK\r\n", "X-Flood: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n"),
         Kind::BrokenAnswer},
        {"endless 102 answers", raw("", "HTTP/1.1 102 Processing\r\n\r\n"), Kind::BrokenAnswer},
        {"an answer past the cap", huge, Kind::BrokenAnswer},
        {"a redirect to itself", redirect("/api/devices/registry"), Kind::BrokenAnswer},
        {"a redirect to another origin", redirect("http://127.0.0.2:1/api/devices/registry"), Kind::BrokenAnswer},
        {"a redirect to a file", redirect("file:///etc/passwd"), Kind::BrokenAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.always(Route::Registry, c.a);
        const auto client = client_of(server);
        client->timeout_ms_override = c.a.silent ? 300 : 10000;
        try {
            client->list_devices();
            ADD_FAILURE() << "went through";
        } catch (const hrms::TransportError& e) {
            EXPECT_EQ(static_cast<int>(e.kind), static_cast<int>(c.kind)) << e.what();
        }
    }
}

// A proxy that asks for a login, refuses, or answers garbage was reached: refused or unusable, not
// unreachable; the variables name it on Windows too.
TEST(Proxy, a_proxy_that_refuses_or_answers_garbage_is_named_by_the_cause) {
    using Kind = hrms::TransportError::Kind;
    hrmsfake::Server proxy;
    Answer login = answer(407, "");
    login.headers = {{"Proxy-Authenticate", "Basic realm=\"corp\""}};
    Answer garbage;
    garbage.raw = "SSH-2.0-OpenSSH_9.2\r\n";
    Answer blank;  // libcurl: "CONNECT tunnel failed, response 0"
    blank.raw = "\r\n\r\n";
    struct Case {
        const char* name;
        Answer a;
        Kind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"407", login, Kind::Refused, "asks for a login (HTTP 407)"},
        {"403", answer(403, ""), Kind::Refused, "the proxy refused the connection to the server (HTTP 403)"},
        {"not HTTP", garbage, Kind::BrokenAnswer, ""},
        {"an empty line for an answer", blank, Kind::BrokenAnswer, ""},
    };
    const QByteArray address = QByteArray::fromStdString(proxy.base_url());
    qputenv("https_proxy", address);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proxy.always(Route::Connect, c.a);
        HrmsClient client("https://hrms.invalid", "tok");
        client.timeout_ms_override = 10000;
        try {
            client.list_devices();
            ADD_FAILURE() << "went through";
        } catch (const hrms::TransportError& e) {
            EXPECT_EQ(static_cast<int>(e.kind), static_cast<int>(c.kind)) << e.what();
            EXPECT_NE(std::string(e.what()).find("via proxy 127.0.0.1:"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
    qunsetenv("https_proxy");
}

TEST(HrmsClient, the_time_out_bounds_a_whole_request_and_a_short_answer_fails) {
    hrmsfake::Server server;
    // 87 bytes at one a second would take 87 s; the request may take its time-out, no more.
    Answer trickled =
        answer(200, R"({"status":"ok","data":{"devices":[]},"message":"a slow but steady answer......."})");
    trickled.trickle_ms = 1000;
    server.always(Route::Registry, trickled);
    auto client = client_of(server);
    client->timeout_ms_override = 1500;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string failure = failure_of([&] { client->list_devices(); });
    EXPECT_EQ(failure, "transport: No answer from " + server.base_url() + "/api/devices/registry within 1500 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500 + 2000));

    // Content-Length: 100, then 24 bytes and the connection closes: not an answer to count.
    Answer cut = answer(200, R"({"data":{"inserted":3}})");
    cut.announced_length = 100;
    server.always(Route::BulkImport, cut);
    const std::string short_answer = failure_of([&] { client_of(server)->post_bulk_import("{}"); });
    EXPECT_EQ(short_answer.rfind("transport: The answer from " + server.base_url() +
                                     "/api/devices/bulk-import was cut "
                                     "short: ",
                                 0),
              0u)
        << short_answer;
}

TEST(HrmsClient, certificates_are_verified) {
    SKIP_UNDER_WINE("Wine's Schannel accepts an untrusted or wrong-host certificate");
    struct Case {
        const char* cert;
        bool trusted;
    };
    for (const Case& c : {Case{"server", true}, Case{"untrusted", false}, Case{"wrong-host", false}}) {
        SCOPED_TRACE(c.cert);
        hrmsfake::Server server(tls_options(c.cert));
        const std::string failure = failure_of([&] { client_of(server)->list_devices(); });
        if (c.trusted) {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_EQ(failure.rfind("transport: SSL handshake failed", 0), 0u) << failure;
        }
        // Nothing was asked of a server that could not prove who it is.
        EXPECT_EQ(server.requests().size(), c.trusted ? 1u : 0u);
    }
}

TEST(HrmsClient, the_token_never_follows_a_redirect_to_another_origin) {
    hrmsfake::Server elsewhere;
    hrmsfake::Server server;
    Answer redirect = answer(302, "");
    redirect.location = elsewhere.base_url() + "/api/devices/registry";
    server.always(Route::Registry, redirect);
    const std::string failure = failure_of([&] { client_of(server)->list_devices(); });
    EXPECT_EQ(failure.rfind("transport: The server redirected ", 0), 0u) << failure;
    EXPECT_NE(failure.find("not followed"), std::string::npos);
    EXPECT_TRUE(elsewhere.requests().empty());

    // Within the same origin the redirect is followed, token and all.
    Answer same = answer(307, "");
    same.location = "/api/devices/registry";
    server.always(Route::Registry, std::nullopt);
    server.script(Route::Registry, same);
    const std::size_t before = server.requests().size();
    EXPECT_EQ(failure_of([&] { client_of(server)->list_devices(); }), "");
    const auto requests = server.requests();
    // The redirect and the request it leads to (Qt may open one more connection on the way).
    ASSERT_GE(requests.size(), before + 2);
    EXPECT_EQ(requests.back().header("X-Sync-Token"), kToken);
}

TEST(HrmsClient, a_post_is_re_sent_only_on_307_and_308) {
    hrmsfake::Server server;
    for (const int status : {301, 302, 303}) {
        SCOPED_TRACE(status);
        Answer moved = answer(status, "");
        moved.location = "/api/devices/bulk-import-v2";
        server.script(Route::BulkImport, moved);
        const std::size_t before = server.requests().size();
        const std::string failure = failure_of([&] { client_of(server)->post_bulk_import("{}"); });
        EXPECT_EQ(failure.rfind("transport: The server answered the POST to ", 0), 0u) << failure;
        EXPECT_NE(failure.find(" with a redirect to '" + server.base_url() + "/api/devices/bulk-import-v2' (HTTP " +
                               std::to_string(status) + "); not followed"),
                  std::string::npos)
            << failure;
        EXPECT_EQ(server.requests().size(), before + 1) << "nothing was sent again, as a GET or otherwise";
    }
}

TEST(HrmsClient, one_client_keeps_one_connection_and_one_handshake) {
    SKIP_UNDER_WINE("Wine's Schannel fails the fake server's TLS handshake on a second connection");
    hrmsfake::Server server(tls_options());
    server.set_devices({{1, "A", "", ""}});
    const auto client = client_of(server);
    for (int i = 0; i < 3; ++i) client->list_devices();
    client->register_serial(1, "S1");
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.tls_handshakes(), 1);
}

TEST(HrmsClient, bulk_import_body_and_answers) {
    const std::vector<PunchRecord> punches = {{"7", "2024-05-01 08:00:00", 0, 1}, {"8", "2024-05-01 09:00:00", 1, 15}};
    EXPECT_EQ(bulk_import_body("S1", punches, std::nullopt, std::nullopt),
              R"({"device_serial":"S1","punches":[{"biometric_id":"7","punch_time":"2024-05-01 08:00:00",)"
              R"("punch_type":0,"verify_mode":1},{"biometric_id":"8","punch_time":"2024-05-01 09:00:00",)"
              R"("punch_type":1,"verify_mode":15}]})");
    const std::string bounded = bulk_import_body("S1", {}, "2024-05-01", "2024-5-9");
    EXPECT_EQ(bounded, R"({"device_serial":"S1","punches":[],"from_date":"2024-05-01","to_date":"2024-5-9"})");
    // Texts from a terminal are quoted as JSON quotes them, byte for byte as the library dumps them.
    const std::string odd = "q\"b\\s/\x01\t\u00e9\u20ac";
    nlohmann::ordered_json expected = {
        {"device_serial", odd},
        {"punches", {{{"biometric_id", odd}, {"punch_time", odd}, {"punch_type", -3}, {"verify_mode", 255}}}},
        {"to_date", odd}};
    EXPECT_EQ(bulk_import_body(odd, {{odd, odd, -3, 255}}, std::nullopt, odd), expected.dump());

    hrmsfake::Server server;
    server.script(Route::BulkImport, answer(404, R"({"status":"error"})"));
    const HttpAnswer a = client_of(server)->post_bulk_import(bounded);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, R"({"status":"error"})");
    EXPECT_EQ(server.requests().at(0).body, bounded);
}

namespace {

// An array nested `depth` deep around a value: what a hostile server sends to exhaust a stack.
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string failure_of_registry(const std::string& body) {
    try {
        hrms::registry_from_answer({200, body}, "the registry");
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

// "m0":0,"m1":0,… up to n members.
std::string repeated_members(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":0";
    return out;
}

// n copies of item, with separator between them.
std::string repeated(const std::string& item, const std::string& separator, std::size_t n) {
    std::string out;
    out.reserve(n * (item.size() + separator.size()));
    for (std::size_t i = 0; i < n; ++i) out += (i ? separator : "") + item;
    return out;
}

TEST(ServerAnswers, hostile_registry_answers_fail_readably_and_never_crash) {
    struct Case {
        const char* name;
        std::string body;
        std::string failure;  // the start of the failure's text; empty: the answer is read
    };
    const std::string deep = nested(100000);
    const std::vector<Case> cases = {
        {"message nested 100,000 deep", R"({"status":"error","message":)" + deep + "}",
         "The server's answer is nested deeper than 64 levels"},
        {"an id nested 100,000 deep",
         R"({"status":"ok","data":{"devices":[{"id":)" + deep + R"(,"device_name":"A"}]}})",
         "The server's answer is nested deeper than 64 levels"},
        {"nested 64 deep is still read", R"({"status":"ok","data":{"devices":[],"x":)" + nested(61) + "}}", ""},
        {"a long message is cut", R"({"status":"error","message":")" + std::string(5000, 'x') + R"("})",
         std::string(200, 'x') + "…"},
        {"a message with an escape sequence", R"({"status":"error","message":"\u001b]0;owned\u0007"})",
         "'\\x1b]0;owned\\x07'"},
        {"status given twice", R"({"status":"error","message":"no","status":"ok"})",
         "The server's answer holds the member 'status' twice"},
        {"a NUL and then anything", std::string(R"({"status":"ok"})") + '\0' + "garbage",
         "The server's answer is not JSON: "},
        {"a member repeated among 100 others",
         R"({"status":"error","message":"no",)" + repeated_members(100) + R"(,"m7":0})",
         "The server's answer holds the member 'm7' twice"},
        {"a member repeated before a syntax error", R"({"a":1,"a":2)", "The server's answer is not JSON: "},
        {"not JSON, after nesting past the limit", std::string(65, '[') + "x", "The server's answer is not JSON: "},
        {"600,000 empty objects, read in time linear in their number",
         R"({"status":"ok","data":{"devices":[)" + repeated("{}", ",", 600000) + "]}}", "Device record 1 has no id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = failure_of_registry(c.body);
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        EXPECT_LT(failure.size(), 300u);
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "");
        }
    }
}

TEST(ServerAnswers, import_counters_that_cannot_be_true_make_the_answer_unusable) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<long long> inserted;  // none: Unusable (or NotJson, below)
        bool not_json = false;
    };
    const std::vector<Case> cases = {
        {"whole numbers written as 3.0", R"({"data":{"inserted":3.0,"received":5.0}})", 3},
        {"3.5 is no whole number", R"({"data":{"inserted":3.5}})", std::nullopt},
        {"negative", R"({"data":{"inserted":-3000000}})", std::nullopt},
        {"more than sent", R"({"data":{"inserted":1500}})", std::nullopt},
        {"inserted given twice", R"({"data":{"inserted":1,"inserted":2}})", std::nullopt},
        {"data nested too deep", R"({"data":)" + nested(100000, "{}") + "}", std::nullopt},
        {"a NUL after the JSON", std::string(R"({"data":{"inserted":7}})") + '\0' + "<html>", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hrms::ImportOutcome outcome;
        try {
            outcome = hrms::import_outcome({200, c.body}, 1200);
        } catch (const hrms::AnswerError& e) {
            EXPECT_FALSE(c.inserted) << e.what();
            EXPECT_STREQ(c.name, "3.5 is no whole number");  // a type fault keeps ending the pull
            continue;
        }
        if (c.not_json) {
            EXPECT_TRUE(std::holds_alternative<hrms::NotJson>(outcome));
        } else if (c.inserted) {
            ASSERT_TRUE(std::holds_alternative<hrms::ImportCounters>(outcome));
            EXPECT_EQ(std::get<hrms::ImportCounters>(outcome).inserted, *c.inserted);
        } else {
            ASSERT_TRUE(std::holds_alternative<hrms::Unusable>(outcome));
            EXPECT_LT(std::get<hrms::Unusable>(outcome).why.size(), 300u);
        }
    }
}

TEST(Proxy, the_environment_is_read_as_curl_reads_it) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        const char* scheme;
        const char* host;
        std::optional<std::string> url, shown;  // nullopt: no proxy
    };
    const std::vector<Case> cases = {
        {"none", {}, "https", "hrms.acme.in", std::nullopt, std::nullopt},
        {"https_proxy with credentials",
         {{"https_proxy", "http://user:pa%40ss@proxy:3129"}},
         "https",
         "hrms.acme.in",
         "http://user:pa%40ss@proxy:3129",
         "proxy:3129"},
        {"HTTPS_PROXY in capitals", {{"HTTPS_PROXY", "proxy:3128"}}, "https", "h", "http://proxy:3128", "proxy:3128"},
        {"no scheme is http://, no port is 1080",
         {{"https_proxy", "proxy"}},
         "https",
         "h",
         "http://proxy",
         "proxy:1080"},
        {"all_proxy alone", {{"all_proxy", "socks5h://sock:1080"}}, "https", "h", "socks5h://sock:1080", "sock:1080"},
        {"ALL_PROXY alone", {{"ALL_PROXY", "proxy:8080"}}, "http", "h", "http://proxy:8080", "proxy:8080"},
        {"http_proxy never for https", {{"http_proxy", "proxy:3128"}}, "https", "h", std::nullopt, std::nullopt},
        {"http_proxy for http", {{"http_proxy", "proxy:3128"}}, "http", "h", "http://proxy:3128", "proxy:3128"},
        {"HTTP_PROXY in capitals is never read",
         {{"HTTP_PROXY", "proxy:3128"}},
         "http",
         "h",
         std::nullopt,
         std::nullopt},
        {"an empty value is unset", {{"https_proxy", " "}, {"all_proxy", "p:1"}}, "https", "h", "http://p:1", "p:1"},
        {"no_proxy names the domain",
         {{"https_proxy", "p:1"}, {"no_proxy", "localhost, .acme.in"}},
         "https",
         "hrms.acme.in",
         std::nullopt,
         std::nullopt},
        {"no_proxy names the host itself",
         {{"https_proxy", "p:1"}, {"NO_PROXY", "acme.in"}},
         "https",
         "ACME.in",
         std::nullopt,
         std::nullopt},
        {"no_proxy of another domain",
         {{"https_proxy", "p:1"}, {"no_proxy", "cme.in"}},
         "https",
         "hrms.acme.in",
         "http://p:1",
         "p:1"},
        {"no_proxy star", {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, "https", "h", std::nullopt, std::nullopt},
        {"no_proxy CIDR",
         {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
         "https",
         "10.77.0.70",
         std::nullopt,
         std::nullopt},
        {"no_proxy IPv6 range",
         {{"https_proxy", "p:1"}, {"no_proxy", "fe80::/10"}},
         "https",
         "[fe80::1]",
         std::nullopt,
         std::nullopt},
        {"no_proxy IPv6 range elsewhere",
         {{"https_proxy", "p:1"}, {"no_proxy", "fe80::/10"}},
         "https",
         "[2001:db8::1]",
         "http://p:1",
         "p:1"},
        {"no_proxy CIDR elsewhere",
         {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
         "https",
         "11.0.0.1",
         "http://p:1",
         "p:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto proxy = hrms::proxy_from_environment(c.scheme, c.host, [&](const char* name) {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        ASSERT_EQ(proxy.has_value(), c.url.has_value());
        if (proxy) {
            EXPECT_EQ(proxy->url, *c.url);
            EXPECT_EQ(proxy->shown, *c.shown);
        }
    }
}

TEST(Proxy, the_variables_decide_whenever_one_is_set) {
    const auto env = [](std::map<std::string, std::string> vars) {
        return [vars](const char* name) {
            const auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    };
    EXPECT_EQ(hrms::proxy_shown("http://bob:pa#ss@proxy.corp:3128"), "proxy.corp:3128");
    EXPECT_FALSE(hrms::proxy_variables_set(env({})));
    EXPECT_FALSE(hrms::proxy_variables_set(env({{"https_proxy", "  "}, {"no_proxy", "*"}})));
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
        EXPECT_TRUE(hrms::proxy_variables_set(env({{name, "proxy.corp:3128"}}))) << name;
}

// What a user reads when TLS or a proxy's login fails: the cause named, and what to do.
TEST(TlsAndProxyTexts, revocation_a_handshake_and_a_proxy_login_are_named) {
    const std::string where = "https://hrms.acme.in/api/devices/registry";
    EXPECT_EQ(hrms::tls_failure_text(where,
                                     "schannel: next InitializeSecurityContext failed: Unknown error (0x80092012) - "
                                     "The revocation function was unable to check revocation for the certificate.",
                                     true)
                  .rfind("The revocation of the certificate of " + where + " could not be checked", 0),
              0u);
    EXPECT_EQ(
        hrms::tls_failure_text(where, "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_REVOKED", false)
            .rfind("The certificate of " + where + " has been revoked by its authority", 0),
        0u);
    const std::string handshake = hrms::tls_failure_text(where, "tlsv1 alert protocol version", true);
    EXPECT_EQ(handshake.rfind("SSL handshake failed with " + where +
                                  ": tlsv1 alert protocol version (this computer "
                                  "offered TLS 1.2",
                              0),
              0u)
        << handshake;
    EXPECT_EQ(hrms::tls_failure_text(where, "certificate verify failed", false),
              "SSL handshake failed with " + where + ": certificate verify failed");
    const std::string login = hrms::proxy_login_text("proxy.corp:3128", false);
    EXPECT_NE(login.find("proxy.corp:3128 asks for a login (HTTP 407)"), std::string::npos) << login;
    EXPECT_NE(login.find("https_proxy=http://USER:PASSWORD@proxy.corp:3128"), std::string::npos) << login;
    EXPECT_NE(hrms::proxy_login_text("proxy.corp:3128", true).find("check the user name and password"),
              std::string::npos);
}

// The variables decide on Windows too, whenever one is set.
TEST(Proxy, a_failing_proxy_is_named_and_its_credentials_never_shown) {
    quint16 port = 0;
    {
        QTcpServer gone;  // a loopback port where nothing listens, once it has closed
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        port = gone.serverPort();
    }
    qputenv("https_proxy", QByteArray("http://user:secret-pass@127.0.0.1:") + QByteArray::number(port));
    qputenv("http_proxy", QByteArray("http://user:secret-pass@127.0.0.1:") + QByteArray::number(port));
    hrms::HrmsClient client("http://hrms.invalid", "tok");
    try {
        client.list_devices();
        ADD_FAILURE() << "went through a refused proxy";
    } catch (const hrms::TransportError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("via proxy 127.0.0.1:" + std::to_string(port) + ": connection refused"), std::string::npos)
            << text;
        EXPECT_EQ(text.find("secret-pass"), std::string::npos) << text;
    }
    qunsetenv("https_proxy");
    qunsetenv("http_proxy");
}

// A proxy that takes only Digest (standing in for an office proxy that takes only NTLM or Negotiate):
// the user name and password of the proxy's URL are sent by the scheme it asks for, not as Basic.
TEST(Proxy, the_proxys_password_goes_by_the_scheme_it_asks_for) {
    SKIP_UNDER_WINE("the Windows libcurl answers Digest through SSPI, and Wine's SSPI has no Digest package");
    hrmsfake::Options o;
    o.proxy_digest_user = "installer";
    hrmsfake::Server proxy(o);
    proxy.set_devices({{1, "Gate", "Pune", ""}});
    qputenv("http_proxy", QByteArray("http://installer:pa55-word@127.0.0.1:") + QByteArray::number(proxy.port()));
    hrms::HrmsClient client("http://hrms.invalid", "tok");
    client.timeout_ms_override = 10000;
    try {
        EXPECT_EQ(client.list_devices().size(), 1u);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    qunsetenv("http_proxy");
    const auto requests = proxy.requests();
    ASSERT_FALSE(requests.empty());
    const std::string login = requests.back().header("Proxy-Authorization");
    EXPECT_EQ(login.rfind("Digest ", 0), 0u) << login;
    EXPECT_EQ(login.find("pa55-word"), std::string::npos) << login;
    for (const auto& r : requests)
        EXPECT_EQ(r.header("Proxy-Authorization").rfind("Basic ", 0), std::string::npos) << "sent as Basic";
}
