#include "detection/StrokeGrowth.h"

#include "detection/BlotWindow.h"
#include "detection/StrokePlanes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace derodedo::StrokeGrowth {
namespace {

// The sizes of Options::scale's picture.
struct Sizes {
    int openingReach, wideReach, wideNear, maxArea, leastMarked, ringNear, ringFar, junctionReach;
    double leaveReach;

    PlaneSizes planes() const { return {openingReach, wideReach, wideNear, strokeLift}; }

    explicit Sizes(double s) {
        const auto len = [&](int v) { return std::max(1, static_cast<int>(std::lround(v * s))); };
        const auto area = [&](int v) { return std::max(1, static_cast<int>(std::lround(v * s * s))); };
        openingReach = len(openingSide / 2);
        wideReach = len(wideSide / 2);
        wideNear = wideReach + len(1);
        maxArea = area(StrokeGrowth::maxArea);
        leastMarked = area(StrokeGrowth::leastMarked);
        ringNear = len(StrokeGrowth::ringNear);
        ringFar = std::max(ringNear, len(StrokeGrowth::ringFar));
        junctionReach = len(StrokeGrowth::junctionReach);
        leaveReach = StrokeGrowth::leaveReach * s;
    }
};

struct Picture {
    int width = 0, height = 0;
    std::span<const std::uint8_t> rgba;
    std::size_t W() const { return static_cast<std::size_t>(width); }
    std::size_t N() const { return W() * static_cast<std::size_t>(height); }
};

struct Stroke {
    std::vector<int> pixels;  // y × width + x
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool tooLarge = false;
};

// Every stroke pixel joined to `seed`. A flood that finds more than `cap`
// stops there and leaves what it reached flagged tooLarge, and one that
// meets such a pixel is too large as well: on grainy film the pixels off the
// picture join into networks of millions, and each is walked once, not once
// for every mark on it.
void flood(StrokePlanes& planes, const Picture& pic, std::size_t seed, int cap, Stroke& s,
           std::vector<int>& stack) {
    s.pixels.clear(), s.tooLarge = false;
    s.x0 = s.x1 = static_cast<int>(seed % pic.W()), s.y0 = s.y1 = static_cast<int>(seed / pic.W());
    planes.flags(seed) |= reached;
    stack.assign(1, static_cast<int>(seed));
    while (!stack.empty() && !s.tooLarge) {
        const int k = stack.back();
        stack.pop_back();
        const int x = k % pic.width, y = k / pic.width;
        s.pixels.push_back(k);
        s.x0 = std::min(s.x0, x), s.x1 = std::max(s.x1, x), s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int u = x + dx, v = y + dy;
                if (u < 0 || v < 0 || u >= pic.width || v >= pic.height) continue;
                const std::size_t j = static_cast<std::size_t>(v) * pic.W() + static_cast<std::size_t>(u);
                std::uint8_t& f = planes.flags(j);
                if (f & tooLarge) s.tooLarge = true;
                if ((f & (onStroke | reached)) != onStroke) continue;
                f |= reached;
                stack.push_back(static_cast<int>(j));
            }
        if (static_cast<int>(s.pixels.size() + stack.size()) > cap) s.tooLarge = true;
    }
    if (!s.tooLarge) return;
    for (const int k : s.pixels) planes.flags(static_cast<std::size_t>(k)) |= tooLarge;
    for (const int k : stack) planes.flags(static_cast<std::size_t>(k)) |= tooLarge;
}

// The picture round one stroke: its box and ringFar more, within the
// picture. What is read along the stroke is read over its own pixels, not
// the whole window: a long diagonal hair's box is mostly ground.
struct Window {
    int ox = 0, oy = 0, w = 0, h = 0;
    std::vector<std::uint8_t> distance;  // to the stroke, up to ringFar + 1
    std::vector<std::uint8_t> skeleton;  // 1 on it, 2 on a junction
    std::vector<std::uint8_t> nearJunction;
    std::vector<int> pixels;             // the stroke's, in the window
    std::vector<int> ring;               // ringNear to ringFar round it
    std::vector<int> bones, label, knot, scratch, stack;

    std::size_t at(int lx, int ly) const { return static_cast<std::size_t>(ly) * w + lx; }
    // The picture's index of the window's pixel k.
    std::size_t pixel(int k, std::size_t W) const {
        return static_cast<std::size_t>(oy + k / w) * W + static_cast<std::size_t>(ox + k % w);
    }
    bool inside(int lx, int ly) const { return lx >= 0 && ly >= 0 && lx < w && ly < h; }
};

// Its window, and the ring ringNear to ringFar round it, found by stepping
// out from the stroke a square's step at a time: the steps stay near the
// stroke, where a pass over the whole window would read all of a long
// diagonal hair's box.
void frame(Window& win, const Picture& pic, const Stroke& s, const Sizes& z) {
    win.ox = std::max(0, s.x0 - z.ringFar), win.oy = std::max(0, s.y0 - z.ringFar);
    win.w = std::min(pic.width - 1, s.x1 + z.ringFar) - win.ox + 1;
    win.h = std::min(pic.height - 1, s.y1 + z.ringFar) - win.oy + 1;
    const std::uint8_t far = static_cast<std::uint8_t>(std::min(254, z.ringFar) + 1);
    win.distance.assign(static_cast<std::size_t>(win.w) * win.h, far);
    win.pixels.clear(), win.ring.clear();
    for (const int k : s.pixels) {
        const int local = static_cast<int>(win.at(k % pic.width - win.ox, k / pic.width - win.oy));
        win.distance[static_cast<std::size_t>(local)] = 0;
        win.pixels.push_back(local);
    }
    win.stack = win.pixels;
    for (int d = 1; d < far; ++d) {
        win.scratch.clear();
        for (const int k : win.stack)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = k % win.w + dx, v = k / win.w + dy;
                    if (!win.inside(u, v) || win.distance[win.at(u, v)] != far) continue;
                    win.distance[win.at(u, v)] = static_cast<std::uint8_t>(d);
                    win.scratch.push_back(static_cast<int>(win.at(u, v)));
                }
        if (d >= z.ringNear) win.ring.insert(win.ring.end(), win.scratch.begin(), win.scratch.end());
        std::swap(win.stack, win.scratch);
    }
}

// Whether little of the ring round it stands off the picture as it does.
bool onPlainGround(const Window& win, StrokePlanes& planes, const Picture& pic) {
    std::size_t busy = 0;
    for (const int k : win.ring) busy += planes.flags(win.pixel(k, pic.W())) & standsOff;
    return static_cast<double>(busy) <= busyShare * static_cast<double>(win.ring.size());
}

// Labels into `label` the 8-connected groups of the pixels `in` accepts,
// from 1 up, starting from each of `seeds` (`in` accepts no pixel off
// them); returns how many.
template <class In>
int labelGroups(Window& win, const std::vector<int>& seeds, std::vector<int>& label, In in) {
    label.assign(static_cast<std::size_t>(win.w) * win.h, 0);
    int groups = 0;
    for (const int seed : seeds) {
        if (label[static_cast<std::size_t>(seed)] || !in(seed)) continue;
        ++groups;
        label[static_cast<std::size_t>(seed)] = groups;
        win.stack.assign(1, seed);
        while (!win.stack.empty()) {
            const int k = win.stack.back();
            win.stack.pop_back();
            const int x = k % win.w, y = k / win.w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (!win.inside(u, v)) continue;
                    const int j = static_cast<int>(win.at(u, v));
                    if (label[static_cast<std::size_t>(j)] || !in(j)) continue;
                    label[static_cast<std::size_t>(j)] = groups;
                    win.stack.push_back(j);
                }
        }
    }
    return groups;
}

// Its skeleton's junctions, counted as groups; nearJunction: 1 on the
// stroke within junctionReach of one.
int junctions(Window& win, const Sizes& z) {
    win.skeleton.assign(win.distance.size(), 0);
    for (const int k : win.pixels) win.skeleton[static_cast<std::size_t>(k)] = 1;
    win.bones = win.pixels;
    BlotWindow::thin(win.skeleton, win.w, win.h, win.bones, win.scratch);
    const std::vector<int> knots = BlotWindow::junctionPixels(win.skeleton, win.w, win.h, win.bones);
    for (const int k : knots) win.skeleton[static_cast<std::size_t>(k)] = 2;
    win.nearJunction.assign(win.distance.size(), 0);
    const int r = z.junctionReach;
    for (const int k : knots)
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int u = k % win.w + dx, v = k / win.w + dy;
                if (win.inside(u, v) && win.distance[win.at(u, v)] == 0) win.nearJunction[win.at(u, v)] = 1;
            }
    return labelGroups(win, knots, win.knot, [&](int k) { return win.skeleton[static_cast<std::size_t>(k)] == 2; });
}

double median(std::vector<float>& v) {
    const std::size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m), v.end());
    return v[m];
}

struct Marks {
    std::vector<float>& map;
    float above;
    bool on(std::size_t i) const { return map[i] > above; }
    // Raises pixel i to `answer`; true when that newly marks it.
    bool raise(std::size_t i, float answer) {
        float& v = map[i];
        const bool newly = v <= above && answer > above;
        v = std::max(v, answer);
        return newly;
    }
};

// The pieces a junction's zone touches, each with the way it leaves the
// zone (a unit vector from the zone's centre to the centre of the piece's
// pixels within leaveReach of it).
struct Leaving {
    int piece;
    double dx, dy;
};

std::vector<std::vector<Leaving>> leavings(const Window& win, int zones, const Sizes& z) {
    std::vector<double> cx(static_cast<std::size_t>(zones) + 1, 0), cy(cx), n(cx);
    for (const int k : win.pixels)
        if (const int j = win.knot[static_cast<std::size_t>(k)]) cx[j] += k % win.w, cy[j] += k / win.w, n[j] += 1;
    const double reach = z.leaveReach;
    std::vector<std::vector<Leaving>> out(static_cast<std::size_t>(zones) + 1);
    for (int j = 1; j <= zones; ++j) {
        const double zx = cx[j] / n[j], zy = cy[j] / n[j];
        std::vector<std::array<double, 3>> sums;  // per piece: x, y, count
        std::vector<int> ids;
        for (const int k : win.pixels) {
            const int p = win.label[static_cast<std::size_t>(k)];
            const double x = k % win.w - zx, y = k / win.w - zy;
            if (!p || x * x + y * y > reach * reach) continue;
            const auto it = std::find(ids.begin(), ids.end(), p);
            const std::size_t i = static_cast<std::size_t>(it - ids.begin());
            if (it == ids.end()) ids.push_back(p), sums.push_back({0, 0, 0});
            sums[i][0] += x, sums[i][1] += y, sums[i][2] += 1;
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const double x = sums[i][0] / sums[i][2], y = sums[i][1] / sums[i][2], len = std::hypot(x, y);
            if (len > 0) out[static_cast<std::size_t>(j)].push_back({ids[i], x / len, y / len});
        }
    }
    return out;
}

// Carries the grown pieces on through the junctions where a piece leaves
// straight on from one of them, each the other's straightest: a hair goes
// on past the pole it crosses, the pole is not taken.
void carryThrough(const std::vector<std::vector<Leaving>>& at, std::vector<std::uint8_t>& grown) {
    const auto straightest = [](const std::vector<Leaving>& ls, const Leaving& from) {
        const Leaving* best = nullptr;
        double bestDot = straightOn;
        for (const Leaving& l : ls) {
            const double d = -(l.dx * from.dx + l.dy * from.dy);
            if (l.piece != from.piece && d >= bestDot) best = &l, bestDot = d;
        }
        return best;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& ls : at)
            for (const Leaving& a : ls) {
                if (!grown[static_cast<std::size_t>(a.piece)]) continue;
                const Leaving* b = straightest(ls, a);
                if (!b || grown[static_cast<std::size_t>(b->piece)]) continue;
                const Leaving* back = straightest(ls, *b);
                if (!back || back->piece != a.piece) continue;
                grown[static_cast<std::size_t>(b->piece)] = 1;
                changed = true;
            }
    }
}

// Its pieces between junctions and the junctions between them: those the
// marks hold leastMarked pixels of are marked at `answer`, those that go
// straight on from them through a junction, and each junction two such
// pieces meet at. Returns the pixels newly marked.
std::size_t markPieces(Window& win, const Picture& pic, Marks& marks, float answer, const Sizes& z) {
    const auto near = [&](int k) { return win.nearJunction[static_cast<std::size_t>(k)] != 0; };
    const auto onStroke = [&](int k) { return win.distance[static_cast<std::size_t>(k)] == 0; };
    const int pieces = labelGroups(win, win.pixels, win.label, [&](int k) { return onStroke(k) && !near(k); });
    std::vector<int> markedIn(static_cast<std::size_t>(pieces) + 1, 0);
    for (const int k : win.pixels)
        if (const int g = win.label[static_cast<std::size_t>(k)]; g && marks.on(win.pixel(k, pic.W()))) ++markedIn[g];
    std::vector<std::uint8_t> grown(markedIn.size(), 0);
    for (std::size_t g = 1; g < grown.size(); ++g) grown[g] = markedIn[g] >= z.leastMarked;
    const int zones = labelGroups(win, win.pixels, win.knot, [&](int k) { return onStroke(k) && near(k); });
    const auto ways = leavings(win, zones, z);
    carryThrough(ways, grown);
    std::vector<int> grownAt(static_cast<std::size_t>(zones) + 1, 0);
    for (int j = 1; j <= zones; ++j)
        for (const Leaving& l : ways[static_cast<std::size_t>(j)]) grownAt[j] += grown[static_cast<std::size_t>(l.piece)];
    std::size_t added = 0;
    for (const int k : win.pixels) {
        const int g = win.label[static_cast<std::size_t>(k)], j = win.knot[static_cast<std::size_t>(k)];
        if (!(g && grown[static_cast<std::size_t>(g)]) && !(j && grownAt[j] >= 2)) continue;
        added += marks.raise(win.pixel(k, pic.W()), answer);
    }
    return added;
}

// The map's answers over a stroke's pixels above one level, and how far
// those pixels stand off the picture.
struct Reading {
    std::vector<float> answers, lifts, spreads;

    void over(const Stroke& s, const Marks& marks, StrokePlanes& planes) {
        answers.clear(), lifts.clear();
        for (const int k : s.pixels)
            if (marks.on(static_cast<std::size_t>(k))) {
                answers.push_back(marks.map[static_cast<std::size_t>(k)]);
                lifts.push_back(planes.lift(static_cast<std::size_t>(k)));
            }
    }
    // Enough of the stroke read, standing `lift` off the picture, and some
    // of it left to grow over.
    bool grows(const Stroke& s, const Sizes& z, float lift) {
        return answers.size() < s.pixels.size() && static_cast<int>(answers.size()) >= z.leastMarked &&
               median(lifts) >= lift;
    }
};

// The median of the stroke's pixels' spread between channels: dirt and
// hair are grey to black, the picture's dark lines often of a colour.
float colourSpread(const Stroke& s, const Picture& pic, std::vector<float>& spreads) {
    spreads.clear();
    for (const int k : s.pixels) {
        const std::uint8_t* q = pic.rgba.data() + static_cast<std::size_t>(k) * 4;
        spreads.push_back(static_cast<float>(std::max({q[0], q[1], q[2]}) - std::min({q[0], q[1], q[2]})));
    }
    return static_cast<float>(median(spreads));
}

// Whether a stroke the net only nearly marks is one to mark whole: dark,
// grey to black, answered over leastMarked pixels or more and nearShare of
// its length, up to nearPeak somewhere, standing nearLift off the picture
// where it is answered.
bool nearlyMarked(const Stroke& s, const Picture& pic, StrokePlanes& planes, const Marks& near,
                  const Options& options, const Sizes& z, Reading& read) {
    if (planes.bright() || near.above >= options.markedAbove) return false;
    read.over(s, near, planes);
    if (!read.grows(s, z, options.nearLift) ||
        static_cast<double>(read.answers.size()) < nearShare * static_cast<double>(s.pixels.size()) ||
        *std::max_element(read.answers.begin(), read.answers.end()) < options.nearPeak)
        return false;
    return colourSpread(s, pic, read.spreads) <= options.nearSpread;
}

// Grows one stroke's marks if it is one to grow; returns the pixels newly
// marked. A stroke the net marks in part grows at its marks' answer, cut
// at its junctions; one it only nearly marks is marked whole, at
// Options::nearAnswer: a fibre as black as ink on a plain wall is what a
// person sees first, however the net hesitates over it.
std::size_t growOne(const Stroke& s, Window& win, const Picture& pic, StrokePlanes& planes, Marks& marks,
                    const Marks& near, const Options& options, const Sizes& z, Reading& read) {
    read.over(s, marks, planes);
    const bool marked = read.grows(s, z, markedLift);
    if (!marked && !nearlyMarked(s, pic, planes, near, options, z, read)) return 0;
    frame(win, pic, s, z);
    if (!onPlainGround(win, planes, pic) || junctions(win, z) > maxJunctions) return 0;
    if (marked) return markPieces(win, pic, marks, static_cast<float>(median(read.answers)), z);
    std::size_t added = 0;
    for (const int k : s.pixels) added += marks.raise(static_cast<std::size_t>(k), options.nearAnswer);
    return added;
}

// The strokes of one size's planes grown, into `out`; false when asked to
// stop. `thin` holds the pixels of every stroke the first size read; at a
// wider size a stroke a quarter or more of those is one already judged (a
// thin hair read wider takes in only its soft edge, and a thin line too long
// at the first size would pass at the wider size's larger area), where a
// line too wide for the first size was a patch there but for its tips.
bool growAt(const Sizes& z, bool first, const Picture& pic, Marks& marks, const Marks& near, const Options& options,
            std::vector<bool>& thin, Grown& out) {
    Stroke s;
    Window win;
    std::vector<int> stack;
    Reading read;
    const auto judgedThin = [&] {
        const auto n = std::count_if(s.pixels.begin(), s.pixels.end(),
                                     [&](int k) { return thin[static_cast<std::size_t>(k)]; });
        return 4 * static_cast<std::size_t>(n) >= s.pixels.size();
    };
    // At a wider size only the answers off the strokes already read seed
    // one, and only the blocks that hold such answers are worked out.
    const auto seed = [&](std::size_t i) { return near.on(i) && (first || !thin[i]); };
    for (const bool bright : {false, true}) {
        StrokePlanes planes(pic.rgba, pic.width, pic.height, bright, z.planes());
        planes.prepareWhere(seed);
        for (std::size_t i = 0; i < pic.N(); ++i) {
            if (!seed(i) || (planes.flags(i) & (onStroke | reached)) != onStroke) continue;
            if (options.shouldContinue && !options.shouldContinue()) return false;
            flood(planes, pic, i, z.maxArea, s, stack);
            if (first) {
                for (const int k : s.pixels) thin[static_cast<std::size_t>(k)] = true;
                for (const int k : stack) thin[static_cast<std::size_t>(k)] = true;  // what a flood cut short left
            } else if (judgedThin()) {
                continue;
            }
            if (s.tooLarge) continue;
            if (const std::size_t added = growOne(s, win, pic, planes, marks, near, options, z, read)) {
                ++out.strokes;
                out.pixels += added;
            }
        }
    }
    return true;
}

}  // namespace

Grown grow(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
           const Options& options) {
    Grown out;
    const Picture pic{width, height, rgba};
    if (width <= 0 || height <= 0 || rgba.size() < pic.N() * 4 || map.size() < pic.N()) return out;
    Marks marks{map, options.markedAbove};
    const Marks near{map, std::min(options.nearAbove, options.markedAbove)};
    std::vector<bool> thin(pic.N(), false);
    const double scale = std::max(1.0, options.scale);
    if (growAt(Sizes(scale), true, pic, marks, near, options, thin, out))
        growAt(Sizes(scale * widerStrokes), false, pic, marks, near, options, thin, out);
    return out;
}

}  // namespace derodedo::StrokeGrowth
