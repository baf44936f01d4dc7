#pragma once
// Rate helpers for main-thread work, on the monotonic clock of the main loop
// (mainloop::now). Each keeps its state in a block that the delayed work
// reaches only weakly: once the helper (and so its owner) is gone, delayed
// work does nothing.

#include "platform/MainLoop.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace derodedo {

// At most one start per window. A request inside the window raises the
// pending flag and asks again `retry` seconds later (lowering the flag
// first); a request while the flag is raised is dropped.
class Throttle {
public:
    Throttle(double window, double retry) : window_(window), retry_(retry) {}

    // True when the caller starts now (the start time is taken); false when
    // the request was deferred or dropped. `again` is what the retry calls.
    bool admit(std::function<void()> again) { return admit(window_, retry_, std::move(again)); }
    bool admit(double window, double retry, std::function<void()> again) {
        double t = mainloop::now();
        if (t - state_->last < window) {
            if (state_->pending) return false;
            state_->pending = true;
            std::weak_ptr<State> weak = state_;
            mainloop::postAfter(retry, [weak, again = std::move(again)] {
                auto s = weak.lock();
                if (!s) return;
                s->pending = false;
                if (again) again();
            });
            return false;
        }
        state_->last = t;
        return true;
    }

    // When the last start was; minus infinity before the first.
    double lastStart() const { return state_->last; }
    bool pending() const { return state_->pending; }

private:
    struct State {
        double last = -std::numeric_limits<double>::infinity();
        bool pending = false;
    };
    double window_;
    double retry_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs once, `delay` after the first of a burst of requests; the requests
// in between are absorbed (the delay does not restart).
class Coalescer {
public:
    explicit Coalescer(double delay) : delay_(delay) {}

    // False when a run was already scheduled and absorbs this request.
    bool request(std::function<void()> fn) {
        if (state_->pending) return false;
        state_->pending = true;
        std::weak_ptr<State> weak = state_;
        mainloop::postAfter(delay_, [weak, fn = std::move(fn)] {
            auto s = weak.lock();
            if (!s) return;
            s->pending = false;
            if (fn) fn();
        });
        return true;
    }
    bool pending() const { return state_->pending; }

private:
    struct State {
        bool pending = false;
    };
    double delay_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `delay` after the last of a burst of requests: each request replaces
// the one waiting.
class Debounce {
public:
    explicit Debounce(double delay) : delay_(delay) {}

    void schedule(std::function<void()> fn) {
        std::uint64_t mine = ++state_->generation;
        state_->waiting = true;
        std::weak_ptr<State> weak = state_;
        mainloop::postAfter(delay_, [weak, mine, fn = std::move(fn)] {
            auto s = weak.lock();
            if (!s || s->generation != mine) return;
            s->waiting = false;
            if (fn) fn();
        });
    }
    void cancel() {
        ++state_->generation;
        state_->waiting = false;
    }
    bool pending() const { return state_->waiting; }

private:
    struct State {
        std::uint64_t generation = 0;
        bool waiting = false;
    };
    double delay_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace derodedo
