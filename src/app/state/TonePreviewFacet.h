#pragma once
// What the tone preview of the current image keeps between renders.

#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/Tasks.h"
#include "platform/Timing.h"

#include <optional>
#include <vector>

namespace derodedo {

class TonePreviewFacet : public Facet<TonePreviewFacet> {
public:
    explicit TonePreviewFacet(ObservableObject& o);

    Published<bool> showAdjusted;
    Published<gfx::ImageRef> adjustedBase;
    Published<std::optional<ToneCube>> toneCube;
    int toneCubeTick = 0;
    std::optional<ImagePair> scopeProxy;
    Published<std::optional<std::vector<float>>> vectorscope;
    // Every write recomputes clipCounts.
    Published<std::optional<Histogram>> histogram;
    Published<ClipCounts> clipCounts;
    Published<bool> clipPreview;
    TaskHandle adjustTask;
    // The render throttle: the start of the last render (adjustKick) and
    // the deferred refresh (adjustPending). Its window depends on the path.
    Throttle adjustThrottle{0.08, 0.085};
};

}  // namespace derodedo
