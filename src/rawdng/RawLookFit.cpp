// Learning the host raw editor's look from a rendering of the same film:
// place the rendering on the plane (an edge-correlation search, or the
// render's map), check by rank correlation that both show one picture, then
// fit monotone curves by median and isotonic regression and, for colour, a
// least-squares mix with output curves.

#include "rawdng/RawLook.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "rawdng/RawNegative.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <numeric>
#include <string>

namespace derodedo {
namespace {

// The plane and the preview are both compared on this many columns, so entry k of one edge map
// covers the same part of the picture as entry k of the other.
constexpr int kGridColumns = 256;
// Search steps as fractions of the box's longer side, coarse to fine: a side of 1000 cells is
// moved by 15, 5, 2 and then 0.7 cells.
constexpr double kSteps[] = {0.015, 0.005, 0.002, 0.0007};
// Bounds the rounds at each step size. With ten changes a round and four step sizes, a search
// costs at most 1600 scores.
constexpr int kMaxRounds = 40;
constexpr double kTravel = 0.08;
// A change has to gain more than this, so that rounding noise alone cannot keep the rounds going.
constexpr double kImprovement = 0.00001;
// The least edge correlation accepted after the box search. A placement by the render's map is not
// held to it.
constexpr double kPlacementNeeded = 0.35;
constexpr double kRankNeeded = 0.3;
// Limit on the mean spread between the largest and smallest channel of the rendering, about 7.7 of
// 255 levels. Below it the film is fitted as black and white.
constexpr double kGrayChroma = 0.03;
// In 8-bit levels, the unit of Fit::error. A fit at or above it is dropped.
constexpr double kErrorAccepted = 25;
// Curve entries with fewer pairs get no median of their own and are filled in from their
// neighbours.
constexpr int kMinPairs = 10;
// The least rise between neighbouring curve entries. Over all 255 steps it adds at most 0.00255,
// well under one 8-bit level.
constexpr float kRise = 0.00001f;

// The arguments must match the format string, because they go straight to snprintf. Text beyond
// 255 characters is cut off.
template <typename... A>
std::string format(const char* f, A... a) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

// A box on the reduced plane, in cells rather than plane pixels. It is fractional, so the search
// can move it by less than a cell. The exact comparison tells whether the search moved it at all.
struct BoxF {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const BoxF&) const = default;
};

// The plane cut into u x u cells of mean soft values.
struct Reduced {
    // Whole cells only: a plane 1003 pixels wide with u = 4 gives 250 cells, and the last 3
    // columns are left out.
    int w = 0, h = 0;
    std::vector<float> rgb;  // 3 a cell
    std::vector<float> lum;

    // Bilinear at (column - 0.5, row - 0.5), clamped to the plane.
    template <typename Get>
    double sample(double col, double row, Get get) const {
        // Cell centres lie at half positions: column 2.5 reads cell 2 alone, while column 3.0 is
        // halfway between cells 2 and 3. Points outside the plane repeat its border.
        double x = std::clamp(col - 0.5, 0.0, static_cast<double>(w - 1));
        double y = std::clamp(row - 0.5, 0.0, static_cast<double>(h - 1));
        // Clamping lets a NaN through, and converting one to int is undefined, so it has to be
        // replaced before the index is taken.
        if (!std::isfinite(x)) x = 0;
        if (!std::isfinite(y)) y = 0;
        // Stops one short of the last cell so that i + 1 exists. At the right border x is w - 1, i
        // is w - 2 and fx is 1, which yields the last cell. This needs at least 2 x 2 cells, which
        // `fit` checks first.
        const int i = std::min(w - 2, static_cast<int>(std::floor(x)));
        const int j = std::min(h - 2, static_cast<int>(std::floor(y)));
        const double fx = x - i, fy = y - j;
        const double a = get(j * w + i), b = get(j * w + i + 1), c = get((j + 1) * w + i), d = get((j + 1) * w + i + 1);
        return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
    }
};

// Averages each u x u block, so that the plane is about as fine as the preview and grain weighs
// less in the comparison.
Reduced reduce(const RawNegative& plane, int u) {
    Reduced r;
    r.w = plane.width / u;
    r.h = plane.height / u;
    r.rgb.assign(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(std::max(r.h, 0)) * 3, 0.0f);
    r.lum.assign(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(std::max(r.h, 0)), 0.0f);
    const double area = static_cast<double>(u) * u;
    // Rows can run in parallel because each one writes only its own cells of `rgb` and `lum`.
    dispatch::concurrentPerform(static_cast<std::size_t>(std::max(r.h, 0)), [&](std::size_t jj) {
        const int j = static_cast<int>(jj);
        for (int i = 0; i < r.w; ++i) {
            double s[3] = {0, 0, 0};
            for (int y = j * u; y < (j + 1) * u; ++y)
                for (int x = i * u; x < (i + 1) * u; ++x) {
                    const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(plane.width) + static_cast<std::size_t>(x);
                    for (int c = 0; c < 3; ++c) s[c] += plane.soft(p, c);
                }
            const std::size_t q = static_cast<std::size_t>(j) * static_cast<std::size_t>(r.w) + static_cast<std::size_t>(i);
            for (int c = 0; c < 3; ++c) r.rgb[q * 3 + static_cast<std::size_t>(c)] = static_cast<float>(s[c] / area);
            r.lum[q] = (r.rgb[q * 3] + r.rgb[q * 3 + 1] + r.rgb[q * 3 + 2]) / 3;
        }
    });
    return r;
}

// Gradient strength, shifted and scaled to mean 0 and deviation 1. The mean product of two such
// maps is therefore their correlation, whatever the contrast of either picture.
std::vector<double> edges(const std::vector<double>& v, int w, int h) {
    // The outermost rows and columns have no neighbours on both sides and keep a gradient of 0,
    // but they still count in the mean and deviation.
    std::vector<double> e(v.size(), 0.0);
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            const double dx = v[p + 1] - v[p - 1];
            const double dy = v[p + static_cast<std::size_t>(w)] - v[p - static_cast<std::size_t>(w)];
            e[p] = std::sqrt(dx * dx + dy * dy);
        }
    if (e.empty()) return e;
    double mean = 0;
    for (double x : e) mean += x;
    mean /= static_cast<double>(e.size());
    double var = 0;
    for (double x : e) var += (x - mean) * (x - mean);
    // A flat picture has deviation 0. The floor turns 0 / 0 into plain zeros, so such a picture
    // scores 0.
    const double sd = std::max(std::sqrt(var / static_cast<double>(e.size())), 0.000000001);
    for (double& x : e) x = (x - mean) / sd;
    return e;
}

// Where a rendering point lands on the reduced plane.
struct Mapper {
    int orientation = 1;
    double angle = 0;  // radians
    // Computed once from `angle` by the caller and kept here, since the mapper runs several times
    // for every grid cell. The three fields must be set together.
    double cosA = 1, sinA = 0;
    int u = 1;
    // Points at the caller's function, which has to outlive the mapper. It may be null or empty,
    // and then the box decides.
    const RawLook::Place* place = nullptr;

    std::pair<double, double> operator()(const BoxF& b, double x, double y) const {
        // With a map, the box, orientation and angle play no part. The map answers in plane
        // pixels, so dividing by u gives cells.
        if (place && *place) {
            const auto [c, r] = (*place)(x, y);
            return {c / u, r / u};
        }
        double a = x, bb = y;
        // Turns a position in the upright rendering back to the unrotated box. For 6 the
        // rendering's top left (0, 0) becomes (0, 1), the bottom left of the box; for 8 it becomes
        // (1, 0), the top right.
        switch (orientation) {
            case 3: a = 1 - x; bb = 1 - y; break;
            case 6: a = y; bb = 1 - x; break;
            case 8: a = 1 - y; bb = x; break;
            default: break;
        }
        // Turns about the box centre. The offsets are scaled to cells before the rotation;
        // rotating the fractions instead would skew a box that is not square.
        if (angle != 0) {
            return {b.x + b.w / 2 + cosA * (a - 0.5) * b.w - sinA * (bb - 0.5) * b.h,
                    b.y + b.h / 2 + sinA * (a - 0.5) * b.w + cosA * (bb - 0.5) * b.h};
        }
        return {b.x + a * b.w, b.y + bb * b.h};
    }
};

// Entry k of both lists belongs to the same preview pixel: the plane's soft value there and the
// rendering's value scaled to 0..1.
struct Pairs {
    std::vector<std::array<double, 3>> positive;
    std::vector<std::array<double, 3>> rendering;

    // Ranks ignore the shape of a rising tone curve, so the unknown look hardly lowers this for
    // the same picture, while a different picture loses the order of its brightnesses.
    double rank() const {
        std::vector<double> a(positive.size()), b(positive.size());
        for (std::size_t k = 0; k < positive.size(); ++k) {
            a[k] = (positive[k][0] + positive[k][1] + positive[k][2]) / 3;
            b[k] = (rendering[k][0] + rendering[k][1] + rendering[k][2]) / 3;
        }
        return RawLook::spearman(a, b);
    }
};

// Ties one plane and one preview to a mapping, so that boxes can be compared by `score` and turned
// into samples by `pairs`. It only refers to the plane and the preview, which must outlive it.
struct Fitter {
    const Reduced& plane;
    const RawLook::Preview& preview;
    Mapper map;
    int rows = 16;
    // The normalised edges of the preview grid, kGridColumns x rows entries. `score` indexes them
    // by its own grid, so `rows` has to be the value they were made with.
    std::vector<double> renderEdges;

    // Reads the plane as the preview would show it if `b` were right, then correlates the edges of
    // the two grids. The result lies within -1..1, apart from rounding.
    double score(const BoxF& b) const {
        std::vector<double> v(static_cast<std::size_t>(kGridColumns) * static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < kGridColumns; ++c) {
                double s = 0;
                // Four points per grid cell stand in for its average, where a single point would
                // pick up more grain.
                for (const double dy : {0.25, 0.75})
                    for (const double dx : {0.25, 0.75}) {
                        const auto [col, row] = map(b, (c + dx) / kGridColumns, (r + dy) / rows);
                        s += plane.sample(col, row, [&](int q) { return plane.lum[static_cast<std::size_t>(q)]; });
                    }
                v[static_cast<std::size_t>(r) * kGridColumns + static_cast<std::size_t>(c)] = s / 4;
            }
        const auto e = edges(v, kGridColumns, rows);
        double sum = 0;
        for (std::size_t k = 0; k < e.size(); ++k) sum += e[k] * renderEdges[k];
        return e.empty() ? 0 : sum / static_cast<double>(e.size());
    }

    Pairs pairs(const BoxF& b) const {
        Pairs out;
        const int W = preview.width, H = preview.height;
        // Steps over pixels to keep at most roughly 400000 pairs. A 2048 x 1365 preview gives a
        // root of 2.64, so s = 3 and 683 x 455 = 310765 pairs.
        const int s = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(W) * H / 400000.0))));
        for (int row = 0; row < H; row += s)
            for (int col = 0; col < W; col += s) {
                // The half pixel aims at pixel centres, matching the cell centres in `sample`.
                const auto [x, y] = map(b, (col + 0.5) / W, (row + 0.5) / H);
                std::array<double, 3> pos;
                for (int c = 0; c < 3; ++c)
                    pos[static_cast<std::size_t>(c)] = plane.sample(
                        x, y, [&](int q) { return plane.rgb[static_cast<std::size_t>(q) * 3 + static_cast<std::size_t>(c)]; });
                const std::uint8_t* px = preview.rgb.data() +
                                         (static_cast<std::size_t>(row) * static_cast<std::size_t>(W) + static_cast<std::size_t>(col)) * 3;
                out.positive.push_back(pos);
                out.rendering.push_back({px[0] / 255.0, px[1] / 255.0, px[2] / 255.0});
            }
        return out;
    }
};

// Monotone curves from pairs: per input entry the median output, pooled
// where they fall, flat at the ends, interpolated between, strictly rising.
std::array<RawLook::Curve, 3> curves(const std::vector<std::array<double, 3>>& x,
                                     const std::vector<std::array<double, 3>>& y, int channels = 3) {
    std::array<RawLook::Curve, 3> out;
    // Channels that are not asked for, or that have too few pairs, keep the identity curve.
    out.fill(RawLook::identity());
    // A joint histogram, input entry by row and output level by column, from which medians are
    // read without sorting the pairs.
    std::vector<std::uint32_t> table(256 * 256);
    for (int ch = 0; ch < channels; ++ch) {
        const std::size_t c = static_cast<std::size_t>(ch);
        std::fill(table.begin(), table.end(), 0u);
        std::array<std::uint32_t, 256> counts{};
        for (std::size_t k = 0; k < x.size(); ++k) {
            // Inputs are cut into 256 bins whose centres are the curve's entries, while outputs
            // are rounded to 8-bit levels. Both an input and an output of 0.5 land on 128.
            const double fi = std::floor(x[k][c] * 256), fo = std::floor(y[k][c] * 255 + 0.5);
            // Written as a negated comparison so that a NaN also goes to entry 0 and is never
            // converted to int.
            const int i = !(fi > 0) ? 0 : (fi >= 255 ? 255 : static_cast<int>(fi));
            const int o = !(fo > 0) ? 0 : (fo >= 255 ? 255 : static_cast<int>(fo));
            ++table[static_cast<std::size_t>(i) * 256 + static_cast<std::size_t>(o)];
            ++counts[static_cast<std::size_t>(i)];
        }
        struct Block {
            double sum, weight;
            int first, last;
        };
        std::vector<Block> blocks;
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t n = counts[static_cast<std::size_t>(i)];
            if (n < static_cast<std::uint32_t>(kMinPairs)) continue;
            // The median is the first level at which half the pairs, rounded up, are reached: the
            // 6th of 11, or the 5th of 10.
            const std::uint32_t half = (n + 1) / 2;
            std::uint32_t run = 0;
            int level = 255;
            for (int o = 0; o < 256; ++o) {
                run += table[static_cast<std::size_t>(i) * 256 + static_cast<std::size_t>(o)];
                if (run >= half) {
                    level = o;
                    break;
                }
            }
            // `sum` holds value times pair count, so sum / weight stays the weighted mean however
            // many blocks are merged.
            blocks.push_back({level / 255.0 * n, static_cast<double>(n), i, i});
            // Pool adjacent violators, stepping back after each merge.
            while (blocks.size() > 1) {
                Block& b = blocks[blocks.size() - 1];
                Block& a = blocks[blocks.size() - 2];
                // Blocks already in order end the loop. Otherwise they merge: 0.6 from 10 pairs
                // before 0.4 from 30 pairs gives 18 / 40 = 0.45, which is then checked against the
                // block before it.
                if (a.sum / a.weight <= b.sum / b.weight) break;
                a.sum += b.sum;
                a.weight += b.weight;
                a.last = b.last;
                blocks.pop_back();
            }
        }
        // No entry had enough pairs, so there is nothing to interpolate from.
        if (blocks.empty()) continue;
        std::array<double, 256> value;
        std::array<bool, 256> has{};
        for (const Block& b : blocks)
            for (int i = b.first; i <= b.last; ++i)
                if (counts[static_cast<std::size_t>(i)] >= static_cast<std::uint32_t>(kMinPairs)) {
                    // A merged block can span entries with too few pairs. Those stay unmarked and
                    // are interpolated below.
                    value[static_cast<std::size_t>(i)] = b.sum / b.weight;
                    has[static_cast<std::size_t>(i)] = true;
                }
        int firstValued = -1, lastValued = -1;
        for (int i = 0; i < 256; ++i)
            if (has[static_cast<std::size_t>(i)]) {
                if (firstValued < 0) firstValued = i;
                lastValued = i;
            }
        RawLook::Curve& curve = out[c];
        int previous = firstValued;
        for (int i = 0; i < 256; ++i) {
            double v;
            if (i <= firstValued) {
                v = value[static_cast<std::size_t>(firstValued)];
            } else if (i >= lastValued) {
                v = value[static_cast<std::size_t>(lastValued)];
            } else if (has[static_cast<std::size_t>(i)]) {
                v = value[static_cast<std::size_t>(i)];
                previous = i;
            } else {
                // The search ends in time because i lies before `lastValued`, which is marked.
                int next = i + 1;
                while (!has[static_cast<std::size_t>(next)]) ++next;
                // With 0.2 at entry 10 and 0.4 at entry 14, entry 11 has f = 0.25 and becomes
                // 0.25.
                const double f = static_cast<double>(i - previous) / (next - previous);
                v = value[static_cast<std::size_t>(previous)] * (1 - f) + value[static_cast<std::size_t>(next)] * f;
            }
            curve[static_cast<std::size_t>(i)] = static_cast<float>(v);
        }
        // Each entry is compared with its already raised predecessor, so the order from low to
        // high matters. Pooled and end stretches thus rise slightly, and a stretch at 1.0 ends a
        // little above 1.
        for (int i = 1; i < 256; ++i)
            curve[static_cast<std::size_t>(i)] = std::max(curve[static_cast<std::size_t>(i)],
                                                          curve[static_cast<std::size_t>(i) - 1] + kRise);
    }
    return out;
}

// Takes an actual sample without interpolating: f = 0.5 of 5 values is the third smallest. The
// list is passed by value because it is sorted here, and the limit on the index keeps f = 1 in
// range.
double quantile(std::vector<double> v, double f) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(std::floor(f * static_cast<double>(v.size()))))];
}

// Logs the spread of both grey lists, five points of the curve and the count of far-off pairs,
// only when the environment variable is exactly "1". It changes nothing in the fit.
void grayDebug(const RawLook::Curve& V, const std::vector<double>& pos, const std::vector<double>& rend) {
    const char* knob = std::getenv("DERODEDO_LOOK_DEBUG");
    if (!knob || std::strcmp(knob, "1") != 0) return;
    auto five = [](const std::vector<double>& v) {
        return format("%.2f %.2f %.2f %.2f %.2f", quantile(v, 0.05), quantile(v, 0.25), quantile(v, 0.5),
                      quantile(v, 0.75), quantile(v, 0.95));
    };
    dlog("rawlook-debug: P lum 5/25/50/75/95 " + five(pos) + "; T " + five(rend));
    dlog(format("rawlook-debug: curve k at 0/.25/.5/.75/1: %.2f %.2f %.2f %.2f %.2f  bins %d", RawLook::eval(V, 0),
                RawLook::eval(V, 0.25), RawLook::eval(V, 0.5), RawLook::eval(V, 0.75), RawLook::eval(V, 1), RawLook::n));
    std::size_t off = 0;
    for (std::size_t k = 0; k < pos.size(); ++k)
        if (std::fabs(RawLook::eval(V, pos[k]) - rend[k]) > 0.3) ++off;
    dlog("rawlook-debug: " + std::to_string(off) + " of " + std::to_string(pos.size()) + " pairs off by more than 0.3");
}

}  // namespace

double RawLook::pearson(std::span<const double> a, std::span<const double> b) {
    const std::size_t n = a.size();
    // Empty input, or a `b` shorter than `a`, counts as no correlation. Extra entries in `b` are
    // ignored.
    if (n == 0 || b.size() < n) return 0;
    double ma = 0, mb = 0;
    for (std::size_t k = 0; k < n; ++k) {
        ma += a[k];
        mb += b[k];
    }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double cov = 0, va = 0, vb = 0;
    for (std::size_t k = 0; k < n; ++k) {
        cov += (a[k] - ma) * (b[k] - mb);
        va += (a[k] - ma) * (a[k] - ma);
        vb += (b[k] - mb) * (b[k] - mb);
    }
    // The floor makes a constant list give 0 rather than 0 / 0.
    return cov / std::max(std::sqrt(va * vb), 0.000000000001);
}

// Replaces the values by their places in sorted order and correlates those.
double RawLook::spearman(std::span<const double> a, std::span<const double> b) {
    const std::size_t n = a.size();
    if (n == 0 || b.size() < n) return 0;
    auto ranks = [n](std::span<const double> v) {
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Equal values get successive ranks in the order they stand, not a shared one: {5, 5, 3}
        // ranks as {1, 2, 0}.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return v[i] < v[j]; });
        std::vector<double> r(n);
        for (std::size_t k = 0; k < n; ++k) r[order[k]] = static_cast<double>(k);
        return r;
    };
    const auto ra = ranks(a), rb = ranks(b.first(n));
    return pearson(ra, rb);
}

std::optional<std::array<double, 12>> RawLook::leastSquares(const std::vector<std::array<double, 3>>& x,
                                                            const std::vector<std::array<double, 3>>& y) {
    // The normal equations. `A` depends on the inputs alone and serves all three outputs; `B` has
    // one right-hand side per output channel.
    double A[4][4] = {};
    double B[3][4] = {};
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t k = 0; k < n; ++k) {
        // The constant 1 lets the fourth coefficient act as an offset.
        const double v[4] = {x[k][0], x[k][1], x[k][2], 1};
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) A[i][j] += v[i] * v[j];
            for (int c = 0; c < 3; ++c) B[c][i] += y[k][static_cast<std::size_t>(c)] * v[i];
        }
    }
    std::array<double, 12> out{};
    for (int c = 0; c < 3; ++c) {
        // A fresh copy for each channel, since the elimination overwrites it.
        double M[4][5];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) M[i][j] = A[i][j];
            M[i][4] = B[c][i];
        }
        for (int col = 0; col < 4; ++col) {
            // The largest remaining entry becomes the pivot, which keeps rounding errors from
            // growing.
            int p = col;
            for (int r = col + 1; r < 4; ++r)
                if (std::fabs(M[r][col]) > std::fabs(M[p][col])) p = r;
            // Without a usable pivot the mix is not determined, as with no pairs at all. The
            // negated comparison rejects a NaN too.
            if (!(std::fabs(M[p][col]) > 0.000000000001)) return std::nullopt;
            if (p != col)
                for (int j = 0; j < 5; ++j) std::swap(M[p][j], M[col][j]);
            // Copied first because the division below sets M[col][col] itself to 1.
            const double pivot = M[col][col];
            for (int j = 0; j < 5; ++j) M[col][j] /= pivot;
            // Clears the column above the pivot as well as below it, so the last column holds the
            // solution without back substitution.
            for (int r = 0; r < 4; ++r) {
                if (r == col) continue;
                const double f = M[r][col];
                if (f == 0) continue;
                for (int j = 0; j < 5; ++j) M[r][j] -= f * M[col][j];
            }
        }
        // Each output channel takes four entries: the weights of the three inputs, then the
        // offset. This is the layout of RawLook::m.
        for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(4 * c + i)] = M[i][4];
    }
    return out;
}

namespace {

// The preview's brightness averaged over a grid of kGridColumns columns and
// `rows` rows: the edges the box search lines up with.
std::vector<double> previewGrid(const RawLook::Preview& preview, int rows) {
    const int W = preview.width, H = preview.height;
    std::vector<double> grid(static_cast<std::size_t>(kGridColumns) * static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        // At least one row per grid cell, even when the grid is finer than the preview. The
        // columns work alike: at W = 100, grid columns 0, 1 and 2 all read pixel column 0.
        const int r0 = i * H / rows, r1 = std::max(r0 + 1, (i + 1) * H / rows);
        for (int j = 0; j < kGridColumns; ++j) {
            const int c0 = j * W / kGridColumns, c1 = std::max(c0 + 1, (j + 1) * W / kGridColumns);
            double s = 0;
            int count = 0;
            for (int r = r0; r < std::min(r1, H); ++r)
                for (int c = c0; c < std::min(c1, W); ++c) {
                    const std::uint8_t* px = preview.rgb.data() + (static_cast<std::size_t>(r) * static_cast<std::size_t>(W) + static_cast<std::size_t>(c)) * 3;
                    // 765 is 3 x 255, so the brightness lies in 0..1.
                    s += (px[0] + px[1] + px[2]) / 765.0;
                    ++count;
                }
            grid[static_cast<std::size_t>(i) * kGridColumns + static_cast<std::size_t>(j)] = count ? s / count : 0;
        }
    }
    return grid;
}

// Moves the box by ever finer steps while the edge correlation improves,
// never further than kTravel of its longer side from the crop.
void lineUpBox(Fitter& fitter, const BoxF& crop, double L, BoxF& placed, double& correlation) {
    // Each side and corner value is measured against the original crop, not the last position, so
    // small steps cannot add up past the limit. With L = 1000 that is 80 cells.
    auto withinTravel = [&](const BoxF& b) {
        const double t = kTravel * L;
        return std::fabs(b.x - crop.x) <= t && std::fabs(b.y - crop.y) <= t && std::fabs(b.w - crop.w) <= t &&
               std::fabs(b.h - crop.h) <= t;
    };
    for (const double f : kSteps) {
        const double U = f * L;
        for (int round = 0; round < kMaxRounds; ++round) {
            bool improved = false;
            // An improvement is taken at once and the remaining changes of the round start from
            // it, so one round can combine several moves.
            for (int change = 0; change < 10; ++change) {
                BoxF b = placed;
                switch (change) {
                    case 0: b.x += U; break;
                    case 1: b.x -= U; break;
                    case 2: b.y += U; break;
                    case 3: b.y -= U; break;
                    case 4: b.w += U; break;
                    case 5: b.w -= U; break;
                    case 6: b.h += U; break;
                    case 7: b.h -= U; break;
                    // Grows the box about its centre by moving the corner half a step. The default
                    // case shrinks it the same way.
                    case 8: b = {b.x - U / 2, b.y - U / 2, b.w + U, b.h + U}; break;
                    default: b = {b.x + U / 2, b.y + U / 2, b.w - U, b.h - U}; break;
                }
                if (!withinTravel(b)) continue;
                const double sc = fitter.score(b);
                if (sc > correlation + kImprovement) {
                    placed = b;
                    correlation = sc;
                    improved = true;
                }
            }
            // No change helped at this step size, so the next finer one takes over from the
            // current box.
            if (!improved) break;
        }
    }
}

// The pixel pairs of the placed box, or of the crop when those agree better;
// none when neither ranks as the same picture.
std::optional<Pairs> agreeingPairs(Fitter& fitter, const BoxF& crop, const BoxF& placed, bool byMap) {
    Pairs pairs = fitter.pairs(placed);
    double rank = pairs.rank();
    // With a map the box has no effect, and an unmoved box is the crop itself, so a second
    // sampling would only repeat the first.
    if (!byMap && !(placed == crop)) {
        Pairs atCropPairs = fitter.pairs(crop);
        const double cropRank = atCropPairs.rank();
        if (cropRank > rank) {
            dlog(format("rawlook: the crop box itself agrees better (rank r %.2f vs %.2f moved); kept", cropRank, rank));
            pairs = std::move(atCropPairs);
            rank = cropRank;
        }
    }
    // Negated so that a NaN rank is refused as well.
    if (!(rank > kRankNeeded)) {
        dlog(format("rawlook: preview is not this positive (rank r %.2f)", rank));
        return std::nullopt;
    }
    dlog(format("rawlook: preview agrees with the positive, rank r %.2f", rank));
    return pairs;
}

// One curve for all three channels, fitted on the pairs' grey levels.
bool fitGray(const Pairs& pairs, RawLook::Fit& result) {
    const std::size_t count = pairs.positive.size();
    std::vector<std::array<double, 3>> px(count), ty(count);
    std::vector<double> pm(count), tm(count);
    for (std::size_t k = 0; k < count; ++k) {
        pm[k] = (pairs.positive[k][0] + pairs.positive[k][1] + pairs.positive[k][2]) / 3;
        tm[k] = (pairs.rendering[k][0] + pairs.rendering[k][1] + pairs.rendering[k][2]) / 3;
        // `curves` takes three channels per pair, so the grey level is repeated. Only the first
        // channel is fitted.
        px[k] = {pm[k], pm[k], pm[k]};
        ty[k] = {tm[k], tm[k], tm[k]};
    }
    const RawLook::Curve V = curves(px, ty, 1)[0];
    RawLook look;
    look.c1 = {V, V, V};
    look.gray = true;
    double err = 0;
    for (std::size_t k = 0; k < count; ++k) err += std::fabs(RawLook::eval(V, pm[k]) - tm[k]) * 255;
    // The floor of 1 avoids dividing by zero when there are no pairs.
    err /= static_cast<double>(std::max<std::size_t>(count, 1));
    grayDebug(V, pm, tm);
    dlog(format("rawlook: fitted on %d px, black and white, mean error %.1f levels", static_cast<int>(count), err));
    // Returns before `result` is touched, so a refused fit leaves it as it was.
    if (!(err < kErrorAccepted)) return false;
    result.look = look;
    result.error = err;
    result.color = false;
    return true;
}

// Curves per channel, then a colour mix and second curves when the mix
// inverts tamely.
bool fitColour(const Pairs& pairs, RawLook::Fit& result) {
    const std::size_t count = pairs.positive.size();
    RawLook look;
    // First each channel is fitted straight to the rendering's own channel, as if no colours were
    // mixed.
    look.c1 = curves(pairs.positive, pairs.rendering);
    // The positive after the first curves, which is what the mix gets as its input.
    std::vector<std::array<double, 3>> through(count);
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t c = 0; c < 3; ++c) through[k][c] = RawLook::eval(look.c1[c], pairs.positive[k][c]);
    bool color = false;
    if (const auto mix = RawLook::leastSquares(through, pairs.rendering)) {
        const auto inv = RawLook::invert3(*mix);
        // The look also has to run backwards, where an inverse entry of 20 would turn a difference
        // of 0.01 into 0.2. A mix beyond that is left out and the first curves stand alone.
        const bool tame = inv && std::all_of(inv->begin(), inv->end(), [](double v) { return std::fabs(v) < 20; });
        if (tame) {
            std::vector<std::array<double, 3>> mixed(count);
            for (std::size_t k = 0; k < count; ++k)
                for (std::size_t i = 0; i < 3; ++i)
                    mixed[k][i] = std::clamp((*mix)[4 * i + 3] + (*mix)[4 * i] * through[k][0] +
                                                 (*mix)[4 * i + 1] * through[k][1] + (*mix)[4 * i + 2] * through[k][2],
                                             0.0, 1.0);
            // The mix and its output curves are set together, because the curves are fitted on
            // values that have passed through this very mix.
            look.m = *mix;
            look.c2 = curves(mixed, pairs.rendering);
            color = true;
        }
    }
    double err = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // Measured through the whole look, including the mix if there is one, and averaged over
        // three channels per pair.
        const auto f = look.forward(pairs.positive[k]);
        for (std::size_t c = 0; c < 3; ++c) err += std::fabs(f[c] - pairs.rendering[k][c]) * 255;
    }
    err /= static_cast<double>(std::max<std::size_t>(count * 3, 1));
    dlog(format("rawlook: fitted on %d px, %s, mean error %.1f levels", static_cast<int>(count),
                color ? "color mix" : "curves only", err));
    if (!(err < kErrorAccepted)) return false;
    result.look = look;
    result.error = err;
    result.color = color;
    return true;
}

}  // namespace

std::optional<RawLook::Fit> RawLook::fit(const RawNegative& negative, Box box, int orientation, const Preview& preview,
                                         double angle, const Place& place) {
    // The four plain rotations are the ones the mapper can undo; mirrored orientations are
    // refused.
    if (orientation != 1 && orientation != 3 && orientation != 6 && orientation != 8) return std::nullopt;
    const int W = preview.width, H = preview.height;
    if (W < 64 || H < 64 || preview.rgb.size() < static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 3)
        return std::nullopt;
    const std::int64_t boxW = box.x1 - box.x0, boxH = box.y1 - box.y0;
    if (boxW < 64 || boxH < 64 || !negative.lin) return std::nullopt;

    // Plane pixels per preview pixel, rounded down so that cells are not coarser than the preview.
    // A box 6000 long against a preview 2048 long gives 2.93, so u = 2.
    const int u = std::max(1, static_cast<int>(static_cast<double>(std::max(boxW, boxH)) / std::max(W, H)));
    const Reduced plane = reduce(negative, u);
    if (plane.w < 2 || plane.h < 2) return std::nullopt;

    // Keeps the grid cells about square: 2048 x 1365 gives 170.6, so 171 rows. The lower limit
    // leaves very wide pictures enough inner rows for edges.
    const int rows = std::max(16, static_cast<int>(std::lround(H * 256.0 / W)));
    const std::vector<double> grid = previewGrid(preview, rows);
    Mapper map;
    map.orientation = orientation;
    map.angle = angle * std::numbers::pi / 180;
    map.cosA = std::cos(map.angle);
    map.sinA = std::sin(map.angle);
    map.u = u;
    // The caller's function is only borrowed, which is enough because the mapper does not leave
    // this call.
    map.place = &place;
    Fitter fitter{plane, preview, map, rows, edges(grid, kGridColumns, rows)};

    // Divided without rounding, so an x0 of 101 with u = 2 stays at 50.5 cells.
    const BoxF crop{static_cast<double>(box.x0) / u, static_cast<double>(box.y0) / u, static_cast<double>(boxW) / u,
                    static_cast<double>(boxH) / u};
    const double L = std::max(crop.w, crop.h);
    const double atCrop = fitter.score(crop);

    BoxF placed = crop;
    double correlation = atCrop;
    // A given map is taken as it is, without search or correlation limit. The rank check in
    // `agreeingPairs` still applies to it.
    if (place) {
        dlog(format("rawlook: placed by the render's map, edge correlation %.3f", atCrop));
    } else {
        lineUpBox(fitter, crop, L, placed, correlation);
        dlog(format("rawlook: lined up, edge correlation %.3f (%.3f at the crop), box moved %.1f%%", correlation, atCrop,
                    (std::fabs(placed.w - crop.w) + std::fabs(placed.h - crop.h)) * 100 / (2 * L)));
        if (correlation < kPlacementNeeded) return std::nullopt;
    }

    const std::optional<Pairs> pairs = agreeingPairs(fitter, crop, placed, static_cast<bool>(place));
    if (!pairs) return std::nullopt;
    const std::size_t count = pairs->positive.size();
    double chroma = 0;
    // The spread between the channels of each rendered pixel, averaged, decides between the two
    // kinds of fit.
    for (const auto& t : pairs->rendering) chroma += std::max({t[0], t[1], t[2]}) - std::min({t[0], t[1], t[2]});
    chroma /= static_cast<double>(std::max<std::size_t>(count, 1));

    Fit result;
    result.correlation = correlation;
    // Either function fills in the look and its error only when it accepts the fit; the
    // correlation is already set above.
    const bool fitted = chroma < kGrayChroma ? fitGray(*pairs, result) : fitColour(*pairs, result);
    if (!fitted) return std::nullopt;
    return result;
}

}  // namespace derodedo
