#pragma once
// The pictures and switches of the views over and beside the scan: the mark
// overlay, the coverage and threshold views, the navigator, the line flash.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/Tasks.h"
#include "platform/Timing.h"

#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class Settings;

class CanvasOverlayFacet : public Facet<CanvasOverlayFacet> {
public:
    CanvasOverlayFacet(ObservableObject& o, const Settings& s);

    Published<gfx::ImageRef> overlayImage;
    Published<std::optional<DetectionSummary>> detectionSummary;
    Published<bool> showCoverage;  // every write: refreshCoverage()
    Published<bool> hideHotFolder;
    Published<bool> showNavigator;
    Published<gfx::Rect> canvasViewport;
    Published<std::vector<Point>> canvasViewportQuad;
    Published<bool> visualizeSpots;    // every write: refreshSpots()
    Published<double> spotsThreshold;  // every write: scheduleSpots()
    Published<gfx::ImageRef> spotsImage;
    Published<gfx::ImageRef> navigatorImage;
    TaskHandle navigatorTask;
    std::optional<std::string> navigatorDocID;
    TaskHandle spotsTask;
    Coalescer spotsKick{0.15};  // spotsKickPending
    Published<gfx::ImageRef> coverageImage;
    Published<gfx::ImageRef> lineFlash;
    Coalescer coverageKick{0.05};  // coverageKickPending
    Published<double> maskedPercent;
};

}  // namespace derodedo
