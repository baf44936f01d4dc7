/*
 * Shrinks or removes components of a repair mask by measuring their pixels against the film around
 * them. tightenComponents lists the pixels of each component and applies the rules in turn: the
 * film-edge test first, then the halo rule for detections, or for brush strokes the fibre rule
 * and, if that declines, the tonal one. The rules share one Tightening and merely clear keep flags
 * in it, so mask and index stay unchanged while components are judged. After the last component,
 * applyDrops builds the new mask and rewrites the index. Pixels are image-wide numbers, y * width
 * + x.
 */
#include "repair/core/Tighten.h"

#include "platform/DebugLog.h"
#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/RepairLog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

namespace derodedo::Inpainter {
namespace {

// A film level whose spread equals this value counts as unusable: the halo and tonal rules give up
// on it and leave the component alone.
constexpr double kHuge = std::numeric_limits<double>::max();

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The shortest text that reads back as the same double, with at least one
// digit after the point ("2.0", "-1.0").
std::string shortestDouble(double v) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? ptr : buf);
    // A whole number such as 2 comes out of to_chars without a point and gets ".0". Searching for
    // 'e' and 'n' as well keeps "1e+30", "inf" and "nan" from getting one.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Second moments of a pixel set: variances vx and vy, covariance c, and l1, the variance along the
// longest axis. elong is the ratio of the spreads along and across that axis, len four times the
// spread along it.
struct Shape {
    double elong = 0, len = 0, vx = 0, vy = 0, c = 0, l1 = 0;
};

// Takes the principal axes from the covariance matrix of the pixel positions. A straight
// horizontal run of 40 px has vx = (1600 - 1) / 12 = 133.25 and vy = c = 0, so len = 4 * 11.54,
// about 46: a little more than the true length.
Shape shapeOf(const std::vector<int>& pixels, int width) {
    Shape s;
    const double n = static_cast<double>(pixels.size());
    // An empty set returns all zeros here, before anything is divided by n.
    if (pixels.empty()) return s;
    double mx = 0, my = 0;
    for (int p : pixels) {
        mx += p % width;
        my += p / width;
    }
    mx /= n;
    my /= n;
    for (int p : pixels) {
        const double dx = p % width - mx, dy = p / width - my;
        s.vx += dx * dx;
        s.vy += dy * dy;
        s.c += dx * dy;
    }
    s.vx /= n;
    s.vy /= n;
    s.c /= n;
    const double J = (s.vx + s.vy) / 2;
    // Half the distance between the two eigenvalues. For round shapes the difference is near zero
    // and rounding can push it below, which would make the root NaN; hence the max.
    const double D = std::sqrt(std::max(0.0, (s.vx + s.vy) * (s.vx + s.vy) / 4 - (s.vx * s.vy - s.c * s.c)));
    s.l1 = J + D;
    const double l2 = J - D;
    // A perfectly straight line one pixel wide has no variance across it, so the floor keeps the
    // ratio finite, though very large.
    s.elong = std::sqrt(s.l1 / std::max(l2, 1e-9));
    s.len = 4 * std::sqrt(s.l1);
    return s;
}

// A set of pixels of one component as a byte plane over the component's box.
struct BoxSet {
    // w and h are the box's size, width is the whole image's, needed to split a pixel number into
    // x and y. v is sized from w and h, so it must stay declared after them.
    int x0 = 0, y0 = 0, w = 0, h = 0, width = 0;
    std::vector<std::uint8_t> v;
    std::size_t count = 0;
    // Box corners are inclusive, hence the + 1 in both sizes.
    BoxSet(const Box& b, int imageWidth)
        : x0(b.x0), y0(b.y0), w(b.x1 - b.x0 + 1), h(b.y1 - b.y0 + 1), width(imageWidth),
          v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}
    bool inBox(int p) const {
        const int x = p % width - x0, y = p / width - y0;
        return x >= 0 && y >= 0 && x < w && y < h;
    }
    // Does not check the box: p must lie inside it. In an image 100 wide with the box at (10, 5)
    // and w = 4, pixel 612 is (12, 6), so its key is 1 * 4 + 2 = 6.
    std::size_t key(int p) const { return static_cast<std::size_t>(p / width - y0) * w + (p % width - x0); }
    // Pixels outside the box are simply not members, so neighbours may be asked about without a
    // check first.
    bool has(int p) const { return inBox(p) && v[key(p)]; }
    // True just on the first insertion, which lets callers keep a list of members free of
    // duplicates beside the set. p must lie in the box.
    bool add(int p) {
        std::uint8_t& cell = v[key(p)];
        if (cell) return false;
        cell = 1;
        ++count;
        return true;
    }
};

}  // namespace

// ---- Film-edge test and line release ------------------------------------------------------

OutlierLine longestOutlierLine(const std::vector<int>& set, int width) {
    // Flood fills the set into 8-connected groups and keeps the one with the most pixels. Size
    // decides, not length, and on a tie the group met first stays.
    OutlierLine out;
    std::unordered_set<int> members(set.begin(), set.end()), visited;
    std::vector<int> best, group, stack;
    for (int start : set) {
        if (visited.count(start)) continue;
        visited.insert(start);
        stack.push_back(start);
        group.clear();
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            group.push_back(p);
            const int x = p % width;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    // In pixel numbers the end of one row touches the start of the next, so a step
                    // sideways off the image would join two opposite edges. Steps above or below
                    // need no test, since such numbers are not in the set.
                    if ((dx == -1 && x == 0) || (dx == 1 && x == width - 1)) continue;
                    const int q = p + dy * width + dx;
                    // Marking a pixel as visited when it is pushed, not when it is popped, keeps
                    // it from being stacked once per neighbour.
                    if (members.count(q) && visited.insert(q).second) stack.push_back(q);
                }
        }
        if (group.size() > best.size()) best = group;
    }
    out.count = static_cast<int>(best.size());
    // Below 10 px the group's shape is not measured, and elong and len keep their defaults.
    if (best.size() >= 10) {
        const Shape s = shapeOf(best, width);
        out.elong = s.elong;
        out.len = s.len;
    }
    out.pixels = std::move(best);
    return out;
}

// Flood fills outwards from the line through the pixels of `within`, taking those that stand out
// from their own surroundings in the line's direction, brighter or darker. The result holds the
// line itself first, without duplicates, then the pixels added.
std::vector<int> growLine(const std::vector<int>& line, const std::vector<int>& within, const Bytes& rgba, int width,
                          int height, bool bright) {
    const std::unordered_set<int> allowed(within.begin(), within.end());
    std::unordered_set<int> grown(line.begin(), line.end());
    std::vector<int> result;
    for (int p : line)
        if (std::find(result.begin(), result.end(), p) == result.end()) result.push_back(p);
    std::vector<int> stack(line.begin(), line.end());
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int x = p % width;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (!dx && !dy) continue;
                if ((dx == -1 && x == 0) || (dx == 1 && x == width - 1)) continue;
                const int q = p + dy * width + dx;
                if (!allowed.count(q) || grown.count(q)) continue;
                const int qx = q % width, qy = q / width;
                double sum = 0;
                int cnt = 0;
                // The 11 x 11 window is clipped at the image's edges, so the mean divides by the
                // pixels really read: 121 inside the picture, 36 at a corner. The pixel itself and
                // masked pixels count too.
                for (int yy = std::max(0, qy - 5); yy <= std::min(height - 1, qy + 5); ++yy)
                    for (int xx = std::max(0, qx - 5); xx <= std::min(width - 1, qx + 5); ++xx) {
                        sum += luma(rgba, yy * width + xx);
                        ++cnt;
                    }
                const double diff = luma(rgba, q) - sum / cnt;
                // With a window mean of 120, a bright line takes a pixel of 130 but not one of
                // 129, and a dark line one of 110. A refused pixel is not remembered and may be
                // measured again from another neighbour, with the same outcome.
                if ((bright && diff > 9) || (!bright && diff < -9)) {
                    grown.insert(q);
                    result.push_back(q);
                    stack.push_back(q);
                }
            }
    }
    return result;
}

// True when a long component has clearly different tones on its two sides and one of them is
// beyond a barrier tone. releasedLine is written only if a long line stands out inside the
// component. If it stays empty on a true result, the caller drops the component whole.
bool isFilmEdge(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& pixels,
                std::vector<int>& releasedLine) {
    const int n = static_cast<int>(pixels.size());
    // Also keeps the stride below at 1 or more; with a stride of 0 the sampling loop would not
    // advance.
    if (n < 60) return false;
    const Shape shape = shapeOf(pixels, width);
    if (!(shape.elong > 3 && shape.len > 40)) return false;
    double ax, ay;
    // (c, l1 - vx) is the eigenvector of the larger variance. With no covariance it can shrink to
    // the zero vector, so the axis is then taken as x or y, whichever has the larger variance.
    if (std::fabs(shape.c) > 1e-9) {
        ax = shape.c;
        ay = shape.l1 - shape.vx;
    } else if (shape.vx >= shape.vy) {
        ax = 1;
        ay = 0;
    } else {
        ax = 0;
        ay = 1;
    }
    const double norm = std::sqrt(ax * ax + ay * ay);
    if (norm <= 1e-9) return false;
    // Unit vector across the component; the two sides are sampled along it.
    const double nx = -ay / norm, ny = ax / norm;
    // Takes 60 to 119 pixels of the component for each distance: 150 px give a stride of 2 and 75
    // pixels.
    const int stride = n / 60;
    std::vector<double> A, B;
    for (int d : {6, 9, 12})
        for (int i = 0; i < n; i += stride) {
            const int p = pixels[static_cast<std::size_t>(i)];
            const int x = p % width, y = p / width;
            // The offsets start at the sampled pixel, not at the component's axis, so in a broad
            // component many of them land in the mask. Those and the ones outside the image are
            // skipped, and A and B can end up with different sizes.
            for (int s : {1, -1}) {
                const long long sx = std::llround(x + nx * d * s), sy = std::llround(y + ny * d * s);
                if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
                const int q = static_cast<int>(sy) * width + static_cast<int>(sx);
                if (mask[static_cast<std::size_t>(q)]) continue;
                (s == 1 ? A : B).push_back(luma(rgba, q));
            }
        }
    // With fewer than 20 samples on a side, its median is not relied on and the component is no
    // film edge.
    if (A.size() < 20 || B.size() < 20) return false;
    std::sort(A.begin(), A.end());
    std::sort(B.begin(), B.end());
    const double mA = A[A.size() / 2], mB = B[B.size() / 2];
    const double lo = std::min(mA, mB), hi = std::max(mA, mB);
    // Two different tones alone are not enough, as a picture has such edges too: the darker side
    // must also lie below the dark barrier or the lighter one above the light barrier.
    if (!(std::fabs(mA - mB) > filmEdgeToneGap && (lo < filmEdgeBarrierDark || hi > filmEdgeBarrierLight)))
        return false;
    const std::vector<double>& darker = mA <= mB ? A : B;
    const std::vector<double>& lighter = mA <= mB ? B : A;
    // The two shares go into the log line and have no part in the decision.
    const double darkShare =
        static_cast<double>(std::count_if(darker.begin(), darker.end(), [](double v) { return v < 45; })) /
        static_cast<double>(darker.size());
    const double lightShare =
        static_cast<double>(std::count_if(lighter.begin(), lighter.end(), [](double v) { return v > 235; })) /
        static_cast<double>(lighter.size());
    std::vector<int> outliers;
    for (int p : pixels) {
        const double l = luma(rgba, p);
        // An outlier must be beyond both sides, not between them: with sides of 40 and 200, that
        // is above 220 or below 20.
        if (l > hi + 20 || l < lo - 20) outliers.push_back(p);
    }
    OutlierLine line = longestOutlierLine(outliers, width);
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "filmedge: %d px, sides %.0f / %.0f, barrier share dark %.2f light %.2f, elong %.1f len %.0f, "
                  "inside %d outliers, longest line %d px elong %.1f len %.0f",
                  n, lo, hi, darkShare, lightShare, shape.elong, shape.len, static_cast<int>(outliers.size()),
                  line.count, line.elong, line.len);
    dlog(buf);
    if (line.len >= filmEdgeReleaseLineLen && line.elong > 3) {
        dlog("filmedge: released—a " + std::to_string(line.count) +
             " px line brighter or darker than both sides lies inside");
        // The line's first pixel sets the direction for the whole growth. Being an outlier, it is
        // either above hi + 20 or below lo - 20, so comparing it with hi is enough.
        const bool bright = luma(rgba, line.pixels.front()) > hi;
        std::vector<int> grown = growLine(line.pixels, pixels, rgba, width, height, bright);
        dlog("filmedge: line grown " + std::to_string(line.count) + " -> " + std::to_string(grown.size()) +
             " px along local contrast");
        releasedLine = std::move(grown);
    }
    return true;
}

namespace {

// The working state of one tightening call: the keep flags and the
// component growth over the unchanged index structures.
struct Tightening {
    // The references borrow the caller's data. componentOf and slot are the very objects
    // applyDrops later replaces, so dropping and growing must be finished by then.
    const Bytes& rgba;
    const int width;
    const int height;
    const Mask& mask;
    const std::vector<int>& componentOf;
    const Slot& slot;
    // One flag per entry of the index, at the position slot.find gives for the pixel; 1 means it
    // stays in the mask.
    std::vector<std::uint8_t> keep;
    bool changed = false;
    // candidates counts detections with an outlier core of more than 5 px, shrunk those of them
    // cut down to it.
    int candidates = 0, shrunk = 0;

    // Merely clears the flag, so later components are still measured against the full mask. Pixels
    // not in the index are ignored, and dropping one twice has no further effect.
    void drop(int p) {
        const int pos = slot.find(p);
        if (pos >= 0 && keep[static_cast<std::size_t>(pos)]) {
            keep[static_cast<std::size_t>(pos)] = 0;
            changed = true;
        }
    }
    // One layer of growth inside component c: index neighbours (never across
    // a row end) that belong to c.
    void growStep(BoxSet& s, std::vector<int>& members, int c, const BoxSet* within) const {
        // The new pixels are gathered first and added afterwards, so the layer is one pixel deep;
        // adding while looping would let it run on through its own additions.
        std::vector<int> add;
        for (int p : members) {
            const int x = p % width;
            // -1 stands for a neighbour beyond the row's end. Those above the first row or below
            // the last fail the range test that follows.
            const int nb[4] = {x > 0 ? p - 1 : -1, x < width - 1 ? p + 1 : -1, p - width, p + width};
            for (int q : nb) {
                if (q < 0 || q >= width * height) continue;
                // The box test has to come before s.add, which does not make it.
                if (!s.inBox(q) || s.has(q)) continue;
                const int pos = slot.find(q);
                if (pos < 0 || componentOf[static_cast<std::size_t>(pos)] != c) continue;
                if (within && !within->has(q)) continue;
                add.push_back(q);
            }
        }
        // A pixel bordering two members is gathered twice; s.add lets just the first into the
        // list.
        for (int q : add)
            if (s.add(q)) members.push_back(q);
    }
    // Repeats growStep over the four direct neighbours, so three steps turn a lone pixel into a
    // diamond of at most 25 px. `members` must list the set's pixels on entry and is extended with
    // it. Zero steps change nothing.
    void grow(BoxSet& s, std::vector<int>& members, int c, long long steps, const BoxSet* within) const {
        for (long long k = 0; k < steps; ++k) growStep(s, members, c, within);
    }
};

// One component as the rules see it.
struct Component {
    // Holds references into the pixel lists and boxes of tightenComponents, so it is good for one
    // turn of that loop. n is the number of pixels, w and h the sides of the box.
    int c = 0;
    const std::vector<int>& pixels;
    const Box& box;
    int n = 0, w = 0, h = 0;
    bool traceOn = false;  // trace lines to standard error

    void tlog(const std::string& text, long long kept) const {
        if (!traceOn || n < 500) return;
        const std::string line = "TIGHTEN comp=" + std::to_string(c) + " area=" + std::to_string(n) + " box=" +
                                 std::to_string(box.x0) + "," + std::to_string(box.y0) + "-" +
                                 std::to_string(box.x1) + "," + std::to_string(box.y1) + " -> " + text +
                                 " kept=" + std::to_string(kept) + "\n";
        std::fputs(line.c_str(), stderr);
    }
};

// ---- 1. Film edge: release the line inside (and 3 px around it) or veto the
// whole component. True when the component was taken.
bool tightenFilmEdge(Tightening& run, const Component& comp) {
    const int width = run.width, height = run.height;
    std::vector<int> released;
    if (!isFilmEdge(run.rgba, width, height, run.mask, comp.pixels, released)) return false;
    // An empty list after a true answer is the veto: no line inside is worth keeping and the
    // component leaves the mask entirely.
    if (!released.empty()) {
        std::unordered_set<int> keptSet;
        for (int p : released) {
            const int x = p % width, y = p / width;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    // A disc slightly wider than 3 px: offset (3, 1) gives 10 and is in, (3, 2)
                    // gives 13 and is out.
                    if (dx * dx + dy * dy > 10) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    keptSet.insert(ny * width + nx);
                }
        }
        int keptCount = 0;
        // The disc may reach beyond the component, but only the component's own pixels are looked
        // up, so the mask does not grow.
        for (int p : comp.pixels) {
            if (keptSet.count(p))
                ++keptCount;
            else
                run.drop(p);
        }
        dlog("tighten: film-edge release, " + std::to_string(keptCount) + " of " + std::to_string(comp.n) +
             " px kept (the line and 3 px around it)");
        comp.tlog("FILM-EDGE release, line only", keptCount);
    } else {
        comp.tlog("FILM-EDGE veto", 0);
        dlog("tighten: film-edge veto, " + std::to_string(comp.n) + " px at " + std::to_string(comp.box.x0) + "," +
             std::to_string(comp.box.y0) + " left as they are");
        for (int p : comp.pixels) run.drop(p);
    }
    return true;
}

// The component's pixels measured against the local film: z-scores, the
// outliers beyond their bar, and the bars' sum.
struct HaloScores {
    // In the order of comp.pixels; tightenHalo relies on it to match scores with pixels by
    // position.
    std::vector<double> z;
    BoxSet outlier;
    // Serves the trace line, which shows it divided by the pixel count.
    double barSum = 0;
};

HaloScores scoreAgainstFilm(const Tightening& run, const Component& comp, const FilmLevel& fl, const FilmField& F) {
    HaloScores scores{std::vector<double>(static_cast<std::size_t>(comp.n)), BoxSet(comp.box, run.width)};
    for (int k = 0; k < comp.n; ++k) {
        const int p = comp.pixels[static_cast<std::size_t>(k)];
        double s, m;
        if (auto v = F.at(p)) {
            m = v->first;
            s = v->second;
        } else {
            // Where the local field has no value, the level of the whole surround steps in. Its
            // spread is capped at 6, so the bar there is at most 24.
            s = std::min(fl.spread, 6.0);
            m = fl.level;
        }
        // Four spreads, but at least 12 levels: a spread of 2 gives a bar of 12, one of 5 gives
        // 20.
        const double bar = std::max(4 * s, 12.0);
        const double d = std::fabs(luma(run.rgba, p) - m);
        // The floor of 1 keeps very smooth film from turning a small difference into a huge score.
        // With a spread of 5, a pixel 30 levels off scores 6.
        scores.z[static_cast<std::size_t>(k)] = d / std::max(s, 1.0);
        scores.barSum += bar;
        if (d > bar) scores.outlier.add(p);
    }
    return scores;
}

// The core: the largest 8-connected group of outliers.
std::vector<int> largestOutlierGroup(const Tightening& run, const Component& comp, const BoxSet& outlier) {
    const int width = run.width, height = run.height;
    std::vector<int> core, group, stack;
    BoxSet visited(comp.box, width);
    // Starts in the component's pixel order, so the first of two equally large groups wins.
    // Without outliers the result is empty.
    for (int p : comp.pixels) {
        if (!outlier.has(p) || visited.has(p)) continue;
        group.clear();
        visited.add(p);
        stack.push_back(p);
        while (!stack.empty()) {
            const int q = stack.back();
            stack.pop_back();
            group.push_back(q);
            const int qx = q % width, qy = q / width;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const int nx = qx + dx, ny = qy + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const int r = ny * width + nx;
                    if (outlier.has(r) && !visited.has(r)) {
                        visited.add(r);
                        stack.push_back(r);
                    }
                }
        }
        if (group.size() > core.size()) core = group;
    }
    return core;
}

// Expects sorted values and returns the upper of the two middle ones for an even count: 3 for 1,
// 2, 3, 4. Nothing at all counts as 0, as does the 90 % value below.
double medOf(const std::vector<double>& v) { return v.empty() ? 0.0 : v[v.size() / 2]; }
double p90Of(const std::vector<double>& v) { return v.empty() ? 0.0 : v[std::min(9 * v.size() / 10, v.size() - 1)]; }

// The rest of the component must read as film: quiet in itself, or no
// noisier than the film ring around the box.
bool restIsFilm(double restMed, double restP90, const std::vector<double>& ring) {
    const double ringMed = medOf(ring), ringP90 = p90Of(ring);
    const double R = haloRestRatio();
    // A halo level above 1 skips the test. So does a quiet rest, with nine tenths of its pixels
    // within about 1.3 spreads; an empty rest reads as 0 and passes here too.
    if (haloLevel() > 1 || (restP90 <= 1.3 && restMed <= 0.7)) return true;
    // The ring must offer 40 pixels to be compared with. At a ratio of 1.5, a ring with median 0.8
    // and 90 % value 2 allows the rest up to 1.2 and 3. The floors of 0.3 and 0.6 keep a very
    // smooth ring from asking too much.
    if (ring.size() >= 40 && restMed <= std::max(ringMed, 0.3) * R) return restP90 <= std::max(ringP90, 0.6) * R;
    return false;
}

// The z-scores of the unmasked film ring 8 px around the box, sorted.
std::vector<double> ringScores(const Tightening& run, const Box& box, const FilmField& F) {
    const int width = run.width, height = run.height;
    std::vector<double> ring;
    // Runs over the box as well as the 8 px round it, so unmasked pixels inside the box count. The
    // scores use the same floor of 1 as those of the component, or the two could not be compared.
    for (int y = std::max(0, box.y0 - 8); y <= std::min(height - 1, box.y1 + 8); ++y)
        for (int x = std::max(0, box.x0 - 8); x <= std::min(width - 1, box.x1 + 8); ++x) {
            const int p = y * width + x;
            if (run.mask[static_cast<std::size_t>(p)]) continue;
            if (auto v = F.at(p)) ring.push_back(std::fabs(luma(run.rgba, p) - v->first) / std::max(v->second, 1.0));
        }
    std::sort(ring.begin(), ring.end());
    return ring;
}

// ---- 2. Halo tightening of a detection: a compact, loud core in a skirt of
// film shrinks to the core grown by 3 px. True when it shrank.
bool tightenHalo(Tightening& run, const Component& comp, bool traceHalo) {
    const int width = run.width;
    const Box& box = comp.box;
    const int n = comp.n;
    const FilmLevel fl = filmLevel(run.rgba, width, run.height, run.mask, box, 8);
    // Without a usable, positive spread there is nothing to measure the core against.
    if (!(fl.spread != kHuge && fl.spread > 0)) return false;
    const FilmField F = localFilmField(run.rgba, width, run.height, run.mask, box, 8);
    const HaloScores scores = scoreAgainstFilm(run, comp, fl, F);
    const std::vector<int> core = largestOutlierGroup(run, comp, scores.outlier);
    if (core.size() <= 5) return false;
    // Counted from here on, whether or not the detection shrinks; the summary line reports both
    // numbers.
    ++run.candidates;
    const int k = static_cast<int>(core.size());
    BoxSet coreSet(box, width);
    // Starts inside out, so the first core pixel sets all four limits.
    int cx0 = width, cy0 = run.height, cx1 = -1, cy1 = -1;
    for (int p : core) {
        coreSet.add(p);
        cx0 = std::min(cx0, p % width);
        cx1 = std::max(cx1, p % width);
        cy0 = std::min(cy0, p / width);
        cy1 = std::max(cy1, p / width);
    }
    const int extent = std::max(cx1 - cx0 + 1, cy1 - cy0 + 1);
    double coreZ = 0;
    std::vector<double> rest;
    for (int j = 0; j < n; ++j) {
        const int p = comp.pixels[static_cast<std::size_t>(j)];
        if (coreSet.has(p))
            coreZ += scores.z[static_cast<std::size_t>(j)];
        else
            rest.push_back(scores.z[static_cast<std::size_t>(j)]);
    }
    // k is at least 6 here, so the mean is defined.
    coreZ /= k;
    const bool loud = coreZ >= 8 && k >= 8;
    // A core of 100 px may span up to 20 px. A scratch of that size, one pixel wide and 100 long,
    // fails and keeps its whole component.
    const bool compact = extent <= 2 * std::sqrt(static_cast<double>(k));
    const double coreShare = static_cast<double>(k) / n;
    std::sort(rest.begin(), rest.end());
    const double restMed = medOf(rest), restP90 = p90Of(rest);
    const std::vector<double> ring = ringScores(run, box, F);
    const bool ok = restIsFilm(restMed, restP90, ring);
    std::string verdict;
    if (!compact) {
        verdict = loud ? "left: core not compact" : "left: core not loud";
    } else if (!loud) {
        verdict = "left: core not loud";
    } else if (ok && coreShare <= haloMaxShare()) {
        verdict = "SHRUNK to core";
    } else if (coreShare > haloMaxShare()) {
        verdict = "left: no halo";
    } else {
        verdict = "left: skirt is not film";
    }
    if (traceHalo)
        dlog("halo: comp " + std::to_string(n) + " px at " + std::to_string(box.x0) + "," + std::to_string(box.y0) +
             " core " + std::to_string(k) + " px (" + std::to_string(static_cast<int>(100 * coreShare)) +
             "%), extent " + std::to_string(extent) + ", bar " + fmt("%.1f", scores.barSum / n) + ", core z " +
             fmt("%.1f", coreZ) + ", rest z med " + fmt("%.2f", restMed) + " p90 " + fmt("%.2f", restP90) +
             " vs ring " + fmt("%.2f", medOf(ring)) + "/" + fmt("%.2f", p90Of(ring)) + " → " + verdict);
    // The verdict is both log text and switch: this string must match the one assigned above
    // letter for letter, or no detection shrinks.
    if (verdict != "SHRUNK to core") return false;
    std::vector<int> members = core;
    // The growth stays within the component and its box, so the margin cannot take in pixels that
    // were not masked before.
    run.grow(coreSet, members, comp.c, 3, nullptr);
    ++run.shrunk;
    comp.tlog("HALO", static_cast<long long>(coreSet.count));
    for (int p : comp.pixels)
        if (!coreSet.has(p)) run.drop(p);
    return true;
}

// The fibre must be a small part of the stroke, its typical pixel at least
// half as far from the film as the stroke's strongest 5 %.
bool fibreStandsOut(const Tightening& run, const Component& comp, const std::vector<int>& F) {
    // F must not be empty, since its median is read below; tightenFibre checks that before
    // calling.
    const double level = filmLevel(run.rgba, run.width, run.height, run.mask, comp.box, 8).level;
    std::vector<double> fdev, cdev;
    for (int p : F) fdev.push_back(std::fabs(luma(run.rgba, p) - level));
    for (int p : comp.pixels) cdev.push_back(std::fabs(luma(run.rgba, p) - level));
    std::sort(fdev.begin(), fdev.end());
    std::sort(cdev.begin(), cdev.end());
    const double fshare = static_cast<double>(F.size()) / comp.box.area;
    // With the stroke's strongest 5 % starting at 55 levels from the film, a fibre whose median is
    // 30 passes (60 >= 55) and one at 25 does not.
    return fshare > 0.002 && fshare < 0.75 &&
           2 * fdev[fdev.size() / 2] >= cdev[std::min(95 * cdev.size() / 100, cdev.size() - 1)];
}

// The stroke's tonal core against the local film field, with the tallies
// of the trace line.
void tonalCoreOfStroke(const Tightening& run, const Component& comp, const std::vector<int>& F, BoxSet& T) {
    const FilmField G = localFilmField(run.rgba, run.width, run.height, run.mask, comp.box, 8);
    int nilField = 0, brightNotCore = 0;
    std::vector<double> s0;
    for (int p : comp.pixels) {
        auto v = G.at(p);
        // No fallback level here: a pixel without a local field value stays out of the tonal core
        // and is just tallied.
        if (!v) {
            ++nilField;
            continue;
        }
        const double dev = std::fabs(luma(run.rgba, p) - v->first);
        if (comp.traceOn) s0.push_back(v->second);
        if (dev > tonalCoreSigma * v->second)
            T.add(p);
        else if (dev > 18)
            ++brightNotCore;
    }
    if (comp.traceOn && comp.n >= 500) {
        std::sort(s0.begin(), s0.end());
        // -1 in the trace says that no pixel had a field value.
        const double p50 = s0.empty() ? -1.0 : s0[s0.size() / 2];
        const double p90 = s0.empty() ? -1.0 : s0[9 * s0.size() / 10];
        const std::string line = "TIGHTEN-FIBER comp=" + std::to_string(comp.c) + " fiber=" +
                                 std::to_string(F.size()) + " tonalCore=" + std::to_string(T.count) +
                                 " nilField=" + std::to_string(nilField) + " s0 p50=" + shortestDouble(p50) +
                                 " p90=" + shortestDouble(p90) + " bright(>18)NotCore=" +
                                 std::to_string(brightNotCore) + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

// ---- 3a. Fibre tightening of a brush stroke: the ridge, the tonal core near
// it and a margin stay; the ridge band goes to the fibre fill. True when the
// stroke was settled (also when it is healed as drawn).
bool tightenFibre(Tightening& run, const Component& comp, PixelSet& ridgeClaimed, PixelSet& ridgeContext) {
    const int width = run.width, c = comp.c, n = comp.n;
    const Box& box = comp.box;
    // Confines the ridge search to the stroke's own pixels, as the box may hold pixels of other
    // components.
    BoxSet inComp(box, width);
    for (int p : comp.pixels) inComp.add(p);
    auto Fopt = ridgeCore(run.rgba, width, run.height, box, [&](int q) { return inComp.has(q); });
    // False hands the stroke on to the tonal rule, with nothing dropped so far.
    if (!Fopt || Fopt->empty()) return false;
    const std::vector<int>& F = *Fopt;
    if (!fibreStandsOut(run, comp, F)) return false;
    comp.tlog("FIBER", static_cast<long long>(F.size()));
    BoxSet T(box, width);
    tonalCoreOfStroke(run, comp, F, T);
    // When three quarters of the stroke differ from the film, for example 750 of 1000 px, there is
    // no skirt to remove. Returning true without a drop also keeps the tonal rule from trimming
    // it.
    if (static_cast<double>(T.count) / n >= 0.75) {
        comp.tlog("FIBER -> heal as drawn", n);
        return true;
    }
    BoxSet N(box, width);
    std::vector<int> nMembers;
    for (int p : F)
        if (N.add(p)) nMembers.push_back(p);
    // N is the neighbourhood of the ridge in which tonal core pixels count. A negative setting is
    // taken as 0, which leaves N as the ridge itself.
    run.grow(N, nMembers, c, std::max<std::int64_t>(fiberNearRidge(), 0), nullptr);
    BoxSet keepSet(box, width);
    std::vector<int> keepMembers;
    for (int p : F)
        if (keepSet.add(p)) keepMembers.push_back(p);
    // Tonal core pixels away from the ridge are not kept on their own account; they stay only if
    // the 2 px margin below reaches them.
    for (int p : comp.pixels)
        if (T.has(p) && N.has(p) && keepSet.add(p)) keepMembers.push_back(p);
    run.grow(keepSet, keepMembers, c, 2, nullptr);
    for (int p : comp.pixels)
        if (!keepSet.has(p)) run.drop(p);
    BoxSet band(box, width);
    std::vector<int> bandMembers;
    for (int p : F)
        if (band.add(p)) bandMembers.push_back(p);
    // Comes after keepSet has its final size, so the band consists of pixels that stay in the
    // mask.
    run.grow(band, bandMembers, c, 2, &keepSet);
    comp.tlog("FIBER final keep " + std::to_string(keepSet.count) + ", ridge band",
              static_cast<long long>(band.count));
    // Both sets are added to, not replaced, and so collect the strokes of the whole call. The
    // claimed band is part of the context, which holds all that was kept of the stroke.
    ridgeClaimed.insert(bandMembers.begin(), bandMembers.end());
    ridgeContext.insert(keepMembers.begin(), keepMembers.end());
    return true;
}

// ---- 3b. Tonal tightening of a brush stroke: a modest tonal core grown by
// 3 px stays.
void tightenTonal(Tightening& run, const Component& comp) {
    const Box& box = comp.box;
    const FilmLevel fl = filmLevel(run.rgba, run.width, run.height, run.mask, box, 8);
    // Without a film level the stroke stays as it was drawn.
    if (fl.spread == kHuge) return;
    const FilmField G = localFilmField(run.rgba, run.width, run.height, run.mask, box, 8);
    BoxSet T(box, run.width);
    std::vector<int> tMembers;
    for (int p : comp.pixels) {
        // The surround's level and spread serve where the local field has no value; unlike in the
        // halo rule, this spread is not capped.
        double m = fl.level, s = fl.spread;
        if (auto v = G.at(p)) {
            m = v->first;
            s = v->second;
        }
        if (std::fabs(luma(run.rgba, p) - m) > tonalCoreSigma * s && T.add(p)) tMembers.push_back(p);
    }
    const double frac = static_cast<double>(T.count) / box.area;
    // A core of 2 % or less is too little to go by and one of 75 % or more leaves nothing worth
    // trimming, so in both cases the stroke keeps its pixels.
    if (frac > 0.02 && frac < 0.75) {
        comp.tlog("TONAL", static_cast<long long>(T.count));
        // T itself grows here, so the drop below spares the core and its margin.
        run.grow(T, tMembers, comp.c, 3, nullptr);
        for (int p : comp.pixels)
            if (!T.has(p)) run.drop(p);
    } else {
        comp.tlog("TONAL declined frac=" + fmt("%.3f", frac), comp.n);
    }
}

// The new mask and index structures: the kept entries in their old order,
// relabelled.
Mask applyDrops(const Tightening& run, const Mask& mask, std::vector<int>& indices, std::vector<int>& componentOf,
                std::vector<Box>& boxes, Slot& slot) {
    Mask out = mask;
    std::vector<int> kept;
    kept.reserve(indices.size());
    for (std::size_t e = 0; e < indices.size(); ++e) {
        if (run.keep[e])
            kept.push_back(indices[e]);
        else
            out[static_cast<std::size_t>(indices[e])] = 0;
    }
    // The order matters: the slot is built from the new indices, and the labelling needs both of
    // them and the new mask. Component numbers and keep positions from before no longer apply
    // afterwards.
    indices = std::move(kept);
    slot = Slot::of(indices);
    Labels labels = labelComponents(indices, slot, run.width, out);
    componentOf = std::move(labels.componentOf);
    boxes = std::move(labels.boxes);
    return out;
}

}  // namespace

// ---- Tightening -----------------------------------------------------------------------------

std::optional<Mask> tightenComponents(const Bytes& rgba, int width, int height, const Mask& mask, const Mask* brushMask,
                                      const MaskIndex& index, PixelSet& ridgeClaimed, PixelSet& ridgeContext) {
    // The index is passed as const, yet its members can be written through it: after a drop the
    // caller's indices, labels, boxes and slot are the new ones. An empty result means that mask
    // and index are unchanged.
    std::vector<int>& indices = index.indices;
    std::vector<int>& componentOf = index.componentOf;
    std::vector<Box>& boxes = index.boxes;
    Slot& slot = index.slot;
    Tightening run{rgba, width, height, mask, componentOf, slot, std::vector<std::uint8_t>(indices.size(), 1)};
    // Captures by reference and is called on each way out. After applyDrops it therefore reports
    // the number of components in the new labelling, not the one the rules worked on.
    auto summary = [&]() {
        if (haloTightenEnabled() || run.candidates > 0)
            dlog("halo: level " + std::to_string(haloLevel()) + ", " + std::to_string(run.shrunk) + " of " +
                 std::to_string(run.candidates) + " candidate detections shrunk (" + std::to_string(boxes.size()) +
                 " comps in this pass)");
    };
    if (boxes.empty()) {
        summary();
        return std::nullopt;
    }
    // Each component's pixels in the order of indices, and how many of them
    // the brush painted.
    const std::size_t count = boxes.size();
    std::vector<std::vector<int>> lists(count);
    std::vector<int> brushCount(count, 0);
    for (std::size_t e = 0; e < indices.size(); ++e) {
        const int c = componentOf[e];
        // Entries with a label outside the boxes are left out of the lists, so no rule drops them.
        if (c < 0 || static_cast<std::size_t>(c) >= count) continue;
        lists[static_cast<std::size_t>(c)].push_back(indices[e]);
        if (brushMask && (*brushMask)[static_cast<std::size_t>(indices[e])]) ++brushCount[static_cast<std::size_t>(c)];
    }
    const bool traceHalo = envPresent("DERODEDO_REFINE_TRACE") || dumpDir().has_value();

    for (std::size_t ci = 0; ci < count; ++ci) {
        const Box& box = boxes[ci];
        const int n = static_cast<int>(lists[ci].size());
        // Guards the division by n in the brush share below.
        if (n == 0) continue;
        const Component comp{static_cast<int>(ci), lists[ci], box,  n, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1,
                             envPresent("DERODEDO_TIGHTEN")};
        const double share = static_cast<double>(brushCount[ci]) / static_cast<double>(n);
        // Half is enough: 50 painted pixels of 100 make it a stroke. Without a brush mask all
        // components are detections.
        const bool isBrush = brushMask && share >= 0.5;
        // Goes first and applies to strokes and detections alike; a component it takes is not
        // looked at by the other rules.
        if (tightenFilmEdge(run, comp)) continue;
        // tightenHalo stands last in the condition because it drops pixels and counts candidates:
        // it must not run unless the cheaper tests hold.
        if (!isBrush && haloTightenEnabled() && n >= 40 && std::min(comp.w, comp.h) >= 5 &&
            tightenHalo(run, comp, traceHalo))
            continue;
        // A detection ends here with its pixels untouched, as does a stroke too small or too thin
        // for a core and margin to be told apart.
        if (!isBrush || box.area < 121 || std::min(comp.w, comp.h) < 5) continue;
        if (!tightenFibre(run, comp, ridgeClaimed, ridgeContext)) tightenTonal(run, comp);
    }

    // With no flag cleared the index still fits the mask, and the relabelling is spared.
    if (!run.changed) {
        summary();
        return std::nullopt;
    }
    Mask out = applyDrops(run, mask, indices, componentOf, boxes, slot);
    summary();
    return out;
}

}  // namespace derodedo::Inpainter
