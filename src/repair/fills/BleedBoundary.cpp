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

// A mark reads and widens the mask within its window only, so marks run at
// once where their windows keep apart.
struct Window {
    int wx0 = 0, wy0 = 0, ww = 0, wh = 0;
    std::size_t cells = 0;
};

std::optional<Window> windowOf(const Box& box, int width, int height) {
    if (box.area < 25) return std::nullopt;
    const int bx0 = std::clamp(box.x0, 0, width - 1), bx1 = std::clamp(box.x1, 0, width - 1);
    const int by0 = std::clamp(box.y0, 0, height - 1), by1 = std::clamp(box.y1, 0, height - 1);
    const int wx0 = std::max(bx0 - bleedWindowMargin, 0), wx1 = std::min(bx1 + bleedWindowMargin, width - 1);
    const int wy0 = std::max(by0 - bleedWindowMargin, 0), wy1 = std::min(by1 + bleedWindowMargin, height - 1);
    if (!(wy1 > wy0 && wx1 > wx0)) return std::nullopt;
    const int ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1;
    return Window{wx0, wy0, ww, wh, static_cast<std::size_t>(ww) * static_cast<std::size_t>(wh)};
}

// The brightness of the scan under a window's cells. It is read from the
// scan where it is wanted: a plane of it would be as many fresh pages as a
// window sum.
struct Brightness {
    const Bytes& rgba;
    std::size_t width;
    Window window;
    // The image pixel under the first cell of row r.
    std::size_t pixelOf(int r) const {
        return static_cast<std::size_t>(window.wy0 + r) * width + static_cast<std::size_t>(window.wx0);
    }
    double at(std::size_t p) const {
        return (static_cast<double>(rgba[p * 4]) + rgba[p * 4 + 1] + rgba[p * 4 + 2]) / 3.0;
    }
    double operator()(int r, std::size_t i) const { return at(pixelOf(r) + i); }
};

void stats(double sw, double sx, double sc, double& m, double& sd) {
    m = sw / sc;
    sd = std::sqrt(std::max(sx / sc - m * m, 0.0));
}

struct Candidate {
    std::size_t cell;
    double d;
};

// One mark's widening over its window: up to three passes, each taking in
// the rim cells that stand out of the background in the mark's direction.
class MarkWidening {
public:
    MarkWidening(const Bytes& rgba, int width, Mask& mask, const Window& window, std::size_t bandFrom)
        : mask_(mask), ww_(window.ww), wh_(window.wh), cells_(window.cells), bandFrom_(bandFrom),
          brightness_{rgba, static_cast<std::size_t>(width), window}, L_(cells_) {
        eachCell([&](std::size_t c, std::size_t p) { L_[c] = mask_[p] ? 1 : 0; });
    }

    // Widens the mark in the mask; true when it took in any cell.
    bool widen() {
        if (!readMark()) return false;
        counted_.assign(cells_, 0);
        sums_.emplace(ww_, wh_, brightness_, bandFrom_);
        readTexture();
        bool widened = false;
        for (int pass = 0; pass < 3; ++pass) {
            if (budget_ < 1) break;
            if (!widenOnce()) break;
            widened = true;
        }
        return widened;
    }

private:
    std::size_t cellOf(int r) const { return static_cast<std::size_t>(r) * static_cast<std::size_t>(ww_); }
    std::size_t pixelOf(int r) const { return brightness_.pixelOf(r); }
    double brightness(std::size_t p) const { return brightness_.at(p); }

    // A long mark's window shares its bands of rows out over the pool.
    template <class CellFn>
    void eachCell(const CellFn& cellFn) {
        auto rows = [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                const std::size_t c0 = cellOf(r), p0 = pixelOf(r);
                for (std::size_t i = 0; i < static_cast<std::size_t>(ww_); ++i) cellFn(c0 + i, p0 + i);
            }
        };
        inRowBands(cells_, wh_, rows, bandFrom_);
    }

    // The mark's cells in cell order (the background is summed over them in
    // that order), their count and summed brightness, and how many cells the
    // widening may take in; false for a mark too small to widen.
    bool readMark() {
        for (int r = 0; r < wh_; ++r) {
            const std::size_t c0 = cellOf(r), p0 = pixelOf(r);
            for (std::size_t i = 0; i < static_cast<std::size_t>(ww_); ++i)
                if (L_[c0 + i]) {
                    ++n_;
                    S0_ += brightness(p0 + i);
                    marked_.push_back(c0 + i);
                }
        }
        if (n_ < 25) return false;
        budget_ = 3 * n_ <= 199 ? 20 : (3 * n_) / 10;
        return true;
    }

    // The texture of the film around the mark, read from its cells three
    // pixels or more from the mark, where a rim cannot reach: a rim cell
    // must stand out of it as well as of the background the trimmed sums
    // give, or in-focus structure beside a mark (dark grain lines on wood,
    // the shadows of a weave, bright threads) would read as its rim and be
    // painted over. Bit 0 when a cell stands out brighter, bit 1 darker.
    void readTexture() {
        standsOut_.assign(cells_, 0);
        nearMark_ = dilate(L_, ww_, wh_, kRimReach);
        sums_->each(
            12, [&](std::size_t c) { return nearMark_[c] == 0; },
            [&](std::size_t c, int r, std::size_t i, double sw, double sx, double sc) {
                if (L_[c]) return;
                if (!(sc > 24)) {
                    standsOut_[c] = 3;
                    return;
                }
                double m, sd;
                stats(sw, sx, sc, m, sd);
                const double d = brightness(pixelOf(r) + i) - m;
                standsOut_[c] = static_cast<std::uint8_t>((d > kStandOut * sd ? 1 : 0) | (-d > kStandOut * sd ? 2 : 0));
            });
    }

    // One pass: the background, the mark's side of it, the rim cells that
    // stand out on that side, and the widening by the strongest of them
    // within the budget. False when there is nothing to take in.
    bool widenOnce() {
        const std::optional<double> background = measureBackground();
        if (!background) return false;
        const double s = S0_ / static_cast<double>(n_) - *background >= 0 ? 1.0 : -1.0;
        std::vector<Candidate> candidates = rimCandidates(s);
        if (candidates.empty()) return false;
        if (static_cast<long long>(candidates.size()) > budget_) {
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const Candidate& a, const Candidate& b) { return a.d > b.d; });
            candidates.resize(static_cast<std::size_t>(budget_));
        }
        takeIn(candidates);
        return true;
    }

    // The background counts a cell outside the mark until it reads as part
    // of the mark. Whether it does hangs on the mark's side of the
    // background, known only once the first sums are all taken, so a cell's
    // flags hold its answer for either side: bit 0 when the mark is
    // brighter, bit 1 when darker. The background is the mean level over
    // the mark's cells with enough film around; none when no cell has.
    std::optional<double> measureBackground() {
        level_.assign(marked_.size(), 0.0);
        measured_.assign(marked_.size(), 0);
        sums_->each(
            12, [&](std::size_t c) { return L_[c] == 0; },
            [&](std::size_t c, int r, std::size_t i, double sw, double sx, double sc) {
                if (L_[c]) {
                    counted_[c] = 0;
                    if (!(sc > 24)) return;
                    const auto at = static_cast<std::size_t>(
                        std::lower_bound(marked_.begin(), marked_.end(), c) - marked_.begin());
                    level_[at] = sw / sc;
                    measured_[at] = 1;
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
                counted_[c] = flags;
            });
        double bgSum = 0;
        long long bgN = 0;
        for (std::size_t at = 0; at < marked_.size(); ++at)
            if (measured_[at]) {
                bgSum += level_[at];
                ++bgN;
            }
        if (bgN == 0) return std::nullopt;
        return bgSum / static_cast<double>(bgN);
    }

    // The cells beside the mark that stand out of the background on the
    // mark's side `s` (+1 brighter, -1 darker) and are neither a line going
    // on nor structure running on: in cell order, as the serial scan finds
    // them.
    std::vector<Candidate> rimCandidates(double s) {
        const int side = s > 0 ? 0 : 1;
        found_.resize(sums_->columnBlocks());
        for (auto& list : found_) list.clear();
        sums_->each(
            12, [&](std::size_t c) { return ((counted_[c] >> side) & 1) != 0; },
            [&](std::size_t c, int r, std::size_t i, double sw, double sx, double sc) {
                if (L_[c]) return;
                const std::size_t col = i;
                const bool touches = (col > 0 && L_[c - 1]) || (col + 1 < static_cast<std::size_t>(ww_) && L_[c + 1]) ||
                                     (r > 0 && L_[c - static_cast<std::size_t>(ww_)]) ||
                                     (r < wh_ - 1 && L_[c + static_cast<std::size_t>(ww_)]);
                if (!touches || !(sc > 24) || !((standsOut_[c] >> side) & 1) || goesOn(r, i, side)) return;
                double m, sd;
                stats(sw, sx, sc, m, sd);
                const double d = s * (brightness(pixelOf(r) + i) - m);
                if (!(2.5 * sd >= 5 ? d > 2.5 * sd : d > 5)) return;
                if (runsOn(r, static_cast<int>(i), m, s, d)) return;
                found_[i / Sums::columnsEach].push_back({c, d});
            });
        // Each block's candidates in cell order, the blocks side by side:
        // in cell order again they are as the serial scan finds them.
        std::vector<Candidate> candidates;
        for (const auto& list : found_) candidates.insert(candidates.end(), list.begin(), list.end());
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.cell < b.cell; });
        return candidates;
    }

    // A rim hugs its mark: the film a few pixels further on, clear of every
    // mark's reach, is background again. A grain line, a thread or a shadow
    // that touches the mark runs on, along itself or away from the mark, as
    // dark (or bright) as it is beside it, however sharply it stands out of
    // the film around; and where no such film lies within reach (inside a
    // cluster of specks) nothing shows it is a rim, so it stays film.
    bool runsOn(int r, int i, double m, double s, double d) const {
        const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        int seen = 0;
        for (const auto& st : steps)
            for (int k = kRimReach + 1; k <= kRimReach + 3; ++k)
                for (int side = -1; side <= 1; ++side) {
                    const int qr = r + k * st[1] + side * st[0], qi = i + k * st[0] + side * st[1];
                    if (qr < 0 || qr >= wh_ || qi < 0 || qi >= ww_) continue;
                    const std::size_t q = cellOf(qr) + static_cast<std::size_t>(qi);
                    if (nearMark_[q]) continue;
                    ++seen;
                    if (s * (brightness(pixelOf(qr) + static_cast<std::size_t>(qi)) - m) > 0.5 * d) return true;
                }
        return seen == 0;
    }

    // A rim hugs its mark; a thin line of the picture that meets the mark (a
    // filament, a string) goes on beyond the rim's reach, standing out there
    // as well: such a cell is the line's, not the rim's.
    bool goesOn(int r, std::size_t i, int side) const {
        const int col = static_cast<int>(i);
        for (int dr = -kRimReach; dr <= kRimReach; ++dr)
            for (int dc = -kRimReach; dc <= kRimReach; ++dc) {
                const int rr = r + dr, cc = col + dc;
                if (rr < 0 || cc < 0 || rr >= wh_ || cc >= ww_) continue;
                const std::size_t q = cellOf(rr) + static_cast<std::size_t>(cc);
                if (!nearMark_[q] && standsOut_[q] != 3 && ((standsOut_[q] >> side) & 1)) return true;
            }
        return false;
    }

    // The candidates join the mark, in the mask too, and the mark's cells
    // stay in cell order.
    void takeIn(const std::vector<Candidate>& candidates) {
        const std::size_t before = marked_.size();
        for (const Candidate& cand : candidates) {
            L_[cand.cell] = 1;
            mask_[pixelOf(static_cast<int>(cand.cell / static_cast<std::size_t>(ww_))) + cand.cell % static_cast<std::size_t>(ww_)] = 1;
            marked_.push_back(cand.cell);
        }
        std::sort(marked_.begin() + static_cast<std::ptrdiff_t>(before), marked_.end());
        std::inplace_merge(marked_.begin(), marked_.begin() + static_cast<std::ptrdiff_t>(before), marked_.end());
        n_ += static_cast<long long>(candidates.size());
        budget_ -= static_cast<long long>(candidates.size());
    }

    using Sums = WindowSums<Brightness>;
    Mask& mask_;
    const int ww_, wh_;
    const std::size_t cells_, bandFrom_;
    const Brightness brightness_;
    std::vector<std::uint8_t> L_, counted_, standsOut_;
    Mask nearMark_;
    // Taken only for a mark large enough to widen.
    std::optional<Sums> sums_;
    std::vector<std::size_t> marked_;
    long long n_ = 0, budget_ = 0;
    double S0_ = 0;
    std::vector<double> level_;
    std::vector<std::uint8_t> measured_;
    std::vector<std::vector<Candidate>> found_;
};

}  // namespace

bool bleedBoundary(const Bytes& rgba, int width, int height, Mask& mask, const std::vector<Box>& boxes,
                   std::size_t bandFrom) {
    const long long npx = static_cast<long long>(width) * height;
    if (width < 1 || height < 1 || static_cast<long long>(rgba.size()) < 4 * npx ||
        static_cast<long long>(mask.size()) < npx) {
        dlog("bleed: REFUSED—buffers do not fit a " + std::to_string(width) + "x" + std::to_string(height) + " image");
        return false;
    }
    std::vector<std::size_t> scratch(boxes.size(), 0);
    for (std::size_t k = 0; k < boxes.size(); ++k)
        if (const auto w = windowOf(boxes[k], width, height)) scratch[k] = w->cells * (2 * sizeof(double) + 3);
    MemoryBudget memory(boxes.empty() ? 0 : *std::max_element(scratch.begin(), scratch.end()));
    std::atomic<bool> changed{false};
    forEachComponent(boxes, bleedWindowMargin, width, height, [&](std::size_t k) {
        const auto window = windowOf(boxes[k], width, height);
        if (!window) return;
        const auto hold = memory.take(scratch[k]);
        if (MarkWidening(rgba, width, mask, *window, bandFrom).widen()) changed = true;
    });
    return changed;
}

}  // namespace derodedo::Inpainter
