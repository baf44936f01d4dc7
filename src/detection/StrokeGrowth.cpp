#include "detection/StrokeGrowth.h"

#include "detection/BlotWindow.h"
#include "detection/StrokePlanes.h"

#include <algorithm>
#include <cmath>

namespace derodedo::StrokeGrowth {
namespace {

// The sizes of Options::scale's picture.
struct Sizes {
    int openingReach, wideReach, wideNear, maxArea, leastMarked, ringNear, ringFar, junctionReach;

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
    }
};

struct Picture {
    std::span<const std::uint8_t> rgba;
    int width = 0, height = 0;
    std::size_t W() const { return static_cast<std::size_t>(width); }
    std::size_t N() const { return W() * static_cast<std::size_t>(height); }
};

struct Stroke {
    std::vector<int> pixels;  // y × width + x
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool tooLarge = false;
};

// Every stroke pixel joined to `seed`, each reached once; only the first
// maxArea + 1 kept.
void flood(StrokePlanes& planes, const Picture& pic, std::size_t seed, int cap, Stroke& s,
           std::vector<int>& stack) {
    s.pixels.clear(), s.tooLarge = false;
    s.x0 = s.x1 = static_cast<int>(seed % pic.W()), s.y0 = s.y1 = static_cast<int>(seed / pic.W());
    planes.flags(seed) |= reached;
    stack.assign(1, static_cast<int>(seed));
    while (!stack.empty()) {
        const int k = stack.back();
        stack.pop_back();
        const int x = k % pic.width, y = k / pic.width;
        if (static_cast<int>(s.pixels.size()) > cap) s.tooLarge = true;
        else s.pixels.push_back(k);
        s.x0 = std::min(s.x0, x), s.x1 = std::max(s.x1, x), s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int u = x + dx, v = y + dy;
                if (u < 0 || v < 0 || u >= pic.width || v >= pic.height) continue;
                const std::size_t j = static_cast<std::size_t>(v) * pic.W() + static_cast<std::size_t>(u);
                std::uint8_t& f = planes.flags(j);
                if ((f & (onStroke | reached)) != onStroke) continue;
                f |= reached;
                stack.push_back(static_cast<int>(j));
            }
    }
}

// The picture round one stroke: its box and ringFar more, within the
// picture.
struct Window {
    int ox = 0, oy = 0, w = 0, h = 0;
    std::vector<std::uint8_t> distance, skeleton, nearJunction;
    std::vector<int> label, scratch, stack;

    std::size_t at(int lx, int ly) const { return static_cast<std::size_t>(ly) * w + lx; }
    std::size_t local(int k, int width) const { return at(k % width - ox, k / width - oy); }
    // The picture's index of the window's pixel.
    std::size_t pixel(int lx, int ly, std::size_t W) const {
        return static_cast<std::size_t>(oy + ly) * W + static_cast<std::size_t>(ox + lx);
    }
    bool inside(int lx, int ly) const { return lx >= 0 && ly >= 0 && lx < w && ly < h; }
};

void frame(Window& win, const Picture& pic, const Stroke& s, const Sizes& z) {
    win.ox = std::max(0, s.x0 - z.ringFar), win.oy = std::max(0, s.y0 - z.ringFar);
    win.w = std::min(pic.width - 1, s.x1 + z.ringFar) - win.ox + 1;
    win.h = std::min(pic.height - 1, s.y1 + z.ringFar) - win.oy + 1;
    const std::uint8_t cap = static_cast<std::uint8_t>(std::min(255, z.ringFar + 1));
    win.distance.assign(static_cast<std::size_t>(win.w) * win.h, cap);
    for (const int k : s.pixels) win.distance[win.local(k, pic.width)] = 0;
    BlotWindow::chessboardDistance(win.distance, win.w, win.h, cap);
}

// Whether little of the ring round it stands off the picture as it does.
bool onPlainGround(const Window& win, StrokePlanes& planes, const Picture& pic, const Sizes& z) {
    std::size_t ring = 0, busy = 0;
    for (int ly = 0; ly < win.h; ++ly)
        for (int lx = 0; lx < win.w; ++lx) {
            const int d = win.distance[win.at(lx, ly)];
            if (d < z.ringNear || d > z.ringFar) continue;
            ++ring;
            busy += planes.flags(win.pixel(lx, ly, pic.W())) & standsOff;
        }
    return static_cast<double>(busy) <= busyShare * static_cast<double>(ring);
}

// Labels the 8-connected groups of the window's pixels `in` accepts, from
// 1 up; returns how many.
template <class In>
int labelGroups(Window& win, In in) {
    win.label.assign(static_cast<std::size_t>(win.w) * win.h, 0);
    int groups = 0;
    for (int ly = 0; ly < win.h; ++ly)
        for (int lx = 0; lx < win.w; ++lx) {
            if (win.label[win.at(lx, ly)] || !in(lx, ly)) continue;
            ++groups;
            win.label[win.at(lx, ly)] = groups;
            win.stack.assign(1, static_cast<int>(win.at(lx, ly)));
            while (!win.stack.empty()) {
                const int k = win.stack.back();
                win.stack.pop_back();
                const int x = k % win.w, y = k / win.w;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int u = x + dx, v = y + dy;
                        if (!win.inside(u, v) || win.label[win.at(u, v)] || !in(u, v)) continue;
                        win.label[win.at(u, v)] = groups;
                        win.stack.push_back(static_cast<int>(win.at(u, v)));
                    }
            }
        }
    return groups;
}

// Its skeleton's junctions (pixels of it with three or more neighbours on
// it), counted as groups; nearJunction: 0 on the stroke within
// junctionReach of one.
int junctions(Window& win, const Sizes& z) {
    win.skeleton.resize(win.distance.size());
    for (std::size_t i = 0; i < win.distance.size(); ++i) win.skeleton[i] = win.distance[i] == 0;
    BlotWindow::thin(win.skeleton, win.w, win.h, win.scratch);
    const auto onSkeleton = [&](int x, int y) { return win.inside(x, y) && win.skeleton[win.at(x, y)] != 0; };
    // Where three or more branches leave it: a crossing number, so that a
    // staircase's corners, which touch three of the skeleton's pixels, are
    // no junction.
    const auto isJunction = [&](int x, int y) {
        if (!onSkeleton(x, y)) return false;
        const bool p[8] = {onSkeleton(x, y - 1),     onSkeleton(x + 1, y - 1), onSkeleton(x + 1, y),
                           onSkeleton(x + 1, y + 1), onSkeleton(x, y + 1),     onSkeleton(x - 1, y + 1),
                           onSkeleton(x - 1, y),     onSkeleton(x - 1, y - 1)};
        int branches = 0;
        for (int k = 0; k < 8; ++k) branches += !p[k] && p[(k + 1) % 8];
        return branches >= 3;
    };
    const std::uint8_t cap = static_cast<std::uint8_t>(std::min(255, z.junctionReach + 1));
    win.nearJunction.assign(win.distance.size(), cap);
    for (int ly = 0; ly < win.h; ++ly)
        for (int lx = 0; lx < win.w; ++lx)
            if (isJunction(lx, ly)) win.nearJunction[win.at(lx, ly)] = 0;
    const int count = labelGroups(win, [&](int x, int y) { return win.nearJunction[win.at(x, y)] == 0; });
    BlotWindow::chessboardDistance(win.nearJunction, win.w, win.h, cap);
    return count;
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
};

// Its pieces between junctions and the junctions between them: those the
// marks hold leastMarked pixels of are marked at `answer`, and each junction
// two such pieces meet at. Returns the pixels newly marked.
std::size_t markPieces(Window& win, const Picture& pic, Marks& marks, float answer, const Sizes& z) {
    const auto onStrokeAt = [&](int x, int y) { return win.distance[win.at(x, y)] == 0; };
    const auto junctionAt = [&](int x, int y) {
        return onStrokeAt(x, y) && win.nearJunction[win.at(x, y)] <= z.junctionReach;
    };
    const auto pixelOf = [&](int lx, int ly) { return win.pixel(lx, ly, pic.W()); };
    const int pieces = labelGroups(win, [&](int x, int y) { return onStrokeAt(x, y) && !junctionAt(x, y); });
    std::vector<int> markedIn(static_cast<std::size_t>(pieces) + 1, 0);
    for (int ly = 0; ly < win.h; ++ly)
        for (int lx = 0; lx < win.w; ++lx)
            if (const int g = win.label[win.at(lx, ly)]; g && marks.on(pixelOf(lx, ly))) ++markedIn[g];
    std::vector<std::uint8_t> grown(win.distance.size(), 0);
    for (std::size_t i = 0; i < grown.size(); ++i)
        grown[i] = win.label[i] && markedIn[static_cast<std::size_t>(win.label[i])] >= z.leastMarked;
    const std::vector<int> pieceOf = win.label;
    const int knots = labelGroups(win, junctionAt);
    std::vector<std::vector<int>> joins(static_cast<std::size_t>(knots) + 1);
    for (int ly = 0; ly < win.h; ++ly)
        for (int lx = 0; lx < win.w; ++lx) {
            const int j = win.label[win.at(lx, ly)];
            if (!j) continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = lx + dx, v = ly + dy;
                    if (!win.inside(u, v) || !grown[win.at(u, v)]) continue;
                    auto& js = joins[static_cast<std::size_t>(j)];
                    const int p = pieceOf[win.at(u, v)];
                    if (std::find(js.begin(), js.end(), p) == js.end()) js.push_back(p);
                }
        }
    std::size_t added = 0;
    for (int ly = 0; ly < win.h; ++ly)
        for (int lx = 0; lx < win.w; ++lx) {
            const std::size_t a = win.at(lx, ly);
            const int j = win.label[a];
            if (!grown[a] && !(j && joins[static_cast<std::size_t>(j)].size() >= 2)) continue;
            float& v = marks.map[pixelOf(lx, ly)];
            if (v <= marks.above && answer > marks.above) ++added;
            v = std::max(v, answer);
        }
    return added;
}

// Grows one stroke's marks if it is one to grow; returns the pixels newly
// marked.
std::size_t growOne(const Stroke& s, Window& win, const Picture& pic, StrokePlanes& planes, Marks& marks,
                    const Sizes& z,
                    std::vector<float>& answers, std::vector<float>& lifts) {
    answers.clear(), lifts.clear();
    for (const int k : s.pixels)
        if (marks.on(static_cast<std::size_t>(k))) {
            answers.push_back(marks.map[static_cast<std::size_t>(k)]);
            lifts.push_back(planes.lift(static_cast<std::size_t>(k)));
        }
    if (static_cast<int>(answers.size()) < z.leastMarked || median(lifts) < markedLift) return 0;
    frame(win, pic, s, z);
    if (!onPlainGround(win, planes, pic, z) || junctions(win, z) > maxJunctions) return 0;
    return markPieces(win, pic, marks, static_cast<float>(median(answers)), z);
}

}  // namespace

Grown grow(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
           const Options& options) {
    Grown out;
    const Picture pic{rgba, width, height};
    if (width <= 0 || height <= 0 || rgba.size() < pic.N() * 4 || map.size() < pic.N()) return out;
    const Sizes z(std::max(1.0, options.scale));
    Marks marks{map, options.markedAbove};
    Stroke s;
    Window win;
    std::vector<int> stack;
    std::vector<float> answers, lifts;
    for (const bool bright : {false, true}) {
        StrokePlanes planes(rgba, width, height, bright, z.planes());
        planes.prepareWhere([&](std::size_t i) { return marks.on(i); });
        for (std::size_t i = 0; i < pic.N(); ++i) {
            if (!marks.on(i) || (planes.flags(i) & (onStroke | reached)) != onStroke) continue;
            if (options.shouldContinue && !options.shouldContinue()) return out;
            flood(planes, pic, i, z.maxArea, s, stack);
            if (s.tooLarge) continue;
            if (const std::size_t added = growOne(s, win, pic, planes, marks, z, answers, lifts)) {
                ++out.strokes;
                out.pixels += added;
            }
        }
    }
    return out;
}

}  // namespace derodedo::StrokeGrowth
