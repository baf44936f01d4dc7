// The trained detectors that ship in resources/models/: they load through the
// bundled-model lookup and find dark specks and a hair on a small scan made
// here (a soft picture with film-like grain), without marking the picture;
// they leave clean picture texture (woven cloth, wood grain) under grain
// alone; the second look leaves that damage marked; the film detector
// finds solid dark dots alone on plain ground, the commonest dust there is;
// and, through the whole road, it marks a straight scratch along its length
// and leaves the picture's own straight lines (window frames, poles).

#include "DetectionTestSupport.h"
#include "ShippedRoad.h"
#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace derodedo;

namespace {

constexpr int W = 720, H = 540;

struct Speck {
    float x, y, radius;
};

// A soft picture: a diagonal sky gradient over a darker hill with a soft
// horizon and, for film, grain. Deterministic for a given seed.
std::vector<float> picture(bool grain, unsigned seed) {
    std::vector<float> lum(static_cast<std::size_t>(W) * H);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> n(lum.size());
    for (float& v : n) v = noise(rng);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float sky = 175.0f + 40.0f * (static_cast<float>(x + y) / (W + H));
            const float hill = 0.5f + 0.5f * std::tanh((y - (360.0f + 40.0f * std::sin(x / 90.0f))) / 20.0f);
            float v = sky * (1.0f - hill) + 130.0f * hill;
            if (grain) {
                // Grain clumps of about two pixels: a small box mean of noise.
                float g = 0.0f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = std::clamp(x + dx, 0, W - 1), yy = std::clamp(y + dy, 0, H - 1);
                        g += n[static_cast<std::size_t>(yy) * W + xx];
                    }
                v += g / 3.0f * 5.0f;
            }
            lum[static_cast<std::size_t>(y) * W + x] = v;
        }
    return lum;
}

// Coverage 0..1 of a soft disc at (x, y).
float disc(const Speck& s, int x, int y) {
    const float d = std::hypot(x - s.x, y - s.y);
    return std::clamp(s.radius + 0.5f - d, 0.0f, 1.0f);
}

// Coverage 0..1 of a hair: a thin arc about 2 px wide across x 440..540.
float hair(int x, int y) {
    if (x < 440 || x > 540) return 0.0f;
    const float cy = 130.0f + 0.004f * (x - 490.0f) * (x - 490.0f);
    return std::clamp(1.5f - std::abs(y - cy), 0.0f, 1.0f);
}

const std::vector<Speck>& specks() {
    static const std::vector<Speck> s = {
        {120.0f, 100.0f, 6.0f}, {300.0f, 210.0f, 4.5f}, {600.0f, 80.0f, 8.0f}, {200.0f, 450.0f, 5.0f},
        {560.0f, 470.0f, 7.0f}};
    return s;
}

std::vector<std::uint8_t> damagedScan(bool grain) {
    const auto lum = picture(grain, 7);
    std::vector<std::uint8_t> rgba(lum.size() * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            float cover = hair(x, y);
            for (const Speck& s : specks()) cover = std::max(cover, disc(s, x, y));
            const float v = lum[i] * (1.0f - 0.85f * cover) + 0.85f * cover * 25.0f;
            const auto g = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            rgba[i * 4] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 1.04f), 0L, 255L));
            rgba[i * 4 + 1] = g;
            rgba[i * 4 + 2] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 0.94f), 0L, 255L));
            rgba[i * 4 + 3] = 255;
        }
    return rgba;
}

// Every speck and the hair are marked at the default threshold, and almost
// nothing away from them is.
void expectMarksTheDamage(const std::vector<float>& map) {
    ASSERT_EQ(map.size(), static_cast<std::size_t>(W) * H);
    auto at = [&](float x, float y) {
        return map[static_cast<std::size_t>(std::lround(y)) * W + static_cast<std::size_t>(std::lround(x))];
    };
    for (const Speck& s : specks()) EXPECT_GT(at(s.x, s.y), 0.5f) << "speck at " << s.x << ", " << s.y;
    int hairMarked = 0, hairPixels = 0;
    for (int x = 445; x <= 535; x += 5) {
        ++hairPixels;
        if (at(static_cast<float>(x), 130.0f + 0.004f * (x - 490.0f) * (x - 490.0f)) > 0.5f) ++hairMarked;
    }
    EXPECT_GE(hairMarked * 10, hairPixels * 8) << hairMarked << " of " << hairPixels << " hair samples";

    // Away from the damage (more than 12 px from it) the picture stays clean.
    long falsePixels = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool near = false;
            for (const Speck& s : specks()) near = near || std::hypot(x - s.x, y - s.y) < s.radius + 12.0f;
            near = near || (x > 428 && x < 552 && y > 110 && y < 180);
            if (!near && map[static_cast<std::size_t>(y) * W + x] > 0.5f) ++falsePixels;
        }
    EXPECT_LT(falsePixels, 50);
}

void expectFindsSpecks(DetectionEngine& engine, bool grain) {
    expectMarksTheDamage(engine.probabilityMapSRGB(damagedScan(grain), W, H, false));
}

// Clean picture texture under film grain, no damage anywhere: fine, dense,
// repeating detail whose threads and rings are as small as dust. Erasing it
// is silent damage, so the detector must leave every pixel of it.
struct Texture {
    const char* name;
    bool weave;       // woven cloth, else wood grain
    float period;     // px between threads or rings
    float amplitude;  // levels between the bright and the dark of the pattern
};

std::vector<std::uint8_t> texturedScan(const Texture& t) {
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> n(static_cast<std::size_t>(W) * H);
    for (float& v : n) v = noise(rng);
    const float pi = 3.14159265f;
    std::vector<std::uint8_t> rgba(n.size() * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float v = 0.0f;
            if (t.weave) {
                // Plain weave: threads over and under in a checker, each
                // bright in its middle, dark at its sides and where it dips.
                const float i = std::floor(x / t.period), j = std::floor(y / t.period);
                const float fx = x / t.period - i, fy = y / t.period - j;
                const bool warpOver = static_cast<long>(i + j) % 2 == 0;
                const float across = std::pow(std::sin(pi * (warpOver ? fx : fy)), 0.7f);
                const float along = 0.85f + 0.15f * std::sin(pi * (warpOver ? fy : fx));
                v = 120.0f + t.amplitude * (across * along - 0.5f);
            } else {
                // Wood: rings bent by the grain's slow wander, a dark band of
                // late wood in each.
                const float wander = 18.0f * std::sin(x / 97.0f) + 9.0f * std::sin(x / 31.0f + y / 140.0f);
                const float phase = (y + wander) / t.period;
                const float f = phase - std::floor(phase);
                v = 170.0f - t.amplitude / (1.0f + std::exp(-(f - 0.75f) / 0.04f));
            }
            float g = 0.0f;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = std::clamp(x + dx, 0, W - 1), yy = std::clamp(y + dy, 0, H - 1);
                    g += n[static_cast<std::size_t>(yy) * W + xx];
                }
            v += g / 3.0f * 5.0f;
            const std::size_t k = (static_cast<std::size_t>(y) * W + x) * 4;
            rgba[k] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            rgba[k + 1] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 0.92f), 0L, 255L));
            rgba[k + 2] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 0.8f), 0L, 255L));
            rgba[k + 3] = 255;
        }
    return rgba;
}

void expectLeavesTexture(DetectionEngine& engine, std::initializer_list<Texture> textures) {
    for (const Texture& t : textures) {
        const auto map = engine.probabilityMapSRGB(texturedScan(t), W, H, false);
        ASSERT_EQ(map.size(), static_cast<std::size_t>(W) * H);
        EXPECT_EQ(std::count_if(map.begin(), map.end(), [](float p) { return p > 0.5f; }), 0) << t.name;
    }
}

}  // namespace

TEST(ShippedModels, FilmDetectorFindsSpecksOnAGrainyScan) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    DetectionEngine engine;
    EXPECT_EQ(engine.modelURL().filename(), "DustDetector.pt");
    expectFindsSpecks(engine, true);
}

TEST(ShippedModels, DigitalDetectorFindsSpecksOnAGrainlessPicture) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    auto engine = DetectionEngine::makeBundledDigital();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->modelURL().filename(), "DustDetectorDigital.pt");
    expectFindsSpecks(*engine, false);
}

TEST(ShippedModels, FilmDetectorLeavesCleanTextureAlone) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    DetectionEngine engine;
    expectLeavesTexture(engine, {{"woven cloth, 6 px threads", true, 6.0f, 70.0f}});
    // The same engine still finds the damage of the composited scan.
    expectFindsSpecks(engine, true);
}

// Wood rings 7 px apart, which a detector taught without the pretrained
// encoder marked at a raw 0.46 where it shipped at 0.3.
TEST(ShippedModels, FilmDetectorLeavesWoodRingsAlone) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    DetectionEngine engine;
    expectLeavesTexture(engine, {{"wood grain, rings 7 px apart", false, 7.0f, 60.0f}});
}

// Finer and coarser texture that the light detector shipped before marked
// (hundreds of pixels of the 9 px weave, the 3 px rings).
TEST(ShippedModels, FilmDetectorLeavesFineTextureAlone) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    DetectionEngine engine;
    expectLeavesTexture(engine, {{"woven cloth, 9 px threads", true, 9.0f, 70.0f},
                                 {"wood grain, rings 3 px apart", false, 3.0f, 40.0f}});
}

// The finest weave, threads of 4 px, at the frame's corner too.
TEST(ShippedModels, FilmDetectorLeavesTheFinestWeaveAlone) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    DetectionEngine engine;
    expectLeavesTexture(engine, {{"woven cloth, 4 px threads", true, 4.0f, 70.0f}});
}

// The second look asks about the hair (the one mark large enough) and leaves
// it, and every speck, on the map.
TEST(ShippedModels, SecondLookLeavesTheDamage) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    derodedo::testing::EnvGuard model("DERODEDO_VERIFIER_MODEL", std::nullopt);
    derodedo::testing::EnvGuard confirm("DERODEDO_VERIFIER_CONFIRM", std::nullopt);
    Verifier::setResourcesDir(std::nullopt);
    Verifier::testing::resetModels();
    Verifier::testing::resetGuard(std::nullopt, "test");
    const auto rgba = damagedScan(true);
    DetectionEngine engine;
    auto map = engine.probabilityMapSRGB(rgba, W, H, false);
    const auto stats = Verifier::gate(map, rgba, W, H, true);
    ASSERT_TRUE(stats) << "the shipped second look did not run";
    EXPECT_GE(stats->candidates, 1);
    EXPECT_EQ(stats->vetoed, 0);
    expectMarksTheDamage(map);
    Verifier::testing::resetModels();
}

namespace {

// The commonest dust there is: a solid dark dot alone on plain ground.
struct Ground {
    const char* name;
    float r, g, b;
};

struct Dot {
    float diameter;
    float opacity;  // laid towards `level`
    float level;
    bool soft;      // its edge blurred as an out-of-focus speck's is
};

constexpr int dotPitch = 96;  // px between dots: each is alone in its window

// Three separable passes of a 3-tap blur: about the Gaussian of sigma `sigma`
// (0.8 px for the grain, 1 px for a soft dot's edge).
void blur(std::vector<float>& v, int w, int h, float sigma) {
    const float e = std::exp(-1.0f / (2.0f * sigma * sigma));
    const float k0 = 1.0f / (1.0f + 2.0f * e), k1 = e * k0;
    std::vector<float> t(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w;
            t[i + x] = k0 * v[i + x] + k1 * (v[i + std::max(0, x - 1)] + v[i + std::min(w - 1, x + 1)]);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto at = [&](int yy) { return t[static_cast<std::size_t>(std::clamp(yy, 0, h - 1)) * w + x]; };
            v[static_cast<std::size_t>(y) * w + x] = k0 * at(y) + k1 * (at(y - 1) + at(y + 1));
        }
}

// Film grain of unit deviation: noise blurred 0.8 px.
std::vector<float> filmGrain(int w, int h) {
    std::mt19937 rng(23);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> grain(static_cast<std::size_t>(w) * h);
    for (float& v : grain) v = noise(rng);
    blur(grain, w, h, 0.8f);
    float sd = 0.0f;
    for (float v : grain) sd += v * v;
    sd = std::sqrt(sd / grain.size());
    for (float& v : grain) v /= sd;
    return grain;
}

// The dots in a row on each ground (a row of dotPitch px a ground) under
// grain of 2.5 levels blurred 0.8 px, at centres off the pixel grid. One
// scan holds them all: the detector runs once.
struct DotScan {
    int width, height;
    std::vector<std::uint8_t> rgba;
    std::vector<std::pair<float, float>> centres;  // dot k of ground g at [g * dots + k]
};

DotScan dottedGrounds(const std::vector<Ground>& grounds, const std::vector<Dot>& dots) {
    DotScan scan{dotPitch * static_cast<int>(dots.size()), dotPitch * static_cast<int>(grounds.size()), {}, {}};
    const int w = scan.width, h = scan.height;
    const std::vector<float> grain = filmGrain(w, h);
    // One dot's coverage in its own cell of the ground's row.
    std::vector<float> cover(grain.size(), 0.0f), one(static_cast<std::size_t>(dotPitch) * dotPitch);
    std::vector<const Dot*> owner(grain.size(), nullptr);
    for (std::size_t g = 0; g < grounds.size(); ++g)
        for (std::size_t k = 0; k < dots.size(); ++k) {
            const float cx = dotPitch / 2.0f + 0.3f, cy = dotPitch / 2.0f + 0.4f;
            const int x0 = dotPitch * static_cast<int>(k), y0 = dotPitch * static_cast<int>(g);
            scan.centres.emplace_back(x0 + cx, y0 + cy);
            for (int y = 0; y < dotPitch; ++y)
                for (int x = 0; x < dotPitch; ++x)
                    one[static_cast<std::size_t>(y) * dotPitch + x] =
                        std::clamp(dots[k].diameter / 2 + 0.5f - std::hypot(x - cx, y - cy), 0.0f, 1.0f);
            if (dots[k].soft) blur(one, dotPitch, dotPitch, 1.0f);
            for (int y = 0; y < dotPitch; ++y)
                for (int x = 0; x < dotPitch; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y0 + y) * w + x0 + x;
                    cover[i] = one[static_cast<std::size_t>(y) * dotPitch + x];
                    owner[i] = &dots[k];
                }
        }
    scan.rgba.resize(grain.size() * 4);
    for (std::size_t i = 0; i < grain.size(); ++i) {
        const Ground& ground = grounds[i / w / dotPitch];
        const float n = grain[i] * 2.5f, m = cover[i] * owner[i]->opacity, level = owner[i]->level;
        const float c[3] = {ground.r, ground.g, ground.b};
        for (int ch = 0; ch < 3; ++ch)
            scan.rgba[i * 4 + ch] =
                static_cast<std::uint8_t>(std::clamp(std::lround((c[ch] + n) * (1 - m) + level * m), 0L, 255L));
        scan.rgba[i * 4 + 3] = 255;
    }
    return scan;
}

// Each dot is marked at the default sensitivity (some of it is above 0.5 on
// the map), and nothing of the plain ground around the dots is.
void expectMarksEveryDot(const std::vector<Ground>& grounds, const std::vector<Dot>& dots) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    DetectionEngine engine;
    const DotScan scan = dottedGrounds(grounds, dots);
    const auto map = engine.probabilityMapSRGB(scan.rgba, scan.width, scan.height, false);
    ASSERT_EQ(map.size(), static_cast<std::size_t>(scan.width) * scan.height);
    std::vector<float> peak(scan.centres.size(), 0.0f);
    std::vector<long> falsePixels(grounds.size(), 0);
    for (int y = 0; y < scan.height; ++y)
        for (int x = 0; x < scan.width; ++x) {
            const std::size_t cell = static_cast<std::size_t>(y / dotPitch) * dots.size() + x / dotPitch;
            const Dot& dot = dots[cell % dots.size()];
            const float d = std::hypot(x - scan.centres[cell].first, y - scan.centres[cell].second);
            const float p = map[static_cast<std::size_t>(y) * scan.width + x];
            if (d <= dot.diameter / 2) peak[cell] = std::max(peak[cell], p);
            if (d >= dot.diameter / 2 + 8 && p > 0.5f) ++falsePixels[y / dotPitch];
        }
    for (std::size_t cell = 0; cell < peak.size(); ++cell) {
        const Dot& dot = dots[cell % dots.size()];
        EXPECT_GT(peak[cell], 0.5f) << grounds[cell / dots.size()].name << ": " << dot.diameter << " px dot, "
                                    << dot.opacity * 100 << " % to level " << dot.level
                                    << (dot.soft ? ", soft" : ", sharp");
    }
    for (std::size_t g = 0; g < grounds.size(); ++g) EXPECT_EQ(falsePixels[g], 0) << grounds[g].name;
}

const std::vector<Ground>& plainGrounds() {
    static const std::vector<Ground> g = {{"pale yellow", 240, 235, 190},
                                          {"blue-grey", 150, 170, 175},
                                          {"brown", 120, 85, 70},
                                          {"dark grey", 70, 72, 75}};
    return g;
}

std::vector<Dot> dotTable(std::initializer_list<float> diameters, std::initializer_list<bool> softness) {
    std::vector<Dot> dots;
    for (float d : diameters)
        for (bool soft : softness)
            for (auto [opacity, level] : {std::pair{0.95f, 10.0f}, std::pair{0.7f, 40.0f}})
                dots.push_back({d, opacity, level, soft});
    return dots;
}

}  // namespace

// Lone sharp dots of 12 px and more, on every ground.
TEST(ShippedModels, FilmDetectorFindsLargeLoneDotsOnPlainGround) {
    expectMarksEveryDot(plainGrounds(), dotTable({12.0f, 15.0f}, {false}));
}

// The whole table, 5 to 15 px, sharp and soft. The net alone answers
// 0.09-0.44 on nine of the dots under 12 px, all of them soft (their edge
// blurred 1 px), the dark grey ground worst; the road's lone-speck pass marks
// them.
TEST(ShippedModels, FilmDetectorFindsEveryLoneDotOnPlainGround) {
    expectMarksEveryDot(plainGrounds(), dotTable({5.0f, 7.0f, 9.0f, 12.0f, 15.0f}, {false, true}));
}

namespace {

// Straight lines on plain ground: the classic film scratch from the
// transport, and the picture's own straight lines (window frames, a pole)
// that look like it. Each picture is W x H of one ground under the dots'
// grain; `cover` (0..1 a pixel) lays it towards `level` (a pixel each).
struct LinePicture {
    std::vector<float> cover = std::vector<float>(static_cast<std::size_t>(W) * H, 0.0f);
    std::vector<float> level = std::vector<float>(static_cast<std::size_t>(W) * H, 0.0f);

    void lay(int x, int y, float c, float towards) {
        if (x < 0 || y < 0 || x >= W || y >= H || c <= 0.0f) return;
        const std::size_t i = static_cast<std::size_t>(y) * W + x;
        if (c > cover[i]) cover[i] = c, level[i] = towards;
    }

    std::vector<std::uint8_t> rgba(float ground) const {
        static const std::vector<float> grain = filmGrain(W, H);
        std::vector<std::uint8_t> out(cover.size() * 4);
        for (std::size_t i = 0; i < cover.size(); ++i) {
            const float v = (ground + 2.5f * grain[i]) * (1 - cover[i]) + level[i] * cover[i];
            out[i * 4] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 1.03f), 0L, 255L));
            out[i * 4 + 1] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            out[i * 4 + 2] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 0.95f), 0L, 255L));
            out[i * 4 + 3] = 255;
        }
        return out;
    }
};

// A scratch 2 px wide through the whole frame, its centre at x0 on the top
// row, leaning `degrees` from upright.
struct Scratch {
    const char* name;
    float x0, degrees;
    float towards;  // the level it lays at 0.85 of the way
    float centre(int y) const { return x0 + std::tan(degrees * 3.14159265f / 180.0f) * y; }
};

// The share of the scratch's rows with a mark on the scratch's own pixels
// (those at least half covered).
double scratchMarked(const std::vector<float>& map, const Scratch& s) {
    int marked = 0;
    for (int y = 0; y < H; ++y) {
        const float c = s.centre(y);
        const int x0 = std::max(0, static_cast<int>(std::ceil(c - 1))), x1 = std::min(W - 1, static_cast<int>(c + 1));
        bool hit = false;
        for (int x = x0; x <= x1; ++x) hit = hit || map[static_cast<std::size_t>(y) * W + x] > 0.5f;
        marked += hit;
    }
    return static_cast<double>(marked) / H;
}

}  // namespace

// Dark and bright scratches, upright and leaning 1°, on a mid grey ground:
// the classic film scratch, which picture lines of that kind (window
// frames, poles, horizons) can teach a net to take for picture.
TEST(ShippedModels, FilmDetectorMarksAStraightScratchAlongItsLength) {
    const Scratch scratches[] = {{"dark, upright", 120.5f, 0.0f, 40.0f},
                                 {"dark, leaning 1°", 280.5f, 1.0f, 40.0f},
                                 {"bright, upright", 440.5f, 0.0f, 250.0f},
                                 {"bright, leaning 1°", 600.5f, 1.0f, 250.0f}};
    LinePicture picture;
    for (const Scratch& s : scratches)
        for (int y = 0; y < H; ++y)
            for (int x = static_cast<int>(s.centre(y)) - 3; x <= static_cast<int>(s.centre(y)) + 3; ++x)
                picture.lay(x, y, 0.85f * std::clamp(1.5f - std::abs(x - s.centre(y)), 0.0f, 1.0f), s.towards);
    const auto map = derodedo::testing::shippedRoadMap(picture.rgba(150.0f), W, H);
    for (const Scratch& s : scratches) EXPECT_GE(scratchMarked(map, s), 0.8) << s.name;
}

// A façade's rows of closed window frames 2, 3 and 4 px wide, and two poles
// of 6 and 8 px, shaded across as a round pole in side light, standing on
// the bottom edge: picture, every line of it, on a ground with nothing else
// to mark.
TEST(ShippedModels, FilmDetectorLeavesWindowFramesAndAPoleAlone) {
    struct Part {
        const char* name;
        int x0, y0, x1, y1;  // its box, inclusive
    };
    std::vector<Part> parts;
    LinePicture picture;
    const int frames[] = {2, 3, 4};
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 7; ++k) {
            const int t = frames[k % 3], x0 = 24 + 84 * k, y0 = 60 + 200 * row, x1 = x0 + 59, y1 = y0 + 89;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (x < x0 + t || x > x1 - t || y < y0 + t || y > y1 - t) picture.lay(x, y, 1.0f, 70.0f);
            parts.push_back({t == 2 ? "a 2 px window frame" : t == 3 ? "a 3 px window frame" : "a 4 px window frame",
                             x0, y0, x1, y1});
        }
    for (auto [x0, width, top] : {std::tuple{628, 6, 90}, std::tuple{676, 8, 150}}) {
        for (int y = top; y < H; ++y)
            for (int x = x0; x < x0 + width; ++x) {
                // Lit on its left, in shade on its right.
                const float across = (x - x0 + 0.5f) / width;
                picture.lay(x, y, 1.0f, 120.0f - 80.0f * across);
            }
        parts.push_back({width == 6 ? "the 6 px pole" : "the 8 px pole", x0, top, x0 + width - 1, H - 1});
    }
    const auto map = derodedo::testing::shippedRoadMap(picture.rgba(185.0f), W, H);
    // A few stray pixels at most, anywhere: the ground is plain.
    std::string where;
    for (const Part& p : parts) {
        long on = 0;
        for (int y = std::max(0, p.y0 - 4); y <= std::min(H - 1, p.y1 + 4); ++y)
            for (int x = std::max(0, p.x0 - 4); x <= std::min(W - 1, p.x1 + 4); ++x)
                on += map[static_cast<std::size_t>(y) * W + x] > 0.5f;
        if (on) where += std::string(p.name) + " at " + std::to_string(p.x0) + "," + std::to_string(p.y0) + ": " +
                         std::to_string(on) + " px; ";
    }
    EXPECT_LE(std::count_if(map.begin(), map.end(), [](float p) { return p > 0.5f; }), 12) << where;
}
