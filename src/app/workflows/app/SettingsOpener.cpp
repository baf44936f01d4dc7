// Sends the user to a Settings tab: the tab is a stored setting the
// Settings window observes, so storing it selects the tab in an open
// window as in one about to open.

#include "app/state/AppState.h"

#include "platform/UserDefaults.h"

namespace derodedo {

std::function<void(const std::optional<std::string>&)>& OpeningFacet::settingsOpener() {
    static std::function<void(const std::optional<std::string>&)> opener;
    return opener;
}

void OpeningFacet::openSettingsWindow(const std::optional<std::string>& tab) {
    openSettingsWindow(prefs().store(), tab);
}

void OpeningFacet::openSettingsWindow(UserDefaults& store, const std::optional<std::string>& tab) {
    if (tab) store.set("settingsTab", *tab);
    if (settingsOpener()) settingsOpener()(tab);
}

}  // namespace derodedo
