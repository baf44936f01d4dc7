// The per-image detection settings (full-resolution pass, source kind),
// the kind every detection runs with, and the camera-scan test.

#include "app/state/AppState.h"

#include "detection/DetectionEngine.h"
#include "platform/DebugLog.h"

namespace derodedo {

// Kinds 2 and 3 stay in the record, but every detection reads film.
int DetectionFacet::effectiveKind(const ImageDoc&) const { return 1; }

// The result is kept in doc->autoIsDigital, so the file is tested once per document. A known
// answer is given at once, before this call returns; otherwise the test runs in the background and
// the reply comes later from the main loop. Callers must cope with both orders.
void DetectionFacet::cameraScanOffMain(const DocRef& doc, std::function<void(bool)> reply) {
    if (doc->autoIsDigital) return reply(*doc->autoIsDigital);
    std::weak_ptr<AppState> weak = self().weak_from_this();
    dispatch::async(Priority::userInitiated, [weak, doc, url = doc->url, reply = std::move(reply)] {
        auto reason = DetectionEngine::cameraScanReason(url);
        mainloop::post([weak, doc, reason, reply] {
            // Another request, or cameraScan, may have stored an answer while this test ran. The
            // first one stays, and the reply below reads the stored value, so callers agree.
            if (!doc->autoIsDigital) {
                doc->autoIsDigital = reason.has_value();
                if (reason) dlog("camerascan: " + doc->name() + " is a camera scan (" + *reason + ")");
            }
            // The document keeps the answer even when the app state is gone; just the reply is
            // dropped.
            if (weak.lock()) reply(*doc->autoIsDigital);
        });
    });
}

// Same test and same stored answer as cameraScanOffMain, but run in place: the caller waits for
// the test the first time.
bool DetectionFacet::cameraScan(const DocRef& doc) {
    if (doc->autoIsDigital) return *doc->autoIsDigital;
    auto reason = DetectionEngine::cameraScanReason(doc->url);
    doc->autoIsDigital = reason.has_value();
    if (reason) dlog("camerascan: " + doc->name() + " is a camera scan (" + *reason + ")");
    return *doc->autoIsDigital;
}

void DetectionFacet::setFineOverride(int value) {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    std::vector<DocRef> targets;
    // With fewer than two images selected in view, the setting goes to the current image alone.
    if (s.selectionInView().size() < 2)
        targets = {doc};
    else
        targets = s.batchTargets();
    // When each target already holds the value, nothing is announced, logged or saved.
    if (std::all_of(targets.begin(), targets.end(), [&](const DocRef& d) { return d->fineOverride.get() == value; }))
        return;
    for (const auto& d : targets) d->fineOverride = value;
    s.objectWillChange();
    const std::string lead = value == 0   ? "Full-res pass back to the default "
                             : value == 1 ? "Full-res pass on "
                                          : "Full-res pass off ";
    const std::string scope =
        targets.size() == 1 ? "for this image" : "for " + std::to_string(targets.size()) + " images";
    s.statusMessage = lead + scope + "\u2014re-detect to apply.";
    std::string names;
    for (const auto& d : targets) names += (names.empty() ? "" : ", ") + d->name();
    dlog("fineoverride: " + names + " -> " + std::to_string(value));
    s.scheduleSessionSave();
}

void DetectionFacet::setSourceKind(int kind) {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    doc->sourceKind = kind;
    s.objectWillChange();
    s.scheduleSessionSave();
    if (doc->hasDetection.get()) s.statusMessage = "Detector changed\u2014re-run Detect (\u2318D) to apply.";
}

}  // namespace derodedo
