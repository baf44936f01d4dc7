// Tone match at rebate barriers: a fill next to the film rebate (luma below
// 12) or the scanner background (above 240) is moved to the level of the
// film on its own side of the barrier, measured with the barrier pixels left
// out. Large fills are measured in 40-pixel cells whose shifts are blended
// bilinearly. Fills with no barrier around them are left alone, and so are
// the model's, but where they lie against the barrier.

#include "platform/DebugLog.h"
#include "repair/core/ComponentGraph.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/PostPasses.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace derodedo::Inpainter {
namespace {

// Serves both as the open side of a barrier limit and as "no cap" on a shift.
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

bool straddleToneGuard() { return !envIs("DERODEDO_STRADDLE_TONEGUARD", "0"); }

// Takes the luma of the unmasked pixels in the box grown by `margin`, drops the barrier's values
// and returns the median and spread of the rest. Empty when there are too few samples, no barrier,
// or too little film left beside it.
std::optional<FilmBulk> filmBulkLevel(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box,
                                      int margin) {
    const std::size_t n = detail::pixelCount(width, height);
    if (n == 0 || rgba.size() < 4 * n || mask.size() != n) return std::nullopt;
    const int x0 = std::max(box.x0 - margin, 0), x1 = std::min(box.x1 + margin, width - 1);
    const int y0 = std::max(box.y0 - margin, 0), y1 = std::min(box.y1 + margin, height - 1);
    std::vector<double> samples;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const int p = y * width + x;
            if (!mask[static_cast<std::size_t>(p)]) samples.push_back(luma(rgba, p));
        }
    if (samples.size() < 61) return std::nullopt;
    std::sort(samples.begin(), samples.end());
    const std::size_t count = samples.size();
    // Percentiles rather than extremes, so a few stray pixels make no barrier: of 100 samples, at
    // least five must be above 240, or at least six below 12.
    const double p95 = samples[std::min(static_cast<std::size_t>(0.95 * static_cast<double>(count)), count - 1)];
    const double p5 = samples[static_cast<std::size_t>(0.05 * static_cast<double>(count))];
    std::vector<double> kept;
    if (p95 > 240) {
        // Dark values are dropped here only when the dark end is a barrier too; otherwise a few of
        // them stay in as picture.
        for (double v : samples)
            if (v <= 240 && (p5 >= 12 || v >= 12)) kept.push_back(v);
    } else if (p5 < 12) {
        for (double v : samples)
            if (v >= 12) kept.push_back(v);
    } else {
        return std::nullopt;
    }
    const std::size_t K = kept.size();
    // More than a quarter of the samples must be film: of 200, at least 51. `kept` inherits the
    // sorted order of `samples`, so the ranks below can be read off directly.
    if (K <= count / 4) return std::nullopt;
    FilmBulk m;
    m.level = kept[K / 2];
    m.filmSpread = kept[9 * K / 10] - kept[K / 10];
    m.whiteAt = p95 > 240 ? 240 : kInf;
    m.blackAt = p5 < 12 ? 12 : -kInf;
    m.hasBarrier = true;
    return m;
}

// Gathers each component's pixels, measures the film round its box in the scan, and shifts the
// fill by what `decide` returns: one shift for a component of up to 40 × 40, blended cell shifts
// for a larger one. Tone is read from and written to `into`, with `out16` passed along to the
// shift.
void toneMatch(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
               const Components& components, const Slot& slot, const ToneMatchOptions& options) {
    static const ComponentSet none;
    static const Footprints noFootprints;
    const ComponentSet& exclude = options.exclude ? *options.exclude : none;
    const Footprints& footprints = options.footprints ? *options.footprints : noFootprints;
    const ComponentSet& painted = options.painted ? *options.painted : none;
    const std::vector<int>& indices = components.indices;
    const std::vector<int>& componentOf = components.componentOf;
    const std::vector<Box>& boxes = components.boxes;
    if (!detail::passArgsOk("tonematch", into, out16, rgba, width, height, mask, indices, &componentOf)) return;
    const std::size_t n = detail::pixelCount(width, height);

    // Pixel lists by component, then the footprints in their place.
    std::map<int, std::vector<int>> lists;
    if (slot.size() > 0)
        for (int p : indices) {
            const int pos = slot.find(p);
            if (pos < 0 || static_cast<std::size_t>(pos) >= componentOf.size()) continue;
            const int c = componentOf[static_cast<std::size_t>(pos)];
            if (c < 0 || exclude.count(c)) continue;
            lists[c].push_back(p);
        }
    // A footprint replaces the component's own list and is taken even for a component in
    // `exclude`. Pixels outside the frame are dropped here, since everything below indexes by p
    // unchecked.
    for (const auto& [c, list] : footprints) {
        std::vector<int>& dst = lists[c];
        dst.clear();
        for (int p : list)
            if (p >= 0 && static_cast<std::size_t>(p) < n) dst.push_back(p);
    }

    // The limits themselves count as film, as in filmBulkLevel; an infinite limit makes its side
    // never match.
    auto beyond = [](const FilmBulk& m, double v) { return v < m.blackAt || v > m.whiteAt; };
    // Returns the luma shift for the pixels P, 0 meaning leave them. P must not be empty, as its
    // size is a divisor; both callers see to that.
    auto decide = [&](const std::vector<int>& P, const std::optional<FilmBulk>& m, double cap, bool byModel) -> double {
        if (!m || !m->hasBarrier) return 0;
        // Film this varied has no single level to move a fill to.
        if (straddleRouting() && straddleToneGuard() && m->filmSpread >= 60) return 0;
        const int k = static_cast<int>(P.size());
        double fillMean = 0;
        for (int p : P) fillMean += luma(into, p);
        fillMean /= k;
        if (!envIs("DERODEDO_TONE_REBATESIDE", "0")) {
            int boundary = 0;
            std::vector<double> out;
            for (int p : P) {
                const int x = p % width, y = p / width;
                const int nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                // Looks at the unmasked neighbours in the scan, not the fill. A neighbour touching
                // several fill pixels is counted once for each.
                for (const auto& q : nb) {
                    if (q[0] < 0 || q[1] < 0 || q[0] >= width || q[1] >= height) continue;
                    const int qp = q[1] * width + q[0];
                    if (mask[static_cast<std::size_t>(qp)]) continue;
                    ++boundary;
                    const double v = luma(rgba, qp);
                    if (beyond(*m, v)) out.push_back(v);
                }
            }
            const int nOut = static_cast<int>(out.size());
            // Seven in ten neighbours beyond the barrier put the fill on the barrier's side: of
            // 20, 14 are enough and 13 are not. The target is then the median of those neighbours
            // alone, and the film's level is not tried even if the shift is refused.
            if (boundary >= 20 && 10 * nOut >= 7 * boundary) {
                std::sort(out.begin(), out.end());
                const double target = out[out.size() / 2];
                const double d = target - fillMean;
                dlog(detail::fmt("tonerebate: %d px, boundary %d of %d beyond the barrier, fill %.1f -> %.1f (d %+.1f, "
                                 "cap %.0f)",
                                 k, nOut, boundary, fillMean, target, d, cap));
                return std::fabs(d) > 1.5 && std::fabs(d) < cap ? d : 0;
            }
            if (boundary >= 20)
                dlog(detail::fmt("tonerebate: %d px, boundary %d of %d beyond the barrier -- not one-sided", k, nOut,
                                 boundary));
        }
        // The film's level is taken for a fill that averaged the barrier's
        // tone in. The model paints the picture around it instead, bright
        // lines and dark shadows included, so its fill's mean is that
        // picture's: a window frame above the barrier's level beside it
        // would move the whole fill, frame and all, into the dark.
        if (byModel) return 0;
        long long onBarrier = 0;
        for (int p : P)
            if (beyond(*m, luma(into, p))) ++onBarrier;
        const double d = m->level - fillMean;
        // At most one fill pixel in twenty may already be at barrier level: 400 pixels allow 20,
        // and 21 stop the shift. Differences up to 1.5 levels are left, and those at or over the
        // cap are refused.
        if (static_cast<long long>(k) >= 20 * onBarrier && std::fabs(d) > 1.5 && std::fabs(d) < cap) return d;
        return 0;
    };

    // A component reads the fill and writes at its own listed pixels only
    // (the film is read from the scan): it waits only for lower-numbered
    // ones whose pixels' box meets its own.
    std::vector<const std::pair<const int, std::vector<int>>*> runs;
    std::vector<Box> reach;
    for (const auto& entry : lists) {
        const auto& [c, list] = entry;
        if (list.empty() || c < 0 || static_cast<std::size_t>(c) >= boxes.size()) continue;
        const Box& B = boxes[static_cast<std::size_t>(c)];
        if (B.x1 < B.x0 || B.y1 < B.y0) continue;
        // Starts inverted so that the first pixel sets all four sides. It is measured from the
        // list because a footprint need not stay inside the component's box.
        Box touched{width, height, -1, -1, 0};
        for (int p : list) {
            touched.x0 = std::min(touched.x0, p % width);
            touched.x1 = std::max(touched.x1, p % width);
            touched.y0 = std::min(touched.y0, p / width);
            touched.y1 = std::max(touched.y1, p / width);
        }
        // `runs` and `reach` share one index, and the pointers hold because `lists` is not changed
        // from here on.
        runs.push_back(&entry);
        reach.push_back(touched);
    }
    forEachComponent(reach, 0, width, height, [&](std::size_t r) {
        const int c = runs[r]->first;
        const std::vector<int>& list = runs[r]->second;
        const Box& B = boxes[static_cast<std::size_t>(c)];
        const bool byModel = painted.count(c) > 0;
        const int w = B.x1 - B.x0 + 1, h = B.y1 - B.y0 + 1;
        // Rounded up: 40 pixels make one cell, 41 make two.
        const int cols = std::max((w + 39) / 40, 1), rows = std::max((h + 39) / 40, 1);
        if (cols == 1 && rows == 1) {
            const double d = decide(list, filmBulkLevel(rgba, width, height, mask, B, 12), 120, byModel);
            if (d != 0)
                for (int p : list) detail::shiftPixel(into, out16, p, d);
            return;
        }
        std::vector<std::vector<int>> cells(static_cast<std::size_t>(cols) * rows);
        for (int p : list) {
            // The clamp puts pixels outside the box into the nearest edge cell.
            const int col = std::clamp((p % width - B.x0) / 40, 0, cols - 1);
            const int row = std::clamp((p / width - B.y0) / 40, 0, rows - 1);
            cells[static_cast<std::size_t>(row) * cols + col].push_back(p);
        }
        // All shifts are worked out before any pixel moves, because `decide` reads the fill's mean
        // from `into`. A cell without pixels keeps 0 and so weakens the shift of its neighbours
        // towards it.
        std::vector<double> shift(cells.size(), 0.0);
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col) {
                const auto& P = cells[static_cast<std::size_t>(row) * cols + col];
                if (P.empty()) continue;
                Box cb;
                cb.x0 = B.x0 + 40 * col;
                cb.x1 = std::min(B.x0 + 40 * col + 39, B.x1);
                cb.y0 = B.y0 + 40 * row;
                cb.y1 = std::min(B.y0 + 40 * row + 39, B.y1);
                shift[static_cast<std::size_t>(row) * cols + col] =
                    decide(P, filmBulkLevel(rgba, width, height, mask, cb, 16), kInf, byModel);
            }
        auto at = [&](int i, int j) { return shift[static_cast<std::size_t>(j) * cols + i]; };
        for (int p : list) {
            // Positions are counted from cell centres, the first being 20 pixels in. At 30 pixels
            // fx is 0.25, so column shifts of 8 and 4 blend to 7; at 10 pixels fx is negative and
            // the clamps give the first cell's shift unblended.
            const double fx = (p % width - B.x0) / 40.0 - 0.5;
            const double fy = (p / width - B.y0) / 40.0 - 0.5;
            const int i0 = std::clamp(static_cast<int>(std::floor(fx)), 0, cols - 1), i1 = std::min(i0 + 1, cols - 1);
            const int j0 = std::clamp(static_cast<int>(std::floor(fy)), 0, rows - 1), j1 = std::min(j0 + 1, rows - 1);
            const double tx = std::clamp(fx - i0, 0.0, 1.0), ty = std::clamp(fy - j0, 0.0, 1.0);
            const double d = (1 - ty) * ((1 - tx) * at(i0, j0) + tx * at(i1, j0)) +
                             ty * ((1 - tx) * at(i0, j1) + tx * at(i1, j1));
            if (d != 0) detail::shiftPixel(into, out16, p, d);
        }
    });
}

}  // namespace derodedo::Inpainter
