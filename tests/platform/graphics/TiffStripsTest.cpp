/*
 * Checks the TIFF encoder against libtiff by comparing whole files byte for byte. Deterministic
 * samples are generated for a pixel format, wrapped in an image and encoded, then that output is
 * read back for its samples, tags and strip height. Those values drive a plain reference write,
 * and the two files must match. Since the reference starts from the encoder's own output, the
 * comparison covers compression, tags and file layout, not how source pixels became samples.
 */
#include "platform/graphics/ImageFile.h"

#include "platform/graphics/FileFixtures.h"
#include "platform/graphics/ImageFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace derodedo;
using namespace derodedo::gfx;
using derodedo::testing::TempDir;
namespace t = derodedo::testing;

namespace {

// Film-like content: smooth ramps with noise and a few flat bands, so the
// coders meet long runs, full dictionaries and incompressible stretches.
std::vector<std::uint8_t> scanBytes(std::size_t w, std::size_t h, std::size_t bytesPerPixel, bool sixteen) {
    std::vector<std::uint8_t> bytes(w * h * bytesPerPixel);
    // The fixed seed makes every call with the same arguments return the same bytes, so a failure
    // can be reproduced.
    std::uint32_t state = 12345;
    const std::size_t comps = bytesPerPixel / (sixteen ? 2 : 1);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < comps; ++c) {
                state = state * 1664525u + 1013904223u;
                // Bands are 37 rows high and every fifth is flat: rows 0 to 36, then 185 to 221,
                // and so on.
                const bool flat = (y / 37) % 5 == 0;
                const std::uint32_t ramp = std::uint32_t((x * 40 + y * 23 + c * 9000) % 65536);
                // The shift leaves 10 bits, so noise adds 0 to 1023. A sum past 65535 wraps when
                // stored, because the byte casts drop the higher bits: 65535 + 1023 = 66558 is
                // kept as 1022.
                const std::uint32_t v = flat ? 30000 : ramp + (state >> 22);
                const std::size_t at = (y * w + x) * bytesPerPixel + c * (sixteen ? 2 : 1);
                if (sixteen) {
                    // Low byte first, to match the little16 formats in the case table. The flat
                    // value 30000 (0x7530) becomes 0x30, 0x75, while the 8-bit branch keeps just
                    // 0x75.
                    bytes[at] = std::uint8_t(v);
                    bytes[at + 1] = std::uint8_t(v >> 8);
                } else {
                    bytes[at] = std::uint8_t(v >> 8);
                }
            }
    return bytes;
}

}  // namespace

// Strips are compressed on many threads and written as raw strips; the file
// must be exactly the one a plain serial libtiff write of the same samples
// and tags gives, for every sample layout and both codecs. The pictures are
// tall enough for many strips with a short last one.
TEST(TiffStrips, ParallelWriteIsByteIdenticalToSerialLibtiff) {
    TempDir dir;
    struct Case {
        const char* name;
        PixelFormat format;
        ColorSpaceRef space;
    };
    const auto srgb = ColorSpace::sRGB();
    const auto gray = ColorSpace::genericGray();
    const std::vector<Case> cases = {
        {"8-bit gray", {8, 8, AlphaInfo::none, ByteOrder::defaultOrder}, gray},
        {"8-bit gray with alpha", {8, 16, AlphaInfo::last, ByteOrder::defaultOrder}, gray},
        {"16-bit gray", {16, 16, AlphaInfo::none, ByteOrder::little16}, gray},
        {"16-bit gray with alpha", {16, 32, AlphaInfo::premultipliedLast, ByteOrder::little16}, gray},
        {"8-bit RGB", {8, 24, AlphaInfo::none, ByteOrder::defaultOrder}, srgb},
        {"8-bit RGBA", {8, 32, AlphaInfo::last, ByteOrder::defaultOrder}, srgb},
        {"16-bit RGB", {16, 64, AlphaInfo::noneSkipLast, ByteOrder::little16}, srgb},
        {"16-bit RGBA", {16, 64, AlphaInfo::premultipliedLast, ByteOrder::little16}, srgb},
    };
    // 1111 is 11 * 101, so few strip heights divide it evenly. A height of 64, for example, would
    // give 17 full strips and a last one of 23 rows.
    const std::size_t w = 1000, h = 1111;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t bpp = c.format.bitsPerPixel / 8;
        const auto bytes = scanBytes(w, h, bpp, c.format.bitsPerComponent == 16);
        // Rows are tightly packed, so the stride is w * bpp, matching the offsets scanBytes uses.
        auto image = Image::copying(w, h, w * bpp, c.format, c.space, bytes.data(), bytes.size());
        ASSERT_TRUE(image);
        for (int compression : {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
            SCOPED_TRACE(compression);
            const auto ours = dir / "ours.tif", plain = dir / "plain.tif";
            EncodeSettings s;
            s.tiffCompression = compression;
            ASSERT_TRUE(encodeImageFile(*image, ours, s));

            // The reference takes our file's samples and strip height.
            auto info = t::readTiff(ours);
            ASSERT_TRUE(info);
            std::uint32_t rowsPerStrip = 0;
            {
                TIFF* tif = TIFFOpen(ours.c_str(), "r");
                ASSERT_TRUE(tif);
                TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
                // EXPECT rather than ASSERT, so a failure here still reaches TIFFClose. With two
                // strips or fewer the parallel path would hardly be exercised.
                EXPECT_GT(TIFFNumberOfStrips(tif), 2u);
                TIFFClose(tif);
            }
            t::TiffSpec spec;
            spec.width = std::uint32_t(w);
            spec.height = std::uint32_t(h);
            spec.spp = info->samplesPerPixel;
            spec.bps = info->bitsPerSample;
            spec.photometric = info->photometric;
            spec.compression = std::uint16_t(compression);
            // Fixed rather than read back, so the encoder has to use horizontal prediction in
            // every case for the files to match.
            spec.predictor = PREDICTOR_HORIZONTAL;
            spec.rowsPerStrip = rowsPerStrip;
            spec.extraSamples = info->extraSamples;
            spec.icc = info->icc;
            std::vector<std::uint8_t> samples;
            // The writer takes raw bytes: 16-bit samples are expanded by words, 8-bit ones become
            // one byte each.
            if (info->bitsPerSample == 16)
                samples = t::words(info->samples);
            else
                samples.assign(info->samples.begin(), info->samples.end());
            ASSERT_TRUE(t::writeTiff(plain, spec, samples));

            const auto a = t::readBytes(ours), b = t::readBytes(plain);
            // Sizes are compared first for a readable message; the contents go through a bool so a
            // mismatch does not print both vectors.
            ASSERT_EQ(a.size(), b.size());
            EXPECT_TRUE(a == b);
        }
    }
}
