// The shipped film detector on an old print's damage, made here: white
// specks and a branching crack on positives of several tones, and a small
// portrait with cracks across the face, run as the application runs them
// (the passes, the face guard, the second look). The cracks and specks are
// marked; the portrait's eyes, nose and mouth are not.

#include "ShippedRoad.h"
#include "platform/faces/FaceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace derodedo;
using derodedo::testing::shippedRoadMap;

namespace {

struct Point {
    float x, y;
};

// A crack: a wandering polyline and its branches, about `width` px wide.
struct Crack {
    std::vector<std::vector<Point>> lines;
    float width;
};

float segmentDistance(Point p, Point a, Point b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / std::max(1e-6f, dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

float crackCover(const Crack& c, float x, float y) {
    float d = 1e9f;
    for (const auto& line : c.lines)
        for (std::size_t k = 1; k < line.size(); ++k) d = std::min(d, segmentDistance({x, y}, line[k - 1], line[k]));
    return std::clamp(c.width / 2 + 0.5f - d, 0.0f, 1.0f);
}

// A wandering line from a to b in `steps` pieces, each bent by up to `wander` px.
std::vector<Point> wandering(Point a, Point b, int steps, float wander, std::mt19937& rng) {
    std::uniform_real_distribution<float> bend(-wander, wander);
    std::vector<Point> out{a};
    for (int k = 1; k < steps; ++k) {
        const float t = float(k) / float(steps);
        out.push_back({a.x + t * (b.x - a.x) + bend(rng), a.y + t * (b.y - a.y) + bend(rng)});
    }
    out.push_back(b);
    return out;
}

// Samples along a crack's lines, one every few pixels.
std::vector<Point> samples(const Crack& c) {
    std::vector<Point> out;
    for (const auto& line : c.lines)
        for (std::size_t k = 1; k < line.size(); ++k) {
            const Point a = line[k - 1], b = line[k];
            const int n = std::max(1, int(std::hypot(b.x - a.x, b.y - a.y) / 4));
            for (int i = 0; i < n; ++i) out.push_back({a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n});
        }
    return out;
}

// Grain of `sd` levels in clumps of about two pixels (a 3 x 3 mean of noise).
std::vector<float> grain(int w, int h, float sd, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> n(std::size_t(w) * h), g(n.size());
    for (float& v : n) v = noise(rng);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    s += n[std::size_t(std::clamp(y + dy, 0, h - 1)) * w + std::size_t(std::clamp(x + dx, 0, w - 1))];
            g[std::size_t(y) * w + x] = s / 3.0f * sd;
        }
    return g;
}

float at(const std::vector<float>& map, int w, float x, float y) {
    return map[std::size_t(std::lround(y)) * w + std::size_t(std::lround(x))];
}

// The share of a crack's samples with a mark within a pixel of them.
double crackFound(const std::vector<float>& map, int w, int h, const std::vector<Point>& along) {
    int found = 0;
    for (const Point& p : along) {
        bool hit = false;
        for (int dy = -1; dy <= 1 && !hit; ++dy)
            for (int dx = -1; dx <= 1 && !hit; ++dx) {
                const float x = std::clamp(p.x + dx, 0.0f, w - 1.0f), y = std::clamp(p.y + dy, 0.0f, h - 1.0f);
                hit = at(map, w, x, y) > 0.5f;
            }
        found += hit;
    }
    return along.empty() ? 0.0 : double(found) / double(along.size());
}

struct Tone {
    const char* name;
    float r, g, b;
};

constexpr int kRow = 160, kWidth = 720;

// White specks of 5, 8 and 12 px and a branching crack 2 px wide on one
// row of each tone, under grain, the picture soft as a print's scan is. The
// film detector shipped now finds every speck and none of any crack (the
// straight scratches' pass would carry a crack that runs so nearly straight,
// but only where the net answers for a stretch of it). Disabled until a
// detector that finds such cracks ships.
TEST(ShippedModelsPrints, DISABLED_FilmDetectorFindsWhiteSpecksAndCracksOnPositives) {
    const std::vector<Tone> tones = {
        {"light grey", 200, 200, 200}, {"mid grey", 140, 140, 140}, {"sepia", 165, 135, 100}, {"dark", 60, 60, 62}};
    const std::vector<std::pair<Point, float>> specks = {{{60, 60}, 5}, {{150, 100}, 8}, {{250, 70}, 12}};
    std::mt19937 rng(5);
    Crack crack{{wandering({330, 20}, {700, 140}, 12, 4, rng)}, 2.0f};
    crack.lines.push_back(wandering(crack.lines[0][5], {560, 150}, 5, 3, rng));

    const int w = kWidth, h = kRow * int(tones.size());
    const auto noise = grain(w, h, 2.5f, 11);
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Tone& t = tones[std::size_t(y / kRow)];
            const float ly = float(y % kRow);
            float cover = crackCover(crack, float(x), ly);
            for (const auto& [c, d] : specks)
                cover = std::max(cover, std::clamp(d / 2 + 0.5f - std::hypot(x - c.x, ly - c.y), 0.0f, 1.0f));
            const float m = 0.9f * cover, n = noise[std::size_t(y) * w + x];
            const float c[3] = {t.r, t.g, t.b};
            for (int ch = 0; ch < 3; ++ch)
                rgba[(std::size_t(y) * w + x) * 4 + ch] =
                    std::uint8_t(std::clamp(std::lround((c[ch] + n) * (1 - m) + 250.0f * m), 0L, 255L));
            rgba[(std::size_t(y) * w + x) * 4 + 3] = 255;
        }
    const auto map = shippedRoadMap(rgba, w, h);

    const auto along = samples(crack);
    for (std::size_t row = 0; row < tones.size(); ++row) {
        const float y0 = float(row) * kRow;
        for (const auto& [c, d] : specks) {
            float peak = 0;
            for (int dy = -int(d / 2); dy <= int(d / 2); ++dy)
                for (int dx = -int(d / 2); dx <= int(d / 2); ++dx) peak = std::max(peak, at(map, w, c.x + dx, y0 + c.y + dy));
            EXPECT_GT(peak, 0.5f) << tones[row].name << ": " << d << " px white speck";
        }
        std::vector<Point> shifted;
        for (const Point& p : along) shifted.push_back({p.x, p.y + y0});
        EXPECT_GE(crackFound(map, w, h, shifted), 0.7) << tones[row].name << ": the crack";
        long falsePx = 0;
        for (int y = int(y0); y < int(y0) + kRow; ++y)
            for (int x = 0; x < w; ++x) {
                bool near = crackCover({crack.lines, crack.width + 16}, float(x), float(y) - y0) > 0;
                for (const auto& [c, d] : specks) near = near || std::hypot(x - c.x, y - y0 - c.y) < d / 2 + 8;
                if (!near && map[std::size_t(y) * w + x] > 0.5f) ++falsePx;
            }
        EXPECT_LT(falsePx, 40) << tones[row].name;
    }
}

// The features of the astronaut fixture (160 x 170), in its own pixels.
struct Box {
    int x0, y0, x1, y1;
};
constexpr Box kFeatures[] = {{50, 62, 73, 79}, {89, 62, 112, 79}, {73, 80, 93, 103}, {60, 105, 106, 126}};

// A 256 px portrait, the fixture's face on a mid-grey ground, with white
// cracks 2 px wide across the face and the ground, and the road's map of it.
struct CrackedPortrait {
    static constexpr int side = 256, fx = 48, fy = 43;
    Crack crack;
    std::vector<float> map;

    CrackedPortrait() {
        auto portrait = derodedo::testing::placedOn(derodedo::testing::loadFaceFixture(), side, side, fx, fy, 120);
        std::mt19937 rng(3);
        crack = {{wandering({0, 40}, {255, 230}, 14, 4, rng), wandering({140, 0}, {100, 255}, 14, 4, rng),
                  wandering({0, 190}, {120, 150}, 6, 3, rng)},
                 2.0f};
        const auto noise = grain(side, side, 2.0f, 17);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float m = 0.9f * crackCover(crack, float(x), float(y));
                for (int ch = 0; ch < 3; ++ch) {
                    std::uint8_t& v = portrait.rgba[(std::size_t(y) * side + x) * 4 + ch];
                    v = std::uint8_t(std::clamp(
                        std::lround((v + noise[std::size_t(y) * side + x]) * (1 - m) + 245.0f * m), 0L, 255L));
                }
            }
        map = shippedRoadMap(portrait.rgba, side, side);
    }
};

// Its eyes, nose and mouth are not marked, nor is most of the picture.
TEST(ShippedModelsPrints, ASmallCrackedPortraitsFeaturesAreNotMarked) {
    const CrackedPortrait s;
    constexpr int fx = CrackedPortrait::fx, fy = CrackedPortrait::fy, side = CrackedPortrait::side;
    for (const Box& b : kFeatures) {
        long marked = 0;
        for (int y = fy + b.y0; y <= fy + b.y1; ++y)
            for (int x = fx + b.x0; x <= fx + b.x1; ++x)
                if (crackCover({s.crack.lines, s.crack.width + 6}, float(x), float(y)) == 0 &&
                    s.map[std::size_t(y) * side + x] > 0.5f)
                    ++marked;
        EXPECT_EQ(marked, 0) << "feature at " << b.x0 << "," << b.y0;
    }
    long total = 0;
    for (float v : s.map) total += v > 0.5f;
    EXPECT_LT(total, side * side / 8);
}

// Its cracks away from the features are found. The road marks 28 % of
// them. Disabled with the table above, for the same reason.
TEST(ShippedModelsPrints, DISABLED_ASmallCrackedPortraitsCracksAreMarked) {
    const CrackedPortrait s;
    constexpr int fx = CrackedPortrait::fx, fy = CrackedPortrait::fy, side = CrackedPortrait::side;
    std::vector<Point> away;
    for (const Point& p : samples(s.crack)) {
        bool onFeature = false;
        for (const Box& b : kFeatures)
            onFeature = onFeature || (p.x >= fx + b.x0 - 4 && p.x <= fx + b.x1 + 4 && p.y >= fy + b.y0 - 4 &&
                                      p.y <= fy + b.y1 + 4);
        if (!onFeature) away.push_back(p);
    }
    EXPECT_GE(crackFound(s.map, side, side, away), 0.6);
}

}  // namespace
