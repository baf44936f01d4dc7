/*
 * Turns component boxes into a list of waits and hands it to the task graph, so overlapping
 * footprints are worked in index order while the others share the lanes. With one lane or fewer
 * than two boxes a plain loop does the same work. The lane count is one process-wide atomic, read
 * once as a pass starts, so changing it does not affect a pass already under way. Progress and
 * scratch memory each have their own mutex, since components running at once share them.
 */
#include "repair/core/ComponentGraph.h"

#include "platform/Dispatch.h"
#include "platform/TaskGraph.h"

#include <algorithm>
#include <atomic>

namespace derodedo::Inpainter {

namespace {
std::atomic<std::size_t> chosenLanes{0};
}  // namespace

std::size_t repairLanes() {
    if (const std::size_t n = chosenLanes.load(std::memory_order_relaxed); n >= 1) return n;
    return dispatch::workerCount() + 1;
}

void setRepairLanes(std::size_t lanes) { chosenLanes.store(std::min<std::size_t>(lanes, 1024), std::memory_order_relaxed); }

std::vector<std::vector<std::size_t>> footprintOrder(const std::vector<Box>& boxes, int reach, int width,
                                                     int height) {
    const std::size_t n = boxes.size();
    std::vector<std::vector<std::size_t>> after(n);
    if (n < 2 || width < 1 || height < 1) return after;
    // Both boxes are grown, so components up to twice the reach apart still wait. With reach 10,
    // spans 0..20 and 35..50 become 0..30 and 25..60 and overlap.
    reach = std::max(reach, 0);
    std::vector<Box> grown(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Box& b = boxes[k];
        // Clamping keeps the cell indexes below inside the grid.
        grown[k] = Box{std::clamp(b.x0 - reach, 0, width - 1), std::clamp(b.y0 - reach, 0, height - 1),
                       std::clamp(b.x1 + reach, 0, width - 1), std::clamp(b.y1 + reach, 0, height - 1), 0};
    }
    // Components are filed in the cells of a coarse grid their footprints
    // cover; only components sharing a cell are compared.
    constexpr int cell = 128;
    const int cols = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
    std::vector<std::vector<std::size_t>> filed(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    std::vector<std::size_t> seen(n, n);  // the component last compared against
    for (std::size_t k = 0; k < n; ++k) {
        const Box& g = grown[k];
        for (int cy = g.y0 / cell; cy <= g.y1 / cell; ++cy)
            for (int cx = g.x0 / cell; cx <= g.x1 / cell; ++cx) {
                auto& list = filed[static_cast<std::size_t>(cy) * static_cast<std::size_t>(cols) +
                                   static_cast<std::size_t>(cx)];
                for (std::size_t j : list) {
                    // Two footprints can share several cells; this mark lets a pair be compared,
                    // and listed, only once.
                    if (seen[j] == k) continue;
                    seen[j] = k;
                    const Box& o = grown[j];
                    if (o.x0 <= g.x1 && g.x0 <= o.x1 && o.y0 <= g.y1 && g.y0 <= o.y1) after[k].push_back(j);
                }
                // Filed after the comparison, so a list holds only lower numbers and the waits
                // cannot form a cycle.
                list.push_back(k);
            }
    }
    return after;
}

void forEachComponent(const std::vector<Box>& boxes, int reach, int width, int height,
                      const std::function<void(std::size_t)>& fn) {
    const std::size_t lanes = repairLanes();
    if (lanes <= 1 || boxes.size() < 2) {
        for (std::size_t k = 0; k < boxes.size(); ++k) fn(k);
        return;
    }
    dispatch::performGraph(boxes.size(), footprintOrder(boxes, reach, width, height), fn, lanes);
}

bool SharedProgress::keepGoing() {
    std::lock_guard lock(mutex_);
    return Inpainter::keepGoing(shouldContinue_);
}

void SharedProgress::running(double units) {
    std::lock_guard lock(mutex_);
    // Units of a running component are not added to done_, so values from different components can
    // drop.
    reportLocked((done_ + units) / total_);
}

void SharedProgress::finished(double units) {
    std::lock_guard lock(mutex_);
    done_ += units;
    reportLocked(done_ / total_);
}

// Call with mutex_ held. With 40 of 100 done, one component's 20 reports 0.6; another's 5 gives
// 0.45 and is dropped.
void SharedProgress::reportLocked(double fraction) {
    if (fraction < reported_) return;
    reported_ = fraction;
    report(progress_, fraction);
}

MemoryBudget::Hold MemoryBudget::take(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    // An empty budget admits any request, otherwise one above the budget would wait forever.
    freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= budget_; });
    held_ += bytes;
    return Hold(*this, bytes);
}

void MemoryBudget::release(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    // Waiters need different amounts, so all must test again.
    freed_.notify_all();
}

}  // namespace derodedo::Inpainter
