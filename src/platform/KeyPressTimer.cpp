/*
 * Holds at most one pending key press, its name and its start on the steady clock, in one slot
 * that mark() overwrites, landed() empties and pending() only reads.
 */
#include "platform/KeyPressTimer.h"

#include "platform/DebugLog.h"

#include <chrono>
#include <utility>

namespace derodedo::KeyPressTimer {

namespace {
using Clock = std::chrono::steady_clock;
std::optional<std::pair<std::string, Clock::time_point>>& slot() {
    static std::optional<std::pair<std::string, Clock::time_point>> pendingPress;
    return pendingPress;
}
}  // namespace

void mark(const std::string& name) { slot() = std::make_pair(name, Clock::now()); }

void landed(const std::string& what) {
    // Taken out as it is read, so a second landing for the same press finds nothing to log.
    auto press = std::exchange(slot(), std::nullopt);
    if (!press) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - press->second).count();
    dlog("keytime: " + press->first + " on screen in " + std::to_string(ms) + " ms (" + what + ")");
}

std::optional<std::string> pending() {
    const auto& press = slot();
    if (!press) return std::nullopt;
    return press->first;
}

}  // namespace derodedo::KeyPressTimer
