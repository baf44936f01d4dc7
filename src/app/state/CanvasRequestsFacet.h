#pragma once
// Requests to the canvas and the small state where the canvas meets the
// retouch, crop, sync and export features: centring, the raw-polarity
// control, the mark-overlay throttle, the before chip, the clone tool, the
// neutral pick and straighten modes, Sync Settings, the crop shape lock,
// export rotation and the tone clipboard.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/Timing.h"
#include "tone/AdjustmentState.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace derodedo {

class Settings;

class CanvasRequestsFacet : public Facet<CanvasRequestsFacet> {
public:
    CanvasRequestsFacet(ObservableObject& o, const Settings& s);

    // The cropRatio that selects the custom shape cropCustomW : cropCustomH.
    static constexpr double cropRatioCustom = -2;

    Published<std::int64_t> centerRequest;
    Point centerTarget;
    // The view a relaunch takes back: the canvas answers each change of the
    // counter once, when viewTarget names the image it shows.
    Published<std::int64_t> viewRequest;
    ViewPlace viewTarget;
    Published<std::int64_t> rawPolarityTick;
    // The mark-overlay refresh's throttle (lastOverlayKick,
    // overlayKickPending).
    Throttle overlayKick{0.033, 0.035};
    Published<std::optional<bool>> beforeHeld;
    std::optional<ImagePair> toneProxy;
    std::set<std::string> repairFlushPending;

    Published<double> cloneSoftness;
    Published<double> cloneOpacity;
    Published<bool> cloneMatchTone;
    Published<std::optional<Point>> cloneSource;
    Published<std::optional<Size2D>> cloneOffset;
    Stamps cloneStamps;

    Published<bool> pickingNeutral;
    Published<bool> hideMarksOnRepair;
    Published<bool> straightenActive;

    Published<bool> syncLevelsAuto;
    Published<SyncOptions> syncOptions;
    Published<bool> showSyncSheet;

    Published<double> cropRatio;
    Published<bool> cropAutoFrame;
    Published<bool> cropRatioFlipped;
    Published<double> cropCustomW;
    Published<double> cropCustomH;

    Published<bool> exportRotated;
    Published<std::optional<AdjustmentState>> toneClipboard;

    // The main window's "Before" chip: held, it shows the scan as it was.
    void beforeChipPressed();
    void beforeChipReleased();

private:
    static double readCropRatio(const Settings& s);
};

}  // namespace derodedo
