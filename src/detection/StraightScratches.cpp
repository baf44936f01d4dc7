#include "detection/StraightScratches.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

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
    const std::size_t W = static_cast<std::size_t>(p.width);
    std::vector<std::uint8_t> out(p.v.size(), 0);
    const float sideCount = static_cast<float>(ridgeFar - ridgeNear + 1), pol = static_cast<float>(polarity);
    dispatch::concurrentPerform(static_cast<std::size_t>(p.height), [&](std::size_t y) {
        // The row with its end pixels repeated past its ends, so the loops
        // below run without a bound to check.
        constexpr int pad = ridgeFar + 1;
        std::vector<float> z(W + 2 * pad);
        for (int x = -pad; x < p.width + pad; ++x) z[static_cast<std::size_t>(x + pad)] = pol * p.at(x, static_cast<int>(y));
        std::vector<std::uint8_t> on(W + 2, 0);
        const float* c = z.data() + pad;
        for (std::size_t x = 0; x < W; ++x) {
            const float top = std::max(std::max(c[x - 1], c[x]), c[x + 1]);
            float l = 0, r = 0;
            for (int o = ridgeNear; o <= ridgeFar; ++o) l += c[x - o], r += c[x + o];
            on[x + 1] = top - std::max(l, r) / sideCount >= ridgeContrast;
        }
        std::uint8_t* o = out.data() + y * W;
        for (std::size_t x = 0; x < W; ++x) o[x] = on[x] | on[x + 1] | on[x + 2];
    });
    return out;
}

// A stretch of windows that passed along one column of one sheared path:
// windows starting at rows first to last.
struct Run {
    int slope = 0, x = 0, first = 0, last = 0;
};

int shiftAt(int slope, int y, int height) {
    return static_cast<int>(std::nearbyint(slope * slopeStep * (y - height / 2.0)));
}

struct RunCounts {
    int cover, beside, kin;  // rows of runLength
};

// Whether the window counted `count` at column x passes beside its
// neighbours along the same path.
bool windowPasses(const std::vector<std::uint16_t>& count, int x, const RunCounts& need) {
    const int W = static_cast<int>(count.size());
    const auto at = [&](int u) { return static_cast<int>(count[static_cast<std::size_t>(std::clamp(u, 0, W - 1))]); };
    int beside = 0;
    for (int o = besideNear; o <= besideFar; ++o) beside += at(x - o) + at(x + o);
    if (beside > need.beside) return false;
    for (int u = std::max(0, x - kinReach); u <= std::min(W - 1, x + kinReach); ++u)
        if (std::abs(u - x) > kinNear && at(u) >= need.kin) return false;
    return true;
}

// The rows of a sheared path's window that the ridge covers, column by
// column, as the window slides down the plane.
class WindowCounts {
public:
    WindowCounts(const std::vector<std::uint8_t>& on, int width, int height, int slope)
        : on_(on), width_(width), height_(height), slope_(slope), count_(static_cast<std::size_t>(width), 0) {
        for (int y = 0; y < runLength; ++y) add(y, 1);
    }
    // The window to start at row y0, from the one starting a row above.
    void slideTo(int y0) { add(y0 + runLength - 1, 1), add(y0 - 1, -1); }
    const std::vector<std::uint16_t>& counts() const { return count_; }

private:
    void add(int y, int sign) {
        const int s = shiftAt(slope_, y, height_);
        const std::uint8_t* row = on_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        std::uint16_t* c = count_.data();
        const auto one = [&](int x) { c[x] = static_cast<std::uint16_t>(c[x] + sign * row[std::clamp(x + s, 0, width_ - 1)]); };
        const int a = std::clamp(-s, 0, width_), b = std::clamp(width_ - s, a, width_);
        for (int x = 0; x < a; ++x) one(x);
        if (sign > 0)
            for (int x = a; x < b; ++x) c[x] = static_cast<std::uint16_t>(c[x] + row[x + s]);
        else
            for (int x = a; x < b; ++x) c[x] = static_cast<std::uint16_t>(c[x] - row[x + s]);
        for (int x = b; x < width_; ++x) one(x);
    }

    const std::vector<std::uint8_t>& on_;
    int width_, height_, slope_;
    std::vector<std::uint16_t> count_;
};

// The runs along every column of the path sheared by `slope`. Few columns
// are ever covered enough: the open stretches are kept in a list and the
// rest are looked at a block of columns at a time.
void runsAlong(const std::vector<std::uint8_t>& on, int width, int height, int slope, std::vector<Run>& runs) {
    if (height < runLength) return;
    const RunCounts need{static_cast<int>(std::ceil(runCover * runLength - 1e-9)),
                         static_cast<int>(std::floor(besideCover * 2 * (besideFar - besideNear + 1) * runLength + 1e-9)),
                         static_cast<int>(std::ceil(kinCover * runLength - 1e-9))};
    WindowCounts window(on, width, height, slope);
    const auto& count = window.counts();
    std::vector<int> first(static_cast<std::size_t>(width), -1);  // of the stretch open at a column
    std::vector<int> open;
    constexpr int block = 32;
    for (int y0 = 0; y0 + runLength <= height; ++y0) {
        if (y0 > 0) window.slideTo(y0);
        std::erase_if(open, [&](int x) {
            if (count[static_cast<std::size_t>(x)] >= need.cover && windowPasses(count, x, need)) return false;
            runs.push_back({slope, x, first[static_cast<std::size_t>(x)], y0 - 1});
            first[static_cast<std::size_t>(x)] = -1;
            return true;
        });
        for (int b = 0; b < width; b += block) {
            const int e = std::min(width, b + block);
            std::uint16_t most = 0;
            for (int x = b; x < e; ++x) most = std::max(most, count[static_cast<std::size_t>(x)]);
            if (most < need.cover) continue;
            for (int x = b; x < e; ++x)
                if (count[static_cast<std::size_t>(x)] >= need.cover && first[static_cast<std::size_t>(x)] < 0 &&
                    windowPasses(count, x, need))
                    first[static_cast<std::size_t>(x)] = y0, open.push_back(x);
        }
    }
    for (const int x : open) runs.push_back({slope, x, first[static_cast<std::size_t>(x)], height - runLength});
}

// The paths of every run of lines `polarity` along the plane's columns.
std::vector<std::uint8_t> paths(const Plane& p, int polarity, const Options& options, bool& stopped) {
    const auto on = ridge(p, polarity);
    const int slopes = static_cast<int>(std::lround(maxSlope / slopeStep));
    std::vector<std::vector<Run>> found(static_cast<std::size_t>(2 * slopes + 1));
    std::atomic<bool> stop{false};
    dispatch::concurrentPerform(found.size(), [&](std::size_t k) {
        if (stop || (options.shouldContinue && !options.shouldContinue())) return void(stop = true);
        runsAlong(on, p.width, p.height, static_cast<int>(k) - slopes, found[k]);
    });
    stopped = stopped || stop;
    // A window runs on past the line's ends by as much as its uncovered
    // share: the path is the stretch between its first and last ridge pixel.
    std::vector<std::uint8_t> mask(p.v.size(), 0);
    const auto at = [&](const Run& r, int y) {
        const int x = std::clamp(r.x + shiftAt(r.slope, y, p.height), 0, p.width - 1);
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x);
    };
    for (const auto& runs : found)
        for (const Run& r : runs) {
            int y0 = r.first, y1 = r.last + runLength - 1;
            while (y0 < y1 && !on[at(r, y0)]) ++y0;
            while (y1 > y0 && !on[at(r, y1)]) --y1;
            for (int y = y0; y <= y1; ++y) mask[at(r, y)] = 1;
        }
    return mask;
}

// A candidate line in the plane it runs along the columns of: for each row
// it holds, the middle of its pixels there.
struct Line {
    std::vector<int> pixels;  // y × width + x
    std::vector<int> rows, centre;
};

// The lines the mask's pixels make, joined by their corners too; those
// running more across than along are the transposed reading's.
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
        if (y1 - y0 < x1 - x0) continue;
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

// How far the tone beside the line ranges along it.
double crossing(const Sides& s) {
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
    std::sort(smooth.begin(), smooth.end());
    return percentile(smooth, 0.95) - percentile(smooth, 0.05);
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
        ground.push_back(polarity * (along.at(std::max(0, x - 5), y) + along.at(std::min(along.width - 1, x + 5), y)) / 2);
    }
    if (level.empty()) return false;
    const double half = (median(level) + median(ground)) / 2;
    const int lo = std::max(0, std::min(yEnd + step * endNear, yEnd + step * endFar));
    const int hi = std::min(along.height - 1, std::max(yEnd + step * endNear, yEnd + step * endFar));
    if (hi <= lo) return false;
    const int x = line.centre[static_cast<std::size_t>(end)];
    const int xa = std::max(0, x - endHalfWidth), xb = std::min(along.width - 1, x + endHalfWidth);
    int inTone = 0, all = 0;
    for (int y = lo; y <= hi; ++y)
        for (int u = xa; u <= xb; ++u) ++all, inTone += polarity * along.at(u, y) >= half;
    return all > 0 && inTone >= endShare * all;
}

bool isScratch(const Plane& along, const Line& line, const Sides& sides, int polarity) {
    if (static_cast<int>(line.rows.size()) < leastLength) return false;
    std::vector<double> differ(sides.left.size());
    for (std::size_t i = 0; i < differ.size(); ++i) differ[i] = std::abs(sides.left[i] - sides.right[i]);
    if (median(differ) > sidesAlike) return false;
    if (crossing(sides) < leastCrossing) return false;
    return !(endsInPicture(along, line, polarity, false) && endsInPicture(along, line, polarity, true));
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
    const int step = options.scale >= 1.5 ? static_cast<int>(std::lround(options.scale)) : 1;
    const Plane down = tones(rgba, width, height, step);
    // A line is read across ridgeFar to either side, and along runLength.
    constexpr int across = 2 * ridgeFar + 1;
    if (down.width < across || down.height < across || std::max(down.width, down.height) < runLength) return {};
    const Plane transposedDown = transposed(down);
    std::vector<PlainBlots::Blot> found;
    bool stopped = false;
    for (const int polarity : {1, -1})
        for (const bool transpose : {false, true}) {
            const Plane& along = transpose ? transposedDown : down;
            const auto mask = paths(along, polarity, options, stopped);
            if (stopped) return {};
            for (Line& line : linesOf(mask, along.width, along.height)) {
                profile(line, along.width);
                const Sides sides = sidesOf(along, line);
                if (!isScratch(along, line, sides, polarity)) continue;
                std::vector<std::pair<int, int>> px;  // column, row in the plane along
                widthOf(along, line, sides, polarity, px);
                found.push_back(toPicture(px, transpose, step, width, height));
            }
        }
    return found;
}

}  // namespace derodedo::StraightScratches
