/*
 * Runs index loops as concurrent pieces, or in order on the calling thread while that thread has a
 * SerialPasses object alive.
 */
#include "tone/Adjustments.h"
#include "tone/ToneStages.h"

#include "platform/Dispatch.h"

namespace derodedo {
namespace {
thread_local bool serialPassesWanted = false;
}

// Keeps the earlier flag so nested scopes unwind correctly. The flag is per thread, so destroy the
// object on the thread that made it.
Adjustments::SerialPasses::SerialPasses() : previous_(serialPassesWanted) { serialPassesWanted = true; }
Adjustments::SerialPasses::~SerialPasses() { serialPassesWanted = previous_; }

namespace tone_detail {

void forRanges(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn) {
    if (n == 0) return;
    // 100 items with grain 16 make 7 pieces, unless four per worker is fewer.
    const std::size_t pieces =
        serialPassesWanted ? 1 : std::min((n + std::max<std::size_t>(grain, 1) - 1) / std::max<std::size_t>(grain, 1),
                                          dispatch::workerCount() * 4);
    if (pieces <= 1) {
        fn(0, n);
        return;
    }
    dispatch::concurrentPerform(pieces, [&](std::size_t p) { fn(n * p / pieces, n * (p + 1) / pieces); });
}

void forEach(std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (serialPassesWanted) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    dispatch::concurrentPerform(n, fn);
}

}  // namespace tone_detail
}  // namespace derodedo
