#pragma once
// The adjusted preview of the current image: one throttled refresh that
// chooses between the colour cube the canvas applies while it draws, a
// render on the processor, and the plain source, and keeps the histogram,
// vectorscope and clipping amounts of what is shown current.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/MainPhase.h"
#include "platform/graphics/ColorSpace.h"

#include <optional>
#include <string>

namespace derodedo {

class AdjustedPreviewFacet : public Facet<AdjustedPreviewFacet> {
public:
    // Longest sides: the drag proxy and the quick first render; sources
    // above `proxyAbove` only; the scopes of the cube path.
    static constexpr int dragProxySide = 2000;
    static constexpr int proxyAbove = 2200;
    static constexpr int scopeProxySide = 1024;
    static constexpr int cubeSize = 48;

    // Call on the main thread; tag and line name the caller for adjustRate.
    void scheduleAdjustedRefresh(const std::string& tag, int line);
    bool gpuToneApplies(const ImageDoc& doc) const;
    bool toneFitsGPU(const ImageDoc& doc) const;

    static ClipCounts clipping(const std::optional<Histogram>& histogram);
    // DERODEDO_GPU_TONE, read once: off only for "0".
    static bool gpuToneEnabled();
    // The canvas's layer filter takes images up to 16,384 device pixels a
    // side.
    static bool layerFilterFits(double width, double height, double magnification, double backingScale);
    // The xy triangle of the space's RGB primaries is more than 10 % larger
    // than sRGB's.
    static bool isWideGamut(const gfx::ColorSpace& space);

    static RefreshCounter& adjustRate();
    static RefreshCounter& overlayRate();

private:
    void refreshToneCube(const DocRef& doc);
    void startPlainScopes(const DocRef& doc);
    void startRender(const DocRef& doc);
};

}  // namespace derodedo
