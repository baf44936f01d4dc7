/*
 * Gives the views over the scan their start state and ties the switches to their work. Two
 * switches are stored settings; the coverage and spots controls refresh their pictures instead and
 * start from fixed values at each launch.
 */
#include "app/state/AppState.h"

namespace derodedo {

CanvasOverlayFacet::CanvasOverlayFacet(ObservableObject& o, const Settings& s)
    : overlayImage(o),
      detectionSummary(o),
      showCoverage(o, false),
      hideHotFolder(o, s.typedBool("hideHotFolder")),
      showNavigator(o, s.typedBool("showNavigator")),
      canvasViewport(o),
      canvasViewportQuad(o),
      visualizeSpots(o, false),
      spotsThreshold(o, 3.0),
      spotsImage(o),
      navigatorImage(o),
      coverageImage(o),
      lineFlash(o),
      maskedPercent(o, 0.0) {
    // self() is used inside the hooks, not in the constructor body, because facets later in
    // AppState's base list are not built yet at this point.
    showCoverage.didSet([this](const bool&) { self().refreshCoverage(); });
    visualizeSpots.didSet([this](const bool&) { self().refreshSpots(); });
    spotsThreshold.didSet([this](const double&) { self().scheduleSpots(); });
    hideHotFolder.didSet([this](const bool&) { prefs().write("hideHotFolder", hideHotFolder.get()); });
    showNavigator.didSet([this](const bool&) { prefs().write("showNavigator", showNavigator.get()); });
}

}  // namespace derodedo
