// Stand-ins of the application shell.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

namespace derodedo {

// ---- Application shell

void StandInFacet::acceptTerms() {
    auto& s = self();
    s.showTermsGate = false;
    auto action = std::exchange(s.afterTermsAccepted, nullptr);
    if (action) action();
}

}  // namespace derodedo
