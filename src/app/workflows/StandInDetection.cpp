// Stand-ins of the detection workflow.

#include "app/state/AppState.h"

namespace derodedo {

void StandInFacet::cancelDetection() {
    auto& s = self();
    s.detectQueueTask.cancel();
    s.detectWorkTask.cancel();
    for (auto& [id, task] : s.detectLaneWork) task.cancel();
    s.detectLaneWork.clear();
    s.statusMessage = "Canceling detection\u2026";
}

void StandInFacet::cancelSecondWave() {
    auto& s = self();
    s.secondWaveTask.cancel();
    s.secondWaveToken.bump();
    s.busy->secondLook = false;
}

void StandInFacet::detectAll() { note("detectAll"); }
void StandInFacet::runDetection() { note("runDetection"); }

std::shared_ptr<DetectionEngine> StandInFacet::ensureEngine() {
    note("ensureEngine");
    return self().engine;
}

void StandInFacet::warmLamaIfNeeded() {
    auto& s = self();
    if (s.lamaEngine || s.lamaLoadFailed) return;
    note("warmLamaIfNeeded");
}

}  // namespace derodedo
