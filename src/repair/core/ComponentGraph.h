#pragma once
// Running a pass's per-component work on every core with the result of a
// run in component order.
//
// A pass that repairs components one after another lets a later component
// read what an earlier one wrote. Each component here gets its footprint in
// the pass (its box grown by the farthest the pass reads or writes the
// working image from it) and starts only once every lower-numbered component
// whose footprint meets its own has finished; components that cannot see
// each other run at once. The pixels are those of the ordered run.

#include "repair/core/Inpainter.h"

#include <cstddef>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace derodedo::Inpainter {

// How many components may run at once: the count last given to
// setRepairLanes when it is 1 or more, else every pool thread and the
// caller.
std::size_t repairLanes();
// Sets that count for the whole process (0: every pool thread and the
// caller; at most 1024). The one-lane run is the order the parallel run
// must match, which the tests and benches compare.
void setRepairLanes(std::size_t lanes);

// For each component, the lower-numbered components whose boxes grown by
// `reach` (clipped to the image) overlap its own grown box.
std::vector<std::vector<std::size_t>> footprintOrder(const std::vector<Box>& boxes, int reach, int width,
                                                     int height);

// Calls fn(k) for every component as ordered above, on at most repairLanes()
// threads; fn must touch nothing shared but the pixels inside the footprint.
void forEachComponent(const std::vector<Box>& boxes, int reach, int width, int height,
                      const std::function<void(std::size_t)>& fn);

// Progress and cancellation of a pass whose components run at once, in work
// units out of `total`: the caller's callbacks are called one at a time, and
// the fraction reported never goes back.
class SharedProgress {
public:
    SharedProgress(const ShouldContinue& shouldContinue, const Progress& progress, double total)
        : shouldContinue_(shouldContinue), progress_(progress), total_(total) {}
    bool keepGoing();
    // A running component has done `units` of its work.
    void running(double units);
    // A component has finished its `units`.
    void finished(double units);

private:
    void reportLocked(double fraction);
    std::mutex mutex_;
    const ShouldContinue& shouldContinue_;
    const Progress& progress_;
    const double total_;
    double done_ = 0, reported_ = 0;
};

// The scratch memory of a pass whose components run at once, kept within
// what the ordered run needs: a component holds its estimated bytes while it
// runs, and starts only when they fit beside those already held under the
// budget (the largest single estimate, so the pass never holds more scratch
// than its largest component alone) or when nothing else is held.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes) : budget_(bytes) {}
    // The budget of a pass whose largest component needs `largest`: a quarter
    // more, so small components keep the pool's threads busy beside it
    // instead of waiting for it (a waiting thread could not help the large
    // one's own parallel loops either).
    static MemoryBudget besideLargest(std::size_t largest) { return MemoryBudget(largest + largest / 4); }
    class Hold {
    public:
        Hold(MemoryBudget& budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        ~Hold() { budget_.release(bytes_); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        MemoryBudget& budget_;
        std::size_t bytes_;
    };
    // Waits until `bytes` fit, and holds them for the lifetime of the answer.
    [[nodiscard]] Hold take(std::size_t bytes);

private:
    void release(std::size_t bytes);
    std::mutex mutex_;
    std::condition_variable freed_;
    const std::size_t budget_;
    std::size_t held_ = 0;
};

}  // namespace derodedo::Inpainter
