/*
 * Turns a change of showSessionPicker into opening or closing the session browser, and stores the
 * launch choice. Writing the value it already has does nothing, so a repeated true presents no
 * second sheet.
 */
#include "app/state/AppState.h"

namespace derodedo {

SessionListFacet::SessionListFacet(ObservableObject& o, const Settings& s)
    : savedSessions(o),
      sessionLabel(o),
      showSessionPicker(o, false),
      sessionBrowserAtLaunch(o, s.boolOr("sessionBrowserAtLaunch", true)) {
    showSessionPicker.didSet([this](const bool& old) {
        if (showSessionPicker.get() == old) return;
        if (showSessionPicker.get())
            self().presentSessionPicker();
        else
            self().dismissSessionPicker();
    });
    sessionBrowserAtLaunch.didSet(
        [this](const bool&) { prefs().write("sessionBrowserAtLaunch", sessionBrowserAtLaunch.get()); });
}

}  // namespace derodedo
