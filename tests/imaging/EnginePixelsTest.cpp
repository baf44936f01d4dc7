/*
 * Checks how rectangular pixel windows are cut out of flat RGBA buffers and out of decoded
 * pictures, with an optional 16-bit copy beside the 8-bit one. The test pixels encode their own
 * position, so an expected number shows which pixel and channel was read. A window that does not
 * fit gives an empty optional. The last test covers the colour space and the model defaults that
 * go with these windows.
 */
#include "imaging/EnginePixels.h"

#include "document/DocTestSupport.h"
#include "imaging/InpaintModel.h"

#include <gtest/gtest.h>

using namespace derodedo;
using derodedo::testing::makePicture;

namespace {

// 4 × 3 pixels whose bytes count up from 0.
PixelSource counting(std::shared_ptr<const std::vector<std::uint16_t>> deep = nullptr) {
    // The byte for column x, row y and channel c is 16y + 4x + c, so pixel (1, 1) starts with 20
    // and pixel (1, 2) with 36.
    std::vector<std::uint8_t> bytes(4 * 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return PixelSource(4, 3, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), std::move(deep));
}

}  // namespace

TEST(EnginePixelsTest, PixelSourceWindowsMustLieInside) {
    const PixelSource src = counting();
    // The window {2, 1, 3, 2} would end at column 5 of 4, and {1, 2, 2, 2} at row 4 of 3. A window
    // without width is refused too.
    struct Case {
        std::int64_t x0, y0, cw, ch;
        bool ok;
    } cases[] = {{0, 0, 4, 3, true}, {1, 1, 3, 2, true}, {2, 1, 3, 2, false}, {1, 2, 2, 2, false},
                 {-1, 0, 2, 2, false}, {0, 0, 0, 1, false}};
    for (const auto& c : cases) EXPECT_EQ(src.cleanedPixels(c.x0, c.y0, c.cw, c.ch, false).has_value(), c.ok);

    const auto w = src.cleanedPixels(1, 1, 3, 2, false);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->rgba16);
    ASSERT_EQ(w->rgba.size(), 24u);
    EXPECT_EQ(w->rgba[0], 20);   // pixel (1, 1)
    // The result is packed to the window's own width, so its second row starts at 3 × 4 = 12.
    EXPECT_EQ(w->rgba[12], 36);  // pixel (1, 2)

    // A 5 × 3 picture needs 60 bytes and the buffer has 48. Even a 1 × 1 window at the origin is
    // refused, because the whole buffer is checked first.
    const PixelSource wrongSize(5, 3, src.rgba);
    EXPECT_FALSE(wrongSize.cleanedPixels(0, 0, 1, 1, false));
}

TEST(EnginePixelsTest, DeepReadsWidenOrTakeTheTwin) {
    std::vector<std::uint8_t> bytes(4, 200);
    const PixelSource narrow(1, 1, std::make_shared<const std::vector<std::uint8_t>>(bytes));
    auto w = narrow.cleanedPixels(0, 0, 1, 1, true);
    ASSERT_TRUE(w && w->rgba16);
    // Widening multiplies by 257, so 200 becomes 51400 and 255 would become exactly 65535.
    EXPECT_EQ((*w->rgba16)[0], 200 * 257);
    EXPECT_EQ(w->rgba[0], 200);

    // The 8-bit buffer says 201 while the twin stands for 200. A deep read must take both results
    // from the twin, so that the two depths agree.
    std::vector<std::uint8_t> off(4, 201);
    const PixelSource twin(1, 1, std::make_shared<const std::vector<std::uint8_t>>(off),
                           std::make_shared<const std::vector<std::uint16_t>>(4, 200 * 256 + 255));
    w = twin.cleanedPixels(0, 0, 1, 1, true);
    ASSERT_TRUE(w && w->rgba16);
    EXPECT_EQ(w->rgba[0], 200);
    EXPECT_EQ((*w->rgba16)[0], 200 * 256 + 255);
}

TEST(EnginePixelsTest, PictureWindows) {
    auto value = [](std::size_t x, std::size_t y, int c) { return static_cast<std::uint16_t>(1000 * x + 100 * y + c); };
    const auto deep = makePicture(6, 5, 16, value);
    const ImageCleanedSource source(deep);
    auto w = source.cleanedPixels(2, 3, 2, 2, true);
    ASSERT_TRUE(w && w->rgba16);
    ASSERT_EQ(w->rgba16->size(), 16u);
    EXPECT_EQ((*w->rgba16)[0], 2300);
    EXPECT_EQ((*w->rgba16)[4 + 1], 3301);
    // The 8-bit value is the high byte: 2300 >> 8 is 8, where rounding would give 9.
    EXPECT_EQ(w->rgba[0], 2300 >> 8);
    // Alpha comes out fully opaque instead of following the 1000x + 100y + c formula.
    EXPECT_EQ((*w->rgba16)[3], 65535);

    const auto shallow = makePicture(6, 5, 8, [](std::size_t x, std::size_t y, int c) {
        return static_cast<std::uint16_t>(10 * x + y + c);
    });
    w = cleanedPixels(*shallow, 1, 1, 3, 2, false);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->rgba16);
    EXPECT_EQ(w->rgba[0], 11);
    EXPECT_EQ(w->rgba[4 * 3 + 2], 14);  // pixel (1, 2), blue
    EXPECT_FALSE(cleanedPixels(*shallow, 4, 0, 3, 1, false));
}

TEST(EnginePixelsTest, PixelSpaceAndModelLanes) {
    const auto rgb = makePicture(2, 2, 8, [](std::size_t, std::size_t, int) { return std::uint16_t(1); });
    EXPECT_EQ(LiveHeal::pixelSpace(*rgb), rgb->colorSpace());
    std::vector<std::uint8_t> gray(4, 128);
    const auto g = gfx::Image::copying(2, 2, 2, gfx::PixelFormat{8, 8, gfx::AlphaInfo::none, gfx::ByteOrder::defaultOrder},
                                       gfx::ColorSpace::genericGray(), gray.data(), gray.size());
    ASSERT_TRUE(g);
    // An RGB picture keeps its own space, but a gray one is given an RGB space because the windows
    // carry three colour channels.
    EXPECT_EQ(LiveHeal::pixelSpace(*g)->model(), gfx::ColorModel::rgb);

    struct Fake final : InpaintModel {
        // The fake hands the picture back unchanged and overrides nothing else, so the lane count
        // read below is the base class's default.
        std::vector<float> inpaint(const std::vector<float>& rgb, const std::vector<float>&) override { return rgb; }
    } fake;
    EXPECT_EQ(fake.concurrentLanes(), 4);
    EXPECT_EQ(lamaWindowSize, 512);
}
