#include "repair/fills/TVRefine.h"

#include "repair/core/ComponentGraph.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/RepairLog.h"
#include "repair/core/ValuePair.h"
#include "repair/core/ValueRanks.h"
#include "platform/Dispatch.h"
#include "platform/Team.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>

namespace derodedo::Inpainter {

// ---- Ring spread and the RGB box blur --------------------------------------------------

double ringSpread(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box) {
    const int xa = std::max(box.x0 - 6, 0), xb = std::min(box.x1 + 6, width - 1);
    const int ya = std::max(box.y0 - 6, 0), yb = std::min(box.y1 + 6, height - 1);
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(xb - xa + 1) * static_cast<std::size_t>(yb - ya + 1));
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x) {
            const int i = y * width + x;
            if (!mask[static_cast<std::size_t>(i)]) v.push_back(luma(rgba, i));
        }
    const std::size_t n = v.size();
    if (n <= 23) return std::numeric_limits<double>::max();
    // The two ranks by selection: the same values a full sort puts there,
    // without sorting a long mark's millions of ring values.
    const auto hiRank = static_cast<std::size_t>(0.9 * static_cast<double>(n));
    const auto loRank = static_cast<std::size_t>(0.1 * static_cast<double>(n));
    if (n >= ValueRanks::worthFrom) {
        const ValueRanks ranks(v);
        return ranks.at(hiRank).value - ranks.at(loRank).value;
    }
    const auto hi = v.begin() + static_cast<std::ptrdiff_t>(hiRank);
    const auto lo = v.begin() + static_cast<std::ptrdiff_t>(loRank);
    std::nth_element(v.begin(), hi, v.end());
    std::nth_element(v.begin(), lo, hi);
    return *hi - *lo;
}

void boxBlurRGB(std::vector<double>& rgb, int w, int h, int radius) {
    if (w <= 20 || h <= 20) return;
    const std::size_t W = static_cast<std::size_t>(w);
    const double div = 2.0 * radius + 1;
    std::vector<double> tmp(rgb.size());
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < h; ++y) {
            const double* row = rgb.data() + static_cast<std::size_t>(y) * W * 3;
            double* dst = tmp.data() + static_cast<std::size_t>(y) * W * 3;
            double s = 0;
            for (int j = -radius; j <= radius; ++j) s += row[static_cast<std::size_t>(std::clamp(j, 0, w - 1)) * 3 + c];
            for (int x = 0; x < w; ++x) {
                dst[static_cast<std::size_t>(x) * 3 + c] = s / div;
                s += row[static_cast<std::size_t>(std::min(x + radius + 1, w - 1)) * 3 + c];
                s -= row[static_cast<std::size_t>(std::max(x - radius, 0)) * 3 + c];
            }
        }
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int j = -radius; j <= radius; ++j)
                s += tmp[(static_cast<std::size_t>(std::clamp(j, 0, h - 1)) * W + x) * 3 + c];
            for (int y = 0; y < h; ++y) {
                rgb[(static_cast<std::size_t>(y) * W + x) * 3 + c] = s / div;
                s += tmp[(static_cast<std::size_t>(std::min(y + radius + 1, h - 1)) * W + x) * 3 + c];
                s -= tmp[(static_cast<std::size_t>(std::max(y - radius, 0)) * W + x) * 3 + c];
            }
        }
    }
}

// ---- The grain residual of a region --------------------------------------------------------

std::vector<double> regionPlane(const Bytes& rgba, int width, int rx0, int ry0, int rw, int rh) {
    std::vector<double> plane(static_cast<std::size_t>(rw) * static_cast<std::size_t>(rh) * 3);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            const std::size_t s = (static_cast<std::size_t>(ry0 + y) * width + static_cast<std::size_t>(rx0 + x)) * 4;
            const std::size_t d = (static_cast<std::size_t>(y) * rw + x) * 3;
            plane[d] = rgba[s];
            plane[d + 1] = rgba[s + 1];
            plane[d + 2] = rgba[s + 2];
        }
    return plane;
}

GrainResidual::GrainResidual(const Bytes& rgba, int width, int rx0, int ry0, int rw, int rh, int passes)
    : rgba_(rgba), width_(width), rx0_(rx0), ry0_(ry0), rw_(rw), rh_(rh) {
    if (passes != 1) {
        dense_ = regionPlane(rgba, width, rx0, ry0, rw, rh);
        std::vector<double> blurred = dense_;
        for (int k = 0; k < passes; ++k) blurSeparable(blurred, rw, rh);
        for (std::size_t i = 0; i < dense_.size(); ++i) dense_[i] -= blurred[i];
        return;
    }
    tilesX_ = (rw + tileSide - 1) / tileSide;
    tiles_.resize(static_cast<std::size_t>(tilesX_) * static_cast<std::size_t>((rh + tileSide - 1) / tileSide) * 3);
}

double GrainResidual::at(int x, int y, int c) {
    if (!dense_.empty())
        return dense_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(rw_) + static_cast<std::size_t>(x)) * 3 +
                      static_cast<std::size_t>(c)];
    const double* t = tile(x / tileSide, y / tileSide, c);
    return t[static_cast<std::size_t>(y % tileSide) * tileSide + static_cast<std::size_t>(x % tileSide)];
}

// Each value is summed in the same order as the whole-plane blur's, so a tile
// holds exactly what that blur would have left there. Channels are tiled
// apart: a donor search reads only the first.
const double* GrainResidual::tile(int tx, int ty, int c) {
    auto& cell = tiles_[(static_cast<std::size_t>(ty) * static_cast<std::size_t>(tilesX_) + static_cast<std::size_t>(tx)) * 3 +
                        static_cast<std::size_t>(c)];
    if (!cell.empty()) return cell.data();
    const auto& taps = blurSeparableTaps;
    const int xa = tx * tileSide, xb = std::min(xa + tileSide, rw_);
    const int ya = ty * tileSide, yb = std::min(ya + tileSide, rh_);
    const int tw = xb - xa;
    // The row pass over every row the column pass reaches.
    const int ra = std::max(ya - 3, 0), rb = std::min(yb - 1 + 3, rh_ - 1);
    rows_.resize(static_cast<std::size_t>(rb - ra + 1) * static_cast<std::size_t>(tw));
    for (int yy = ra; yy <= rb; ++yy)
        for (int x = xa; x < xb; ++x) {
            double acc = 0.0;
            for (int k = -3; k <= 3; ++k) acc += taps[k + 3] * scan(std::clamp(x + k, 0, rw_ - 1), yy, c);
            rows_[static_cast<std::size_t>(yy - ra) * tw + static_cast<std::size_t>(x - xa)] = acc;
        }
    cell.assign(static_cast<std::size_t>(tileSide) * tileSide, 0.0);
    for (int y = ya; y < yb; ++y)
        for (int x = xa; x < xb; ++x) {
            double acc = 0.0;
            for (int k = -3; k <= 3; ++k) {
                const int yy = std::clamp(y + k, 0, rh_ - 1);
                acc += taps[k + 3] * rows_[static_cast<std::size_t>(yy - ra) * tw + static_cast<std::size_t>(x - xa)];
            }
            cell[static_cast<std::size_t>(y - ya) * tileSide + static_cast<std::size_t>(x - xa)] = scan(x, y, c) - acc;
        }
    return cell.data();
}

// ---- TV regrain ---------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

struct XorShift {
    std::uint64_t x;
    double uniform() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<double>(x % 100000) / 100000.0;
    }
    std::pair<int, int> shift(double span, double base) {
        const double u1 = uniform(), u2 = uniform();
        const double angle = 2 * std::numbers::pi * u1, radius = u2 * span + base;
        return {static_cast<int>(std::lround(std::cos(angle) * radius)),
                static_cast<int>(std::lround(std::sin(angle) * radius))};
    }
};

inline int toneBin(double r, double g, double b) {
    const double mean = (r + g + b) / 3.0;
    return std::min(std::max(static_cast<int>(mean / 256.0 * 8.0), 0), 7);
}

double upperMedian(std::vector<double> v) {
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// What the stages of one regrain share. The crop is pw × ph at (x0, y0); the
// region is the window of the scan around it that grain is measured in and
// taken from.
struct TvGrain {
    TvGrain(const Bytes& rgba, int width, int height, int x0, int y0, int pw, int ph, const Mask& hole,
            const Mask* marks)
        : rgba(rgba), width(width), height(height), x0(x0), y0(y0), pw(pw), ph(ph), hole(hole), marks(marks) {}

    const Bytes& rgba;
    int width, height;
    int x0, y0, pw, ph;
    const Mask& hole;
    const Mask* marks;  // every mark of the image, when known

    // Whether region pixel (x, y) is marked (any mark, not only this hole).
    bool markedAt(int x, int y) const {
        return marks && (*marks)[static_cast<std::size_t>(ry0 + y) * static_cast<std::size_t>(width) +
                                 static_cast<std::size_t>(rx0 + x)];
    }
    // Whether some mark lies within `reach` px (square) of region pixel (x, y).
    bool nearMark(int x, int y, int reach) const {
        if (!marks) return false;
        const int ax = std::max(rx0 + x - reach, 0), bx = std::min(rx0 + x + reach, width - 1);
        const int ay = std::max(ry0 + y - reach, 0), by = std::min(ry0 + y + reach, height - 1);
        for (int yy = ay; yy <= by; ++yy) {
            const std::uint8_t* row = marks->data() + static_cast<std::size_t>(yy) * static_cast<std::size_t>(width);
            for (int xx = ax; xx <= bx; ++xx)
                if (row[xx]) return true;
        }
        return false;
    }

    // Hole geometry within the crop, and the margin of the region.
    int minX = 0, maxX = -1, minY = 0, maxY = -1;
    int bw = 0, bh = 0, ext = 0, m = 0;
    // The region.
    int rx0 = 0, ry0 = 0, rw = 0, rh = 0;
    std::size_t rn = 0;
    // The scan's fine residual over the region (filled as read) and, with a
    // coarse band, its mid-frequency band (interleaved RGB).
    mutable std::optional<GrainResidual> residual;
    std::vector<double> mid;
    bool coarse = false;
    // The hole's box in region coordinates, and the ring around the hole
    // (region raster order).
    int hx0 = 0, hx1 = -1, hy0 = 0, hy1 = -1;
    std::vector<int> ring;
    // Ring strength, overall and per tone bin.
    double sigma = 0;
    double strength[8] = {};
    // Seed of the shifts, residual limit and the region's hole pixels.
    std::uint64_t h = 0;
    double limit = 0;
    // The residual no grain of the ring reaches: four times the grain's
    // strength read from the lower quartile of the ring's residuals, which
    // thin lines in the ring (a long tail) leave where grain puts it.
    double pictureLimit = std::numeric_limits<double>::max();
    std::vector<int> holes;
    // The donor shift, and the strips with their own shifts.
    int sdx = 0, sdy = 0;
    int nB = 1;
    std::vector<std::pair<int, int>> stripShift;
    // Coarse-band levels.
    double midMean[3] = {0, 0, 0};
    double midGain = 1, midLimit = 0;

    bool inRegion(int x, int y) const { return x >= 0 && y >= 0 && x < rw && y < rh; }
    // Whether region pixel (x, y) is a hole pixel of the crop.
    bool holeAt(int x, int y) const {
        const int cx = x + rx0 - x0, cy = y + ry0 - y0;
        return cx >= 0 && cy >= 0 && cx < pw && cy < ph && hole[static_cast<std::size_t>(cy) * pw + cx];
    }
    // Whether the fine residual within two pixels of region pixel (x, y)
    // is beyond what grain reaches: picture, not grain.
    // In any channel: the border of a blue or a green tile against dark
    // grout barely shows in red, and its residual in the other two was laid
    // into the fill as coloured flecks.
    bool onFinePicture(int x, int y) const {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                if (!inRegion(x + dx, y + dy)) continue;
                for (int c = 0; c < 3; ++c)
                    if (std::fabs(residual->at(x + dx, y + dy, c)) > pictureLimit) return true;
            }
        return false;
    }
    double scan(std::size_t q, int c) const {
        return residual->scan(static_cast<int>(q % static_cast<std::size_t>(rw)),
                              static_cast<int>(q / static_cast<std::size_t>(rw)), c);
    }
    double fine(std::size_t q, int c) const {
        return residual->at(static_cast<int>(q % static_cast<std::size_t>(rw)),
                            static_cast<int>(q / static_cast<std::size_t>(rw)), c);
    }
};

// 1. The hole's box within the crop and the margin; false without a hole.
bool holeGeometry(TvGrain& t) {
    const int pw = t.pw, ph = t.ph;
    int minX = pw, maxX = -1, minY = ph, maxY = -1;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            if (t.hole[static_cast<std::size_t>(y) * pw + x]) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    if (maxX < 0) return false;
    t.minX = minX;
    t.maxX = maxX;
    t.minY = minY;
    t.maxY = maxY;
    t.bw = maxX - minX + 1;
    t.bh = maxY - minY + 1;
    t.ext = std::max(t.bw, t.bh);
    t.m = t.ext + 24;
    return true;
}

// 2. The region: the crop grown by the margin, clipped; false when too small.
bool regionAround(TvGrain& t) {
    const int m = t.m;
    t.rx0 = std::max(t.x0 - m, 0);
    const int rx1 = std::min(t.x0 + t.pw - 1 + m, t.width - 1);
    t.ry0 = std::max(t.y0 - m, 0);
    const int ry1 = std::min(t.y0 + t.ph - 1 + m, t.height - 1);
    t.rw = rx1 - t.rx0 + 1;
    t.rh = ry1 - t.ry0 + 1;
    if (t.rw < 8 || t.rh < 8) return false;
    t.rn = static_cast<std::size_t>(t.rw) * static_cast<std::size_t>(t.rh);
    t.hx0 = t.x0 + t.minX - t.rx0;
    t.hx1 = t.x0 + t.maxX - t.rx0;
    t.hy0 = t.y0 + t.minY - t.ry0;
    t.hy1 = t.y0 + t.maxY - t.ry0;
    return true;
}

// 3-5. The scan's fine residual over the region and the coarse band.
void residualBands(TvGrain& t) {
    const int rw = t.rw, rh = t.rh;
    int passes = 1;
    if (auto v = envValue("DERODEDO_GRAINBAND"))
        if (auto parsed = parseIntegerText(*v)) passes = static_cast<int>(std::clamp<std::int64_t>(*parsed, 1, 6));
    t.residual.emplace(t.rgba, t.width, t.rx0, t.ry0, rw, rh, passes);
    t.coarse = envIs("DERODEDO_MID", "1") && (t.ext >= 48 || t.bw * t.bh >= 600);
    if (t.coarse) {
        const std::vector<double> buf = regionPlane(t.rgba, t.width, t.rx0, t.ry0, rw, rh);
        std::vector<double> blurred = buf, wide = buf;
        for (int k = 0; k < passes; ++k) blurSeparable(blurred, rw, rh);
        boxBlurRGB(wide, rw, rh, 10);
        boxBlurRGB(wide, rw, rh, 10);
        t.mid.resize(t.rn * 3);
        for (std::size_t i = 0; i < t.rn * 3; ++i) t.mid[i] = blurred[i] - wide[i];
    }
}

// How far beside a mark its soft rim may reach.
constexpr int kMarkRim = 3;

// 6. The ring: region pixels within the 17 × 17 neighbourhood of a hole
// pixel and not in the hole; false when it is too thin to measure. Only the
// hole's box grown by 8 can hold it. A long mark's box is mostly far from
// it, so each row holds its hole pixels' columns grown by 8 as runs, and a
// row's ring is read from the runs of the 17 rows around it.
bool ringAround(TvGrain& t) {
    const int sx0 = std::max(t.hx0 - 8, 0), sx1 = std::min(t.hx1 + 8, t.rw - 1);
    const int sy0 = std::max(t.hy0 - 8, 0), sy1 = std::min(t.hy1 + 8, t.rh - 1);
    const int sw = sx1 - sx0 + 1, sh = sy1 - sy0 + 1;
    std::vector<std::pair<int, int>> runs;
    std::vector<std::size_t> rowRuns(static_cast<std::size_t>(sh) + 1, 0);
    for (int y = 0; y < sh; ++y) {
        const std::size_t rowFirst = runs.size();
        if (sy0 + y >= t.hy0 && sy0 + y <= t.hy1)
            for (int x = t.hx0 - sx0; x <= t.hx1 - sx0; ++x) {
                if (!t.holeAt(sx0 + x, sy0 + y)) continue;
                const int a = std::max(0, x - 8), b = std::min(sw - 1, x + 8);
                if (runs.size() > rowFirst && a <= runs.back().second + 1)
                    runs.back().second = b;
                else
                    runs.emplace_back(a, b);
            }
        rowRuns[static_cast<std::size_t>(y) + 1] = runs.size();
    }
    std::vector<std::uint8_t> near(static_cast<std::size_t>(sw), 0);
    for (int y = 0; y < sh; ++y) {
        int lo = sw, hi = -1;
        for (int yy = std::max(0, y - 8); yy <= std::min(sh - 1, y + 8); ++yy)
            for (std::size_t q = rowRuns[static_cast<std::size_t>(yy)]; q < rowRuns[static_cast<std::size_t>(yy) + 1]; ++q) {
                const auto [a, b] = runs[q];
                std::fill(near.begin() + a, near.begin() + b + 1, std::uint8_t{1});
                lo = std::min(lo, a);
                hi = std::max(hi, b);
            }
        for (int x = lo; x <= hi; ++x) {
            if (near[static_cast<std::size_t>(x)] && !t.holeAt(sx0 + x, sy0 + y))
                t.ring.push_back((sy0 + y) * t.rw + sx0 + x);
            near[static_cast<std::size_t>(x)] = 0;
        }
    }
    // With every mark known, the ring is the film clear of them and of the
    // soft rims beside them, whose residuals are no grain; the whole ring
    // when too little of it is that clear.
    if (t.marks) {
        std::vector<int> clear;
        for (int i : t.ring)
            if (!t.nearMark(i % t.rw, i / t.rw, kMarkRim)) clear.push_back(i);
        if (clear.size() >= 32) t.ring = std::move(clear);
    }
    return t.ring.size() >= 32;
}

// 7-8. The ring's grain strength (red residual), overall and per tone bin;
// a thin bin takes its nearest well-filled neighbour above, else below.
void ringStrength(TvGrain& t) {
    std::vector<double> ringAbs;
    ringAbs.reserve(t.ring.size());
    for (int i : t.ring) ringAbs.push_back(std::fabs(t.fine(static_cast<std::size_t>(i), 0)));
    t.sigma = 1.4826 * upperMedian(ringAbs);

    double binSum[8] = {};
    int binCount[8] = {};
    for (int i : t.ring) {
        const auto q = static_cast<std::size_t>(i);
        const int b = toneBin(t.scan(q, 0), t.scan(q, 1), t.scan(q, 2));
        binSum[b] += std::fabs(t.fine(q, 0));
        ++binCount[b];
    }
    double* strength = t.strength;
    for (int b = 0; b < 8; ++b) strength[b] = binCount[b] >= 8 ? 1.4826 * binSum[b] / binCount[b] : t.sigma;
    for (int b = 0, last = -1; b < 8; ++b) {
        if (binCount[b] >= 8)
            last = b;
        else if (last >= 0)
            strength[b] = strength[last];
    }
    for (int b = 7, next = -1; b >= 0; --b) {
        if (binCount[b] >= 8)
            next = b;
        else if (next >= 0)
            strength[b] = strength[next];
    }
}

// 9. The seed of the random shifts (from the crop position), the residual
// limit and the region's hole pixels.
void seedAndLimits(TvGrain& t) {
    t.h = (static_cast<std::uint64_t>(static_cast<std::int64_t>(t.y0)) * 73856093ULL) ^
          (static_cast<std::uint64_t>(static_cast<std::int64_t>(t.x0)) * 19349663ULL);
    t.limit = 3 * t.sigma + 1;
    std::vector<double> ringAbs;
    ringAbs.reserve(t.ring.size());
    for (int i : t.ring) ringAbs.push_back(std::fabs(t.fine(static_cast<std::size_t>(i), 0)));
    if (!ringAbs.empty()) {
        const auto quarter = ringAbs.begin() + static_cast<std::ptrdiff_t>(ringAbs.size() / 4);
        std::nth_element(ringAbs.begin(), quarter, ringAbs.end());
        t.pictureLimit = 4 * *quarter / 0.3186 + 1;
    }
    for (int y = t.hy0; y <= t.hy1; ++y)
        for (int x = t.hx0; x <= t.hx1; ++x)
            if (t.holeAt(x, y)) t.holes.push_back(y * t.rw + x);
}

// Whether every listed region pixel moved by (dx, dy) lands in the region on
// film.
bool landsOnFilm(const TvGrain& t, const std::vector<int>& list, int dx, int dy) {
    const int rw = t.rw, rh = t.rh;
    for (int i : list) {
        const int x = i % rw + dx, y = i / rw + dy;
        if (x < 0 || y < 0 || x >= rw || y >= rh) return false;
        if (t.holeAt(x, y)) return false;
    }
    return true;
}

// 10. Donor shift: the candidate whose residual strength is nearest the
// ring's; false when no candidate lands on film.
bool donorShift(TvGrain& t) {
    const int rw = t.rw;
    XorShift rng{t.h ? t.h : kGolden};
    const int span = t.m / 2;
    const int base = 6 * std::min(t.bw, t.bh) >= 40 ? 6 * std::min(t.bw, t.bh) / 10 : 4;
    bool found = false;
    double bestErr = 0;
    std::vector<double> landing;
    for (int cand = 0; cand < 64; ++cand) {
        const auto [dx, dy] = rng.shift(span, base);
        if (!landsOnFilm(t, t.holes, dx, dy)) continue;
        landing.clear();
        for (int i : t.holes) {
            // Other marks are no grain: a candidate is judged on the film it
            // lands on.
            if (t.markedAt(i % rw + dx, i / rw + dy)) continue;
            landing.push_back(std::fabs(t.residual->at(i % rw + dx, i / rw + dy, 0)));
        }
        if (landing.empty()) continue;
        const double err = std::fabs(1.4826 * upperMedian(landing) - t.sigma);
        if (!found || err < bestErr) {
            found = true;
            bestErr = err;
            t.sdx = dx;
            t.sdy = dy;
        }
        if (bestErr < 0.1 * t.sigma) break;
    }
    return found;
}

// The strip of crop pixel (x, y), and its position tt along the hole's long
// axis.
int stripOf(const TvGrain& t, int x, int y, int& tt) {
    tt = t.bw < t.bh ? y - t.minY : x - t.minX;
    return std::min(std::max(tt * t.nB / t.ext, 0), t.nB - 1);
}

// 11. Strips along long holes (coarse band only), each with a shift of its
// own that lands on film; one strip on the donor shift otherwise.
void cutStrips(TvGrain& t) {
    const bool strips = t.coarse && t.ext >= 144;
    t.nB = strips ? t.ext / 24 : 1;
    const int nB = t.nB;
    t.stripShift.assign(static_cast<std::size_t>(nB), {t.sdx, t.sdy});
    if (!strips) return;
    std::vector<std::vector<int>> members(static_cast<std::size_t>(nB));
    for (int y = 0; y < t.ph; ++y)
        for (int x = 0; x < t.pw; ++x) {
            if (!t.hole[static_cast<std::size_t>(y) * t.pw + x]) continue;
            int tt;
            const int k = stripOf(t, x, y, tt);
            const int gx = t.x0 + x - t.rx0, gy = t.y0 + y - t.ry0;
            members[static_cast<std::size_t>(k)].push_back(gy * t.rw + gx);
        }
    for (int k = 0; k < nB; ++k) {
        const std::uint64_t s = (static_cast<std::uint64_t>(k) * 83492791ULL) ^ t.h;
        XorShift sr{s ? s : kGolden};
        for (int cand = 0; cand < 40; ++cand) {
            const auto shiftK = sr.shift(t.m / 2, 24);
            if (landsOnFilm(t, members[static_cast<std::size_t>(k)], shiftK.first, shiftK.second)) {
                t.stripShift[static_cast<std::size_t>(k)] = shiftK;
                break;
            }
        }
    }
}

// 12. Coarse-band levels: the donor's mean band, and a gain and limit that
// match the donor's band strength to the ring's.
void coarseLevels(TvGrain& t) {
    t.midLimit = t.limit;
    if (!t.coarse) return;
    const std::vector<double>& mid = t.mid;
    std::vector<double> ringMid, donorMid;
    for (int i : t.ring) ringMid.push_back(std::fabs(mid[static_cast<std::size_t>(i) * 3]));
    double sums[3] = {0, 0, 0};
    for (int y = 0; y < t.ph; ++y)
        for (int x = 0; x < t.pw; ++x) {
            if (!t.hole[static_cast<std::size_t>(y) * t.pw + x]) continue;
            const int dxr = t.x0 + x - t.rx0 + t.sdx, dyr = t.y0 + y - t.ry0 + t.sdy;
            if (!t.inRegion(dxr, dyr)) continue;
            const std::size_t q = (static_cast<std::size_t>(dyr) * t.rw + dxr) * 3;
            donorMid.push_back(std::fabs(mid[q]));
            for (int c = 0; c < 3; ++c) sums[c] += mid[q + c];
        }
    if (!donorMid.empty())
        for (int c = 0; c < 3; ++c) t.midMean[c] = sums[c] / static_cast<double>(donorMid.size());
    if (!ringMid.empty() && !donorMid.empty()) {
        const double a = upperMedian(ringMid), b = upperMedian(donorMid);
        if (b > 0.05) t.midGain = a / b < 0.5 ? 0.5 : std::min(a / b, 3.0);
        t.midLimit = 3 * 1.4826 * a + 1;
    }
}

// The coarse band at region position (px, py) of a hole pixel in strip k at
// tt along the hole, donor d, channel c: the donor's, or across strips a blend
// of the pixel's strip and the next.
double coarseBandAt(const TvGrain& t, int k, int tt, int px, int py, std::size_t d, int c, double L) {
    if (t.nB == 1) return t.mid[d + c] - t.midMean[c];
    const double f = std::min(std::max((tt - L * k) / L, 0.0), 1.0);
    const int k2 = std::min(k + 1, t.nB - 1);
    auto sample = [&](int j) {
        const int sx = px + t.stripShift[static_cast<std::size_t>(j)].first;
        const int sy = py + t.stripShift[static_cast<std::size_t>(j)].second;
        if (!t.inRegion(sx, sy)) return 0.0;
        return t.mid[(static_cast<std::size_t>(sy) * t.rw + sx) * 3 + c] - t.midMean[c];
    };
    return (1 - f) * sample(k) + f * sample(k2);
}

// 13. Transplant: every hole pixel whose donor lies in the region takes the
// donor's fine residual, scaled by the tone gain, and its coarse band. With
// the local gain on, the fine residual goes to vbuf for step 14. `plane` and
// vbuf hold the hole pixels only, three values each, in crop raster order.
void transplant(const TvGrain& t, std::vector<double>& plane, std::vector<double>& vbuf, bool toneGain,
                bool localGain) {
    const double* strength = t.strength;
    const double limit = t.limit;
    const double L = static_cast<double>(t.ext) / t.nB;
    std::size_t ci = 0;
    for (int y = 0; y < t.ph; ++y)
        for (int x = 0; x < t.pw; ++x) {
            if (!t.hole[static_cast<std::size_t>(y) * t.pw + x]) continue;
            const std::size_t h = ci++;
            const int px = t.x0 + x - t.rx0, py = t.y0 + y - t.ry0;
            int dxr = px + t.sdx, dyr = py + t.sdy;
            if (!t.inRegion(dxr, dyr)) continue;
            // A donor pixel on another mark gives no grain, nor one on or
            // beside picture finer than the blur (a thin bright line, whose
            // residual the limit would cut into a line of its own, light or
            // dark, across the fill): the pixel takes it from as far the
            // other way, or across, instead.
            if (t.markedAt(dxr, dyr) || t.onFinePicture(dxr, dyr)) {
                const int alt[3][2] = {{-t.sdx, -t.sdy}, {t.sdy, -t.sdx}, {-t.sdy, t.sdx}};
                bool found = false;
                for (const auto& a : alt) {
                    const int ax = px + a[0], ay = py + a[1];
                    if (!t.inRegion(ax, ay) || t.holeAt(ax, ay) || t.markedAt(ax, ay) || t.onFinePicture(ax, ay))
                        continue;
                    dxr = ax;
                    dyr = ay;
                    found = true;
                    break;
                }
                if (!found) continue;
            }
            const std::size_t d = (static_cast<std::size_t>(dyr) * t.rw + dxr) * 3;
            double g = 1;
            if (toneGain) {
                const int tT = toneBin(plane[h * 3], plane[h * 3 + 1], plane[h * 3 + 2]);
                const int tD = toneBin(t.residual->scan(dxr, dyr, 0), t.residual->scan(dxr, dyr, 1),
                                       t.residual->scan(dxr, dyr, 2));
                g = strength[tT] / (strength[tD] <= 0.05 ? 0.05 : strength[tD]);
                g = g < 0.4 ? 0.4 : std::min(g, 2.5);
            }
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(g * t.residual->at(dxr, dyr, c), -limit, limit);
                if (localGain)
                    vbuf[h * 3 + c] = v;
                else
                    plane[h * 3 + c] += v;
            }
            if (t.coarse) {
                int tt = 0;
                const int k = stripOf(t, x, y, tt);
                for (int c = 0; c < 3; ++c) {
                    const double mv = coarseBandAt(t, k, tt, px, py, d, c, L);
                    plane[h * 3 + c] += std::clamp(t.midGain * mv, -t.midLimit, t.midLimit);
                }
            }
        }
}

// The 33 × 33 window sums at every hole pixel of a crop, of four planes over
// it that are zero but at the cells listed row by row: the ring's strength
// and presence, the fill's strength and presence. Each sum is the one a
// whole-crop running window sum (boxSumInto, radius 16) leaves there, taken
// in the same order; a long mark's crop holds millions of cells of which a
// few percent are listed, so only the rows' stretches that such a sum can
// differ in are stored:
// - a row's running sum is exactly zero until its window meets the row's
//   first listed cell, and after the window has passed its last one only
//   zeros come and go, so it keeps the value it had there;
// - a column's running sum is exactly zero until its window meets the first
//   row whose sums are not zero in that column.
// No value is negative, so no sum is a negative zero.
struct LocalSums {
    static constexpr int r = 16;
    int pw = 0, ph = 0;
    std::vector<int> a, b;              // the listed cells' columns in each row (none: a > b)
    std::vector<std::size_t> dataAt;    // each row's first listed column in `data`
    std::vector<double> data;           // four values a cell over [a, b]
    std::vector<int> xs, xe;            // each row's stored sums' columns
    std::vector<std::size_t> sumAt;
    std::vector<double> sums;           // four window sums along the row a cell over [xs, xe]

    const double* rowSum(int y, int x) const {
        static constexpr double zeros[4] = {0, 0, 0, 0};
        const auto row = static_cast<std::size_t>(y);
        if (a[row] > b[row] || x < xs[row]) return zeros;
        return &sums[sumAt[row] + static_cast<std::size_t>(std::min(x, xe[row]) - xs[row]) * 4];
    }

    void layRows() {
        dataAt.assign(static_cast<std::size_t>(ph), 0);
        sumAt.assign(static_cast<std::size_t>(ph), 0);
        xs.assign(static_cast<std::size_t>(ph), 0);
        xe.assign(static_cast<std::size_t>(ph), -1);
        std::size_t nd = 0, ns = 0;
        for (std::size_t y = 0; y < static_cast<std::size_t>(ph); ++y) {
            if (a[y] > b[y]) continue;
            dataAt[y] = nd;
            nd += static_cast<std::size_t>(b[y] - a[y] + 1) * 4;
            xs[y] = std::max(a[y] - r - 1, 0);
            xe[y] = std::min(b[y] + r + 1, pw - 1);
            sumAt[y] = ns;
            ns += static_cast<std::size_t>(xe[y] - xs[y] + 1) * 4;
        }
        data.assign(nd, 0.0);
        sums.resize(ns);
    }

    double* cell(int x, int y) {
        const auto row = static_cast<std::size_t>(y);
        return &data[dataAt[row] + static_cast<std::size_t>(x - a[row]) * 4];
    }

    // The running window sums along each row.
    void rowPass() {
        static constexpr double zeros[4] = {0, 0, 0, 0};
        for (int y = 0; y < ph; ++y) {
            const auto row = static_cast<std::size_t>(y);
            if (a[row] > b[row]) continue;
            auto at = [&](int x) -> const double* {
                return x < a[row] || x > b[row] ? zeros : &data[dataAt[row] + static_cast<std::size_t>(x - a[row]) * 4];
            };
            double s[4] = {0, 0, 0, 0};
            if (xs[row] == 0)
                for (int j = -r; j <= r; ++j)
                    for (int c = 0; c < 4; ++c) s[c] += at(std::clamp(j, 0, pw - 1))[c];
            double* dst = &sums[sumAt[row]];
            for (int x = xs[row]; x <= xe[row]; ++x, dst += 4) {
                const double* add = at(std::min(x + r + 1, pw - 1));
                const double* sub = at(std::clamp(x - r, 0, pw - 1));
                for (int c = 0; c < 4; ++c) {
                    dst[c] = s[c];
                    s[c] += add[c];
                    s[c] -= sub[c];
                }
            }
        }
    }

    // The column pass over the crop's columns [x0, x1), writing the sums at
    // the hole pixels (`rows` and `index`, column by column from `start`)
    // into out, four a hole pixel by its index.
    void columnPass(int x0, int x1, const std::vector<int>& first, const std::vector<std::size_t>& start,
                    const std::vector<int>& rows, const std::vector<std::size_t>& index, double* out) const {
        for (int x = x0; x < x1; ++x) {
            const auto col = static_cast<std::size_t>(x);
            std::size_t q = start[col];
            const std::size_t qe = start[col + 1];
            if (q == qe) continue;
            double acc[4] = {0, 0, 0, 0};
            int y = first[col] - r - 1;
            if (y <= 0) {
                y = 0;
                for (int j = -r; j <= r; ++j) {
                    const double* v = rowSum(std::clamp(j, 0, ph - 1), x);
                    for (int c = 0; c < 4; ++c) acc[c] += v[c];
                }
            }
            for (; q < qe; ++y) {
                if (rows[q] == y) {
                    std::copy_n(acc, 4, out + index[q] * 4);
                    ++q;
                }
                const double* add = rowSum(std::min(y + r + 1, ph - 1), x);
                const double* sub = rowSum(std::clamp(y - r, 0, ph - 1), x);
                for (int c = 0; c < 4; ++c) {
                    acc[c] += add[c];
                    acc[c] -= sub[c];
                }
            }
        }
    }
};

// 14. Local gain: the fill's grain strength follows the ring's around it.
void applyLocalGain(const TvGrain& t, std::vector<double>& plane, const std::vector<double>& vbuf) {
    const int pw = t.pw, ph = t.ph;
    const double limit = t.limit;
    LocalSums ls;
    ls.pw = pw;
    ls.ph = ph;
    ls.a.assign(static_cast<std::size_t>(ph), pw);
    ls.b.assign(static_cast<std::size_t>(ph), -1);
    auto list = [&](int x, int y) {
        const auto row = static_cast<std::size_t>(y);
        ls.a[row] = std::min(ls.a[row], x);
        ls.b[row] = std::max(ls.b[row], x);
    };
    std::vector<int> holeX, holeY;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            if (t.hole[static_cast<std::size_t>(y) * pw + x]) {
                holeX.push_back(x);
                holeY.push_back(y);
                list(x, y);
            }
    for (int i : t.ring) {
        const int cx = i % t.rw + t.rx0 - t.x0, cy = i / t.rw + t.ry0 - t.y0;
        if (cx >= 0 && cy >= 0 && cx < pw && cy < ph) list(cx, cy);
    }
    ls.layRows();
    for (int i : t.ring) {
        const int cx = i % t.rw + t.rx0 - t.x0, cy = i / t.rw + t.ry0 - t.y0;
        if (cx < 0 || cy < 0 || cx >= pw || cy >= ph) continue;
        const auto q = static_cast<std::size_t>(i);
        double* v = ls.cell(cx, cy);
        v[0] = (std::min(std::fabs(t.fine(q, 0)), limit) + std::min(std::fabs(t.fine(q, 1)), limit) +
                std::min(std::fabs(t.fine(q, 2)), limit)) /
               3.0;
        v[1] = 1;
    }
    const std::size_t holes = holeX.size();
    for (std::size_t h = 0; h < holes; ++h) {
        double* v = ls.cell(holeX[h], holeY[h]);
        v[2] = (std::fabs(vbuf[h * 3]) + std::fabs(vbuf[h * 3 + 1]) + std::fabs(vbuf[h * 3 + 2])) / 3.0;
        v[3] = 1;
    }
    ls.rowPass();

    // The hole pixels column by column, and the first row whose sums are not
    // zero in each column.
    std::vector<std::size_t> start(static_cast<std::size_t>(pw) + 1, 0);
    for (int x : holeX) ++start[static_cast<std::size_t>(x) + 1];
    for (std::size_t x = 0; x < static_cast<std::size_t>(pw); ++x) start[x + 1] += start[x];
    std::vector<int> rows(holes);
    std::vector<std::size_t> index(holes);
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t h = 0; h < holes; ++h) {
            const std::size_t q = fill[static_cast<std::size_t>(holeX[h])]++;
            rows[q] = holeY[h];
            index[q] = h;
        }
    }
    std::vector<int> first(static_cast<std::size_t>(pw), ph);
    for (int y = ph - 1; y >= 0; --y)
        if (ls.a[static_cast<std::size_t>(y)] <= ls.b[static_cast<std::size_t>(y)])
            first[static_cast<std::size_t>(ls.xs[static_cast<std::size_t>(y)])] = y;
    for (std::size_t x = 1; x < first.size(); ++x) first[x] = std::min(first[x], first[x - 1]);

    std::vector<double> sums(holes * 4);
    constexpr int band = 64;
    dispatch::concurrentPerform(static_cast<std::size_t>((pw + band - 1) / band), [&](std::size_t k) {
        const int x0 = static_cast<int>(k) * band;
        ls.columnPass(x0, std::min(x0 + band, pw), first, start, rows, index, sums.data());
    });
    for (std::size_t hv = 0; hv < holes; ++hv) {
        const double* s = &sums[hv * 4];
        double M = 1;
        if (s[1] >= 24 && s[3] >= 1) {
            const double fm = s[2] / s[3];
            if (fm > 0.05) {
                M = (s[0] / s[1]) / fm;
                M = M < 0.7 ? 0.7 : std::min(M, 2.0);
            }
        }
        for (int c = 0; c < 3; ++c) plane[hv * 3 + c] += std::clamp(M * vbuf[hv * 3 + c], -limit, limit);
    }
}

// The regrain of the hole pixels' values, three each in crop raster order.
void regrainHoles(std::vector<double>& plane, const Bytes& rgba, int width, int height, int x0, int y0, int pw,
                  int ph, const Mask& hole, const Mask* marks) {
    TvGrain t(rgba, width, height, x0, y0, pw, ph, hole, marks);
    if (!holeGeometry(t) || !regionAround(t)) return;
    residualBands(t);
    if (!ringAround(t)) return;
    ringStrength(t);
    seedAndLimits(t);
    if (!donorShift(t)) return;
    cutStrips(t);
    coarseLevels(t);

    const bool toneGain = !envIs("DERODEDO_TONEGAIN", "0");
    const bool localGain = !envIs("DERODEDO_TV_LOCALGAIN", "0");
    std::vector<double> vbuf;
    if (localGain) vbuf.assign(plane.size(), 0.0);
    transplant(t, plane, vbuf, toneGain, localGain);
    if (localGain) applyLocalGain(t, plane, vbuf);
}

}  // namespace

void tvRegrain(std::vector<double>& plane, const Bytes& rgba, int width, int height, int x0, int y0, int pw, int ph,
               const Mask& hole, const Mask* marks) {
    if (pw <= 0 || ph <= 0) return;
    const std::size_t cn = static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph);
    std::vector<double> holes;
    for (std::size_t k = 0; k < cn; ++k)
        if (hole[k]) holes.insert(holes.end(), plane.begin() + static_cast<std::ptrdiff_t>(k * 3),
                                  plane.begin() + static_cast<std::ptrdiff_t>(k * 3 + 3));
    regrainHoles(holes, rgba, width, height, x0, y0, pw, ph, hole, marks);
    for (std::size_t k = 0, h = 0; k < cn; ++k)
        if (hole[k]) {
            std::copy_n(holes.begin() + static_cast<std::ptrdiff_t>(h * 3), 3,
                        plane.begin() + static_cast<std::ptrdiff_t>(k * 3));
            ++h;
        }
}

// ---- TV refinement ----------------------------------------------------------------------------

namespace {

// The crop of one component and its iteration counts.
struct Geometry {
    int s, cx0, cy0, cw, ch, nJ, nT;
};

Geometry geometryOf(const Box& b, int width, int height) {
    Geometry g;
    g.s = std::max(1, std::min(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1));
    const int pad = std::min(std::max(2 * g.s, 6), 16);
    g.cx0 = std::max(b.x0 - pad, 0);
    g.cy0 = std::max(b.y0 - pad, 0);
    g.cw = std::min(b.x1 + pad, width - 1) - g.cx0 + 1;
    g.ch = std::min(b.y1 + pad, height - 1) - g.cy0 + 1;
    g.nJ = std::max(4 * g.s, 12);
    g.nT = std::min(std::max(12 * g.s, 18), tvIterationCap);
    return g;
}

// The components to refine, with their pixels and work units (the progress
// estimate); flat ones keep their earlier fill.
struct TvPlan {
    Labels labels;
    std::vector<std::vector<int>> pixels;
    std::vector<double> units;
    std::vector<std::uint8_t> flat;
};

TvPlan planComponents(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices) {
    TvPlan plan;
    Slot slot(indices.size() * 2);
    for (std::size_t i = 0; i < indices.size(); ++i) slot.set(indices[i], static_cast<int>(i));
    plan.labels = labelComponents(indices, slot, width, mask);
    const std::size_t count = plan.labels.boxes.size();
    plan.pixels.resize(count);
    for (std::size_t k = 0; k < indices.size(); ++k)
        if (plan.labels.componentOf[k] >= 0)
            plan.pixels[static_cast<std::size_t>(plan.labels.componentOf[k])].push_back(indices[k]);
    plan.units.assign(count, 0.0);
    plan.flat.assign(count, 0);
    // Each component's ring is read from the scan alone: all are measured at once.
    dispatch::concurrentPerform(count, [&](std::size_t k) {
        if (plan.pixels[k].size() < 2) return;
        if (ringSpread(rgba, width, height, mask, plan.labels.boxes[k]) < tvFlatSpread) {
            plan.flat[k] = 1;
            return;
        }
        const Geometry g = geometryOf(plan.labels.boxes[k], width, height);
        plan.units[k] = static_cast<double>(g.cw) * g.ch * (g.nT + g.nJ);
    });
    return plan;
}

// Cancellation and progress of one component: its share `u` of the units
// after `done` of `total`.
struct TvProgress {
    const ShouldContinue& shouldContinue;
    const Progress& progress;
    double done, u, total;
};

// A run of rows of a large hole and its own copy of the planes over them and
// the rows a run of sweeps reaches from them (see sweeps below).
struct SweepPart {
    int r0, r1;           // its rows [r0, r1)
    int ra, rb;           // the rows reached, [ra, rb)
    std::size_t off;      // the band slot of the planes' first value
    std::vector<double> a, b;
    std::vector<double> older;  // its hole values two sweeps back (see sweeps)
};

// One component's crop being refined: R, G, B doubles a crop pixel. A long
// diagonal mark's crop spans millions of pixels of which only a narrow band
// along the hole is ever read, so the planes hold, row by row, only the
// pixels within `bandReach` of a hole pixel (in both directions); a row's
// span is [lo, hi] and its first pixel sits at rowStart.
struct TvCrop {
    Geometry g;
    int cw, ch;
    std::size_t cn;
    std::vector<int> rowMin, rowMax;  // the hole's columns in each row (none: min > max)
    std::vector<int> lo, hi;
    std::vector<std::size_t> rowStart;  // ch + 1 entries
    std::vector<double> cur, next, smooth, weight;
    Mask holeFlags;
    std::vector<int> holeX, holeY;        // crop raster order
    std::vector<std::size_t> holeAt;      // band slot of each hole pixel
    std::vector<std::ptrdiff_t> holeUp, holeDown;  // slots above and below; -1 off the crop
    std::vector<std::size_t> rowHole;     // ch + 1 entries: the first hole pixel of each row
    // From each hole pixel with all four neighbours, how many such pixels
    // follow side by side in its row, itself included (0: not such a pixel).
    std::vector<std::uint32_t> interiorRun;
    // Shares out the sweeps of a large hole (none for a small one).
    std::unique_ptr<dispatch::Team> team;
    // The large hole's rows cut in parts, each worked for a run of sweeps
    // between two meetings of the team.
    std::vector<SweepPart> parts;
    // Whether the parts' planes hold their own rows' latest values, which
    // `cur` then holds only near the parts' ends (see sweeps below).
    bool partsHold = false;
    // The hole values two sweeps back, when watched without a team.
    std::vector<double> older;

    std::size_t slot(int x, int y) const {
        return rowStart[static_cast<std::size_t>(y)] + static_cast<std::size_t>(x - lo[static_cast<std::size_t>(y)]);
    }
    std::size_t bandSize() const { return rowStart.back(); }
};

// The widest reach of a pass over the planes: the smoothing is read at the
// hole and two pixels around it (the pin weights' gradient of a 3 × 3 mean
// of it), and each 3 × 3 mean reads one pixel farther.
constexpr int bandReach = 3;

// The columns [a, b] of row y of a cw × ch crop within `reach` of a hole
// pixel, given the hole's columns in each row (a > b: none).
void spanWithin(const std::vector<int>& rowMin, const std::vector<int>& rowMax, int cw, int ch, int y, int reach,
                int& a, int& b) {
    int mn = cw, mx = -1;
    for (int yy = std::max(y - reach, 0); yy <= std::min(y + reach, ch - 1); ++yy) {
        mn = std::min(mn, rowMin[static_cast<std::size_t>(yy)]);
        mx = std::max(mx, rowMax[static_cast<std::size_t>(yy)]);
    }
    if (mx < 0) {
        a = 0;
        b = -1;
        return;
    }
    a = std::max(mn - reach, 0);
    b = std::min(mx + reach, cw - 1);
}

void spanWithin(const TvCrop& k, int y, int reach, int& a, int& b) {
    spanWithin(k.rowMin, k.rowMax, k.cw, k.ch, y, reach, a, b);
}

// A large hole's sweeps are shared out over a team of pool threads that
// stays together for all the component's sweeps: a sweep takes a millisecond
// or less, and posting to the pool for each one cost more than the sweep
// itself. The hole's rows are cut in parts of about partHoles hole pixels,
// and the team meets only once every sweepRun sweeps (see sweeps below): on
// a loaded machine a meeting waits for its slowest member.
constexpr std::size_t partHoles = 2048;
constexpr std::size_t teamFrom = 4096;
// Divides the 16 sweeps between two looks at cancellation.
constexpr int sweepRun = 8;

// What refining a component holds at its peak, the grain transplant, with
// the band's planes still held: the crop's hole flags; the local gain's four
// values and window sums over each row's stretch within 8 + 17 of the hole;
// the band's three RGB planes and its weights; per hole pixel its place, its
// neighbours' slots, its values with and without the grain, its ring share
// and its local gain's sums and place; and the grain residual's index over
// at most the whole scan with the tiles read around the ring and the donors
// tried, a few hundred bytes a hole pixel, taken as a kilobyte. A hole shared
// out over a team adds its parts' two planes, at most twice the band's.
std::size_t refineScratch(const Geometry& g, const std::vector<int>& pixels, int width, int height) {
    std::vector<int> rowMin(static_cast<std::size_t>(g.ch), g.cw), rowMax(static_cast<std::size_t>(g.ch), -1);
    for (int p : pixels) {
        const int x = p % width - g.cx0;
        const auto y = static_cast<std::size_t>(p / width - g.cy0);
        rowMin[y] = std::min(rowMin[y], x);
        rowMax[y] = std::max(rowMax[y], x);
    }
    std::size_t band = 0, local = 0;
    for (int y = 0; y < g.ch; ++y) {
        int a, b;
        spanWithin(rowMin, rowMax, g.cw, g.ch, y, bandReach, a, b);
        if (b >= a) band += static_cast<std::size_t>(b - a + 1);
        spanWithin(rowMin, rowMax, g.cw, g.ch, y, 8, a, b);
        if (b >= a) local += static_cast<std::size_t>(b - a + 1 + 2 * (LocalSums::r + 1));
    }
    const std::size_t cn = static_cast<std::size_t>(g.cw) * static_cast<std::size_t>(g.ch);
    const std::size_t holes = pixels.size();
    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 1024 + 1;
    const std::size_t parts = holes >= teamFrom ? band * 12 * sizeof(double) : 0;
    return cn + local * 8 * sizeof(double) + band * 10 * sizeof(double) + parts +
           holes * (6 * sizeof(int) + 4 * sizeof(std::size_t) + 13 * sizeof(double) + 1024) +
           cells * 3 * sizeof(std::vector<double>);
}

// Calls rows(y0, y1) over bands of a crop's rows, at once on the pool when
// the crop's band is large: a long mark's holds hundreds of thousands of
// pixels. Every pixel of these passes is worked out alone, so the bands do
// not change a value.
template <class Rows>
void byRows(int ch, std::size_t cn, const Rows& rows) {
    constexpr int band = 32;
    if (cn < 65536) {
        rows(0, ch);
        return;
    }
    dispatch::concurrentPerform(static_cast<std::size_t>((ch + band - 1) / band), [&](std::size_t b) {
        const int y0 = static_cast<int>(b) * band;
        rows(y0, std::min(y0 + band, ch));
    });
}

// 3 × 3 in-crop means at the pixels within `reach` of the hole; the pixels
// they read lie within reach + 1, inside the band.
void mean3(const TvCrop& k, const std::vector<double>& src, int channels, int reach, std::vector<double>& dst) {
    const int cw = k.cw, ch = k.ch;
    dst.assign(src.size(), 0.0);
    byRows(ch, k.bandSize(), [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y) {
            int xa, xb;
            spanWithin(k, y, reach, xa, xb);
            for (int x = xa; x <= xb; ++x)
                for (int c = 0; c < channels; ++c) {
                    double s = 0;
                    int cnt = 0;
                    for (int yy = std::max(0, y - 1); yy <= std::min(ch - 1, y + 1); ++yy)
                        for (int xx = std::max(0, x - 1); xx <= std::min(cw - 1, x + 1); ++xx) {
                            s += src[k.slot(xx, yy) * channels + c];
                            ++cnt;
                        }
                    dst[k.slot(x, y) * channels + c] = s / cnt;
                }
        }
    });
}

// The hole: its flags, its pixels in raster order, and each row's columns.
void listHoles(TvCrop& k, int width, const std::vector<int>& pixels) {
    k.holeFlags.assign(k.cn, 0);
    k.rowMin.assign(static_cast<std::size_t>(k.ch), k.cw);
    k.rowMax.assign(static_cast<std::size_t>(k.ch), -1);
    for (int p : pixels) {
        const int x = p % width - k.g.cx0, y = p / width - k.g.cy0;
        k.holeFlags[static_cast<std::size_t>(y) * k.cw + x] = 1;
        k.rowMin[static_cast<std::size_t>(y)] = std::min(k.rowMin[static_cast<std::size_t>(y)], x);
        k.rowMax[static_cast<std::size_t>(y)] = std::max(k.rowMax[static_cast<std::size_t>(y)], x);
    }
    for (int y = 0; y < k.ch; ++y)
        for (int x = k.rowMin[static_cast<std::size_t>(y)]; x <= k.rowMax[static_cast<std::size_t>(y)]; ++x)
            if (k.holeFlags[static_cast<std::size_t>(y) * k.cw + x]) {
                k.holeX.push_back(x);
                k.holeY.push_back(y);
            }
    k.rowHole.assign(static_cast<std::size_t>(k.ch) + 1, 0);
    for (int y : k.holeY) ++k.rowHole[static_cast<std::size_t>(y) + 1];
    for (std::size_t y = 0; y < static_cast<std::size_t>(k.ch); ++y) k.rowHole[y + 1] += k.rowHole[y];
    const std::size_t n = k.holeX.size();
    k.interiorRun.assign(n, 0);
    for (std::size_t j = n; j-- > 0;) {
        const int x = k.holeX[j], y = k.holeY[j];
        if (x < 1 || x > k.cw - 2 || y < 1 || y > k.ch - 2) continue;
        const bool joins = j + 1 < n && k.holeY[j + 1] == y && k.holeX[j + 1] == x + 1;
        k.interiorRun[j] = joins ? k.interiorRun[j + 1] + 1 : 1;
    }
}

// The band's rows and the slots of the hole pixels and their neighbours.
void layBand(TvCrop& k) {
    const std::size_t rows = static_cast<std::size_t>(k.ch);
    k.lo.resize(rows);
    k.hi.resize(rows);
    k.rowStart.assign(rows + 1, 0);
    for (int y = 0; y < k.ch; ++y) {
        spanWithin(k, y, bandReach, k.lo[static_cast<std::size_t>(y)], k.hi[static_cast<std::size_t>(y)]);
        k.rowStart[static_cast<std::size_t>(y) + 1] =
            k.rowStart[static_cast<std::size_t>(y)] +
            static_cast<std::size_t>(k.hi[static_cast<std::size_t>(y)] - k.lo[static_cast<std::size_t>(y)] + 1);
    }
    const std::size_t n = k.holeX.size();
    k.holeAt.resize(n);
    k.holeUp.resize(n);
    k.holeDown.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        const int x = k.holeX[j], y = k.holeY[j];
        k.holeAt[j] = k.slot(x, y);
        k.holeUp[j] = y > 0 ? static_cast<std::ptrdiff_t>(k.slot(x, y - 1)) : -1;
        k.holeDown[j] = y < k.ch - 1 ? static_cast<std::ptrdiff_t>(k.slot(x, y + 1)) : -1;
    }
}

// The earlier fill over the band, its 3 × 3 smoothing and the weights.
void readCrop(TvCrop& k, const Bytes& into, int width) {
    k.cur.resize(k.bandSize() * 3);
    byRows(k.ch, k.bandSize(), [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y)
            for (int x = k.lo[static_cast<std::size_t>(y)]; x <= k.hi[static_cast<std::size_t>(y)]; ++x) {
                const std::size_t s =
                    (static_cast<std::size_t>(k.g.cy0 + y) * width + static_cast<std::size_t>(k.g.cx0 + x)) * 4;
                const std::size_t d = k.slot(x, y) * 3;
                k.cur[d] = into[s];
                k.cur[d + 1] = into[s + 1];
                k.cur[d + 2] = into[s + 2];
            }
    });
    mean3(k, k.cur, 3, bandReach - 1, k.smooth);
    k.weight.assign(k.bandSize(), 0.0);
}

// Pin weights at the hole: 0 up to a luma gradient of 6 in the smoothed
// fill, 1 from 20.
void pinWeights(TvCrop& k) {
    const int cw = k.cw, ch = k.ch;
    std::vector<double> L0(k.bandSize()), Lm;
    byRows(ch, k.bandSize(), [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y) {
            int xa, xb;
            spanWithin(k, y, bandReach - 1, xa, xb);
            for (int x = xa; x <= xb; ++x) {
                const std::size_t i = k.slot(x, y);
                L0[i] = (k.smooth[i * 3] + k.smooth[i * 3 + 1] + k.smooth[i * 3 + 2]) / 3.0;
            }
        }
    });
    mean3(k, L0, 1, bandReach - 2, Lm);
    for (std::size_t j = 0; j < k.holeX.size(); ++j) {
        const int x = k.holeX[j], y = k.holeY[j];
        const std::size_t i = k.holeAt[j];
        const double gx = x < cw - 1 ? Lm[k.slot(x + 1, y)] - Lm[i] : 0.0;
        const double gy = y < ch - 1 ? Lm[k.slot(x, y + 1)] - Lm[i] : 0.0;
        const double gm = std::sqrt(gx * gx + gy * gy);
        k.weight[i] = std::min(std::max((gm - 6) / 14, 0.0), 1.0);
    }
}

std::unique_ptr<dispatch::Team> sweepTeam(std::size_t holePixels) {
    if (holePixels < teamFrom) return nullptr;
    const std::size_t parts = (holePixels + partHoles - 1) / partHoles;
    return std::make_unique<dispatch::Team>(std::min(parts - 1, dispatch::workerCount()));
}

// Cuts the hole's rows in parts of about partHoles hole pixels each, every
// part with its own planes over the rows a run of sweeps reaches from it:
// the crop as read there (hole pixels are taken in by the sweeps).
void cutParts(TvCrop& k) {
    const std::size_t n = k.holeAt.size();
    const std::size_t count = (n + partHoles - 1) / partHoles;
    int y = 0;
    for (std::size_t q = 0; q < count; ++q) {
        const std::size_t upTo = n * (q + 1) / count;
        const int r0 = y;
        while (y < k.ch && k.rowHole[static_cast<std::size_t>(y)] < upTo) ++y;
        if (k.rowHole[static_cast<std::size_t>(y)] == k.rowHole[static_cast<std::size_t>(r0)]) continue;
        SweepPart part;
        part.r0 = r0;
        part.r1 = y;
        part.ra = std::max(r0 - sweepRun, 0);
        part.rb = std::min(y + sweepRun, k.ch);
        part.off = k.rowStart[static_cast<std::size_t>(part.ra)];
        const auto first = k.cur.begin() + static_cast<std::ptrdiff_t>(part.off * 3);
        part.a.assign(first, k.cur.begin() + static_cast<std::ptrdiff_t>(k.rowStart[static_cast<std::size_t>(part.rb)] * 3));
        part.b = part.a;
        k.parts.push_back(std::move(part));
    }
}

// A hole pixel's three values, copied inline: a library copy of three
// values is a call, made for every hole pixel twice a run of sweeps.
inline void copyValues(const double* from, double* to) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// Whether the hole pixels [jb, je) hold the same bits in both planes.
bool sameHoles(const TvCrop& k, std::size_t jb, std::size_t je, const double* a, const double* b, std::size_t off) {
    for (std::size_t j = jb; j < je; ++j)
        if (std::memcmp(a + (k.holeAt[j] - off) * 3, b + (k.holeAt[j] - off) * 3, 3 * sizeof(double)) != 0) return false;
    return true;
}

// The hole values [jb, je) of a plane, side by side, into `to`.
void holeValues(const TvCrop& k, std::size_t jb, std::size_t je, const double* plane, std::size_t off,
                std::vector<double>& to) {
    to.resize((je - jb) * 3);
    for (std::size_t j = jb; j < je; ++j) copyValues(plane + (k.holeAt[j] - off) * 3, &to[(j - jb) * 3]);
}

// Whether the hole values [jb, je) of a plane are those of holeValues.
bool sameAsHeld(const TvCrop& k, std::size_t jb, std::size_t je, const double* plane, std::size_t off,
                const std::vector<double>& held) {
    for (std::size_t j = jb; j < je; ++j)
        if (std::memcmp(plane + (k.holeAt[j] - off) * 3, &held[(j - jb) * 3], 3 * sizeof(double)) != 0) return false;
    return true;
}

// Where the sweeps stand after a run: still moving, at a fixed point (the
// last sweep left every value as it found it), or alternating between two
// states (the last sweep gave back the values of two sweeps before), where
// floating point leaves many a relaxation in its last bits. Either way every
// later sweep is known: the same values, or the two states in turn.
enum class Settling { moving, fixed, alternating };

// Which of the two tests of a run failed, one flag each.
struct Moved {
    std::atomic<bool> sinceLast{false}, sinceTwoBack{false};
    Settling settling() const {
        if (!sinceLast.load(std::memory_order_relaxed)) return Settling::fixed;
        if (!sinceTwoBack.load(std::memory_order_relaxed)) return Settling::alternating;
        return Settling::moving;
    }
};

// `count` Jacobi sweeps, at most sweepRun: `step(jb, je, src, dst, off)`
// writes the new values of hole pixels [jb, je), whole rows of them, into dst
// from src alone, both planes starting at band slot `off`; after each sweep
// the planes trade places. With `watch`, where the run leaves them (for a run
// of two sweeps or more; moving otherwise).
// Outside the hole both planes hold the crop as read and never change, and
// every sweep rewrites each hole pixel, so the trade stands for copying the
// hole over; before a run's last sweep its target plane holds the values of
// two sweeps back, which are kept aside to be compared.
//
// On a team each part runs the sweeps on its own planes: the hole pixels of
// a sweep read only the rows next to theirs, so a part's rows after `count`
// sweeps need the rows `count` away at the start, and each sweep works out
// one row fewer on either side (none fewer at the crop's edges). Every value
// is worked out as on one thread, the rows near a part's ends twice. A
// part's own rows are worked out by every sweep, so its second plane holds
// them as the last sweep found them.
// Its own rows stay in its planes from run to run: it takes from `cur` only
// the rows beside its own, and leaves there only the rows its neighbours
// take, those within a run of its ends (a part of fewer rows leaves all of
// them, and the rows beside a part are then its neighbours' ends all the
// same). Copying every hole pixel in and out at each meeting took as long as
// the sweeps. gatherParts puts the parts' rows back into `cur`.
template <class Step>
Settling sweeps(TvCrop& k, int count, const Step& step, bool watch = false) {
    const std::size_t n = k.holeAt.size();
    watch = watch && count >= 2;
    Moved moved;
    if (!k.team) {
        for (int s = 1; s <= count; ++s) {
            if (watch && s == count) holeValues(k, 0, n, k.next.data(), 0, k.older);
            step(0, n, k.cur.data(), k.next.data(), 0);
            std::swap(k.cur, k.next);
        }
        if (!watch) return Settling::moving;
        moved.sinceLast = !sameHoles(k, 0, n, k.cur.data(), k.next.data(), 0);
        moved.sinceTwoBack = !sameAsHeld(k, 0, n, k.cur.data(), 0, k.older);
        return moved.settling();
    }
    const auto holesOf = [&](int row) { return k.rowHole[static_cast<std::size_t>(row)]; };
    const auto take = [&](const SweepPart& p, double* plane, int ya, int yb) {
        for (std::size_t j = holesOf(ya); j < holesOf(yb); ++j)
            copyValues(&k.cur[k.holeAt[j] * 3], &plane[(k.holeAt[j] - p.off) * 3]);
    };
    const auto leave = [&](const SweepPart& p, const double* plane, int ya, int yb) {
        for (std::size_t j = holesOf(ya); j < holesOf(yb); ++j)
            copyValues(&plane[(k.holeAt[j] - p.off) * 3], &k.next[k.holeAt[j] * 3]);
    };
    const bool fresh = !k.partsHold;
    k.team->run(k.parts.size(), [&](std::size_t q) {
        SweepPart& p = k.parts[q];
        if (fresh) {
            take(p, p.a.data(), p.ra, p.rb);
        } else {
            take(p, p.a.data(), p.ra, p.r0);
            take(p, p.a.data(), p.r1, p.rb);
        }
        const std::size_t own0 = holesOf(p.r0), own1 = holesOf(p.r1);
        for (int s = 1; s <= count; ++s) {
            if (watch && s == count) holeValues(k, own0, own1, p.b.data(), p.off, p.older);
            const int lo = p.ra == 0 ? 0 : p.ra + s, hi = p.rb == k.ch ? k.ch : p.rb - s;
            if (lo < hi) step(holesOf(lo), holesOf(hi), p.a.data(), p.b.data(), p.off);
            std::swap(p.a, p.b);
        }
        const int headEnd = std::min(p.r0 + sweepRun, p.r1);
        leave(p, p.a.data(), p.r0, headEnd);
        leave(p, p.a.data(), std::max(p.r1 - sweepRun, headEnd), p.r1);
        if (!watch) return;
        if (!moved.sinceLast.load(std::memory_order_relaxed) && !sameHoles(k, own0, own1, p.a.data(), p.b.data(), p.off))
            moved.sinceLast.store(true, std::memory_order_relaxed);
        if (!moved.sinceTwoBack.load(std::memory_order_relaxed) && !sameAsHeld(k, own0, own1, p.a.data(), p.off, p.older))
            moved.sinceTwoBack.store(true, std::memory_order_relaxed);
    });
    k.partsHold = true;
    std::swap(k.cur, k.next);
    return watch ? moved.settling() : Settling::moving;
}

// The state of one sweep back in place of the last: the state every odd
// number of sweeps more leaves when the sweeps alternate.
void stepBack(TvCrop& k) {
    if (!k.team) {
        std::swap(k.cur, k.next);
        return;
    }
    for (SweepPart& p : k.parts) std::swap(p.a, p.b);
}

// Every hole value back in `cur` from the parts that hold them.
void gatherParts(TvCrop& k) {
    if (!k.team || !k.partsHold) return;
    k.team->run(k.parts.size(), [&](std::size_t q) {
        const SweepPart& p = k.parts[q];
        for (std::size_t j = k.rowHole[static_cast<std::size_t>(p.r0)]; j < k.rowHole[static_cast<std::size_t>(p.r1)]; ++j)
            copyValues(&p.a[(k.holeAt[j] - p.off) * 3], &k.cur[k.holeAt[j] * 3]);
    });
    k.partsHold = false;
}

// Harmonic pre-pass (Jacobi); false when told to stop.
// Once the sweeps settle at a fixed point or alternate between two states,
// every later sweep is known, and the rest are not run: the state they would
// end in is the last, or, after an odd number more of alternating sweeps,
// the one before. A long mark's thousands of sweeps settle in fewer than
// half of them.
bool harmonicPrePass(TvCrop& k, const TvProgress& pr) {
    const int cw = k.cw, ch = k.ch;
    for (int it = 0; it < k.g.nJ;) {
        if (it % 16 == 0) {
            if (!keepGoing(pr.shouldContinue)) return false;
            report(pr.progress, (pr.done + pr.u * 0.3 * it / k.g.nJ) / pr.total);
        }
        const int count = std::min(sweepRun, k.g.nJ - it);
        const Settling settling = sweeps(k, count,
               [&](std::size_t jb, std::size_t je, const double* cur, double* next, std::size_t off) {
            for (std::size_t j = jb; j < je;) {
                const std::size_t i = k.holeAt[j] - off;
                if (const std::size_t len = k.interiorRun[j]) {
                    // A row of pixels with all four neighbours: the same sums
                    // in the same order, value by value along the row, and a
                    // quarter is exactly a division by four, without the
                    // division's cost.
                    const double* l = &cur[(i - 1) * 3];
                    const double* r = &cur[(i + 1) * 3];
                    const double* u = &cur[(static_cast<std::size_t>(k.holeUp[j]) - off) * 3];
                    const double* d = &cur[(static_cast<std::size_t>(k.holeDown[j]) - off) * 3];
                    double* out = &next[i * 3];
                    const std::size_t values = len * 3;
                    std::size_t m = 0;
                    for (; m + 2 <= values; m += 2) {
                        const ValuePair v =
                            (((ValuePair{} + pairAt(l + m)) + pairAt(r + m)) + pairAt(u + m) + pairAt(d + m)) * 0.25;
                        storePair(out + m, v);
                    }
                    for (; m < values; ++m) out[m] = (((0.0 + l[m]) + r[m]) + u[m] + d[m]) * 0.25;
                    j += len;
                    continue;
                }
                const int x = k.holeX[j], y = k.holeY[j];
                const std::ptrdiff_t up = k.holeUp[j] - static_cast<std::ptrdiff_t>(off),
                                     down = k.holeDown[j] - static_cast<std::ptrdiff_t>(off);
                for (int c = 0; c < 3; ++c) {
                    double s = 0;
                    int cnt = 0;
                    if (x > 0) s += cur[(i - 1) * 3 + c], ++cnt;
                    if (x < cw - 1) s += cur[(i + 1) * 3 + c], ++cnt;
                    if (y > 0) s += cur[static_cast<std::size_t>(up) * 3 + c], ++cnt;
                    if (y < ch - 1) s += cur[static_cast<std::size_t>(down) * 3 + c], ++cnt;
                    next[i * 3 + c] = s / cnt;
                }
                ++j;
            }
        }, true);
        it += count;
        if (settling == Settling::moving) continue;
        if (settling == Settling::alternating && (k.g.nJ - it) % 2 != 0) stepBack(k);
        break;
    }
    return true;
}

// Edge pull: strong edges of the earlier fill survive the relaxation.
void edgePull(TvCrop& k) {
    for (std::size_t i : k.holeAt) {
        const double w = k.weight[i];
        if (w > 0)
            for (int c = 0; c < 3; ++c) {
                const std::size_t q = i * 3 + c;
                k.cur[q] = (1 - w) * k.cur[q] + w * k.smooth[q];
            }
    }
}

// One value's explicit TV step from it (A), its neighbours right, below,
// left and above (R, D, F, H), below-left (I) and above-right (J), and, when
// pinned, its pin weight and smoothed value.
template <class V>
inline V tvStepped(V A, V R, V D, V F, V H, V I, V J, bool pinned, V w, V smooth) {
    const V dx = R - A, dy = D - A;
    const V K = rootOf(dx * dx + dy * dy + tvEpsilon);
    const V Kl = rootOf((A - F) * (A - F) + (I - F) * (I - F) + tvEpsilon);
    const V Ku = rootOf((J - H) * (J - H) + (A - H) * (A - H) + tvEpsilon);
    const V div = (dx / K - (A - F) / Kl) + (dy / K - (A - H) / Ku);
    const V pin = pinned ? w * tvPinLambda * (smooth - A) : V{};
    return A + tvStep * div + pin;
}

// Explicit total-variation steps (Jacobi); false when told to stop.
bool totalVariationSteps(TvCrop& k, bool pinned, const TvProgress& pr) {
    const int cw = k.cw, ch = k.ch;
    for (int step = 0; step < k.g.nT; step += sweepRun) {
        if (step % 16 == 0) {
            if (!keepGoing(pr.shouldContinue)) return false;
            report(pr.progress, (pr.done + pr.u * (0.3 + tvBarSplit * step / k.g.nT)) / pr.total);
        }
        sweeps(k, std::min(sweepRun, k.g.nT - step),
               [&](std::size_t jb, std::size_t je, const double* cur, double* next, std::size_t off) {
          for (std::size_t j = jb; j < je;) {
            const std::size_t i = k.holeAt[j];
            const auto shift = static_cast<std::ptrdiff_t>(off);
            if (const std::size_t len = k.interiorRun[j]) {
                // A row of pixels with all their neighbours in the crop: the
                // same step, value by value along the row.
                const double* a = &cur[(i - off) * 3];
                const double* u = &cur[(static_cast<std::size_t>(k.holeUp[j]) - off) * 3];
                const double* d = &cur[(static_cast<std::size_t>(k.holeDown[j]) - off) * 3];
                const double* w = &k.weight[i];
                const double* sm = &k.smooth[i * 3];
                double* out = &next[(i - off) * 3];
                const std::size_t values = len * 3;
                std::size_t m = 0;
                for (; m + 2 <= values; m += 2) {
                    const ValuePair v = tvStepped(pairAt(a + m), pairAt(a + m + 3), pairAt(d + m), pairAt(a + m - 3),
                                                  pairAt(u + m), pairAt(d + m - 3), pairAt(u + m + 3), pinned,
                                                  ValuePair{w[m / 3], w[(m + 1) / 3]}, pairAt(sm + m));
                    storePair(out + m, v);
                }
                for (; m < values; ++m)
                    out[m] = tvStepped(a[m], a[m + 3], d[m], a[m - 3], u[m], d[m - 3], u[m + 3], pinned, w[m / 3],
                                       sm[m]);
                j += len;
                continue;
            }
            const int x = k.holeX[j], y = k.holeY[j];
            const std::ptrdiff_t up = k.holeUp[j] - shift, down = k.holeDown[j] - shift;
            const bool left = x > 0, right = x < cw - 1, above = y > 0, below = y < ch - 1;
            for (int c = 0; c < 3; ++c) {
                // The neighbour at `slot`, or the fallback off the crop.
                auto at = [&](bool inside, std::ptrdiff_t slot, double fallback) {
                    return inside ? cur[static_cast<std::size_t>(slot) * 3 + c] : fallback;
                };
                const auto here = static_cast<std::ptrdiff_t>(i) - shift;
                const double A = cur[static_cast<std::size_t>(here) * 3 + c];
                next[static_cast<std::size_t>(here) * 3 + c] =
                    tvStepped(A, at(right, here + 1, A), at(below, down, A), at(left, here - 1, A), at(above, up, A),
                              at(left && below, down - 1, A), at(right && above, up + 1, A), pinned, k.weight[i],
                              k.smooth[i * 3 + c]);
            }
            ++j;
          }
        });
    }
    return true;
}

// Hole pixels only, clamped, in 8 and 16 bits.
void writeBack(const TvCrop& k, Bytes& into, Words* out16, int width) {
    for (std::size_t j = 0; j < k.holeAt.size(); ++j) {
        const int x = k.holeX[j], y = k.holeY[j];
        const std::size_t i = k.holeAt[j];
        const std::size_t p = (static_cast<std::size_t>(k.g.cy0 + y) * width + static_cast<std::size_t>(k.g.cx0 + x)) * 4;
        for (int c = 0; c < 3; ++c) {
            const double v = std::clamp(k.cur[i * 3 + c], 0.0, 255.0);
            into[p + c] = to8(v);
            if (out16) (*out16)[p + c] = to16(v);
        }
    }
}

// One component: relax, pull edges, TV steps, grain, write. False when told
// to stop (nothing of the component written then).
bool refineComponent(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                     const Box& box, const std::vector<int>& pixels, bool pinned, TvProgress& pr) {
    TvCrop k;
    k.g = geometryOf(box, width, height);
    if (k.g.cw < 3 || k.g.ch < 3) return true;
    k.cw = k.g.cw;
    k.ch = k.g.ch;
    k.cn = static_cast<std::size_t>(k.cw) * k.ch;
    listHoles(k, width, pixels);
    layBand(k);
    readCrop(k, into, width);
    if (pinned) pinWeights(k);
    k.next = k.cur;

    k.team = sweepTeam(k.holeAt.size());
    if (k.team) cutParts(k);
    if (!harmonicPrePass(k, pr)) return false;
    gatherParts(k);
    if (pinned) edgePull(k);
    if (!totalVariationSteps(k, pinned, pr)) return false;
    gatherParts(k);
    k.team.reset();
    k.parts.clear();
    report(pr.progress, (pr.done + pr.u * 0.9) / pr.total);
    if (!keepGoing(pr.shouldContinue)) return false;
    // The grain is added to the hole pixels' values alone, in raster order.
    std::vector<double> holes(k.holeAt.size() * 3);
    for (std::size_t j = 0; j < k.holeAt.size(); ++j) copyValues(&k.cur[k.holeAt[j] * 3], &holes[j * 3]);
    regrainHoles(holes, rgba, width, height, k.g.cx0, k.g.cy0, k.cw, k.ch, k.holeFlags, &mask);
    for (std::size_t j = 0; j < k.holeAt.size(); ++j) copyValues(&holes[j * 3], &k.cur[k.holeAt[j] * 3]);
    pr.done += pr.u;
    report(pr.progress, pr.done / pr.total);
    writeBack(k, into, out16, width);
    return true;
}

}  // namespace

void tvRefine(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
              const std::vector<int>& indices, const ShouldContinue& shouldContinue, const Progress& progress) {
    if (indices.empty()) return;
    const TvPlan plan = planComponents(rgba, width, height, mask, indices);
    const bool pinned = tvEdgePinned();
    double total = 0;
    for (double u : plan.units) total += u;
    total = std::max(total, 1.0);
    {
        char label[64];
        std::snprintf(label, sizeof label, "repair/tv-units %.0f", total / 1'000'000);
        phaseLog(label, oneSecondAgo());
    }

    std::vector<std::size_t> scratch(plan.pixels.size(), 0);
    dispatch::concurrentPerform(scratch.size(), [&](std::size_t k) {
        if (plan.flat[k] || plan.pixels[k].size() < 2) return;
        scratch[k] = refineScratch(geometryOf(plan.labels.boxes[k], width, height), plan.pixels[k], width, height);
    });
    // Beside the largest component, room for a quarter more or for as much as
    // one 16-bit copy of the scan, whichever is more: the repair already
    // holds several such copies, and two long marks then refine at once
    // instead of one waiting for the other.
    const std::size_t largest = scratch.empty() ? 0 : *std::max_element(scratch.begin(), scratch.end());
    const std::size_t scanCopy = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 * sizeof(std::uint16_t);
    MemoryBudget budget(largest + std::max(largest / 4, scanCopy));
    SharedProgress shared(shouldContinue, progress, total);
    const ShouldContinue sharedContinue = [&] { return shared.keepGoing(); };
    std::atomic<bool> stopped{false};
    forEachComponent(plan.labels.boxes, tvRefineReach, width, height, [&](std::size_t k) {
        if (stopped.load(std::memory_order_relaxed)) return;
        if (!shared.keepGoing()) {
            stopped = true;
            return;
        }
        if (plan.flat[k] || plan.pixels[k].size() < 2) return;
        const auto hold = budget.take(scratch[k]);
        const Progress partial = [&](double fraction) { shared.running(fraction * total); };
        TvProgress pr{sharedContinue, partial, 0.0, plan.units[k], total};
        if (!refineComponent(into, out16, rgba, width, height, mask, plan.labels.boxes[k], plan.pixels[k], pinned, pr))
            stopped = true;
        else
            shared.finished(plan.units[k]);
    });
}

}  // namespace derodedo::Inpainter
