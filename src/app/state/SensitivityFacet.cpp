/*
 * Keeps the detection threshold in step with the current document and stores several overlay
 * settings. The constructor first loads the fields and then hooks them; the order matters, because
 * values loaded before a hook exists are neither written back nor cause a refresh. A change of
 * defaultSensitivity may flow into threshold, whose own hook then passes it to the document.
 */
#include "app/state/AppState.h"

#include "detection/DetectionEngine.h"
#include "platform/DebugLog.h"

namespace derodedo {

double SensitivityFacet::floor() { return static_cast<double>(DetectionEngine::thresholdFloor); }

namespace {
double readDefaultSensitivity(const Settings& s) {
    // The hook that raises low values is not in place while the fields load, so the floor is
    // applied here as well. The floor sits slightly above 0.05, so a stored 0.05 comes back as
    // 0.05000000074505806.
    double v = s.realOr("defaultSensitivity", 0.5);
    return v < SensitivityFacet::floor() ? SensitivityFacet::floor() : v;
}
}  // namespace

SensitivityFacet::SensitivityFacet(ObservableObject& o, const Settings& s)
    : threshold(o, 0.5),
      defaultSensitivity(o, readDefaultSensitivity(s)),
      stickySensitivity(o, s.typedBool("stickySensitivity")),
      showOverlay(o, s.boolOr("showOverlay", true)),
      overlayOpacity(o, s.realOr("overlayOpacity", 1.0)),
      overlayColorChoice(o, s.typedInt("overlayColorChoice")),
      showFenceSitters(o, s.boolOr("showFenceSitters", false)),
      showCleaned(o, true) {
    threshold.didSet([this](const double& old) {
        double value = threshold.get();
        if (value == old) return;
        if (value < floor()) {
            // The write of the floor runs this effect again, which carries
            // on with it.
            threshold = floor();
            return;
        }
        auto& s = self();
        // During a switch of images the threshold is not copied into the current document, which
        // keeps its own value.
        if (s.switching) return;
        auto doc = s.current();
        if (!doc) return;
        doc->threshold = value;
        if (s.selectionInView().size() >= 2)
            for (const auto& d : s.batchTargets())
                if (d->id != doc->id) d->threshold = value;
        s.scheduleOverlayRefresh("SensitivityFacet", __LINE__);
        s.scheduleSessionSave();
    });
    defaultSensitivity.didSet([this](const double&) {
        double value = defaultSensitivity.get();
        if (value < floor()) {
            defaultSensitivity = floor();
            return;
        }
        auto& s = self();
        prefs().write("defaultSensitivity", value);
        auto doc = s.current();
        // A document that already has a detection keeps its threshold, and sticky sensitivity
        // holds it too. Otherwise this assignment runs the threshold hook, which stores the value
        // in the document.
        if (doc && !doc->hasDetection.get() && !stickySensitivity.get() && !s.switching) threshold = value;
    });
    stickySensitivity.didSet([this](const bool&) { prefs().write("stickySensitivity", stickySensitivity.get()); });
    ObservableObject* owner = &o;
    showOverlay.didSet([this, owner](const bool& old) {
        owner->objectWillChange();
        if (showOverlay.get()) self().scheduleDetailOverlayRefresh();
        if (showOverlay.get() != old) dlog(std::string("overlay: marks ") + (showOverlay.get() ? "on" : "off"));
    });
    overlayOpacity.didSet([this](const double&) { prefs().write("overlayOpacity", overlayOpacity.get()); });
    overlayColorChoice.didSet(
        [this](const std::int64_t&) { prefs().write("overlayColorChoice", overlayColorChoice.get()); });
    showFenceSitters.didSet([this](const bool&) { prefs().write("showFenceSitters", showFenceSitters.get()); });
    showCleaned.didSet([this](const bool& old) {
        if (showCleaned.get() == old) return;
        self().scheduleAdjustedRefresh("SensitivityFacet", __LINE__);
        self().scheduleSpots();
    });
}

}  // namespace derodedo
