// Overwrite Mode: on only after the user confirms, never carried over from
// one run to the next.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/DebugLog.h"
#include "platform/MainLoop.h"

namespace derodedo {

namespace {

// How long after launch the notice waits, so it is not lost under the
// launch's own status lines.
constexpr double launchNoticeDelay = 2.0;

}  // namespace

// Turning the mode off, or on when it is already on, applies at once; only the step from off to on
// waits for the alert's first button.
void OpeningFacet::setOverwriteMode(bool on) {
    auto& s = self();
    // Holds the state weakly because the alert may be answered later; if the state is gone by
    // then, nothing changes.
    auto apply = [weak = s.weak_from_this(), on] {
        auto st = weak.lock();
        if (!st) return;
        st->overwriteMode = on;
        // The stored value is what lets clearOverwriteModeAtLaunch tell on the next start that the
        // mode was still on.
        st->settings().store().set("overwriteMode", on);
        Usage::bump(on ? "overwrite.enabled" : "overwrite.disabled");
        dlog(std::string("overwrite: mode turned ") + (on ? "ON\u2014exports now REPLACE originals" : "off"));
        st->statusMessage = on ? "OVERWRITE MODE\u2014exports replace original files."
                               : "Overwrite mode off\u2014exports write copies again.";
    };
    if (!on || s.overwriteMode.get()) {
        apply();
        return;
    }
    Alert alert;
    alert.message = "Turn on Overwrite Mode?";
    alert.informativeText = "While Overwrite Mode is on, Export and Save REPLACE the original files: no copies, no "
                            "suffixes, no undo. A banner stays across the window while the mode is on.";
    alert.buttons = {"Turn On Overwrite Mode", "Cancel"};
    s.alerts().present(alert, [apply](const AlertAnswer& a) {
        if (a.button == 0) apply();
    });
}

void OpeningFacet::clearOverwriteModeAtLaunch() {
    auto& s = self();
    // The stored flag is read into overwriteWasOnLastRun before it is set to false below; the
    // other order would lose the fact.
    s.overwriteWasOnLastRun = prefs().typedBool("overwriteMode");
    if (!s.overwriteWasOnLastRun) return;
    s.settings().store().set("overwriteMode", false);
    dlog("overwrite: was on at last quit\u2014reset to off for this launch");
    std::weak_ptr<AppState> weak = s.weak_from_this();
    mainloop::postAfter(launchNoticeDelay, [weak] {
        auto st = weak.lock();
        // Checked again after the two-second wait: a user who has switched the mode on meanwhile
        // must not be told that it is off.
        if (st && !st->overwriteMode.get())
            st->statusMessage = "Overwrite Mode was on when you last quit\u2014it starts off every launch. Turn it back "
                                "on in Settings \u25B8 Export.";
    });
}

}  // namespace derodedo
