/*
 * Runs whole buffers and pictures through the toning passes and compares the pixels with values
 * worked out independently or by a simpler path. The buffer passes apply and apply16 are checked
 * first, against formulas, AdjustmentTable and ToneGuide. Their output then serves as the
 * reference for render and renderForExport, which take a picture instead of a buffer. Many
 * comparisons are exact, so the expected values have to repeat the passes' float arithmetic and
 * their way of cutting to integers.
 */
#include "ToneFixtures.h"
#include "tone/Adjustments.h"
#include "tone/AdjustmentTable.h"
#include "tone/ToneGuide.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Flattens the listed pixels into one interleaved buffer, four values to a pixel with alpha last.
std::vector<std::uint8_t> pixels(std::initializer_list<Pixel> list) {
    std::vector<std::uint8_t> out;
    for (const auto& p : list) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Rec. 709 weights, which add up to 1, so the result keeps the scale of its inputs: 0…255 for
// bytes, 0…1 for normalized values.
float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Clamps and then drops the fraction; it does not round. 237.9 becomes 237, so switching either
// this or the pass to rounding would break the exact comparisons below.
std::uint8_t level(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

}  // namespace

TEST(ApplyTest, NeutralStateTouchesNothing) {
    const AdjustmentState neutral;
    auto px8 = to8(scene16(40, 30));
    const auto before8 = px8;
    Adjustments::apply(neutral, px8, 40, 30);
    EXPECT_EQ(px8, before8);
    auto px16 = scene16(40, 30);
    const auto before16 = px16;
    Adjustments::apply16(neutral, px16, 40, 30);
    EXPECT_EQ(px16, before16);

    const auto picture = image16(px16, 40, 30);
    // The result has to equal the picture reference passed in. The later checks on rendered
    // pictures compare pixel bytes instead.
    EXPECT_EQ(Adjustments::render(picture, neutral), picture);
    EXPECT_EQ(Adjustments::renderForExport(picture, neutral), picture);

    // Only a field no pixel reads: the stages run, and 8-bit pixels come out unchanged.
    AdjustmentState output;
    output.outputWhite = 250;
    // Were this state the identity, the checks after it would only repeat the neutral case, so the
    // test stops here if that ever changes.
    ASSERT_FALSE(output.isIdentity());
    Adjustments::apply(output, px8, 40, 30);
    EXPECT_EQ(px8, before8);
    const auto rendered = Adjustments::render(image8(before8, 40, 30), output);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(packedBytes(*rendered), before8);
}

TEST(ApplyTest, SaturationAndVibrance) {
    // A mixed colour, a pure red, a translucent green and a grey: partial, full and zero
    // saturation, plus an alpha that must come through untouched.
    const auto original = pixels({{200, 100, 150, 255}, {255, 0, 0, 255}, {10, 200, 30, 128}, {90, 90, 90, 255}});
    struct Case {
        float sat, vib;
        std::function<float(const std::uint8_t*)> k;  // chroma factor of a pixel
    };
    const Case cases[] = {
        {0, 0, [](const std::uint8_t*) { return 0.0f; }},
        {2, 0, [](const std::uint8_t*) { return 2.0f; }},
        {1, 1,
         [](const std::uint8_t* p) {
             // Saturation here is (max − min) / max, taken as 0 for black to avoid dividing by
             // zero. At vibrance 1 the factor is 2 minus that saturation, so weakly coloured
             // pixels are pushed hardest.
             const float mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
             return 1 + (1 - (mx > 0 ? (mx - mn) / mx : 0));
         }},
    };
    for (const auto& c : cases) {
        AdjustmentState s;
        s.saturation = c.sat;
        s.vibrance = c.vib;
        auto px = original;
        Adjustments::apply(s, px);
        for (std::size_t i = 0; i < px.size(); i += 4) {
            const std::uint8_t* o = &original[i];
            // Chroma is scaled around the luma, so a factor of 0 leaves grey, 1 keeps the pixel
            // and 2 doubles its distance from grey.
            const float Y = luma(o[0], o[1], o[2]), k = c.k(o);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(px[i + ch], level(Y + (o[ch] - Y) * k)) << "sat " << c.sat << " vib " << c.vib << " px " << i / 4;
            EXPECT_EQ(px[i + 3], o[3]);
        }
    }
    // Vibrance leaves a fully saturated pixel alone and gives S = 0.5 half again.
    AdjustmentState vib;
    vib.vibrance = 1;
    auto px = original;
    Adjustments::apply(vib, px);
    // Pure red has saturation 1, so its factor is 1 and it keeps its exact bytes.
    EXPECT_EQ(px[4], 255);
    EXPECT_EQ(px[5], 0);
    EXPECT_EQ(px[6], 0);
    const float Y = luma(200, 100, 150);
    // The luma is 124.87, and 124.87 + 75.13 × 1.5 = 237.57, which is cut to 237.
    EXPECT_EQ(px[0], level(Y + (200 - Y) * 1.5f));
}

TEST(ApplyTest, HighlightsAloneChangeOnlyInnerLumas) {
    std::vector<std::uint8_t> ramp;
    for (int v = 0; v < 256; ++v) ramp.insert(ramp.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
    // Not black, yet its luma is only 0.0722/255, about 0.0003. It lies below the 0.002 limit and
    // has to stay as it is.
    ramp.insert(ramp.end(), {0, 0, 1, 255});
    AdjustmentState s;
    s.highlights = 60;
    auto px = ramp;
    Adjustments::apply(s, px);  // no size: each pixel its own guide
    int changed = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const float y = luma(ramp[i], ramp[i + 1], ramp[i + 2]) / 255;
        if (px[i] != ramp[i] || px[i + 2] != ramp[i + 2]) {
            ++changed;
            // Among the greys, only 0 and 255 fall outside these limits: level 1 has luma 0.0039
            // and level 254 has 0.996.
            EXPECT_TRUE(y > 0.002f && y < 0.998f) << i / 4;
        }
    }
    // Without this count the loop would also pass if highlights did nothing at all.
    EXPECT_GT(changed, 50);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[255 * 4], 255);
}

TEST(ApplyTest, SixteenBitKeepsTableLevelsAndInterpolatesBetween) {
    AdjustmentState s;
    s.exposure = 0.5f;
    s.contrast = 30;
    // The curve on blue alone makes its table differ from the other two, so a mix-up of channels
    // would show.
    s.curves[3] = {{0, 0.1f}, {1, 0.9f}};
    const AdjustmentTable t(s);
    std::vector<std::uint16_t> px;
    for (int k = 0; k < 256; ++k) {
        // 65535 = 255 × 257, so 257 × k is the 16-bit form of the 8-bit level k. Adding 100 gives
        // a value strictly between two levels.
        const auto v = static_cast<std::uint16_t>(257 * k);
        px.insert(px.end(), {v, v, v, 65535});
        const auto between = static_cast<std::uint16_t>(std::min(65535, 257 * k + 100));
        px.insert(px.end(), {between, between, between, 4321});
    }
    Adjustments::apply16(s, px);
    for (int k = 0; k < 256; ++k) {
        // Two pixels of four values were pushed for each k: p[0] to p[3] is the exact level, p[4]
        // to p[7] the value in between.
        const std::uint16_t* p = &px[static_cast<std::size_t>(k) * 8];
        // An 8-bit level tones to its entry before the rounding.
        EXPECT_NEAR(p[0], 257.0 * t.fineR[k], 1.0) << k;
        EXPECT_NEAR(p[1], 257.0 * t.fineG[k], 1.0) << k;
        EXPECT_NEAR(p[2], 257.0 * t.fineB[k], 1.0) << k;
        EXPECT_EQ(p[3], 65535);
        // The last level has no next entry to interpolate towards, and its second pixel was cut to
        // 65535 anyway.
        if (k == 255) continue;
        // 100/257 of the way to the next entry.
        const double expect = 257.0 * t.fineR[k] + 100.0 * (t.fineR[k + 1] - t.fineR[k]);
        EXPECT_NEAR(p[4], expect, 1.0) << k;
        EXPECT_EQ(p[7], 4321);
    }
}

// A smooth 16-bit ramp brightened by +1 EV (and a steep curve): the transfer
// is even, so each 8-bit level of the result holds about as many values as
// its neighbours. Toned along the rounded table, which climbs one level and
// then two by turns, every third level holds half as many: the comb of
// spikes a deep scan's histogram shows.
TEST(ApplyTest, ASixteenBitRampTonedSteeplyFillsItsLevelsEvenly) {
    AdjustmentState exposure;
    exposure.exposure = 1.0f;
    AdjustmentState curve;
    curve.curves[0] = {{0, 0}, {0.6f, 1}};
    for (const auto* s : {&exposure, &curve}) {
        SCOPED_TRACE(s == &exposure ? "exposure" : "curve");
        std::vector<std::uint16_t> px;
        // The counter is an int because a 16-bit one would wrap to 0 after 65535 and the loop
        // would never end.
        for (int v = 0; v < 65536; ++v) {
            const auto u = static_cast<std::uint16_t>(v);
            px.insert(px.end(), {u, u, u, 65535});
        }
        Adjustments::apply16(*s, px);
        std::vector<int> count(256, 0);
        // Adding 128 before dividing by 257 picks the nearest 8-bit level: 385 goes to 1 and 386
        // to 2.
        for (std::size_t i = 0; i < px.size(); i += 4) ++count[static_cast<std::size_t>((px[i + 1] + 128) / 257)];
        double worst = 1;
        // Three levels in a row cover one full period of the comb, so its ratio of 2 would show in
        // any window. Levels 100 to 239 leave out the top, where clipped values pile up at 255.
        for (int l = 100; l + 2 < 240; ++l) {
            const auto [lo, hi] = std::minmax({count[l], count[l + 1], count[l + 2]});
            // The lower count is raised to at least 1, so an empty level gives a huge ratio
            // instead of a division by zero.
            worst = std::max(worst, static_cast<double>(hi) / std::max(lo, 1));
        }
        EXPECT_LT(worst, 1.25) << "neighbouring levels hold very different counts";
    }
}

TEST(ApplyTest, TrailingValuesAndShortBuffers) {
    AdjustmentState s;
    s.saturation = 0;
    // One whole pixel and three values too few for a second. The pixel turns to its luma, 117.65
    // cut to 117, and the rest stays.
    std::vector<std::uint8_t> seven = {200, 100, 50, 255, 9, 8, 7};
    Adjustments::apply(s, seven);
    const auto y = level(luma(200, 100, 50));
    EXPECT_EQ(seven, (std::vector<std::uint8_t>{y, y, y, 255, 9, 8, 7}));
    std::vector<std::uint16_t> three = {1, 2, 3};
    // The stated size of 5 × 5 promises far more than the three values present, so the pass has to
    // go by the buffer's own length.
    Adjustments::apply16(s, three, 5, 5);
    EXPECT_EQ(three, (std::vector<std::uint16_t>{1, 2, 3}));
    std::vector<std::uint8_t> empty;
    // There is nothing to compare; the call only has to return.
    Adjustments::apply(s, empty, 3, 3);
}

TEST(ApplyTest, RendersCopyOnceAndToneLikeTheBufferPasses) {
    const std::size_t w = 301, h = 203;
    const auto src16 = scene16(w, h);
    const auto src8 = to8(src16);
    const AdjustmentState s = fullState(true);

    // The buffer passes run on tightly packed copies and set the reference for the pictures below.
    auto expect8 = src8;
    Adjustments::apply(s, expect8, w, h);
    auto expect16 = src16;
    Adjustments::apply16(s, expect16, w, h);

    // Rows with padding are read in place.
    const std::size_t stride = w * 4 + 12;
    // The rows are 301 × 4 + 12 = 1216 bytes apart. The padding is filled with 0xEE, so reading it
    // as pixels, or ignoring the stride, would show in the result.
    std::vector<std::uint8_t> padded(stride * h, 0xEE);
    for (std::size_t y = 0; y < h; ++y) std::memcpy(&padded[y * stride], &src8[y * w * 4], w * 4);
    const auto paddedPicture =
        gfx::Image::copying(w, h, stride, {8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                            gfx::ColorSpace::sRGB(), padded.data(), padded.size());
    const auto r8 = Adjustments::render(paddedPicture, s);
    ASSERT_TRUE(r8);
    EXPECT_EQ(r8->bitsPerComponent(), 8u);
    EXPECT_EQ(packedBytes(*r8), expect8);
    // Export keeps eight bits for an 8-bit source; the 16-bit source below keeps sixteen.
    EXPECT_EQ(packedBytes(*Adjustments::renderForExport(paddedPicture, s)), expect8);

    const auto r16 = Adjustments::renderForExport(image16(src16, w, h), s);
    ASSERT_TRUE(r16);
    EXPECT_EQ(r16->bitsPerComponent(), 16u);
    std::vector<std::uint16_t> got16(w * h * 4);
    // The packed bytes are copied into 16-bit values rather than cast, which avoids questions of
    // alignment and aliasing.
    std::memcpy(got16.data(), packedBytes(*r16).data(), got16.size() * 2);
    EXPECT_EQ(got16, expect16);

    // A layout that must be drawn first (no alpha, padding byte last).
    const auto rgbx = gfx::Image::copying(w, h, w * 4, {8, 32, gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::defaultOrder},
                                          gfx::ColorSpace::sRGB(), src8.data(), src8.size());
    const auto drawn = Adjustments::render(rgbx, s);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->alphaInfo(), gfx::AlphaInfo::premultipliedLast);
    EXPECT_EQ(packedBytes(*drawn), expect8);  // the scene is opaque

    // A grey picture renders in sRGB rather than failing.
    std::vector<std::uint8_t> grey(w * h, 100);
    const auto greyPicture = gfx::Image::copying(w, h, w, {8, 8, gfx::AlphaInfo::none, gfx::ByteOrder::defaultOrder},
                                                 gfx::ColorSpace::genericGray(), grey.data(), grey.size());
    const auto greyOut = Adjustments::render(greyPicture, s);
    ASSERT_TRUE(greyOut);
    EXPECT_EQ(greyOut->colorSpace()->model(), gfx::ColorModel::rgb);
}

TEST(ApplyTest, LocalToneReadsTheGuideOfTheTonedPixels) {
    // The guided pass against the guide's own bilinear lookup and gain.
    const std::size_t w = 203, h = 97;
    const auto px = scene16(w, h);
    const AdjustmentState s = fullState(true);
    // The same state without its shadows and highlights gives the pixels as they stand just before
    // the local tone, which therefore has to run after everything else the state sets.
    AdjustmentState earlier = s;
    earlier.shadows = earlier.highlights = 0;
    auto before = px;
    Adjustments::apply16(earlier, before, w, h);
    // The guide is built from these toned pixels. Built from the source instead, it would give
    // other gains and the exact comparison would fail.
    const ToneGuide guide(w, h, std::span<const std::uint16_t>(before));
    auto got = px;
    Adjustments::apply16(s, got, w, h);
    int changed = 0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint16_t* p = &before[(y * w + x) * 4];
            const float l = (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 65535;
            // The state holds percentages, while the guide takes shares, so 60 is passed as 0.6.
            const float gain = ToneGuide::factor(l, guide.at(x, y), s.shadows / 100, s.highlights / 100);
            for (int c = 0; c < 3; ++c) {
                const auto expect =
                    gain == 1 ? p[c] : static_cast<std::uint16_t>(std::clamp(p[c] * gain, 0.0f, 65535.0f));
                // ASSERT ends the test at the first mismatch, where EXPECT could report up to 203
                // × 97 × 3 = 59,073 of them.
                ASSERT_EQ(got[(y * w + x) * 4 + c], expect) << x << "," << y;
            }
            changed += gain != 1;
        }
    // More than half of the pixels must really get a gain other than 1, or the comparison would
    // prove little.
    EXPECT_GT(changed, static_cast<int>(w * h / 2));
}
