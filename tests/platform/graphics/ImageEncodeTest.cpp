/*
 * Checks that encoding keeps samples, alpha, profile, density and metadata, and that metadata can
 * be read and edited. Most tests build a picture in memory, write it with encodeImageFile into
 * their own TempDir and read the file back. The t::read functions show what the file itself
 * stores, while readImageProperties and readXMPPacket show it through the code under test.
 * Metadata starts from a TIFF made by writeSourceTiff, whose known values the expectations repeat.
 * ASSERT guards each optional result before it is dereferenced.
 */
#include "platform/graphics/ImageFile.h"

#include "platform/graphics/ImageFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

using namespace derodedo;
using namespace derodedo::gfx;
using derodedo::testing::TempDir;
namespace fs = std::filesystem;
namespace t = derodedo::testing;

namespace {

// The row stride is the byte count divided by h, so the bytes must hold exactly h rows and h must
// not be 0.
ImageRef fromBytes(std::size_t w, std::size_t h, PixelFormat format, ColorSpaceRef space,
                   const std::vector<std::uint8_t>& bytes) {
    return Image::copying(w, h, bytes.size() / h, format, std::move(space), bytes.data(), bytes.size());
}

// How many chunks of each type a PNG holds, and the types in file order.
std::pair<std::map<std::string, int>, std::vector<std::string>> pngChunks(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    // Starts behind the 8-byte signature. A chunk has 12 bytes around its data (length, type and
    // checksum), so a shorter remainder ends the walk.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        // The step through unsigned char stops a byte such as 0x80 from being sign-extended and
        // spoiling the length.
        const auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
        // Lengths are big-endian: 0, 0, 0, 13 for IHDR gives 13, so the next chunk starts 12 + 13
        // = 25 bytes on.
        const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        const std::string type = bytes.substr(at + 4, 4);
        ++counts[type];
        // Neighbouring chunks of one type become a single entry, so a picture split over several
        // IDAT chunks still shows as one step. The counts keep every chunk.
        if (order.empty() || order.back() != type) order.push_back(type);
        at += 12 + std::size_t(length);
    }
    return {counts, order};
}

}  // namespace

// Every layout the picture layer produces reaches a TIFF with its samples in
// order, its alpha kind stated and its profile embedded.
TEST(ImageEncode, TiffKeepsSamplesOfEveryLayout) {
    TempDir dir;
    // `bytes` is the layout in memory; `samples` is what the file must give back, in R, G, B,
    // alpha order whatever the input order was.
    struct Case {
        const char* name;
        PixelFormat format;
        ColorSpaceRef space;
        std::vector<std::uint8_t> bytes;  // two pixels
        std::uint16_t spp, bits;
        std::vector<std::uint16_t> extra;
        std::vector<std::uint16_t> samples;
    };
    const auto srgb = ColorSpace::sRGB();
    const auto gray = ColorSpace::genericGray();
    // The first byte pair 0x01, 0x10 is 0x1001 in little16, and 0x10, 0x01 gives the same in
    // big16. The skipped fourth sample of RGBx (0x5555 in the second pixel) must vanish, leaving
    // spp 3 and no extra sample. In the BGRA case the bytes 30, 20, 10, 200 must come out as 10,
    // 20, 30, 200. Premultiplied values are stored unchanged and marked as associated alpha;
    // straight alpha is marked unassociated.
    std::vector<Case> cases = {
        {"16-bit RGBA premultiplied, little-endian", {16, 64, AlphaInfo::premultipliedLast, ByteOrder::little16}, srgb,
         {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0x34, 0x12, 0xFF, 0xFF},
         4, 16, {EXTRASAMPLE_ASSOCALPHA}, {0x1001, 0x2002, 0x3003, 0x8000, 0xFFFF, 0, 0x1234, 0xFFFF}},
        {"16-bit RGBx big-endian", {16, 64, AlphaInfo::noneSkipLast, ByteOrder::big16}, srgb,
         {0x10, 0x01, 0x20, 0x02, 0x30, 0x03, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34, 0x55, 0x55},
         3, 16, {}, {0x1001, 0x2002, 0x3003, 0xFFFF, 0, 0x1234}},
        {"8-bit ARGB words, little-endian (BGRA bytes)", {8, 32, AlphaInfo::premultipliedFirst, ByteOrder::little32},
         srgb, {30, 20, 10, 200, 3, 2, 1, 255}, 4, 8, {EXTRASAMPLE_ASSOCALPHA}, {10, 20, 30, 200, 1, 2, 3, 255}},
        {"8-bit RGBA straight", {8, 32, AlphaInfo::last, ByteOrder::defaultOrder}, srgb,
         {200, 100, 50, 10, 1, 2, 3, 4}, 4, 8, {EXTRASAMPLE_UNASSALPHA}, {200, 100, 50, 10, 1, 2, 3, 4}},
        {"8-bit RGB", {8, 24, AlphaInfo::none, ByteOrder::defaultOrder}, srgb, {9, 8, 7, 6, 5, 4}, 3, 8, {},
         {9, 8, 7, 6, 5, 4}},
        {"16-bit gray", {16, 16, AlphaInfo::none, ByteOrder::little16}, gray, {0x01, 0x80, 0xFF, 0x00}, 1, 16, {},
         {0x8001, 0x00FF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = fromBytes(2, 1, c.format, c.space, c.bytes);
        ASSERT_TRUE(image);
        auto path = dir / "x.tif";
        // TIFF tag values for no compression, LZW and Deflate. All are lossless, so the same
        // samples are expected each time. Every round overwrites the same file.
        for (int compression : {1, 5, 8}) {
            EncodeSettings s;
            s.tiffCompression = compression;
            ASSERT_TRUE(encodeImageFile(*image, path, s));
            auto info = t::readTiff(path);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->compression, compression);
            EXPECT_EQ(info->samplesPerPixel, c.spp);
            EXPECT_EQ(info->bitsPerSample, c.bits);
            EXPECT_EQ(info->photometric, c.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            EXPECT_EQ(info->extraSamples, c.extra);
            EXPECT_EQ(info->samples, c.samples);
            // The profile must match byte for byte, not merely be present.
            EXPECT_EQ(info->icc, c.space->icc());
        }
    }
}

TEST(ImageEncode, PngStoresStraightAlphaWithProfileAndDensity) {
    TempDir dir;
    // Half-covered orange, premultiplied: stored straight it is full orange.
    auto image = t::makeImage16(2, 1, [](std::size_t x, std::size_t) {
        // Straight red is 32768 * 65535 / 32768 = 65535, and green is 16384 * 65535 / 32768 =
        // 32767.5, expected as 32768. The second pixel has alpha 0, where there is nothing to
        // divide by, and must stay all zero.
        return x == 0 ? t::RGBA16{32768, 16384, 0, 32768} : t::RGBA16{0, 0, 0, 0};
    });
    EncodeSettings s;
    s.type = FileType::png;
    s.properties.dpiWidth = s.properties.dpiHeight = 300;
    auto path = dir / "x.png";
    ASSERT_TRUE(encodeImageFile(*image, path, s));
    auto info = t::readPng(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(info->bitDepth, 16);
    EXPECT_TRUE(info->hasICC);
    // PNG stores density per metre as a whole number: 300 / 0.0254 = 11811.02, so 11811.
    EXPECT_EQ(info->pixelsPerMetre, 11811u);
    EXPECT_EQ(info->samples, (std::vector<std::uint16_t>{65535, 32768, 0, 32768, 0, 0, 0, 0}));

    auto props = readImageProperties(path);
    ASSERT_TRUE(props);
    // 11811 * 0.0254 is 299.9994, so the exact comparison holds only if the reader rounds.
    EXPECT_EQ(props->dpiWidth, 300.0);  // pixels per metre read back as the round figure
    EXPECT_EQ(props->pixelWidth, 2u);
}

TEST(ImageEncode, JpegWritesEightBitColourWithProfileAndDensity) {
    TempDir dir;
    // The values are 257 times 200, 100 and 50, the factor between 8-bit and 16-bit full scale. A
    // flat, opaque colour leaves no detail for JPEG to lose, so a tolerance of 1 below is enough.
    auto image = t::makeImage16(16, 16, [](std::size_t, std::size_t) { return t::RGBA16{51400, 25700, 12850, 65535}; });
    EncodeSettings s;
    s.type = FileType::jpeg;
    s.properties.dpiWidth = s.properties.dpiHeight = 300;
    auto path = dir / "x.jpg";
    ASSERT_TRUE(encodeImageFile(*image, path, s));
    auto info = t::readJpeg(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->components, 3);
    EXPECT_TRUE(info->hasICC);
    // Unit 1 is dots per inch, so 300 is stored as it is, without the conversion PNG needs.
    EXPECT_EQ(info->densityUnit, 1);
    EXPECT_EQ(info->xDensity, 300);
    EXPECT_EQ(info->yDensity, 300);
    // Has to stop the test on a mismatch, because the loop reads i + 1 and i + 2 without checking.
    ASSERT_EQ(info->pixels.size(), 16u * 16u * 3u);
    for (std::size_t i = 0; i < info->pixels.size(); i += 3) {
        EXPECT_NEAR(info->pixels[i], 200, 1);
        EXPECT_NEAR(info->pixels[i + 1], 100, 1);
        EXPECT_NEAR(info->pixels[i + 2], 50, 1);
    }
}

TEST(ImageEncode, UnsupportedPicturesFail) {
    TempDir dir;
    // 2 × 2 pixels of four 8-bit inks, which gives the row stride of 8 below.
    std::vector<std::uint8_t> cmyk(4 * 4, 0);
    auto image = Image::copying(2, 2, 8, PixelFormat{8, 32, AlphaInfo::none, ByteOrder::defaultOrder},
                                ColorSpace::deviceCMYK(), cmyk.data(), cmyk.size());
    // Making the picture must succeed, so that the failure below comes from the encoder and not
    // from a missing image.
    ASSERT_TRUE(image);
    EXPECT_FALSE(encodeImageFile(*image, dir / "x.tif", {}));
    auto rgb = t::makeImage8(2, 2, [](std::size_t, std::size_t) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; });
    // An ordinary RGB picture, so only the folder can be the cause: the encoder must report
    // failure and not create it.
    EXPECT_FALSE(encodeImageFile(*rgb, dir / "missing-folder" / "x.tif", {}));
}

// ---- Metadata ------------------------------------------------------------

TEST(ImageMetadata, ReadsTheGroupsOfAFile) {
    TempDir dir;
    auto source = dir / "scan.tif";
    ASSERT_TRUE(t::writeSourceTiff(source));
    auto p = readImageProperties(source);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pixelWidth, 8u);
    EXPECT_EQ(p->pixelHeight, 6u);
    EXPECT_EQ(p->dpiWidth, 2400.0);
    EXPECT_EQ(p->dpiHeight, 2400.0);
    // Each group is optional as a whole, and its values are compared as text, numbers included. A
    // key missing from a group makes at() throw, which fails the test.
    ASSERT_TRUE(p->tiff);
    EXPECT_EQ(p->tiff->at("Compression"), "5");
    EXPECT_EQ(p->tiff->at("Make"), "FilmScan Co");
    ASSERT_TRUE(p->exif);
    for (const char* key : {"FNumber", "ExposureTime", "ISOSpeedRatings", "LensModel"})
        EXPECT_TRUE(p->exif->count(key)) << key;
    EXPECT_EQ(p->exif->at("LensModel"), "Macro 60mm F2.8");
    EXPECT_EQ(p->exif->at("ISOSpeedRatings"), "400");
    ASSERT_TRUE(p->gps);
    EXPECT_EQ(p->gps->at("GPSLatitudeRef"), "N");
    ASSERT_TRUE(p->iptc);
    EXPECT_EQ(p->iptc->at("Caption"), "Pier at low tide");
    EXPECT_EQ(p->iptc->at("Keywords"), "film");

    auto xmp = readXMPPacket(source);
    ASSERT_TRUE(xmp);
    EXPECT_NE(xmp->find("Harbour at dawn"), std::string::npos);

    // A missing file must give an empty result from both readers, not an exception.
    EXPECT_FALSE(readImageProperties(dir / "absent.tif"));
    EXPECT_FALSE(readXMPPacket(dir / "absent.tif"));
}

TEST(ImageMetadata, XmpPacketMustBeUTF8) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string xmp;
        bool readable;
    };
    const std::string good = t::kFixtureXMP;
    std::string bad = good;
    // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF next, but 0x28 is a plain
    // "(". The packet must contain "Harbour", or replace() throws on the position that find()
    // returns.
    bad.replace(bad.find("Harbour"), 1, "\xC3\x28");  // a broken two-byte sequence
    for (const auto& c : {Case{"valid", good, true}, Case{"invalid UTF-8", bad, false}, Case{"none", "", false}}) {
        SCOPED_TRACE(c.name);
        t::SourceOptions o;
        o.xmp = c.xmp;
        auto path = dir / "x.tif";
        ASSERT_TRUE(t::writeSourceTiff(path, o));
        EXPECT_EQ(readXMPPacket(path).has_value(), c.readable);
    }
}

TEST(ImageMetadata, XmpEditsApplyInOrder) {
    TempDir dir;
    auto source = dir / "scan.tif";
    ASSERT_TRUE(t::writeSourceTiff(source));
    using Op = XMPEdit::Op;
    // registerNamespace stands before the setText that uses its prefix, so the order of the list
    // matters here.
    auto packet = editedXMPPacket(source, {
                                              {Op::removePath, "xmp:Thumbnails", {}},
                                              {Op::removePath, "tiff:ImageWidth", {}},
                                              {Op::removeNamespace, "http://ns.adobe.com/camera-raw-settings/1.0/", {}},
                                              {Op::setText, "tiff:Orientation", "6"},
                                              {Op::registerNamespace, "ttest", "https://example.org/ttest/"},
                                              {Op::setText, "ttest:Note", "hello"},
                                          });
    ASSERT_TRUE(packet);
    // The search covers the whole text, so leftover namespace declarations count as well, not just
    // the properties.
    for (const char* gone : {"Thumbnails", "xmpGImg", "ImageWidth", "camera-raw-settings", "Exposure2012",
                             "ToneCurvePV2012"})
        EXPECT_EQ(packet->find(gone), std::string::npos) << gone;
    // ImageLength must survive the removal of its neighbour ImageWidth. The two edited values are
    // expected in attribute form, name="value", so a serializer that writes them as elements would
    // fail here.
    for (const char* kept : {"Harbour at dawn", "ImageLength", "CreatorTool", "tiff:Orientation=\"6\"",
                             "ttest:Note=\"hello\"", "https://example.org/ttest/"})
        EXPECT_NE(packet->find(kept), std::string::npos) << kept;

    // No source: the edits alone.
    auto fresh = editedXMPPacket(std::nullopt, {{Op::setText, "tiff:Orientation", "3"}});
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->find("tiff:Orientation=\"3\""), std::string::npos);
    // With neither a source nor edits there is nothing to write, so no packet comes back.
    EXPECT_FALSE(editedXMPPacket(std::nullopt, {}));
}

// EXIF, GPS and IPTC reach every format value for value, from every format:
// each file written is the source of the next. The TIFF's Exif directory is
// also read by libtiff itself.
// A PNG may hold one eXIf chunk, before the picture data: libpng writes the
// chunks of the info it is given at the end again.
TEST(ImageEncode, PngHoldsItsMetadataChunksOnceBeforeThePicture) {
    TempDir dir;
    ASSERT_TRUE(t::writeSourceTiff(dir / "scan.tif"));
    auto image =
        t::makeImage16(8, 6, [](std::size_t x, std::size_t) { return t::RGBA16{std::uint16_t(x * 4000), 0, 0, 65535}; });
    EncodeSettings s;
    s.type = FileType::png;
    s.properties = *readImageProperties(dir / "scan.tif");
    s.metadataSource = dir / "scan.tif";
    // Built from the edit alone, so the XMP given to the encoder does not come from scan.tif,
    // unlike the properties and the metadata source.
    s.xmpPacket = editedXMPPacket(std::nullopt, {{XMPEdit::Op::setText, "xmp:CreatorTool", "writer test"}});
    ASSERT_TRUE(encodeImageFile(*image, dir / "x.png", s));
    const auto [counts, order] = pngChunks(dir / "x.png");
    // at() throws for a type that is absent, so this catches missing chunks as well as repeated
    // ones.
    for (const char* once : {"IHDR", "eXIf", "iCCP", "pHYs", "iTXt", "IEND"}) EXPECT_EQ(counts.at(once), 1) << once;
    // Protects the index size() - 2 below.
    ASSERT_GE(order.size(), 3u);
    // A metadata chunk written again after the picture would stand here in place of IDAT, however
    // many IDAT chunks there are.
    EXPECT_EQ(order[order.size() - 2], "IDAT");  // nothing between the picture and its end
    EXPECT_EQ(order.back(), "IEND");
}

TEST(ImageMetadata, SourceMetadataTravelsThroughEveryFormat) {
    TempDir dir;
    auto first = dir / "scan.tif";
    ASSERT_TRUE(t::writeSourceTiff(first));
    // Stays the reference for every round. Comparing with the first file, not the previous one,
    // keeps small changes from adding up unseen.
    auto original = readImageProperties(first);
    ASSERT_TRUE(original && original->exif);
    auto image = t::makeImage16(8, 6, [](std::size_t x, std::size_t y) {
        return t::RGBA16{std::uint16_t(x * 4000), std::uint16_t(y * 5000), 1234, 65535};
    });
    fs::path source = first;
    int step = 0;
    // Together with the TIFF at the start, this order covers all six changes between two different
    // formats: TIFF to JPEG, JPEG to PNG, PNG to TIFF, TIFF to PNG, PNG to JPEG and JPEG to TIFF.
    for (FileType type : {FileType::jpeg, FileType::png, FileType::tiff, FileType::png, FileType::jpeg,
                          FileType::tiff}) {
        SCOPED_TRACE("step " + std::to_string(step));
        auto sourceProps = readImageProperties(source);
        ASSERT_TRUE(sourceProps);
        EncodeSettings s;
        s.type = type;
        s.properties = *sourceProps;
        // Set in the first round only. Later rounds take the orientation from the file before, so
        // the check for 6 fails if any format loses it.
        if (step == 0) s.properties.orientation = 6;
        s.metadataSource = source;
        s.xmpPacket = editedXMPPacket(std::nullopt, {{XMPEdit::Op::setText, "xmp:CreatorTool", "writer test"}});
        // Each round gets its own file name, since the previous output is still being read as the
        // metadata source. step is raised here, so the test for the first round has to come
        // earlier.
        auto path = dir / ("out" + std::to_string(step++) +
                           (type == FileType::tiff ? ".tif" : type == FileType::jpeg ? ".jpg" : ".png"));
        ASSERT_TRUE(encodeImageFile(*image, path, s));
        auto p = readImageProperties(path);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->exif);
        for (const char* key : {"FNumber", "ExposureTime", "ISOSpeedRatings", "LensModel"})
            EXPECT_EQ(p->exif->at(key), original->exif->at(key)) << key;
        ASSERT_TRUE(p->gps);
        EXPECT_EQ(p->gps->at("GPSLatitudeRef"), "N");
        ASSERT_TRUE(p->iptc);
        EXPECT_EQ(p->iptc->at("Caption"), "Pier at low tide");
        EXPECT_EQ(p->iptc->at("Keywords"), "film");
        ASSERT_TRUE(p->tiff);
        EXPECT_EQ(p->tiff->at("Make"), "FilmScan Co");
        EXPECT_EQ(p->tiff->at("Artist"), "A. Photographer");
        EXPECT_EQ(p->orientation, 6);
        EXPECT_EQ(p->dpiWidth, 2400.0);
        EXPECT_EQ(p->pixelWidth, 8u);
        auto xmp = readXMPPacket(path);
        ASSERT_TRUE(xmp);
        EXPECT_NE(xmp->find("writer test"), std::string::npos);
        // Reads the directory without the code under test, so a reader and writer that share a
        // mistake cannot hide it.
        if (type == FileType::tiff) {
            auto info = t::readTiff(path);
            ASSERT_TRUE(info);
            EXPECT_TRUE(info->hasExif);
            ASSERT_TRUE(info->exifFNumber);
            // The f-number goes through a stored fraction and floating point, hence the small
            // tolerance.
            EXPECT_NEAR(*info->exifFNumber, 2.8, 1e-5);
            EXPECT_EQ(info->exifLensModel, "Macro 60mm F2.8");
            EXPECT_EQ(info->orientation, 6);
        }
        // Makes this output the next input, so a loss in one format also shows in the rounds after
        // it.
        source = path;
    }
}
