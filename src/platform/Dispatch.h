#pragma once
// The process-wide worker pool, data-parallel loops and serial queues.
// Qt-free: engines and stores use these directly.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace derodedo::dispatch {

enum class Priority { userInitiated, utility, background };

// Runs fn on the shared pool. Higher priorities are taken first.
void async(Priority priority, std::function<void()> fn);

// Calls fn(i) for every i in [0, n) on the pool and the calling thread, and
// returns when all calls have finished. Safe to nest: the caller always takes
// part, so it finishes even when every pool thread is busy.
void concurrentPerform(std::size_t n, const std::function<void(std::size_t)>& fn);

// Number of threads the pool runs (at least 1).
std::size_t workerCount();

// Jobs given to the pool and not yet finished (queued or running).
std::size_t busyJobs();

// Runs blocks one after another, in submission order, on pool threads.
class SerialQueue {
public:
    explicit SerialQueue(std::string label, Priority priority = Priority::utility);
    ~SerialQueue();  // waits for queued blocks
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    void async(std::function<void()> fn);
    // Runs fn after everything queued before it, and waits for it.
    void sync(const std::function<void()>& fn);
    // Waits until everything queued so far has run.
    void drain();

private:
    struct State;
    static void pump(const std::shared_ptr<State>& s);
    std::shared_ptr<State> state_;
};

}  // namespace derodedo::dispatch
