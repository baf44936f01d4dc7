#pragma once
// Services that run for the whole life of the application: the start-up
// phase log, the main-thread watchdog of developer mode, the watch of the
// Alt key that shows the clip preview, and the accent of the window theme.

#include "app/state/Facet.h"
#include "app/state/KeyEvent.h"

#include <chrono>
#include <string>

namespace derodedo {

class Settings;

class WatchFacet : public Facet<WatchFacet> {
public:
    using Clock = std::chrono::steady_clock;

    // In developer mode, a phase of 50 ms or more goes to the repair log
    // (any thread; `devMode` read on the main thread when the work began).
    static void phaseLog(bool devMode, const std::string& name, Clock::time_point start);
    void phaseLog(const std::string& name, Clock::time_point start) const;
    bool devDirectMode() const;
    void startMainThreadWatchdog();
    void startModifierWatch();
    // The modifier watch's share of every modifier change the key handler
    // sees.
    void modifierWatchEvent(const KeyEvent& event);
    void updateClipPreview();
    void applySystemAccent();
    void refreshSystemAccent();
    // The accent number of a theme.
    static int accentFor(const std::string& chromeStyle);
    // The watchdog's report for a lateness (seconds), as it goes to the log.
    std::string watchdogReport(double late) const;

private:
    void watchdogTick(double last);
    bool modifierWatchOn_ = false;
};

}  // namespace derodedo
