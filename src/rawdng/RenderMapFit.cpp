// Lining a host render up with the sensor, coarse to fine: the start scored
// at 1/16, a wide sweep of scale, turn and shift at 1/64 and 1/32 when the
// start scores poorly, a global line-up in three passes at 1/16, block
// matching at 1/16 for a homography and at 1/4 for the cells, and a weighted
// cubic through the cells.

#include "rawdng/RenderMap.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "rawdng/BigArrays.h"
#include "rawdng/RawNegative.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>

namespace derodedo {

using Lum = RenderMap::Lum;

// ---- Luminance planes

Lum Lum::fromRGB(std::span<const std::uint8_t> rgb, int width, int height) {
    // Negative sizes are raised to 0 before the cast, since a negative int cast to size_t would
    // become a huge count. A buffer shorter than n pixels leaves v empty.
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    std::vector<float> v(rgb.size() >= n * 3 ? n : 0);
    for (std::size_t p = 0; p < v.size(); ++p) v[p] = (rgb[p * 3] + rgb[p * 3 + 1] + rgb[p * 3 + 2]) / 765.0f;
    // Width and height are dropped together with the values, so a refused input gives a 0 x 0
    // plane and not a size with no pixels behind it.
    return v.empty() ? Lum{} : Lum{std::move(v), width, height};
}

Lum Lum::fromRGBA(std::span<const std::uint8_t> rgba, int width, int height) {
    // Sizes and short buffers are treated as in fromRGB, but a pixel takes 4 bytes here, so n * 4
    // bytes are required.
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    std::vector<float> v(rgba.size() >= n * 4 ? n : 0);
    for (std::size_t p = 0; p < v.size(); ++p) v[p] = (rgba[p * 4] + rgba[p * 4 + 1] + rgba[p * 4 + 2]) / 765.0f;
    return v.empty() ? Lum{} : Lum{std::move(v), width, height};
}

Lum Lum::fromNegative(const RawNegative& neg) {
    const std::size_t n = static_cast<std::size_t>(neg.width) * static_cast<std::size_t>(neg.height);
    // A negative without its linear data, or with no pixels, gives the empty plane.
    if (!neg.lin || n == 0) return {};
    std::vector<float> v = bigarray::filled(n, 0.0f);
    // Each task writes the values of its own row only, so the rows need no lock.
    dispatch::concurrentPerform(static_cast<std::size_t>(neg.height), [&](std::size_t y) {
        const std::size_t start = y * static_cast<std::size_t>(neg.width);
        for (std::size_t p = start; p < start + static_cast<std::size_t>(neg.width); ++p)
            v[p] = static_cast<float>((neg.soft(p, 0) + neg.soft(p, 1) + neg.soft(p, 2)) / 3);
    });
    return Lum{std::move(v), neg.width, neg.height};
}

Lum Lum::down(int k) const {
    if (k < 2) return *this;
    // Integer division drops the columns and rows that do not fill a block: 4010 columns at k = 16
    // give 250, and the last 10 are left out. Level pixel i therefore covers exactly [i k, (i + 1)
    // k), which lets scoreAt and blockMatch turn a full-resolution position into a level position
    // by dividing by k alone.
    const int dw = w / k, dh = h / k;
    Lum out{std::vector<float>(static_cast<std::size_t>(std::max(dw, 0)) * static_cast<std::size_t>(std::max(dh, 0))), std::max(dw, 0),
            std::max(dh, 0)};
    // A plane smaller than k in either direction ends as 0 x 0, even when the other side would
    // still have pixels.
    if (out.v.empty()) return Lum{{}, 0, 0};
    const double area = static_cast<double>(k) * k;
    dispatch::concurrentPerform(static_cast<std::size_t>(dh), [&](std::size_t jj) {
        const int j = static_cast<int>(jj);
        // The block sums are gathered in double, one source row after another, and divided by the
        // area once at the end.
        std::vector<double> row(static_cast<std::size_t>(dw), 0.0);
        for (int y = j * k; y < (j + 1) * k; ++y) {
            const float* src = v.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            for (int i = 0; i < dw; ++i) {
                double s = 0;
                for (int x = i * k; x < (i + 1) * k; ++x) s += src[x];
                row[static_cast<std::size_t>(i)] += s;
            }
        }
        for (int i = 0; i < dw; ++i)
            out.v[jj * static_cast<std::size_t>(dw) + static_cast<std::size_t>(i)] = static_cast<float>(row[static_cast<std::size_t>(i)] / area);
    });
    return out;
}

float Lum::at(double x, double y) const {
    // A pixel's value belongs to its centre, half a pixel in. For x = 3.75, xp is 3.25, so the
    // result takes three quarters of column 3 and one quarter of column 4. Positions beyond the
    // outer centres repeat the border value.
    double xp = std::clamp(x - 0.5, 0.0, static_cast<double>(w - 1));
    double yp = std::clamp(y - 0.5, 0.0, static_cast<double>(h - 1));
    // A NaN passes through clamp unchanged, because both of its comparisons are false. It has to
    // be replaced before the cast to int, which is undefined for it.
    if (!std::isfinite(xp)) xp = 0;
    if (!std::isfinite(yp)) yp = 0;
    // The index stops at w - 2 so that the right-hand neighbour exists. At the right border xp = w
    // - 1 gives i = w - 2 and fx = 1, which picks the last column.
    const int i = std::min(w - 2, static_cast<int>(std::floor(xp)));
    const int j = std::min(h - 2, static_cast<int>(std::floor(yp)));
    const double fx = xp - i, fy = yp - j;
    const float* p = v.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(w) + static_cast<std::size_t>(i);
    const double top = p[0] * (1 - fx) + p[1] * fx;
    const double bottom = p[w] * (1 - fx) + p[w + 1] * fx;
    return static_cast<float>(top * (1 - fy) + bottom * fy);
}

Lum Lum::blurred(double sigma) const {
    // The kernel reaches three sigma to each side and at least one pixel: sigma 2 gives r = 6 and
    // 13 weights.
    const int r = std::max(1, static_cast<int>(std::lround(3 * sigma)));
    std::vector<double> weight(static_cast<std::size_t>(2 * r + 1));
    double total = 0;
    for (int d = -r; d <= r; ++d) {
        weight[static_cast<std::size_t>(d + r)] = std::exp(-static_cast<double>(d) * d / (2 * sigma * sigma));
        total += weight[static_cast<std::size_t>(d + r)];
    }
    // With weights that sum to one a flat plane keeps its value, so highPassed gives zero there,
    // up to rounding.
    for (double& x : weight) x /= total;
    // The Gaussian is split into a pass along the rows into mid and a pass down the columns into
    // out. The second reads up to r rows above and below its own, so the whole of mid must be
    // written before it starts. Both passes repeat the border pixel beyond the edge.
    Lum mid{std::vector<float>(v.size()), w, h}, out{std::vector<float>(v.size()), w, h};
    if (v.empty()) return out;
    dispatch::concurrentPerform(static_cast<std::size_t>(h), [&](std::size_t y) {
        const float* src = v.data() + y * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int d = -r; d <= r; ++d) s += weight[static_cast<std::size_t>(d + r)] * src[std::clamp(x + d, 0, w - 1)];
            mid.v[y * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = static_cast<float>(s);
        }
    });
    dispatch::concurrentPerform(static_cast<std::size_t>(h), [&](std::size_t yy) {
        const int y = static_cast<int>(yy);
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int d = -r; d <= r; ++d)
                s += weight[static_cast<std::size_t>(d + r)] *
                     mid.v[static_cast<std::size_t>(std::clamp(y + d, 0, h - 1)) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
            out.v[yy * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = static_cast<float>(s);
        }
    });
    return out;
}

// Subtracting the local average removes slow changes of brightness and leaves the detail, which is
// what blockMatch correlates.
Lum Lum::highPassed(double sigma) const {
    Lum b = blurred(sigma);
    for (std::size_t p = 0; p < v.size(); ++p) b.v[p] = v[p] - b.v[p];
    return b;
}

// Gradient lengths from central differences, shifted to mean 0 and scaled to deviation 1. The
// outermost pixels have no neighbour on one side: they count as gradient 0 and take part in the
// mean and the deviation.
Lum Lum::edges() const {
    Lum out{std::vector<float>(v.size(), 0.0f), w, h};
    if (v.empty()) return out;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            const double dx = v[p + 1] - v[p - 1];
            const double dy = v[p + static_cast<std::size_t>(w)] - v[p - static_cast<std::size_t>(w)];
            out.v[p] = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        }
    double mean = 0;
    for (float x : out.v) mean += x;
    mean /= static_cast<double>(out.v.size());
    double var = 0;
    for (float x : out.v) var += (x - mean) * (x - mean);
    // The floor keeps a plane without any edges from dividing by zero; all its values come out as
    // 0.
    const double sd = std::max(std::sqrt(var / static_cast<double>(out.v.size())), 1e-6);
    for (float& x : out.v) x = static_cast<float>((x - mean) / sd);
    return out;
}

namespace {

using Clock = std::chrono::steady_clock;
using Affine = RenderMap::Affine;
using Match = Homography::Match;

template <typename... A>
std::string format(const char* f, A... a) {
    // Text beyond 319 characters is cut, still with its terminator. The arguments go to a C
    // variadic function, so a std::string has to be passed as c_str().
    char buf[320];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// An empty callback means that nobody can stop the fit.
bool keepGoing(const RenderMap::ShouldContinue& shouldContinue) { return !shouldContinue || shouldContinue(); }

// A change relative to the starting affine, as Affine::adjusted takes it: s is a factor, t is in
// radians, tx and ty are full-resolution sensor pixels whatever level is being scored. The
// defaults stand for the start itself.
struct Candidate {
    double s = 1, t = 0, tx = 0, ty = 0;
};

// The line-up score: correlation of every second pixel of the render's
// inner nine tenths with the positive where the affine puts it.
double scoreAt(const Affine& A, const Lum& R, const Lum& P, int k) {
    // A twentieth is left out on each side. For an empty level my is 0 and R.h - my - 1 is -1, so
    // the test below returns before any pixel is read.
    const int my = R.h / 20, mx = R.w / 20;
    if (my > R.h - my - 1) return -1;
    // A takes full-resolution positions: on the level, pixel (i, j) of R lands
    // at A((i + 0.5) k, (j + 0.5) k) / k.
    const double kd = k;
    // Both sides of the affine shrink by k, so a, b, d and e stay as they are and only the shift
    // is divided: c = 320 becomes 20 pixels at 1/16.
    const double cx = A.c / kd, cy = A.f / kd;
    const double xLimit = P.w - 1, yLimit = P.h - 1;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    std::int64_t n = 0;
    for (int j = my; j <= R.h - my - 1; j += 2) {
        const double vj = j + 0.5;
        const double rowX = A.b * vj + cx, rowY = A.e * vj + cy;
        const float* rrow = R.v.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(R.w);
        for (int i = mx; i <= R.w - mx - 1; i += 2) {
            const double ui = i + 0.5;
            const double x = A.a * ui + rowX, y = A.d * ui + rowY;
            // Written as a negated range so that a NaN is skipped too. x >= 1 makes xp at least
            // 0.5, and x < P.w - 1 keeps i0 at P.w - 2 or less, so the four samples below lie
            // inside the plane.
            if (!(x >= 1 && x < xLimit && y >= 1 && y < yLimit)) continue;
            // Inside these bounds the bilinear sample needs no clamping.
            const double xp = x - 0.5, yp = y - 0.5;
            const int i0 = static_cast<int>(xp), j0 = static_cast<int>(yp);
            const double fx = xp - i0, fy = yp - j0;
            const float* q = P.v.data() + static_cast<std::size_t>(j0) * static_cast<std::size_t>(P.w) + static_cast<std::size_t>(i0);
            const double top = q[0] + (q[1] - q[0]) * fx;
            const double bottom = q[P.w] + (q[P.w + 1] - q[P.w]) * fx;
            const double b = top + (bottom - top) * fy;
            const double a = rrow[i];
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
            ++n;
        }
    }
    // An overlap of 100 samples or fewer is refused, since a few pixels can correlate well by
    // chance. The value -1 is the bottom of the correlation range, so such a candidate does not
    // win over a real match.
    if (n <= 100) return -1;
    const double N = static_cast<double>(n);
    const double ma = sa / N, mb = sb / N;
    const double va = saa / N - ma * ma, vb = sbb / N - mb * mb;
    // Subtracting the means and dividing by the deviations makes the score indifferent to gain and
    // offset between render and positive. The order of the arguments to max matters: if rounding
    // makes va * vb negative, the root is NaN, the comparison is false and 1e-9 is kept.
    return (sab / N - ma * mb) / std::max(1e-9, std::sqrt(va * vb));
}

// The score -2 lies below every correlation and below scoreAt's -1, so it marks a result without
// any usable candidate.
struct Best {
    Candidate c;
    double score = -2;
};

Best bestOf(const std::vector<Candidate>& list, const Affine& start, const Lum& R, const Lum& P, int k, double cu,
            double cv) {
    std::vector<double> scores(list.size(), -2.0);
    // Candidates go to the pool in runs: one task per candidate would cost
    // more in hand-offs than the small level planes cost to score.
    constexpr std::size_t kRun = 32;
    // The count of runs is rounded up: 70 candidates make three runs, 0 to 31, 32 to 63 and 64 to
    // 69. Every task writes only the scores of its own run.
    dispatch::concurrentPerform((list.size() + kRun - 1) / kRun, [&](std::size_t run) {
        for (std::size_t i = run * kRun; i < std::min(list.size(), (run + 1) * kRun); ++i) {
            const Candidate& c = list[i];
            const double s = scoreAt(start.adjusted(c.s, c.t, c.tx, c.ty, cu, cv), R, P, k);
            // A NaN would spoil the choice below: in first place it could never be replaced,
            // because nothing compares greater than it.
            scores[i] = std::isnan(s) ? -2.0 : s;
        }
    });
    // The winner is chosen in list order after all scores are in, and a tie keeps the earlier
    // candidate, so the result does not depend on how the tasks were scheduled.
    Best best;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i == 0 || scores[i] > best.score) {
            best.c = list[i];
            best.score = scores[i];
        }
    }
    return best;
}

// Four nested loops, outermost first, each from its lower bound to its upper
// bound plus 1e-9. `degrees` marks a turn given in degrees.
struct Range {
    // Both ends belong to the range and step must be positive, or the loops in grid would not end.
    // The range {0, 0, 1} gives the single value 0.
    double lo, hi, step;
};
template <typename Make>
std::vector<Candidate> grid(const Range& a, const Range& b, const Range& c, const Range& d, Make make) {
    std::vector<Candidate> out;
    // Repeated addition of a step such as 0.01 drifts by tiny amounts; the slack keeps the upper
    // bound from being lost to that. A bound that is no whole number of steps away is not reached:
    // 0.75 to 1.25 by 0.015 ends at 1.245.
    for (double p = a.lo; p <= a.hi + 1e-9; p += a.step)
        for (double q = b.lo; q <= b.hi + 1e-9; q += b.step)
            for (double r = c.lo; r <= c.hi + 1e-9; r += c.step)
                for (double s = d.lo; s <= d.hi + 1e-9; s += d.step) out.push_back(make(p, q, r, s));
    return out;
}

constexpr double kDeg = std::numbers::pi / 180;

// The result of one block, written only by the task of that cell. scored stays false when the
// block left the plane, was not covered by the render or had no detail; such cells also stay out
// of the logged statistics.
struct Cell {
    float best = -2;
    float gap = 0;
    bool keep = false;
    Match pt;
    bool scored = false;
};

struct BlockSettings {
    // patch, search, hp and gap count pixels of the level, not of the sensor: at k = 16 a patch of
    // 16 with a search of 10 covers 256 sensor pixels and looks 160 to each side. The callers fill
    // the struct by position, so the order of the fields matters.
    int k, patch, search, cols;
    double hp, minNCC, minRatio;
    int gap;
};

using Mapping = std::function<RenderPoint(RenderPoint)>;

// matches and weights run in parallel, one weight for each match. cells is the size of the whole
// grid, set even when nothing was kept.
struct Matched {
    std::vector<Match> matches;
    std::vector<double> weights;
    int cells = 0;
};

// The i-th smallest value, with i cut to the last index and 0 for an empty list. v is a copy
// because it gets sorted, while callers still need their values in the order of the matches.
double element(std::vector<double> v, std::size_t i) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(i, v.size() - 1)];
}

Matched blockMatch(const Lum& render, const Lum& positive, const Mapping& forward, const Mapping& inverse,
                   const BlockSettings& bs, const RenderMap::ShouldContinue& shouldContinue) {
    // The render is first warped onto the sensor's level through inverse, so template and search
    // area share one grid. Each cell then starts where forward puts it, and the shift with the
    // best correlation corrects that prediction. The two mappings must undo each other, or the
    // shift found would not be the error of forward.
    const int k = bs.k;
    const Lum RL = render.down(k), PL = positive.down(k);
    Lum WL{std::vector<float>(PL.v.size(), 0.0f), PL.w, PL.h};
    std::vector<std::uint8_t> valid(PL.v.size(), 0);
    // Lum::at needs at least 2 x 2 pixels. On a smaller level valid stays 0 throughout and no cell
    // is scored.
    if (RL.w >= 2 && RL.h >= 2) {
        dispatch::concurrentPerform(static_cast<std::size_t>(PL.h), [&](std::size_t j) {
            for (int i = 0; i < PL.w; ++i) {
                // The centre of the level pixel is scaled to a full-resolution position, since the
                // mappings work in those, and the result is divided by k again for reading RL.
                const RenderPoint r = inverse({(i + 0.5) * k, (static_cast<double>(j) + 0.5) * k});
                const double x = r.x / k, y = r.y / k;
                if (!(x >= 1 && x < RL.w - 1 && y >= 1 && y < RL.h - 1)) continue;
                const std::size_t p = j * static_cast<std::size_t>(PL.w) + static_cast<std::size_t>(i);
                WL.v[p] = RL.at(x, y);
                valid[p] = 1;
            }
        });
    }
    const Lum T = WL.highPassed(bs.hp);
    const Lum Z = PL.highPassed(bs.hp);

    const int cols = bs.cols;
    // Rows follow the shape of the render so that cells are roughly square: 12 columns on 6000 x
    // 4000 give 8 rows and 96 cells.
    const int rows = std::max(3, static_cast<int>(std::lround(static_cast<double>(cols) * render.h / std::max(render.w, 1))));
    Matched out;
    out.cells = rows * cols;
    std::vector<Cell> cells(static_cast<std::size_t>(out.cells));
    std::mutex cancelLock;
    bool cancelled = false;
    const int patch = bs.patch, search = bs.search, half = patch / 2;
    const double pp = static_cast<double>(patch) * patch;
    const int side = 2 * search + 1;

    dispatch::concurrentPerform(cells.size(), [&](std::size_t index) {
        const int row = static_cast<int>(index) / cols, col = static_cast<int>(index) % cols;
        // The callback is asked once for each row of cells. Cells already running finish their
        // work, and the results of all are thrown away below; the lock is there because several
        // rows may see the stop at once.
        if (col == 0 && !keepGoing(shouldContinue)) {
            std::lock_guard guard(cancelLock);
            cancelled = true;
            return;
        }
        Cell& cell = cells[index];
        // Centres spread evenly over the inner nine tenths: with 12 columns the first lies at
        // 0.0875 of the width and the last at 0.9125.
        const double u = ((col + 0.5) * 0.9 / cols + 0.05) * render.w;
        const double v = ((row + 0.5) * 0.9 / rows + 0.05) * render.h;
        const RenderPoint pred = forward({u, v});
        const double fj = pred.x / k, fk = pred.y / k;
        // The limit keeps the rounded values within int, and a NaN fails it as well.
        if (!(std::fabs(fj) < 1e9 && std::fabs(fk) < 1e9)) return;
        const int J = static_cast<int>(std::lround(fj)), K = static_cast<int>(std::lround(fk));
        // J is the column and K the row of the block. The patch at every shift must fit into the
        // plane, because the loops below index T and Z without further checks.
        if (J - half - search < 0 || J + half + search >= PL.w || K - half - search < 0 || K + half + search >= PL.h) return;
        auto ok = [&](int x, int y) { return valid[static_cast<std::size_t>(y) * static_cast<std::size_t>(PL.w) + static_cast<std::size_t>(x)] != 0; };
        if (!ok(J - half, K - half) || !ok(J + half, K + half) || !ok(J + half, K - half) || !ok(J - half, K + half)) return;

        // The mean is taken out of the template once. Its values then sum to zero, so the mean of
        // the window cancels out of swt and need not be subtracted there.
        std::vector<double> tpl(static_cast<std::size_t>(patch) * static_cast<std::size_t>(patch));
        double mean = 0;
        for (int y = 0; y < patch; ++y)
            for (int x = 0; x < patch; ++x) {
                const double t = T.v[static_cast<std::size_t>(K - half + y) * static_cast<std::size_t>(T.w) + static_cast<std::size_t>(J - half + x)];
                tpl[static_cast<std::size_t>(y) * static_cast<std::size_t>(patch) + static_cast<std::size_t>(x)] = t;
                mean += t;
            }
        mean /= pp;
        double E = 0;
        for (double& t : tpl) {
            t -= mean;
            E += t * t;
        }
        // A template without detail correlates with nothing and would make the divisor zero.
        if (!(E > 1e-6)) return;

        std::vector<double> corr(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), -2.0);
        int U = 0, V = 0;
        double best = -2;
        for (int dy = -search; dy <= search; ++dy)
            for (int dx = -search; dx <= search; ++dx) {
                double sw = 0, sww = 0, swt = 0;
                for (int y = 0; y < patch; ++y) {
                    const float* zr = Z.v.data() + static_cast<std::size_t>(K - half + dy + y) * static_cast<std::size_t>(Z.w) +
                                      static_cast<std::size_t>(J - half + dx);
                    const double* tr = tpl.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(patch);
                    for (int x = 0; x < patch; ++x) {
                        const double z = zr[x];
                        sw += z;
                        sww += z * z;
                        swt += z * tr[x];
                    }
                }
                // The sum of squared deviations of the window from its own mean. A flat window
                // gets -2 and cannot become the peak.
                const double bracket = sww - sw * sw / pp;
                const double c = bracket > 1e-6 ? swt / std::sqrt(E * bracket) : -2.0;
                corr[static_cast<std::size_t>(dy + search) * static_cast<std::size_t>(side) + static_cast<std::size_t>(dx + search)] = c;
                if (c > best) {
                    best = c;
                    U = dy;
                    V = dx;
                }
            }
        // The best value away from the peak. Shifts within gap of it are left out, because the
        // neighbours of a true peak are high as well and say nothing about a rival; repeating
        // texture shows up as a strong second peak.
        double second = -2;
        for (int dy = -search; dy <= search; ++dy)
            for (int dx = -search; dx <= search; ++dx) {
                if (std::abs(dx - V) <= bs.gap && std::abs(dy - U) <= bs.gap) continue;
                second = std::max(second, corr[static_cast<std::size_t>(dy + search) * static_cast<std::size_t>(side) + static_cast<std::size_t>(dx + search)]);
            }
        cell.best = static_cast<float>(best);
        // The floor keeps the ratio meaningful when second is zero or negative. A best of 0.60
        // against 0.50 gives 1.2 and passes a minimum of 1.15; against 0.55 it gives 1.09 and
        // fails.
        cell.gap = static_cast<float>(best / std::max(second, 0.01));
        // A peak on the rim of the search may only be the slope of a higher one outside it, so it
        // is not kept.
        cell.keep = best >= bs.minNCC && std::abs(V) < search && std::abs(U) < search && cell.gap >= bs.minRatio;
        // V is the shift in columns and U in rows. The template was cut from the warped render at
        // the same rounded J and K, so the shift is an offset between the two planes and is added
        // to the unrounded prediction: V = -3 at k = 4 moves x by -12.
        cell.pt = {u, v, pred.x + k * V, pred.y + k * U};
        cell.scored = true;
    });

    // After a stop only the grid size is handed back; a partly filled set of cells would favour
    // some regions of the render.
    if (cancelled) return Matched{{}, {}, out.cells};
    std::vector<double> bests, gaps;
    int kept = 0;
    // Collecting in cell order keeps the matches in the same order however the tasks ran.
    for (const Cell& c : cells) {
        if (!c.scored) continue;
        bests.push_back(c.best);
        gaps.push_back(c.gap);
        if (c.keep) {
            ++kept;
            out.matches.push_back(c.pt);
            out.weights.push_back(c.best);
        }
    }
    if (!bests.empty()) {
        const std::size_t n = bests.size();
        dlog(format("rendermap: blocks at 1/%d: %d of %d kept; best NCC median %.2f p90 %.2f; peak ratio median %.2f p90 %.2f",
                    k, kept, out.cells, element(bests, n / 2), element(bests, 9 * n / 10), element(gaps, n / 2),
                    element(gaps, 9 * n / 10)));
    }
    return out;
}

struct Cubic {
    std::vector<double> cx, cy;
};

std::optional<Cubic> solve(const std::vector<Match>& matches, const std::vector<double>& weights, int rw, int rh) {
    // Weighted least squares by the normal equations. Both coordinates share the matrix N and
    // differ only in the right-hand side; gauss takes its arguments by value, so N is intact for
    // the second call. A weight of 0 leaves a match out.
    std::vector<std::vector<double>> N(10, std::vector<double>(10, 0.0));
    std::vector<double> bx(10, 0.0), by(10, 0.0);
    for (std::size_t m = 0; m < matches.size(); ++m) {
        const double w = weights[m];
        if (w == 0) continue;
        // Render positions are mapped to -1 to 1, for example u = 1500 of 6000 to -0.5, which
        // keeps the cubic powers of similar size. residuals must use the same mapping.
        const auto t = RenderMap::terms(2 * matches[m].u / rw - 1, 2 * matches[m].v / rh - 1);
        for (std::size_t i = 0; i < 10; ++i) {
            for (std::size_t j = 0; j < 10; ++j) N[i][j] += w * t[i] * t[j];
            bx[i] += w * matches[m].x * t[i];
            by[i] += w * matches[m].y * t[i];
        }
    }
    auto x = RenderMap::gauss(N, bx);
    auto y = RenderMap::gauss(N, by);
    if (!x || !y) return std::nullopt;
    return Cubic{std::move(*x), std::move(*y)};
}

std::vector<double> residuals(const Cubic& c, const std::vector<Match>& matches, int rw, int rh) {
    // Distances in sensor pixels, unweighted and for all matches, dropped ones included, so that
    // index i still belongs to match i and weight i.
    std::vector<double> out;
    out.reserve(matches.size());
    for (const Match& m : matches) {
        const auto t = RenderMap::terms(2 * m.u / rw - 1, 2 * m.v / rh - 1);
        double px = 0, py = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            px += c.cx[i] * t[i];
            py += c.cy[i] * t[i];
        }
        out.push_back(std::hypot(px - m.x, py - m.y));
    }
    return out;
}

}  // namespace

namespace {

using ShouldContinue = RenderMap::ShouldContinue;
using StageTimes = RenderMap::StageTimes;

// The scales, turns and shifts the fit searches, with the score of the best.
struct LineUp {
    Candidate current;
    double score = 0;
};

// A coarse search over turns of ±12°, scales of ±25 % and shifts of 1024 px
// at 1/64, refined at 1/32; taken only when it beats the crop box at 1/16.
// False when stopped.
bool wideSweep(const Lum& render, const Lum& positive, const Affine& start, const Lum& R16, const Lum& P16,
               double s0, double cu, double cv, const ShouldContinue& shouldContinue, LineUp& up) {
    // The steps suit the levels: 128 px of shift are two pixels at 1/64, and 32 px are one pixel
    // at 1/32.
    const Lum R64 = render.down(64), P64 = positive.down(64);
    const Lum R32 = render.down(32), P32 = positive.down(32);
    if (!keepGoing(shouldContinue)) return false;
    // 25 turns, 34 scales and 17 x 17 shifts make 245650 candidates, affordable only on the
    // smallest level.
    const auto sweepA = grid({-12, 12, 1}, {0.75, 1.25, 0.015}, {-1024, 1024, 128}, {-1024, 1024, 128},
                             [](double t, double s, double x, double y) { return Candidate{s, t * kDeg, x, y}; });
    const Best a = bestOf(sweepA, start, R64, P64, 64, cu, cv);
    if (!keepGoing(shouldContinue)) return false;
    const double T = a.c.t / kDeg;
    // Around the coarse winner the grid spans one coarse step of turn and shift and two of scale
    // to each side, 2835 candidates.
    const auto sweepB = grid({T - 1, T + 1, 0.5}, {a.c.s - 0.03, a.c.s + 0.03, 0.01}, {a.c.tx - 128, a.c.tx + 128, 32},
                             {a.c.ty - 128, a.c.ty + 128, 32},
                             [](double t, double s, double x, double y) { return Candidate{s, t * kDeg, x, y}; });
    if (!keepGoing(shouldContinue)) return false;
    const Best b = bestOf(sweepB, start, R32, P32, 32, cu, cv);
    if (!keepGoing(shouldContinue)) return false;
    // Correlations from different levels cannot be compared, so the winner is scored again at
    // 1/16, where s0 was measured.
    const double e16 = scoreAt(start.adjusted(b.c.s, b.c.t, b.c.tx, b.c.ty, cu, cv), R16, P16, 16);
    dlog(format("rendermap: wide sweep: r %.3f at 1/32, scale %.3f, turn %.1f deg, shift %.0f,%.0f px (%.3f at 1/16)",
                b.score, b.c.s, b.c.t / kDeg, b.c.tx, b.c.ty, e16));
    if (e16 > s0) {
        up.current = b.c;
        up.score = e16;
    }
    return true;
}

// Three ever finer passes at 1/16 around the best so far. False when stopped.
bool globalLineUp(const Affine& start, const Lum& R16, const Lum& P16, double cu, double cv,
                  const ShouldContinue& shouldContinue, LineUp& up) {
    // The columns are scale, turn in radians, x shift and y shift, each relative to the best so
    // far. The second pass holds the turn still and refines scale and shift; the third takes up
    // the turn again in steps of 0.0008.
    const Range passes[3][4] = {
        {{-0.04, 0.04, 0.01}, {-0.0175, 0.0175, 0.0087}, {-192, 192, 32}, {-192, 192, 32}},
        {{-0.012, 0.012, 0.002}, {0, 0, 1}, {-48, 48, 6}, {-48, 48, 6}},
        {{-0.003, 0.003, 0.001}, {-0.012, 0.012, 0.0008}, {-12, 12, 3}, {-12, 12, 3}},
    };
    for (const auto& pass : passes) {
        const Candidate c = up.current;
        const auto list = grid({c.s + pass[0].lo, c.s + pass[0].hi, pass[0].step}, {c.t + pass[1].lo, c.t + pass[1].hi, pass[1].step},
                               {c.tx + pass[2].lo, c.tx + pass[2].hi, pass[2].step},
                               {c.ty + pass[3].lo, c.ty + pass[3].hi, pass[3].step},
                               [](double s, double t, double x, double y) { return Candidate{s, t, x, y}; });
        if (!keepGoing(shouldContinue)) return false;
        const Best b = bestOf(list, start, R16, P16, 16, cu, cv);
        if (!keepGoing(shouldContinue)) return false;
        // The grid need not contain its own centre: the turns of the first pass are -0.0175,
        // -0.0088, -0.0001, 0.0086 and 0.0173. A pass that finds nothing better therefore leaves
        // the earlier result in place.
        if (b.score > up.score) {
            up.current = b.c;
            up.score = b.score;
        }
    }
    return true;
}

// Replaces the affine line-up by a homography fitted to blocks matched at
// 1/16 (outliers refitted once), when there are enough and it inverts.
void homographyAt16(const Lum& render, const Lum& positive, const Affine& L, const ShouldContinue& shouldContinue,
                    Mapping& forward, Mapping& inverse) {
    Matched m16;
    // Without an inverse m16 stays empty, and the count below then leaves both mappings as they
    // were.
    if (std::fabs(L.det()) > 1e-12 && inverse)
        m16 = blockMatch(render, positive, forward, inverse, {16, 16, 10, 12, 2.0, 0.35, 1.1, 2}, shouldContinue);
    std::optional<Homography> H;
    if (m16.matches.size() >= 16) H = Homography::fit(m16.matches, m16.weights, render.w, render.h);
    if (!H) {
        dlog("rendermap: " + std::to_string(m16.matches.size()) + " of " + std::to_string(m16.cells) +
             " blocks at 1/16; staying with the affine");
        return;
    }
    auto resid = [&](const Homography& h) {
        std::vector<double> d;
        for (const Match& mt : m16.matches) {
            const RenderPoint q = h.apply({mt.u, mt.v});
            d.push_back(std::hypot(q.x - mt.x, q.y - mt.y));
        }
        return d;
    };
    std::vector<double> d = resid(*H);
    const double med = element(d, d.size() / 2);
    std::vector<double> w = m16.weights;
    int positiveWeights = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        // The limit is three medians but at least 24 px, as one step at 1/16 is already 16 px: a
        // median of 5 gives 24, a median of 10 gives 30. The negated test also drops a residual
        // that is NaN.
        if (!(d[i] <= std::max(24.0, 3 * med))) w[i] = 0;
        if (w[i] > 0) ++positiveWeights;
    }
    // With fewer than 16 blocks left, or a failed second fit, the first homography stays.
    if (positiveWeights >= 16) {
        if (auto again = Homography::fit(m16.matches, w, render.w, render.h)) {
            H = again;
            d = resid(*H);
        }
    }
    std::vector<double> kept;
    for (std::size_t i = 0; i < d.size(); ++i)
        if (w[i] > 0) kept.push_back(d[i]);
    // forward and inverse are replaced together or not at all, because blockMatch needs them as a
    // pair. The lambdas hold copies, since H and Hi end with this function.
    if (const auto Hi = H->inverse()) {
        dlog(format("rendermap: homography from %d of %d blocks at 1/16, residual median %.1f px", positiveWeights,
                    m16.cells, element(kept, kept.size() / 2)));
        forward = [h = *H](RenderPoint p) { return h.apply(p); };
        inverse = [hi = *Hi](RenderPoint p) { return hi.apply(p); };
    }
}

// The cubic map through the cells matched at 1/4, refitted once without its
// outliers; none unless its median residual is at most 4 px over 24 cells.
std::optional<RenderMap> cubicMap(const Lum& render, const Matched& m4, Clock::time_point t0, StageTimes* times) {
    const Clock::time_point stage = Clock::now();
    std::vector<double> w = m4.weights;
    auto cubic = solve(m4.matches, w, render.w, render.h);
    if (!cubic) return std::nullopt;
    std::vector<double> d = residuals(*cubic, m4.matches, render.w, render.h);
    const double med = element(d, d.size() / 2);
    std::size_t positiveWeights = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        // Same rule as at 1/16 with a lower floor: a median of 1.5 px gives a limit of 6, a median
        // of 3 gives 9.
        if (!(d[i] <= std::max(6.0, 3 * med))) w[i] = 0;
        if (w[i] > 0) ++positiveWeights;
    }
    // A second solve makes sense only when something was dropped, and only with 24 or more cells
    // left. The weights are not cut again afterwards, so the statistics cover the cells chosen by
    // the first fit.
    if (positiveWeights >= 24 && positiveWeights < m4.matches.size()) {
        if (auto again = solve(m4.matches, w, render.w, render.h)) {
            cubic = std::move(again);
            d = residuals(*cubic, m4.matches, render.w, render.h);
        }
    }
    std::vector<double> kept;
    for (std::size_t i = 0; i < d.size(); ++i)
        if (w[i] > 0) kept.push_back(d[i]);
    if (times) times->cubic = since(stage);
    if (kept.empty()) return std::nullopt;
    std::sort(kept.begin(), kept.end());
    const std::size_t n = kept.size();
    // Filled in the order of RenderMap's fields. The cell count is that of the kept cells, not of
    // the grid; 40 kept cells give kept[20] as median and kept[36] as 90th percentile.
    RenderMap map{cubic->cx, cubic->cy, render.w, render.h, static_cast<int>(n), kept[n / 2],
                  kept[std::min(9 * n / 10, n - 1)]};
    dlog(format("rendermap: %s of %d cells, %.1f s", map.summary().c_str(), m4.cells, since(t0)));
    if (map.medianResidual <= 4.0 && n >= 24) return map;
    return std::nullopt;
}

}  // namespace

std::optional<RenderMap> RenderMap::fit(const Lum& render, const Lum& positive, const Affine& start,
                                        const ShouldContinue& shouldContinue, StageTimes* times) {
    const Clock::time_point t0 = Clock::now();
    if (render.w < 1 || render.h < 1 || render.v.size() < static_cast<std::size_t>(render.w) * static_cast<std::size_t>(render.h) ||
        positive.v.size() < static_cast<std::size_t>(std::max(positive.w, 0)) * static_cast<std::size_t>(std::max(positive.h, 0)))
        return std::nullopt;
    // The middle of the render is the pivot of scale and turn, so changing them leaves the shift
    // of the middle alone. Every call of adjusted must use the same pivot, or a candidate would
    // mean another affine than the one scored.
    const double cu = render.w / 2.0, cv = render.h / 2.0;
    const Lum R16 = render.down(16), P16 = positive.down(16);
    const double s0 = scoreAt(start, R16, P16, 16);
    LineUp up;
    up.score = s0;

    Clock::time_point stage = Clock::now();
    // A start that already scores 0.9 skips the sweep; only a stop makes wideSweep return false,
    // not a failure to improve.
    if (s0 < 0.9 && !wideSweep(render, positive, start, R16, P16, s0, cu, cv, shouldContinue, up)) return std::nullopt;
    if (times) times->sweep = since(stage);

    stage = Clock::now();
    if (!globalLineUp(start, R16, P16, cu, cv, shouldContinue, up)) return std::nullopt;
    dlog(format("rendermap: global lineup luminance r %.3f (%.3f at the crop box), scale %.4f, turn %.2f deg, shift %.0f,%.0f px, %.1f s",
                up.score, s0, up.current.s, up.current.t / kDeg, up.current.tx, up.current.ty, since(t0)));
    if (times) times->lineup = since(stage);
    // Below this correlation the line-up is not trusted as a starting point for block matching.
    if (up.score < 0.5) return std::nullopt;
    const Affine L = start.adjusted(up.current.s, up.current.t, up.current.tx, up.current.ty, cu, cv);

    stage = Clock::now();
    Mapping forward = [L](RenderPoint p) { return L.apply(p); };
    Mapping inverse;
    // When L cannot be inverted, inverse stays an empty function. Calling it would throw, so it is
    // tested before each use.
    if (const auto Linv = L.inverse()) inverse = [Li = *Linv](RenderPoint p) { return Li.apply(p); };
    homographyAt16(render, positive, L, shouldContinue, forward, inverse);
    if (times) times->homography = since(stage);

    stage = Clock::now();
    if (!inverse) return std::nullopt;  // a degenerate line-up has no way back to the render
    // Patches of 64 at 1/4 span 256 sensor pixels, as at 1/16, but the search reaches only 64 px
    // to each side, so the mappings must already be that close.
    const Matched m4 = blockMatch(render, positive, forward, inverse, {4, 64, 16, 16, 1.0, 0.35, 1.15, 3}, shouldContinue);
    if (times) times->cells = since(stage);
    // blockMatch returns no matches after a stop; asking again here ends the fit before that is
    // logged as too few cells.
    if (!keepGoing(shouldContinue)) return std::nullopt;
    if (m4.matches.size() < 24) {
        dlog("rendermap: only " + std::to_string(m4.matches.size()) + " of " + std::to_string(m4.cells) +
             " cells matched; render not used");
        return std::nullopt;
    }
    return cubicMap(render, m4, t0, times);
}

}  // namespace derodedo
