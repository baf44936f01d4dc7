/*
 * Checks a colour look that turns a soft 16-bit positive into the shown picture, and the way back
 * from the shown picture to the positive. Helpers build a grainy flat picture, or a balanced plane
 * from a test raw, and push it through a look. The way back takes the repaired, the shown and the
 * soft picture together, because the difference between the first two tells which pixels to work
 * out anew. The fit tests go the other way round: they render a plane with a known look, hand the
 * plane and the reduced 8-bit picture to `RawLook::fit`, and see whether a like look returns.
 */
#include "rawdng/RawLook.h"

#include "RawTestSupport.h"
#include "rawdng/RawNegative.h"
#include "rawdng/PreviewDecoders.h"
#include "rawdng/RecordsJSON.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// A 16-bit RGBA picture of one level with a little grain.
std::vector<std::uint16_t> grainy(int w, int h, double level, double grain = 0.004) {
    // Filling with 65535 makes the picture opaque; the loops below write colour only, so alpha
    // keeps this value.
    std::vector<std::uint16_t> v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 65535);
    for (int p = 0; p < w * h; ++p)
        for (int c = 0; c < 3; ++c) {
            // The remainder runs from 0 to 2000, so z runs from -grain to +grain. It depends on
            // pixel and channel alone, which gives the same picture on every run. At p = 0 red
            // gets -grain, while green gets (677 / 1000 - 1) * grain, about -0.32 * grain.
            const double z = (((p * 7919 + c * 104729) % 2001) / 1000.0 - 1.0) * grain;
            v[static_cast<std::size_t>(p * 4 + c)] = static_cast<std::uint16_t>(std::lround(std::clamp(level + z, 0.0, 1.0) * 65535));
        }
    return v;
}

// Takes the picture by value, so the caller's copy stays as it was and can serve as the soft input
// of `unapply` later. The 8-bit buffer is there because `apply` fills both depths; its content is
// dropped.
std::vector<std::uint16_t> applied(const RawLook& look, std::vector<std::uint16_t> rgba16) {
    std::vector<std::uint8_t> rgba8(rgba16.size());
    look.apply(rgba8, rgba16);
    return rgba16;
}

// The plane of the test scene, as a raw decode builds it.
RawNegative scenePlane(int w, int h) {
    const DNGFile file(makeRawDNG(bayerFixture(w, h, 64)));
    const auto s = file.samples();
    RawNegative n(s.values, s.layout, file.calibration(s.layout));
    // Balancing comes before the plane is handed out, so the rendering and the fit start from the
    // same window.
    n.balance(std::nullopt);
    return n;
}

// A rendering of the plane through `look`, box-reduced by `k`.
std::vector<std::uint8_t> rendering(const RawNegative& n, const RawLook& look, int k, int& w, int& h) {
    // Averages k x k blocks of the 16-bit samples. `w` and `h` are outputs, and the integer
    // division drops columns or rows that do not fill a block.
    auto p = n.softPositive();
    look.apply(p.rgba, p.rgba16);
    w = n.width / k;
    h = n.height / k;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int dy = 0; dy < k; ++dy)
                    for (int dx = 0; dx < k; ++dx)
                        s += p.rgba16[(static_cast<std::size_t>(y * k + dy) * static_cast<std::size_t>(n.width) + static_cast<std::size_t>(x * k + dx)) * 4 +
                                      static_cast<std::size_t>(c)];
                // Dividing by 257 takes the 16-bit mean to 8 bits, as 65535 / 257 = 255.
                rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::lround(s / (k * k) / 257));
            }
    return rgb;
}

}  // namespace

TEST(RawLook, CurvesEvaluateAndInvert) {
    const RawLook::Curve id = RawLook::identity();
    // Curve entry i stands at (i + 0.5) / 256, so the first and last values here are the centres
    // of the end entries. Between them the identity must hold both ways; beyond them the checks
    // below expect the end entry itself.
    for (double x : {0.5 / 256, 0.1, 0.5, 0.73, 255.5 / 256}) {
        EXPECT_NEAR(RawLook::eval(id, x), x, 1e-6);
        EXPECT_NEAR(RawLook::inverse(id, x), x, 1e-6);
    }
    EXPECT_FLOAT_EQ(static_cast<float>(RawLook::eval(id, 0)), id[0]);
    EXPECT_FLOAT_EQ(static_cast<float>(RawLook::eval(id, 1)), id[255]);
    EXPECT_DOUBLE_EQ(RawLook::inverse(id, 0), 0.5 / 256);
    EXPECT_DOUBLE_EQ(RawLook::inverse(id, 1), 255.5 / 256);
}

TEST(RawLook, ForwardAndApply) {
    const RawLook gray = knownLook(true);
    // A gray look must give three exactly equal channels, hence EXPECT_EQ on doubles and not a
    // tolerance.
    const auto g = gray.forward({0.2, 0.5, 0.9});
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[1], g[2]);
    const auto px = applied(gray, grainy(4, 4, 0.4, 0.1));
    for (std::size_t p = 0; p < px.size(); p += 4) {
        EXPECT_EQ(px[p], px[p + 1]);
        EXPECT_EQ(px[p + 1], px[p + 2]);
    }

    RawLook mix;
    // The matrix is three rows of three factors and an offset. Red becomes 2 * 0.8 + 0.5 = 2.1 and
    // blue 0.3 - 0.5 = -0.2, so they must take the last and the first entry of their `c2` curves,
    // which the next two lines mark with 0.9 and 0.1.
    mix.m = {2, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, -0.5};  // red pushed past 1, blue below 0
    mix.c2[0][255] = 0.9f;
    mix.c2[2][0] = 0.1f;
    const auto out = mix.forward({0.8, 0.5, 0.3});
    EXPECT_FLOAT_EQ(static_cast<float>(out[0]), 0.9f);
    EXPECT_FLOAT_EQ(static_cast<float>(out[2]), 0.1f);
}

TEST(RawLook, UnapplyTouchesOnlyChangedPixelsAndRepeatsItsGrain) {
    const RawLook look = knownLook();
    const auto soft = grainy(300, 200, 0.45);
    const auto shown = applied(look, soft);
    // With nothing repaired the soft positive must come back bit for bit, not merely close, or
    // every round trip would wear the film down.
    EXPECT_EQ(look.unapply(shown, shown, soft, 300, 200), soft);

    auto repaired = shown;
    paintSpecks(repaired, 300, 200, 6, 2, 30000);
    const auto once = look.unapply(repaired, shown, soft, 300, 200);
    // The synthetic grain must come out alike on a second call, so that the same repair yields the
    // same samples again.
    EXPECT_EQ(look.unapply(repaired, shown, soft, 300, 200), once);
    std::size_t differing = 0;
    for (std::size_t p = 0; p < soft.size() / 4; ++p) {
        // One differing colour channel is enough to make a pixel count as changed.
        const bool changed = repaired[p * 4] != shown[p * 4] || repaired[p * 4 + 1] != shown[p * 4 + 1] ||
                             repaired[p * 4 + 2] != shown[p * 4 + 2];
        const bool moved = once[p * 4] != soft[p * 4] || once[p * 4 + 1] != soft[p * 4 + 1] || once[p * 4 + 2] != soft[p * 4 + 2];
        if (!changed) {
            EXPECT_FALSE(moved) << p;
        }
        // Counted but not demanded pixel by pixel: a changed pixel may happen to land on its old
        // value, so the test asks for at least one move in total.
        differing += moved;
        EXPECT_EQ(once[p * 4 + 3], soft[p * 4 + 3]);
    }
    EXPECT_GT(differing, 0u);
    // A short or singular input leaves the soft positive alone.
    EXPECT_EQ(look.unapply(std::vector<std::uint16_t>(8), shown, soft, 300, 200), soft);
    RawLook singular = look;
    // Two equal rows and a row of zeros give a determinant of 0, so the colour mix has no inverse.
    singular.m = {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(singular.unapply(repaired, shown, soft, 300, 200), soft);
}

TEST(RawLook, ClippedCurvesKeepTheFilmAndDetailsInvertDirectly) {
    // Black and white: identity to 0.7, then clipped at 0.8.
    RawLook clip;
    clip.gray = true;
    // Entry 179 is about 0.796 and entry 180 about 0.80018. From there each entry adds just
    // 0.000001, so the curve still rises but is nearly flat.
    for (int i = 0; i < 256; ++i)
        clip.c1[0][static_cast<std::size_t>(i)] = i < 180 ? static_cast<float>((i + 0.5) / 256 * 0.8 / 0.705) : 0.8f + i * 1e-6f;
    const auto soft = grainy(200, 200, 0.85);
    const auto shown = applied(clip, soft);
    auto repaired = shown;
    std::vector<std::size_t> spot;
    for (int y = 95; y < 105; ++y)
        for (int x = 95; x < 105; ++x) {
            const std::size_t p = static_cast<std::size_t>(y * 200 + x);
            // Three 16-bit counts are about 0.000046, or some 46 entries of the flat part. Read
            // straight back from near entry 217 that would run past the end, close to 1.0, so the
            // 0.85 asked for below shows that the film value was kept.
            for (std::size_t c = 0; c < 3; ++c) repaired[p * 4 + c] = static_cast<std::uint16_t>(repaired[p * 4 + c] + 3);
            spot.push_back(p);
        }
    const auto back = clip.unapply(repaired, shown, soft, 200, 200);
    for (const std::size_t p : spot) EXPECT_NEAR(back[p * 4] / 65535.0, 0.85, 0.02);

    // A lone bright dot on identity curves stands out of its neighbourhood:
    // it is inverted as it is, with only the synthetic grain added.
    const RawLook plain;
    const auto flat = grainy(100, 100, 0.5);
    auto dotted = flat;
    const std::size_t dot = 50 * 100 + 50;
    for (std::size_t c = 0; c < 3; ++c) dotted[dot * 4 + c] = static_cast<std::uint16_t>(0.95 * 65535);
    // `flat` stands for both the shown and the soft picture, since a look with identity curves
    // leaves tones where they are. A result near 0.5 would mean the dot had been taken for its
    // surroundings.
    const auto inverted = plain.unapply(dotted, flat, flat, 100, 100);
    EXPECT_NEAR(inverted[dot * 4] / 65535.0, 0.95, 0.02);
}

TEST(RawLook, SeededGrainIsNormal) {
    EXPECT_EQ(RawLook::gaussians(42), RawLook::gaussians(42));
    EXPECT_NE(RawLook::gaussians(42), RawLook::gaussians(43));
    double sum = 0, squares = 0;
    const int n = 20000;
    // Consecutive seeds give three values each, 60000 in all. The sampling error of the mean is
    // about 0.004, so 0.03 leaves ample room, and fixed seeds make the outcome the same on every
    // run.
    for (int k = 0; k < n; ++k)
        for (const double z : RawLook::gaussians(k)) {
            sum += z;
            squares += z * z;
        }
    EXPECT_NEAR(sum / (3 * n), 0, 0.03);
    EXPECT_NEAR(squares / (3 * n), 1, 0.05);
}

TEST(RawLook, StoredFormRefusesShortCurves) {
    const RawLook look = knownLook();
    auto j = records::toJSON(look);
    EXPECT_EQ(records::lookFrom(j), look);
    // A colour look leaves the key out of the record, and reading it back without the key still
    // gives an equal look.
    EXPECT_FALSE(j.contains("gray"));
    // One entry short of 256 must refuse the whole look, as must 11 matrix values in place of 12
    // below.
    j["c2"][1] = std::vector<double>(255, 0.5);
    EXPECT_FALSE(records::lookFrom(j));
    auto m = records::toJSON(look);
    m["m"] = std::vector<double>(11, 0);
    EXPECT_FALSE(records::lookFrom(m));
}

TEST(RawLookFit, LearnsALookBackFromItsRendering) {
    const RawNegative plane = scenePlane(512, 384);
    const RawLook truth = knownLook();
    int w = 0, h = 0;
    const auto rgb = rendering(plane, truth, 2, w, h);
    // The picture is 256 x 192 against a region of 512 x 384, so the fit has to cope with a
    // rendering at half the plane's size.
    const auto fit = RawLook::fit(plane, {0, 0, 512, 384}, 1, {rgb, w, h});
    ASSERT_TRUE(fit);
    EXPECT_LT(fit->error, 4.0);
    EXPECT_GT(fit->correlation, 0.5);
    // The learned look renders the positive as the known one does.
    const auto soft = plane.softPositive();
    double diff = 0;
    std::size_t count = 0;
    // Every 37th pixel is enough for a mean and keeps the loop short. The differences are scaled
    // by 255, so the limit below is 4 levels of an 8-bit picture.
    for (std::size_t p = 0; p < soft.rgba16.size() / 4; p += 37) {
        const std::array<double, 3> x{soft.rgba16[p * 4] / 65535.0, soft.rgba16[p * 4 + 1] / 65535.0,
                                      soft.rgba16[p * 4 + 2] / 65535.0};
        const auto a = fit->look.forward(x), b = truth.forward(x);
        for (int c = 0; c < 3; ++c) diff += std::fabs(a[static_cast<std::size_t>(c)] - b[static_cast<std::size_t>(c)]) * 255;
        count += 3;
    }
    EXPECT_LT(diff / static_cast<double>(count), 4.0);

    // The same rendering turned a quarter (orientation 6) fits as well.
    int tw = 0, th = 0;
    // The quarter turn swaps the sides, giving 192 x 256 in `tw` and `th`, while the region passed
    // to the fit stays in the plane's own directions.
    const auto turned = rawpreview::oriented(rgb, w, h, 3, 6, tw, th);
    EXPECT_TRUE(RawLook::fit(plane, {0, 0, 512, 384}, 6, {turned, tw, th}));
}

TEST(RawLookFit, BlackAndWhiteAndRefusals) {
    const RawNegative plane = scenePlane(512, 384);
    int w = 0, h = 0;
    const auto rgb = rendering(plane, knownLook(true), 2, w, h);
    const auto fit = RawLook::fit(plane, {0, 0, 512, 384}, 1, {rgb, w, h});
    ASSERT_TRUE(fit);
    EXPECT_TRUE(fit->look.isGray());
    EXPECT_EQ(fit->look.c1[0], fit->look.c1[1]);
    EXPECT_EQ(fit->look.c2[0], RawLook::identity());
    // Each entry must rise by a small step even where the rendering gives no slope. Without that,
    // a flat stretch would have no single inverse.
    for (int i = 1; i < 256; ++i) EXPECT_GE(fit->look.c1[0][static_cast<std::size_t>(i)] - fit->look.c1[0][static_cast<std::size_t>(i) - 1], 0.000009f);

    // Sizes and orientations it does not take.
    EXPECT_FALSE(RawLook::fit(plane, {0, 0, 512, 384}, 2, {rgb, w, h}));
    EXPECT_FALSE(RawLook::fit(plane, {0, 0, 63, 384}, 1, {rgb, w, h}));
    std::vector<std::uint8_t> small(63 * 100 * 3, 128);
    EXPECT_FALSE(RawLook::fit(plane, {0, 0, 512, 384}, 1, {small, 63, 100}));

    // A rendering of another picture.
    std::vector<std::uint8_t> other(rgb.size());
    // The cast keeps bits 24 to 31 of the product, which gives noise that has nothing to do with
    // the scene: i = 1 yields 158 and i = 2 yields 60. The size is right, so only the content can
    // cause the refusal.
    for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    EXPECT_FALSE(RawLook::fit(plane, {0, 0, 512, 384}, 1, {other, w, h}));
}
