// Stand-ins of the detection workflow.

#include "app/state/AppState.h"

#include "platform/Dispatch.h"

namespace derodedo {

std::shared_ptr<DetectionEngine> StandInFacet::ensureEngine() {
    note("ensureEngine");
    return self().engine;
}

}  // namespace derodedo
