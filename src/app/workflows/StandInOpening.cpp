// Stand-ins of opening files and host round trips, models and telemetry,
// settings and onboarding, and the application shell.

#include "app/state/AppState.h"
#include "models/FeedNotice.h"

#include "platform/DebugLog.h"

namespace derodedo {

// ---- Models, corrections and telemetry

void StandInFacet::shareUsageNow(bool force) { note(std::string("shareUsageNow") + (force ? " forced" : "")); }

// ---- Settings, onboarding and usage

void StandInFacet::advanceTour() {
    auto& s = self();
    auto step = s.tourStep.get();
    if (!step) return;
    int next = static_cast<int>(*step) + 1;
    s.tourStep = next < tourStepCount ? std::optional<TourStep>(static_cast<TourStep>(next)) : std::nullopt;
}

void StandInFacet::backTour() {
    auto& s = self();
    auto step = s.tourStep.get();
    if (!step || *step == TourStep::welcome) return;
    s.tourStep = static_cast<TourStep>(static_cast<int>(*step) - 1);
}

void StandInFacet::skipTour() { self().tourStep = std::nullopt; }

void StandInFacet::tourNote(TourStep step) { note("tourNote " + std::to_string(static_cast<int>(step))); }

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

void StandInFacet::usageBump(const std::string& counter) {
    if (usageHook) usageHook(counter);
}

// ---- Application shell

void StandInFacet::acceptTerms() {
    auto& s = self();
    s.showTermsGate = false;
    auto action = std::exchange(s.afterTermsAccepted, nullptr);
    if (action) action();
}

}  // namespace derodedo
