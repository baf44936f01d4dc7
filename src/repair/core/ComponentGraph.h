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
#include <memory>
#include <mutex>
#include <vector>

namespace derodedo::Inpainter {

// How many components may run at once: DERODEDO_REPAIR_THREADS (read at
// every call) when it is a whole number of 1 or more, else every pool
// thread and the caller.
std::size_t repairLanes();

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

// Scratch buffers of a pass whose components run at once: a component takes
// one for its run and gives it back, so a pass holds no more of them than
// components run at once and reuses their memory. A pass's code must not
// depend on what an earlier component left in a buffer.
template <typename T>
class ScratchPool {
public:
    class Lease {
    public:
        Lease(ScratchPool& pool, std::unique_ptr<T> item) : pool_(pool), item_(std::move(item)) {}
        ~Lease() { pool_.giveBack(std::move(item_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        T& operator*() { return *item_; }

    private:
        ScratchPool& pool_;
        std::unique_ptr<T> item_;
    };
    Lease take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return Lease(*this, std::make_unique<T>());
        auto item = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(item));
    }

private:
    void giveBack(std::unique_ptr<T> item) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(item));
    }
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> free_;
};

}  // namespace derodedo::Inpainter
