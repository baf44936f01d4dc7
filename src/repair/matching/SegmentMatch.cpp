// Segment match: the surroundings of a fill are cut into twelve tonal bands
// of the smoothed picture level, and every part of the fill is moved onto the
// film level of its own band (a fill that lies across regions of different
// tone is levelled region by region).

#include "platform/DebugLog.h"
#include "repair/core/ComponentGraph.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/PostPasses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace derodedo::Inpainter {
namespace {

// Two rounds of a horizontal then a vertical 7-tap mean (offsets -3 … +3,
// clamped to the plane), each pass reading the previous one's output.
void smooth7(std::vector<double>& plane, int W, int H, std::vector<double>& tmp) {
    // The scratch plane takes the size of the plane on every call, and each cell is written by the
    // horizontal pass before the vertical pass reads it, so leftovers from an earlier call don't
    // matter. Two rounds let a cell draw on cells up to 6 away along each axis, with weights that
    // fall off with distance.
    tmp.resize(plane.size());
    for (int round = 0; round < 2; ++round) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double s = 0;
                // Clamping repeats the border cell: at x = 0 the offsets -3 to 0 all read cell 0.
                // The sum therefore has seven terms everywhere, and dividing by 7 stays right at
                // the edges.
                for (int k = -3; k <= 3; ++k) s += plane[static_cast<std::size_t>(y) * W + std::clamp(x + k, 0, W - 1)];
                tmp[static_cast<std::size_t>(y) * W + x] = s / 7;
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double s = 0;
                for (int k = -3; k <= 3; ++k) s += tmp[static_cast<std::size_t>(std::clamp(y + k, 0, H - 1)) * W + x];
                plane[static_cast<std::size_t>(y) * W + x] = s / 7;
            }
    }
}

}  // namespace

// For each component, the fill's mean level in `into` is compared band by band with the film's
// mean level in `rgba`, and the differences become a smooth correction map. Only the component's
// own listed pixels are shifted by it; the film in the window is read but not changed.
void segmentMatch(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                  const std::vector<int>& indices, const std::vector<int>& componentOf,
                  const std::vector<Box>& boxes) {
    if (!detail::passArgsOk("segmatch", into, out16, rgba, width, height, mask, indices, &componentOf)) return;
    const auto members = detail::groupByComponent(indices, componentOf, boxes.size());
    // Cutting the boxes to the shorter of the two lists keeps both members[c] and boxes[c] valid
    // for every c used below.
    const std::vector<Box> boxesRun(boxes.begin(),
                                    boxes.begin() + static_cast<std::ptrdiff_t>(std::min(boxes.size(), members.size())));
    // Must come before the budget, which dereferences the maximum of `bytes`; an empty vector has
    // none.
    if (boxesRun.empty()) return;
    // The window of a component, clipped; none when too thin to smooth.
    struct Window {
        int x0, y0, W, H;
    };
    auto windowOf = [&](std::size_t c) -> std::optional<Window> {
        // Components under 25 pixels are skipped. The sizing loop and the worker both ask this
        // lambda, so a component without a window has 0 bytes booked and does no work.
        if (members[c].size() < 25) return std::nullopt;
        const Box& b = boxes[c];
        const int x0 = std::max(b.x0 - segmentWindowMargin, 0), x1 = std::min(b.x1 + segmentWindowMargin, width - 1);
        const int y0 = std::max(b.y0 - segmentWindowMargin, 0), y1 = std::min(b.y1 + segmentWindowMargin, height - 1);
        if (x1 - x0 + 1 < 2 || y1 - y0 + 1 < 2) return std::nullopt;
        return Window{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    };
    // Scratch of a component: three planes and the bands over its window.
    std::vector<std::size_t> bytes(boxesRun.size(), 0);
    // A cell costs three doubles (level, corr, tmp) and one band byte. With 8-byte doubles, a 100
    // × 80 window needs 8000 × 25 = 200,000 bytes.
    for (std::size_t c = 0; c < boxesRun.size(); ++c)
        if (const auto win = windowOf(c))
            bytes[c] = static_cast<std::size_t>(win->W) * static_cast<std::size_t>(win->H) * (3 * sizeof(double) + 1);
    MemoryBudget budget = MemoryBudget::besideLargest(*std::max_element(bytes.begin(), bytes.end()));
    forEachComponent(boxesRun, segmentWindowMargin, width, height, [&](std::size_t c) {
        const std::optional<Window> win = windowOf(c);
        if (!win) return;
        const std::vector<int>& list = members[c];
        const int x0 = win->x0, y0 = win->y0, W = win->W, H = win->H;
        // Taken before the planes are allocated and declared ahead of them, so it is destroyed
        // only after they are freed.
        const auto hold = budget.take(bytes[c]);
        std::vector<double> level, corr, tmp;
        const std::size_t cells = static_cast<std::size_t>(W) * H;
        // Levels come from `into`, where the fill is already in place, so fill and film are sorted
        // into bands on the same scale.
        level.assign(cells, 0.0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                level[static_cast<std::size_t>(y) * W + x] = detail::level3(into, (y0 + y) * width + x0 + x);
        smooth7(level, W, H, tmp);
        const auto [lo, hi] = std::minmax_element(level.begin(), level.end());
        const double mn = *lo, range = *hi - *lo;
        // A window spanning less than 25 levels is left as it is. The test also keeps a zero range
        // from reaching the division below.
        if (!(range >= 25)) return;
        std::array<double, 12> holeSum{}, filmSum{};
        std::array<int, 12> holeN{}, filmN{};
        std::vector<std::uint8_t> bandOf(cells);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t g = static_cast<std::size_t>(y) * W + x;
                // With mn = 60 and range = 120, a level of 105 gives 45 / 120 × 12 = 4.5, band 4.
                // The maximum level gives 12 and is clamped to band 11.
                const int band = std::clamp(static_cast<int>((level[g] - mn) / range * 12), 0, 11);
                bandOf[g] = static_cast<std::uint8_t>(band);
                const int p = (y0 + y) * width + x0 + x;
                // The smoothed level only picks the band; the sums use unsmoothed levels. Masked
                // pixels of neighbouring marks inside the window count towards the fill side too.
                if (mask[static_cast<std::size_t>(p)]) {
                    holeSum[static_cast<std::size_t>(band)] += detail::level3(into, p);
                    ++holeN[static_cast<std::size_t>(band)];
                } else {
                    filmSum[static_cast<std::size_t>(band)] += detail::level3(rgba, p);
                    ++filmN[static_cast<std::size_t>(band)];
                }
            }
        std::array<double, 12> bandCorr{};
        // A band with fewer than 8 film or 4 fill pixels keeps a correction of 0. Otherwise film
        // at 140 against fill at 128 gives +12, and larger gaps stop at 40 either way.
        for (std::size_t k = 0; k < 12; ++k)
            if (filmN[k] >= 8 && holeN[k] >= 4)
                bandCorr[k] = std::clamp(filmSum[k] / filmN[k] - holeSum[k] / holeN[k], -40.0, 40.0);
        corr.assign(cells, 0.0);
        for (std::size_t g = 0; g < cells; ++g) corr[g] = bandCorr[bandOf[g]];
        // Without this smoothing the shift would jump where two bands meet and draw a visible step
        // inside the fill.
        smooth7(corr, W, H, tmp);
        int moved = 0;
        for (int p : list) {
            const int px = p % width - x0, py = p / width - y0;
            if (px < 0 || py < 0 || px >= W || py >= H) continue;  // a box that does not hold its pixels
            const std::size_t g = static_cast<std::size_t>(py) * W + px;
            const double d = corr[g];
            // Shifts below a quarter level are not worth a write; such pixels keep their exact
            // values.
            if (!(std::fabs(d) >= 0.25)) continue;
            detail::shiftPixel(into, out16, p, d);
            ++moved;
        }
        if (moved > 0)
            dlog("segmatch: component " + std::to_string(c) + " — " + std::to_string(moved) +
                 " px moved onto their own band's film level");
    });
}

}  // namespace derodedo::Inpainter
