// Mask refinement: the detector marks each defect with a blob that usually
// carries a halo of clean film; this cuts every component down to the pixels
// that stand out from the local film level.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/MaskOpsDetail.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/RepairLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo::Inpainter {
namespace {

// med(v) + sigma × max(0.5, 1.4826 × MAD(v)) in double, stored as Float.
// `singleDiffs`: the absolute differences of the MAD in single precision.
float robustLevel(std::vector<float> v, float sigma, bool singleDiffs) {
    // An empty set has no middle element, so mid would be the end iterator; 0 is returned before
    // it is read.
    if (v.empty()) return 0.0f;
    // With an even count this takes the upper of the two middle values, not their mean. With sigma
    // 3 and v = {1, 2, 3, 10}, med is 3, the differences sorted are 0, 1, 2, 7, the MAD is 2, and
    // the result is 3 + 3 × 2.9652 ≈ 11.9.
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    const float med = *mid;
    double madV;
    if (singleDiffs) {
        std::vector<float> d(v.size());
        // nth_element has already reordered v, which does no harm because the differences are only
        // ranked, never matched back to pixels.
        for (std::size_t i = 0; i < v.size(); ++i) d[i] = std::fabs(v[i] - med);
        auto m = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
        std::nth_element(d.begin(), m, d.end());
        madV = *m;
    } else {
        std::vector<double> d(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) d[i] = std::fabs(static_cast<double>(v[i]) - med);
        auto m = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
        std::nth_element(d.begin(), m, d.end());
        madV = *m;
    }
    // The floor of 0.5 matters on flat input: with a MAD of 0 the level would otherwise equal the
    // median, and the slightest ripple above it would count as standing out.
    return static_cast<float>(static_cast<double>(med) + static_cast<double>(sigma) * std::max(0.5, 1.4826 * madV));
}

float median(std::vector<float> v) {
    // Callers may pass no samples; the answer is then 0 and not a read past the end.
    if (v.empty()) return 0.0f;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

std::string oneDecimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

bool tracing() { return envPresent("DERODEDO_REFINE_TRACE") || dumpDir().has_value(); }

// A plane over one component's box grown by a margin (clipped to the image):
// the kept pixels never leave the component, and city-block growth inside a
// rectangle equals growth over the whole image, so nothing larger is needed.
struct LocalPlane {
    // The origin is in image coordinates, so at(), get() and inside() take image x and y and
    // subtract it themselves.
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<std::uint8_t> v;
    bool inside(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
    // No bounds check: the caller must know that the point lies on the plane. Use get() where it
    // may not, since that reads 0 outside.
    std::uint8_t& at(int x, int y) { return v[static_cast<std::size_t>(y - y0) * w + (x - x0)]; }
    std::uint8_t at(int x, int y) const { return v[static_cast<std::size_t>(y - y0) * w + (x - x0)]; }
    std::uint8_t get(int x, int y) const { return inside(x, y) ? v[static_cast<std::size_t>(y - y0) * w + (x - x0)] : 0; }
};

// Forward and backward city-block passes over a bw × bh grid whose set
// cells start at inf; returns the largest distance.
int distanceTransform(std::vector<int>& g, int bw, int bh) {
    // Unchecked as well; the passes below test for the grid's edge before they call it.
    auto at = [&](int x, int y) { return g[static_cast<std::size_t>(y) * bw + x]; };
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            int& d = g[static_cast<std::size_t>(y) * bw + x];
            if (!d) continue;
            // Cells beyond the grid count as 0, so a set cell on the border gets distance 1. This
            // pass looks only up and left, so the values are upper bounds until the backward pass
            // has run.
            d = std::min({d, (y > 0 ? at(x, y - 1) : 0) + 1, (x > 0 ? at(x - 1, y) : 0) + 1});
        }
    int best = 0;
    for (int y = bh - 1; y >= 0; --y)
        for (int x = bw - 1; x >= 0; --x) {
            int& d = g[static_cast<std::size_t>(y) * bw + x];
            if (!d) continue;
            // The cells below and to the right are already final in this order, so d is final too,
            // and the maximum can be taken here. A full 5 × 5 grid gives 3, at its centre.
            d = std::min({d, (y < bh - 1 ? at(x, y + 1) : 0) + 1, (x < bw - 1 ? at(x + 1, y) : 0) + 1});
            best = std::max(best, d);
        }
    return best;
}

// The planes and tallies of one call.
struct Refinement {
    Refinement(const Mask& mask, const Bytes& rgba, int width, int height, std::size_t n, float sigma, int margin)
        : mask(mask), rgba(rgba), width(width), height(height), n(n), sigma(sigma), margin(margin) {}

    // Held by reference, like rgba: both must outlive the Refinement.
    const Mask& mask;
    const Bytes& rgba;
    const int width;
    const int height;
    const std::size_t n;
    const float sigma;
    const int margin;
    std::vector<float> lum;
    // Until wholeImage is set, this holds real values only around the components processed so far
    // and 0 elsewhere, so dev() means something only where updateBackground has written.
    std::vector<float> bg;
    bool wholeImage = false;
    Mask out;
    // A running sum over components; windows that overlap are counted more than once.
    long long windowArea = 0;
    int bridgedTotal = 0, bridgedMarks = 0;
    bool thinExempt = false, ringPasses = false, cellBar = false;

    // The absolute difference treats marks brighter and darker than the film alike.
    float dev(int p) const { return std::fabs(lum[static_cast<std::size_t>(p)] - bg[static_cast<std::size_t>(p)]); }
};

// One component under refinement: its box, its thresholds and its kept
// pixels.
struct Component {
    // Keeps a reference to the pixel list, which must outlive this object. The box and planes stay
    // empty until measureBox and keepAboveThreshold fill them.
    explicit Component(const std::vector<int>& comp) : comp(comp), area(static_cast<int>(comp.size())) {}

    const std::vector<int>& comp;
    int area = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, bw = 0, bh = 0;
    float T = 0.0f;          // the component's threshold
    float B = 0.0f;          // the surround's level
    bool surroundOk = false;  // enough surround samples for B
    std::vector<float> sLum;  // the surround samples' luma
    LocalPlane kept;
    std::vector<std::uint8_t> member;  // over the box
    // t starts equal to s and grows in the tile passes. The ridge trace, bridging and margin
    // growth do not update it, so it keeps describing the pixels found by level.
    int s = 0, t = 0;                  // kept by the threshold, kept in all

    bool isMember(int x, int y) const {
        // The box test comes first because member covers the box alone. A masked pixel of a
        // neighbouring component inside the box is not a member.
        return x >= x0 && x <= x1 && y >= y0 && y <= y1 && member[static_cast<std::size_t>(y - y0) * bw + (x - x0)];
    }
};

void keepWhole(Refinement& run, const Component& c) {
    // Writes straight to the output and ignores the kept plane, so it can be called at any stage,
    // even after some pixels of the component are already written.
    for (int p : c.comp) run.out[static_cast<std::size_t>(p)] = 1;
}

// Luma, and the background plane: zero, or one median of the whole image
// when asked for from the start.
void buildPlanes(Refinement& run) {
    const std::size_t n = run.n;
    run.lum.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        run.lum[i] = (static_cast<float>(run.rgba[i * 4]) + static_cast<float>(run.rgba[i * 4 + 1]) +
                      static_cast<float>(run.rgba[i * 4 + 2])) /
                     3.0f;
    run.bg.assign(n, 0.0f);
    if (envIs("DERODEDO_REFINE_FULLBG", "1")) {
        run.bg = LintRoller::medianBackground(run.lum, run.width, run.height, 4);
        // Makes updateBackground return at once for the rest of the call.
        run.wholeImage = true;
    }
    run.out.assign(n, 0);
}

// The bounding box.
void measureBox(Component& c, int width, int height) {
    // The box starts inside out, so the first pixel sets all four sides.
    c.x0 = width;
    c.y0 = height;
    c.x1 = -1;
    c.y1 = -1;
    for (int p : c.comp) {
        const int x = p % width, y = p / width;
        c.x0 = std::min(c.x0, x);
        c.x1 = std::max(c.x1, x);
        c.y0 = std::min(c.y0, y);
        c.y1 = std::max(c.y1, y);
    }
    c.bw = c.x1 - c.x0 + 1;
    c.bh = c.y1 - c.y0 + 1;
}

// Small marks and thin lines are kept whole.
bool smallOrThin(const Refinement& run, const Component& c) {
    // Passing either test is enough: a dense mark of 500 px whose longer side is 24 is still kept
    // whole.
    if (c.area < 60 || std::max(c.bw, c.bh) < 25) return true;
    if (run.thinExempt) {
        const float diag = std::sqrt(static_cast<float>(c.bw * c.bw + c.bh * c.bh));
        const float a = static_cast<float>(c.area);
        // a / diag approximates the mean width: at most 8 px, with the diagonal at least five
        // times that. A line of 100 × 4 px has diag ≈ 100.1 and width ≈ 4, and 20 ≤ 100.1, so it
        // is kept whole. A filled 60 × 60 square has width ≈ 42 and goes on to be refined.
        if (diag >= 40.0f && a / diag <= 8.0f && 5.0f * a / diag <= diag) return true;
    }
    return false;
}

// Background: a median over a crop around the component, until the
// crops together would cover half the image; then one median of it all.
void updateBackground(Refinement& run, const Component& c) {
    if (run.wholeImage) return;
    const int width = run.width, height = run.height;
    // The 10 px are the 6 px of surround sampled later plus the 4 px of context around them. A 100
    // × 100 box well inside the image adds 120 × 120 = 14400.
    run.windowArea += static_cast<long long>(std::min(c.x1 + 10, width - 1) - std::max(0, c.x0 - 10) + 1) *
                      (std::min(c.y1 + 10, height - 1) - std::max(0, c.y0 - 10) + 1);
    // In a 1000 × 1000 image the switch comes once the sum passes 500000. Components already
    // refined keep the result they got from their own crops.
    if (static_cast<long long>(run.n) < 2 * run.windowArea) {
        run.bg = LintRoller::medianBackground(run.lum, width, height, 4);
        run.wholeImage = true;
        return;
    }
    // The inner box is the part copied back. Its 6 px reach must match the sampling in
    // setThreshold and tilePass, or these would read background values not computed for this
    // component.
    const int ix0 = std::max(0, c.x0 - 6), ix1 = std::min(c.x1 + 6, width - 1);
    const int iy0 = std::max(0, c.y0 - 6), iy1 = std::min(c.y1 + 6, height - 1);
    // The outer box adds context for the median, so that the crop's cut edge falls outside the
    // area copied back, except where the image itself ends.
    const int cx0 = std::max(0, ix0 - 4), cx1 = std::min(ix1 + 4, width - 1);
    const int cy0 = std::max(0, iy0 - 4), cy1 = std::min(iy1 + 4, height - 1);
    const int cw = cx1 - cx0 + 1, ch = cy1 - cy0 + 1;
    std::vector<float> crop(static_cast<std::size_t>(cw) * ch);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            crop[static_cast<std::size_t>(y) * cw + x] = run.lum[static_cast<std::size_t>(cy0 + y) * width + cx0 + x];
    const std::vector<float> med = LintRoller::medianBackground(crop, cw, ch, 4);
    for (int y = iy0; y <= iy1; ++y)
        for (int x = ix0; x <= ix1; ++x)
            run.bg[static_cast<std::size_t>(y) * width + x] = med[static_cast<std::size_t>(y - cy0) * cw + (x - cx0)];
}

// The component's threshold, lowered to the surround's level
// when the surround has enough samples.
void setThreshold(const Refinement& run, Component& c) {
    std::vector<float> devs(c.comp.size());
    for (std::size_t k = 0; k < c.comp.size(); ++k) devs[k] = run.dev(c.comp[k]);
    c.T = robustLevel(devs, run.sigma, true);
    std::vector<float> sDev;
    sDev.reserve(512);
    c.sLum.reserve(512);
    // Every second pixel in both directions is enough for a level and costs a quarter of the
    // reads.
    for (int y = std::max(0, c.y0 - 6); y <= std::min(c.y1 + 6, run.height - 1); y += 2)
        for (int x = std::max(0, c.x0 - 6); x <= std::min(c.x1 + 6, run.width - 1); x += 2) {
            const int i = y * run.width + x;
            // Skips the pixels of every component, not just this one, so that a neighbouring
            // defect does not raise the surround's level.
            if (run.mask[static_cast<std::size_t>(i)]) continue;
            sDev.push_back(run.dev(i));
            c.sLum.push_back(run.lum[static_cast<std::size_t>(i)]);
        }
    // The same minimum as in tilePass. Without it B stays 0, T rests on the component alone and
    // isBlob answers false.
    c.surroundOk = sDev.size() >= 41;
    if (c.surroundOk) {
        c.B = robustLevel(sDev, run.sigma, false);
        // The surround can lower T but never raise it, and it does not pull T below 4. With T =
        // 20, B = 9 gives 9, B = 2 gives 4 and B = 30 leaves 20; a T of 3 stays 3.
        c.T = std::min(c.T, std::max(4.0f, c.B));
    }
}

// The pixels above the threshold, on a plane over the box grown by
// the margin.
void keepAboveThreshold(const Refinement& run, Component& c) {
    const int width = run.width, height = run.height, margin = run.margin;
    // The extra margin gives growMarginAndWrite room to grow. Since the plane covers the whole
    // box, at() is valid for every member.
    c.kept.x0 = std::max(0, c.x0 - margin);
    c.kept.y0 = std::max(0, c.y0 - margin);
    c.kept.w = std::min(c.x1 + margin, width - 1) - c.kept.x0 + 1;
    c.kept.h = std::min(c.y1 + margin, height - 1) - c.kept.y0 + 1;
    c.kept.v.assign(static_cast<std::size_t>(c.kept.w) * c.kept.h, 0);
    c.member.assign(static_cast<std::size_t>(c.bw) * c.bh, 0);
    for (int p : c.comp) c.member[static_cast<std::size_t>(p / width - c.y0) * c.bw + (p % width - c.x0)] = 1;
    c.s = 0;
    for (int p : c.comp)
        if (run.dev(p) > c.T) {
            c.kept.at(p % width, p / width) = 1;
            ++c.s;
        }
    c.t = c.s;
}

// One 96 × 96 tile: the cell-bar and flat-surround passes.
void tilePass(const Refinement& run, Component& c, int tx0, int ty0, int tx1, int ty1) {
    const int width = run.width, height = run.height;
    std::vector<float> L, D;
    for (int y = std::max(0, ty0 - 6); y <= std::min(ty1 + 6, height - 1); y += 2)
        for (int x = std::max(0, tx0 - 6); x <= std::min(tx1 + 6, width - 1); x += 2) {
            const int i = y * width + x;
            if (run.mask[static_cast<std::size_t>(i)]) continue;
            L.push_back(run.lum[static_cast<std::size_t>(i)]);
            D.push_back(run.dev(i));
        }
    // With 40 samples or fewer the tile is left as the component's threshold made it.
    if (L.size() <= 40) return;
    // The two lists are sorted separately, so from here on L[i] and D[i] no longer belong to the
    // same pixel.
    std::sort(L.begin(), L.end());
    std::sort(D.begin(), D.end());
    const std::size_t cnt = L.size();
    // With 100 samples these are L[10] and L[90], which leaves out the extremes on both sides.
    const float p10 = L[cnt / 10], p90 = L[9 * cnt / 10];
    auto tilePixels = [&](auto&& fn) {
        for (int y = ty0; y <= ty1; ++y)
            for (int x = tx0; x <= tx1; ++x)
                if (c.isMember(x, y)) fn(x, y);
    };
    if (run.cellBar) {
        const float tc = std::max(4.0f, robustLevel(D, run.sigma, false));
        // This pass can only add pixels, so it is worth running just where the tile's own bar lies
        // below the component's.
        if (tc < c.T)
            tilePixels([&](int x, int y) {
                if (!c.kept.at(x, y) && run.dev(y * width + x) > tc) {
                    c.kept.at(x, y) = 1;
                    // Counted only when the cell was not kept before, so t stays the exact number
                    // of kept pixels across both passes.
                    ++c.t;
                }
            });
    }
    // One level can stand for the tile only if its surround is even; across a strong edge or
    // gradient, ordinary picture content would differ from the median as much as a defect does.
    if (p90 - p10 <= 24) {
        const float tf = std::max(12.0f, robustLevel(D, run.sigma, false));
        const float Lm = L[cnt / 2];
        tilePixels([&](int x, int y) {
            // Compares with the level around the tile instead of bg, so a pixel with a small dev()
            // can still be kept. With Lm = 100 and tf = 12, luma 85 is kept and luma 90 is not.
            if (!c.kept.at(x, y) && std::fabs(run.lum[static_cast<std::size_t>(y) * width + x] - Lm) > tf) {
                c.kept.at(x, y) = 1;
                ++c.t;
            }
        });
    }
}

// Tile passes over the box.
void tilePasses(const Refinement& run, Component& c) {
    if (!run.ringPasses) return;
    // Tiles start at the box's corner, not the image's, and have inclusive ends. A box 200 px wide
    // gives columns of 96, 96 and 8 px.
    for (int ty0 = c.y0; ty0 <= c.y1; ty0 += 96) {
        const int ty1 = std::min(ty0 + 95, c.y1);
        for (int tx0 = c.x0; tx0 <= c.x1; tx0 += 96) tilePass(run, c, tx0, ty0, std::min(tx0 + 95, c.x1), ty1);
    }
    if (tracing())
        dlog("refine: comp " + std::to_string(c.area) + " px box " + std::to_string(c.x0) + "," +
             std::to_string(c.y0) + "-" + std::to_string(c.x1) + "," + std::to_string(c.y1) + " bar " +
             oneDecimal(c.T) + " kept dev=" + std::to_string(c.s) + " +level=" + std::to_string(c.t - c.s) + " = " +
             std::to_string(c.t));
}

// Survival floor: too few kept pixels keep the component whole.
bool tooFewSurvive(const Component& c) {
    // Two per cent of the area, but at least 4: 1000 px need 20 survivors, and below 250 px the
    // floor is 4.
    const int floorT = std::max(4, c.area / 50);
    if (c.t >= floorT) return false;
    if (tracing())
        dlog("refine: comp " + std::to_string(c.area) + " px KEPT WHOLE—only " + std::to_string(c.t) +
             " px survived, under the " + std::to_string(floorT) + " px floor");
    return true;
}

// Inscribed radius: the largest city-block distance to the
// outside of the component.
int inscribedRadius(const Component& c, int width, int inf) {
    std::vector<int> grid(static_cast<std::size_t>(c.bw) * c.bh, 0);
    // Cells of the box outside the component stay 0 and so act as the outside, as does everything
    // beyond the box.
    for (int p : c.comp) grid[static_cast<std::size_t>(p / width - c.y0) * c.bw + (p % width - c.x0)] = inf;
    return distanceTransform(grid, c.bw, c.bh);
}

// Blob test: a round component whose core stands out from the
// surround's level is one blob, kept whole.
bool isBlob(const Refinement& run, const Component& c, int r, int inf) {
    const int width = run.width, bw = c.bw, bh = c.bh;
    // The constant is 4π, so the area may be at most that of a circle of radius 2r. With r = 10
    // the limit is about 1256 px: 1200 passes, 1300 does not. surroundOk is needed because both Lm
    // and the bar come from the surround samples.
    if (!(r >= 5 && 12.566370614359172 * r * r >= c.area && c.surroundOk)) return false;
    const float Lm = median(c.sLum);
    const float bar = std::max(12.0f, c.B);
    std::vector<std::uint8_t> core(static_cast<std::size_t>(bw) * bh, 0);
    for (int p : c.comp)
        if (std::fabs(run.lum[static_cast<std::size_t>(p)] - Lm) > bar)
            core[static_cast<std::size_t>(p / width - c.y0) * bw + (p % width - c.x0)] = 1;
    // The largest 8-connected group of core cells.
    std::vector<int> groupOf(core.size(), 0), best, stack, group;
    int label = 0;
    for (std::size_t cell = 0; cell < core.size(); ++cell) {
        if (!core[cell] || groupOf[cell]) continue;
        ++label;
        group.clear();
        // Marked when pushed, not when popped, so a cell reached from several neighbours is
        // stacked once.
        groupOf[cell] = label;
        stack.push_back(static_cast<int>(cell));
        while (!stack.empty()) {
            const int q = stack.back();
            stack.pop_back();
            group.push_back(q);
            const int gx = q % bw, gy = q / bw;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const int nx = gx + dx, ny = gy + dy;
                    // The x test also stops a step off one side from wrapping into the next row.
                    if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) continue;
                    const std::size_t k = static_cast<std::size_t>(ny) * bw + nx;
                    if (core[k] && !groupOf[k]) {
                        groupOf[k] = label;
                        stack.push_back(static_cast<int>(k));
                    }
                }
        }
        if (group.size() > best.size()) best = group;
    }
    // A core this small says nothing about shape, so the component goes on to be refined.
    if (best.size() < 8) return false;
    std::vector<int> g2(static_cast<std::size_t>(bw) * bh, 0);
    int gx0 = bw, gy0 = bh, gx1 = -1, gy1 = -1;
    for (int q : best) {
        g2[static_cast<std::size_t>(q)] = inf;
        gx0 = std::min(gx0, q % bw);
        gx1 = std::max(gx1, q % bw);
        gy0 = std::min(gy0, q / bw);
        gy1 = std::max(gy1, q / bw);
    }
    const int rc = distanceTransform(g2, bw, bh);
    const int X = std::max(gx1 - gx0 + 1, gy1 - gy0 + 1);
    // Length over inscribed width. A core 20 px across with rc = 10 gives 1 and is kept whole; a
    // streak 80 px long with rc = 4 gives 10 and is refined.
    const double elongation = static_cast<double>(X) / (2.0 * std::max(rc, 1));
    if (tracing())
        dlog("refine: comp " + std::to_string(c.area) + " px blob test — inscribed r " + std::to_string(r) +
             ", core r " + std::to_string(rc) + ", extent " + std::to_string(X) + ", elongation " +
             oneDecimal(elongation) + " " + (elongation <= 4 ? "→ KEPT WHOLE as a blob" : "→ thin, refined"));
    return elongation <= 4;
}

// The longer side of the kept pixels' box, at least 1.
float keptExtent(const Component& c, int width, int height) {
    int kx0 = width, ky0 = height, kx1 = -1, ky1 = -1;
    for (int p : c.comp) {
        const int x = p % width, y = p / width;
        if (!c.kept.at(x, y)) continue;
        kx0 = std::min(kx0, x);
        kx1 = std::max(kx1, x);
        ky0 = std::min(ky0, y);
        ky1 = std::max(ky1, y);
    }
    // With nothing kept the answer is 1, so the caller can divide by it.
    return static_cast<float>(kx1 < 0 ? 1 : std::max(1, std::max(kx1 - kx0 + 1, ky1 - ky0 + 1)));
}

// The 4-connected groups of kept pixels.
int countPieces(const Component& c, int width) {
    const LocalPlane& kept = c.kept;
    int pieces = 0;
    std::vector<std::uint8_t> seen(kept.v.size(), 0);
    std::vector<int> stack;
    for (int p : c.comp) {
        const int px = p % width, py = p / width;
        // The index is local to the plane, whose width differs from the image's, so it must not be
        // mixed with p.
        const std::size_t k0 = static_cast<std::size_t>(py - kept.y0) * kept.w + (px - kept.x0);
        if (!kept.v[k0] || seen[k0]) continue;
        ++pieces;
        seen[k0] = 1;
        stack.push_back(static_cast<int>(k0));
        while (!stack.empty()) {
            const int q = stack.back();
            stack.pop_back();
            const int lx = q % kept.w, ly = q / kept.w;
            // Pixels that touch only at a corner count as separate pieces, unlike in isBlob, so
            // diagonal speckle raises the count.
            const int nb[4][2] = {{lx - 1, ly}, {lx + 1, ly}, {lx, ly - 1}, {lx, ly + 1}};
            for (const auto& nbr : nb) {
                if (nbr[0] < 0 || nbr[1] < 0 || nbr[0] >= kept.w || nbr[1] >= kept.h) continue;
                const std::size_t k = static_cast<std::size_t>(nbr[1]) * kept.w + nbr[0];
                if (kept.v[k] && !seen[k]) {
                    seen[k] = 1;
                    stack.push_back(static_cast<int>(k));
                }
            }
        }
    }
    return pieces;
}

// Ridge trace: a long band that fell apart into speckle is kept
// as its ridge line and two pixels of flank.
void traceRidge(const Refinement& run, Component& c) {
    if (!refineRidgeEnabled()) return;
    const int width = run.width, height = run.height;
    const int M = std::max(c.bw, c.bh);
    // A long side of at least 150 px and a mean width of at most 60. The 60LL makes the product
    // 64-bit.
    if (!(M >= 150 && 60LL * M >= c.area)) return;
    const int pieces = countPieces(c, width);
    // The count is tested first, which also rules out a division by zero. The division drops the
    // remainder: 300 px in 25 pieces give 12 and pass, and 299 px in 20 pieces give 14 and pass
    // too.
    if (!(pieces >= 20 && c.t / pieces <= 14)) return;
    const Box box{c.x0, c.y0, c.x1, c.y1, c.area};
    auto R = ridgeCore(run.rgba, width, height, box, [&](int q) { return c.isMember(q % width, q / width); });
    // A ridge shorter than a quarter of the long side is rejected. The kept plane has not been
    // touched yet, so the speckle then stands as it was.
    if (!R || static_cast<int>(R->size()) < M / 4) return;
    LocalPlane& kept = c.kept;
    for (int p : c.comp) kept.at(p % width, p / width) = 0;
    std::vector<int> frontier;
    for (int q : *R) {
        kept.at(q % width, q / width) = 1;
        frontier.push_back(q);
    }
    // Each pass grows from the pixels added by the one before, so a straight line one pixel wide
    // becomes up to five across.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> nextFront;
        for (int q : frontier) {
            const int qx = q % width, qy = q / width;
            const int nb[4][2] = {{qx - 1, qy}, {qx + 1, qy}, {qx, qy - 1}, {qx, qy + 1}};
            for (const auto& nbr : nb) {
                if (nbr[0] < 0 || nbr[1] < 0 || nbr[0] >= width || nbr[1] >= height) continue;
                // Membership is tested first: it confines the flanks to the component and
                // guarantees that the point lies on the plane before kept.at reads it.
                if (!c.isMember(nbr[0], nbr[1]) || kept.at(nbr[0], nbr[1])) continue;
                kept.at(nbr[0], nbr[1]) = 1;
                nextFront.push_back(nbr[1] * width + nbr[0]);
            }
        }
        frontier = std::move(nextFront);
    }
    int finalCount = 0;
    for (int p : c.comp)
        if (kept.at(p % width, p / width)) ++finalCount;
    dlog("refineridge: " + std::to_string(c.area) + " px band at " + std::to_string(c.x0) + "," +
         std::to_string(c.y0) + " trimmed to speckle (" + std::to_string(pieces) + " pieces, " + std::to_string(c.t) +
         " px) -> " + std::to_string(R->size()) + " px of line + flanks = " + std::to_string(finalCount));
}

// Island bridging keeps a mark in one piece.
void bridgeIslands(Refinement& run, Component& c) {
    // Reading goes through get(), which answers 0 off the plane, while writing goes through the
    // unchecked at(), so pixels put back must lie on the plane.
    detail::PlaneAccess access{[&](int x, int y) { return c.isMember(x, y); },
                               [&](int x, int y) { return c.kept.get(x, y) != 0; },
                               [&](int x, int y) { c.kept.at(x, y) = 1; }};
    const int added = detail::bridgeIslandsWith(access, c.comp, run.width, run.height);
    if (added > 0) {
        run.bridgedTotal += added;
        ++run.bridgedMarks;
    }
}

// Margin: city-block growth inside the plane, written to the
// output inside the component; too little left keeps it whole.
void growMarginAndWrite(Refinement& run, Component& c) {
    LocalPlane& kept = c.kept;
    for (int step = 0; step < run.margin; ++step) {
        // Each step reads a copy of the previous state. Growing in place would let a new pixel
        // feed the next one in scan order and smear across the row in a single step.
        const std::vector<std::uint8_t> prev = kept.v;
        for (int y = 0; y < kept.h; ++y)
            for (int x = 0; x < kept.w; ++x) {
                const std::size_t k = static_cast<std::size_t>(y) * kept.w + x;
                if (prev[k]) continue;
                if ((x > 0 && prev[k - 1]) || (x < kept.w - 1 && prev[k + 1]) || (y > 0 && prev[k - kept.w]) ||
                    (y < kept.h - 1 && prev[k + kept.w]))
                    kept.v[k] = 1;
            }
    }
    int k = 0;
    for (int p : c.comp)
        if (kept.at(p % run.width, p / run.width)) {
            run.out[static_cast<std::size_t>(p)] = 1;
            ++k;
        }
    // Counted after the growth, and stricter than the earlier floor: 1000 px need 40 left, and
    // never fewer than 6 are accepted.
    if (k < std::max(6, c.area / 25)) keepWhole(run, c);
}

// One component: kept whole, or cut down to what stands out.
void refineComponent(Refinement& run, Component& c, bool bridge) {
    // Must come first: every later step relies on the box.
    measureBox(c, run.width, run.height);
    if (smallOrThin(run, c)) return keepWhole(run, c);
    // Must run before setThreshold, because dev() reads the background written here.
    updateBackground(run, c);
    setThreshold(run, c);
    keepAboveThreshold(run, c);
    tilePasses(run, c);
    if (tooFewSurvive(c)) return keepWhole(run, c);
    // Larger than any city-block distance possible in the box, so the start value never caps a
    // result.
    const int inf = c.bw + c.bh + 2;
    const int r = inscribedRadius(c, run.width, inf);
    if (isBlob(run, c, r, inf)) return keepWhole(run, c);
    // Taken before traceRidge rewrites the plane. As t is not updated there either, the width test
    // below judges the pixels found by level, not the ridge.
    const float E = keptExtent(c, run.width, run.height);
    traceRidge(run, c);
    // t / E is the mean width of what was kept. 600 px over an extent of 50 give 12, so the mark
    // is broad and stays whole; 300 px give 6 and it is cut down.
    if (static_cast<float>(c.t) / E > 10.0f) return keepWhole(run, c);
    if (bridge && refineBridges()) bridgeIslands(run, c);
    growMarginAndWrite(run, c);
}

}  // namespace

Mask refineMask(const Mask& mask, const Bytes& rgba, int width, int height, float sigma, int margin, bool bridge,
                const ShouldContinue& shouldContinue) {
    // Both sides are widened before the multiplication, and n is 0 for an empty or negative size,
    // so no negative value is cast.
    const std::size_t n =
        width >= 1 && height >= 1 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
    // A mismatch returns the input unchanged. The pixel buffer may be longer than needed, but the
    // mask must match exactly.
    if (width < 1 || height < 1 || mask.size() != n || rgba.size() < 4 * n) {
        dlog("refineMask: REFUSED—mask " + std::to_string(mask.size()) + ", rgba " + std::to_string(rgba.size()) +
             " for " + std::to_string(width) + "x" + std::to_string(height));
        return mask;
    }
    // A negative margin is treated as 0, since it would otherwise shrink the kept plane below the
    // box.
    Refinement run(mask, rgba, width, height, n, sigma, std::max(margin, 0));
    buildPlanes(run);
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);
    // This and the ring passes are on unless switched off with "0"; the cell bar is off unless
    // switched on with "1".
    run.thinExempt = !envIs("DERODEDO_REFINE_THIN", "0");
    run.ringPasses = !envIs("DERODEDO_REFINE_RING", "0");
    run.cellBar = envIs("DERODEDO_REFINE_CELLBAR", "1");

    for (std::size_t ci = 0; ci < comps.size(); ++ci) {
        Component c(comps[ci]);
        // Polled at every 16th component and before each large one. Stopping returns the input
        // mask, never a half-refined one.
        if ((ci % 16 == 0 || c.area > 4096) && !keepGoing(shouldContinue)) return mask;
        refineComponent(run, c, bridge);
    }

    if (run.bridgedTotal > 0)
        dlog("refinebridge: " + std::to_string(run.bridgedTotal) + " px put back to keep " +
             std::to_string(run.bridgedMarks) + " mark(s) in one piece");
    // Joining runs only when bridging was not requested, and after the loop, because it looks for
    // gaps between marks in the finished output.
    if (!bridge && !envIs("DERODEDO_REFINE_JOIN", "0")) {
        auto [pairs, px] = joinCollinearFragments(run.out, run.lum, width, height);
        if (pairs > 0)
            dlog("refinejoin: " + std::to_string(pairs) + " gap(s) between collinear thin marks filled, " +
                 std::to_string(px) + " px");
    }
    // out is a member, not a local variable, so without the move the return would copy the whole
    // mask.
    return std::move(run.out);
}

}  // namespace derodedo::Inpainter
