#include "repair/fills/ClassicalFills.h"
#include "repair/fills/GrainStrength.h"
#include "repair/fills/RingChroma.h"

#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

struct EnvGuard {
    const char* key;
    EnvGuard(const char* k, const char* value) : key(k) { setenv(k, value, 1); }
    ~EnvGuard() { unsetenv(key); }
};

// Grainy film with a large square hole filled flat, as a model that brings
// no texture of its own would leave it.
struct FlatFill {
    Film film;
    Mask hole;
    std::vector<int> indices;
    Bytes into;
    FlatFill(double grain, std::uint64_t seed) : film(testing::flatFilm(240, 200, 120, grain, seed)) {
        hole = film.emptyMask();
        into = film.rgba;
        for (int y = 60; y < 140; ++y)
            for (int x = 80; x < 160; ++x) {
                hole[static_cast<std::size_t>(film.at(x, y))] = 1;
                indices.push_back(film.at(x, y));
                for (int c = 0; c < 3; ++c) into[static_cast<std::size_t>(film.at(x, y)) * 4 + c] = 120;
            }
    }
    // Robust grain of the fill against that of its film ring.
    double ratio(const Bytes& img) const {
        const Slot slot = Slot::of(indices);
        const float inFill = existingGrainPerComponent(img, 240, 200, hole, indices, slot)[0];
        const float ring = grainSigmaPerPixel(film.rgba, 240, 200, hole, indices, slot, true)[0];
        return inFill / ring;
    }
};

TEST(Regrain, BringsTheFillsGrainToThatOfItsRing) {
    FlatFill f(6, 31);
    Words deep(f.into.size());
    for (std::size_t i = 0; i < deep.size(); ++i) deep[i] = static_cast<std::uint16_t>(f.into[i] * 257);
    EXPECT_LT(f.ratio(f.into), 0.1);
    Bytes out = f.into;
    regrain(out, &deep, f.film.rgba, 240, 200, f.hole, f.indices, nullptr);
    const double r = f.ratio(out);
    EXPECT_GE(r, 0.8);
    EXPECT_LE(r, 1.2);
    for (int p : f.indices)
        for (int c = 0; c < 3; ++c) {
            const std::size_t k = static_cast<std::size_t>(p) * 4 + c;
            ASSERT_NEAR(deep[k] / 257.0, out[k], 0.5);
        }
    // Only the fill changed, and a second run repeats the first.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (f.hole[i / 4]) continue;
        ASSERT_EQ(out[i], f.into[i]);
    }
    Bytes again = f.into;
    regrain(again, nullptr, f.film.rgba, 240, 200, f.hole, f.indices, nullptr);
    EXPECT_EQ(again, out);
}

TEST(Regrain, AFillThatAlreadyCarriesTheGrainGetsNoMore) {
    FlatFill f(6, 32);
    // The "fill" is the film itself: it already has all its grain.
    Bytes out = f.film.rgba;
    regrain(out, nullptr, f.film.rgba, 240, 200, f.hole, f.indices, nullptr);
    EXPECT_LT(f.ratio(out) / f.ratio(f.film.rgba), 1.15);
    // Nothing to do.
    Bytes none = f.into;
    regrain(none, nullptr, f.film.rgba, 240, 200, f.hole, {}, nullptr);
    EXPECT_EQ(none, f.into);
}

// The square hole [80, 160) × [60, 140) of a 240 × 200 film, filled as a
// model that brings no grain would leave it: grey `fill(x, y)`.
struct SquareHole {
    Mask hole;
    std::vector<int> indices;
    Bytes into;
    SquareHole(const Film& film, const std::function<double(int, int)>& fill)
        : hole(film.emptyMask()), into(film.rgba) {
        for (int y = 60; y < 140; ++y)
            for (int x = 80; x < 160; ++x) {
                const int p = film.at(x, y);
                hole[static_cast<std::size_t>(p)] = 1;
                indices.push_back(p);
                const double v = std::round(fill(x, y));
                for (int c = 0; c < 3; ++c) into[static_cast<std::size_t>(p) * 4 + c] = static_cast<std::uint8_t>(v);
            }
    }
};

// Picture structure around a hole (a gentle ripple under grain of 2 levels,
// as a soft gradient or a facade's shading is) must not be read as grain:
// the fill gets the film's grain, not the ripple's spread.
TEST(Regrain, StructureAroundTheHoleIsNotTakenForGrain) {
    constexpr double grain = 2.0;
    const auto ripple = [](int x, int) { return 120 + 15 * std::sin(2 * 3.14159265 * x / 40.0); };
    Film film = testing::makeFilm(240, 200, ripple, grain, 34);
    // The fill a model gives: the ripple without grain.
    SquareHole h(film, ripple);
    const Bytes before = h.into;
    regrain(h.into, nullptr, film.rgba, 240, 200, h.hole, h.indices, nullptr);
    const Bytes& into = h.into;
    const std::vector<int>& indices = h.indices;
    // The grain the pass added: the spread of the change in luma.
    double ss = 0;
    for (int p : indices) {
        double d = 0;
        for (int c = 0; c < 3; ++c) d += into[static_cast<std::size_t>(p) * 4 + c] - before[static_cast<std::size_t>(p) * 4 + c];
        ss += (d / 3) * (d / 3);
    }
    const double added = std::sqrt(ss / static_cast<double>(indices.size()));
    EXPECT_GT(added, 0.6 * grain);
    EXPECT_LT(added, 1.3 * grain);
}

// A crack across the whole frame whose fill carries the ripples of the
// ground it crosses over two thirds of it and is flat over the rest: the
// grain already there is read where it lies, so the flat part is given the
// film's grain and the rippled part little more.
TEST(Regrain, ASprawlingFillIsGivenGrainWhereItHasNone) {
    constexpr int W = 640, H = 200;
    constexpr double grain = 5.0;
    Film film = testing::flatFilm(W, H, 120, grain, 35);
    Mask hole = film.emptyMask();
    std::vector<int> indices, left, right;
    Bytes into = film.rgba;
    for (int x = 20; x < 620; ++x)
        for (int t = -2; t <= 2; ++t) {
            const int y = 20 + (x - 20) * 160 / 600 + t, p = film.at(x, y);
            if (hole[static_cast<std::size_t>(p)]) continue;
            hole[static_cast<std::size_t>(p)] = 1;
            indices.push_back(p);
            (x < 420 ? left : right).push_back(p);
            const double v = x < 420 ? 120 + 20 * std::sin(x * 1.7 + y * 0.9) : 120;
            for (int c = 0; c < 3; ++c) into[static_cast<std::size_t>(p) * 4 + c] = static_cast<std::uint8_t>(v);
        }
    ASSERT_TRUE(sprawls(pixelBox(indices, W, H)));
    const Bytes before = into;
    regrain(into, nullptr, film.rgba, W, H, hole, indices, nullptr);
    const auto added = [&](const std::vector<int>& part) {
        double ss = 0;
        for (int p : part) {
            double d = 0;
            for (int c = 0; c < 3; ++c) d += into[static_cast<std::size_t>(p) * 4 + c] - before[static_cast<std::size_t>(p) * 4 + c];
            ss += (d / 3) * (d / 3);
        }
        return std::sqrt(ss / static_cast<double>(part.size()));
    };
    EXPECT_GT(added(right), 0.6 * grain) << added(right);
    EXPECT_LT(added(right), 1.3 * grain);
    EXPECT_LT(added(left), 0.5 * grain) << added(left);
}

// Fine detail all round the hole (brickwork, a web: here one pixel in ten
// lifted or sunk by 20 levels over grain of 2) is the picture's texture: a
// fill given only the grain the robust reading finds under it is a flat patch.
// The fill takes the film's fine spread.
TEST(Regrain, FineDetailAroundTheHoleGivesTheFillItsSpread) {
    Film film = testing::flatFilm(240, 200, 120, 2.0, 35);
    SeededRNG rng(36);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 240; ++x) {
            const std::uint64_t draw = rng.next() % 20;
            if (draw < 2) film.paint(x, y, film.lumaAt(x, y) + (draw == 0 ? 20 : -20));
        }
    SquareHole h(film, [](int, int) { return 120.0; });
    regrain(h.into, nullptr, film.rgba, 240, 200, h.hole, h.indices, nullptr);
    const double filmSpread = fineDetailAwayFromEdges(film.rgba, 240, 200, h.hole, h.indices, Slot::of(h.indices))[0].spread;
    EXPECT_GT(filmSpread, 5.0);  // the detail, not the grain alone
    double ss = 0;
    for (int p : h.indices) ss += (luma(h.into, p) - 120) * (luma(h.into, p) - 120);
    const double added = std::sqrt(ss / static_cast<double>(h.indices.size()));
    EXPECT_GT(added, 0.75 * filmSpread);
    EXPECT_LT(added, 1.25 * filmSpread);
}

// Grain film (2 levels) with detail of 20 levels over it: specks (one pixel
// in ten lifted or sunk), or blades one pixel wide along a column or a
// diagonal, one in four lifted.
Film detailedFilm(const char* detail, std::uint64_t seed) {
    Film film = testing::flatFilm(240, 200, 120, 2.0, seed);
    SeededRNG rng(seed + 1);
    const std::string kind = detail;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 240; ++x) {
            const std::uint64_t draw = rng.next() % 20;
            const bool lifted = kind == "specks"   ? draw < 2
                                : kind == "column" ? x % 4 == 0
                                : kind == "diagonal" ? (x + y) % 4 == 0
                                                     : false;
            if (lifted) film.paint(x, y, film.lumaAt(x, y) + (kind == "specks" && draw == 1 ? -20 : 20));
        }
    return film;
}

TEST(GrainStrength, FineIsotropyTellsGrainAndSpecksFromDetailAlongADirection) {
    const struct {
        const char* detail;
        double lo, hi;
    } cases[] = {{"grain", 0.17, 0.35}, {"specks", 0.17, 1.0}, {"column", 0.0, 0.05}, {"diagonal", 0.0, 0.05}};
    for (const auto& c : cases) {
        const Film film = detailedFilm(c.detail, 41);
        const SquareHole h(film, [](int, int) { return 120.0; });
        const float iso = fineDetailAwayFromEdges(film.rgba, 240, 200, h.hole, h.indices, Slot::of(h.indices))[0].isotropy;
        EXPECT_GE(iso, c.lo) << c.detail;
        EXPECT_LE(iso, c.hi) << c.detail;
    }
}

// Blades are the picture's, not grain: noise of their strength on a flat fill
// is salt, grey against them. The fill gets no more than half the film's fine
// spread, still more than the grain under it.
TEST(Regrain, DetailAlongADirectionIsNotCopiedAsNoise) {
    const Film film = detailedFilm("column", 43);
    SquareHole h(film, [](int, int) { return 120.0; });
    regrain(h.into, nullptr, film.rgba, 240, 200, h.hole, h.indices, nullptr);
    const double filmSpread = fineDetailAwayFromEdges(film.rgba, 240, 200, h.hole, h.indices, Slot::of(h.indices))[0].spread;
    EXPECT_GT(filmSpread, 5.0);
    double ss = 0;
    for (int p : h.indices) ss += (luma(h.into, p) - 120) * (luma(h.into, p) - 120);
    const double added = std::sqrt(ss / static_cast<double>(h.indices.size()));
    EXPECT_LT(added, 0.5 * filmSpread);
    EXPECT_GT(added, 2.0);
}

// Thin lit lines on dark film, soft-edged as a lens draws them, crossing the
// hole at three angles: the box mean stays flat across a line so thin, and
// the lines read as fine detail many times the grain. A fill that carries
// the lines through (as the model's does) is to get the film's grain, not
// noise of the lines' strength.
TEST(Regrain, ThinLitLinesAroundTheHoleAreNotTakenForGrain) {
    constexpr double grain = 2.0;
    const auto lines = [](int x, int y) {
        double v = 30;
        for (const double angle : {0.3, 1.2, 2.4}) {
            const double d = (x - 120) * std::sin(angle) - (y - 100) * std::cos(angle);
            v += 110 * std::exp(-d * d / (2 * 0.7 * 0.7));
        }
        return std::min(v, 250.0);
    };
    const Film film = testing::makeFilm(240, 200, lines, grain, 44);
    SquareHole h(film, lines);
    const Bytes before = h.into;
    regrain(h.into, nullptr, film.rgba, 240, 200, h.hole, h.indices, nullptr);
    double ss = 0;
    for (int p : h.indices) {
        const double d = luma(h.into, p) - luma(before, p);
        ss += d * d;
    }
    const double added = std::sqrt(ss / static_cast<double>(h.indices.size()));
    EXPECT_GT(added, 0.6 * grain);
    EXPECT_LT(added, 1.4 * grain);
}

TEST(Regrain, LowChromaFilmGivesTheFillItsChroma) {
    EnvGuard noLocal("DERODEDO_LOCAL_CHROMA", "0");
    EnvGuard noBands("DERODEDO_CHROMA_BANDS", "0");
    EnvGuard noDeficit("DERODEDO_GRAIN_DEFICIT", "0");
    FlatFill f(0, 33);  // film tinted (+3, 0, −4) without noise; fill neutral grey
    Bytes out = f.into;
    regrain(out, nullptr, f.film.rgba, 240, 200, f.hole, f.indices, nullptr);
    const std::size_t k = static_cast<std::size_t>(f.film.at(120, 100)) * 4;
    EXPECT_GT(static_cast<int>(out[k]) - out[k + 2], 4);  // warm like the film
}

TEST(RingChroma, BandsCarryUpwardAndNeutralFilmHasNone) {
    Film grey = testing::flatFilm(100, 100, 100, 0, 1);
    for (std::size_t i = 0; i < grey.rgba.size(); i += 4) grey.rgba[i] = grey.rgba[i + 2] = grey.rgba[i + 1];
    Mask hole = grey.emptyMask();
    const std::vector<int> idx{50 * 100 + 50};
    hole[static_cast<std::size_t>(idx[0])] = 1;
    const auto local = localRingChroma(grey.rgba, 100, 100, hole, idx);
    ASSERT_TRUE(local);
    EXPECT_NEAR((*local)[0][0], 0.0, 1e-4);
    // Film in bands 3 and 9 only: 0 … 2 and 4 … 8 take band 3, 10 … 15 band 9.
    Film two = testing::makeFilm(100, 100, [](int x, int) { return x < 50 ? 56.0 : 152.0; }, 0, 2);
    const auto bands = ringChromaByLuma(two.rgba, 100, 100, hole, idx);
    ASSERT_TRUE(bands);
    for (int b = 0; b < 16; ++b) ASSERT_TRUE((*bands)[static_cast<std::size_t>(b)]) << b;
    EXPECT_EQ(*(*bands)[0], *(*bands)[3]);
    EXPECT_EQ(*(*bands)[8], *(*bands)[3]);
    EXPECT_EQ(*(*bands)[15], *(*bands)[9]);
    // Too little film.
    Mask most(100 * 100, 1);
    most[0] = 0;
    EXPECT_FALSE(ringChromaByLuma(two.rgba, 100, 100, most, idx));
}

}  // namespace
}  // namespace derodedo::Inpainter
