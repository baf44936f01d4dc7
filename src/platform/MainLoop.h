#pragma once
// Time and delayed work on the main loop, beside mainloop::post
// (Published.h). Times are seconds on a monotonic clock: a wall-clock jump
// (a time-zone change, a sync after sleep) must neither freeze a throttled
// refresh nor fire a delay early.
//
// The interface installs its event loop's delayed post at start-up. Without
// one, delayed work waits on a process-wide timer thread and then goes
// through mainloop::post. ManualLoop is a main loop turned by hand, with
// virtual time, for tests and headless runs.

#include "platform/Published.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace derodedo::mainloop {

using DelayedScheduler = std::function<void(double seconds, Work)>;
using Clock = std::function<double()>;

// Monotonic seconds from the installed clock (any thread).
double now();
// Runs `work` on the main loop no sooner than `seconds` from now (any thread).
void postAfter(double seconds, Work work);

// Installs the event loop's delayed post and its clock; empty ones restore
// the defaults (the timer thread, the steady clock).
void setDelayedScheduler(DelayedScheduler scheduler);
void setClock(Clock clock);

// A main loop turned by hand. While it lives it is the main loop of the
// process: post, postAfter and now go through it. Virtual time starts at
// 100 s and moves only through advance().
class ManualLoop {
public:
    ManualLoop();
    ~ManualLoop();
    ManualLoop(const ManualLoop&) = delete;
    ManualLoop& operator=(const ManualLoop&) = delete;

    double now() const;
    // One turn: runs, in order, the work due now that was queued before the
    // turn began; work posted meanwhile waits for the next turn. Returns how
    // many ran.
    std::size_t turn();
    // Turns until nothing is due now; returns the number of turns that ran
    // work (at most `maxTurns`).
    std::size_t settle(std::size_t maxTurns = 10000);
    // Moves time forward, stopping at every due time on the way to settle.
    void advance(double seconds);
    // Work queued, due or not.
    std::size_t pending() const;
    // Called at the start of every turn that runs work (counting turns).
    std::function<void()> onTurn;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace derodedo::mainloop
