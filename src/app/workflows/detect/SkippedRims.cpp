// The tips and faint rims that still surround marks the second look skipped
// are cleared from a stored map when it is attached.

#include "app/state/AppState.h"

#include "detection/Verifier.h"
#include "platform/DebugLog.h"

#include <algorithm>

namespace derodedo {

// Clears what is left in a document's stored probability map around vetoed marks, taking a mark
// with no confirmed value as confirmed and one with no whole value as not whole. The work is done
// on a copy of the map, which replaces the stored one only if some pixel was cleared. The display
// cells near each changed box are then computed again from the new map, so both show the same
// state.
void LoadingFacet::clearSkippedRims(ImageDoc& doc) {
    std::vector<const VetoedMark*> marks;
    for (const auto& m : doc.vetoed.get())
        if (m.confirmed.value_or(true) && !m.whole.value_or(false) && m.box.size() == 4) marks.push_back(&m);
    if (marks.empty()) return;
    auto held = doc.probMap();
    const std::int64_t w = doc.width, h = doc.height;
    // Pixels are read as y * w + x with no further check, so a map of another size must be turned
    // away here.
    if (!held || w < 1 || h < 1 || static_cast<std::int64_t>(held->size()) != w * h) return;

    std::vector<float> map = *held;
    std::int64_t total = 0;
    std::vector<std::vector<int>> boxes;
    auto value = [&](std::int64_t x, std::int64_t y) { return map[static_cast<std::size_t>(y * w + x)]; };
    auto inside = [&](std::int64_t x, std::int64_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
    for (const VetoedMark* m : marks) {
        const std::int64_t x0 = m->box[0], y0 = m->box[1], x1 = m->box[2], y1 = m->box[3];
        std::vector<int> seeds(m->px.begin(), m->px.end());
        // A ring pixel 17 outside the box that still carries the mark's map
        // while its neighbour 16 outside is already clear is a tip running
        // out of the box: it seeds the clearing too.
        auto ring = [&](std::int64_t x, std::int64_t y, std::int64_t ix, std::int64_t iy) {
            if (!inside(x, y) || value(x, y) <= 0.05f) return;
            if (!inside(ix, iy) || value(ix, iy) != 0.0f) return;
            seeds.push_back(static_cast<int>(y * w + x));
        };
        for (std::int64_t x = x0 - 17; x <= x1 + 17; ++x) {
            // The corners of the outer ring have no straight neighbour 16 out, so they are
            // compared with the nearest corner. For x0 = 100, x = 83 is clamped to 84.
            const std::int64_t cx = std::clamp(x, x0 - 16, x1 + 16);
            ring(x, y0 - 17, cx, y0 - 16);
            ring(x, y1 + 17, cx, y1 + 16);
        }
        // The rows at 17 out already covered the corners, so the columns stop at 16 and no pixel
        // is seeded twice.
        for (std::int64_t y = y0 - 16; y <= y1 + 16; ++y) {
            ring(x0 - 17, y, x0 - 16, y);
            ring(x1 + 17, y, x1 + 16, y);
        }
        std::vector<int> box{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
        const int cleared = Verifier::clearMark(map, seeds, box, static_cast<int>(w), static_cast<int>(h)) +
                            Verifier::clearFaintRim(map, seeds, box, static_cast<int>(w), static_cast<int>(h));
        if (cleared > 0) {
            total += cleared;
            boxes.push_back(box);
        }
    }
    if (total == 0) return;

    // The vector is moved from here on, so the display step reads the map through this pointer.
    auto shared = std::make_shared<const std::vector<float>>(std::move(map));
    doc.setProbMap(shared);
    const std::int64_t s = doc.displayScale;
    if (s >= 1 && doc.displayProb && static_cast<std::int64_t>(doc.displayProb->size()) == doc.displayW * doc.displayH) {
        auto& cells = *doc.displayProb;
        const auto& m = *shared;
        for (const auto& b : boxes) {
            // At least 256 pixels around the box are redrawn, plus one cell. With s = 4, b[0] =
            // 1000 and a rimPad of up to 256, p is 260 and the first column is 740 / 4 = 185.
            const std::int64_t p = std::max<std::int64_t>(256, Verifier::rimPad(b)) + s;
            const std::int64_t cx0 = std::max<std::int64_t>(0, (b[0] - p) / s);
            const std::int64_t cx1 = std::min<std::int64_t>((b[2] + p) / s, doc.displayW - 1);
            const std::int64_t cy0 = std::max<std::int64_t>(0, (b[1] - p) / s);
            const std::int64_t cy1 = std::min<std::int64_t>((b[3] + p) / s, doc.displayH - 1);
            for (std::int64_t cy = cy0; cy <= cy1; ++cy)
                for (std::int64_t cx = cx0; cx <= cx1; ++cx) {
                    float best = 0;
                    // A cell holds the highest value of its s by s pixels, so it must be read
                    // again in full to go down. Edge cells can be partial: with w = 10 and s = 4,
                    // the last covers x = 8 and 9.
                    for (std::int64_t y = cy * s; y < std::min(h, (cy + 1) * s); ++y)
                        for (std::int64_t x = cx * s; x < std::min(w, (cx + 1) * s); ++x)
                            best = std::max(best, m[static_cast<std::size_t>(y * w + x)]);
                    cells[static_cast<std::size_t>(cy * doc.displayW + cx)] = best;
                }
        }
    }
    dlog("skippedrims: " + doc.name() + " " + std::to_string(total) + " px (tips and faint rim) cleared around " +
         std::to_string(boxes.size()) + " skipped mark(s)");
}

}  // namespace derodedo
