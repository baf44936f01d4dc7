/*
 * Checks the vectorscope and histogram counts and the clipping picture, first on a few hand-worked
 * pixels, then on large generated scenes. The large tests send the same pixels down two paths: a
 * gfx picture goes to Adjustments::scopes, and a plain RGBA buffer goes to histogram and
 * vectorscope with an explicit stride. The results must be equal with no tolerance, so the picture
 * path has to choose the stride scopeStride gives and sample from pixel 0 in row order.
 */
#include "ToneFixtures.h"
#include "tone/Adjustments.h"
#include "platform/graphics/BitmapContext.h"

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::testing;

TEST(ScopesTest, VectorscopeCells) {
    struct Case {
        std::uint8_t r, g, b;
        int row, col;  // -1: not counted
    };
    // The expected cells fit a centre at (80, 80) with 80 cells per unit. Pure red has x = 1,
    // which would be column 160, one past the last, so it is not counted; (255, 128, 128) has x =
    // 127/255 and lands at 80 + 39.8, cut to 119.
    const Case cases[] = {
        {128, 128, 128, 80, 80}, {255, 0, 0, -1, -1},    {0, 255, 0, 10, 40},
        {0, 0, 255, 149, 40},    {255, 128, 128, 80, 119},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> px = {c.r, c.g, c.b, 255};
        const auto grid = Adjustments::vectorscope(px);
        ASSERT_EQ(grid.size(), 160u * 160u);
        float total = 0;
        for (float v : grid) total += v;
        if (c.row < 0) {
            EXPECT_EQ(total, 0) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        } else {
            EXPECT_EQ(total, 1);
            EXPECT_EQ(grid[static_cast<std::size_t>(c.row * 160 + c.col)], 1)
                << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
    }
    EXPECT_EQ(Adjustments::scopeXY(1, 0, 0), (std::array<float, 2>{1, 0}));
}

TEST(ScopesTest, HistogramsAndStrides) {
    // Four whole pixels and two bytes of a fifth; the first and last are equal, so their bins
    // reach 2.
    const std::vector<std::uint8_t> px = {10, 20, 30, 255, 255, 255, 255, 255, 0, 0, 0, 255, 10, 20, 30, 255, 1, 2};
    const auto h = Adjustments::histogram(px);
    EXPECT_EQ(h.r[10], 2);
    EXPECT_EQ(h.g[20], 2);
    EXPECT_EQ(h.b[30], 2);
    EXPECT_EQ(h.luma[255], 1);  // white is white, not 254
    EXPECT_EQ(h.luma[0], 1);
    // The luma is cut, not rounded: 2.126 + 14.304 + 2.166 = 18.596 falls in bin 18.
    EXPECT_EQ(h.luma[static_cast<int>(0.2126f * 10 + 0.7152f * 20 + 0.0722f * 30)], 2);
    const auto strided = Adjustments::histogram(px, 2);  // pixels 0 and 2
    EXPECT_EQ(strided.r[10], 1);
    EXPECT_EQ(strided.r[0], 1);
    EXPECT_EQ(Adjustments::histogram(std::vector<std::uint8_t>{1, 2, 3}), Adjustments::Histograms());

    // These values fit the pixel count divided by 400,000, rounded down but never below 1:
    // 1,000,000 gives 2.5 and so 2, 360,000 gives 0.9 and so 1.
    EXPECT_EQ(Adjustments::scopeStride(1000 * 1000), 2u);
    EXPECT_EQ(Adjustments::scopeStride(600 * 600), 1u);
    EXPECT_EQ(Adjustments::scopeStride(400000), 1u);

    // The picture functions sample the same way as the buffer functions.
    const std::size_t w = 1000, h2 = 1000;
    const auto scene = to8(scene16(w, h2));
    const auto scopes = Adjustments::scopes(*image8(scene, w, h2));
    ASSERT_TRUE(scopes);
    EXPECT_EQ(scopes->hist, Adjustments::histogram(scene, 2));
    EXPECT_EQ(scopes->scope, Adjustments::vectorscope(scene, 2));
    EXPECT_EQ(Adjustments::histogram(*image8(scene, w, h2)), Adjustments::histogram(scene, 2));
    std::int64_t counted = 0;
    for (auto v : scopes->hist.luma) counted += v;
    // A sampled pixel adds one to a single luma bin, so the bins sum to the number of samples.
    EXPECT_EQ(counted, 500000);
}

// A picture that must be drawn into 8-bit rows has only its sampled pixels
// drawn: the counts are those of the whole picture drawn and then sampled,
// for deep RGB (opaque and translucent, rows not a multiple of the stride)
// and deep gray, which goes through a colour conversion.
TEST(ScopesTest, SampledPicturesCountAsTheWholeDrawn) {
    struct Case {
        std::size_t w, h;
        bool gray, translucent;
    };
    const Case cases[] = {{1237, 811, false, false}, {1501, 1103, false, true}, {997, 1013, true, false}};
    for (const auto& c : cases) {
        auto px = scene16(c.w, c.h);
        gfx::ImageRef picture;
        if (c.gray) {
            std::vector<std::uint16_t> g(c.w * c.h);
            for (std::size_t i = 0; i < g.size(); ++i) g[i] = px[4 * i + 1];
            picture = gfx::Image::copying(c.w, c.h, c.w * 2, {16, 16, gfx::AlphaInfo::none, gfx::ByteOrder::little16},
                                          gfx::ColorSpace::genericGray(),
                                          reinterpret_cast<const std::uint8_t*>(g.data()), g.size() * 2);
        } else {
            if (c.translucent)
                for (std::size_t i = 0; i < c.w * c.h; i += 7) {
                    std::uint16_t* p = &px[4 * i];
                    p[3] = static_cast<std::uint16_t>(20000 + i % 30000);
                    // The picture is premultiplied, so colour is scaled by the alpha just stored:
                    // 30000 at alpha 20000 becomes 9155. The 64-bit factor is needed because 65535
                    // * 49999 does not fit a signed 32-bit int.
                    for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint16_t>(p[k] * std::uint64_t{p[3]} / 65535);
                }
            picture = image16(px, c.w, c.h);
        }
        ASSERT_TRUE(picture);
        const std::size_t stride = Adjustments::scopeStride(c.w * c.h);
        // At stride 1 no pixel is skipped, and the comparison would say nothing about sampling.
        ASSERT_GT(stride, 1u);
        // Gray has to be converted for the RGBA context, and the expected counts are those of
        // sRGB; an RGB picture is drawn in its own space.
        const auto space = c.gray ? gfx::ColorSpace::sRGB() : picture->colorSpace();
        auto ctx = gfx::BitmapContext::create(c.w, c.h, {8, 32, gfx::AlphaInfo::premultipliedLast,
                                                         gfx::ByteOrder::defaultOrder},
                                              space, c.w * 4);
        ASSERT_TRUE(ctx);
        ctx->drawWhole(*picture, {0, 0, static_cast<double>(c.w), static_cast<double>(c.h)});
        const std::vector<std::uint8_t> whole(ctx->data(), ctx->data() + ctx->byteCount());

        const auto scopes = Adjustments::scopes(*picture);
        ASSERT_TRUE(scopes);
        EXPECT_EQ(scopes->hist, Adjustments::histogram(whole, stride)) << c.w << "x" << c.h;
        EXPECT_EQ(scopes->scope, Adjustments::vectorscope(whole, stride)) << c.w << "x" << c.h;
        EXPECT_EQ(Adjustments::histogram(*picture), Adjustments::histogram(whole, stride)) << c.w << "x" << c.h;
    }
}

TEST(ScopesTest, ClippingView) {
    struct Case {
        std::array<std::uint8_t, 4> in, out;
    };
    // With the points at 20 and 235, a pixel wholly at or below black turns black, one wholly at
    // or above white turns white, and one with no clipped channel turns mid-gray. Otherwise
    // clipped channels show 255 and the rest 0. Both limits count as clipped: in {20, 235, 21}
    // only the 21 is left at 0. Alpha passes through.
    const Case cases[] = {
        {{10, 10, 10, 255}, {0, 0, 0, 255}},       {{240, 250, 236, 255}, {255, 255, 255, 255}},
        {{100, 120, 90, 200}, {128, 128, 128, 200}}, {{10, 100, 240, 255}, {255, 0, 255, 255}},
        {{20, 235, 21, 255}, {255, 255, 0, 255}},
    };
    std::vector<std::uint8_t> px;
    for (const auto& c : cases) px.insert(px.end(), c.in.begin(), c.in.end());
    AdjustmentState s;
    s.blackPoint = 20;
    s.whitePoint = 235;
    s.exposure = 3;  // nothing but the two points counts
    const auto out = Adjustments::renderClipping(image8(px, std::size(cases), 1), s);
    ASSERT_TRUE(out);
    const auto bytes = packedBytes(*out);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((std::array<std::uint8_t, 4>{bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2], bytes[i * 4 + 3]}),
                  cases[i].out)
            << i;

    // Black at or above white: everything in between clips both ways.
    AdjustmentState crossed;
    crossed.blackPoint = 200;
    crossed.whitePoint = 100;
    const auto crossedOut = Adjustments::renderClipping(image8({150, 150, 150, 255}, 1, 1), crossed);
    // 150 is both below 200 and above 100, so it meets both tests; black wins.
    EXPECT_EQ(packedBytes(*crossedOut), (std::vector<std::uint8_t>{0, 0, 0, 255}));
}

TEST(ScopesTest, PictureScopesMatchASerialCountOfTheSamePixels) {
    // Odd sizes over padded rows, so that pieces and samples fall mid-row:
    // every sample, one in two (the stride under a row's width), and a
    // column one pixel wide whose stride jumps whole rows.
    struct Case {
        std::size_t w, h;
    };
    for (const Case c : {Case{613, 457}, Case{1031, 797}, Case{1, 900001}}) {
        const auto packed = to8(scene16(c.w, c.h));
        const std::size_t row = c.w * 4 + 12;
        // The padding holds 0xee rather than zero, so reading it as pixels would change the
        // counts.
        std::vector<std::uint8_t> padded(row * c.h, 0xee);
        for (std::size_t y = 0; y < c.h; ++y) std::memcpy(&padded[y * row], &packed[y * c.w * 4], c.w * 4);
        const auto picture =
            gfx::Image::copying(c.w, c.h, row, gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast,
                                                                 gfx::ByteOrder::defaultOrder},
                                gfx::ColorSpace::sRGB(), padded.data(), padded.size());
        ASSERT_TRUE(picture);
        const std::size_t stride = Adjustments::scopeStride(c.w * c.h);
        Adjustments::Histograms hist;
        std::vector<float> cells;
        {
            // The inner block ends the life of serial before the picture is measured, so only the
            // reference counts are made under it.
            Adjustments::SerialPasses serial;
            hist = Adjustments::histogram(packed, stride);
            cells = Adjustments::vectorscope(packed, stride);
        }
        const auto scopes = Adjustments::scopes(*picture);
        ASSERT_TRUE(scopes);
        EXPECT_EQ(scopes->hist, hist) << c.w << "x" << c.h;
        EXPECT_EQ(scopes->scope, cells) << c.w << "x" << c.h;
        std::int64_t counted = 0;
        for (auto v : scopes->hist.luma) counted += v;
        // Samples sit at 0, stride, 2 * stride and so on, so a last partial step still counts:
        // 900,001 pixels at stride 2 give 450,001, where a plain division would give 450,000.
        EXPECT_EQ(counted, static_cast<std::int64_t>((c.w * c.h - 1) / stride + 1));
    }
}
