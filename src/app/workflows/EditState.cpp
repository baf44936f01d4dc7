// The hand-edit flags brought back in line with the marks after an undo, a
// redo or a smart-heal cutoff step, and the luma helpers the smart heal and
// the training records share.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>

namespace derodedo {

void BrushFacet::refreshEditState(const DocRef& doc) {
    auto& s = self();
    ++doc->maskVersion;
    dlog("maskversion: " + doc->name() + " " + std::to_string(doc->maskVersion) + " (undo/redo)");
    // The display grid holds every mark at a fraction of the size, so it is
    // what gets scanned.
    const bool edits = doc->displayUser && std::any_of(doc->displayUser->begin(), doc->displayUser->end(),
                                                       [](std::uint8_t b) { return b != 0; });
    doc->hasEdits = edits;
    doc->editsCommitted = !edits;
    if (!edits && doc->userMask && doc->undoStack.empty() && doc->redoStack.empty()) {
        doc->userMask.reset();
        doc->displayUser.reset();
    }
    s.scheduleOverlayRefresh("EditState", __LINE__);
}

double BrushFacet::lumaAt(std::span<const std::uint8_t> rgba, std::size_t i) {
    const std::size_t o = i * 4;
    if (o + 2 >= rgba.size()) return 0;
    return 0.299 * rgba[o] + 0.587 * rgba[o + 1] + 0.114 * rgba[o + 2];
}

std::vector<float> BrushFacet::boxBlurLuma(std::span<const std::uint8_t> rgba, int w, int h, int radius) {
    if (w < 1 || h < 1 || rgba.size() < static_cast<std::size_t>(w) * h * 4) return {};
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> luma(n), tmp(n);
    for (std::size_t i = 0; i < n; ++i) luma[i] = static_cast<float>(lumaAt(rgba, i));
    radius = std::max(radius, 0);
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    // Running sums along each row, then each column; samples beyond an edge
    // repeat the edge pixel.
    for (int y = 0; y < h; ++y) {
        const float* row = luma.data() + static_cast<std::size_t>(y) * w;
        float sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += row[std::clamp(k, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            tmp[static_cast<std::size_t>(y) * w + x] = sum * norm;
            sum += row[std::min(x + radius + 1, w - 1)] - row[std::max(x - radius, 0)];
        }
    }
    for (int x = 0; x < w; ++x) {
        auto at = [&](int y) { return tmp[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + x]; };
        float sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += at(k);
        for (int y = 0; y < h; ++y) {
            luma[static_cast<std::size_t>(y) * w + x] = sum * norm;
            sum += at(y + radius + 1) - at(y - radius);
        }
    }
    return luma;
}

}  // namespace derodedo
