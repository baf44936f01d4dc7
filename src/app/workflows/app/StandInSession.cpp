// The record of stand-in calls.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cctype>

namespace derodedo {

void StandInFacet::note(std::string call) {
    dlog("stand-in: " + call);
    standInCalls.push_back(std::move(call));
}

// Compares whole entries, so a call noted together with its arguments is not counted under the
// bare name of its operation.
std::size_t StandInFacet::standInCount(const std::string& call) const {
    return static_cast<std::size_t>(std::count(standInCalls.begin(), standInCalls.end(), call));
}

}  // namespace derodedo
