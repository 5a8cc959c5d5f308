#pragma once
#include <QCoreApplication>
#include <chrono>
#include <functional>

// Pumps the calling thread's events (10 ms at a time) until done() holds or limit has passed; returns
// done() as it stands then. The one wait of the tests: no test sleeps for a fixed time.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}
