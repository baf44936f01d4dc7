#pragma once
// The gate in front of thumbnail decodes: at most `limit` run at a time, the
// rest wait in arrival order, and none starts while a full-resolution load
// holds the gate (holds nest). Waiting callers hold no thread: `run` queues the
// work and returns; admitted work runs on a pool thread at utility priority.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace derodedo {

class ThumbnailGate {
public:
    using Clock = std::chrono::steady_clock;
    using Work = std::function<void()>;

    // Seams for tests; the defaults are the pool, the monotonic clock and dlog.
    struct Options {
        std::function<void(Work)> launch;
        std::function<Clock::time_point()> now;
        std::function<void(const std::string&)> log;
    };

    explicit ThumbnailGate(int limit, Options options = {});
    ThumbnailGate(const ThumbnailGate&) = delete;
    ThumbnailGate& operator=(const ThumbnailGate&) = delete;

    // The application's gate, limit 4.
    static ThumbnailGate& shared();

    void beginForeground();
    void endForeground();
    // Runs `work` once admitted. Admitted work is started through the
    // launcher; the gate counts it as running until it returns.
    void run(Work work);

    int limit() const { return limit_; }
    int active() const;
    int foreground() const;
    std::size_t waitingCount() const;

private:
    void finished();
    // Takes waiting work while there is room; called with the lock held.
    std::deque<Work> pump();
    void start(Work work);

    const int limit_;
    Options options_;
    mutable std::mutex mutex_;
    int active_ = 0;
    int foreground_ = 0;
    std::deque<Work> waiting_;
    std::optional<Clock::time_point> foregroundSince_;
    bool stallReported_ = false;
};

}  // namespace derodedo
