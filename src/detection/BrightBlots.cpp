#include "detection/BrightBlots.h"

#include "detection/BlotWindow.h"
#include "detection/SquareFilter.h"
#include "heal/MaskDistance.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace derodedo::BrightBlots {
namespace {

// Tones are kept as the sum of the three channels: every test below is on
// levels times three, so nothing is divided per pixel.
constexpr int levels = 3;
constexpr int toneCount = 3 * 255 + 1;
using Tone = std::uint16_t;

// The picture's tones are read off its pixels where they are wanted, not
// kept: on a large scan a copy of them would weigh as much as the opened
// picture.
struct Pixels {
    std::span<const std::uint8_t> rgba;
    int width = 0, height = 0;

    Tone tone(std::size_t i) const { return static_cast<Tone>(rgba[4 * i] + rgba[4 * i + 1] + rgba[4 * i + 2]); }
    void row(int y, Tone* out) const {
        const std::size_t first = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) out[x] = tone(first + x);
    }
};

// The tone brightestShare of the pixels are at or below, read between
// ranks as a percentile is.
double brightestTone(const Pixels& px) {
    const std::size_t W = static_cast<std::size_t>(px.width), B = SquareFilter::bands(px.height);
    const std::size_t count = W * static_cast<std::size_t>(px.height);
    std::vector<std::array<std::size_t, toneCount>> perBand(B);
    dispatch::concurrentPerform(B, [&](std::size_t b) {
        auto& hist = perBand[b];
        hist.fill(0);
        const std::size_t y1 = std::min(static_cast<std::size_t>(px.height), (b + 1) * SquareFilter::bandRows);
        for (std::size_t i = b * SquareFilter::bandRows * W; i < y1 * W; ++i) ++hist[px.tone(i)];
    });
    std::array<std::size_t, toneCount> hist{};
    for (const auto& h : perBand)
        for (int v = 0; v < toneCount; ++v) hist[static_cast<std::size_t>(v)] += h[static_cast<std::size_t>(v)];
    const double rank = brightestShare * static_cast<double>(count - 1);
    const std::size_t lo = static_cast<std::size_t>(rank);
    const auto toneAtRank = [&](std::size_t r) {
        std::size_t seen = 0;
        for (int v = 0; v < toneCount; ++v) {
            seen += hist[static_cast<std::size_t>(v)];
            if (seen > r) return static_cast<double>(v);
        }
        return static_cast<double>(toneCount - 1);
    };
    const double a = toneAtRank(lo), b = toneAtRank(std::min(lo + 1, count - 1));
    return a + (rank - static_cast<double>(lo)) * (b - a);
}

// The picture opened by the square: what is left of it once every bright
// shape narrower than the square is taken off its ground. `spare` is
// scratch of the picture's size.
std::vector<Tone> opened(const Pixels& px, std::vector<Tone>& spare) {
    return SquareFilter::twoPicks<Tone>([&](int y, Tone* row) { px.row(y, row); }, spare, px.width, px.height,
                                        openingSide / 2, SquareFilter::Least{}, SquareFilter::Most{});
}

struct Candidate {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // its box, inclusive
    std::vector<int> pixels;             // y × width + x
    double body = 0, ground = 0;         // median tones, summed
    bool passes = false;                 // every test but its kin's
    std::vector<int> marked;             // the body and its soft edge
};

struct Picture {
    Pixels px;
    const std::vector<Tone>& ground;
    int width = 0, height = 0;
    Tone tone(std::size_t i) const { return px.tone(i); }
    int lift(std::size_t i) const { return static_cast<int>(tone(i)) - static_cast<int>(ground[i]); }
};

// The pixels joined to each seed that stand growLift above the opened
// picture, each set flooded once; those of a blot's box kept, up to kinArea.
std::vector<Candidate> candidates(const Picture& pic, std::vector<Tone>& seen) {
    const int seedStep = static_cast<int>(seedLift) * levels, growStep = static_cast<int>(growLift) * levels;
    const std::size_t W = static_cast<std::size_t>(pic.width), N = W * static_cast<std::size_t>(pic.height);
    std::fill(seen.begin(), seen.end(), Tone{0});
    std::vector<Candidate> out;
    std::vector<int> stack;
    Candidate c;
    for (std::size_t s = 0; s < N; ++s) {
        if (seen[s] || pic.lift(s) < seedStep) continue;
        c = {};
        c.x0 = c.x1 = static_cast<int>(s % W), c.y0 = c.y1 = static_cast<int>(s / W);
        int area = 0;
        seen[s] = 1;
        stack.assign(1, static_cast<int>(s));
        while (!stack.empty()) {
            const int k = stack.back();
            stack.pop_back();
            const int x = k % pic.width, y = k / pic.width;
            if (++area <= kinArea) c.pixels.push_back(k);
            c.x0 = std::min(c.x0, x), c.x1 = std::max(c.x1, x), c.y0 = std::min(c.y0, y), c.y1 = std::max(c.y1, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (u < 0 || v < 0 || u >= pic.width || v >= pic.height) continue;
                    const std::size_t j = static_cast<std::size_t>(v) * W + static_cast<std::size_t>(u);
                    if (seen[j] || pic.lift(j) < growStep) continue;
                    seen[j] = 1;
                    stack.push_back(static_cast<int>(j));
                }
        }
        const int bw = c.x1 - c.x0 + 1, bh = c.y1 - c.y0 + 1;
        if (area < minArea || area > kinArea || bw * bh < minBoxArea || std::max(bw, bh) > maxExtent) continue;
        out.push_back(std::move(c));
    }
    return out;
}

// The picture round one candidate: its box and 10 px more, within the
// picture; each pixel's distance to the candidate (0 on it), a square's
// steps, up to `far`.
struct Window {
    static constexpr int reach = 10;
    static constexpr std::uint8_t far = 9;
    int ox = 0, oy = 0, w = 0, h = 0;
    std::vector<std::uint8_t> distance, seen;
    std::vector<int> stack, chamfer;
    std::vector<Tone> body, ring;

    std::size_t at(int lx, int ly) const { return static_cast<std::size_t>(ly) * w + lx; }
    bool on(int lx, int ly) const { return distance[at(lx, ly)] == 0; }
};

void frame(Window& win, const Picture& pic, const Candidate& c) {
    win.ox = std::max(0, c.x0 - Window::reach), win.oy = std::max(0, c.y0 - Window::reach);
    win.w = std::min(pic.width - 1, c.x1 + Window::reach) - win.ox + 1;
    win.h = std::min(pic.height - 1, c.y1 + Window::reach) - win.oy + 1;
    win.distance.assign(static_cast<std::size_t>(win.w) * win.h, Window::far);
    for (const int k : c.pixels) win.distance[win.at(k % pic.width - win.ox, k / pic.width - win.oy)] = 0;
    MaskDistance::chessboard(win.distance, win.w, win.h, Window::far);
}

// The picture's index of the window's pixel.
std::size_t windowPixel(const Picture& pic, const Window& win, int lx, int ly) {
    return static_cast<std::size_t>(win.oy + ly) * static_cast<std::size_t>(pic.width) +
           static_cast<std::size_t>(win.ox + lx);
}

double median(std::vector<Tone>& v) {
    const std::size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m), v.end());
    if (v.size() % 2) return v[m];
    return 0.5 * (v[m] + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m)));
}

// Its inner pixels' spread (a shaded ball, a glint on a curve vary inside).
bool flatInside(const Picture& pic, const Window& win) {
    double sum = 0, sq = 0;
    int n = 0;
    for (int ly = 1; ly + 1 < win.h; ++ly)
        for (int lx = 1; lx + 1 < win.w; ++lx) {
            bool inner = true;
            for (int dy = -1; dy <= 1 && inner; ++dy)
                for (int dx = -1; dx <= 1 && inner; ++dx) inner = win.on(lx + dx, ly + dy);
            if (!inner) continue;
            const double t = pic.tone(windowPixel(pic, win, lx, ly)) / static_cast<double>(levels);
            sum += t, sq += t * t, ++n;
        }
    if (n <= 3) return true;
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, sq / n - mean * mean)) <= flatSpread;
}

// Its body and the ring 4 to 8 px round it; the pixels just outside it, its
// outline, counted.
int bodyAndRing(const Picture& pic, Window& win) {
    win.body.clear(), win.ring.clear();
    int outline = 0;
    for (int ly = 0; ly < win.h; ++ly)
        for (int lx = 0; lx < win.w; ++lx) {
            const int d = win.distance[win.at(lx, ly)];
            const Tone t = pic.tone(windowPixel(pic, win, lx, ly));
            if (d == 0) win.body.push_back(t);
            else if (d >= 4 && d <= 8) win.ring.push_back(t);
            outline += d == 1;
        }
    return outline;
}

// It stands out of the ring as a bright blot does: by ringLift (darkLift
// on a dark ground) at the medians, and ringLift above ringShare of it.
bool standsOut(const Window& win, const Candidate& c) {
    const double lift = (c.body - c.ground) / levels, ground = c.ground / levels;
    if (lift < ringLift || (ground <= darkGround && lift < darkLift)) return false;
    const double ceiling = c.body - ringLift * levels;
    const auto below = std::count_if(win.ring.begin(), win.ring.end(), [&](Tone t) { return t <= ceiling; });
    return static_cast<double>(below) >= ringShare * static_cast<double>(win.ring.size());
}

// The tone a quarter of the way from its ground to its body.
double quarterUp(const Candidate& c) { return c.ground + 0.25 * (c.body - c.ground); }

// Few of the pixels within 3 px of it lie between a quarter and three
// quarters of the way up: its edge falls within the scan's sharpness.
bool sharpEdged(const Picture& pic, const Window& win, const Candidate& c, int outline) {
    const double quarter = quarterUp(c), most = c.ground + 0.75 * (c.body - c.ground);
    int between = 0;
    for (int ly = 0; ly < win.h; ++ly)
        for (int lx = 0; lx < win.w; ++lx) {
            if (win.distance[win.at(lx, ly)] > 3) continue;
            const double t = pic.tone(windowPixel(pic, win, lx, ly));
            between += t >= quarter && t < most;
        }
    return between <= maxEdge * std::max(1, outline);
}

// Its body and its soft edge: up to 2 px beyond it, the pixels a quarter of
// the way up or more.
std::vector<int> bodyAndSoftEdge(const Picture& pic, const Window& win, const Candidate& c) {
    const double quarter = quarterUp(c);
    std::vector<int> out;
    for (int ly = 0; ly < win.h; ++ly)
        for (int lx = 0; lx < win.w; ++lx) {
            const int d = win.distance[win.at(lx, ly)];
            const std::size_t i = windowPixel(pic, win, lx, ly);
            if (d == 0 || (d <= 2 && pic.tone(i) >= quarter)) out.push_back(static_cast<int>(i));
        }
    std::sort(out.begin(), out.end());
    return out;
}

// Everything but its kin and the picture's brightest; its body and ground
// are kept for those.
void measure(const Picture& pic, Window& win, Candidate& c) {
    frame(win, pic, c);
    const int outline = bodyAndRing(pic, win);
    if (win.ring.empty()) return;
    c.body = median(win.body), c.ground = median(win.ring);
    if (c.pixels.size() > static_cast<std::size_t>(maxArea) || !standsOut(win, c) || !flatInside(pic, win) ||
        BlotWindow::holePixels(win.distance, win.w, win.h, win.seen, win.stack) > 0)
        return;
    const double r = BlotWindow::widestRadius(win.distance, win.w, win.h, win.chamfer);
    if (static_cast<double>(c.pixels.size()) > strokeRatio * 3.14159265 * r * r || !sharpEdged(pic, win, c, outline))
        return;
    c.passes = true;
    c.marked = bodyAndSoftEdge(pic, win, c);
}

// Whether another candidate that stands ringLift off its ground lies near.
bool hasKin(const std::vector<Candidate>& all, const Candidate& c) {
    const auto centre2 = [](const Candidate& o) { return std::array{o.x0 + o.x1 + 1, o.y0 + o.y1 + 1}; };
    const auto mine = centre2(c);
    return std::any_of(all.begin(), all.end(), [&](const Candidate& o) {
        if (&o == &c || (o.body - o.ground) / levels < ringLift) return false;
        const auto theirs = centre2(o);
        return std::abs(theirs[0] - mine[0]) < 2 * kinReach && std::abs(theirs[1] - mine[1]) < 2 * kinReach;
    });
}

}  // namespace

std::vector<PlainBlots::Blot> find(std::span<const std::uint8_t> rgba, int width, int height,
                                   const PlainBlots::Options& options) {
    std::vector<PlainBlots::Blot> found;
    if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4) return found;
    const Pixels px{rgba, width, height};
    std::vector<Tone> spare(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const std::vector<Tone> ground = opened(px, spare);
    const Picture pic{px, ground, width, height};
    std::vector<Candidate> all = candidates(pic, spare);
    const double brightest = brightestTone(px);
    Window win;
    for (Candidate& c : all) {
        if (options.shouldContinue && !options.shouldContinue()) return found;
        measure(pic, win, c);
    }
    for (Candidate& c : all)
        if (c.passes && c.body >= brightest - belowBrightest * levels && !hasKin(all, c))
            found.push_back({std::move(c.marked)});
    return found;
}

}  // namespace derodedo::BrightBlots
