#pragma once
// What happens by itself when images arrive or are selected, and the
// interface options.

#include "app/state/Facet.h"
#include "platform/Tasks.h"

#include <string>

namespace derodedo {

class Settings;

class AutomationFacet : public Facet<AutomationFacet> {
public:
    AutomationFacet(ObservableObject& o, const Settings& s);

    // Above this share of map pixels over the threshold, an auto-clean
    // lists the image instead of repairing it.
    static constexpr double autoCleanFlagFraction = 0.015;

    bool rawSaveRunning = false;
    Published<bool> closeAfterSaveBack;
    Published<bool> autoCleaning;
    Published<bool> autoCleanOnOpen;
    Published<bool> detectOnSelect;
    TaskHandle autoDetectTask;
    Published<std::string> chromeStyle;  // every write: theme and accent
    Published<bool> exportToSourceFolder;
    Published<bool> restoreSessionOnLaunch;
};

}  // namespace derodedo
