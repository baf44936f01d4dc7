// Stand-ins of the selection and view commands.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cctype>

namespace derodedo {


void StandInFacet::autoRotate() { note("autoRotate"); }

void StandInFacet::resetDocs(const std::set<std::string>& ids) {
    bump(self().filmstripRevealTick);
    note("resetDocs " + std::to_string(ids.size()));
}

void StandInFacet::setRawPolarity(bool positive) {
    bump(self().rawPolarityTick);
    note(std::string("setRawPolarity ") + (positive ? "positive" : "negative"));
}

void StandInFacet::startVadeOver(const std::set<std::string>& ids) {
    auto& s = self();
    ++s.vadeResetTick;
    bump(s.cleanedTick);
    s.objectWillChange();
    note("startVadeOver " + std::to_string(ids.size()));
}

}  // namespace derodedo
