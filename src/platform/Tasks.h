#pragma once
// Bookkeeping of background work that reports back to the main thread:
// generations, task handles with their stop tokens, and a guard that lowers
// a running flag however its scope ends.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace derodedo {

// Work whose result may come late keeps the value taken when it started;
// every start and every cancel add one, and a result counts only while the
// value still holds.
class Generation {
public:
    std::int64_t value() const { return value_; }
    std::int64_t next() { return ++value_; }
    void bump() { ++value_; }
    bool isCurrent(std::int64_t kept) const { return kept == value_; }

private:
    std::int64_t value_ = 0;
};

// Polled by running work; any thread.
class StopToken {
public:
    StopToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    bool stopRequested() const { return flag_->load(std::memory_order_relaxed); }
    void requestStop() const { flag_->store(true, std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// The handle of at most one running task. Starting a task stops the one
// held; cancelling stops it and leaves none. A finished task stays held
// until it is replaced. The main thread adopts a result only while the
// handle still holds the task that made it: stopping alone is not enough,
// since a stopped task may already be past its last check.
class TaskHandle {
public:
    struct Ticket {
        StopToken stop;
        std::int64_t generation = 0;
        bool cancelled() const { return stop.stopRequested(); }
    };

    Ticket start() {
        if (held_) held_->stop.requestStop();
        held_ = Ticket{StopToken{}, ++generation_};
        return *held_;
    }
    // Stops the held task and forgets it.
    void cancel() {
        stop();
        held_.reset();
        ++generation_;
    }
    // Stops the held task but keeps holding it until it is replaced: it
    // still counts as there while it winds down.
    void stop() {
        if (held_) held_->stop.requestStop();
    }
    bool holds(const Ticket& t) const {
        return held_ && held_->generation == t.generation && !t.cancelled();
    }
    bool empty() const { return !held_; }
    std::int64_t generation() const { return generation_; }

private:
    std::optional<Ticket> held_;
    std::int64_t generation_ = 0;
};

// Raises a flag for the life of the guard and lowers it when the scope
// ends, by return or by throw. Works on a bool or any property that takes
// `= true` / `= false`.
template <class Flag>
class RaisedFlag {
public:
    explicit RaisedFlag(Flag& flag) : flag_(flag) { flag_ = true; }
    ~RaisedFlag() { flag_ = false; }
    RaisedFlag(const RaisedFlag&) = delete;
    RaisedFlag& operator=(const RaisedFlag&) = delete;

private:
    Flag& flag_;
};

}  // namespace derodedo
