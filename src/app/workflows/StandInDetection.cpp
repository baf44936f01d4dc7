// Stand-ins of the detection workflow.

#include "app/state/AppState.h"

#include "platform/Dispatch.h"

namespace derodedo {

// Hands back the engine already held in the state, and queues background work only while no LaMa
// engine exists and no load has failed.
std::shared_ptr<DetectionEngine> StandInFacet::ensureEngine() {
    note("ensureEngine");
    return self().engine;
}

void StandInFacet::warmLamaIfNeeded() {
    auto& s = self();
    if (s.lamaEngine || s.lamaLoadFailed) return;
    note("warmLamaIfNeeded");
    dispatch::async(dispatch::Priority::utility, [] { OpeningFacet::refreshLightroomPlugin(); });
}

}  // namespace derodedo
