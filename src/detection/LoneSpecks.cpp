#include "detection/LoneSpecks.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace derodedo::LoneSpecks {
namespace {

// Tones are kept as the sum of the three channels: every test below is on
// levels times three, so nothing is divided per pixel.
constexpr int levels = 3;

struct Picture {
    std::span<const std::uint8_t> rgba;
    int width = 0, height = 0;

    int sum(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
        return rgba[i] + rgba[i + 1] + rgba[i + 2];
    }
};

struct Seed {
    int x = 0, y = 0;
    int polarity = 0;  // +1 brighter than its ground, -1 darker
    int tone = 0;      // summed
    int ground = 0;    // the probes' median, summed
};

constexpr int probeCount = 24;
// Points of the square ring at probeReach: its corners, and on each side
// its middle and the points 3 and probeReach / 2 px either side of it; the
// four on the axes first.
constexpr std::array<std::array<int, 2>, probeCount> probes = [] {
    constexpr int r = probeReach, h = probeReach / 2;
    return std::array<std::array<int, 2>, probeCount>{{{r, 0},   {-r, 0},  {0, r},   {0, -r},  {r, r},   {r, -r},
                                                       {-r, r},  {-r, -r}, {r, h},   {r, -h},  {-r, h},  {-r, -h},
                                                       {h, r},   {-h, r},  {h, -r},  {-h, -r}, {r, 3},   {-r, -3},
                                                       {3, r},   {-3, -r}, {r, -3},  {-r, 3},  {-3, r},  {3, -r}}};
}();

// The ring round a speck reaches this far beyond it; a seed's window holds
// the speck at its farthest and that ring.
constexpr int ringNear = 3, ringFar = 8;
constexpr int margin = maxReach + ringFar + 1;

bool extremeOf3x3(const Picture& pic, int x, int y, int tone, int polarity) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy) continue;
            const int d = (pic.sum(x + dx, y + dy) - tone) * polarity;
            // Ties go to the first in reading order, so that a flat peak
            // seeds once.
            const bool earlier = dy < 0 || (dy == 0 && dx < 0);
            if (d > 0 || (d == 0 && earlier)) return false;
        }
    return true;
}

// The seed at (x, y), if the pixel is one.
bool seedAt(const Picture& pic, int x, int y, Seed& seed) {
    const int tone = pic.sum(x, y);
    const int step = static_cast<int>(contrast) * levels;
    std::array<int, probeCount> around{};
    int above = 0, below = 0;
    for (int k = 0; k < probeCount; ++k) {
        around[static_cast<std::size_t>(k)] = pic.sum(x + probes[static_cast<std::size_t>(k)][0],
                                                      y + probes[static_cast<std::size_t>(k)][1]);
        above += tone - around[static_cast<std::size_t>(k)] >= step;
        below += around[static_cast<std::size_t>(k)] - tone >= step;
        // Left as soon as it has missed too many probes either way: most
        // pixels after the first three.
        if (k + 1 - above > probeMisses && k + 1 - below > probeMisses) return false;
    }
    const int polarity = above >= probeCount - probeMisses ? 1 : below >= probeCount - probeMisses ? -1 : 0;
    if (!polarity || !extremeOf3x3(pic, x, y, tone, polarity)) return false;
    std::nth_element(around.begin(), around.begin() + probeCount / 2, around.end());
    seed = {x, y, polarity, tone, around[probeCount / 2]};
    return true;
}

std::vector<Seed> seeds(const Picture& pic, const Options& options) {
    const int rows = std::max(0, pic.height - 2 * margin);
    std::vector<std::vector<Seed>> perRow(static_cast<std::size_t>(rows));
    dispatch::concurrentPerform(static_cast<std::size_t>(rows), [&](std::size_t r) {
        if (options.shouldContinue && !options.shouldContinue()) return;
        const int y = margin + static_cast<int>(r);
        Seed s;
        for (int x = margin; x < pic.width - margin; ++x)
            if (seedAt(pic, x, y, s)) perRow[r].push_back(s);
    });
    std::vector<Seed> all;
    for (auto& row : perRow) all.insert(all.end(), row.begin(), row.end());
    return all;  // by row, then by column
}

// Whether another speck of the seed's kind lies near it: a seed of its
// polarity within reach, beyond the reach of its own speck.
bool hasKin(const std::vector<Seed>& all, const Seed& s) {
    const bool lightInTheDark = s.polarity > 0 && s.ground <= static_cast<int>(darkGround) * levels;
    const int reach = lightInTheDark ? brightKinReach : kinReach;
    const auto first = std::lower_bound(all.begin(), all.end(), s.y - reach,
                                        [](const Seed& o, int y) { return o.y < y; });
    for (auto it = first; it != all.end() && it->y <= s.y + reach; ++it) {
        if (it->polarity != s.polarity) continue;
        const int d = std::max(std::abs(it->x - s.x), std::abs(it->y - s.y));
        if (d > 2 * maxReach && std::hypot(it->x - s.x, it->y - s.y) <= reach) return true;
    }
    return false;
}

struct Speck {
    int area = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // its box, in the window
};

// The picture round one seed, as far as its speck and ring can reach.
struct Window {
    static constexpr int side = 2 * margin + 1;
    int ox = 0, oy = 0;  // the picture's pixel at the window's (0, 0)
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side);  // the speck
    std::vector<int> stack;
};

// The seed's pixels at least half as far off the ground as the seed,
// joined to it; false when they run beyond maxReach or are too few.
bool grow(const Picture& pic, const Seed& s, Window& win, Speck& speck) {
    win.ox = s.x - margin, win.oy = s.y - margin;
    std::fill(win.in.begin(), win.in.end(), 0);
    const int half = std::abs(s.tone - s.ground) / 2;
    const auto off = [&](int lx, int ly) { return (pic.sum(win.ox + lx, win.oy + ly) - s.ground) * s.polarity; };
    speck.area = 0;
    speck.x0 = speck.x1 = speck.y0 = speck.y1 = margin;
    win.stack.assign(1, margin * Window::side + margin);
    win.in[static_cast<std::size_t>(win.stack[0])] = 1;
    while (!win.stack.empty()) {
        const int k = win.stack.back();
        win.stack.pop_back();
        ++speck.area;
        const int lx = k % Window::side, ly = k / Window::side;
        if (std::max(std::abs(lx - margin), std::abs(ly - margin)) > maxReach) return false;
        speck.x0 = std::min(speck.x0, lx), speck.x1 = std::max(speck.x1, lx);
        speck.y0 = std::min(speck.y0, ly), speck.y1 = std::max(speck.y1, ly);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int u = lx + dx, v = ly + dy, j = v * Window::side + u;
                if (win.in[static_cast<std::size_t>(j)] || off(u, v) < half) continue;
                win.in[static_cast<std::size_t>(j)] = 1;
                win.stack.push_back(j);
            }
    }
    return speck.area >= minArea;
}

int ringDistance(const Speck& speck, int lx, int ly) {
    const int dx = std::max({speck.x0 - lx, lx - speck.x1, 0});
    const int dy = std::max({speck.y0 - ly, ly - speck.y1, 0});
    return std::max(dx, dy);
}

// The ground 3 to 8 px round the speck's box: plain (its spread within
// plainSpread) and far enough below or above the seed. Its mean, summed, or
// a negative value when it fails.
float plainGround(const Picture& pic, const Seed& s, const Window& win, const Speck& speck) {
    double sum = 0, sq = 0;
    int n = 0;
    for (int ly = 0; ly < Window::side; ++ly)
        for (int lx = 0; lx < Window::side; ++lx) {
            const int d = ringDistance(speck, lx, ly);
            if (d < ringNear || d > ringFar) continue;
            const double t = pic.sum(win.ox + lx, win.oy + ly) / static_cast<double>(levels);
            sum += t, sq += t * t, ++n;
        }
    if (n == 0) return -1.0f;
    const double mean = sum / n, spread = std::sqrt(std::max(0.0, sq / n - mean * mean));
    const double peak = (s.tone / static_cast<double>(levels) - mean) * s.polarity;
    const double least = s.polarity > 0 ? brightContrast : contrast;
    if (spread > plainSpread || peak < std::max<double>(least, contrastSigmas * spread)) return -1.0f;
    return static_cast<float>(mean * levels);
}

// Dust lies in the scanner's focus: its edge falls from the ground to the
// speck within a pixel or two, where a picture's soft spot (a distant lamp,
// a blob of bokeh, a pebble on a soft road) fades over several. The edge's
// width is read off the areas a quarter and three quarters of the way from
// the ground to the seed, as the difference of the radii of their discs.
bool sharpEdged(const Picture& pic, const Seed& s, const Window& win, const Speck& speck, float ground) {
    const float peak = std::abs(static_cast<float>(s.tone) - ground);
    int quarter = 0, most = 0;
    for (int ly = speck.y0 - 2; ly <= speck.y1 + 2; ++ly)
        for (int lx = speck.x0 - 2; lx <= speck.x1 + 2; ++lx) {
            const float offGround = (static_cast<float>(pic.sum(win.ox + lx, win.oy + ly)) - ground) * s.polarity;
            quarter += offGround >= 0.25f * peak;
            most += offGround >= 0.75f * peak;
        }
    constexpr double pi = 3.14159265358979;
    return std::sqrt(quarter / pi) - std::sqrt(most / pi) <= maxEdge;
}

// The speck and its soft edge: up to 2 px beyond its box, the pixels a
// quarter of the way or more from the ground to the seed.
std::vector<int> speckPixels(const Picture& pic, const Seed& s, const Window& win, const Speck& speck, float ground) {
    const float quarter = std::abs(static_cast<float>(s.tone) - ground) / 4;
    std::vector<int> out;
    for (int ly = speck.y0 - 2; ly <= speck.y1 + 2; ++ly)
        for (int lx = speck.x0 - 2; lx <= speck.x1 + 2; ++lx) {
            const bool on = win.in[static_cast<std::size_t>(ly * Window::side + lx)] != 0;
            const float offGround = (static_cast<float>(pic.sum(win.ox + lx, win.oy + ly)) - ground) * s.polarity;
            if (on || offGround >= quarter) out.push_back((win.oy + ly) * pic.width + win.ox + lx);
        }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<PlainBlots::Blot> find(std::span<const std::uint8_t> rgba, int width, int height,
                                   const Options& options) {
    std::vector<PlainBlots::Blot> found;
    if (width <= 2 * margin || height <= 2 * margin || rgba.size() < static_cast<std::size_t>(width) * height * 4)
        return found;
    const Picture pic{rgba, width, height};
    const std::vector<Seed> all = seeds(pic, options);
    Window win;
    Speck speck;
    for (const Seed& s : all) {
        if (options.shouldContinue && !options.shouldContinue()) break;
        if (hasKin(all, s) || !grow(pic, s, win, speck)) continue;
        const float ground = plainGround(pic, s, win, speck);
        if (ground < 0 || !sharpEdged(pic, s, win, speck, ground)) continue;
        auto pixels = speckPixels(pic, s, win, speck, ground);
        // A speck seeded twice is marked once.
        const bool again = std::any_of(found.begin(), found.end(), [&](const PlainBlots::Blot& b) {
            return std::binary_search(b.pixels.begin(), b.pixels.end(), s.y * width + s.x);
        });
        if (!again) found.push_back({std::move(pixels)});
    }
    return found;
}

}  // namespace derodedo::LoneSpecks
