#include "imaging/PictureGeometry.h"

#include "DocTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace derodedo;
using namespace derodedo::PictureGeometry;
using derodedo::testing::makePicture;

namespace {

std::uint16_t px16(const gfx::Image& img, std::size_t x, std::size_t y, int c) {
    const std::uint8_t* p = img.bytes() + y * img.bytesPerRow() + x * 8 + static_cast<std::size_t>(c) * 2;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint8_t px8(const gfx::Image& img, std::size_t x, std::size_t y, int c) {
    return img.bytes()[y * img.bytesPerRow() + x * 4 + static_cast<std::size_t>(c)];
}

// A picture whose red holds x and green holds y, so every turn can be traced.
gfx::ImageRef coordinates(std::size_t w, std::size_t h, int bits = 8) {
    return makePicture(w, h, bits, [](std::size_t x, std::size_t y, int c) -> std::uint16_t {
        return c == 0 ? static_cast<std::uint16_t>(x) : c == 1 ? static_cast<std::uint16_t>(y) : 7;
    });
}

}  // namespace

TEST(PictureGeometryTest, StraightenedCanvasSizes) {
    struct Case {
        std::int64_t w, h;
        double angle;
        Size expected;
    } cases[] = {
        {4000, 3000, 0.0005, {4000, 3000}}, {4000, 3000, -0.001, {4000, 3000}}, {4000, 3000, NAN, {4000, 3000}},
        {4000, 3000, 1, {4052, 3070}},      {4000, 3000, -1, {4052, 3070}},     {4000, 3000, 45, {4950, 4950}},
    };
    for (const auto& c : cases) {
        const Size s = straightenedSize(c.w, c.h, c.angle);
        EXPECT_EQ(s, c.expected) << c.angle << " gives " << s.width << "x" << s.height;
    }
}

TEST(PictureGeometryTest, PhotoQuadCornersAndInset) {
    EXPECT_EQ(straightenedPhotoQuad(100, 50, 0),
              (std::vector<Point>{{1, 1}, {99, 1}, {99, 49}, {1, 49}}));
    // A 2 × 2 picture keeps half extents of 1.
    EXPECT_EQ(straightenedPhotoQuad(2, 2, 0), (std::vector<Point>{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
    // Clockwise as seen: the top-left corner moves right and up the canvas.
    const auto q = straightenedPhotoQuad(100, 50, 10, 0);
    const Size canvas = straightenedSize(100, 50, 10);
    EXPECT_NEAR(q[0].y, canvas.height / 2 - 25 * std::cos(10 * M_PI / 180) - 50 * std::sin(10 * M_PI / 180), 1e-9);
    EXPECT_GT(q[1].y, q[0].y);  // the top edge slopes down to the right
}

TEST(PictureGeometryTest, QuadContainmentAndFit) {
    const std::vector<Point> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<Point> reversed{{0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const std::vector<Point> unit{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_TRUE(quadContains(unit, {0.2, 0.2, 0.805, 0.3}));  // on the edge within 0.01
    EXPECT_FALSE(quadContains(unit, {0.2, 0.2, 0.82, 0.3}));  // 0.02 outside
    EXPECT_TRUE(quadContains(reversed, {0, 0, 10, 10}));
    EXPECT_FALSE(quadContains(reversed, {-1, 0, 2, 2}));

    const gfx::Rect inside{1, 2, 3, 4};
    const gfx::Rect same = fit(inside, square, std::nullopt);
    EXPECT_EQ(same.x, 1);
    EXPECT_EQ(same.width, 3);

    // Twice the quad about its centre: about half, within 2^-24 of the
    // largest scale the containment test accepts.
    const gfx::Rect fitted = fit({-5, -5, 20, 20}, square, std::nullopt);
    EXPECT_NEAR(fitted.width, 10, 0.005);
    EXPECT_NEAR(fitted.x + fitted.width / 2, 5, 1e-9);
    EXPECT_TRUE(quadContains(square, fitted));
    const double grown = fitted.width / 20 + std::ldexp(1.0, -24);
    EXPECT_FALSE(quadContains(square, {5 - 10 * grown, 5 - 10 * grown, 20 * grown, 20 * grown}));

    // About an anchor at the rectangle's top-left: only the size shrinks.
    const gfx::Rect anchored = fit({2, 2, 20, 4}, square, Point{2, 2});
    EXPECT_EQ(anchored.x, 2);
    EXPECT_NEAR(anchored.width, 8, 0.002);

    // A crop inside the canvas but beyond a straightened photo is pulled in.
    const auto quad = straightenedPhotoQuad(400, 300, 5);
    const Size canvas = straightenedSize(400, 300, 5);
    const gfx::Rect pulled = fit({0, 0, canvas.width, canvas.height}, quad, std::nullopt);
    EXPECT_TRUE(quadContains(quad, pulled));
    EXPECT_LT(pulled.width, canvas.width);
}

TEST(PictureGeometryTest, QuarterTurns) {
    const auto img = coordinates(3, 2);
    EXPECT_EQ(rotated(img, 0), img);
    EXPECT_EQ(rotated(img, 360), img);

    const auto cw = rotated(img, 90);
    ASSERT_TRUE(cw);
    ASSERT_EQ(cw->width(), 2u);
    ASSERT_EQ(cw->height(), 3u);
    // Clockwise: the source's bottom-left pixel (0, 1) lands at the top-left.
    EXPECT_EQ(px8(*cw, 0, 0, 0), 0);
    EXPECT_EQ(px8(*cw, 0, 0, 1), 1);
    EXPECT_EQ(px8(*cw, 1, 0, 1), 0);  // and the top-left at the top-right

    const auto ccw = rotated(img, -90), back = rotated(img, 270);
    ASSERT_TRUE(ccw && back);
    EXPECT_EQ(std::vector<std::uint8_t>(ccw->bytes(), ccw->bytes() + ccw->byteCount()),
              std::vector<std::uint8_t>(back->bytes(), back->bytes() + back->byteCount()));
    EXPECT_EQ(px8(*ccw, 0, 0, 0), 2);  // the top-right pixel comes to the top-left
    EXPECT_EQ(px8(*ccw, 0, 0, 1), 0);

    const auto half = rotated(coordinates(3, 2, 16), 180);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->bitsPerComponent(), 16u);
    EXPECT_EQ(px16(*half, 0, 0, 0), 2);
    EXPECT_EQ(px16(*half, 0, 0, 1), 1);
}

TEST(PictureGeometryTest, FreeRotationKeepsDepthAndCropIsEightBitSRGB) {
    const auto small = coordinates(40, 20);
    EXPECT_EQ(rotatedArbitrary(small, 0.0005), small);
    const auto flat = makePicture(60, 40, 16, [](std::size_t, std::size_t, int) { return std::uint16_t(30000); });
    const auto turned = rotatedArbitrary(flat, 10);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->bitsPerComponent(), 16u);
    const Size canvas = straightenedSize(60, 40, 10);
    EXPECT_EQ(turned->width(), static_cast<std::size_t>(canvas.width));
    EXPECT_EQ(turned->height(), static_cast<std::size_t>(canvas.height));
    EXPECT_EQ(px16(*turned, 0, 0, 3), 0);  // a canvas corner outside the photo
    EXPECT_EQ(px16(*turned, turned->width() / 2, turned->height() / 2, 3), 65535);
    EXPECT_NEAR(px16(*turned, turned->width() / 2, turned->height() / 2, 0), 30000, 2);

    const auto crop = straightenedCrop(flat, 3, {0.25, 0.25, 0.5, 0.5});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->bitsPerComponent(), 8u);
    ASSERT_TRUE(crop->colorSpace());
    EXPECT_TRUE(crop->colorSpace()->sameAs(*gfx::ColorSpace::sRGB()));
    const Size c3 = straightenedSize(60, 40, 3);
    EXPECT_EQ(crop->width(), static_cast<std::size_t>(std::round(c3.width * 0.5)));
    EXPECT_NEAR(px8(*crop, crop->width() / 2, crop->height() / 2, 0), 117, 1);  // 30000/65535 of 255

    // An empty crop still makes a 1 × 1 picture.
    const auto tiny = straightenedCrop(flat, 3, {0.5, 0.5, 0, 0});
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width(), 1u);
    EXPECT_EQ(tiny->height(), 1u);

    // At angle 0 the crop maps pixels one to one.
    const auto exact = straightenedCrop(coordinates(40, 20), 0, {0.25, 0.5, 0.5, 0.5});
    ASSERT_TRUE(exact);
    EXPECT_EQ(px8(*exact, 0, 0, 0), 10);
    EXPECT_EQ(px8(*exact, 0, 0, 1), 10);
}

TEST(PictureGeometryTest, FinishedPicture) {
    const auto img = coordinates(400, 200, 16);
    EXPECT_EQ(finishedPicture(img, std::nullopt, 5), img);
    const auto cut = finishedPicture(img, gfx::Rect{0.25, 0.25, 0.5, 0.5}, 0);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width(), 200u);
    EXPECT_EQ(cut->height(), 100u);
    EXPECT_EQ(cut->bitsPerComponent(), 16u);
    EXPECT_EQ(px16(*cut, 0, 0, 0), 100);
    EXPECT_EQ(px16(*cut, 0, 0, 1), 50);

    const auto straight = finishedPicture(img, gfx::Rect{0.1, 0.1, 0.8, 0.8}, 2);
    ASSERT_TRUE(straight);
    EXPECT_EQ(straight->bitsPerComponent(), 8u);

    // A crop outside the picture falls back to the picture.
    EXPECT_EQ(finishedPicture(img, gfx::Rect{2, 2, 0.5, 0.5}, 0), img);
}
