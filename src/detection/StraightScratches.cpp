#include "detection/StraightScratches.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <optional>

namespace derodedo::StraightScratches {
namespace {

// Tones (the mean of the three channels) of the picture brought down by
// `step` in each direction, in the orientation lines are read in: along
// columns, so a horizontal scratch is read in the plane transposed.
struct Plane {
    int width = 0, height = 0;
    std::vector<float> v;
    float at(int x, int y) const {
        return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(std::clamp(x, 0, width - 1))];
    }
};

Plane tones(std::span<const std::uint8_t> rgba, int width, int height, int step) {
    Plane p{width / step, height / step, {}};
    p.v.assign(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height), 0.0f);
    const float norm = 1.0f / (3.0f * static_cast<float>(step * step));
    dispatch::concurrentPerform(static_cast<std::size_t>(p.height), [&](std::size_t y) {
        float* out = p.v.data() + y * static_cast<std::size_t>(p.width);
        for (int dy = 0; dy < step; ++dy) {
            const std::uint8_t* row = rgba.data() + 4 * (y * step + dy) * static_cast<std::size_t>(width);
            for (int x = 0; x < p.width; ++x)
                for (int dx = 0; dx < step; ++dx) {
                    const std::uint8_t* px = row + 4 * static_cast<std::size_t>(x * step + dx);
                    out[x] += static_cast<float>(px[0] + px[1] + px[2]);
                }
        }
        for (int x = 0; x < p.width; ++x) out[x] *= norm;
    });
    return p;
}

Plane transposed(const Plane& p) {
    Plane t{p.height, p.width, std::vector<float>(p.v.size())};
    dispatch::concurrentPerform(static_cast<std::size_t>(t.height), [&](std::size_t y) {
        for (int x = 0; x < t.width; ++x)
            t.v[y * static_cast<std::size_t>(t.width) + static_cast<std::size_t>(x)] =
                p.v[static_cast<std::size_t>(x) * static_cast<std::size_t>(p.width) + y];
    });
    return t;
}

// Where a line `polarity` (+1 bright, -1 dark) runs along the columns: the
// ridge pixels, widened by a pixel across.
std::vector<std::uint8_t> ridge(const Plane& p, int polarity) {
    const int W = p.width;
    std::vector<std::uint8_t> out(p.v.size(), 0);
    const float sideCount = static_cast<float>(ridgeFar - ridgeNear + 1), pol = static_cast<float>(polarity);
    constexpr int bandRows = 64;
    const int bands = (p.height + bandRows - 1) / bandRows;
    dispatch::concurrentPerform(static_cast<std::size_t>(bands), [&](std::size_t band) {
        // A row with its end pixels repeated past its ends, so the loops
        // below run without a bound to check.
        constexpr int pad = ridgeFar + 1;
        std::vector<float> z(static_cast<std::size_t>(W + 2 * pad));
        std::vector<std::uint8_t> on(static_cast<std::size_t>(W + 2), 0);
        const float* c = z.data() + pad;
        const int y0 = static_cast<int>(band) * bandRows, y1 = std::min(p.height, y0 + bandRows);
        for (int y = y0; y < y1; ++y) {
            for (int x = -pad; x < W + pad; ++x) z[static_cast<std::size_t>(x + pad)] = pol * p.at(x, y);
            for (int x = 0; x < W; ++x) {
                const float top = std::max(std::max(c[x - 1], c[x]), c[x + 1]);
                float l = 0, r = 0;
                for (int o = ridgeNear; o <= ridgeFar; ++o) l += c[x - o], r += c[x + o];
                on[static_cast<std::size_t>(x + 1)] = top - std::max(l, r) / sideCount >= ridgeContrast;
            }
            std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
            for (int x = 0; x < W; ++x) {
                const std::size_t i = static_cast<std::size_t>(x);
                o[i] = on[i] | on[i + 1] | on[i + 2];
            }
        }
    });
    return out;
}

// A stretch of windows that passed along one column of one sheared path:
// windows starting at rows first to last.
struct Run {
    double slope = 0;
    int x = 0;  // the path's column at the plane's middle row, which may lie outside it
    int first = 0, last = 0;
};

// A window's rows on the ridge, at most runLength: a byte holds it, and a
// vector register then adds twice as many columns at once.
using Count = std::uint8_t;
static_assert(runLength <= 255);

int shiftAt(double slope, int y, int height) {
    return static_cast<int>(std::nearbyint(slope * (y - height / 2.0)));
}

struct RunCounts {
    int cover, beside, kin;  // rows of runLength
};

// Whether the window counted `count` at column x passes beside its
// neighbours along the same path.
bool windowPasses(const std::vector<Count>& count, int x, const RunCounts& need) {
    const int W = static_cast<int>(count.size());
    const auto at = [&](int u) { return static_cast<int>(count[static_cast<std::size_t>(std::clamp(u, 0, W - 1))]); };
    int beside = 0;
    for (int o = besideNear; o <= besideFar; ++o) beside += at(x - o) + at(x + o);
    if (beside > need.beside) return false;
    for (int u = std::max(0, x - kinReach); u <= std::min(W - 1, x + kinReach); ++u)
        if (std::abs(u - x) > kinNear && at(u) >= need.kin) return false;
    return true;
}

// The rows of a sheared path's window that the ridge covers, path by path,
// as the window slides down the plane. A path is named by its column at the
// plane's middle row, and the paths run on past the plane's sides by as
// much as the slope shears them there: a scratch across a corner of the
// frame lies on a path whose middle falls outside it.
class WindowCounts {
public:
    WindowCounts(const std::vector<std::uint8_t>& on, int width, int height, double slope)
        : on_(on), width_(width), height_(height), slope_(slope),
          beyond_(static_cast<int>(std::ceil(std::abs(slope) * height / 2.0)) + 1),
          count_(static_cast<std::size_t>(width + 2 * beyond_), 0) {
        for (int y = 0; y < runLength; ++y) add(y, 1);
    }
    // The window to start at row y0, from the one starting a row above: the
    // row it takes in and the row it leaves, in one pass where both lie
    // inside the plane.
    void slideTo(int y0) {
        const int in = y0 + runLength - 1, out = y0 - 1;
        const int si = shift(in), so = shift(out);
        const auto [ai, bi] = inside(si);
        const auto [ao, bo] = inside(so);
        const int a = std::max(ai, ao), b = std::min(bi, bo);
        if (a >= b) return add(in, 1), add(out, -1);
        const std::uint8_t* ri = rowAt(in);
        const std::uint8_t* ro = rowAt(out);
        Count* c = count_.data();
        for (int x = a; x < b; ++x) c[x] = static_cast<Count>(c[x] + ri[x + si] - ro[x + so]);
        addSpan(in, si, 1, ai, a), addSpan(in, si, 1, b, bi);
        addSpan(out, so, -1, ao, a), addSpan(out, so, -1, b, bo);
    }
    // Indexed by the path's column at the middle row plus beyond().
    const std::vector<Count>& counts() const { return count_; }
    int beyond() const { return beyond_; }

private:
    // From a path's index to its column in row y.
    int shift(int y) const { return shiftAt(slope_, y, height_) - beyond_; }
    const std::uint8_t* rowAt(int y) const {
        return on_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }
    // The paths that, shifted by s, lie inside the plane: a path counts
    // nothing where it runs outside.
    std::pair<int, int> inside(int s) const {
        const int n = static_cast<int>(count_.size());
        const int a = std::clamp(-s, 0, n);
        return {a, std::clamp(width_ - s, a, n)};
    }
    void addSpan(int y, int s, int sign, int from, int to) {
        const std::uint8_t* row = rowAt(y);
        Count* c = count_.data();
        if (sign > 0)
            for (int x = from; x < to; ++x) c[x] = static_cast<Count>(c[x] + row[x + s]);
        else
            for (int x = from; x < to; ++x) c[x] = static_cast<Count>(c[x] - row[x + s]);
    }
    void add(int y, int sign) {
        const int s = shift(y);
        const auto [a, b] = inside(s);
        addSpan(y, s, sign, a, b);
    }

    const std::vector<std::uint8_t>& on_;
    int width_, height_;
    double slope_;
    int beyond_;
    std::vector<Count> count_;
};

// The runs along every column of the path sheared by `slope`. Few columns
// are ever covered enough: the open stretches are kept in a list and the
// rest are looked at a block of columns at a time, every lookEvery rows (a
// scratch passes over many more windows than that, and its path is trimmed
// to its ridge).
void runsAlong(const std::vector<std::uint8_t>& on, int width, int height, double slope, std::vector<Run>& runs) {
    if (height < runLength) return;
    const RunCounts need{static_cast<int>(std::ceil(runCover * runLength - 1e-9)),
                         static_cast<int>(std::floor(besideCover * 2 * (besideFar - besideNear + 1) * runLength + 1e-9)),
                         static_cast<int>(std::ceil(kinCover * runLength - 1e-9))};
    WindowCounts window(on, width, height, slope);
    const auto& count = window.counts();
    const int paths = static_cast<int>(count.size()), beyond = window.beyond();
    std::vector<int> first(count.size(), -1);  // of the stretch open on a path
    std::vector<int> open;
    constexpr int block = 32, lookEvery = 4;
    for (int y0 = 0; y0 + runLength <= height; ++y0) {
        if (y0 > 0) window.slideTo(y0);
        std::erase_if(open, [&](int x) {
            if (count[static_cast<std::size_t>(x)] >= need.cover && windowPasses(count, x, need)) return false;
            runs.push_back({slope, x - beyond, first[static_cast<std::size_t>(x)], y0 - 1});
            first[static_cast<std::size_t>(x)] = -1;
            return true;
        });
        if (y0 % lookEvery) continue;
        for (int b = 0; b < paths; b += block) {
            const int e = std::min(paths, b + block);
            Count most = 0;
            for (int x = b; x < e; ++x) most = std::max(most, count[static_cast<std::size_t>(x)]);
            if (most < need.cover) continue;
            for (int x = b; x < e; ++x)
                if (count[static_cast<std::size_t>(x)] >= need.cover && first[static_cast<std::size_t>(x)] < 0 &&
                    windowPasses(count, x, need))
                    first[static_cast<std::size_t>(x)] = y0, open.push_back(x);
        }
    }
    for (const int x : open) runs.push_back({slope, x - beyond, first[static_cast<std::size_t>(x)], height - runLength});
}

// The slopes of the paths read: finely near the frame's side, where a
// film's own scratches run, or to 45° more coarsely (a window drifts off a
// line at most a pixel between two of them).
const std::vector<double>& pathSlopes(bool angled) {
    static const std::vector<double> fine = [] {
        std::vector<double> out;
        const int k = static_cast<int>(std::lround(maxSlope / slopeStep));
        for (int i = -k; i <= k; ++i) out.push_back(i * slopeStep);
        return out;
    }();
    static const std::vector<double> coarse = [] {
        std::vector<double> out;
        for (double s = maxSlope + angledStep; s <= angledSlope + 1e-9; s += angledStep)
            out.push_back(s), out.push_back(-s);
        return out;
    }();
    return angled ? coarse : fine;
}

// The paths of every run of lines `polarity` along the plane's columns, at
// the slopes near the frame's side or at an angle.
std::vector<std::uint8_t> paths(const Plane& p, const std::vector<std::uint8_t>& on, bool angled, const Options& options,
                                bool& stopped) {
    const auto& slopes = pathSlopes(angled);
    std::vector<std::vector<Run>> found(slopes.size());
    std::atomic<bool> stop{false};
    dispatch::concurrentPerform(found.size(), [&](std::size_t k) {
        if (stop || (options.shouldContinue && !options.shouldContinue())) return void(stop = true);
        runsAlong(on, p.width, p.height, slopes[k], found[k]);
    });
    stopped = stopped || stop;
    // A window runs on past the line's ends by as much as its uncovered
    // share: the path is the stretch between its first and last ridge pixel.
    std::vector<std::uint8_t> mask(p.v.size(), 0);
    const auto at = [&](const Run& r, int y) -> std::optional<std::size_t> {
        const int x = r.x + shiftAt(r.slope, y, p.height);
        if (x < 0 || x >= p.width) return std::nullopt;
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x);
    };
    const auto onRidge = [&](const Run& r, int y) {
        const auto i = at(r, y);
        return i && on[*i];
    };
    for (const auto& runs : found)
        for (const Run& r : runs) {
            int y0 = r.first, y1 = r.last + runLength - 1;
            while (y0 < y1 && !onRidge(r, y0)) ++y0;
            while (y1 > y0 && !onRidge(r, y1)) --y1;
            for (int y = y0; y <= y1; ++y)
                if (const auto i = at(r, y)) mask[*i] = 1;
        }
    return mask;
}

// A candidate line in the plane it runs along the columns of: for each row
// it holds, the middle of its pixels there.
struct Line {
    std::vector<int> pixels;  // y × width + x
    std::vector<int> rows, centre;
    double slope = 0;  // columns a row, fitted to the middles
};

// The lines the mask's pixels make, joined by their corners too.
std::vector<Line> linesOf(const std::vector<std::uint8_t>& mask, int width, int height) {
    const std::size_t W = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> seen(mask.size(), 0);
    std::vector<Line> lines;
    std::vector<int> stack;
    for (std::size_t seed = 0; seed < mask.size(); ++seed) {
        if (!mask[seed] || seen[seed]) continue;
        Line line;
        seen[seed] = 1, stack.assign(1, static_cast<int>(seed));
        int x0 = width, x1 = -1, y0 = height, y1 = -1;
        while (!stack.empty()) {
            const int k = stack.back();
            stack.pop_back();
            line.pixels.push_back(k);
            const int x = k % width, y = k / width;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (u < 0 || v < 0 || u >= width || v >= height) continue;
                    const std::size_t j = static_cast<std::size_t>(v) * W + static_cast<std::size_t>(u);
                    if (mask[j] && !seen[j]) seen[j] = 1, stack.push_back(static_cast<int>(j));
                }
        }
        // Half a line's width aside, one steeper than 45° (the transposed
        // reading's) spans more columns than rows; and one over fewer rows
        // than a scratch's is not measured at all.
        if (y1 - y0 + 2 * ridgeFar < x1 - x0 || y1 - y0 + 1 < leastLength) continue;
        lines.push_back(std::move(line));
    }
    return lines;
}

// The line's rows and the middle of its pixels on each.
void profile(Line& line, int width) {
    std::vector<std::pair<int, int>> rc;  // row, column
    rc.reserve(line.pixels.size());
    for (const int k : line.pixels) rc.emplace_back(k / width, k % width);
    std::sort(rc.begin(), rc.end());
    for (std::size_t i = 0; i < rc.size();) {
        std::size_t j = i;
        double sum = 0;
        for (; j < rc.size() && rc[j].first == rc[i].first; ++j) sum += rc[j].second;
        line.rows.push_back(rc[i].first);
        line.centre.push_back(static_cast<int>(std::nearbyint(sum / static_cast<double>(j - i))));
        i = j;
    }
    const double n = static_cast<double>(line.rows.size());
    double my = 0, mx = 0, syy = 0, sxy = 0;
    for (std::size_t k = 0; k < line.rows.size(); ++k) my += line.rows[k], mx += line.centre[k];
    my /= n, mx /= n;
    for (std::size_t k = 0; k < line.rows.size(); ++k) {
        const double dy = line.rows[k] - my;
        syy += dy * dy, sxy += dy * (line.centre[k] - mx);
    }
    line.slope = syy > 0 ? sxy / syy : 0.0;
}

double median(std::vector<double> v) {
    const std::size_t n = v.size(), h = n / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h), v.end());
    if (n % 2) return v[h];
    const double hi = v[h];
    return (hi + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h))) / 2;
}

// The q-th fraction of sorted values, read between them.
double percentile(const std::vector<double>& sorted, double q) {
    const double pos = q * static_cast<double>(sorted.size() - 1);
    const std::size_t i = static_cast<std::size_t>(pos);
    const double f = pos - static_cast<double>(i);
    return i + 1 < sorted.size() ? sorted[i] + f * (sorted[i + 1] - sorted[i]) : sorted[i];
}

// The picture to the line's two sides, row by row.
struct Sides {
    std::vector<double> left, right;
    double ground(std::size_t i) const { return (left[i] + right[i]) / 2; }
};

Sides sidesOf(const Plane& along, const Line& line) {
    Sides s;
    const double n = sidesFar - sidesNear + 1;
    for (std::size_t i = 0; i < line.rows.size(); ++i) {
        double l = 0, r = 0;
        for (int o = sidesNear; o <= sidesFar; ++o)
            l += along.at(line.centre[i] - o, line.rows[i]), r += along.at(line.centre[i] + o, line.rows[i]);
        s.left.push_back(l / n), s.right.push_back(r / n);
    }
    return s;
}

// How far the tone beside the line ranges along it, and the largest step
// in it: an edge of the picture the line crosses.
struct Crossing {
    double range = 0, steepest = 0;
};

Crossing crossing(const Sides& s) {
    const std::size_t n = s.left.size();
    const int h = toneSmoothing / 2;
    const auto reflect = [&](long j) {
        const long N = static_cast<long>(n);
        while (j < 0 || j >= N) j = j < 0 ? -j - 1 : 2 * N - j - 1;
        return static_cast<std::size_t>(j);
    };
    std::vector<double> smooth(n);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int o = -h; o <= h; ++o) sum += s.ground(reflect(static_cast<long>(i) + o));
        smooth[i] = sum / toneSmoothing;
    }
    // An edge is a lasting change: the tone over edgeRows on one side of a
    // row against edgeRows on its other, edgeGap apart, so that a thin line
    // the scratch crosses (another thread of a web) does not count. And an
    // edge where the line ends is the picture it ends in (a thread at its
    // spider), not one it crosses.
    std::vector<double> sum(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + s.ground(i);
    const auto mean = [&](std::size_t a, std::size_t b) { return (sum[b] - sum[a]) / static_cast<double>(b - a); };
    constexpr std::size_t reach = edgeGap + edgeRows;
    Crossing c;
    for (std::size_t i = edgeClear + reach; i + edgeClear + reach <= n; ++i)
        c.steepest = std::max(c.steepest, std::abs(mean(i + edgeGap, i + reach) - mean(i - reach, i - edgeGap)));
    std::sort(smooth.begin(), smooth.end());
    c.range = percentile(smooth, 0.95) - percentile(smooth, 0.05);
    return c;
}

// The line's own level and its ground are read over this many rows before
// an end.
constexpr int endLevelRows = 10;

// Whether the line runs into picture of its own tone past its end (`last`
// its last row, else its first).
bool endsInPicture(const Plane& along, const Line& line, int polarity, bool last) {
    const int n = static_cast<int>(line.rows.size());
    const int step = last ? 1 : -1, end = last ? n - 1 : 0;
    const int yEnd = line.rows[static_cast<std::size_t>(end)];
    std::vector<double> level, ground;
    for (int i = 0; i < n; ++i) {
        const int back = (yEnd - line.rows[static_cast<std::size_t>(i)]) * step;
        if (back < endNear || back >= endNear + endLevelRows) continue;
        const int x = line.centre[static_cast<std::size_t>(i)], y = line.rows[static_cast<std::size_t>(i)];
        level.push_back(polarity * along.at(x, y));
        constexpr int aside = (sidesNear + sidesFar) / 2;
        ground.push_back(polarity * (along.at(x - aside, y) + along.at(x + aside, y)) / 2);
    }
    if (level.empty()) return false;
    const double half = (median(level) + median(ground)) / 2;
    const int lo = std::max(0, std::min(yEnd + step * endNear, yEnd + step * endFar));
    const int hi = std::min(along.height - 1, std::max(yEnd + step * endNear, yEnd + step * endFar));
    if (hi <= lo) return false;
    // The window goes on along the line past its end.
    const int xEnd = line.centre[static_cast<std::size_t>(end)];
    int inTone = 0, all = 0;
    for (int y = lo; y <= hi; ++y) {
        const int x = xEnd + static_cast<int>(std::nearbyint(line.slope * (y - yEnd)));
        const int xa = std::max(0, x - endHalfWidth), xb = std::min(along.width - 1, x + endHalfWidth);
        for (int u = xa; u <= xb; ++u) ++all, inTone += polarity * along.at(u, y) >= half;
    }
    return all > 0 && inTone >= endShare * all;
}

// How far the line stands off the nearer in tone of its two sides, at the
// median of its rows: its own brightest (darkest) pixel of the three across
// it against the side that comes closest to it.
double standing(const Plane& along, const Line& line, const Sides& sides, int polarity) {
    std::vector<double> stand(line.rows.size());
    for (std::size_t i = 0; i < stand.size(); ++i) {
        const int c = line.centre[i], y = line.rows[i];
        double peak = -1e9;
        for (int o = -1; o <= 1; ++o) peak = std::max(peak, polarity * static_cast<double>(along.at(c + o, y)));
        stand[i] = peak - std::max(polarity * sides.left[i], polarity * sides.right[i]);
    }
    return median(std::move(stand));
}

double sidesDiffer(const Sides& sides) {
    std::vector<double> differ(sides.left.size());
    for (std::size_t i = 0; i < differ.size(); ++i) differ[i] = std::abs(sides.left[i] - sides.right[i]);
    return median(std::move(differ));
}

double groundLevel(const Sides& sides) {
    std::vector<double> ground(sides.left.size());
    for (std::size_t i = 0; i < ground.size(); ++i) ground[i] = sides.ground(i);
    return median(std::move(ground));
}

bool isScratch(const Plane& along, const Line& line, const Sides& sides, int polarity, bool angled) {
    if (static_cast<int>(line.rows.size()) < leastLength) return false;
    const double differ = sidesDiffer(sides);
    if (differ > sidesAlikeStanding) return false;
    const Crossing crossed = crossing(sides);
    const bool plainGround = crossed.range < leastCrossing;
    if (plainGround) {
        // Over plain ground a line crosses nothing to be told by; the net
        // marks most scratches there, but not every one standing far off it.
        if (differ > sidesAlike || standing(along, line, sides, polarity) < plainStanding) return false;
    } else if (differ > sidesAlike && standing(along, line, sides, polarity) < standsOverSides * differ) {
        // The picture to a scratch's two sides is alike; a little less so
        // where the scratch stands far off both (a white scratch over a
        // print's varied ground), which a line of the picture dividing two
        // tones seldom does.
        return false;
    }
    if (angled) {
        // At an angle a line of the picture (a floor's seams, a web's
        // threads) may cross its slow changes of tone too; a scratch crosses
        // its edges.
        if (!plainGround && crossed.steepest < edgeStep) return false;
        // Bright lines at an angle over a dark ground are its lights' and
        // threads' (a web at night, a lit wire), seldom a scratch's.
        if (polarity > 0 && groundLevel(sides) <= darkGround) return false;
    } else if (plainGround && polarity > 0 && groundLevel(sides) <= nightGround) {
        return false;  // a lit wire or a light's trail across a night sky
    }
    // A rod between its lamp and the ceiling runs into picture of its own
    // tone at both ends; over plain ground a pole or a wire needs only one
    // (the ground a lamp post stands on, the pole a wire hangs from).
    const bool first = endsInPicture(along, line, polarity, false);
    const bool last = endsInPicture(along, line, polarity, true);
    return plainGround ? !(first || last) : !(first && last);
}

// Whether the net answers for the line: the map above netSupport, on its
// path or a pixel to either side, on netSupportShare of its rows.
bool netAnswers(std::span<const float> map, const Line& line, bool transpose, int step, int width, int height) {
    if (map.empty()) return true;
    // Any picture pixel of the plane's pixel (x, y) above netSupport.
    const auto above = [&](int x, int y) {
        for (int v = std::max(0, y * step); v < std::min(height, (y + 1) * step); ++v)
            for (int u = std::max(0, x * step); u < std::min(width, (x + 1) * step); ++u)
                if (map[static_cast<std::size_t>(v) * static_cast<std::size_t>(width) + static_cast<std::size_t>(u)] >
                    netSupport)
                    return true;
        return false;
    };
    std::size_t answered = 0;
    for (std::size_t i = 0; i < line.rows.size(); ++i)
        for (int o = -1; o <= 1; ++o) {
            const int c = line.centre[i] + o, r = line.rows[i];
            if (transpose ? above(r, c) : above(c, r)) {
                ++answered;
                break;
            }
        }
    return static_cast<double>(answered) >= netSupportShare * static_cast<double>(line.rows.size());
}

// The scratch's pixels in the plane along: its path and, to either side up
// to markReach, the pixels standing half the ridge's contrast off the ground.
void widthOf(const Plane& along, const Line& line, const Sides& sides, int polarity, std::vector<std::pair<int, int>>& out) {
    for (std::size_t i = 0; i < line.rows.size(); ++i) {
        const int y = line.rows[i], c = line.centre[i];
        const double g = sides.ground(i);
        out.emplace_back(c, y);
        for (const int dir : {-1, 1})
            for (int o = 1; o <= markReach; ++o) {
                const int x = c + dir * o;
                if (x < 0 || x >= along.width || polarity * (along.at(x, y) - g) < ridgeContrast / 2) break;
                out.emplace_back(x, y);
            }
    }
}

// The pixels of the picture that the plane along's pixels stand for.
PlainBlots::Blot toPicture(const std::vector<std::pair<int, int>>& px, bool transpose, int step, int width, int height) {
    PlainBlots::Blot blot;
    blot.pixels.reserve(px.size() * static_cast<std::size_t>(step * step));
    for (const auto& [c, r] : px) {
        const int x = transpose ? r : c, y = transpose ? c : r;
        for (int v = y * step; v < std::min(height, (y + 1) * step); ++v)
            for (int u = x * step; u < std::min(width, (x + 1) * step); ++u) blot.pixels.push_back(v * width + u);
    }
    std::sort(blot.pixels.begin(), blot.pixels.end());
    blot.pixels.erase(std::unique(blot.pixels.begin(), blot.pixels.end()), blot.pixels.end());
    return blot;
}

}  // namespace

std::vector<PlainBlots::Blot> find(std::span<const std::uint8_t> rgba, int width, int height, const Options& options) {
    // A map that is not the picture's, pixel for pixel, cannot vouch for a
    // line: nothing is marked rather than every line the picture alone holds.
    if (!options.netMap.empty() &&
        options.netMap.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return {};
    const int step = options.scale >= 1.5 ? static_cast<int>(std::lround(options.scale)) : 1;
    const Plane down = tones(rgba, width, height, step);
    // A line is read across ridgeFar to either side, and along runLength.
    constexpr int across = 2 * ridgeFar + 1;
    if (down.width < across || down.height < across || std::max(down.width, down.height) < runLength) return {};
    const Plane transposedDown = transposed(down);
    std::vector<PlainBlots::Blot> found;
    bool stopped = false;
    // The lines near the frame's side are read first and on their own: a
    // path at an angle through one would join it to the picture's lines it
    // crosses. A line a later reading finds again (at 45°, or near the
    // frame's side at the first angled slope) is left to the first.
    std::vector<std::uint8_t> taken(down.v.size(), 0);
    const auto downIndex = [&](int k, bool transpose) {
        const int x = transpose ? k / down.height : k % down.width, y = transpose ? k % down.height : k / down.width;
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(down.width) + static_cast<std::size_t>(x);
    };
    const auto mostlyTaken = [&](const Line& line, bool transpose) {
        const auto n = std::count_if(line.pixels.begin(), line.pixels.end(),
                                     [&](int k) { return taken[downIndex(k, transpose)]; });
        return 2 * static_cast<std::size_t>(n) >= line.pixels.size();
    };
    for (const int polarity : {1, -1}) {
        const std::vector<std::uint8_t> ridges[] = {ridge(down, polarity), ridge(transposedDown, polarity)};
        for (const bool angled : {false, true})
            for (const bool transpose : {false, true}) {
                const Plane& along = transpose ? transposedDown : down;
                const auto mask = paths(along, ridges[transpose], angled, options, stopped);
                if (stopped) return {};
                for (Line& line : linesOf(mask, along.width, along.height)) {
                    if (mostlyTaken(line, transpose)) continue;
                    profile(line, along.width);
                    const Sides sides = sidesOf(along, line);
                    if (!isScratch(along, line, sides, polarity, angled) ||
                        !netAnswers(options.netMap, line, transpose, step, width, height))
                        continue;
                    std::vector<std::pair<int, int>> px;  // column, row in the plane along
                    widthOf(along, line, sides, polarity, px);
                    found.push_back(toPicture(px, transpose, step, width, height));
                    for (const int k : line.pixels) taken[downIndex(k, transpose)] = 1;
                }
            }
    }
    return found;
}

}  // namespace derodedo::StraightScratches
