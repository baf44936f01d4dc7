// The smaller post passes: film map, hand components, segment match, chroma
// matched to tone and the thin-fill grain transplant.

#include "repair/matching/PostPasses.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
using testing::ScopedEnv;

// The result converts to false when nothing outside the mask was added: an empty map, an entry
// that merely repeats a hole pixel, a null pointer or a map of another size.
TEST(FilmMap, AddsOnlyUnreliablePixelsOutsideTheMask) {
    Mask mask(100, 0);
    mask[5] = mask[6] = 1;
    Mask unreliable(100, 0);
    EXPECT_FALSE(filmMap(mask, &unreliable));
    unreliable[5] = 1;  // only on a hole pixel
    EXPECT_FALSE(filmMap(mask, &unreliable));
    EXPECT_FALSE(filmMap(mask, nullptr));
    // All 99 entries are set, so only the size check can turn this map down.
    Mask wrong(99, 1);
    EXPECT_FALSE(filmMap(mask, &wrong));
    unreliable[10] = unreliable[11] = unreliable[50] = 1;
    const auto film = filmMap(mask, &unreliable);
    ASSERT_TRUE(film);
    // The result is the union of both maps: holes 5 and 6 plus 10, 11 and 50. Entry 5 is still set
    // in both and counts once, which gives 5 rather than 6.
    EXPECT_EQ(testing::countSet(*film), 5);
    EXPECT_TRUE((*film)[50] && (*film)[6]);
}

TEST(HandComponents, QuarterUnderTheBrushMakesAHandStroke) {
    // Two components of 12 px; 3 of the first and 2 of the second brushed.
    std::vector<int> indices, componentOf;
    Mask brush(100, 0);
    for (int i = 0; i < 24; ++i) {
        indices.push_back(i);
        componentOf.push_back(i < 12 ? 0 : 1);
    }
    // 3 of 12 is exactly a quarter and still counts as a hand stroke, so the limit is inclusive; 2
    // of 12, about 17 percent, falls short.
    brush[0] = brush[1] = brush[2] = 1;
    brush[12] = brush[13] = 1;
    EXPECT_EQ(handComponents(indices, componentOf, 2, &brush, false), (std::vector<std::uint8_t>{1, 0}));
    // Without a brush mask the last argument decides for all components alike.
    EXPECT_EQ(handComponents(indices, componentOf, 2, nullptr, true), (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(handComponents(indices, componentOf, 2, nullptr, false), (std::vector<std::uint8_t>{0, 0}));
}

// `scan` holds the film the passes measure and `into` the repaired picture they change. `into` has
// to start as a copy of `scan`, because setGrey and sync16 rely on its size.
struct Scene {
    Film scan;
    Bytes into;
    Words into16;
    Mask mask;
    // Call this after the last write to `into`, or the twin describes an older fill. The factor
    // 257 maps 255 to 65535 exactly.
    void sync16() {
        into16.resize(into.size());
        for (std::size_t i = 0; i < into.size(); ++i) into16[i] = static_cast<std::uint16_t>(into[i] * 257);
    }
    // Writes the three colour channels of `into`, dropping any fraction, and leaves alpha and the
    // 16-bit twin as they were.
    void setGrey(int x, int y, double v) {
        for (int c = 0; c < 3; ++c) into[static_cast<std::size_t>(y * scan.w + x) * 4 + c] = static_cast<std::uint8_t>(v);
    }
    int at(int x, int y, int c = 0) const { return into[static_cast<std::size_t>(y * scan.w + x) * 4 + c]; }
};

// Components and boxes are derived from the mask on each call, so a scene needs nothing beyond its
// buffers and mask.
void runSegments(Scene& s) {
    const auto h = testing::holesOf(s.mask, s.scan.w);
    segmentMatch(s.into, &s.into16, s.scan.rgba, s.scan.w, s.scan.h, s.mask, h.indices, h.componentOf, h.boxes);
}

TEST(SegmentMatch, EachPartOfAFillMovesTowardItsOwnBand) {
    // Film at 80 left of column 50 and 160 right of it; a fill across the
    // boundary 10 too dark on the left and 10 too bright on the right.
    Scene s;
    s.scan = testing::greyFilm(100, 60, [](int x, int) { return x < 50 ? 80.0 : 160.0; });
    s.mask = s.scan.emptyMask();
    testing::rect(s.scan, s.mask, 36, 25, 63, 34);
    s.into = s.scan.rgba;
    for (int y = 25; y <= 34; ++y)
        for (int x = 36; x <= 63; ++x) s.setGrey(x, y, x < 50 ? 70 : 170);
    s.sync16();
    runSegments(s);
    // The bounds ask for a move of more than 2 levels toward the near band without passing it:
    // from 70 up to at most 80 here, and from 170 down to at least 160 on the right. A single
    // shift for the whole fill could not meet both.
    EXPECT_GT(s.at(38, 30), 72);
    EXPECT_LE(s.at(38, 30), 80);
    EXPECT_LT(s.at(61, 30), 168);
    EXPECT_GE(s.at(61, 30), 160);
    // The twin has to receive the same correction as the 8-bit buffer, here as an exact multiple
    // of 257.
    EXPECT_EQ(s.into16[static_cast<std::size_t>(30 * 100 + 38) * 4], s.at(38, 30) * 257);
    EXPECT_EQ(s.at(10, 10), 80);
}

// Both fills are 10 levels darker than the film beside them, so a correction would show; each case
// is held back by a different gate.
TEST(SegmentMatch, FlatSurroundingsAndSmallComponentsStay) {
    struct Case {
        const char* name;
        int x1, y1;  // block from (40, 25)
        bool flat;
    } cases[] = {{"uniform film", 59, 34, true}, {"24 px", 45, 28, false}};
    for (const Case& c : cases) {
        Scene s;
        // The condition groups as (flat or x < 50), so a flat case gets 80 everywhere. The
        // 24-pixel block, 6 x 4 in columns 40 to 45, keeps the step at column 50 nearby, which
        // leaves its size as the reason to skip it.
        s.scan = testing::greyFilm(100, 60, [&](int x, int) { return c.flat || x < 50 ? 80.0 : 160.0; });
        s.mask = s.scan.emptyMask();
        testing::rect(s.scan, s.mask, 40, 25, c.x1, c.y1);
        s.into = s.scan.rgba;
        for (int y = 25; y <= c.y1; ++y)
            for (int x = 40; x <= c.x1; ++x) s.setGrey(x, y, 70);
        s.sync16();
        const Bytes before = s.into;
        runSegments(s);
        EXPECT_EQ(s.into, before) << c.name;
    }
}

// Film whose red - green difference follows tone: grey g = 60 + x, red
// g + 0.1 (g - 100), blue g - 6; a disc refilled neutral.
Scene chromaScene(int r) {
    // Greys run from 60 to 199, so red stays between 56 and 209 and no cast overflows. At column
    // 70 the grey is 130, red 133 and blue 124.
    Scene s;
    s.scan = testing::greyFilm(140, 140, [](int x, int) { return 60.0 + x; });
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 140; ++x) {
            const double g = 60.0 + x;
            s.scan.ch(x, y, 0) = static_cast<std::uint8_t>(std::round(g + 0.1 * (g - 100)));
            s.scan.ch(x, y, 2) = static_cast<std::uint8_t>(g - 6);
        }
    s.mask = s.scan.emptyMask();
    testing::disc(s.scan, s.mask, 70, 70, r);
    s.into = s.scan.rgba;
    // The fill keeps the green the film has in that column, so it is wrong in red and blue but
    // right in tone.
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 140; ++x)
            if (s.mask[static_cast<std::size_t>(y * 140 + x)]) s.setGrey(x, y, 60.0 + x);
    s.sync16();
    return s;
}

// The empty options name no component as painted by a model, so the pass treats the fill as a
// classical one.
void runChroma(Scene& s) {
    const auto h = testing::holesOf(s.mask, s.scan.w);
    matchChromaToTone(s.into, &s.into16, s.scan.rgba, s.scan.w, s.scan.h, s.mask, {h.indices, h.componentOf, h.boxes},
                      {});
}

TEST(ChromaMatch, FillColourFollowsTheFilmsToneCurveAtConstantLuma) {
    Scene off = chromaScene(14);
    ASSERT_GE(testing::countSet(off.mask), 600);
    // Serves twice: as proof that the pass does nothing while switched off, and as the starting
    // luma for the later run, since chromaScene builds the same scene on each call.
    const Bytes before = off.into;
    runChroma(off);
    EXPECT_EQ(off.into, before);

    // Has to come after the switched-off run. It stays in force to the end of the test, so the
    // small disc below is refused for its size and not for the switch.
    ScopedEnv on("DERODEDO_CHROMA_TONE", "1");
    Scene s = chromaScene(14);
    runChroma(s);
    double rg = 0, expectRg = 0, bg = 0, lumaShift = 0;
    int n = 0;
    for (int p : testing::pixelsOf(s.mask)) {
        const std::size_t k = static_cast<std::size_t>(p) * 4;
        rg += s.into[k] - s.into[k + 1];
        bg += s.into[k + 2] - s.into[k + 1];
        // The tone is recovered from the column, p % 140. The disc covers columns 56 to 84, greys
        // 116 to 144, where the film's red lies 2 to 4 levels above green, about 3 on average.
        const double g = 60.0 + p % 140;
        expectRg += std::round(g + 0.1 * (g - 100)) - g;
        lumaShift = std::max(lumaShift, std::fabs(luma(s.into, p) - luma(before, p)));
        ++n;
    }
    EXPECT_NEAR(rg / n, expectRg / n, 1.0);
    EXPECT_NEAR(bg / n, -6, 1.0);
    EXPECT_LE(lumaShift, 1.0);

    // One pixel less of radius takes the disc below 600 pixels, the size from which a component is
    // matched.
    Scene small = chromaScene(13);
    ASSERT_LT(testing::countSet(small.mask), 600);
    const Bytes smallBefore = small.into;
    runChroma(small);
    EXPECT_EQ(small.into, smallBefore);
}

// A model's fill painted in a colour the film round it holds at no tone
// (the disc's blue 40 levels over its grey, the film's 6 under) is moved
// onto the film's colour however far off it is, the pass switched on or
// not; a classical fill is left so.
TEST(ChromaMatch, AModelFillOfAColourTheFilmLacksTakesTheFilmsColourAtItsTone) {
    // Blue reaches at most 144 + 40 = 184, so it cannot wrap. chromaScene filled the twin before
    // this change, hence the second sync16.
    auto painted = [] {
        Scene s = chromaScene(14);
        for (int p : testing::pixelsOf(s.mask)) s.into[static_cast<std::size_t>(p) * 4 + 2] = s.into[static_cast<std::size_t>(p) * 4 + 1] + 40;
        s.sync16();
        return s;
    };
    auto blueOverGreen = [](const Scene& s) {
        double bg = 0;
        int n = 0;
        for (int p : testing::pixelsOf(s.mask)) {
            const std::size_t k = static_cast<std::size_t>(p) * 4;
            bg += s.into[k + 2] - s.into[k + 1];
            ++n;
        }
        return bg / n;
    };
    Scene classical = painted();
    runChroma(classical);
    EXPECT_NEAR(blueOverGreen(classical), 40, 0.5);

    Scene model = painted();
    const auto h = testing::holesOf(model.mask, model.scan.w);
    // The mask holds a single disc, so its component index is 0.
    const ComponentSet fromModel{0};
    const Bytes before = model.into;
    matchChromaToTone(model.into, &model.into16, model.scan.rgba, model.scan.w, model.scan.h, model.mask,
                      {h.indices, h.componentOf, h.boxes}, {.painted = &fromModel});
    // Blue has to drop by about 46 levels, from 40 over green to 6 under, while the luma check
    // below allows a shift of one level at most.
    EXPECT_NEAR(blueOverGreen(model), -6, 2.0);
    double lumaShift = 0;
    for (int p : testing::pixelsOf(model.mask)) lumaShift = std::max(lumaShift, std::fabs(luma(model.into, p) - luma(before, p)));
    EXPECT_LE(lumaShift, 1.0);
}

struct ThinScene {
    Film scan;
    Mask mask;
    Bytes out;
    Words out16;
};

// The mark is painted at the film's own level, 120, so it differs from its surroundings in grain
// alone. The extra 100 keeps the twin off exact multiples of 257: 120 becomes 30940, whose high
// byte is still 120.
ThinScene thinScene(int x0, int y0, int x1, int y1) {
    ThinScene t;
    t.scan = testing::flatFilm(100, 100, 120, 5, 3);
    t.mask = t.scan.emptyMask();
    testing::rect(t.scan, t.mask, x0, y0, x1, y1, 120);
    t.out = t.scan.rgba;
    t.out16.resize(t.out.size());
    for (std::size_t i = 0; i < t.out.size(); ++i) t.out16[i] = static_cast<std::uint16_t>(t.out[i] * 257 + 100);
    return t;
}

// Returns the number of pixels treated; a null twin selects the 8-bit path.
int thin(ThinScene& t, bool deep) {
    return thinGrainTransplant(t.out, deep ? &t.out16 : nullptr, 100, 100, t.mask, {}, {}, 0);
}

// A line must have enough pixels, be elongated and be narrow. The square fails on shape, and the
// 48 x 12 block on width although it is four times as long as wide.
TEST(ThinGrain, ShapeGates) {
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        bool treated;
    } cases[] = {
        {"29-pixel hair", 20, 50, 48, 50, false},
        {"40 x 2 line", 20, 50, 59, 51, true},
        {"20 x 20 square", 20, 40, 39, 59, false},
        {"48 x 12 rectangle, too wide", 20, 40, 67, 51, false},
    };
    for (const Case& c : cases) {
        ThinScene t = thinScene(c.x0, c.y0, c.x1, c.y1);
        const Bytes before = t.out;
        const int n = thin(t, false);
        EXPECT_EQ(n > 0, c.treated) << c.name;
        EXPECT_EQ(t.out != before, c.treated) << c.name;
    }
}

TEST(ThinGrain, TransplantsTheSourcesDeviationAndWritesTheHighByte) {
    ThinScene t = thinScene(20, 50, 59, 51);
    const Bytes start = t.out;
    const int n = thin(t, false);
    EXPECT_EQ(n, 80);
    // Horizontal line: θ = 0, G = 1 × 0.5 + 3 = 3.5, candidate A 4 rows below
    // (round(y + 3.5)).
    const int x = 30, y = 50, sx = 30, sy = 54;
    // Both means are taken over 5 x 5 windows of the untouched copy. The source window spans rows
    // 52 to 56, clear of the mark on rows 50 and 51, so it holds film grain only.
    double srcMean = 0, dstMean = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            srcMean += start[static_cast<std::size_t>((sy + dy) * 100 + sx + dx) * 4];
            dstMean += start[static_cast<std::size_t>((y + dy) * 100 + x + dx) * 4];
        }
    // The source pixel's deviation from its own mean is added to the target's mean, so grain moves
    // across but the level does not.
    const double v = start[static_cast<std::size_t>(sy * 100 + sx) * 4] - srcMean / 25 + dstMean / 25;
    EXPECT_EQ(t.out[static_cast<std::size_t>(y * 100 + x) * 4], static_cast<int>(std::round(v)));

    // A fresh scene is needed because the first was already changed. With a twin the 8-bit value
    // is the high byte of the 16-bit result, while the 8-bit path above rounds.
    ThinScene deep = thinScene(20, 50, 59, 51);
    thin(deep, true);
    const std::size_t k = static_cast<std::size_t>(y * 100 + x) * 4;
    EXPECT_EQ(deep.out[k], deep.out16[k] >> 8);
    EXPECT_EQ(deep.out[k + 3], 255);
}

}  // namespace
}  // namespace derodedo::Inpainter
