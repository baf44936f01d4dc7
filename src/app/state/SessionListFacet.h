#pragma once
// The named sessions, the open session's name, and the session browser.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "storage/SessionStore.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo {

class Settings;

class SessionListFacet : public Facet<SessionListFacet> {
public:
    SessionListFacet(ObservableObject& o, const Settings& s);

    Published<std::vector<SessionStore::HistoryEntry>> savedSessions;
    Published<std::optional<std::string>> sessionLabel;
    std::set<std::string> sessionLabelDocs;
    Published<bool> showSessionPicker;  // a change opens or closes the browser
    UIToken pickerSheet;
    Published<bool> sessionBrowserAtLaunch;
};

}  // namespace derodedo
