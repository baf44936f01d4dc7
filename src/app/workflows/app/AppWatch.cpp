// The start-up phase log, the watchdog, the Alt-key watch and the accent.

#include "app/state/AppState.h"

#include "platform/Paths.h"
#include "platform/RepairLog.h"

#include <cstdio>
#include <ctime>

namespace derodedo {

namespace {

// Logs slow start-up phases and blocked spells of the main thread, follows the option key and
// applies the accent. watchdogTick() posts itself again after each sleep and hands on the time, so
// the delay of the next tick shows how long the thread was held. Its reports go through
// phaseLog(), which writes only in devDirectMode and only for 50 ms or more.
constexpr double kWatchdogSleep = 0.25;
// Counted on top of the sleep: a tick is reported when more than 0.65 s have passed since the one
// before.
constexpr double kWatchdogLate = 0.4;

}  // namespace

void WatchFacet::phaseLog(bool devMode, const std::string& name, Clock::time_point start) {
    if (!devMode) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ms < 50) return;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    // UTC, to match the Z that ends the stamp.
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char line[1024];
    std::snprintf(line, sizeof line, "%s  startup/%s  %.0f ms\n", stamp, name.c_str(), ms);
    // The folder must be there before the line is appended.
    paths::ensureDirectory(RepairLog::repairLogPath().parent_path());
    RepairLog::appendRepairLog(line);
}

bool WatchFacet::devDirectMode() const { return prefs().typedBool("devDirectMode"); }

void WatchFacet::phaseLog(const std::string& name, Clock::time_point start) const {
    phaseLog(devDirectMode(), name, start);
}

// Names everything under way, joined by plus signs. A lateness of 0.8 s during a lint and a load
// begins "MAIN-THREAD BLOCKED 800 ms during lint+load".
std::string WatchFacet::watchdogReport(double late) const {
    const auto& s = self();
    std::vector<std::string> busy;
    if (s.detecting.get()) busy.push_back("detect");
    if (s.inpainting.get()) busy.push_back("repair");
    if (s.lintWorking.get()) busy.push_back("lint");
    if (s.loadingImage.get()) busy.push_back("load");
    if (s.batchRunning.get())
        busy.push_back(std::string(s.batchIsRotate.get() ? "rotate " : "batch ") + std::to_string(s.batchDone.get()) +
                       "/" + std::to_string(s.batchTotal.get()));
    if (auto doc = s.current(); doc && doc->reconstructing) busy.push_back("reconstruct");
    std::string what;
    for (const auto& b : busy) what += (what.empty() ? "" : "+") + b;
    if (what.empty()) what = "idle";
    char head[64];
    std::snprintf(head, sizeof head, "MAIN-THREAD BLOCKED %.0f ms", late * 1000);
    // The tool by its case name, as in "tool hand".
    static const char* names[] = {"hand", "zoom", "add", "smart", "erase", "reroll", "line", "lint", "clone", "crop"};
    // The tool's enum value is the index, so names must follow the order of Tool, and a case added
    // there needs its name here.
    return std::string(head) + " during " + what + " \u00B7 " + std::to_string(s.docs->size()) + " images \u00B7 tool " +
           names[static_cast<int>(s.tool.get())];
}

void WatchFacet::startMainThreadWatchdog() {
    if (!prefs().typedBool("devDirectMode")) return;
    phaseLog("watchdog armed", RepairLog::oneSecondAgo());
    watchdogTick(mainloop::now());
}

void WatchFacet::watchdogTick(double last) {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    // The weak pointer ends the chain: once the state is gone, no further tick is posted.
    mainloop::postAfter(kWatchdogSleep, [weak, last] {
        auto st = weak.lock();
        if (!st) return;
        const double now = mainloop::now();
        // The block runs on the main thread: whatever held it shows as
        // lateness beyond the sleep.
        const double late = (now - last) - kWatchdogSleep;
        // The time phaseLog() prints comes from the start passed here; the length of the block is
        // in the report text.
        if (late > kWatchdogLate) st->phaseLog(st->watchdogReport(late), RepairLog::oneSecondAgo());
        // Passes on the time read before the report was written, so a slow write counts towards
        // the next tick's lateness.
        st->watchdogTick(now);
    });
}

void WatchFacet::startModifierWatch() { modifierWatchOn_ = true; }

void WatchFacet::modifierWatchEvent(const KeyEvent& event) {
    // Events are ignored until startModifierWatch() has run.
    if (!modifierWatchOn_) return;
    auto& s = self();
    if (s.optionHeld.get() != event.modifiers.option) s.optionHeld = event.modifiers.option;
    updateClipPreview();
}

void WatchFacet::updateClipPreview() {
    auto& s = self();
    // The preview needs all three at once, so letting go of the key or ending the levels drag
    // turns it off.
    const bool want = s.optionHeld.get() && s.clipArmed && s.levelsDragging.get();
    if (s.clipPreview.get() != want) s.clipPreview = want;
}

int WatchFacet::accentFor(const std::string& style) {
    if (style == "studio") return 4;
    if (style == "redozoze" || style == "safelight") return 1;
    return -1;
}

void WatchFacet::applySystemAccent() {
    auto& s = self();
    const int accent = accentFor(s.chromeStyle.get());
    // Stored whether or not the interface has a hook for it; refreshSystemAccent() flushes the
    // store before it asks for a redraw.
    prefs().write("AppleAccentColor", accent);
    if (s.ui().setAccent) s.ui().setAccent(accent);
}

void WatchFacet::refreshSystemAccent() {
    auto& s = self();
    prefs().store().flush();
    // The interface sets its palette's highlight from the accent and redraws
    // its windows; there is no system accent to announce here.
    if (s.ui().refreshAccent) s.ui().refreshAccent();
}

}  // namespace derodedo
