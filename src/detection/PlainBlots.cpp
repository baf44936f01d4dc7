#include "detection/PlainBlots.h"

#include "detection/BlotWindow.h"
#include "heal/LintRoller.h"
#include "heal/MaskDistance.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace derodedo::PlainBlots {
namespace {

struct Picture {
    std::span<const std::uint8_t> rgba;

    int at(std::size_t i, int c) const { return rgba[i * 4 + static_cast<std::size_t>(c)]; }
    int peak(std::size_t i) const { return std::max({at(i, 0), at(i, 1), at(i, 2)}); }
    int spread(std::size_t i) const { return peak(i) - std::min({at(i, 0), at(i, 1), at(i, 2)}); }
    float tone(std::size_t i) const { return static_cast<float>(at(i, 0) + at(i, 1) + at(i, 2)) / 3.0f; }
    // Of a candidate's body: dark in every channel and neutral.
    std::uint8_t dark(std::size_t i) const { return peak(i) <= coreCeiling && spread(i) <= neutralSpread; }
};

struct Candidate {
    std::size_t component = 0;
    int area = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, inclusive
    double cy = 0, cx = 0;
    float body = 0;  // median tone
};

float medianOf(std::vector<float>& v) {
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// What one candidate's window holds: the candidate's pixels, their
// chessboard distance (capped) to the rest, and the window's place.
struct Window {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<std::uint8_t> dist;  // 0 on the candidate, up to farDist
    std::vector<int> stack;  // the hole test's flood fill
    std::vector<std::uint8_t> seen;
    std::vector<int> inside;  // the chamfer distance within the candidate
    std::vector<float> values;
};

constexpr int margin = 8;
constexpr int frameGap = 3;
constexpr std::uint8_t farDist = 7;

void frame(Window& win, const Candidate& c, const LintRoller::Component& pixels, int width, int height) {
    win.x0 = std::max(0, c.x0 - margin);
    win.y0 = std::max(0, c.y0 - margin);
    win.w = std::min(width - 1, c.x1 + margin) - win.x0 + 1;
    win.h = std::min(height - 1, c.y1 + margin) - win.y0 + 1;
    win.dist.assign(static_cast<std::size_t>(win.w) * win.h, farDist);
    for (const int i : pixels)
        win.dist[static_cast<std::size_t>(i / width - win.y0) * win.w + (i % width - win.x0)] = 0;
    MaskDistance::chessboard(win.dist, win.w, win.h, farDist);
}

std::size_t globalIndex(const Window& win, int width, std::size_t local) {
    const int y = win.y0 + static_cast<int>(local) / win.w, x = win.x0 + static_cast<int>(local) % win.w;
    return static_cast<std::size_t>(y) * width + x;
}

// Flat inside: the spread of the tone over the pixels whose eight
// neighbours all belong to the candidate (all of it when that leaves few).
bool flatInside(Window& win, const Picture& pic, int width) {
    win.values.clear();
    std::vector<float>& v = win.values;
    for (int y = 1; y + 1 < win.h; ++y)
        for (int x = 1; x + 1 < win.w; ++x) {
            bool inner = true;
            for (int dy = -1; dy <= 1 && inner; ++dy)
                for (int dx = -1; dx <= 1 && inner; ++dx)
                    inner = win.dist[static_cast<std::size_t>(y + dy) * win.w + x + dx] == 0;
            if (inner) v.push_back(pic.tone(globalIndex(win, width, static_cast<std::size_t>(y) * win.w + x)));
        }
    if (v.size() <= 3) {
        v.clear();
        for (std::size_t k = 0; k < win.dist.size(); ++k)
            if (win.dist[k] == 0) v.push_back(pic.tone(globalIndex(win, width, k)));
    }
    double sum = 0, sq = 0;
    for (const float t : v) sum += t, sq += static_cast<double>(t) * t;
    const double mean = sum / static_cast<double>(v.size());
    return std::sqrt(std::max(0.0, sq / static_cast<double>(v.size()) - mean * mean)) <= flatSpread;
}

// The picture 3 to 6 px round: its median tone, or a negative value when
// too little of it stands ringContrast levels away from the body.
float ringLevel(Window& win, const Picture& pic, int width, float body) {
    win.values.clear();
    int away = 0;
    for (std::size_t k = 0; k < win.dist.size(); ++k) {
        if (win.dist[k] < 3 || win.dist[k] > 6) continue;
        const float t = pic.tone(globalIndex(win, width, k));
        win.values.push_back(t);
        away += t >= body + ringContrast;
    }
    if (win.values.empty() || away < ringShare * static_cast<float>(win.values.size())) return -1.0f;
    return medianOf(win.values);
}

// A hole: pixels off the candidate that the window's edge cannot reach.
bool holed(Window& win) {
    return BlotWindow::holePixels(win.dist, win.w, win.h, win.seen, win.stack) >= holeLimit;
}

// Dirt's shape: a stroke (a drawn outline, a letter's bar, a cable) holds
// far more pixels than the disc its widest point holds, a blot, however
// ragged, a few times that; and a sliver (a slot between two parts, a
// crack in the picture) is never wider than a few pixels, where a blot of
// the least size is a disc of three.
bool blotShaped(Window& win, int area) {
    const double r = BlotWindow::widestRadius(win.dist, win.w, win.h, win.inside);
    return r >= leastWidth && area <= strokeRatio * 3.14159265 * r * r;
}

int kin(const std::vector<Candidate>& all, const Candidate& c) {
    const double reach = kinReach * std::max(c.x1 - c.x0 + 1, c.y1 - c.y0 + 1);
    int n = 0;
    for (const Candidate& o : all) {
        if (&o == &c || o.body > kinCeiling || 3 * o.area < c.area || o.area > 3 * c.area) continue;
        if (std::hypot(o.cy - c.cy, o.cx - c.cx) <= reach) ++n;
    }
    return n;
}

std::vector<Candidate> candidates(const std::vector<LintRoller::Component>& comps, const Picture& pic, int width,
                                  int maxArea, std::vector<float>& scratch) {
    std::vector<Candidate> out;
    for (std::size_t k = 0; k < comps.size(); ++k) {
        const auto& px = comps[k];
        if (static_cast<int>(px.size()) < leastCandidate || static_cast<int>(px.size()) > maxArea) continue;
        Candidate c{.component = k, .area = static_cast<int>(px.size()), .x0 = width, .y0 = px.front() / width};
        scratch.clear();
        double sy = 0, sx = 0;
        for (const int i : px) {
            const int x = i % width, y = i / width;
            c.x0 = std::min(c.x0, x), c.x1 = std::max(c.x1, x), c.y0 = std::min(c.y0, y), c.y1 = std::max(c.y1, y);
            sy += y, sx += x;
            scratch.push_back(pic.tone(static_cast<std::size_t>(i)));
        }
        c.cy = sy / c.area, c.cx = sx / c.area;
        c.body = medianOf(scratch);
        out.push_back(c);
    }
    return out;
}

// The blot's pixels: its body and the soft edge round it, up to 2 px out,
// that departs from the ring toward the body by a quarter of the way.
std::vector<int> blotPixels(const Window& win, const Picture& pic, int width, float body, float ring) {
    const float edge = body + 0.75f * (ring - body);
    std::vector<int> out;
    for (std::size_t k = 0; k < win.dist.size(); ++k) {
        if (win.dist[k] > 2) continue;
        const std::size_t i = globalIndex(win, width, k);
        if (win.dist[k] == 0 || pic.tone(i) <= edge) out.push_back(static_cast<int>(i));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The dark, neutral bodies of the picture, opened: the mask eroded by a
// pixel, its components, each grown back by the pixel over the mask. A line
// a pixel or two wide (a seam between parts, a hair, a wire) is gone, so a
// blot lying on one keeps its own outline. Bodies within a few pixels of
// the frame are dropped: the ring round them is cut off, and what lies along
// the frame is its edge.
std::vector<LintRoller::Component> bodies(const Picture& pic, int width, int height, const Options& options) {
    // Only the eroded mask is kept (a byte a pixel); the mask itself is read
    // off the picture where it is needed, three rows at a time.
    const std::size_t n = static_cast<std::size_t>(width) * height;
    const std::size_t W = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> claimed(n, 0);
    dispatch::concurrentPerform(static_cast<std::size_t>(std::max(0, height - 2)), [&](std::size_t row) {
        thread_local std::vector<std::uint8_t> rows;
        rows.resize(3 * W);
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t x = 0; x < W; ++x) rows[r * W + x] = pic.dark((row + r) * W + x);
        const std::uint8_t* up = rows.data();
        const std::uint8_t* at = up + W;
        const std::uint8_t* down = at + W;
        const std::size_t y = row + 1;
        for (std::size_t x = 1; x + 1 < W; ++x)
            claimed[y * W + x] = up[x - 1] & up[x] & up[x + 1] & at[x - 1] & at[x] & at[x + 1] & down[x - 1] &
                                 down[x] & down[x + 1];
    });
    auto comps = LintRoller::components(claimed, width, height, options.shouldContinue);
    std::vector<LintRoller::Component> out;
    for (auto& c : comps) {
        const std::size_t core = c.size();
        for (std::size_t k = 0; k < core; ++k) {
            const int x = c[k] % width, y = c[k] / width;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::size_t j = static_cast<std::size_t>(y + dy) * width + x + dx;
                    if (!claimed[j] && pic.dark(j)) claimed[j] = 1, c.push_back(static_cast<int>(j));
                }
        }
        const bool nearFrame = std::any_of(c.begin(), c.end(), [&](int i) {
            const int x = i % width, y = i / width;
            return x < frameGap || y < frameGap || x >= width - frameGap || y >= height - frameGap;
        });
        if (!nearFrame) out.push_back(std::move(c));
    }
    return out;
}

void findDark(const Picture& pic, int width, int height, const Options& options, std::vector<Blot>& found) {
    const auto comps = bodies(pic, width, height, options);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    const int maxArea = std::max(maxAreaFloor, static_cast<int>(maxAreaShare * static_cast<double>(n)));
    Window win;
    const std::vector<Candidate> all = candidates(comps, pic, width, maxArea, win.values);
    for (const Candidate& c : all) {
        if (options.shouldContinue && !options.shouldContinue()) return;
        if (c.area < minArea || c.body > bodyCeiling) continue;
        frame(win, c, comps[c.component], width, height);
        if (!flatInside(win, pic, width)) continue;
        const float ring = ringLevel(win, pic, width, c.body);
        if (ring < 0 || holed(win) || !blotShaped(win, c.area) || kin(all, c) > kinAllowed) continue;
        found.push_back(Blot{.pixels = blotPixels(win, pic, width, c.body, ring)});
    }
}

}  // namespace

std::vector<Blot> find(std::span<const std::uint8_t> rgba, int width, int height, const Options& options) {
    std::vector<Blot> found;
    if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4) return found;
    findDark(Picture{rgba}, width, height, options, found);
    return found;
}

}  // namespace derodedo::PlainBlots
