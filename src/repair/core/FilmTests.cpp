/*
 * Measures the film around a masked defect and classifies it: its level and spread, a per-cell
 * field of both, and tests for a tonal edge, texture, flatness, structure and soft ramps. The
 * usual path is to grow the defect's box by a margin, clip it to the image, gather samples from
 * unmasked pixels, and compare percentiles or correlations with fixed thresholds. Box corners are
 * inclusive, pixel indices are y * width + x, and a nonzero mask value means the pixel is not
 * film. Samples that are too few give a neutral answer (none, false, zeros or a huge spread)
 * rather than a guess. The two straddle tests share edgeRing and splitRing, and ringIsTexture
 * pools several windows in one ResidualRun before judging it.
 */
#include "repair/core/FilmTests.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/ValueRanks.h"
#include "repair/core/WindowSums.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <optional>

namespace derodedo::Inpainter {

namespace {
// Returned as the spread when there is too little film, so that a distance measured in spreads
// comes out tiny instead of dividing by a small or zero number.
constexpr double kHuge = std::numeric_limits<double>::max();

// Takes a pixel index, not a byte offset: the bytes start at i * 4 and the fourth is not read. The
// weights add up to 1, so the result keeps the 0 to 255 range of the bytes.
inline float lumaF(const Bytes& rgba, std::size_t i) {
    return 0.299f * rgba[i * 4] + 0.587f * rgba[i * 4 + 1] + 0.114f * rgba[i * 4 + 2];
}
}  // namespace

// ---- Film level --------------------------------------------------------------------

namespace {

// The ranks of a short ring's values, by selection over all of them.
class SelectedRanks {
public:
    // Holds a reference, so the caller's vector must outlive this object and its elements change
    // order under it.
    explicit SelectedRanks(std::vector<double>& v) : v_(v) {}
    Ranked at(std::size_t k) const {
        // Needs k below the size. The selection reorders the values even though the method is
        // const, which is harmless to rankedLevel because it uses only their ranks.
        std::nth_element(v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(k), v_.end());
        const double value = v_[k];
        // Ties count in full: for 3, 5, 5, 9 and k = 1 the value is 5 and atMost is 3, not 2.
        const auto atMost = std::count_if(v_.begin(), v_.end(), [value](double x) { return x <= value; });
        return {value, static_cast<std::size_t>(atMost)};
    }

private:
    std::vector<double>& v_;
};

// The level: the median of the film up to its 80th percentile, which keeps
// bright specks out; the spread: 1.4826 times the median distance from it.
template <class Ranks>
FilmLevel rankedLevel(std::vector<double>& v) {
    const std::size_t n = v.size();
    double level;
    {
        // The ranks describe the luma values, so they leave scope before the loop below overwrites
        // those values with distances. A second Ranks is then built for the distances.
        const Ranks film(v);
        // With 25 distinct values the index is 20, atMost is 21, and the level is the value of
        // rank 10. Values equal to the 80th percentile all count as film, so m is at least 1 and m
        // / 2 stays a valid rank.
        const std::size_t m = film.at(static_cast<std::size_t>(static_cast<double>(n) * 0.8)).atMost;
        level = film.at(m / 2).value;
    }
    for (double& x : v) x = std::fabs(x - level);
    // The distances of all values take part here, including those above the 80th percentile. The
    // floor of 2 keeps perfectly even film from giving a zero spread.
    return {level, std::max(1.4826 * Ranks(v).at(n / 2).value, 2.0)};
}

}  // namespace

FilmLevel filmLevel(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box, int margin) {
    const int xa = std::max(box.x0 - margin, 0), xb = std::min(box.x1 + margin, width - 1);
    const int ya = std::max(box.y0 - margin, 0), yb = std::min(box.y1 + margin, height - 1);
    std::vector<double> v;
    // A box wholly outside the image leaves an empty range; without the test its negative extent
    // would turn into an enormous unsigned size.
    v.reserve(xb >= xa && yb >= ya ? static_cast<std::size_t>(xb - xa + 1) * static_cast<std::size_t>(yb - ya + 1) : 0);
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x) {
            const int i = y * width + x;
            if (!mask[static_cast<std::size_t>(i)]) v.push_back(luma(rgba, i));
        }
    // Fewer than 25 film pixels give no usable statistics. This return also keeps the rank lookups
    // away from an empty vector.
    if (v.size() < 25) return {0.0, kHuge};
    // Order statistics by selection rather than sorting: the same values, and
    // the donor search asks for this at every offset it tries.
    return v.size() >= ValueRanks::worthFrom ? rankedLevel<ValueRanks>(v) : rankedLevel<SelectedRanks>(v);
}

// ---- Local film field ------------------------------------------------------------------

FilmField localFilmField(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box, int margin) {
    FilmField f;
    f.x0 = std::max(box.x0 - margin, 0);
    f.y0 = std::max(box.y0 - margin, 0);
    const int xe = std::min(box.x1 + margin, width - 1), ye = std::min(box.y1 + margin, height - 1);
    // At least one cell exists even when the clipped box is empty, so the grid and its buffers
    // never have zero size.
    f.bw = std::max(xe - f.x0 + 1, 1);
    f.bh = std::max(ye - f.y0 + 1, 1);
    f.width = width;
    const std::size_t W = static_cast<std::size_t>(f.bw);
    const std::size_t cells = W * static_cast<std::size_t>(f.bh);
    // The cells whose pixel is film (inside the image and unmasked), and no
    // estimate yet. A long mark's box holds millions of cells, whose fresh
    // pages every core clears faster than one.
    std::vector<std::uint8_t, LeftAsFound<std::uint8_t>> film(cells);
    f.mu.resize(cells);
    f.sp.resize(cells);
    // Writes only rows ya to yb - 1 of the three arrays, so separate bands can be filled at the
    // same time. It sets each element of those rows, which the later passes rely on.
    auto start = [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * W;
            const int gy = f.y0 + y;
            for (int x = 0; x < f.bw; ++x) {
                const int gx = f.x0 + x;
                // The bounds test matters when the size was forced up to 1: the origin may then
                // lie past the right or bottom edge, where the mask must not be read.
                film[at + static_cast<std::size_t>(x)] =
                    gx < width && gy < height && !mask[static_cast<std::size_t>(gy) * width + gx] ? 1 : 0;
            }
            std::fill_n(f.mu.begin() + static_cast<std::ptrdiff_t>(at), W, 0.0);
            std::fill_n(f.sp.begin() + static_cast<std::ptrdiff_t>(at), W, -1.0);
        }
    };
    inRowBands(cells, f.bh, start);
    auto lumaAt = [&](int y, std::size_t x) { return luma(rgba, (f.y0 + y) * width + f.x0 + static_cast<int>(x)); };
    WindowSums sums(f.bw, f.bh, lumaAt);
    auto isFilm = [&](std::size_t k) { return film[k] != 0; };
    // Turns a window's sum, sum of squares and count into mean and spread. With sl = 1200, sq =
    // 120300 and sn = 12 the mean is 100, the variance 10025 - 10000 = 25 and the spread 5.
    // Returns false and leaves the cell untouched when the window holds too little film.
    auto estimate = [&](double sl, double sq, double sn, double minCount, std::size_t k) {
        if (sn < minCount) return false;
        const double mean = sl / sn;
        double var = sq / sn - mean * mean;
        // Rounding can push the difference of two nearly equal numbers just below zero, and the
        // square root would then be NaN.
        if (var < 0) var = 0;
        f.mu[k] = mean;
        f.sp[k] = std::max(std::sqrt(var), 2.0);
        return true;
    };
    // Outlier pass: film further than its spread from its mean at r = 12 is
    // left out of the estimates that decide the field. Only the means of
    // that pass stay.
    sums.each(12, isFilm, [&](std::size_t k, int y, std::size_t x, double sl, double sq, double sn) {
        if (!estimate(sl, sq, sn, 24, k)) return;
        if (film[k] && std::fabs(lumaAt(y, x) - f.mu[k]) > f.sp[k]) film[k] = 0;
        // Marks the cell undecided again, so the passes below can fill it. FilmField::at looks at
        // sp first, so the mean left in mu is not reported by it while sp is negative.
        f.sp[k] = -1.0;
    });
    // The smallest window with enough clean film decides each cell.
    sums.each(5, isFilm, [&](std::size_t k, int, std::size_t, double sl, double sq, double sn) {
        estimate(sl, sq, sn, 12, k);
    });
    // Radius and least film count, in growing order: a wider window is tried only for cells that
    // nearer film could not settle. Cells that fail even the last one keep sp = -1.
    const std::pair<int, double> wider[2] = {{12, 24}, {32, 40}};
    for (const auto& [radius, minCount] : wider) {
        if (std::none_of(f.sp.begin(), f.sp.end(), [](double v) { return v < 0; })) break;
        sums.each(radius, isFilm, [&](std::size_t k, int, std::size_t, double sl, double sq, double sn) {
            // Without this test a wider window would overwrite estimates already made from closer
            // film.
            if (f.sp[k] < 0) estimate(sl, sq, sn, minCount, k);
        });
    }
    return f;
}

// ---- Straddle tests ----------------------------------------------------------------------

namespace {

// The luma of the film within two pixels (square) of the mask, around the
// box grown by 3, in raster order. Whether a pixel is that near is read from
// running counts of the mask, down the columns over five rows and then along
// the row over five columns: a long mark's box holds millions of pixels.
std::vector<float> edgeRing(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box) {
    constexpr int reach = 2;
    const int ax0 = std::max(box.x0 - 3, 0), ax1 = std::min(box.x1 + 3, width - 1);
    const int ay0 = std::max(box.y0 - 3, 0), ay1 = std::min(box.y1 + 3, height - 1);
    std::vector<float> ring;
    if (ax1 < ax0 || ay1 < ay0) return ring;
    // Columns [cx0, cx1] are the ones a row's pixels look at.
    const int cx0 = std::max(ax0 - reach, 0), cx1 = std::min(ax1 + reach, width - 1);
    const auto cols = static_cast<std::size_t>(cx1 - cx0 + 1);
    // For each column, the number of masked pixels among the five rows around the current one,
    // fewer at the image's edges.
    std::vector<int> down(cols, 0);
    auto addRow = [&](int y, int sign) {
        const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * width + cx0;
        for (std::size_t c = 0; c < cols; ++c) down[c] += sign * (row[c] != 0);
    };
    // Loads all but the lowest row of the first window, which the main loop adds itself. With ay0
    // = 10 this adds rows 8 to 11, and the step for y = 10 adds row 12.
    for (int y = std::max(ay0 - reach, 0); y < std::min(ay0 + reach, height); ++y) addRow(y, 1);
    for (int y = ay0; y <= ay1; ++y) {
        if (y + reach < height) addRow(y + reach, 1);
        // Drops the row that has just left the window, but only if it was added before. With ay0 =
        // 10 nothing is dropped at y = 10; at y = 11 row 8 goes.
        if (y - reach - 1 >= 0 && y - reach - 1 >= std::max(ay0 - reach, 0)) addRow(y - reach - 1, -1);
        // The count over columns [x - reach, x + reach], clipped.
        int across = 0;
        // The same scheme along the row: the sum starts one column short, and the first step of
        // the loop below adds the missing one.
        for (int x = ax0 - reach; x < ax0 + reach; ++x)
            if (x >= cx0 && x <= cx1) across += down[static_cast<std::size_t>(x - cx0)];
        for (int x = ax0; x <= ax1; ++x) {
            if (x + reach <= cx1) across += down[static_cast<std::size_t>(x + reach - cx0)];
            if (x - reach - 1 >= cx0) across -= down[static_cast<std::size_t>(x - reach - 1 - cx0)];
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            // A masked pixel has itself in the count, so it needs the separate mask test to stay
            // out of the ring.
            if (!mask[i] && across > 0) ring.push_back(lumaF(rgba, i));
        }
    }
    return ring;
}

// How a box's edge ring divides around the middle of its 10th and 90th
// percentiles: the pixels well below it, well above it and close to it.
struct RingSplit {
    std::size_t n = 0;
    float p10 = 0, p90 = 0;
    // These need not add up to n, since a value between 15 and 20 away from the middle falls in
    // none of them.
    std::size_t lo = 0, hi = 0, mid = 0;
};

// None when the ring is too short to judge or spreads less than minSpread.
std::optional<RingSplit> splitRing(std::vector<float> ring, float minSpread) {
    // The ring comes by value because the percentiles need it sorted, so a caller's own copy keeps
    // its order.
    RingSplit s;
    s.n = ring.size();
    if (s.n < 24) return std::nullopt;
    std::sort(ring.begin(), ring.end());
    s.p10 = ring[s.n / 10];
    s.p90 = ring[9 * s.n / 10];
    if (s.p90 - s.p10 < minSpread) return std::nullopt;
    // With p10 = 60 and p90 = 160 the middle is 110: lo counts values below 90, hi those above
    // 130, and mid those from 95 to 125.
    const float m = (s.p10 + s.p90) * 0.5f;
    for (float v : ring) {
        if (v < m - 20) ++s.lo;
        if (v > m + 20) ++s.hi;
        if (std::fabs(v - m) <= 15) ++s.mid;
    }
    return s;
}

}  // namespace

std::optional<std::string> straddleLine(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box) {
    const int bw = box.x1 - box.x0 + 1, bh = box.y1 - box.y0 + 1;
    // The size floor holds unless the environment setting is "0". It comes before the ring is
    // gathered, so small components cost almost nothing.
    if (!envIs("DERODEDO_STRADDLE_FLOOR", "0")) {
        if (std::min(bw, bh) < 8 || box.area < 50) return std::nullopt;
    }
    const auto split = splitRing(edgeRing(rgba, width, height, mask, box), 60);
    if (!split) return std::nullopt;
    const auto [n, p10, p90, lo, hi, mid] = *split;
    // Two tones need a fifth of the ring on each side and under 15% in between. For n = 100, lo =
    // 20, hi = 20 and mid = 14 pass, while mid = 15 fails. A gradual slope fills the middle and is
    // turned down here.
    if (!(lo >= n / 5 && hi >= n / 5 && mid * 100 < n * 15)) return std::nullopt;
    return "straddle: box " + std::to_string(box.x0) + "," + std::to_string(box.y0) + " " + std::to_string(bw) + "x" +
           std::to_string(bh) + " ring " + std::to_string(n) + " px, p10-p90 " +
           std::to_string(static_cast<long long>(p10)) + "-" + std::to_string(static_cast<long long>(p90)) + ", lo " +
           std::to_string(lo) + " hi " + std::to_string(hi) + " -> LaMa";
}

// Leaves the whole decision to straddleLine, so the answer and the logged line cannot disagree.
bool straddlesEdge(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box, bool quiet) {
    const auto line = straddleLine(rgba, width, height, mask, box);
    if (line && !quiet) dlog(*line);
    return line.has_value();
}

bool straddlesEdgeNoFloor(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box) {
    const auto split = splitRing(edgeRing(rgba, width, height, mask, box), 40);
    if (!split) return false;
    const RingSplit& s = *split;
    // For n = 100 this asks for 15 on each side and fewer than 30 in the middle, on a ring whose
    // percentiles lie at least 40 apart. Products of integers avoid rounding the shares down on
    // short rings.
    return s.lo * 100 >= s.n * 15 && s.hi * 100 >= s.n * 15 && s.mid * 100 < s.n * 30;
}

// ---- Core radius ----------------------------------------------------------------------------

int coreRadius(int k, const std::vector<Box>& boxes, const std::vector<int>& indices,
               const std::vector<int>& componentOf, int width) {
    // An unknown component has radius 0, the same answer as one with no pixels in its box.
    if (k < 0 || static_cast<std::size_t>(k) >= boxes.size()) return 0;
    const Box& b = boxes[static_cast<std::size_t>(k)];
    const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    // Larger than any distance possible inside the box, so a pixel not yet reached never wins a
    // minimum.
    const int inf = bw + bh + 2;
    std::vector<int> g(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh), 0);
    // indices and componentOf run in parallel: entry e of one gives the pixel, entry e of the
    // other its component.
    for (std::size_t e = 0; e < indices.size(); ++e) {
        if (componentOf[e] != k) continue;
        const int x = indices[e] % width - b.x0, y = indices[e] / width - b.y0;
        if (x < 0 || y < 0 || x >= bw || y >= bh) continue;
        g[static_cast<std::size_t>(y) * bw + x] = inf;
    }
    auto at = [&](int x, int y) { return g[static_cast<std::size_t>(y) * bw + x]; };
    // First of two sweeps that give the exact 4-neighbour distance. This one carries distances
    // from above and from the left, so it must run in raster order; positions off the box count as
    // 0, that is, outside.
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            int& d = g[static_cast<std::size_t>(y) * bw + x];
            if (d == 0) continue;
            const int up = y > 0 ? at(x, y - 1) : 0;
            const int left = x > 0 ? at(x - 1, y) : 0;
            d = std::min({d, up + 1, left + 1});
        }
    int best = 0;
    // The reverse sweep brings in the distances from below and from the right, after which each
    // value is final and best can be taken at once. A full 3 x 3 component ends with 1 along its
    // rim and 2 in the centre, so the result is 2.
    for (int y = bh - 1; y >= 0; --y)
        for (int x = bw - 1; x >= 0; --x) {
            int& d = g[static_cast<std::size_t>(y) * bw + x];
            if (d == 0) continue;
            const int down = y < bh - 1 ? at(x, y + 1) : 0;
            const int right = x < bw - 1 ? at(x + 1, y) : 0;
            d = std::min({d, down + 1, right + 1});
            best = std::max(best, d);
        }
    return best;
}

// ---- Texture around a mark -----------------------------------------------------------------

bool ResidualRun::isTexture() const {
    constexpr double kTextureCorrelation = 0.6;
    // The counts guard the divisions below as well as the reliability of the result. Residuals
    // that are all zero have no variance to divide by.
    if (n < 100 || nAcross < 50 || nDown < 50 || sq <= 0) return false;
    const double variance = sq / static_cast<double>(n);
    // Mean product of neighbours over mean square, taking the stronger direction so that texture
    // running one way is found too. With sq = 800 over n = 200 the variance is 4, and a mean
    // product across of 2.8 gives 0.7, which is texture.
    const double rho = std::max(across / static_cast<double>(nAcross), down / static_cast<double>(nDown)) / variance;
    return rho > kTextureCorrelation;
}

namespace {

// Adds one window's residuals to sums, so several windows can be pooled before they are judged.
// The early returns leave sums as it was. The corners are inclusive and must already be clipped to
// the image.
void addResidualSums(const Bytes& rgba, int width, const Mask& mask, const Mask& notFilm, int x0, int y0, int x1,
                     int y1, ResidualRun& sums) {
    const int W = x1 - x0 + 1, H = y1 - y0 + 1;
    if (W < 8 || H < 8) return;
    std::vector<double> level(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t k = (static_cast<std::size_t>(y0 + y) * width + x0 + x) * 4;
            level[static_cast<std::size_t>(y) * W + x] = (rgba[k] + rgba[k + 1] + rgba[k + 2]) / 3.0;
        }
    std::vector<double> residual = level;
    boxBlurThrice(residual, W, H, 1);
    // What remains is the detail finer than the blur: the level minus its own smoothed copy.
    for (std::size_t g = 0; g < residual.size(); ++g) residual[g] = level[g] - residual[g];
    // Film within reach of picture finer than grain (an edge, a thin line,
    // a speck) is left out: the smooth tone bends there, and its residuals
    // run on as texture's do. Picture lies beyond four times grain's
    // strength, read from the lower quartile of the film's residuals.
    constexpr int kReach = 10;
    std::vector<std::uint8_t> clear(residual.size(), 0);
    std::vector<double> spread;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t p = static_cast<std::size_t>(y0 + y) * width + x0 + x;
            if (mask[p] || notFilm[p]) continue;
            clear[static_cast<std::size_t>(y) * W + x] = 1;
            spread.push_back(std::fabs(residual[static_cast<std::size_t>(y) * W + x]));
        }
    if (spread.size() < 100) return;
    const auto quartile = spread.begin() + static_cast<std::ptrdiff_t>(spread.size() / 4);
    std::nth_element(spread.begin(), quartile, spread.end());
    // A quartile of 0.6372 stands for a strength of 2 and gives a limit of 9. The added 1 keeps
    // the limit above zero when the film is so even that the quartile is 0.
    const double limit = 4 * *quartile / 0.3186 + 1;
    // The strong residuals are gathered from the full clear map before the loop below thins it.
    // Thinning first would hide some of the picture that its neighbours must be kept away from.
    NearCounts picture(0, 0, W, H);
    picture.build([&](int x, int y) {
        const std::size_t g = static_cast<std::size_t>(y) * W + x;
        return clear[g] && std::fabs(residual[g]) > limit;
    });
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t& c = clear[static_cast<std::size_t>(y) * W + x];
            if (c && picture.near(x, y, kReach)) c = 0;
        }
    sums.add(
        W, H, [&](std::size_t g) { return residual[g]; }, [&](std::size_t g) { return clear[g] != 0; });
}

}  // namespace

bool ringIsTexture(const Bytes& rgba, int width, int height, const Mask& mask, const Mask& notFilm, const Box& box,
                   std::span<const int> pixels) {
    constexpr int kMargin = 24;
    // A long or sprawling mark is measured in a few windows along it, not
    // over its whole box, most of which lies far from it.
    constexpr int kSide = 2 * kMargin + 128;
    // The counts of all windows go into one ResidualRun, so film too scarce in one window can
    // still add up to enough across them.
    constexpr std::size_t kWindows = 4;
    ResidualRun sums;
    const auto window = [&](int cx0, int cy0, int cx1, int cy1) {
        addResidualSums(rgba, width, mask, notFilm, std::max(cx0 - kMargin, 0), std::max(cy0 - kMargin, 0),
                        std::min(cx1 + kMargin, width - 1), std::min(cy1 + kMargin, height - 1), sums);
    };
    // With kSide = 176 a box is measured whole when both its sides are at most 304 pixels.
    if ((box.x1 - box.x0 + 1) + 2 * kMargin <= 2 * kSide && (box.y1 - box.y0 + 1) + 2 * kMargin <= 2 * kSide) {
        window(box.x0, box.y0, box.x1, box.y1);
    } else if (!pixels.empty()) {
        const std::size_t count = std::min(kWindows, pixels.size());
        for (std::size_t i = 0; i < count; ++i) {
            // Picks the middle of each of count equal shares of the list: for 800 pixels and four
            // windows, entries 100, 300, 500 and 700. With fewer than four pixels, each gets one
            // window.
            const int p = pixels[(2 * i + 1) * pixels.size() / (2 * count)];
            const int x = p % width, y = p / width;
            // The corners lie 64 from the pixel, and window adds the margin of 24, so the area
            // reaches 88 each way before clipping.
            window(x - kSide / 2 + kMargin, y - kSide / 2 + kMargin, x + kSide / 2 - kMargin, y + kSide / 2 - kMargin);
        }
    }
    return sums.isTexture();
}

// ---- Flat surround --------------------------------------------------------------------------

bool surroundIsFlat(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box) {
    const int ex0 = std::max(box.x0 - 24, 0), ex1 = std::min(box.x1 + 24, width - 1);
    const int ey0 = std::max(box.y0 - 24, 0), ey1 = std::min(box.y1 + 24, height - 1);
    const int extent = (ex1 - ex0) + (ey1 - ey0);
    // The step grows with the box to bound the work: an extent of 1024 is read every 4th pixel.
    const int s = extent < 512 ? 2 : extent / 256;
    std::vector<double> structure, grain;
    auto masked = [&](int x, int y) { return mask[static_cast<std::size_t>(y) * width + x] != 0; };
    for (int y = ey0; y <= ey1; y += s) {
        for (int x = ex0; x <= ex1; x += s) {
            if (masked(x, y)) continue;
            const int nx[4] = {std::min(x + 8, width - 1), std::max(x - 8, 0), x, x};
            const int ny[4] = {y, y, std::min(y + 8, height - 1), std::max(y - 8, 0)};
            double sum = 0;
            int cnt = 0;
            for (int k = 0; k < 4; ++k) {
                if (masked(nx[k], ny[k])) continue;
                sum += luma(rgba, ny[k] * width + nx[k]);
                ++cnt;
            }
            // Structure is how far a pixel lies from the mean of its unmasked neighbours 8 pixels
            // away. Averaging up to four of them cancels an even slope, so what counts is tone
            // that bends or breaks.
            if (cnt > 0) structure.push_back(std::fabs(luma(rgba, y * width + x) - sum / cnt));
        }
        // Stops one short of ex1 because each sample also reads x + 1. Adjacent pixels share
        // nearly the same tone, so their difference is mostly grain.
        for (int x = ex0; x < ex1; x += s) {
            if (masked(x, y) || masked(x + 1, y)) continue;
            grain.push_back(std::fabs(luma(rgba, y * width + x) - luma(rgba, y * width + x + 1)));
        }
    }
    if (structure.size() < 64 || grain.size() < 64) return false;
    std::sort(structure.begin(), structure.end());
    std::sort(grain.begin(), grain.end());
    const double sv = structure[static_cast<std::size_t>(0.9 * static_cast<double>(structure.size()))];
    const double gv = grain[static_cast<std::size_t>(0.9 * static_cast<double>(grain.size()))];
    // Flat means that the 90th percentile of the differences over distance stays below that
    // between direct neighbours. The comparison is strict, so a surround where both are zero is
    // not reported as flat.
    return sv < gv;
}

// ---- Surround structure ----------------------------------------------------------------------

SurroundStructure surroundStructure(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box) {
    constexpr int kReach = 16, kBlock = 9;
    const int ex0 = std::max(box.x0 - kReach, 0), ex1 = std::min(box.x1 + kReach, width - 1);
    const int ey0 = std::max(box.y0 - kReach, 0), ey1 = std::min(box.y1 + kReach, height - 1);
    // A large box is read every s-th pixel: the smooth tone's slopes and
    // the grain then come from a coarser grid, as the blocks do.
    const int s = std::max(1, ((ex1 - ex0) + (ey1 - ey0)) / 512);
    const int W = (ex1 - ex0) / s + 1, H = (ey1 - ey0) / s + 1;
    if (W < 12 || H < 12) return {};
    const std::size_t n = static_cast<std::size_t>(W) * H;
    std::vector<float> lum(n), film(n);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(ey0 + y * s) * width + ex0 + x * s;
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            // Masked cells have weight 0 and luma 0, so they add nothing to either blur, and the
            // ratio of the two is the mean of the film alone.
            film[g] = mask[i] ? 0.0f : 1.0f;
            lum[g] = mask[i] ? 0.0f : lumaF(rgba, i);
        }
    // The smooth tone: the film's luma blurred over 2 px, normalised over
    // the film so that the mask does not darken it.
    std::vector<float> num = boxBlur(boxBlur(lum, W, H, 2), W, H, 2), den = boxBlur(boxBlur(film, W, H, 2), W, H, 2);
    std::vector<double> grain, slope;
    grain.reserve(n);
    slope.reserve(n);
    std::vector<double> xx(n, 0.0), yy(n, 0.0), xy(n, 0.0);
    std::vector<std::uint8_t> used(n, 0);
    auto smooth = [&](std::size_t g) { return num[g] / den[g]; };
    for (int y = 1; y + 1 < H; ++y)
        for (int x = 1; x + 1 < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            // All four neighbours must be film, because smooth() divides by the blurred film
            // weight at each of them. A film cell always has itself in its window, so that weight
            // is above zero.
            if (!film[g] || !film[g - 1] || !film[g + 1] || !film[g - W] || !film[g + W]) continue;
            // The difference of two independent values spreads √2 times as widely as either one,
            // so dividing by it gives the grain of a single pixel.
            grain.push_back(std::fabs(lum[g] - lum[g + 1]) / std::sqrt(2.0));
            const double gx = (smooth(g + 1) - smooth(g - 1)) / 2, gy = (smooth(g + W) - smooth(g - W)) / 2;
            // The gradient is per grid cell; dividing by the step turns it into a slope per image
            // pixel.
            slope.push_back(std::hypot(gx, gy) / s);
            xx[g] = gx * gx, yy[g] = gy * gy, xy[g] = gx * gy;
            used[g] = 1;
        }
    // grain and slope gain an element together, so this check also covers the slope percentiles
    // below.
    if (grain.size() < 64) return {};
    const auto median = grain.begin() + static_cast<std::ptrdiff_t>(grain.size() / 2);
    std::nth_element(grain.begin(), median, grain.end());
    // The floor of 0.5 stops nearly grainless film from blowing up strength and peak, which are
    // divided by it.
    const double sigma = std::max(1.4826 * *median, 0.5);
    const auto p90 = slope.begin() + static_cast<std::ptrdiff_t>(slope.size() * 9 / 10);
    std::nth_element(slope.begin(), p90, slope.end());
    SurroundStructure r;
    r.strength = *p90 / sigma;
    // Selecting again in the reordered slopes is fine, as only their order has changed.
    const auto p98 = slope.begin() + static_cast<std::ptrdiff_t>(slope.size() * 49 / 50);
    std::nth_element(slope.begin(), p98, slope.end());
    r.peak = *p98 / sigma;
    double weighted = 0, weight = 0;
    for (int by = 0; by < H; by += kBlock)
        for (int bx = 0; bx < W; bx += kBlock) {
            double a = 0, b = 0, c = 0;
            int m = 0;
            for (int y = by; y < std::min(by + kBlock, H); ++y)
                for (int x = bx; x < std::min(bx + kBlock, W); ++x) {
                    const std::size_t g = static_cast<std::size_t>(y) * W + x;
                    if (!used[g]) continue;
                    a += xx[g], b += yy[g], c += xy[g];
                    ++m;
                }
            // A block needs at least 27 usable cells of its 81. One without any slope has no
            // direction and would divide by zero.
            if (m < kBlock * kBlock / 3 || a + b <= 0) continue;
            // 1 when the gradients share one axis, 0 when they favour none. With a = 10, b = 0, c
            // = 0 it is 1; with a = b = 5 and c = 0 it is 0; with a = b = c = 5, a diagonal, it is
            // 1 again. Opposite gradients do not cancel, because the sums hold products.
            const double coherence = std::sqrt((a - b) * (a - b) + 4 * c * c) / (a + b);
            weighted += coherence * (a + b);
            weight += a + b;
        }
    r.coherence = weight > 0 ? weighted / weight : 0;
    return r;
}

// ---- Soft ramp -------------------------------------------------------------------------------

bool ringIsSoftRamp(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box) {
    const int ax0 = std::max(box.x0 - 24, 0), ax1 = std::min(box.x1 + 24, width - 1);
    const int ay0 = std::max(box.y0 - 24, 0), ay1 = std::min(box.y1 + 24, height - 1);
    const int W = ax1 - ax0 + 1, H = ay1 - ay0 + 1;
    if (W < 7 || H < 7) return false;
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    std::vector<float> plane(n);
    Mask m(n);
    std::vector<float> values;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int i = (ay0 + y) * width + ax0 + x;
            const std::size_t k = static_cast<std::size_t>(y) * W + x;
            plane[k] = static_cast<float>(luma(rgba, i));
            m[k] = mask[static_cast<std::size_t>(i)];
            if (!m[k]) values.push_back(plane[k]);
        }
    if (values.size() <= 200) return false;
    std::sort(values.begin(), values.end());
    const std::size_t nv = values.size();
    // Less than 40 between the 10th and 90th percentiles is no wide tonal range, and the blur is
    // then not needed.
    if (values[9 * nv / 10] - values[nv / 10] < 40) return false;
    // The blur takes the grain down first, since otherwise its pixel-to-pixel jumps would be read
    // as steep gradients.
    const std::vector<float> b = boxBlur(boxBlur(plane, W, H, 2), W, H, 2);
    std::vector<float> grads;
    for (int y = 1; y <= H - 2; ++y)
        for (int x = 1; x <= W - 2; ++x) {
            const std::size_t k = static_cast<std::size_t>(y) * W + x;
            if (m[k]) continue;
            const float gx = b[k + 1] - b[k - 1];
            const float gy = b[k + W] - b[k - W];
            // The differences span two pixels, hence the half: gx = 6 and gy = 8 give a slope of 5
            // per pixel.
            grads.push_back(0.5f * std::sqrt(gx * gx + gy * gy));
        }
    if (grads.size() <= 100) return false;
    std::sort(grads.begin(), grads.end());
    // A ramp is soft when nine tenths of its slopes are about 6 per pixel or less, so a few
    // steeper spots do not rule it out.
    return grads[9 * grads.size() / 10] <= 6.0f;
}

}  // namespace derodedo::Inpainter
