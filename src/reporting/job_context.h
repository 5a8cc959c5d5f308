#pragma once
#include <functional>
#include <memory>

namespace zk {
class StopRequest;
}

// What a running job is handed by whatever runs it: its stop request, and a way to wait a long time (a
// terminal's restart) without holding one of the places its runner keeps for running jobs. Passed to
// the actions that need either, so nothing of the runner is looked up behind their back.
class JobContext {
public:
    // Told true as the job steps aside, false as it comes back (which may wait for a place).
    using AsideHook = std::function<void(bool stepping_aside)>;

    // A job run by no launcher: stopped through stop alone, with nothing to step aside from.
    explicit JobContext(std::shared_ptr<zk::StopRequest> stop, AsideHook aside = {});

    const std::shared_ptr<zk::StopRequest>& stop() const { return stop_; }
    bool stop_requested() const;

    // While it lives, the job holds no place of its runner.
    class Aside {
    public:
        explicit Aside(const AsideHook* hook);
        ~Aside();
        Aside(const Aside&) = delete;
        Aside& operator=(const Aside&) = delete;

    private:
        const AsideHook* hook_;
    };
    [[nodiscard]] Aside step_aside() const { return Aside(aside_ ? &aside_ : nullptr); }

private:
    std::shared_ptr<zk::StopRequest> stop_;
    AsideHook aside_;
};
