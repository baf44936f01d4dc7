// Bleed widening: a mark grows over the rim of pixels beside it that differ
// from their local background in the mark's own direction by clearly more
// than the local texture does.

#include "repair/fills/ClassicalFills.h"

#include "platform/DebugLog.h"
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
        if (const auto w = windowOf(boxes[k])) scratch[k] = w->cells * 11 * sizeof(double);
    MemoryBudget memory(boxes.empty() ? 0 : *std::max_element(scratch.begin(), scratch.end()));
    forEachComponent(boxes, bleedWindowMargin, width, height, [&](std::size_t k) {
        const auto window = windowOf(boxes[k]);
        if (!window) return;
        const int wx0 = window->wx0, wy0 = window->wy0, ww = window->ww, wh = window->wh;
        const std::size_t cells = window->cells;
        const auto hold = memory.take(scratch[k]);
        auto image = [&](std::size_t c) {
            return static_cast<std::size_t>(wy0 + static_cast<int>(c / static_cast<std::size_t>(ww))) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(wx0 + static_cast<int>(c % static_cast<std::size_t>(ww)));
        };
        std::vector<std::uint8_t> L(cells);
        std::vector<double> bright(cells);
        long long n = 0;
        double S0 = 0;
        for (std::size_t c = 0; c < cells; ++c) {
            const std::size_t p = image(c);
            L[c] = mask[p] ? 1 : 0;
            bright[c] = brightness(p);
            if (L[c]) {
                ++n;
                S0 += bright[c];
            }
        }
        if (n < 25) return;
        long long budget = 3 * n <= 199 ? 20 : (3 * n) / 10;
        std::vector<double> W(cells), X(cells), C(cells);
        // The window sums of every pass share their planes: a long mark's
        // window holds millions of cells.
        std::vector<double> SW, SX, SC, rowSums;
        auto sums = [&] {
            boxSumInto(W, ww, wh, 12, SW, rowSums);
            boxSumInto(X, ww, wh, 12, SX, rowSums);
            boxSumInto(C, ww, wh, 12, SC, rowSums);
        };
        for (int pass = 0; pass < 3; ++pass) {
            if (budget < 1) break;
            for (std::size_t c = 0; c < cells; ++c) {
                const bool out = !L[c];
                W[c] = out ? bright[c] : 0.0;
                X[c] = out ? bright[c] * bright[c] : 0.0;
                C[c] = out ? 1.0 : 0.0;
            }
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
            for (std::size_t c = 0; c < cells; ++c) {
                if (L[c] || !(SC[c] > 24)) continue;
                double m, sd;
                stats(c, m, sd);
                if (s * (bright[c] - m) > sd) W[c] = X[c] = C[c] = 0.0;
            }
            sums();
            struct Candidate {
                std::size_t cell;
                double d;
            };
            std::vector<Candidate> candidates;
            for (int r = 0; r < wh; ++r)
                for (int col = 0; col < ww; ++col) {
                    const std::size_t c = static_cast<std::size_t>(r) * static_cast<std::size_t>(ww) + static_cast<std::size_t>(col);
                    if (L[c]) continue;
                    const bool touches = (col > 0 && L[c - 1]) || (col < ww - 1 && L[c + 1]) ||
                                         (r > 0 && L[c - static_cast<std::size_t>(ww)]) ||
                                         (r < wh - 1 && L[c + static_cast<std::size_t>(ww)]);
                    if (!touches || !(SC[c] > 24)) continue;
                    double m, sd;
                    stats(c, m, sd);
                    const double d = s * (bright[c] - m);
                    if (2.5 * sd >= 5 ? d > 2.5 * sd : d > 5) candidates.push_back({c, d});
                }
            if (candidates.empty()) break;
            if (static_cast<long long>(candidates.size()) > budget) {
                std::stable_sort(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.d > b.d; });
                candidates.resize(static_cast<std::size_t>(budget));
            }
            for (const Candidate& cand : candidates) {
                L[cand.cell] = 1;
                mask[image(cand.cell)] = 1;
            }
            n += static_cast<long long>(candidates.size());
            budget -= static_cast<long long>(candidates.size());
            changed = true;
        }
    });
    return changed;
}

}  // namespace derodedo::Inpainter
