/*
 * Keeps one process-wide phase name behind a mutex, handing out copies so a reader on another
 * thread never sees a string being rewritten. Separately, tallies refresh requests per call site
 * over a time window that is judged only when a request arrives, not by a timer.
 */
#include "platform/MainPhase.h"

#include "platform/DebugLog.h"
#include "platform/MainLoop.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace derodedo {

namespace {
std::mutex& phaseLock() {
    static std::mutex m;
    return m;
}
std::string& phaseName() {
    static std::string name = "idle";
    return name;
}
}  // namespace

void MainPhase::enter(const std::string& name) {
    std::lock_guard lock(phaseLock());
    phaseName() = name;
}

std::string MainPhase::current() {
    std::lock_guard lock(phaseLock());
    return phaseName();
}

void RefreshCounter::hit(const std::string& file, int line) {
    const double now = mainloop::now();
    if (since_ < 0) since_ = now;
    ++sites_[file + ":" + std::to_string(line)];
    ++total_;
    // With a limit of 1, hits at 100 s and 145 s close the window on the second and report 2
    // requests in 45 s.
    if (now - since_ < 10.0) return;
    if (total_ > limit_) {
        std::vector<std::pair<std::string, std::size_t>> busiest(sites_.begin(), sites_.end());
        std::sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string text = "refresh: " + name_ + " asked " + std::to_string(total_) + " times in " +
                           std::to_string(static_cast<long>(now - since_)) + " s:";
        for (std::size_t i = 0; i < busiest.size() && i < 3; ++i)
            text += (i ? ", " : " ") + busiest[i].first + " \u00D7" + std::to_string(busiest[i].second);
        dlog(text);
    }
    // The tally restarts even when nothing was logged, so counts never carry into the next window.
    sites_.clear();
    total_ = 0;
    since_ = now;
}

}  // namespace derodedo
