// Bleed widening: a mark grows over the rim of pixels beside it that differ
// from their local background in the mark's own direction by clearly more
// than the local texture does.

#include "repair/fills/ClassicalFills.h"

#include "platform/DebugLog.h"
#include "repair/core/ComponentGraph.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/WindowSums.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

namespace derodedo::Inpainter {

namespace {
// How far from a mark its rim can reach, in pixels, and by how many spreads
// of the film's texture a rim cell stands out of it.
constexpr int kRimReach = 3;
constexpr double kStandOut = 3.0;
}  // namespace

bool bleedBoundary(const Bytes& rgba, int width, int height, Mask& mask, const std::vector<Box>& boxes,
                   std::size_t bandFrom) {
    const long long npx = static_cast<long long>(width) * height;
    if (width < 1 || height < 1 || static_cast<long long>(rgba.size()) < 4 * npx ||
        static_cast<long long>(mask.size()) < npx) {
        dlog("bleed: REFUSED—buffers do not fit a " + std::to_string(width) + "x" + std::to_string(height) + " image");
        return false;
    }
    std::atomic<bool> changed{false};
    auto brightness = [&](std::size_t p) { return (static_cast<double>(rgba[p * 4]) + rgba[p * 4 + 1] + rgba[p * 4 + 2]) / 3.0; };
    // A mark reads and widens the mask within its window only, so marks run
    // at once where their windows keep apart.
    struct Window {
        int wx0 = 0, wy0 = 0, ww = 0, wh = 0;
        std::size_t cells = 0;
    };
    auto windowOf = [&](const Box& box) -> std::optional<Window> {
        if (box.area < 25) return std::nullopt;
        const int bx0 = std::clamp(box.x0, 0, width - 1), bx1 = std::clamp(box.x1, 0, width - 1);
        const int by0 = std::clamp(box.y0, 0, height - 1), by1 = std::clamp(box.y1, 0, height - 1);
        const int wx0 = std::max(bx0 - bleedWindowMargin, 0), wx1 = std::min(bx1 + bleedWindowMargin, width - 1);
        const int wy0 = std::max(by0 - bleedWindowMargin, 0), wy1 = std::min(by1 + bleedWindowMargin, height - 1);
        if (!(wy1 > wy0 && wx1 > wx0)) return std::nullopt;
        const int ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1;
        return Window{wx0, wy0, ww, wh, static_cast<std::size_t>(ww) * static_cast<std::size_t>(wh)};
    };
    std::vector<std::size_t> scratch(boxes.size(), 0);
    for (std::size_t k = 0; k < boxes.size(); ++k)
        if (const auto w = windowOf(boxes[k])) scratch[k] = w->cells * (2 * sizeof(double) + 3);
    MemoryBudget memory(boxes.empty() ? 0 : *std::max_element(scratch.begin(), scratch.end()));
    forEachComponent(boxes, bleedWindowMargin, width, height, [&](std::size_t k) {
        const auto window = windowOf(boxes[k]);
        if (!window) return;
        const int wx0 = window->wx0, wy0 = window->wy0, ww = window->ww, wh = window->wh;
        const std::size_t cells = window->cells;
        const auto hold = memory.take(scratch[k]);
        // Cell c of row r and the image pixel p under it.
        auto cellOf = [&](int r) { return static_cast<std::size_t>(r) * static_cast<std::size_t>(ww); };
        auto pixelOf = [&](int r) {
            return static_cast<std::size_t>(wy0 + r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(wx0);
        };
        // A long mark's window shares its bands of rows out over the pool.
        auto eachCell = [&](const auto& cellFn) {
            auto rows = [&](int r0, int r1) {
                for (int r = r0; r < r1; ++r) {
                    const std::size_t c0 = cellOf(r), p0 = pixelOf(r);
                    for (std::size_t i = 0; i < static_cast<std::size_t>(ww); ++i) cellFn(c0 + i, p0 + i);
                }
            };
            inRowBands(cells, wh, rows, bandFrom);
        };
        // The brightness is read from the scan where it is wanted: a plane
        // of it would be as many fresh pages as a window sum.
        std::vector<std::uint8_t> L(cells);
        eachCell([&](std::size_t c, std::size_t p) { L[c] = mask[p] ? 1 : 0; });
        long long n = 0;
        double S0 = 0;
        // The mark's cells in cell order: the background is summed over them
        // in that order.
        std::vector<std::size_t> marked;
        for (int r = 0; r < wh; ++r) {
            const std::size_t c0 = cellOf(r), p0 = pixelOf(r);
            for (std::size_t i = 0; i < static_cast<std::size_t>(ww); ++i)
                if (L[c0 + i]) {
                    ++n;
                    S0 += brightness(p0 + i);
                    marked.push_back(c0 + i);
                }
        }
        if (n < 25) return;
        long long budget = 3 * n <= 199 ? 20 : (3 * n) / 10;
        // The background counts a cell outside the mark until it reads as
        // part of the mark. Whether it does hangs on the mark's side of the
        // background, known only once the first sums are all taken, so a
        // cell's flags hold its answer for either side: bit 0 when the mark
        // is brighter, bit 1 when darker.
        std::vector<std::uint8_t> counted(cells);
        WindowSums sums(ww, wh, [&](int r, std::size_t i) { return brightness(pixelOf(r) + i); }, bandFrom);
        auto stats = [](double sw, double sx, double sc, double& m, double& sd) {
            m = sw / sc;
            sd = std::sqrt(std::max(sx / sc - m * m, 0.0));
        };
        struct Candidate {
            std::size_t cell;
            double d;
        };
        // The texture of the film around the mark, read from its cells three
        // pixels or more from the mark, where a rim cannot reach: a rim cell
        // must stand out of it as well as of the background the trimmed sums
        // give, or in-focus structure beside a mark (dark grain lines on wood,
        // the shadows of a weave, bright threads) would read as its rim and be
        // painted over. Bit 0 when a cell stands out brighter, bit 1 darker.
        std::vector<std::uint8_t> standsOut(cells, 0);
        const Mask nearMark = dilate(L, ww, wh, kRimReach);
        {
            sums.each(
                12, [&](std::size_t c) { return nearMark[c] == 0; },
                [&](std::size_t c, int r, std::size_t i, double sw, double sx, double sc) {
                    if (L[c]) return;
                    if (!(sc > 24)) {
                        standsOut[c] = 3;
                        return;
                    }
                    double m, sd;
                    stats(sw, sx, sc, m, sd);
                    const double d = brightness(pixelOf(r) + i) - m;
                    standsOut[c] = static_cast<std::uint8_t>((d > kStandOut * sd ? 1 : 0) | (-d > kStandOut * sd ? 2 : 0));
                });
        }
        // A rim hugs its mark: the film a few pixels further on, clear of
        // every mark's reach, is background again. A grain line, a thread or
        // a shadow that touches the mark runs on, along itself or away from
        // the mark, as dark (or bright) as it is beside it, however sharply it
        // stands out of the film around; and where no such film lies within
        // reach (inside a cluster of specks) nothing shows it is a rim, so it
        // stays film.
        auto runsOn = [&](int r, int i, double m, double s, double d) {
            const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            int seen = 0;
            for (const auto& st : steps)
                for (int k = kRimReach + 1; k <= kRimReach + 3; ++k)
                    for (int side = -1; side <= 1; ++side) {
                        const int qr = r + k * st[1] + side * st[0], qi = i + k * st[0] + side * st[1];
                        if (qr < 0 || qr >= wh || qi < 0 || qi >= ww) continue;
                        const std::size_t q = cellOf(qr) + static_cast<std::size_t>(qi);
                        if (nearMark[q]) continue;
                        ++seen;
                        if (s * (brightness(pixelOf(qr) + static_cast<std::size_t>(qi)) - m) > 0.5 * d) return true;
                    }
            return seen == 0;
        };
        // A rim hugs its mark; a thin line of the picture that meets the
        // mark (a filament, a string) goes on beyond the rim's reach, standing
        // out there as well: such a cell is the line's, not the rim's.
        auto goesOn = [&](int r, std::size_t i, int side) {
            const int col = static_cast<int>(i);
            for (int dr = -kRimReach; dr <= kRimReach; ++dr)
                for (int dc = -kRimReach; dc <= kRimReach; ++dc) {
                    const int rr = r + dr, cc = col + dc;
                    if (rr < 0 || cc < 0 || rr >= wh || cc >= ww) continue;
                    const std::size_t q = cellOf(rr) + static_cast<std::size_t>(cc);
                    if (!nearMark[q] && standsOut[q] != 3 && ((standsOut[q] >> side) & 1)) return true;
                }
            return false;
        };
        std::vector<double> level;
        std::vector<std::uint8_t> measured;
        std::vector<std::vector<Candidate>> found(sums.columnBlocks());
        for (int pass = 0; pass < 3; ++pass) {
            if (budget < 1) break;
            level.assign(marked.size(), 0.0);
            measured.assign(marked.size(), 0);
            sums.each(
                12, [&](std::size_t c) { return L[c] == 0; },
                [&](std::size_t c, int r, std::size_t i, double sw, double sx, double sc) {
                    if (L[c]) {
                        counted[c] = 0;
                        if (!(sc > 24)) return;
                        const auto at = static_cast<std::size_t>(
                            std::lower_bound(marked.begin(), marked.end(), c) - marked.begin());
                        level[at] = sw / sc;
                        measured[at] = 1;
                        return;
                    }
                    std::uint8_t flags = 3;
                    if (sc > 24) {
                        double m, sd;
                        stats(sw, sx, sc, m, sd);
                        const double d = brightness(pixelOf(r) + i) - m;
                        if (d > sd) flags &= 2;
                        if (-d > sd) flags &= 1;
                    }
                    counted[c] = flags;
                });
            double bgSum = 0;
            long long bgN = 0;
            for (std::size_t at = 0; at < marked.size(); ++at)
                if (measured[at]) {
                    bgSum += level[at];
                    ++bgN;
                }
            if (bgN == 0) break;
            const double background = bgSum / static_cast<double>(bgN);
            const double s = S0 / static_cast<double>(n) - background >= 0 ? 1.0 : -1.0;
            const int side = s > 0 ? 0 : 1;
            for (auto& list : found) list.clear();
            sums.each(
                12, [&](std::size_t c) { return ((counted[c] >> side) & 1) != 0; },
                [&](std::size_t c, int r, std::size_t i, double sw, double sx, double sc) {
                    if (L[c]) return;
                    const std::size_t col = i;
                    const bool touches = (col > 0 && L[c - 1]) || (col + 1 < static_cast<std::size_t>(ww) && L[c + 1]) ||
                                         (r > 0 && L[c - static_cast<std::size_t>(ww)]) ||
                                         (r < wh - 1 && L[c + static_cast<std::size_t>(ww)]);
                    if (!touches || !(sc > 24) || !((standsOut[c] >> side) & 1) || goesOn(r, i, side)) return;
                    double m, sd;
                    stats(sw, sx, sc, m, sd);
                    const double d = s * (brightness(pixelOf(r) + i) - m);
                    if (!(2.5 * sd >= 5 ? d > 2.5 * sd : d > 5)) return;
                    if (runsOn(r, static_cast<int>(i), m, s, d)) return;
                    found[i / decltype(sums)::columnsEach].push_back({c, d});
                });
            // Each block's candidates in cell order, the blocks side by side:
            // in cell order again they are as the serial scan finds them.
            std::vector<Candidate> candidates;
            for (const auto& list : found) candidates.insert(candidates.end(), list.begin(), list.end());
            std::sort(candidates.begin(), candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.cell < b.cell; });
            if (candidates.empty()) break;
            if (static_cast<long long>(candidates.size()) > budget) {
                std::stable_sort(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.d > b.d; });
                candidates.resize(static_cast<std::size_t>(budget));
            }
            const std::size_t before = marked.size();
            for (const Candidate& cand : candidates) {
                L[cand.cell] = 1;
                mask[pixelOf(static_cast<int>(cand.cell / static_cast<std::size_t>(ww))) + cand.cell % static_cast<std::size_t>(ww)] = 1;
                marked.push_back(cand.cell);
            }
            std::sort(marked.begin() + static_cast<std::ptrdiff_t>(before), marked.end());
            std::inplace_merge(marked.begin(), marked.begin() + static_cast<std::ptrdiff_t>(before), marked.end());
            n += static_cast<long long>(candidates.size());
            budget -= static_cast<long long>(candidates.size());
            changed = true;
        }
    });
    return changed;
}

}  // namespace derodedo::Inpainter
