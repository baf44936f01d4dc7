/*
 * Exercises the path from an in-memory picture to a saved TIFF, PNG or JPEG and back again.
 * Pictures with known pixel formulas go through ScanImage::write, and the result is read either
 * with the format-level readers in TestSupport or with ScanImage's own sourceXMP and
 * sourceProperties. The TIFF compression choice is process-wide state held in an environment
 * variable and in UserDefaults, so tests that write files use the fixture, which pins the variable
 * before each test. The later tests cover the helpers that drop alpha, and the checks that decide
 * whether a saved repair still fits its scan.
 */
#include "imaging/ExportChoices.h"
#include "imaging/ScanImage.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"
#include "platform/graphics/ImageFixtures.h"

#include <gtest/gtest.h>

#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace derodedo;
using derodedo::testing::TempDir;
namespace t = derodedo::testing;
namespace fs = std::filesystem;

namespace {

// The compression in force is read from the environment and the shared
// settings file: each test states its own so that tests running side by side
// in other processes cannot change it.
class ScanImageWriter : public ::testing::Test {
protected:
    // SetUp runs before each fixture test, so a test may set the variable to something else and
    // leave it so without affecting the next one. With this value and no source file, TIFFs come
    // out as LZW.
    void SetUp() override { ::setenv("DERODEDO_TIFF_COMPRESSION", "followOriginal", 1); }
    void TearDown() override { ::unsetenv("DERODEDO_TIFF_COMPRESSION"); }
};

// Each channel follows a different formula, so swapped channels, rows or columns show up as wrong
// samples. Values fit 16 bits up to x = 6 (60007) and y = 5 (60003); beyond that they wrap, as at
// x = 8, where 80007 becomes 14471. Wider pictures therefore suit only tests that count samples.
gfx::ImageRef opaque16(std::size_t w = 6, std::size_t h = 4) {
    return t::makeImage16(w, h, [](std::size_t x, std::size_t y) {
        return t::RGBA16{std::uint16_t(x * 10000 + 7), std::uint16_t(y * 12000 + 3), std::uint16_t(40000 - x * 999),
                         65535};
    });
}

// A ramp from 0 to 65535 in reading order with equal channels. For 5 by 3 the divisor is 14, so
// the second pixel is 4681 and the last is exactly 65535. The picture needs at least two pixels,
// or the divisor is zero.
gfx::ImageRef neutral16(std::size_t w, std::size_t h, bool oneColouredPixel = false) {
    return t::makeImage16(w, h, [=](std::size_t x, std::size_t y) {
        std::uint16_t v = std::uint16_t((x + y * w) * 65535 / (w * h - 1));
        // One pixel with its green halved is the smallest departure from neutral. In a 5 by 3
        // picture it is the seventh pixel, with v = 28086 and green 14043. The picture must be at
        // least 2 by 2 to contain it.
        if (oneColouredPixel && x == 1 && y == 1) return t::RGBA16{v, std::uint16_t(v / 2), v, 65535};
        return t::RGBA16{v, v, v, 65535};
    });
}

// Looks only at the direct entries of the folder, so pass the folder that holds the destination
// and not a parent of it.
bool leftoverTemporary(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

// Names the format from the leading bytes and ignores the file name, so a test can tell what was
// really encoded under a given extension.
std::string magic(const fs::path& p) {
    std::string s = t::readText(p);
    // rfind with position 0 can match only at the very start, which makes it a prefix test that
    // does not scan the rest of the file.
    if (s.rfind("\xFF\xD8", 0) == 0) return "jpeg";
    if (s.rfind("\x89PNG", 0) == 0) return "png";
    // A TIFF may be in either byte order: II marks little-endian and MM big-endian.
    if (s.rfind("II*", 0) == 0 || s.rfind("MM", 0) == 0) return "tiff";
    return "?";
}

// Builds an RGB profile in memory that differs from sRGB in its tone curve and carries its own
// description, giving the encoding tests a second RGB space without a profile file on disk.
gfx::ColorSpaceRef testRGBProfile() {
    cmsCIExyY white{0.3457, 0.3585, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    // The three channels share one curve object, which is why it is freed once below and not three
    // times.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "Test RGB");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsUInt32Number n = 0;
    // Called with a null buffer, Little CMS only reports the size needed. The second call fills a
    // buffer of that size.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<std::uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsMLUfree(mlu);
    cmsFreeToneCurve(gamma);
    cmsCloseProfile(p);
    return gfx::ColorSpace::fromICC(bytes);
}

}  // namespace

// ---- Compression ---------------------------------------------------------

TEST(TIFFCompressionChoice, RawValuesLabelsAndTags) {
    EXPECT_EQ(TIFFCompression::allCases().size(), 4u);
    EXPECT_EQ(TIFFCompression(TIFFCompression::followOriginal).rawValue(), "followOriginal");
    EXPECT_EQ(TIFFCompression(TIFFCompression::followOriginal).label(), "Follow the original");
    // Following the original has no TIFF tag of its own, because the tag depends on the source
    // file. The others map to the TIFF values 1 (no compression), 5 (LZW) and 8 (Deflate).
    EXPECT_EQ(TIFFCompression(TIFFCompression::followOriginal).tag(), std::nullopt);
    EXPECT_EQ(TIFFCompression(TIFFCompression::none).tag(), 1);
    EXPECT_EQ(TIFFCompression(TIFFCompression::lzw).tag(), 5);
    EXPECT_EQ(TIFFCompression(TIFFCompression::zip).tag(), 8);
    EXPECT_EQ(TIFFCompression::fromRaw("zip"), TIFFCompression::zip);
    // Raw values are matched as they are spelled here: the usual name of the zip method is not
    // accepted as an alias.
    EXPECT_EQ(TIFFCompression::fromRaw("deflate"), std::nullopt);
    EXPECT_EQ(std::string(TIFFCompression::key), "exportTIFFCompression");
}

// Shows the order of precedence. A valid environment value wins, then a valid stored setting, and
// following the original is what remains.
TEST(TIFFCompressionChoice, EnvironmentThenSettingThenFollowOriginal) {
    auto& d = UserDefaults::standard();
    struct Case {
        const char* env;
        const char* stored;
        TIFFCompression::Value expected;
    };
    // An unknown value is passed over and does not stop the search: "bogus" in the environment
    // falls through to the stored "lzw". Matching is case-sensitive, so a stored "Zip" counts as
    // unknown and gives the default.
    for (Case c : {Case{nullptr, nullptr, TIFFCompression::followOriginal}, Case{"zip", "lzw", TIFFCompression::zip},
                   Case{"bogus", "lzw", TIFFCompression::lzw}, Case{nullptr, "none", TIFFCompression::none},
                   Case{nullptr, "Zip", TIFFCompression::followOriginal}}) {
        // A null entry has to remove the variable, since the value from the previous case would
        // otherwise still be in force. The stored setting below needs the same treatment.
        if (c.env)
            ::setenv("DERODEDO_TIFF_COMPRESSION", c.env, 1);
        else
            ::unsetenv("DERODEDO_TIFF_COMPRESSION");
        if (c.stored)
            d.set(TIFFCompression::key, c.stored);
        else
            d.remove(TIFFCompression::key);
        EXPECT_EQ(TIFFCompression::current(), c.expected) << (c.env ? c.env : "-") << " " << (c.stored ? c.stored : "-");
    }
    // The settings outlive this test, so the key is removed to keep the last stored value from
    // reaching later code that asks for the current choice.
    d.remove(TIFFCompression::key);
    ::unsetenv("DERODEDO_TIFF_COMPRESSION");
}

TEST_F(ScanImageWriter, TiffCompressionFollowsTheChoiceAndTheSource) {
    TempDir dir;
    auto lzwSource = dir / "lzw.tif", plainSource = dir / "plain.tif", plainOtherName = dir / "plain.data";
    ASSERT_TRUE(t::writeSourceTiff(lzwSource));
    t::SourceOptions plain;
    plain.compression = COMPRESSION_NONE;
    ASSERT_TRUE(t::writeSourceTiff(plainSource, plain));
    ASSERT_TRUE(t::writeSourceTiff(plainOtherName, plain));
    EXPECT_TRUE(ScanImage::sourceTIFFUncompressed(plainSource));
    EXPECT_FALSE(ScanImage::sourceTIFFUncompressed(lzwSource));
    // This file is written with the same options as plain.tif, and only its extension differs. The
    // extension therefore takes part in the decision, not just the compression inside.
    EXPECT_FALSE(ScanImage::sourceTIFFUncompressed(plainOtherName));

    struct Case {
        const char* choice;
        std::optional<fs::path> source;
        std::uint16_t expected;
    };
    // Expected tags are 5 for LZW, 1 for none and 8 for Deflate. Following the original gives 1
    // only for the source recognised as uncompressed; with an LZW source, no source or an
    // unrecognised name it gives 5. An explicit choice wins over the source, so "none" with an LZW
    // source still gives 1.
    for (const auto& c : {Case{"followOriginal", lzwSource, 5}, Case{"followOriginal", plainSource, 1},
                          Case{"followOriginal", std::nullopt, 5}, Case{"followOriginal", plainOtherName, 5},
                          Case{"zip", plainSource, 8}, Case{"none", lzwSource, 1}, Case{"lzw", plainSource, 5}}) {
        SCOPED_TRACE(std::string(c.choice) + " " + (c.source ? c.source->filename().string() : "no source"));
        ::setenv("DERODEDO_TIFF_COMPRESSION", c.choice, 1);
        auto out = dir / "x.tif";
        // After the destination come the source whose metadata is carried over, the gray profile,
        // the orientation, the detection model for the stamp, and the DPI. Most are optionals in a
        // row, so a misplaced value can still compile.
        ScanImage::write(opaque16(), out, c.source, nullptr, std::nullopt, std::nullopt, std::nullopt);
        auto info = t::readTiff(out);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->compression, c.expected);
        // The picture has four channels in memory, but its alpha is opaque throughout and is
        // dropped on writing.
        EXPECT_EQ(info->samplesPerPixel, 3);
        EXPECT_EQ(info->bitsPerSample, 16);
    }
}

// ---- Alpha, gray and file types ------------------------------------------

TEST_F(ScanImageWriter, AlphaStaysOnlyWhenItCarriesSomething) {
    TempDir dir;
    // Only the corner pixel takes the given alpha. Its colours are a/2 and a/3, so they stay at or
    // below alpha, as premultiplied samples must.
    auto withAlpha = [](std::uint16_t cornerAlpha) {
        return t::makeImage16(4, 4, [=](std::size_t x, std::size_t y) {
            std::uint16_t a = x == 0 && y == 0 ? cornerAlpha : 65535;
            return t::RGBA16{std::uint16_t(a / 2), std::uint16_t(a / 3), 0, a};
        });
    };
    struct Case {
        std::uint16_t alpha;
        const char* name;
        int tiffSamples, pngColorType, jpegComponents;
    };
    // 254 * 257 is 65278, the 16-bit form of the 8-bit value 254. A single pixel one 8-bit step
    // short of opaque is enough to keep the alpha in TIFF and PNG. JPEG has no alpha channel, so
    // it has three components in both cases.
    for (Case c : {Case{254 * 257, "alpha 254", 4, PNG_COLOR_TYPE_RGB_ALPHA, 3},
                   Case{65535, "opaque", 3, PNG_COLOR_TYPE_RGB, 3}}) {
        SCOPED_TRACE(c.name);
        auto image = withAlpha(c.alpha);
        ScanImage::write(image, dir / "a.tif", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        ScanImage::write(image, dir / "a.png", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        ScanImage::write(image, dir / "a.jpg", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        auto tiff = t::readTiff(dir / "a.tif");
        auto png = t::readPng(dir / "a.png");
        auto jpeg = t::readJpeg(dir / "a.jpg");
        ASSERT_TRUE(tiff && png && jpeg);
        EXPECT_EQ(tiff->samplesPerPixel, c.tiffSamples);
        // A fourth TIFF sample has to be declared as an extra sample, and a file with three
        // samples must not declare one.
        EXPECT_EQ(tiff->extraSamples.empty(), c.tiffSamples == 3);
        EXPECT_EQ(png->colorType, c.pngColorType);
        EXPECT_EQ(jpeg->components, c.jpegComponents);
    }
}

TEST_F(ScanImageWriter, NeutralPicturesWithAGrayProfileWriteAsGray) {
    TempDir dir;
    const auto gray = gfx::ColorSpace::genericGray();
    struct Case {
        const char* name;
        gfx::ImageRef image;
        gfx::ColorSpaceRef profile;
        int samples;
    };
    // One-channel output needs both a neutral picture and a gray profile. A single coloured pixel
    // or a null profile leaves the file at three samples.
    for (const auto& c : {Case{"neutral 16-bit", neutral16(5, 3), gray, 1},
                          Case{"one coloured pixel", neutral16(5, 3, true), gray, 3},
                          Case{"no gray profile", neutral16(5, 3), nullptr, 3},
                          Case{"neutral 8-bit", t::makeImage8(5, 3,
                                                              [](std::size_t x, std::size_t) {
                                                                  // Runs 0, 60, 120, 180, 240 across and is the same
                                                                  // in each row, so it stays within 8 bits for the
                                                                  // width of 5.
                                                                  auto v = std::uint8_t(x * 60);
                                                                  return std::array<std::uint8_t, 4>{v, v, v, 255};
                                                              }),
                               gray, 1}}) {
        SCOPED_TRACE(c.name);
        ScanImage::write(c.image, dir / "g.tif", std::nullopt, c.profile, std::nullopt, std::nullopt, std::nullopt);
        auto info = t::readTiff(dir / "g.tif");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->samplesPerPixel, c.samples);
        EXPECT_EQ(info->bitsPerSample, c.image->bitsPerComponent());
        if (c.samples == 1) {
            EXPECT_EQ(info->photometric, PHOTOMETRIC_MINISBLACK);
            // The embedded profile has to be the very one passed in, since the gray samples only
            // have their meaning together with it.
            EXPECT_EQ(info->icc, gray->icc());
            // Black stays black, white white, and the ramp keeps its order.
            const std::uint16_t top = c.image->bitsPerComponent() == 16 ? 65535 : 255;
            // The first pixel is 0 in memory. Conversion to the gray profile may lift it slightly:
            // the limit is 655 for 16-bit samples and 2 for 8-bit ones.
            EXPECT_LE(info->samples.front(), top / 100);
            // Only the first row of five is checked for order, because the 8-bit picture starts
            // again at 0 on its second row.
            EXPECT_TRUE(std::is_sorted(info->samples.begin(), info->samples.begin() + 5));
            ScanImage::write(c.image, dir / "g.png", std::nullopt, c.profile, std::nullopt, std::nullopt, std::nullopt);
            auto png = t::readPng(dir / "g.png");
            ASSERT_TRUE(png);
            EXPECT_EQ(png->colorType, PNG_COLOR_TYPE_GRAY);
        } else {
            EXPECT_EQ(info->photometric, PHOTOMETRIC_RGB);
        }
    }
}

TEST_F(ScanImageWriter, FileTypeFollowsTheExtension) {
    TempDir dir;
    auto image = opaque16();
    // The extension is compared without regard to case, and an unknown or absent one gives a TIFF
    // instead of an error.
    for (auto [name, type] : std::vector<std::pair<const char*, const char*>>{
             {"x.jpeg", "jpeg"}, {"x.JPG", "jpeg"}, {"x.jpg", "jpeg"}, {"x.png", "png"}, {"x.PNG", "png"},
             {"x.tiff", "tiff"}, {"x.tif", "tiff"}, {"x.anything", "tiff"}, {"noextension", "tiff"}}) {
        ScanImage::write(image, dir / name, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_EQ(magic(dir / name), type) << name;
        if (std::string(type) == "jpeg") {
            auto info = t::readJpeg(dir / name);
            ASSERT_TRUE(info);
            EXPECT_TRUE(info->topQuality) << name;
        }
    }
}

// ---- DPI, orientation and the stamp --------------------------------------

TEST_F(ScanImageWriter, DpiAndOrientationAreStated) {
    TempDir dir;
    auto source = dir / "scan.tif";
    ASSERT_TRUE(t::writeSourceTiff(source));  // 2400 dpi
    auto image = opaque16();

    // The source states 2400 dpi and the call asks for 300, so the numbers below show that an
    // explicit DPI overrides the source.
    ScanImage::write(image, dir / "a.jpg", source, nullptr, 6, std::nullopt, 300);
    auto jpeg = t::readJpeg(dir / "a.jpg");
    ASSERT_TRUE(jpeg);
    // JFIF density unit 1 means dots per inch. With another unit the same 300 would describe a
    // different size.
    EXPECT_EQ(jpeg->densityUnit, 1);
    EXPECT_EQ(jpeg->xDensity, 300);
    EXPECT_EQ(jpeg->yDensity, 300);

    ScanImage::write(image, dir / "a.tif", source, nullptr, 6, std::nullopt, 300);
    auto tiff = t::readTiff(dir / "a.tif");
    ASSERT_TRUE(tiff);
    EXPECT_EQ(tiff->xResolution, 300.0f);
    EXPECT_EQ(tiff->yResolution, 300.0f);
    // TIFF resolution unit 2 is the inch.
    EXPECT_EQ(tiff->resolutionUnit, 2);
    EXPECT_EQ(tiff->orientation, 6);
    // The same facts are repeated in the XMP, where resolution is written as a fraction. Tags and
    // XMP must agree, or readers that prefer one of them would show different values.
    for (const char* text : {"tiff:XResolution=\"300/1\"", "tiff:YResolution=\"300/1\"", "tiff:ResolutionUnit=\"2\"",
                             "tiff:Orientation=\"6\""})
        EXPECT_NE(tiff->xmp.find(text), std::string::npos) << text;

    // No DPI, or 0: the source's resolution stands.
    for (std::optional<int> dpi : {std::optional<int>{}, std::optional<int>{0}}) {
        // Zero is treated like an absent value and is not written as a resolution of 0.
        ScanImage::write(image, dir / "b.tif", source, nullptr, std::nullopt, std::nullopt, dpi);
        auto b = t::readTiff(dir / "b.tif");
        ASSERT_TRUE(b);
        EXPECT_EQ(b->xResolution, 2400.0f);
        EXPECT_EQ(b->resolutionUnit, 2);
        // With no DPI requested, the resolution stands in the TIFF tags alone and the XMP does not
        // state one.
        EXPECT_EQ(b->xmp.find("XResolution"), std::string::npos);
        ScanImage::write(image, dir / "b.jpg", source, nullptr, std::nullopt, std::nullopt, dpi);
        auto bj = t::readJpeg(dir / "b.jpg");
        ASSERT_TRUE(bj);
        EXPECT_EQ(bj->xDensity, 2400);
    }
}

TEST_F(ScanImageWriter, StampReplacesTheSourceLayoutAndKeepsItsDescription) {
    TempDir dir;
    auto source = dir / "scan.tif";
    ASSERT_TRUE(t::writeSourceTiff(source));
    auto image = opaque16();
    // The three formats store XMP, EXIF and IPTC in different places, so the same expectations are
    // run against each of them.
    for (const char* name : {"out.tif", "out.jpg", "out.png"}) {
        SCOPED_TRACE(name);
        auto out = dir / name;
        ScanImage::write(image, out, source, nullptr, std::nullopt, std::string("DustDetector v7"), std::nullopt);
        auto xmp = ScanImage::sourceXMP(out);
        ASSERT_TRUE(xmp);
        // These entries describe the source's own pixels, its storage or its raw develop settings.
        // Copied to the new file they would state wrong dimensions or ask for adjustments to be
        // applied to it.
        for (const char* gone : {"Thumbnails", "ImageWidth", "ImageLength", "PixelXDimension", "PixelYDimension",
                                 "tiff:Compression", "camera-raw-settings", "Exposure2012", "ToneCurvePV2012"})
            EXPECT_EQ(xmp->find(gone), std::string::npos) << gone;
        for (const char* kept : {"Harbour at dawn", "ScanTool 1.0", "derodedo:AppVersion=\"",
                                 "derodedo:DetectionModel=\"DustDetector v7\""})
            EXPECT_NE(xmp->find(kept), std::string::npos) << kept;
        EXPECT_NE(xmp->find(ScanImage::stampNamespace), std::string::npos);
        // The attribute name alone would also be found with an empty value, so the empty form is
        // ruled out separately.
        EXPECT_EQ(xmp->find("derodedo:AppVersion=\"\""), std::string::npos);

        auto props = ScanImage::sourceProperties(out);
        ASSERT_TRUE(props && props->exif && props->iptc);
        EXPECT_EQ(props->exif->at("LensModel"), "Macro 60mm F2.8");
        EXPECT_TRUE(props->exif->count("FNumber"));
        EXPECT_EQ(props->iptc->at("Caption"), "Pier at low tide");
        // The width comes from the written picture, which is 6 pixels wide by default in opaque16,
        // and not from the source's metadata.
        EXPECT_EQ(props->pixelWidth, 6u);
    }

    // A source without XMP still gets the stamp; no source, no metadata at all.
    t::SourceOptions bare;
    // Emptying the packet gives a source that carries no XMP, so the stamp has nothing to be
    // merged into.
    bare.xmp.clear();
    ASSERT_TRUE(t::writeSourceTiff(dir / "bare.tif", bare));
    ScanImage::write(image, dir / "c.tif", dir / "bare.tif", nullptr, std::nullopt, std::nullopt, std::nullopt);
    auto stamped = ScanImage::sourceXMP(dir / "c.tif");
    ASSERT_TRUE(stamped);
    EXPECT_NE(stamped->find("derodedo:AppVersion"), std::string::npos);
    // Without a detection model the attribute is left out altogether, while the application
    // version is still written.
    EXPECT_EQ(stamped->find("DetectionModel"), std::string::npos);
    ScanImage::write(image, dir / "d.tif", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(ScanImage::sourceXMP(dir / "d.tif"));
}

// ---- Round trips ---------------------------------------------------------

TEST_F(ScanImageWriter, RoundTripsKeepPixelsDpiOrientationAndStamp) {
    TempDir dir;
    auto source = dir / "scan.tif";
    ASSERT_TRUE(t::writeSourceTiff(source));
    // At 7 by 5 both sides are odd and different, which brings out mistakes in row length or in
    // swapped sides. The largest sample is 60007, so nothing wraps.
    auto rgb16 = opaque16(7, 5);
    auto rgb8 = t::makeImage8(7, 5, [](std::size_t x, std::size_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 30), std::uint8_t(y * 50), std::uint8_t(200 - x), 255};
    });
    struct Case {
        const char* name;
        const char* compression;
        gfx::ImageRef image;
    };
    // TIFF and PNG must give back each sample exactly at both depths. JPEG is lossy and 8-bit, so
    // it is compared after scaling and with a tolerance.
    for (const auto& c : {Case{"x.tif", "none", rgb16}, Case{"x.tif", "lzw", rgb16}, Case{"x.tif", "zip", rgb16},
                          Case{"x.tif", "lzw", rgb8}, Case{"x.tif", "zip", rgb8}, Case{"x.png", "-", rgb16},
                          Case{"x.png", "-", rgb8}, Case{"x.jpg", "-", rgb16}, Case{"x.jpg", "-", rgb8}}) {
        const int bits = int(c.image->bitsPerComponent());
        SCOPED_TRACE(std::string(c.name) + " " + c.compression + " " + std::to_string(bits));
        // A dash leaves the variable at its last value, which does not matter for PNG and JPEG.
        if (std::string(c.compression) != "-") ::setenv("DERODEDO_TIFF_COMPRESSION", c.compression, 1);
        auto out = dir / c.name;
        ScanImage::write(c.image, out, source, nullptr, 8, std::string("m1"), 150);

        // The input's colour samples, as the file should hold them.
        std::vector<std::uint16_t> expected;
        for (std::size_t y = 0; y < c.image->height(); ++y)
            for (std::size_t x = 0; x < c.image->width(); ++x)
                for (int k = 0; k < 3; ++k) {
                    // Pixels have four channels in memory, so bits / 2 is the bytes per pixel: 8
                    // for 16-bit samples and 4 for 8-bit ones. Rows are reached through
                    // bytesPerRow because they may be padded. The fourth channel is skipped by
                    // stopping k at 3.
                    const std::uint8_t* p = c.image->bytes() + y * c.image->bytesPerRow() + x * (bits / 2) + k * (bits / 8);
                    // Assembles a 16-bit sample from its low byte first, so the fixture pictures
                    // have to be stored in little-endian order.
                    expected.push_back(bits == 16 ? std::uint16_t(p[0] | p[1] << 8) : p[0]);
                }

        const std::string kind = magic(out);
        if (kind == "tiff") {
            auto info = t::readTiff(out);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->bitsPerSample, bits);
            EXPECT_EQ(info->samples, expected);
        } else if (kind == "png") {
            auto info = t::readPng(out);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->bitDepth, bits);
            EXPECT_EQ(info->samples, expected);
        } else {
            // An unrecognised file also lands in this branch and stops here, before it is read as
            // a JPEG.
            ASSERT_EQ(kind, "jpeg");
            auto info = t::readJpeg(out);
            ASSERT_TRUE(info);
            ASSERT_EQ(info->pixels.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // Scales 16 bits to 8 with rounding, as 65535 = 255 * 257. For example, 60007
                // gives 60135 / 257 = 233, and 65535 gives 255.
                int want = bits == 16 ? (expected[i] + 128) / 257 : expected[i];
                EXPECT_NEAR(info->pixels[i], want, 3) << i;
            }
        }
        auto props = ScanImage::sourceProperties(out);
        ASSERT_TRUE(props);
        EXPECT_EQ(props->orientation, 8);
        // The comparison is exact for PNG too, although its pHYs chunk counts whole pixels per
        // metre and 150 dpi is about 5905.5 of them.
        EXPECT_EQ(props->dpiWidth, 150.0);
        EXPECT_EQ(props->dpiHeight, 150.0);
        auto xmp = ScanImage::sourceXMP(out);
        ASSERT_TRUE(xmp);
        EXPECT_NE(xmp->find("derodedo:AppVersion"), std::string::npos);
        EXPECT_NE(xmp->find("derodedo:DetectionModel=\"m1\""), std::string::npos);
    }
}

// ---- Putting the file in place -------------------------------------------

TEST_F(ScanImageWriter, ReplacingAFileKeepsItsModeAndLeavesNoTemporary) {
    TempDir dir;
    auto out = dir / "x.tif";
    ScanImage::write(opaque16(3, 3), out, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    // The mode is changed between the two writes, so the second one has to carry it over from the
    // file it replaces and cannot pass by using the default for new files.
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    ScanImage::write(opaque16(9, 2), out, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions together with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    auto info = t::readTiff(out);
    ASSERT_TRUE(info);
    // The new picture has 54 samples and the old one 27, so this shows that the content was really
    // replaced.
    EXPECT_EQ(info->samples.size(), 9u * 2u * 3u);
    EXPECT_FALSE(leftoverTemporary(dir.path()));
}

TEST_F(ScanImageWriter, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    auto out = dir / "x.tif";
    ScanImage::write(opaque16(3, 3), out, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    // The whole file is kept as bytes, so that even a partial overwrite by a failed save would be
    // noticed.
    const std::string before = t::readText(out);

    // Fails when nothing is thrown as well as when the kind or the text is wrong. An exception of
    // another type is not caught here and fails the test by itself.
    auto expectSaveError = [](const std::function<void()>& f, const std::string& text) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const DustError& e) {
            EXPECT_EQ(e.kind(), DustError::Kind::save);
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    // A picture no encoder takes.
    std::vector<std::uint8_t> cmyk(16, 0);
    // Four 8-bit channels for 2 by 2 pixels make exactly the 16 bytes supplied. The image itself
    // is valid, as the assertion below confirms, so the error has to come from saving it.
    auto unwritable = gfx::Image::copying(2, 2, 8, gfx::PixelFormat{8, 32, gfx::AlphaInfo::none, gfx::ByteOrder::defaultOrder},
                                          gfx::ColorSpace::deviceCMYK(), cmyk.data(), cmyk.size());
    ASSERT_TRUE(unwritable);
    expectSaveError([&] { ScanImage::write(unwritable, out, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt); },
                    "Couldn't save x.tif");
    EXPECT_EQ(t::readText(out), before);
    EXPECT_FALSE(leftoverTemporary(dir.path()));

    // A folder in the way of the destination.
    fs::create_directories(dir / "busy.tif" / "inside");
    // The folder is not empty, so it cannot simply be replaced by a file. The message names only
    // the last part of the path.
    expectSaveError([&] { ScanImage::write(opaque16(), dir / "busy.tif", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt); },
                    "Couldn't save busy.tif");
    // The inner folder must survive, which shows that the save did not clear the way by deleting
    // what it found.
    EXPECT_TRUE(fs::is_directory(dir / "busy.tif" / "inside"));
    EXPECT_FALSE(leftoverTemporary(dir.path()));

    // A destination folder that does not exist, or cannot be written.
    expectSaveError([&] { ScanImage::write(opaque16(), dir / "nowhere" / "y.tif", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt); },
                    "Couldn't save y.tif");
    if (::geteuid() != 0) {  // permissions do not bind the superuser
        auto locked = dir / "locked";
        fs::create_directories(locked);
        // The file has to be written before the folder is locked, so that there is an old version
        // whose survival can be checked.
        ScanImage::write(opaque16(3, 3), locked / "z.tif", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        const std::string old = t::readText(locked / "z.tif");
        // Without write permission on the folder, no entry can be created, renamed or removed in
        // it, though z.tif can still be read for the comparison below.
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        expectSaveError([&] { ScanImage::write(opaque16(), locked / "z.tif", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt); },
                        "Couldn't save z.tif");
        ::chmod(locked.c_str(), 0755);
        EXPECT_EQ(t::readText(locked / "z.tif"), old);
        EXPECT_FALSE(leftoverTemporary(locked));
    }
    // A null image is reported as the same exception type and does not crash. Only the type is
    // checked here, not the message.
    EXPECT_THROW(ScanImage::write(nullptr, out, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt), DustError);
}

// ---- Gray and alpha helpers ----------------------------------------------

TEST(ScanImageWriterHelpers, OpaqueAlphaIsDroppedWithoutACopy) {
    auto image = opaque16();
    auto opaque = ScanImage::withoutOpaqueAlpha(image);
    ASSERT_TRUE(opaque);
    // Equal pointers mean the result shares the pixel memory of the input, and only the
    // description of the format changes.
    EXPECT_EQ(opaque->bytes(), image->bytes());
    EXPECT_EQ(opaque->alphaInfo(), gfx::AlphaInfo::noneSkipLast);
    // The pixel stays 64 bits wide. The fourth channel still takes up its place and is marked as
    // one to skip, so row and pixel offsets are unchanged.
    EXPECT_EQ(opaque->bitsPerPixel(), 64u);

    // 8-bit words in little-endian order keep their alpha in the first byte.
    std::vector<std::uint8_t> px = {255, 1, 2, 3, 255, 4, 5, 6};
    auto little = gfx::Image::copying(2, 1, 8, gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little32},
                                      gfx::ColorSpace::sRGB(), px.data(), px.size());
    ASSERT_TRUE(little);
    EXPECT_TRUE(ScanImage::withoutOpaqueAlpha(little));
    // Index 4 is the alpha byte of the second pixel. One step below 255 is enough for the result
    // to be empty, and the image is built again from the changed bytes.
    px[4] = 254;
    little = gfx::Image::copying(2, 1, 8, gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little32},
                                 gfx::ColorSpace::sRGB(), px.data(), px.size());
    EXPECT_FALSE(ScanImage::withoutOpaqueAlpha(little));
    EXPECT_FALSE(ScanImage::withoutOpaqueAlpha(opaque));  // no alpha left to drop
    // The default picture is coloured, so there is no gray version to return even though a gray
    // profile is given.
    EXPECT_FALSE(ScanImage::neutralGray(opaque16(), gfx::ColorSpace::genericGray()));
}

TEST(ScanImageWriterHelpers, OneSeeThroughPixelAnywhereKeepsTheAlpha) {
    // A tall picture is read in many bands of rows: a pixel that is not
    // quite opaque keeps its alpha wherever it lies, in either byte.
    struct Case {
        std::size_t x, y;
        std::uint16_t alpha;
    };
    const std::size_t w = 5, h = 300;
    // 65534 is 0xFFFE and differs from opaque only in its low byte, while 255 is 0x00FF and has a
    // full low byte under an empty high one. A check that looked at just one of the bytes would
    // miss one of them. The positions include the first pixel and the last one of the last row.
    for (const Case c : {Case{0, 0, 65534}, Case{3, 151, 255}, Case{4, 299, 65534}, Case{2, 37, 0}}) {
        auto image = t::makeImage16(w, h, [&](std::size_t x, std::size_t y) {
            return t::RGBA16{1000, 2000, 3000, x == c.x && y == c.y ? c.alpha : std::uint16_t(65535)};
        });
        EXPECT_FALSE(ScanImage::withoutOpaqueAlpha(image)) << c.x << "," << c.y;
    }
    // The counterpart with no odd pixel. Without it, a helper that refused every tall picture
    // would pass the loop above.
    EXPECT_TRUE(ScanImage::withoutOpaqueAlpha(t::makeImage16(w, h, [](std::size_t, std::size_t) {
        return t::RGBA16{1000, 2000, 3000, 65535};
    })));
}

// ---- Encoding checks -----------------------------------------------------

TEST(ScanImageEncoding, EncodingMatchesOverValues) {
    using S = std::optional<std::string>;
    struct Case {
        int bits;
        S repair;
        bool deep;
        S source, file;
        bool expected;
    };
    // The depth must fit first: 16 bits for a deep scan, 8 otherwise. The repair's space then has
    // to equal either the scan's space or the file's, so "B" passes against "A" when the file is
    // "B" and fails when it is "C". An unnamed repair passes, and so does a named one when neither
    // of the other two has a name.
    for (const auto& c : {Case{16, "A", true, "A", {}, true}, Case{8, "A", true, "A", {}, false},
                          Case{16, "A", false, "A", {}, false}, Case{8, "A", false, "A", {}, true},
                          Case{16, "B", true, "A", {}, false}, Case{16, "B", true, "A", "B", true},
                          Case{16, "B", true, "A", "C", false}, Case{16, {}, true, "A", {}, true},
                          Case{16, "B", true, {}, {}, true}}) {
        EXPECT_EQ(ScanImage::encodingMatches(c.bits, c.repair, c.deep, c.source, c.file), c.expected)
            << c.bits << " " << c.repair.value_or("-") << " " << c.deep << " " << c.source.value_or("-") << " "
            << c.file.value_or("-");
    }
}

TEST(ScanImageEncoding, RepairEncodingMatchesTheScan) {
    const auto srgb = gfx::ColorSpace::sRGB(), gray = gfx::ColorSpace::genericGray(), other = testRGBProfile();
    ASSERT_TRUE(other);
    // Confirms that the description tag written by testRGBProfile survives saving and loading as
    // the name of the space.
    ASSERT_EQ(other->name(), std::optional<std::string>("Test RGB"));
    // A scan is deep when it has rgba16, and the 8-bit pixels are there in both cases. The second
    // space is the one the scan is held in, and the third is the one the file was stored in.
    auto scan = [&](bool deep, gfx::ColorSpaceRef space, gfx::ColorSpaceRef file) {
        ScanImage s;
        s.width = s.height = 1;
        s.rgba = std::make_shared<const ScanImage::Bytes>(4, 255);
        if (deep) s.rgba16 = std::make_shared<const ScanImage::Words>(4, 65535);
        s.colorSpace = std::move(space);
        s.sourceSpace = std::move(file);
        return s;
    };
    auto repair16 = [&](gfx::ColorSpaceRef space) { return t::makeImage16(1, 1, [](auto, auto) { return t::RGBA16{1, 1, 1, 65535}; }, space); };
    auto repair8 = t::makeImage8(1, 1, [](auto, auto) { return std::array<std::uint8_t, 4>{1, 1, 1, 255}; });
    EXPECT_TRUE(scan(true, srgb, srgb).repairEncodingMatches(*repair16(srgb)));
    EXPECT_FALSE(scan(true, srgb, srgb).repairEncodingMatches(*repair8));
    EXPECT_FALSE(scan(false, srgb, srgb).repairEncodingMatches(*repair16(srgb)));
    EXPECT_TRUE(scan(false, srgb, srgb).repairEncodingMatches(*repair8));
    EXPECT_FALSE(scan(true, srgb, srgb).repairEncodingMatches(*repair16(other)));
    // A gray file held in memory as sRGB accepts an sRGB repair, because matching either of the
    // two spaces is enough.
    EXPECT_TRUE(scan(true, srgb, gray).repairEncodingMatches(*repair16(srgb)));
    EXPECT_TRUE(scan(true, srgb, other).repairEncodingMatches(*repair16(other)));  // the file's own space
}

TEST_F(ScanImageWriter, SavedRepairCheckExplainsWhyARepairCannotBeUsed) {
    TempDir dir;
    const auto gray = gfx::ColorSpace::genericGray();
    // Writes the picture and returns its path, so the case table can create a file and refer to it
    // in one expression.
    auto put = [&](const char* name, gfx::ImageRef image, gfx::ColorSpaceRef grayProfile = nullptr) {
        ScanImage::write(image, dir / name, std::nullopt, grayProfile, std::nullopt, std::nullopt, std::nullopt);
        return dir / name;
    };
    auto source = put("source.tif", opaque16(4, 4));
    auto graySource = put("gray.tif", neutral16(4, 4), gray);
    // The pixel is not neutral and no gray profile is passed, so the file stays RGB and keeps the
    // test profile.
    auto otherSource = put("other.tif", t::makeImage16(4, 4, [](auto, auto) { return t::RGBA16{9, 9, 1, 65535}; }, testRGBProfile()));
    // One text covers both a wrong depth and a wrong profile, so the rows below that expect it do
    // not tell the two causes apart.
    const std::string colour =
        "its saved repair was written in a different color profile or bit depth, so it could not be reused";
    const std::string size = "its saved repair was a different size than the image, so it could not be reused";
    const std::string missing = "its saved repair file is missing or unreadable";
    // The stream is a temporary that is closed at the end of this statement, so the bytes are on
    // disk before the file is checked.
    std::ofstream(dir / "garbage.tif") << "not a picture";

    struct Case {
        const char* name;
        fs::path repair, source;
        std::optional<std::string> expected;
    };
    // The files are all written while this list is being built, before the first check runs. Each
    // put therefore needs a name of its own, or a later row would overwrite the repair of an
    // earlier one. Rows that reuse same.tif rely on it staying as the first row wrote it. A
    // missing source is not reported as a problem of the repair.
    const std::vector<Case> cases = {
        {"same encoding", put("same.tif", opaque16(4, 4)), source, std::nullopt},
        {"missing repair", dir / "absent.tif", source, missing},
        {"unreadable repair", dir / "garbage.tif", source, missing},
        {"missing source", put("r.tif", opaque16(4, 4)), dir / "absent-source.tif", std::nullopt},
        {"different size", put("big.tif", opaque16(5, 4)), source, size},
        {"8-bit repair of a 16-bit scan", put("r8.tif", t::makeImage8(4, 4, [](auto, auto) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; })), source, colour},
        {"another RGB profile", put("other-repair.tif", t::makeImage16(4, 4, [](auto, auto) { return t::RGBA16{1, 2, 3, 65535}; }, testRGBProfile())), source, colour},
        {"sRGB repair of an RGB scan in its own profile", dir / "same.tif", otherSource, colour},
        {"sRGB repair of a gray scan", dir / "same.tif", graySource, std::nullopt},
        {"gray repair of a gray scan", put("gray-repair.tif", neutral16(4, 4), gray), graySource, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SavedRepairCheck::problem(c.repair, c.source), c.expected) << c.name;
}
