// Stand-ins of opening files and host round trips, models and telemetry,
// settings and onboarding, and the application shell.

#include "app/state/AppState.h"
#include "models/FeedNotice.h"

#include "platform/DebugLog.h"

namespace derodedo {

// ---- Models, corrections and telemetry

std::int64_t StandInFacet::correctionStoreCount() { return 0; }

bool StandInFacet::correctionIsPending(const std::filesystem::path& sourceURL) const {
    return pendingCorrections.contains(sourceURL);
}

bool StandInFacet::discardCorrection(const std::filesystem::path& sourceURL) {
    note("discardCorrection " + sourceURL.filename().string());
    // True only if the file had a pending entry, so discarding it twice gives true, then false.
    return pendingCorrections.erase(sourceURL) > 0;
}

bool StandInFacet::isCensusFrame(const ImageDoc& doc) const { return doc.isCensus && self().devMode(); }

// ---- Settings, onboarding and usage

void StandInFacet::cancelModelUpdate() {
    auto& s = self();
    // The downloader may be null, and it is told to cancel before the task is stopped.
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
    // The slot is emptied before the action runs, so accepting again finds nothing to run, and an
    // action that stores a new one doesn't have it wiped afterwards.
    auto action = std::exchange(s.afterTermsAccepted, nullptr);
    if (action) action();
}

void StandInFacet::contributeSelected(const std::set<std::string>& ids, std::function<void()> completion) {
    note("contributeSelected " + std::to_string(ids.size()));
    // The completion may be empty. Otherwise it runs before this call returns, so a caller must be
    // ready for it at once.
    if (completion) completion();
}

}  // namespace derodedo
