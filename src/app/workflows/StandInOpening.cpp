// Stand-ins of opening files and host round trips, models and telemetry,
// settings and onboarding, and the application shell.

#include "app/state/AppState.h"
#include "models/FeedNotice.h"

#include "platform/DebugLog.h"

namespace derodedo {

// ---- Settings, onboarding and usage

void StandInFacet::cancelModelUpdate() {
    auto& s = self();
    if (s.updateDownloader) s.updateDownloader->cancel();
    s.updateTask.stop();
    s.showUpdateSheet = false;
}

void StandInFacet::startModelDownload(const ModelOffer& offer) {
    note("startModelDownload " + offer.version);
    self().updatePhase = UpdatePhase{.kind = UpdatePhase::Kind::downloading, .fraction = 0};
}

void StandInFacet::showFeedNotice(const FeedNotice& notice) { note("showFeedNotice " + notice.id); }

// ---- Application shell

void StandInFacet::acceptTerms() {
    auto& s = self();
    s.showTermsGate = false;
    auto action = std::exchange(s.afterTermsAccepted, nullptr);
    if (action) action();
}

}  // namespace derodedo
