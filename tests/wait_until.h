#pragma once
#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>
#include <thread>

// Waits until done() holds or limit has passed; returns done() as it stands then. On the thread of the
// QCoreApplication it pumps that thread's events (10 ms at a time); on a test's helper thread it looks
// every 10 ms. The one wait of the tests: no test sleeps for a fixed time.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool pumps =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (pumps)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}
