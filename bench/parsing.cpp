// Reading what comes from outside in bulk: a server's answers of many small objects and a large
// config.ini. Prints the time of each, median of 3, beside the target it is held to.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hrms/answers.h"
#include "settings/ini_document.h"

namespace {

double median_seconds(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

std::string registry(std::size_t devices) {
    std::string body = R"({"status":"ok","data":{"devices":[)";
    for (std::size_t i = 0; i < devices; ++i)
        body += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i + 1) + R"(,"device_name":"Gate )" +
                std::to_string(i) + R"(","branch_name":"Pune","serial_number":null})";
    return body + "]}}";
}

}  // namespace

int main() {
    // 8 MB of empty objects: read whole before the first record is found to lack its id.
    std::string small = R"({"status":"ok","data":{"devices":[)";
    while (small.size() < (8u << 20)) small += "{},";
    small += "{}]}}";
    const double small_s = median_seconds([&] {
        try {
            hrms::registry_from_answer({200, small}, "bench");
        } catch (const std::exception&) {
        }
    });
    std::printf("8 MB answer of %zu small objects: %.3f s (target < 1 s)\n", (small.size() - 30) / 3, small_s);

    const std::string big = registry(200000);
    std::size_t listed = 0;
    const double big_s = median_seconds([&] { listed = hrms::registry_from_answer({200, big}, "bench").size(); });
    std::printf("registry of %zu devices (%.1f MB): %.3f s (target < 2 s)\n", listed, big.size() / 1048576.0, big_s);

    // One object of many distinct members, the answer to a bulk import: read in n log n, not n².
    std::string wide = R"({"status":"ok","data":{"received":1)";
    std::size_t members = 0;
    while (wide.size() < (8u << 20) - 32) wide += ",\"m" + std::to_string(members++) + "\":0";
    wide += "}}";
    const double wide_s = median_seconds([&] { hrms::import_outcome({200, wide}, 1); });
    std::printf("8 MB answer of one object with %zu members: %.3f s (target < 2 s)\n", members, wide_s);

    std::string ini = "[hrms]\nurl = https://hrms.example.com\n";
    for (int i = 0; ini.size() < (1u << 20) - 16; ++i) ini += "k" + std::to_string(i) + "=v\n";
    std::size_t keys = 0;
    const double ini_s = median_seconds([&] {
        const auto doc = IniDocument::parse(ini);
        keys = doc ? doc->sections().front().entries.size() : 0;
    });
    std::printf("config.ini of %zu keys (%.2f MB): %.3f s (target < 0.3 s)\n", keys, ini.size() / 1048576.0, ini_s);
}
