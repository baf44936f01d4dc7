// The estimate of the time left in a lane run, from the finish times of its
// latest frames.

#include "hotfolder/HotFolderEngine.h"

#include "platform/DebugLog.h"

#include <cstdio>

namespace derodedo {

void HotFolderEngine::notePace(int inFlight) {
    // A single finish time spans no gap, so the old estimate is cleared and nothing is logged.
    if (finishTimes.size() < 2) {
        secondsLeft = std::nullopt;
        return;
    }
    const double first = finishTimes.front(), last = finishTimes.back();
    // Equal times would give a pace of zero and promise 0 s with frames still waiting.
    if (!(last > first)) {
        secondsLeft = std::nullopt;
        return;
    }
    // Finishes at 10, 14 and 22 s span two gaps, so 12 / 2 = 6 s a frame.
    const double perFrame = (last - first) / static_cast<double>(finishTimes.size() - 1);
    // A frame in work counts as a whole one: 3 waiting and 1 in work at 6 s make 24 s.
    const int left = waitingCount.get() + inFlight;
    if (left < 1)
        secondsLeft = std::nullopt;
    else
        secondsLeft = perFrame * left;
    char tail[64];
    if (secondsLeft.get())
        std::snprintf(tail, sizeof tail, "%.0f s left", *secondsLeft.get());
    else
        std::snprintf(tail, sizeof tail, "done");
    char line[256];
    std::snprintf(line, sizeof line, "hotfolder: %d waiting, %d in work, %.1f s a frame -> %s", waitingCount.get(),
                  inFlight, perFrame, tail);
    dlog(line);
}

}  // namespace derodedo
