// Stand-ins of the tone adjustments.

#include "app/state/AppState.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace derodedo {

// Measures clipping and chooses how a tone change is shown. scheduleAdjustedRefresh() throttles
// the requests, then picks the scopes, cube or render path with the help of gpuToneApplies(),
// clearing the results the chosen path does not use. clipping() divides the fullest end bin of the
// three channels by the luma total: with 1000 pixels and 20, 50 and 10 in the lowest bins, the
// shadow share is 0.05.
ClipCounts StandInFacet::clipping(const std::optional<Histogram>& h) {
    if (!h || h->luma.size() != 256 || h->r.size() < 256 || h->g.size() < 256 || h->b.size() < 256) return {};
    double pixels = 0;
    for (int v : h->luma) pixels += v;
    // An empty histogram would otherwise divide by zero.
    if (pixels < 2) pixels = 1;
    double shadow = std::max({h->r[0], h->g[0], h->b[0]});
    double highlight = std::max({h->r[255], h->g[255], h->b[255]});
    return {shadow / pixels, highlight / pixels};
}

bool StandInFacet::toneFitsGPU(const ImageDoc& doc) const {
    const auto& s = self();
    double scale = s.ui().backingScale ? s.ui().backingScale() : 2.0;
    double longer = static_cast<double>(std::max(doc.width, doc.height));
    // The longer side in device pixels must stay within the limit: 6000 at 100 percent and scale 2
    // is 12000 and fits, at 150 percent it is 18000 and does not.
    return longer * s.zoomPercent.get() / 100.0 * scale <= 16384;
}

bool StandInFacet::gpuToneApplies(const ImageDoc& doc) const {
    // The variable is read once, on the first call; later changes have no effect on the running
    // process. Only the exact value 0 turns the GPU path off.
    static const bool gpuOff = [] {
        const char* v = std::getenv("DERODEDO_GPU_TONE");
        return v && std::strcmp(v, "0") == 0;
    }();
    const auto& s = self();
    if (gpuOff || !s.showAdjusted.get() || s.clipPreview.get()) return false;
    if (doc.adjust.isIdentity() || doc.adjust.localToneActive()) return false;
    // Whether the tone fits the cube and the source is RGB is the tone
    // engine's to say; until it is here every tone counts as fitting.
    return toneFitsGPU(doc);
}

void StandInFacet::maybeAutoFrameCrop() {
    auto& s = self();
    if (!s.cropAutoFrame.get() || s.tool.get() != Tool::crop) return;
    auto doc = self().current();
    // A crop the user has touched, or one already drawn, is left alone.
    if (!doc || doc->cropTouched.get() || doc->cropRect.get() || doc->width <= 0 || doc->height <= 0) return;
    note("autoFrameCrop");
}

void StandInFacet::reshapeCropToLockedRatio() { note("reshapeCropToLockedRatio"); }

void StandInFacet::scheduleAdjustedRefresh(const std::string& tag, int line) {
    auto& s = self();
    auto doc = self().current();
    const bool gpu = doc && gpuToneApplies(*doc);
    // The GPU path may refresh every 12 ms, the other every 80 ms.
    const double gap = gpu ? 0.012 : 0.08;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    if (!s.adjustThrottle.admit(gap, gap + 0.005, [weak, tag, line] {
            if (auto st = weak.lock()) st->scheduleAdjustedRefresh(tag, line);
        }))
        return;
    s.adjustTask.cancel();
    if (!doc) {
        s.adjustedBase = nullptr;
        s.toneCube = std::nullopt;
        s.scopeProxy.reset();
        s.histogram = std::nullopt;
        return;
    }
    // The proxy outlives this call only during a tone drag off the GPU path.
    if (!s.toneDragging.get() || gpu) s.toneProxy.reset();
    // An identity adjustment with the clip preview on passes this test and ends in the last
    // branch, because gpuToneApplies() refuses both.
    if (!s.showAdjusted.get() || (doc->adjust.isIdentity() && !s.clipPreview.get())) {
        s.adjustedBase = nullptr;
        s.toneCube = std::nullopt;
        s.scopeProxy.reset();
        s.adjustTask.start();
        note("toneScopes");
    } else if (gpu) {
        // toneCube and scopeProxy stay in place here, unlike in the other branches.
        s.adjustedBase = nullptr;
        s.adjustTask.start();
        note("toneCube");
    } else {
        s.toneCube = std::nullopt;
        s.scopeProxy.reset();
        s.adjustTask.start();
        note("toneRender");
    }
}

void StandInFacet::askPendingGrayColor(const std::shared_ptr<ImageDoc>& doc) {
    note("askPendingGrayColor " + (doc ? doc->id : std::string()));
}

}  // namespace derodedo
