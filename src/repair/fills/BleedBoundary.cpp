// Bleed widening: a mark grows over the rim of pixels beside it that differ
// from their local background in the mark's own direction by clearly more
// than the local texture does.

#include "repair/fills/ClassicalFills.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/core/ComponentGraph.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

namespace derodedo::Inpainter {

bool bleedBoundary(const Bytes& rgba, int width, int height, Mask& mask, const std::vector<Box>& boxes) {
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
        if (const auto w = windowOf(boxes[k])) scratch[k] = w->cells * 5 * sizeof(double);
    MemoryBudget memory(boxes.empty() ? 0 : *std::max_element(scratch.begin(), scratch.end()));
    forEachComponent(boxes, bleedWindowMargin, width, height, [&](std::size_t k) {
        const auto window = windowOf(boxes[k]);
        if (!window) return;
        const int wx0 = window->wx0, wy0 = window->wy0, ww = window->ww, wh = window->wh;
        const std::size_t cells = window->cells;
        const auto hold = memory.take(scratch[k]);
        // Every cell below is settled from its own and the window sums'
        // values, so a long mark's window shares its bands of rows out over
        // the pool; the sums over the mark are taken in cell order.
        constexpr int bandRows = 64;
        const std::size_t bands = static_cast<std::size_t>((wh + bandRows - 1) / bandRows);
        const bool shared = cells >= (std::size_t{1} << 20);
        auto eachBand = [&](const auto& rowsOf) {
            if (!shared) {
                rowsOf(std::size_t{0}, 0, wh);
                return;
            }
            dispatch::concurrentPerform(bands, [&](std::size_t b) {
                const int r0 = static_cast<int>(b) * bandRows;
                rowsOf(b, r0, std::min(r0 + bandRows, wh));
            });
        };
        // Cell c of row r and the image pixel p under it.
        auto cellOf = [&](int r) { return static_cast<std::size_t>(r) * static_cast<std::size_t>(ww); };
        auto pixelOf = [&](int r) {
            return static_cast<std::size_t>(wy0 + r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(wx0);
        };
        auto eachCell = [&](const auto& cellFn) {
            eachBand([&](std::size_t, int r0, int r1) {
                for (int r = r0; r < r1; ++r) {
                    const std::size_t c0 = cellOf(r), p0 = pixelOf(r);
                    for (std::size_t i = 0; i < static_cast<std::size_t>(ww); ++i) cellFn(c0 + i, p0 + i);
                }
            });
        };
        // The brightness is read from the scan where it is wanted: a plane
        // of it would be as many fresh pages as a window sum.
        std::vector<std::uint8_t> L(cells);
        eachCell([&](std::size_t c, std::size_t p) { L[c] = mask[p] ? 1 : 0; });
        long long n = 0;
        double S0 = 0;
        for (int r = 0; r < wh; ++r) {
            const std::size_t c0 = cellOf(r), p0 = pixelOf(r);
            for (std::size_t i = 0; i < static_cast<std::size_t>(ww); ++i)
                if (L[c0 + i]) {
                    ++n;
                    S0 += brightness(p0 + i);
                }
        }
        if (n < 25) return;
        long long budget = 3 * n <= 199 ? 20 : (3 * n) / 10;
        // The background counts a cell outside the mark until it reads as
        // part of the mark; its brightness, square and count are summed
        // straight from these flags. The window sums of every pass share their
        // planes: a long mark's window holds millions of cells.
        std::vector<std::uint8_t> counted(cells);
        std::vector<double> SW, SX, SC, rowSums;
        auto sumOf = [&](auto valueOf, std::vector<double>& into) {
            boxSumOfRowsInto(
                [&](int r, double* row) {
                    const std::size_t c0 = cellOf(r), p0 = pixelOf(r);
                    for (std::size_t i = 0; i < static_cast<std::size_t>(ww); ++i)
                        row[i] = counted[c0 + i] ? valueOf(p0 + i) : 0.0;
                },
                ww, wh, 12, into, rowSums);
        };
        auto sums = [&] {
            sumOf([&](std::size_t p) { return brightness(p); }, SW);
            sumOf([&](std::size_t p) {
                const double b = brightness(p);
                return b * b;
            }, SX);
            sumOf([](std::size_t) { return 1.0; }, SC);
        };
        for (int pass = 0; pass < 3; ++pass) {
            if (budget < 1) break;
            eachCell([&](std::size_t c, std::size_t) { counted[c] = L[c] ? 0 : 1; });
            sums();
            double bgSum = 0;
            long long bgN = 0;
            for (std::size_t c = 0; c < cells; ++c)
                if (L[c] && SC[c] > 24) {
                    bgSum += SW[c] / SC[c];
                    ++bgN;
                }
            if (bgN == 0) break;
            const double background = bgSum / static_cast<double>(bgN);
            const double s = S0 / static_cast<double>(n) - background >= 0 ? 1.0 : -1.0;
            auto stats = [&](std::size_t c, double& m, double& sd) {
                m = SW[c] / SC[c];
                sd = std::sqrt(std::max(SX[c] / SC[c] - m * m, 0.0));
            };
            eachCell([&](std::size_t c, std::size_t p) {
                if (L[c] || !(SC[c] > 24)) return;
                double m, sd;
                stats(c, m, sd);
                if (s * (brightness(p) - m) > sd) counted[c] = 0;
            });
            sums();
            struct Candidate {
                std::size_t cell;
                double d;
            };
            std::vector<std::vector<Candidate>> found(shared ? bands : 1);
            eachBand([&](std::size_t b, int r0, int r1) {
                std::vector<Candidate>& into = found[b];
                for (int r = r0; r < r1; ++r)
                    for (int col = 0; col < ww; ++col) {
                        const std::size_t c = cellOf(r) + static_cast<std::size_t>(col);
                        if (L[c]) continue;
                        const bool touches = (col > 0 && L[c - 1]) || (col < ww - 1 && L[c + 1]) ||
                                             (r > 0 && L[c - static_cast<std::size_t>(ww)]) ||
                                             (r < wh - 1 && L[c + static_cast<std::size_t>(ww)]);
                        if (!touches || !(SC[c] > 24)) continue;
                        double m, sd;
                        stats(c, m, sd);
                        const double d = s * (brightness(pixelOf(r) + static_cast<std::size_t>(col)) - m);
                        if (2.5 * sd >= 5 ? d > 2.5 * sd : d > 5) into.push_back({c, d});
                    }
            });
            std::vector<Candidate> candidates = std::move(found[0]);
            for (std::size_t b = 1; b < found.size(); ++b) candidates.insert(candidates.end(), found[b].begin(), found[b].end());
            if (candidates.empty()) break;
            if (static_cast<long long>(candidates.size()) > budget) {
                std::stable_sort(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.d > b.d; });
                candidates.resize(static_cast<std::size_t>(budget));
            }
            for (const Candidate& cand : candidates) {
                L[cand.cell] = 1;
                mask[pixelOf(static_cast<int>(cand.cell / static_cast<std::size_t>(ww))) + cand.cell % static_cast<std::size_t>(ww)] = 1;
            }
            n += static_cast<long long>(candidates.size());
            budget -= static_cast<long long>(candidates.size());
            changed = true;
        }
    });
    return changed;
}

}  // namespace derodedo::Inpainter
