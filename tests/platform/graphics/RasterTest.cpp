/*
 * Checks colour spaces, pictures and bitmap contexts by drawing tiny pictures with known bytes and
 * reading the result back. The drawing tests follow one path: a helper wraps a byte list as a
 * source picture, a context is made as the target, a draw places the source in a rectangle whose y
 * axis points up, and a reader fetches one pixel by column and memory row. Exact comparison is
 * used where the arithmetic leaves no remainder, and a small tolerance where colour conversion or
 * filtering rounds. The tests share only constants and helpers, so they can run in any order.
 */
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/RasterDraw.h"

#include "platform/graphics/FileFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <numeric>
#include <sys/mman.h>

using namespace derodedo::gfx;
namespace t = derodedo::testing;

namespace {

// The first two numbers are bits per component and bits per pixel. In memory a pixel is R, G, B,
// A.
constexpr PixelFormat kRGBA8{8, 32, AlphaInfo::premultipliedLast, ByteOrder::defaultOrder};
constexpr PixelFormat kRGBA16{16, 64, AlphaInfo::premultipliedLast, ByteOrder::little16};

ImageRef bytesImage(std::size_t w, std::size_t h, PixelFormat f, ColorSpaceRef space,
                    const std::vector<std::uint8_t>& bytes) {
    // The row length is worked out from the data, so the list must divide evenly by h: 16 bytes
    // over two rows gives rows of 8.
    return Image::copying(w, h, bytes.size() / h, f, std::move(space), bytes.data(), bytes.size());
}

// Returns the four bytes in memory order, whatever they mean, so in a BGRA context the first is
// blue. Row 0 is the top of the picture, although drawing counts y from the bottom.
std::array<int, 4> px8(const BitmapContext& c, std::size_t x, std::size_t y) {
    const std::uint8_t* p = c.data() + y * c.bytesPerRow() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::array<int, 4> px16(const BitmapContext& c, std::size_t x, std::size_t y) {
    const std::uint8_t* p = c.data() + y * c.bytesPerRow() + x * 8;
    std::array<int, 4> v{};
    // Joins the bytes low first, so this suits only little-endian contexts with four 16-bit
    // components.
    for (int k = 0; k < 4; ++k) v[k] = p[2 * k] | p[2 * k + 1] << 8;
    return v;
}

std::unique_ptr<BitmapContext> rgba8(std::size_t w, std::size_t h, ColorSpaceRef space = ColorSpace::sRGB()) {
    return BitmapContext::create(w, h, kRGBA8, std::move(space));
}

}  // namespace

TEST(ColorSpace, BuiltInSpacesAndProfiles) {
    auto srgb = ColorSpace::sRGB();
    EXPECT_EQ(srgb->name(), "sRGB IEC61966-2.1");
    EXPECT_EQ(srgb->model(), ColorModel::rgb);
    EXPECT_FALSE(srgb->icc().empty());
    EXPECT_EQ(ColorSpace::genericGray()->model(), ColorModel::monochrome);
    EXPECT_EQ(ColorSpace::genericGray()->componentCount(), 1);
    EXPECT_EQ(ColorSpace::deviceCMYK()->model(), ColorModel::cmyk);
    // Device CMYK has a model but no profile bytes, so code that needs a profile cannot count on
    // every space having one.
    EXPECT_TRUE(ColorSpace::deviceCMYK()->icc().empty());

    // Profile bytes make the space, its model and its name; the same bytes are the same space.
    auto copy = ColorSpace::fromICC(srgb->icc());
    // The lines below dereference the pointer, so a null must stop the test here.
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "sRGB IEC61966-2.1");
    EXPECT_TRUE(copy->sameAs(*srgb));
    auto grayBytes = t::grayProfile(1.8, "Dot Gain Test");
    auto gray = ColorSpace::fromICC(grayBytes);
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->model(), ColorModel::monochrome);
    EXPECT_EQ(gray->name(), "Dot Gain Test");
    // Both spaces are monochrome, so equality has to rest on more than the model.
    EXPECT_FALSE(gray->sameAs(*ColorSpace::genericGray()));

    // Unusable bytes give no space.
    std::vector<std::uint8_t> junk(600, 0x5A);
    // Three kinds of unusable input: bytes with no structure, a cut shorter than the 128-byte ICC
    // header, and a cut to half the length that the header declares.
    EXPECT_FALSE(ColorSpace::fromICC(junk));
    EXPECT_FALSE(ColorSpace::fromICC(std::span<const std::uint8_t>(grayBytes.data(), 100)));
    auto truncated = grayBytes;
    truncated.resize(grayBytes.size() / 2);
    EXPECT_FALSE(ColorSpace::fromICC(truncated));
}

TEST(Image, LayoutsAreCheckedAgainstTheirBytes) {
    // 96 bytes cover the largest byte count in the table, so a layout accepted by mistake still
    // lies within this buffer.
    std::vector<std::uint8_t> bytes(4 * 3 * 8, 0);
    auto srgb = ColorSpace::sRGB();
    struct Case {
        const char* name;
        std::size_t w, h, bpr;
        PixelFormat f;
        ColorSpaceRef space;
        std::size_t byteCount;
        bool ok;
    };
    // The least a layout needs is bpr * (h - 1) plus one row of pixels. With 20-byte rows that is
    // 40 + 16 = 56, so the last row may lack its padding; with tight rows it is 32 + 16 = 48, and
    // 47 is refused. The other refusals come from a component count or byte order that does not
    // fit the space or the sample size.
    const Case cases[] = {
        {"tight RGBA8", 4, 3, 16, kRGBA8, srgb, 48, true},
        {"padded rows, last row short", 4, 3, 20, kRGBA8, srgb, 56, true},
        {"rows shorter than a pixel row", 4, 3, 15, kRGBA8, srgb, 48, false},
        {"too few bytes", 4, 3, 16, kRGBA8, srgb, 47, false},
        {"12 bits per component", 4, 3, 24, {12, 48, AlphaInfo::none, ByteOrder::defaultOrder}, srgb, 72, false},
        {"RGB with alpha needs four components", 4, 3, 12, {8, 24, AlphaInfo::premultipliedLast, ByteOrder::defaultOrder}, srgb, 36, false},
        {"gray in an RGB space", 4, 3, 4, {8, 8, AlphaInfo::none, ByteOrder::defaultOrder}, srgb, 12, false},
        {"gray + alpha", 4, 3, 8, {8, 16, AlphaInfo::last, ByteOrder::defaultOrder}, ColorSpace::genericGray(), 24, true},
        {"16-bit order on 8-bit samples", 4, 3, 16, {8, 32, AlphaInfo::premultipliedLast, ByteOrder::little16}, srgb, 48, false},
        {"32-bit words of 16-bit samples", 4, 3, 32, {16, 64, AlphaInfo::premultipliedLast, ByteOrder::little32}, srgb, 96, false},
        {"CMYK", 4, 3, 16, {8, 32, AlphaInfo::none, ByteOrder::defaultOrder}, ColorSpace::deviceCMYK(), 48, true},
        {"no space: inferred from 3 components", 4, 3, 12, {8, 24, AlphaInfo::none, ByteOrder::defaultOrder}, nullptr, 36, true},
        {"zero width", 0, 3, 16, kRGBA8, srgb, 48, false},
    };
    for (const auto& c : cases) {
        auto image = Image::create(c.w, c.h, c.bpr, c.f, c.space, nullptr, bytes.data(), c.byteCount);
        EXPECT_EQ(image != nullptr, c.ok) << c.name;
    }

    auto image = Image::create(4, 3, 16, kRGBA8, srgb, nullptr, bytes.data(), 48);
    // The range is half open: 1 to 3 means rows 1 and 2. The cropped picture starts 16 bytes into
    // the same buffer rather than in a copy. An empty range and one that runs past the last row
    // give null.
    auto rows = image->croppingRows(1, 3);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->height(), 2u);
    EXPECT_EQ(rows->bytes(), bytes.data() + 16);
    EXPECT_FALSE(image->croppingRows(2, 2));
    EXPECT_FALSE(image->croppingRows(0, 4));
}

TEST(BitmapContext, NewContextsAreZeroAndSizesAreGuarded) {
    auto c = BitmapContext::create(33, 7, kRGBA16, ColorSpace::sRGB());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->bytesPerRow(), 33u * 8);
    EXPECT_TRUE(std::all_of(c->data(), c->data() + c->byteCount(), [](std::uint8_t b) { return b == 0; }));
    // The product here is 2^82 bytes, which wraps to 0 in 64 bits, so the size has to be checked
    // before it is multiplied. The next case needs only 2^33 bytes, which fits, and is refused all
    // the same.
    EXPECT_FALSE(BitmapContext::create(std::size_t{1} << 40, std::size_t{1} << 40, kRGBA8, ColorSpace::sRGB()));
    EXPECT_FALSE(BitmapContext::create(std::size_t{1} << 31, 1, kRGBA8, ColorSpace::sRGB()));
    EXPECT_FALSE(BitmapContext::create(4, 4, kRGBA8, nullptr));
    EXPECT_FALSE(BitmapContext::create(4, 4, kRGBA8, ColorSpace::sRGB(), 8));  // rows shorter than a pixel row

    auto snap = c->snapshot();
    ASSERT_TRUE(snap);
    // Writing to the context after the snapshot shows whether the two share memory.
    c->data()[0] = 9;
    EXPECT_EQ(snap->bytes()[0], 0) << "a snapshot copies";
}

// Every source layout lands as the same RGBA pixels in an sRGB context.
TEST(BitmapContext, DrawReadsEverySourceLayout) {
    auto srgb = ColorSpace::sRGB();
    struct Case {
        const char* name;
        PixelFormat f;
        ColorSpaceRef space;
        std::vector<std::uint8_t> bytes;  // one pixel
        std::array<int, 4> want;
    };
    // Some of the values traced: a little-endian ARGB word lies in memory as B, G, R, A, hence
    // {30, 20, 10, 255}. The 16-bit sample 0x0A00 is 2560, and 2560 / 257 rounds to 10. Straight
    // white at alpha 128 becomes 128 in each component once multiplied. A black ink of 128 leaves
    // 255 - 128 = 127. The 7 in the padded layouts must be ignored and alpha read as 255.
    const std::vector<Case> cases = {
        {"RGBA8 premultiplied", kRGBA8, srgb, {10, 20, 30, 255}, {10, 20, 30, 255}},
        {"ARGB8 straight", {8, 32, AlphaInfo::first, ByteOrder::defaultOrder}, srgb, {255, 10, 20, 30}, {10, 20, 30, 255}},
        {"BGRA bytes (little-endian ARGB words)", {8, 32, AlphaInfo::premultipliedFirst, ByteOrder::little32}, srgb,
         {30, 20, 10, 255}, {10, 20, 30, 255}},
        {"RGBX", {8, 32, AlphaInfo::noneSkipLast, ByteOrder::defaultOrder}, srgb, {10, 20, 30, 7}, {10, 20, 30, 255}},
        {"XRGB", {8, 32, AlphaInfo::noneSkipFirst, ByteOrder::defaultOrder}, srgb, {7, 10, 20, 30}, {10, 20, 30, 255}},
        {"RGB8", {8, 24, AlphaInfo::none, ByteOrder::defaultOrder}, srgb, {10, 20, 30}, {10, 20, 30, 255}},
        {"RGB16 big-endian", {16, 48, AlphaInfo::none, ByteOrder::big16}, srgb, {10, 0, 20, 0, 30, 0}, {10, 20, 30, 255}},
        {"RGB16 little-endian", {16, 48, AlphaInfo::none, ByteOrder::little16}, srgb, {0, 10, 0, 20, 0, 30}, {10, 20, 30, 255}},
        {"half-transparent white, straight", {8, 32, AlphaInfo::last, ByteOrder::defaultOrder}, srgb,
         {255, 255, 255, 128}, {128, 128, 128, 128}},
        {"device CMYK cyan", {8, 32, AlphaInfo::none, ByteOrder::defaultOrder}, ColorSpace::deviceCMYK(),
         {255, 0, 0, 0}, {0, 255, 255, 255}},
        {"device CMYK half black", {8, 32, AlphaInfo::none, ByteOrder::defaultOrder}, ColorSpace::deviceCMYK(),
         {0, 0, 0, 128}, {127, 127, 127, 255}},
        {"no space, three components: sRGB", {8, 24, AlphaInfo::none, ByteOrder::defaultOrder}, nullptr, {10, 20, 30},
         {10, 20, 30, 255}},
        {"gray white", {8, 8, AlphaInfo::none, ByteOrder::defaultOrder}, ColorSpace::genericGray(), {255},
         {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        auto image = bytesImage(1, 1, c.f, c.space, c.bytes);
        ASSERT_TRUE(image) << c.name;
        // A fresh context is all zero, so the draw lands on transparent black and the result is
        // the source alone.
        auto ctx = rgba8(1, 1);
        ctx->draw(*image, {0, 0, 1, 1});
        auto got = px8(*ctx, 0, 0);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1) << c.name << " component " << k;
    }
}

TEST(BitmapContext, DrawWritesEveryTargetLayout) {
    auto image = bytesImage(1, 1, kRGBA8, ColorSpace::sRGB(), {255, 0, 0, 255});
    auto bgra = BitmapContext::create(1, 1, {8, 32, AlphaInfo::premultipliedFirst, ByteOrder::little32}, ColorSpace::sRGB());
    bgra->draw(*image, {0, 0, 1, 1});
    // Red sits third in memory here because the little-endian ARGB word is stored from its blue
    // end.
    EXPECT_EQ(px8(*bgra, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    auto wide = BitmapContext::create(1, 1, kRGBA16, ColorSpace::sRGB());
    wide->draw(*image, {0, 0, 1, 1});
    // Widening has to reach the full range: 255 * 257 = 65535, where a plain shift would stop at
    // 65280.
    EXPECT_EQ(px16(*wide, 0, 0), (std::array<int, 4>{65535, 0, 0, 65535}));
    auto big = BitmapContext::create(1, 1, {16, 48, AlphaInfo::none, ByteOrder::big16}, ColorSpace::sRGB());
    big->draw(*image, {0, 0, 1, 1});
    // Bytes 0 and 2 are the high bytes of red and green, since each component takes two bytes with
    // the high one first.
    EXPECT_EQ(big->data()[0], 0xFF);
    EXPECT_EQ(big->data()[2], 0x00);
}

TEST(BitmapContext, YPointsUpAndDrawsClip) {
    // Top row red, bottom row blue.
    auto image = bytesImage(1, 2, kRGBA8, ColorSpace::sRGB(), {255, 0, 0, 255, 0, 0, 255, 255});
    auto ctx = rgba8(1, 2);
    // The picture's first row goes to the top of the rectangle, which is memory row 0, so an
    // upright draw does not flip the picture.
    ctx->draw(*image, {0, 0, 1, 2});
    EXPECT_EQ(px8(*ctx, 0, 0)[0], 255);
    EXPECT_EQ(px8(*ctx, 0, 1)[2], 255);

    // A 1 × 1 square at the origin is the bottom row of memory.
    auto one = bytesImage(1, 1, kRGBA8, ColorSpace::sRGB(), {0, 255, 0, 255});
    auto c2 = rgba8(2, 2);
    c2->draw(*one, {0, 0, 1, 1});
    EXPECT_EQ(px8(*c2, 0, 1)[1], 255);
    EXPECT_EQ(px8(*c2, 0, 0)[3], 0);

    // Drawing partly outside writes only what lies inside.
    auto c3 = rgba8(3, 3);
    // Alpha is 200 like the colours, so the pixels are valid premultiplied values and alpha alone
    // shows where the draw has written.
    auto block = bytesImage(2, 2, kRGBA8, ColorSpace::sRGB(), std::vector<std::uint8_t>(16, 200));
    // The rectangle spans x from 2 to 4 and y from -1 to 1. Only x = 2 with y from 0 to 1 lies
    // inside, and that is column 2 of the last memory row.
    c3->draw(*block, {2, -1, 2, 2});
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 3; ++x)
            EXPECT_EQ(px8(*c3, x, y)[3], (x == 2 && y == 2) ? 200 : 0) << x << "," << y;
    c3->draw(*block, {-100, -100, 2, 2});  // entirely outside: nothing happens
}

TEST(BitmapContext, SourceOverCompositing) {
    auto ctx = rgba8(1, 1);
    auto blue = bytesImage(1, 1, kRGBA8, ColorSpace::sRGB(), {0, 0, 255, 255});
    auto halfRed = bytesImage(1, 1, kRGBA8, ColorSpace::sRGB(), {128, 0, 0, 128});
    ctx->draw(*blue, {0, 0, 1, 1});
    // With premultiplied colours the result is source + target * (1 - alpha). Red is 128 + 0, blue
    // is 0 + 255 * 127 / 255 = 127, and alpha is 128 + 127 = 255.
    ctx->draw(*halfRed, {0, 0, 1, 1});
    auto p = px8(*ctx, 0, 0);
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_NEAR(p[2], 127, 1);
    EXPECT_EQ(p[3], 255);
    // An opaque draw replaces what is there.
    ctx->draw(*blue, {0, 0, 1, 1});
    EXPECT_EQ(px8(*ctx, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(BitmapContext, ScalingFilters) {
    // A 4 × 4 picture of 2 × 2 blocks: area averaging halves it exactly.
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Within a block the four values differ by 0, 10, 20 and 30, an average of 15. The
            // block to the right adds 40 and the one below adds 100, giving the 55 and 115
            // expected later. The largest value is 170, so nothing wraps.
            std::uint8_t v = static_cast<std::uint8_t>(40 * (x / 2) + 100 * (y / 2) + (x % 2) * 10 + (y % 2) * 20);
            bytes.insert(bytes.end(), {v, v, v, 255});
        }
    auto image = bytesImage(4, 4, kRGBA8, ColorSpace::sRGB(), bytes);
    auto low = rgba8(2, 2);
    low->setInterpolation(Interpolation::low);
    low->draw(*image, {0, 0, 2, 2});
    EXPECT_EQ(px8(*low, 0, 0)[0], 15);
    EXPECT_EQ(px8(*low, 1, 0)[0], 55);
    EXPECT_EQ(px8(*low, 0, 1)[0], 115);
    EXPECT_EQ(px8(*low, 1, 1)[3], 255);

    // No interpolation: each target pixel takes one source pixel.
    auto two = bytesImage(2, 1, kRGBA8, ColorSpace::sRGB(), {10, 10, 10, 255, 90, 90, 90, 255});
    auto none = rgba8(4, 1);
    // Blending would give values between 10 and 90 near the middle; taking single pixels keeps the
    // step sharp between columns 1 and 2.
    none->setInterpolation(Interpolation::none);
    none->draw(*two, {0, 0, 4, 1});
    EXPECT_EQ(px8(*none, 0, 0)[0], 10);
    EXPECT_EQ(px8(*none, 1, 0)[0], 10);
    EXPECT_EQ(px8(*none, 2, 0)[0], 90);

    // High quality up and down: a flat picture stays flat and opaque, a ramp
    // stays within its range and ordered.
    std::vector<std::uint8_t> ramp;
    for (int x = 0; x < 64; ++x) ramp.insert(ramp.end(), {std::uint8_t(x * 4), 77, 77, 255});
    auto rampImage = bytesImage(64, 1, kRGBA8, ColorSpace::sRGB(), ramp);
    // 7 columns shrink the 64 by about nine to one and 200 enlarge them about three to one, so the
    // filter runs in both directions. The one source row is also stretched to three, and the
    // middle one is checked.
    for (std::size_t w : {7u, 200u}) {
        auto ctx = rgba8(w, 3);
        ctx->setInterpolation(Interpolation::high);
        ctx->draw(*rampImage, {0, 0, double(w), 3});
        int prev = -1;
        for (std::size_t x = 0; x < w; ++x) {
            auto p = px8(*ctx, x, 1);
            EXPECT_EQ(p[1], 77);
            EXPECT_EQ(p[3], 255);
            EXPECT_GE(p[0], prev - 2) << "width " << w;  // Lanczos may ripple by a level
            prev = p[0];
        }
    }
}

// Gray pictures convert to exactly neutral RGB, whatever the level, so a gray
// scan stays neutral through its RGB buffers.
TEST(BitmapContext, GrayLandsOnExactNeutrals) {
    auto gray = ColorSpace::fromICC(t::grayProfile(1.8, "Gray 1.8"));
    ASSERT_TRUE(gray);
    std::vector<std::uint16_t> ramp(4096);
    // The levels run from 0 to 65520 in steps of 16, so the last one falls a little short of full
    // white.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(i * 16);
    auto image = bytesImage(4096, 1, {16, 16, AlphaInfo::none, ByteOrder::defaultOrder}, gray, t::words(ramp));
    auto ctx = BitmapContext::create(4096, 1, kRGBA16, ColorSpace::sRGB());
    ctx->draw(*image, {0, 0, 4096, 1});
    int prev = -1;
    for (std::size_t x = 0; x < 4096; ++x) {
        auto p = px16(*ctx, x, 0);
        // A failure here ends the test at once instead of reporting up to 4096 columns.
        ASSERT_EQ(p[0], p[1]) << x;
        ASSERT_EQ(p[1], p[2]) << x;
        EXPECT_GE(p[0], prev);
        prev = p[0];
    }
    EXPECT_LE(px16(*ctx, 0, 0)[0], 64);
    EXPECT_GE(px16(*ctx, 4095, 0)[0], 65000);

    // And back: a colour of a wide-gamut RGB space that sRGB holds too goes to
    // sRGB and comes home.
    auto wide = ColorSpace::fromICC(t::wideRGBProfile("Wide Test"));
    ASSERT_TRUE(wide);
    // Little-endian samples: 0x6000, 0x7000 and 0x8000 with full alpha. They are moderate and
    // close together, which keeps the colour within sRGB and avoids clipping on the way.
    auto src = bytesImage(1, 1, kRGBA16, wide, {0x00, 0x60, 0x00, 0x70, 0x00, 0x80, 0xFF, 0xFF});
    auto inSRGB = BitmapContext::create(1, 1, kRGBA16, ColorSpace::sRGB());
    inSRGB->draw(*src, {0, 0, 1, 1});
    auto back = BitmapContext::create(1, 1, kRGBA16, wide);
    back->draw(*inSRGB->snapshot(), {0, 0, 1, 1});
    auto p = px16(*back, 0, 0);
    // The round trip may be off by 200 of 65535, while the last check wants red to have moved by
    // more than 300 in sRGB. Together they rule out a conversion that does nothing.
    EXPECT_NEAR(p[0], 0x6000, 200);
    EXPECT_NEAR(p[1], 0x7000, 200);
    EXPECT_NEAR(p[2], 0x8000, 200);
    EXPECT_GT(std::abs(px16(*inSRGB, 0, 0)[0] - 0x6000), 300) << "the spaces differ";
}

// The banded whole-picture draw gives what one draw gives. Band heights come
// from the picture's row length, so the pictures here have very long rows of
// which only the first bytes are used: the rest is never touched and costs no
// memory.
TEST(BitmapContext, BandedWholeDrawMatchesOneDraw) {
    // With the band heights given here, 40, 21 and 37 rows leave last bands of 8, 5 and 5 rows, so
    // a short final band is covered each time.
    struct Case {
        std::size_t bytesPerRow, height;  // 2^28 / 2^24 = 16 rows a band; above 2^25: 8 rows a band
        double scale;
    };
    for (Case c : {Case{std::size_t{1} << 24, 40, 1.0}, Case{(std::size_t{1} << 25) + 64, 21, 1.0},
                   Case{std::size_t{1} << 24, 37, 2.0}}) {
        // The last row needs only its 20 pixel bytes. For the first case that is still 39 * 2^24
        // bytes of address space, which is why the memory is mapped without reserving it.
        const std::size_t w = 5, bytes = c.bytesPerRow * (c.height - 1) + w * 4;
        void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        auto* base = static_cast<std::uint8_t*>(mem);
        for (std::size_t y = 0; y < c.height; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t* p = base + y * c.bytesPerRow + x * 4;
                // Red rises by 5 a row and reaches 195 at most, so each row has its own value and
                // a band placed one row off shows in the comparison.
                p[0] = std::uint8_t(y * 5);
                p[1] = std::uint8_t(x * 40);
                p[2] = std::uint8_t(y * x);
                p[3] = 255;
            }
        auto image = Image::create(w, c.height, c.bytesPerRow, kRGBA8, ColorSpace::sRGB(), nullptr, base, bytes);
        ASSERT_TRUE(image);
        const auto W = std::size_t(w * c.scale), H = std::size_t(c.height * c.scale);
        auto single = rgba8(W, H), banded = rgba8(W, H);
        // Without interpolation each target pixel comes from one source pixel, so the two results
        // can be compared byte for byte even at scale 2.
        single->setInterpolation(Interpolation::none);
        banded->setInterpolation(Interpolation::none);
        const Rect rect{0, 0, double(W), double(H)};
        // The two calls differ only in their target and the last argument: SIZE_MAX gives the
        // single draw and 1 the banded one.
        detail::drawWholeImage(detail::targetOf(*single), *image, rect, SIZE_MAX);
        detail::drawWholeImage(detail::targetOf(*banded), *image, rect, 1);
        EXPECT_EQ(std::memcmp(single->data(), banded->data(), single->byteCount()), 0)
            << "row length " << c.bytesPerRow << " scale " << c.scale;
        // The picture refers to this memory rather than holding a copy, so it may be unmapped only
        // after both draws.
        munmap(mem, bytes);
    }
}

TEST(BitmapContext, DrawOverCallerMemory) {
    std::vector<std::uint8_t> mine(2 * 2 * 4, 0);
    auto ctx = BitmapContext::createOver(mine.data(), 2, 2, 8, kRGBA8, ColorSpace::sRGB());
    ASSERT_TRUE(ctx);
    auto image = bytesImage(1, 1, kRGBA8, ColorSpace::sRGB(), {1, 2, 3, 255});
    ctx->draw(*image, {0, 0, 2, 2});
    // Byte 12 is row 1 * 8 + column 1 * 4, the last of the four pixels. The single source pixel
    // has been stretched over the whole buffer and written straight into the caller's vector.
    EXPECT_EQ(mine[12], 1);
    EXPECT_EQ(mine[15], 255);
    EXPECT_FALSE(BitmapContext::createOver(mine.data(), 2, 2, 4, kRGBA8, ColorSpace::sRGB()));
}
