#pragma once
// A team of pool threads that stays together over many short parallel loops.
//
// concurrentPerform posts its helpers to the pool on every call, which costs
// tens of microseconds a call: too much for an iterative solver that runs
// thousands of sweeps of a millisecond or less each. A team's helpers are
// posted once; between loops they spin briefly on the next loop and then
// sleep, and they go back to the pool when the team ends. Helpers join as
// the pool frees threads for them and never more than asked for, so two
// teams at once share the pool instead of oversubscribing the cores; the
// caller always takes part, so a loop finishes even when no helper has
// joined. Which thread runs which index changes from loop to loop: a loop's
// calls must not depend on one another.

#include <cstddef>
#include <memory>

namespace derodedo::dispatch {

class Team {
public:
    // Asks the pool for up to `helpers` threads (none with 0).
    explicit Team(std::size_t helpers);
    // Dismisses the helpers; one still queued in the pool returns at once
    // when it starts.
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    // Calls fn(i) for every i in [0, n) on the caller and the helpers that
    // have joined, and returns when all calls have finished. The first
    // exception thrown is rethrown then. One loop at a time, from the thread
    // that made the team.
    template <class Fn>
    void run(std::size_t n, const Fn& fn) {
        runErased(n, &callOne<Fn>, &fn);
    }

    // Helpers that have joined so far.
    std::size_t joined() const;

private:
    struct State;
    using Call = void (*)(const void*, std::size_t);
    template <class Fn>
    static void callOne(const void* fn, std::size_t i) {
        (*static_cast<const Fn*>(fn))(i);
    }
    void runErased(std::size_t n, Call call, const void* fn);
    void runPart(std::size_t base, std::size_t n, Call call, const void* fn);

    std::shared_ptr<State> state_;
};

}  // namespace derodedo::dispatch
