/*
 * Loads the automation and interface options from the settings and writes later changes back. The
 * hooks are attached once the fields have their start values, so loading writes nothing.
 * autoCleaning has no hook and starts false at each launch.
 */
#include "app/state/AppState.h"

namespace derodedo {

AutomationFacet::AutomationFacet(ObservableObject& o, const Settings& s)
    : closeAfterSaveBack(o, s.boolOr("closeAfterSaveBack", true)),
      autoCleaning(o, false),
      autoCleanOnOpen(o, s.boolOr("autoCleanOnOpen", false)),
      detectOnSelect(o, s.typedBool("detectOnSelect")),
      chromeStyle(o, s.textOr("chromeStyle", "safelight")),
      exportToSourceFolder(o, s.typedBool("exportToSourceFolder")),
      restoreSessionOnLaunch(o, s.boolOr("restoreSessionOnLaunch", true)) {
    // The hook outlives this call and keeps the bare key pointer, so a key must be a string
    // literal or live as long as the field.
    auto flag = [this](Published<bool>& field, const char* key) {
        field.didSet([this, &field, key](const bool&) { prefs().write(key, field.get()); });
    };
    flag(closeAfterSaveBack, "closeAfterSaveBack");
    flag(autoCleanOnOpen, "autoCleanOnOpen");
    flag(detectOnSelect, "detectOnSelect");
    flag(exportToSourceFolder, "exportToSourceFolder");
    flag(restoreSessionOnLaunch, "restoreSessionOnLaunch");
    chromeStyle.didSet([this](const std::string&) {
        auto& s = self();
        prefs().write("chromeStyle", chromeStyle.get());
        // Without a window this hook may be unset, and calling an empty std::function throws.
        if (s.ui().refreshTheme) s.ui().refreshTheme();
        s.applySystemAccent();
        s.refreshSystemAccent();
    });
}

}  // namespace derodedo
