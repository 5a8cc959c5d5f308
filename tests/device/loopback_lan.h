#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulator.h"
#include "wait_until.h"

// Terminals on loopback addresses (127.0.0.2, 127.0.0.3, ...) that share one port, as terminals on a
// LAN share 4370. Scans in tests reach these and nothing else.
struct LoopbackLan {
    std::vector<std::unique_ptr<zksim::Simulator>> sims;
    std::uint16_t port = 0;

    zksim::Simulator& add(const std::string& host, zksim::Config c = {}) {
        c.host = host;
        sims.push_back(std::make_unique<zksim::Simulator>(c, port));
        port = sims.back()->port();
        return *sims.back();
    }
    int open_connections() const {
        int n = 0;
        for (const auto& s : sims) n += s->open_connections();
        return n;
    }
    // The device side needs a moment to see a closed socket.
    int open_connections_after_a_moment() const {
        wait_until([this] { return open_connections() == 0; }, std::chrono::seconds(2));
        return open_connections();
    }
};
