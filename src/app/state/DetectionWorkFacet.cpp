/*
 * Gives back the tool in use before Space, and records which part of the repaired image changed
 * between two values of cleanedTick. The poll reschedules itself on the main loop for as long as
 * its ticket holds. For the record, noteCleanedDirty files a rectangle under the coming tick, and
 * baseDirty hands it out when asked for that tick.
 */
#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/MainLoop.h"

#include <algorithm>

namespace derodedo {

DetectionWorkFacet::DetectionWorkFacet(ObservableObject& o)
    : lintWorking(o, false), lintDoneTick(o, 0), repairDoneTick(o, 0), cleanedTick(o, 0) {}

namespace {
constexpr double kWatchdogPoll = 0.08;

gfx::Rect unite(const gfx::Rect& a, const gfx::Rect& b) {
    double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

void DetectionWorkFacet::startSpaceWatchdog() {
    dlog("space: watchdog armed");
    auto ticket = spaceWatchdog.start();
    std::weak_ptr<AppState> weak = self().weak_from_this();
    mainloop::postAfter(kWatchdogPoll, [weak, ticket] {
        if (auto s = weak.lock()) s->spaceWatchdogTick(ticket);
    });
}

void DetectionWorkFacet::spaceWatchdogTick(TaskHandle::Ticket ticket) {
    auto& s = self();
    // A ticket the handle no longer holds, or a tool already given back, ends the chain here,
    // since nothing is scheduled again.
    if (!spaceWatchdog.holds(ticket) || !s.toolBeforeSpace) return;
    // The interface answers from the keys it saw go down and up (and the
    // display server where it can say); without an answer the watchdog
    // waits for the key-up.
    std::optional<bool> held;
    if (s.ui().keyHeld) held = s.ui().keyHeld(keycode::space);
    if (held.value_or(true)) {
        std::weak_ptr<AppState> weak = s.weak_from_this();
        mainloop::postAfter(kWatchdogPoll, [weak, ticket] {
            if (auto st = weak.lock()) st->spaceWatchdogTick(ticket);
        });
        return;
    }
    Tool back = *s.toolBeforeSpace;
    s.tool = back;
    s.toolBeforeSpace.reset();
    dlog("space: watchdog restored " + rawValue(back));
    s.resolvePendingLoopAfterSpace();
}

void DetectionWorkFacet::noteCleanedDirty(const gfx::Rect& rect, const std::string& doc) {
    const std::int64_t tick = cleanedTick.get();
    gfx::Rect r = rect;
    // An unread rectangle is widened, not replaced. A note at cleanedTick 4 is filed under 5; if
    // the counter reaches 5 and a second note comes before anyone asks, both areas are filed under
    // 6.
    if (baseDirtyFor && baseDirtyFor->doc == doc && baseDirtyFor->tick == tick && tick != baseDirtyReadTick)
        r = unite(r, baseDirtyFor->rect);
    baseDirtyFor = BaseDirtyRecord{r, tick + 1, doc, self().showCleaned.get()};
}

std::optional<gfx::Rect> DetectionWorkFacet::baseDirty(std::int64_t tick) {
    auto& s = self();
    if (!baseDirtyFor || baseDirtyFor->tick != tick) return std::nullopt;
    if (s.currentID.get() != baseDirtyFor->doc || baseDirtyFor->cleaned != s.showCleaned.get()) return std::nullopt;
    // Marks the tick as read, so the next note starts from its own rectangle alone.
    baseDirtyReadTick = tick;
    return baseDirtyFor->rect;
}

}  // namespace derodedo
