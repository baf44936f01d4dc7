// Stand-ins of the selection and view commands.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cctype>

namespace derodedo {


void StandInFacet::autoRotate() { note("autoRotate"); }

void StandInFacet::setRawPolarity(bool positive) {
    bump(self().rawPolarityTick);
    note(std::string("setRawPolarity ") + (positive ? "positive" : "negative"));
}

}  // namespace derodedo
