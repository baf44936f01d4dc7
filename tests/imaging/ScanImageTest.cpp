/*
 * Loads small TIFF, JPEG and PNG files, written fresh into a temporary folder, and checks the
 * buffers and colour spaces that ScanImage builds from them. A loaded scan has 8-bit RGBA pixels
 * and, for 16-bit sources, a twin with the full values that must agree with them. Failures of any
 * kind are expected as one DustError that names the file. The remaining tests cover the conversion
 * for display and the functions that wrap raw buffers as pictures, where it matters whether
 * storage is shared or copied.
 */
#include "imaging/ScanImage.h"

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/FileFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace derodedo;
using derodedo::testing::TempDir;
namespace t = derodedo::testing;

namespace {

// Gives repeatable noise below the limit by scattering the index with a large odd factor. With
// limit 256, index 0 gives 0 and index 1 gives 205. A limit of 65536 covers the full 16-bit range.
std::vector<std::uint16_t> pattern(std::size_t n, std::uint32_t limit) {
    std::vector<std::uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>((i * 2654435761u >> 5) % limit);
    return v;
}

// Scales to 8 bits with rounding to nearest by adding half the divisor: 128 gives 0 and 129 gives
// 1. Taking the high byte would give 0 for both.
int to8(int v16) { return (v16 * 255 + 32767) / 65535; }

// Passes only if loading throws a DustError of kind load whose message has the bare file name
// without its folder. The checks are non-fatal, so a loop over several files continues after a
// failure.
void expectLoadFails(const std::filesystem::path& path) {
    try {
        ScanImage::load(path);
        ADD_FAILURE() << path << " loaded";
    } catch (const DustError& e) {
        EXPECT_EQ(e.kind(), DustError::Kind::load) << path;
        EXPECT_EQ(std::string(e.what()), "Couldn't open " + path.filename().string());
    }
}

}  // namespace

TEST(ScanImage, EightBitTiffKeepsItsOwnProfile) {
    TempDir dir;
    t::TiffSpec s;
    s.width = 5;
    s.height = 3;
    s.icc = t::wideRGBProfile("Scanner RGB");
    auto values = pattern(5 * 3 * 3, 256);
    ASSERT_TRUE(t::writeTiff(dir / "scan.tif", s, std::vector<std::uint8_t>(values.begin(), values.end())));
    auto scan = ScanImage::load(dir / "scan.tif");
    EXPECT_EQ(scan.width, 5u);
    EXPECT_EQ(scan.height, 3u);
    EXPECT_FALSE(scan.rgba16);
    EXPECT_EQ(scan.bitDepth(), 8);
    EXPECT_EQ(scan.colorSpace->name(), "Scanner RGB");
    // An embedded RGB profile becomes the working space itself, so nothing is converted and the
    // file's values can be compared exactly below.
    EXPECT_EQ(scan.sourceSpace, scan.colorSpace);
    EXPECT_FALSE(scan.sourceIsGray());
    EXPECT_FALSE(scan.grayProfile());
    EXPECT_TRUE(scan.displaySharesPixels);
    EXPECT_EQ(scan.exifOrientation, 1);
    EXPECT_EQ(scan.cgImage->bytes(), scan.rgba->data()) << "the display picture reads the 8-bit storage";
    ASSERT_EQ(scan.rgba->size(), 5u * 3 * 4);
    // Three file channels become four in memory, so the source index steps by 3 and the buffer
    // index by 4, with alpha filled in as 255.
    for (std::size_t i = 0; i < 15; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ((*scan.rgba)[i * 4 + c], values[i * 3 + c]);
        EXPECT_EQ((*scan.rgba)[i * 4 + 3], 255);
    }
    // An 8-bit scan has nothing deeper to export, so the display picture itself is handed out.
    EXPECT_EQ(scan.exportImage(), scan.cgImage);
}

// The twin holds the file's 16-bit values; the 8-bit buffer is their rounded
// 8-bit rendering. Both in compressed and in uncompressed (read in place) files.
TEST(ScanImage, SixteenBitTiffHasAConsistentTwin) {
    TempDir dir;
    for (std::uint16_t compression : {COMPRESSION_LZW, COMPRESSION_NONE}) {
        t::TiffSpec s;
        s.width = 700;
        s.height = 1600;
        s.bps = 16;
        s.compression = compression;
        // 1600 rows at 16 per strip make 100 strips, so strip borders are crossed many times in
        // both compression modes.
        s.rowsPerStrip = 16;
        auto values = pattern(std::size_t(s.width) * s.height * 3, 65536);
        ASSERT_TRUE(t::writeTiff(dir / "deep.tif", s, t::words(values)));
        auto scan = ScanImage::load(dir / "deep.tif");
        ASSERT_TRUE(scan.rgba16);
        EXPECT_EQ(scan.bitDepth(), 16);
        ASSERT_EQ(scan.rgba16->size(), scan.rgba->size());
        // This file carries no profile, and its values are then taken as sRGB.
        EXPECT_EQ(scan.colorSpace->name(), "sRGB IEC61966-2.1");
        const auto& r8 = *scan.rgba;
        const auto& r16 = *scan.rgba16;
        // Mismatches are counted and checked once. A check per value could print millions of
        // failures for one wrong strip offset.
        std::size_t bad = 0;
        for (std::size_t i = 0; i < values.size() / 3; ++i) {
            for (int c = 0; c < 3; ++c) {
                bad += r16[i * 4 + c] != values[i * 3 + c];
                bad += r8[i * 4 + c] != to8(values[i * 3 + c]);
            }
            bad += r16[i * 4 + 3] != 65535 || r8[i * 4 + 3] != 255;
        }
        EXPECT_EQ(bad, 0u) << compression;
        auto exported = scan.exportImage();
        ASSERT_TRUE(exported);
        EXPECT_EQ(exported->bitsPerComponent(), 16u);
        // One comparison over the whole buffer works only if the exported picture's rows follow
        // each other without padding.
        EXPECT_EQ(std::memcmp(exported->bytes(), r16.data(), r16.size() * 2), 0);
    }
}

TEST(ScanImage, GrayTiffLoadsIntoNeutralSRGB) {
    TempDir dir;
    t::TiffSpec s;
    s.width = 256;
    s.height = 2;
    s.spp = 1;
    s.bps = 16;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    s.icc = t::grayProfile(2.2, "Scanner Gray");
    std::vector<std::uint16_t> ramp(512);
    // The ramp ends at 511 × 128 = 65408, so it rises over nearly the full range without wrapping.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::uint16_t(i * 128);
    ASSERT_TRUE(t::writeTiff(dir / "gray.tif", s, t::words(ramp)));
    auto scan = ScanImage::load(dir / "gray.tif");
    EXPECT_EQ(scan.colorSpace->name(), "sRGB IEC61966-2.1");
    EXPECT_TRUE(scan.sourceIsGray());
    ASSERT_TRUE(scan.grayProfile());
    EXPECT_EQ(scan.grayProfile()->name(), "Scanner Gray");
    ASSERT_TRUE(scan.rgba16);
    for (std::size_t i = 0; i < 512; ++i) {
        // Conversion from the gray profile changes the values, so the test asks for equal channels
        // instead of fixed numbers. Even a difference of one would tint the picture.
        EXPECT_EQ((*scan.rgba16)[i * 4], (*scan.rgba16)[i * 4 + 1]);
        EXPECT_EQ((*scan.rgba16)[i * 4], (*scan.rgba16)[i * 4 + 2]);
        EXPECT_EQ((*scan.rgba)[i * 4], (*scan.rgba)[i * 4 + 2]);
    }
    EXPECT_LT((*scan.rgba)[0], (*scan.rgba)[4 * 300]);
}

TEST(ScanImage, CMYKJpegLoadsIntoSRGB) {
    TempDir dir;
    t::JpegSpec s;
    s.space = JCS_CMYK;
    std::vector<std::uint8_t> inks;
    // In this inverted form 0 is full ink and 255 is none, so only cyan is printed.
    for (int i = 0; i < 64; ++i) inks.insert(inks.end(), {0, 255, 255, 255});  // Adobe-inverted full cyan
    ASSERT_TRUE(t::writeJpeg(dir / "cmyk.jpg", s, inks));
    auto scan = ScanImage::load(dir / "cmyk.jpg");
    EXPECT_EQ(scan.colorSpace->name(), "sRGB IEC61966-2.1");
    // The pixels are sRGB now, but sourceSpace still tells that the file was CMYK. A gray profile
    // is offered for gray sources only.
    EXPECT_EQ(scan.sourceSpace->model(), gfx::ColorModel::cmyk);
    EXPECT_FALSE(scan.sourceIsGray());
    EXPECT_FALSE(scan.grayProfile());
    EXPECT_FALSE(scan.rgba16);
    // The bounds leave some room for the colour conversion around pure cyan, which is 0, 255, 255.
    EXPECT_LT((*scan.rgba)[0], 10);
    EXPECT_GT((*scan.rgba)[1], 245);
    EXPECT_GT((*scan.rgba)[2], 245);
}

TEST(ScanImage, JpegOrientationIsRecordedNotApplied) {
    TempDir dir;
    t::JpegSpec s;
    s.width = 8;
    s.height = 4;
    s.exifOrientation = 6;
    ASSERT_TRUE(t::writeJpeg(dir / "turned.jpg", s, std::vector<std::uint8_t>(8 * 4 * 3, 90)));
    auto scan = ScanImage::load(dir / "turned.jpg");
    EXPECT_EQ(scan.exifOrientation, 6);
    // Orientation 6 is a quarter turn, so applying it would have given 4 × 8. Code that uses the
    // scan has to read exifOrientation itself.
    EXPECT_EQ(scan.width, 8u);
    EXPECT_EQ(scan.height, 4u);
}

TEST(ScanImage, HalfTransparentWhiteIsPremultiplied) {
    TempDir dir;
    t::PngSpec s;
    s.width = 1;
    s.height = 1;
    s.colorType = PNG_COLOR_TYPE_RGBA;
    ASSERT_TRUE(t::writePng(dir / "a.png", s, {255, 255, 255, 128}));
    auto scan = ScanImage::load(dir / "a.png");
    // White at alpha 128 is stored as 255 × 128 / 255 = 128 in the colour channels too. The
    // tolerance of 1 allows for rounding.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR((*scan.rgba)[c], 128, 1) << c;
}

TEST(ScanImage, RawExtensionsGoToTheRawLoader) {
    EXPECT_EQ(ScanImage::rawExtensions(), (std::set<std::string>{"dng"}));
    EXPECT_EQ(ScanImage::supportedExtensions(), (std::set<std::string>{"tif", "tiff", "jpg", "jpeg", "png"}));
    for (const char* name : {"a.dng", "a.DNG", "/x/y.Dng"}) EXPECT_TRUE(ScanImage::isRaw(name)) << name;
    // Only the last extension counts, so a.dng.tif is a TIFF, and a bare dng without a dot has no
    // extension at all.
    for (const char* name : {"a.tif", "dng", "a.dng.tif", "a."}) EXPECT_FALSE(ScanImage::isRaw(name)) << name;
    TempDir dir;
    // These four bytes are the start of a little-endian TIFF header with nothing after it. The raw
    // loader must report that with the same error as the other loaders.
    t::writeBytes(dir / "roll.DNG", {'I', 'I', 42, 0});
    expectLoadFails(dir / "roll.DNG");
}

TEST(ScanImage, UnreadableFilesThrowLoadWithTheFileName) {
    TempDir dir;
    t::PngSpec png;
    ASSERT_TRUE(t::writePng(dir / "ok.png", png, std::vector<std::uint8_t>(12, 1)));
    auto pngBytes = t::readBytes(dir / "ok.png");
    // The closing IEND chunk of a PNG takes 12 bytes, so cutting 20 also removes 8 bytes from the
    // chunk before it.
    pngBytes.resize(pngBytes.size() - 20);
    t::writeBytes(dir / "cut.png", pngBytes);
    t::JpegSpec jpeg;
    ASSERT_TRUE(t::writeJpeg(dir / "ok.jpg", jpeg, std::vector<std::uint8_t>(8 * 8 * 3, 1)));
    auto jpegBytes = t::readBytes(dir / "ok.jpg");
    // Half a JPEG still has a valid start. It must be refused, not loaded with the lost part
    // filled in.
    jpegBytes.resize(jpegBytes.size() / 2);
    t::writeBytes(dir / "cut.jpg", jpegBytes);
    // The repeated 0x4D reads as MM, the big-endian TIFF mark, but the version that follows is not
    // 42. The file fails after its first two bytes have matched.
    t::writeBytes(dir / "garbage.tif", std::vector<std::uint8_t>(300, 0x4D));
    t::writeBytes(dir / "empty.tiff", {});
    for (const char* name : {"missing.tif", "cut.png", "cut.jpg", "garbage.tif", "empty.tiff"})
        expectLoadFails(dir / name);
}

TEST(ScanImage, DisplayReady) {
    auto image = ScanImage::makeCGImage({255, 0, 0, 255}, 1, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(ScanImage::displayReady(image, nullptr), image);
    // While this variable is set the picture comes back unconverted. It belongs to the whole
    // process, so it has to be unset before the conversion below and for later tests.
    setenv("DERODEDO_OVERLAY_SRGB", "1", 1);
    EXPECT_EQ(ScanImage::displayReady(image, gfx::ColorSpace::sRGB()), image);
    unsetenv("DERODEDO_OVERLAY_SRGB");
    auto shown = ScanImage::displayReady(image, gfx::ColorSpace::sRGB());
    ASSERT_TRUE(shown);
    EXPECT_NE(shown, image);
    EXPECT_EQ(shown->alphaInfo(), gfx::AlphaInfo::premultipliedFirst);
    EXPECT_EQ(shown->byteOrder(), gfx::ByteOrder::little32);
    // Alpha first in a little-endian 32-bit word means the bytes lie in memory as blue, green,
    // red, alpha. Opaque red is therefore 0, 0, 255, 255.
    EXPECT_EQ(std::vector<int>(shown->bytes(), shown->bytes() + 4), (std::vector<int>{0, 0, 255, 255}));
    auto wide = gfx::ColorSpace::fromICC(t::wideRGBProfile("Display"));
    auto inWide = ScanImage::displayReady(image, wide);
    EXPECT_EQ(inWide->colorSpace(), wide);
    EXPECT_LT(inWide->bytes()[2], 250) << "sRGB red is not the wide space's full red";
}

// The overlay's own sRGB takes a table instead of the drawing pipeline: the
// bytes must be the pipeline's, for every component under every alpha and for
// pixels whose components differ.
TEST(ScanImage, DisplayReadyInItsOwnSpaceGivesThePipelinesBytes) {
    // The first 256 rows pair every alpha, by row, with every red value, by column, while green
    // and blue run differently from red. The 44 rows left over are filled with noise.
    const std::size_t W = 256, H = 300;
    ScanImage::Bytes px(W * H * 4);
    for (std::size_t a = 0; a < 256; ++a)
        for (std::size_t c = 0; c < 256; ++c) {
            std::uint8_t* p = &px[(a * W + c) * 4];
            p[0] = static_cast<std::uint8_t>(c);
            p[1] = static_cast<std::uint8_t>(255 - c);
            p[2] = static_cast<std::uint8_t>(c * 7);
            p[3] = static_cast<std::uint8_t>(a);
        }
    std::uint32_t seed = 12345;
    for (std::size_t i = 256 * W * 4; i < px.size(); ++i) {
        // The multiplication wraps at 32 bits by design. The top byte is used because the low bits
        // of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        px[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    auto image = ScanImage::makeCGImage(px, W, H);
    ASSERT_TRUE(image);
    auto shown = ScanImage::displayReady(image, gfx::ColorSpace::sRGB());
    ASSERT_TRUE(shown);

    const gfx::PixelFormat display{8, 32, gfx::AlphaInfo::premultipliedFirst, gfx::ByteOrder::little32};
    auto ctx = gfx::BitmapContext::create(W, H, display, gfx::ColorSpace::sRGB());
    ASSERT_TRUE(ctx);
    // The reference is drawn at its own size without interpolation, so a pixel cannot mix with its
    // neighbours, and onto a cleared context, so nothing shows through where alpha is low.
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->clear();
    ctx->drawWhole(*image, {0, 0, double(W), double(H)});
    // The result's rows are tightly packed, but the context may pad its own. The comparison
    // therefore goes row by row, each side with its own stride.
    ASSERT_EQ(shown->bytesPerRow(), W * 4);
    for (std::size_t y = 0; y < H; ++y)
        ASSERT_EQ(0, std::memcmp(shown->bytes() + y * W * 4, ctx->data() + y * ctx->bytesPerRow(), W * 4))
            << "row " << y;
}

TEST(ScanImage, ImageMakers) {
    ScanImage::Bytes px = {1, 2, 3, 255, 4, 5, 6, 255};
    // The eight bytes hold two pixels and three are asked for. In the 16-bit case seven words fall
    // one short of two pixels. Both makers return an empty picture instead of reading past the
    // end.
    EXPECT_FALSE(ScanImage::makeCGImage(px, 3, 1));
    EXPECT_FALSE(ScanImage::makeCGImage16(ScanImage::Words(7), 2, 1));
    auto copy = ScanImage::makeCGImage(px, 2, 1);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->colorSpace()->name(), "sRGB IEC61966-2.1");
    auto shared = std::make_shared<ScanImage::Bytes>(px);
    auto view = ScanImage::sharedCGImage(shared, 2, 1, gfx::ColorSpace::sRGB());
    ASSERT_TRUE(view);
    (*shared)[0] = 77;
    EXPECT_EQ(view->bytes()[0], 77) << "a shared picture shows later changes";
    EXPECT_EQ(copy->bytes()[0], 1) << "a made picture holds a copy";
    shared.reset();
    EXPECT_EQ(view->bytes()[0], 77) << "the picture keeps the storage alive";
    EXPECT_FALSE(ScanImage::sharedCGImage(std::make_shared<ScanImage::Bytes>(), 0, 0, gfx::ColorSpace::sRGB()));
    // An absent picture is an error here and throws, unlike the makers above, which answer bad
    // sizes with an empty result.
    EXPECT_THROW(ScanImage::from(nullptr), DustError);

    // A gray picture becomes sRGB buffers with its own space as the source's.
    std::vector<std::uint8_t> gray = {0, 128, 255};
    auto g = gfx::Image::copying(3, 1, 3, {8, 8, gfx::AlphaInfo::none, gfx::ByteOrder::defaultOrder},
                                 gfx::ColorSpace::genericGray(), gray.data(), gray.size());
    auto scan = ScanImage::from(g);
    EXPECT_EQ(scan.colorSpace, gfx::ColorSpace::sRGB());
    EXPECT_EQ(scan.sourceSpace, gfx::ColorSpace::genericGray());
    // Index 8 is the red of the third pixel, so gray white stays full white. Indices 4 and 5 are
    // red and green of the middle pixel, which must stay neutral.
    EXPECT_EQ((*scan.rgba)[8], 255);
    EXPECT_EQ((*scan.rgba)[4], (*scan.rgba)[5]);
}
