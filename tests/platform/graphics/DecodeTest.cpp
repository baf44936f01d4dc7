/*
 * Writes small TIFF, PNG and JPEG files with known samples into a temporary folder, decodes them
 * and compares what comes back. Lossless formats must return the written values exactly, in row,
 * pixel, component order, while lossy ones are allowed a few levels of difference. The later tests
 * feed cut, noisy and oversized files and expect an empty result instead of a picture. The memory
 * check at the end reads the peak of the whole process, so tests that ran earlier in the same
 * process count towards it.
 */
#include "platform/graphics/ImageFile.h"
#include "platform/graphics/PixelLayout.h"

#include "platform/graphics/FileFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sys/resource.h>
#include <zlib.h>

using namespace derodedo::gfx;
using derodedo::testing::TempDir;
namespace t = derodedo::testing;

namespace {

// Component k (colours, then alpha) of pixel (x, y), 8-bit values as they are.
int component(const Image& image, std::size_t x, std::size_t y, int k) {
    // The layout is worked out from the image's own format and colour model, so one helper reads
    // every case here. Both results are dereferenced at once: the image must have a format that
    // describe knows.
    auto model = detail::modelFor(image.format(), image.colorSpace().get());
    auto L = *detail::describe(image.format(), *model);
    // Rows are stepped by bytesPerRow, not by width times pixel size, because a row may end in
    // padding.
    const std::uint8_t* p = image.bytes() + y * image.bytesPerRow() + x * L.pixelBytes;
    // Colours come first and alpha last whatever their order in memory: for RGBA, k = 3 is past
    // the three colours and takes alphaOffset.
    const int off = k < L.colorComps ? L.colorOffset[k] : L.alphaOffset;
    if (L.bytesPerComp == 1) return p[off];
    std::uint16_t v;
    // Copied instead of read through a cast pointer, as a sample in a file's bytes need not be
    // aligned for 16 bits.
    std::memcpy(&v, p + off, 2);
    return L.swap16 ? __builtin_bswap16(v) : v;
}

std::vector<int> allComponents(const Image& image) {
    // A skipped sample is counted as a component but carries no data. The comparison gives 1 for
    // the two skip formats, which takes it off the count.
    const int n = static_cast<int>(image.componentCount()) -
                  (image.alphaInfo() == AlphaInfo::noneSkipFirst || image.alphaInfo() == AlphaInfo::noneSkipLast);
    std::vector<int> out;
    // This is the interleaved order in which the tests list their values, so planar, tiled and
    // interlaced files can be compared with the same list as plain ones.
    for (std::size_t y = 0; y < image.height(); ++y)
        for (std::size_t x = 0; x < image.width(); ++x)
            for (int k = 0; k < n; ++k) out.push_back(component(image, x, y, k));
    return out;
}

// A deterministic spread of sample values below `limit`.
std::vector<std::uint16_t> pattern(std::size_t n, std::uint32_t limit) {
    std::vector<std::uint16_t> v(n);
    // The product is shifted before the remainder is taken: i = 1 gives 82951117, which is 205 for
    // a limit of 256 and 48077 for 65536. A limit above 65536 would no longer fit the 16-bit
    // result.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>((i * 2654435761u >> 5) % limit);
    return v;
}

// Narrows each value to its low byte, which loses nothing for values drawn with a limit of 256.
std::vector<std::uint8_t> bytes8(const std::vector<std::uint16_t>& v) { return {v.begin(), v.end()}; }

// Linux reports ru_maxrss in kilobytes. It is a high-water mark: memory freed since then still
// counts.
long maxRSSMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

}  // namespace

// Every TIFF layout decodes to its samples: the file's colours (plus alpha
// when the extra sample is alpha) in the file's own bit depth.
TEST(DecodeTIFF, LayoutsDecodeToTheirSamples) {
    TempDir dir;
    struct Case {
        const char* name;
        t::TiffSpec spec;
        ColorModel model;
        std::size_t bits;
        AlphaInfo alpha;
    };
    // Starts from the default TiffSpec and lets each case set just the fields in which it differs.
    auto spec = [](auto f) {
        t::TiffSpec s;
        f(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"8-bit RGB, uncompressed", spec([](auto&) {}), ColorModel::rgb, 8, AlphaInfo::none},
        {"16-bit RGB, LZW, a strip a row", spec([](auto& s) { s.bps = 16; s.compression = COMPRESSION_LZW; s.rowsPerStrip = 1; }),
         ColorModel::rgb, 16, AlphaInfo::none},
        {"16-bit RGB, big-endian, uncompressed (read in place)",
         spec([](auto& s) { s.width = 64; s.height = 40; s.bps = 16; s.bigEndian = true; s.rowsPerStrip = 8; }),
         ColorModel::rgb, 16, AlphaInfo::none},
        {"16-bit RGB, deflate with predictor", spec([](auto& s) { s.bps = 16; s.compression = COMPRESSION_ADOBE_DEFLATE; s.predictor = 2; }),
         ColorModel::rgb, 16, AlphaInfo::none},
        {"8-bit RGB, planes", spec([](auto& s) { s.planar = PLANARCONFIG_SEPARATE; s.compression = COMPRESSION_LZW; }),
         ColorModel::rgb, 8, AlphaInfo::none},
        {"16-bit RGBA straight, tiles", spec([](auto& s) {
             // 20 × 18 pixels need 2 × 2 tiles of 16 × 16. The right-hand tiles hold 4 useful
             // columns and the lower ones 2 useful rows; the rest is padding that must not reach
             // the image.
             s.width = 20; s.height = 18; s.bps = 16; s.spp = 4; s.extraSamples = {EXTRASAMPLE_UNASSALPHA};
             s.tileWidth = 16; s.tileLength = 16; s.compression = COMPRESSION_LZW; }),
         ColorModel::rgb, 16, AlphaInfo::last},
        {"8-bit RGBA premultiplied, planes in tiles", spec([](auto& s) {
             // 33 × 17 takes 3 × 2 tiles in each plane, with a last column and a last row of tiles
             // that contribute a single pixel column or row.
             s.width = 33; s.height = 17; s.spp = 4; s.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
             s.planar = PLANARCONFIG_SEPARATE; s.tileWidth = 16; s.tileLength = 16; }),
         ColorModel::rgb, 8, AlphaInfo::premultipliedLast},
        {"8-bit CMYK", spec([](auto& s) { s.spp = 4; s.photometric = PHOTOMETRIC_SEPARATED; }), ColorModel::cmyk, 8,
         AlphaInfo::none},
        {"16-bit gray + alpha", spec([](auto& s) { s.spp = 2; s.bps = 16; s.photometric = PHOTOMETRIC_MINISBLACK;
             s.extraSamples = {EXTRASAMPLE_ASSOCALPHA}; }), ColorModel::monochrome, 16, AlphaInfo::premultipliedLast},
        {"16-bit gray", spec([](auto& s) { s.spp = 1; s.bps = 16; s.photometric = PHOTOMETRIC_MINISBLACK; s.rowsPerStrip = 2; }),
         ColorModel::monochrome, 16, AlphaInfo::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& s = c.spec;
        const std::size_t n = static_cast<std::size_t>(s.width) * s.height * s.spp;
        // 16-bit samples span the full range, so a decoder that kept just the high byte would be
        // caught.
        auto values = pattern(n, s.bps == 16 ? 65536 : 256);
        auto path = dir / "x.tif";
        ASSERT_TRUE(t::writeTiff(path, s, s.bps == 16 ? t::words(values) : bytes8(values)));
        auto image = decodeImageFile(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), s.width);
        EXPECT_EQ(image->height(), s.height);
        EXPECT_EQ(image->colorSpace()->model(), c.model);
        EXPECT_EQ(image->bitsPerComponent(), c.bits);
        EXPECT_EQ(image->alphaInfo(), c.alpha);
        // Alpha is part of the comparison. The pattern does not keep colours at or below alpha, so
        // clamping or dividing premultiplied samples would show up here too.
        EXPECT_EQ(allComponents(*image), std::vector<int>(values.begin(), values.end()));
    }
}

TEST(DecodeTIFF, ConvertedLayouts) {
    TempDir dir;
    auto path = dir / "x.tif";
    // An extra sample that is not alpha is dropped.
    t::TiffSpec s;
    s.width = 2;
    s.height = 1;
    s.spp = 4;
    s.extraSamples = {EXTRASAMPLE_UNSPECIFIED};
    ASSERT_TRUE(t::writeTiff(path, s, {1, 2, 3, 99, 4, 5, 6, 99}));
    auto image = decodeImageFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->alphaInfo(), AlphaInfo::none);
    EXPECT_EQ(allComponents(*image), (std::vector<int>{1, 2, 3, 4, 5, 6}));

    // 1-bit white-is-zero: bits set are black.
    t::TiffSpec bw;
    bw.width = 10;
    bw.height = 1;
    bw.spp = 1;
    bw.bps = 1;
    bw.photometric = PHOTOMETRIC_MINISWHITE;
    // Ten pixels fill one byte and two bits of the next, highest bit first. Bits 0, 2 and 9 are
    // set and come out as 0, the others as 255; the last six bits are padding.
    ASSERT_TRUE(t::writeTiff(path, bw, {0b10100000, 0b01000000}));
    image = decodeImageFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->colorSpace()->model(), ColorModel::monochrome);
    EXPECT_EQ(allComponents(*image), (std::vector<int>{0, 255, 0, 255, 255, 255, 255, 255, 255, 0}));

    // 4-bit palette (16-bit colour map entries).
    t::TiffSpec pal;
    pal.width = 3;
    pal.height = 1;
    pal.spp = 1;
    pal.bps = 4;
    pal.photometric = PHOTOMETRIC_PALETTE;
    // A TIFF colour map lists all reds, then all greens, then all blues: 3 × 16 entries for 4
    // bits, so green starts at 16 and blue at 32.
    pal.colormap.assign(48, 0);
    pal.colormap[1] = 0xFFFF;          // entry 1: red
    pal.colormap[16 + 2] = 0x8080;     // entry 2: half green
    pal.colormap[32 + 15] = 0xFFFF;    // entry 15: blue
    // Two indices to a byte, high half first: 1, 2 and 15, then an unused half byte. Entry 2 holds
    // 0x8080 and must come out as the 8-bit 128.
    ASSERT_TRUE(t::writeTiff(path, pal, {0x12, 0xF0}));
    image = decodeImageFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->colorSpace()->model(), ColorModel::rgb);
    EXPECT_EQ(allComponents(*image), (std::vector<int>{255, 0, 0, 0, 128, 0, 0, 0, 255}));

    // Lossy YCbCr JPEG-in-TIFF comes out as RGB.
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        // Makes libtiff accept RGB rows and convert them to YCbCr itself. The tag belongs to the
        // JPEG codec, so it has to follow the compression tag.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // As many rows as the picture has, so strip 0 below holds all of it.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        std::vector<std::uint8_t> rgb(16 * 16 * 3);
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = 200;
            rgb[i + 1] = 60;
            rgb[i + 2] = 30;
        }
        ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, rgb.data(), tmsize_t(rgb.size())), 0);
        // Closing writes out the directory; the file cannot be decoded before that.
        TIFFClose(tif);
    }
    image = decodeImageFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->colorSpace()->model(), ColorModel::rgb);
    // A flat colour leaves chroma subsampling nothing to blur, so a small allowance for conversion
    // and quantization is enough.
    EXPECT_NEAR(component(*image, 5, 5, 0), 200, 4);
    EXPECT_NEAR(component(*image, 5, 5, 1), 60, 4);
    EXPECT_NEAR(component(*image, 5, 5, 2), 30, 4);
}

// Pictures large enough to be decoded on several threads come out whole.
TEST(DecodeTIFF, LargePicturesDecodeInParallel) {
    TempDir dir;
    for (bool tiled : {false, true}) {
        t::TiffSpec s;
        s.width = 1300;
        s.height = 900;
        s.bps = 16;
        s.compression = COMPRESSION_LZW;
        // 900 rows make 128 strips of 7 and a last one of 4, so a short strip is among the work.
        s.rowsPerStrip = 7;
        if (tiled) {
            // The picture takes 6 × 8 tiles; the last column uses 20 of its 256 columns and the
            // last row 4 of its 128 rows.
            s.tileWidth = 256;
            s.tileLength = 128;
        }
        auto values = pattern(std::size_t(s.width) * s.height * 3, 65536);
        auto path = dir / "big.tif";
        ASSERT_TRUE(t::writeTiff(path, s, t::words(values)));
        auto image = decodeImageFile(path);
        ASSERT_TRUE(image) << tiled;
        // The pattern varies from sample to sample, so a strip or tile put in the wrong place or
        // left unfilled breaks the match.
        EXPECT_EQ(allComponents(*image), std::vector<int>(values.begin(), values.end())) << tiled;
    }
}

TEST(DecodeFiles, EmbeddedProfilesAndUntaggedDefaults) {
    TempDir dir;
    auto grayICC = t::grayProfile(1.8, "Scanner Gray");
    auto wideICC = t::wideRGBProfile("Scanner RGB");

    t::TiffSpec gray;
    gray.spp = 1;
    gray.photometric = PHOTOMETRIC_MINISBLACK;
    gray.icc = grayICC;
    ASSERT_TRUE(t::writeTiff(dir / "g.tif", gray, std::vector<std::uint8_t>(12, 9)));
    EXPECT_EQ(decodeImageFile(dir / "g.tif")->colorSpace()->name(), "Scanner Gray");

    // A profile of another model than the pixels' is ignored.
    t::TiffSpec rgb;
    rgb.icc = grayICC;
    ASSERT_TRUE(t::writeTiff(dir / "m.tif", rgb, std::vector<std::uint8_t>(36, 9)));
    EXPECT_EQ(decodeImageFile(dir / "m.tif")->colorSpace()->name(), "sRGB IEC61966-2.1");
    // The same gray file without its profile now has to fall back to the generic gray space, as
    // the RGB file above fell back to sRGB.
    gray.icc.clear();
    ASSERT_TRUE(t::writeTiff(dir / "u.tif", gray, std::vector<std::uint8_t>(12, 9)));
    EXPECT_TRUE(decodeImageFile(dir / "u.tif")->colorSpace()->sameAs(*ColorSpace::genericGray()));

    t::PngSpec png;
    png.icc = wideICC;
    ASSERT_TRUE(t::writePng(dir / "p.png", png, std::vector<std::uint8_t>(12, 50)));
    EXPECT_EQ(decodeImageFile(dir / "p.png")->colorSpace()->name(), "Scanner RGB");

    t::JpegSpec jpeg;
    jpeg.icc = wideICC;
    ASSERT_TRUE(t::writeJpeg(dir / "j.jpg", jpeg, std::vector<std::uint8_t>(8 * 8 * 3, 120)));
    EXPECT_EQ(decodeImageFile(dir / "j.jpg")->colorSpace()->name(), "Scanner RGB");
}

TEST(DecodeJPEG, GrayRGBAndAdobeCMYK) {
    TempDir dir;
    t::JpegSpec gray;
    gray.space = JCS_GRAYSCALE;
    ASSERT_TRUE(t::writeJpeg(dir / "g.jpg", gray, std::vector<std::uint8_t>(64, 77)));
    auto g = decodeImageFile(dir / "g.jpg");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->colorSpace()->model(), ColorModel::monochrome);
    EXPECT_NEAR(component(*g, 3, 3, 0), 77, 1);

    t::JpegSpec rgb;
    // Progressive files carry their coefficients in several scans, which must all be read before
    // the pixels are right.
    rgb.progressive = true;
    std::vector<std::uint8_t> px;
    for (int i = 0; i < 64; ++i) px.insert(px.end(), {200, 100, 50});
    ASSERT_TRUE(t::writeJpeg(dir / "c.jpg", rgb, px));
    auto c = decodeImageFile(dir / "c.jpg");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->colorSpace()->name(), "sRGB IEC61966-2.1");
    EXPECT_NEAR(component(*c, 2, 2, 0), 200, 3);
    EXPECT_NEAR(component(*c, 2, 2, 2), 50, 3);

    // Files with Adobe's marker store inverted inks; full cyan is stored as 0.
    t::JpegSpec cmyk;
    cmyk.space = JCS_CMYK;
    std::vector<std::uint8_t> inks;
    // Stored 0 is full ink, so the decoded cyan is 255 - 0 = 255 and the other inks are 255 - 255
    // = 0.
    for (int i = 0; i < 64; ++i) inks.insert(inks.end(), {0, 255, 255, 255});
    ASSERT_TRUE(t::writeJpeg(dir / "k.jpg", cmyk, inks));
    auto k = decodeImageFile(dir / "k.jpg");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->colorSpace()->model(), ColorModel::cmyk);
    EXPECT_NEAR(component(*k, 1, 1, 0), 255, 2);
    EXPECT_NEAR(component(*k, 1, 1, 1), 0, 2);
    EXPECT_NEAR(component(*k, 1, 1, 3), 0, 2);
}

// A caller that needs only a small picture gets a JPEG at the smallest DCT
// scale whose longer side still reaches the size asked for (libjpeg rounds
// scaled sides up); other formats come at full size.
TEST(DecodeJPEG, MinimumSizePicksTheSmallestScaleThatStillFits) {
    TempDir dir;
    t::JpegSpec spec;
    spec.width = 400;
    spec.height = 300;
    ASSERT_TRUE(t::writeJpeg(dir / "s.jpg", spec, std::vector<std::uint8_t>(400 * 300 * 3, 90)));
    // The scales are 1/8, 1/4, 1/2 and 1. At 1/8 the sides are 50 and 37.5, rounded up to 38,
    // which serves a request of 50 but not 51; that one moves on to 100 × 75. Zero asks for no
    // reduction, and 5000 cannot be reached, so the picture stays at full size instead of being
    // enlarged.
    const struct {
        std::uint32_t minimumSize;
        std::size_t width, height;
    } cases[] = {{0, 400, 300}, {1, 50, 38}, {50, 50, 38}, {51, 100, 75}, {100, 100, 75},
                 {101, 200, 150}, {201, 400, 300}, {5000, 400, 300}};
    for (const auto& c : cases) {
        DecodeOptions options;
        options.minimumSize = c.minimumSize;
        const auto image = decodeImageFile(dir / "s.jpg", options);
        ASSERT_TRUE(image) << c.minimumSize;
        EXPECT_EQ(image->width(), c.width) << c.minimumSize;
        EXPECT_EQ(image->height(), c.height) << c.minimumSize;
        EXPECT_NEAR(component(*image, 5, 5, 0), 90, 2) << c.minimumSize;
    }

    t::PngSpec png;
    png.width = 40;
    png.height = 30;
    ASSERT_TRUE(t::writePng(dir / "s.png", png, std::vector<std::uint8_t>(40 * 30 * 3, 90)));
    DecodeOptions small;
    // The request that brought the JPEG down to 50 × 38 must leave a PNG unchanged.
    small.minimumSize = 1;
    const auto full = decodeImageFile(dir / "s.png", small);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), 40u);
    EXPECT_EQ(full->height(), 30u);
}

TEST(DecodePNG, ColourTypesAndDepths) {
    TempDir dir;
    struct Case {
        const char* name;
        t::PngSpec spec;
        // Sample bytes as handed to the PNG writer, packed for depths below 8 bits; want holds the
        // decoded components, one to an int.
        std::vector<std::uint8_t> rows;
        ColorModel model;
        std::size_t bits;
        AlphaInfo alpha;
        std::vector<int> want;
    };
    t::PngSpec rgba16;
    rgba16.colorType = PNG_COLOR_TYPE_RGBA;
    rgba16.bitDepth = 16;
    rgba16.width = 1;
    rgba16.height = 1;
    t::PngSpec gray1;
    gray1.colorType = PNG_COLOR_TYPE_GRAY;
    gray1.bitDepth = 1;
    gray1.width = 3;
    gray1.height = 1;
    t::PngSpec ga;
    ga.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    ga.width = 1;
    ga.height = 1;
    t::PngSpec pal;
    pal.colorType = PNG_COLOR_TYPE_PALETTE;
    pal.width = 2;
    pal.height = 1;
    pal.palette = {{10, 20, 30}, {40, 50, 60}};
    // The second entry is half transparent. Its colour must stay 40, 50, 60, since the alpha is
    // expected as straight, not premultiplied.
    pal.paletteAlpha = {255, 128};
    t::PngSpec laced;
    laced.interlaced = true;
    laced.width = 3;
    laced.height = 3;
    // 3 × 3 RGB pixels numbered 0 to 26. Interlacing stores them in several passes, so a pass put
    // in the wrong place shows as numbers out of order.
    std::vector<std::uint8_t> lacedRows(27);
    std::iota(lacedRows.begin(), lacedRows.end(), 0);
    // 16-bit PNG samples are big-endian, so 0x12, 0x34 must read as 0x1234. The 1-bit gray row 101
    // is widened to 8 bits as 255, 0, 255.
    const std::vector<Case> cases = {
        {"RGBA 16-bit", rgba16, {0x12, 0x34, 0x00, 0x01, 0xFF, 0xFF, 0x80, 0x00}, ColorModel::rgb, 16, AlphaInfo::last,
         {0x1234, 0x0001, 0xFFFF, 0x8000}},
        {"gray 1-bit", gray1, {0b10100000}, ColorModel::monochrome, 8, AlphaInfo::none, {255, 0, 255}},
        {"gray + alpha", ga, {90, 40}, ColorModel::monochrome, 8, AlphaInfo::last, {90, 40}},
        {"palette with transparency", pal, {0, 1}, ColorModel::rgb, 8, AlphaInfo::last, {10, 20, 30, 255, 40, 50, 60, 128}},
        {"interlaced RGB", laced, lacedRows, ColorModel::rgb, 8, AlphaInfo::none, std::vector<int>(lacedRows.begin(), lacedRows.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(t::writePng(dir / "x.png", c.spec, c.rows));
        auto image = decodeImageFile(dir / "x.png");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->colorSpace()->model(), c.model);
        EXPECT_EQ(image->bitsPerComponent(), c.bits);
        EXPECT_EQ(image->alphaInfo(), c.alpha);
        EXPECT_EQ(allComponents(*image), c.want);
    }
}

// Truncated, garbled and hostile files decode to nothing, quietly.
TEST(DecodeFiles, DamagedFilesGiveNothing) {
    TempDir dir;
    t::TiffSpec tiff;
    tiff.width = tiff.height = 64;
    tiff.bps = 16;
    tiff.compression = COMPRESSION_LZW;
    tiff.rowsPerStrip = 8;
    ASSERT_TRUE(t::writeTiff(dir / "ok.tif", tiff, t::words(pattern(64 * 64 * 3, 65536))));
    // Without compression there is no decoder to run out of data, so a cut has to be noticed from
    // the strip sizes alone.
    t::TiffSpec plain = tiff;
    plain.compression = COMPRESSION_NONE;
    ASSERT_TRUE(t::writeTiff(dir / "plain.tif", plain, t::words(pattern(64 * 64 * 3, 65536))));
    t::PngSpec png;
    png.width = png.height = 64;
    png.colorType = PNG_COLOR_TYPE_RGBA;
    ASSERT_TRUE(t::writePng(dir / "ok.png", png, bytes8(pattern(64 * 64 * 4, 256))));
    t::JpegSpec jpeg;
    jpeg.width = jpeg.height = 64;
    ASSERT_TRUE(t::writeJpeg(dir / "ok.jpg", jpeg, bytes8(pattern(64 * 64 * 3, 256))));
    t::JpegSpec prog = jpeg;
    prog.progressive = true;
    ASSERT_TRUE(t::writeJpeg(dir / "prog.jpg", prog, bytes8(pattern(64 * 64 * 3, 256))));

    for (const char* name : {"ok.tif", "plain.tif", "ok.png", "ok.jpg", "prog.jpg"}) {
        const auto whole = t::readBytes(dir / name);
        // The whole file must decode first; otherwise the refusals below would prove nothing about
        // the cuts.
        ASSERT_TRUE(decodeImageFile(dir / name)) << name;
        // From an empty file, through cuts inside or just after the signature, to one that lacks
        // just its last 30 bytes. A partly decoded picture is not accepted as a result.
        for (std::size_t keep : {std::size_t{0}, std::size_t{4}, std::size_t{9}, whole.size() / 3, whole.size() / 2,
                                 whole.size() - 30}) {
            t::writeBytes(dir / "cut", std::vector<std::uint8_t>(whole.begin(), whole.begin() + keep));
            EXPECT_FALSE(decodeImageFile(dir / "cut")) << name << " cut to " << keep;
        }
        // The header survives, everything after it is noise.
        auto noisy = whole;
        // Noise from a fixed formula, so a crash can be repeated: byte 16 becomes 16 × 131 + 7 =
        // 2103, which is 55 in eight bits.
        for (std::size_t i = 16; i < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>(i * 131 + 7);
        t::writeBytes(dir / "noisy", noisy);
        decodeImageFile(dir / "noisy");  // may or may not decode; must not crash
    }
    EXPECT_FALSE(decodeImageFile(dir / "missing.tif"));
    EXPECT_FALSE(decodeImageFile(dir.path()));
    // The extension says TIFF but the content does not, and that must be refused as well.
    t::writeBytes(dir / "text.tif", {'h', 'e', 'l', 'l', 'o'});
    EXPECT_FALSE(decodeImageFile(dir / "text.tif"));
}

// Headers that promise enormous pictures are refused or fail without the
// memory they promise ever being touched.
TEST(DecodeFiles, HostileSizesAllocateNothing) {
    TempDir dir;
    // A TIFF header claiming 100000 × 100000 RGB pixels.
    auto tiffHeader = [](std::uint32_t w, std::uint32_t h, std::uint16_t compression) {
        // Little-endian byte order, the number 42 and the offset 8, where the directory starts
        // right behind this header.
        std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
        auto u16 = [&](std::uint16_t v) { b.push_back(std::uint8_t(v)); b.push_back(std::uint8_t(v >> 8)); };
        auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); };
        // One 12-byte directory entry. A SHORT (type 3) sits in the first two bytes of the value
        // field, which in little-endian order is the same as writing it as 32 bits.
        auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
            u16(tag); u16(type); u32(count); u32(value);
        };
        // The entry count must match the calls below, and TIFF wants the tags in ascending order.
        u16(9);
        entry(256, 4, 1, w);
        entry(257, 4, 1, h);
        entry(258, 3, 1, 8);
        entry(259, 3, 1, compression);
        entry(262, 3, 1, 1);
        entry(273, 4, 1, 200);
        entry(277, 3, 1, 1);
        // All rows are claimed to be in one strip, which the byte count below puts at 64 bytes.
        entry(278, 4, 1, h);
        entry(279, 4, 1, 64);
        u32(0);
        // The directory ends at 8 + 2 + 9 × 12 + 4 = 122. The strip starts at 200 and is 64 bytes
        // long, hence 264 bytes in all, so its offset and count are valid.
        b.resize(264, 0x55);
        return b;
    };
    // At one byte per pixel this promises 10 gigabytes uncompressed from a file of 264 bytes.
    t::writeBytes(dir / "huge.tif", tiffHeader(100000, 100000, COMPRESSION_NONE));
    EXPECT_FALSE(decodeImageFile(dir / "huge.tif"));
    // 1.6 gigabytes, this time compressed, so the file's length alone does not rule the claim out.
    t::writeBytes(dir / "big.tif", tiffHeader(40000, 40000, COMPRESSION_LZW));
    EXPECT_FALSE(decodeImageFile(dir / "big.tif"));

    // A PNG whose header claims 40000 × 40000 gray pixels but holds a few rows.
    auto chunk = [](std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        // The CRC covers the type and the data but not the length, so those two are joined first.
        // With a correct CRC the file cannot be turned down for a bad checksum, and its size claim
        // is what gets tested.
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
        out.insert(out.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
    };
    auto pngClaiming = [&](std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        chunk(f, "IHDR", {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w),
                          std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h), 8, 0, 0, 0, 0});
        // Four rows, each a filter byte and w gray samples: 160004 bytes for w = 40000. Being all
        // zeros they pack into very little.
        std::vector<std::uint8_t> raw((w + 1) * 4, 0), packed(compressBound(uLong(raw.size())));
        uLongf len = packed.size();
        // compress replaces len with the length really used; the buffer was sized for the worst
        // case and is cut to it.
        compress(packed.data(), &len, raw.data(), uLong(raw.size()));
        packed.resize(len);
        chunk(f, "IDAT", packed);
        chunk(f, "IEND", {});
        return f;
    };
    t::writeBytes(dir / "huge.png", pngClaiming(1000000, 1000000));
    EXPECT_FALSE(decodeImageFile(dir / "huge.png"));
    t::writeBytes(dir / "big.png", pngClaiming(40000, 40000));
    EXPECT_FALSE(decodeImageFile(dir / "big.png"));

    // A JPEG whose frame header claims 40000 × 40000 (and one of 60000 × 60000).
    t::JpegSpec jpeg;
    jpeg.width = jpeg.height = 64;
    ASSERT_TRUE(t::writeJpeg(dir / "ok.jpg", jpeg, bytes8(pattern(64 * 64 * 3, 256))));
    auto j = t::readBytes(dir / "ok.jpg");
    for (std::uint16_t side : {40000, 60000}) {
        auto patched = j;
        // Looks for the baseline frame marker FF C0. Two length bytes and one precision byte
        // follow it, so the height is at i + 5 and the width at i + 7, high byte first; 40000 is
        // 0x9C40, stored as 9C 40. The bound keeps these writes inside the file.
        for (std::size_t i = 0; i + 9 < patched.size(); ++i)
            if (patched[i] == 0xFF && patched[i + 1] == 0xC0) {
                patched[i + 5] = patched[i + 7] = std::uint8_t(side >> 8);
                patched[i + 6] = patched[i + 8] = std::uint8_t(side);
                break;
            }
        t::writeBytes(dir / "big.jpg", patched);
        EXPECT_FALSE(decodeImageFile(dir / "big.jpg")) << side;
    }
    // A gigapixel promise was never paid in memory (a sanitizer's shadow
    // and quarantine are memory of its own).
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(maxRSSMegabytes(), 400);
#endif

    DecodeOptions small;
    // The intact 64 × 64 file has 4096 pixels, so it is the caller's limit that refuses it.
    small.maxPixels = 1000;
    EXPECT_FALSE(decodeImageFile(dir / "ok.jpg", small));
}
