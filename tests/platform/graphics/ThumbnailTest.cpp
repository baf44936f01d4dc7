/*
 * Checks makeThumbnail for its pixels, its choice among the pictures in a TIFF, its behaviour on
 * damaged data and its memory use. For pixels, a patterned file is written in each layout and the
 * result compared with a reference that decodes the whole picture first. For the choice, each
 * directory is a flat colour, so one pixel tells which was read. Damaged files are made by
 * cutting, overwriting or hand-building bytes, and memory is read from the Linux process status.
 * Each test has its own temporary directory, and cases within a test may overwrite one file, so a
 * file has to be used before the next case is written.
 */
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageFile.h"
#include "platform/graphics/ImageThumbnail.h"

#include "platform/graphics/FileFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <zlib.h>

using namespace derodedo::gfx;
using derodedo::testing::TempDir;
namespace t = derodedo::testing;

namespace {

// The thumbnail as it was made before rows were streamed: the whole picture
// decoded, then drawn into the thumbnail with low interpolation.
ImageRef wholeDecodeThumbnail(const std::filesystem::path& path, int maxDim) {
    // The reference follows the plain path. A file that does not decode gives null, and the caller
    // stops there.
    ImageRef image = decodeImageFile(path);
    if (!image) return nullptr;
    std::size_t w = image->width(), h = image->height();
    const std::size_t longer = std::max(w, h);
    // Smaller pictures keep their size, so a thumbnail is never an enlargement.
    if (longer > static_cast<std::size_t>(maxDim)) {
        const double s = static_cast<double>(maxDim) / static_cast<double>(longer);
        // For 301 × 203 and a limit of 64 the scale is 0.2126, giving 64 × 43. The lower bound of
        // 1 matters for narrow pictures: 1000 × 1 would otherwise round to a height of 0.
        w = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(w) * s)));
        h = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(h) * s)));
    }
    ColorSpaceRef space = image->colorSpace();
    // The target context is RGB, so gray and CMYK pictures go to sRGB, while an RGB picture keeps
    // its own space and profile.
    if (space->model() != ColorModel::rgb) space = ColorSpace::sRGB();
    auto ctx = BitmapContext::create(w, h, PixelFormat{8, 32, AlphaInfo::premultipliedLast, ByteOrder::defaultOrder},
                                     space);
    ctx->setInterpolation(Interpolation::low);
    ctx->drawWhole(*image, Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
    return ctx->snapshot();
}

// Finds the largest gap between two bytes at the same place. Both pictures must have the same size
// and four bytes a pixel. Each is walked by its own row length, since their padding may differ.
int largestDifference(const Image& a, const Image& b) {
    int most = 0;
    for (std::size_t y = 0; y < a.height(); ++y)
        for (std::size_t i = 0; i < a.width() * 4; ++i)
            most = std::max(most, std::abs(a.bytes()[y * a.bytesPerRow() + i] - b.bytes()[y * b.bytesPerRow() + i]));
    return most;
}

// Samples with structure on every axis (stripes a few rows and columns wide),
// so a row or column out of place shows after averaging. `limit` is 2, 16,
// 256 or 65536.
std::vector<std::uint8_t> structured(std::size_t w, std::size_t h, int spp, std::uint32_t limit) {
    // Only the limit 65536 needs two bytes a sample, written in the host's order; the others put
    // one sample in each byte, even for 1-bit values.
    const bool wide = limit > 256;
    std::vector<std::uint8_t> out(w * h * spp * (wide ? 2 : 1));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                double v;
                // The first component has stripes three rows high, the second stripes five columns
                // wide, and the third diagonal bands at 0, 0.4 and 0.8. The slow ramps added to
                // the first two also tell one stripe from another of the same kind.
                switch (c % 3) {
                case 0: v = ((y / 3) % 2 ? 0.85 : 0.1) + 0.05 * double(x) / double(w); break;
                case 1: v = ((x / 5) % 2 ? 0.7 : 0.2) + 0.1 * double(y) / double(h); break;
                default: v = ((x + 2 * y) / 7 % 3) / 2.5; break;
                }
                // The fourth component runs from 0.35 to just under 0.95 across the diagonal, so
                // it is never zero and the colours keep some weight wherever it serves as alpha.
                if (c == 3 && spp == 4) v = 0.35 + 0.6 * double(x + y) / double(w + h);  // alpha when there is one
                // Scaling by limit - 1 and rounding keeps the result below the limit: with a limit
                // of 2, 0.85 becomes 1 and 0.1 becomes 0.
                const auto s = static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * (limit - 1) + 0.5);
                const std::size_t i = (y * w + x) * spp + c;
                if (wide) {
                    const auto s16 = static_cast<std::uint16_t>(s);
                    std::memcpy(&out[i * 2], &s16, 2);
                } else {
                    out[i] = static_cast<std::uint8_t>(s);
                }
            }
    return out;
}

// Packs samples below 2^bits, one a byte, into rows of `bits`-bit samples.
std::vector<std::uint8_t> packed(const std::vector<std::uint8_t>& v, std::size_t rowSamples, int bits) {
    // Each row starts on a fresh byte: 301 one-bit samples take 38 bytes and leave three zero bits
    // at the end. rowSamples must divide the number of samples.
    const std::size_t rowBytes = (rowSamples * bits + 7) / 8, rows = v.size() / rowSamples;
    std::vector<std::uint8_t> out(rowBytes * rows, 0);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < rowSamples; ++x) {
            const std::size_t bit = x * bits;
            // The first sample goes into the high bits. With 4-bit samples, sample 0 is shifted by
            // 4 and sample 1 by 0. The depth must divide 8, since a sample is never split over two
            // bytes.
            out[y * rowBytes + bit / 8] |= static_cast<std::uint8_t>(v[y * rowSamples + x] << (8 - bits - bit % 8));
        }
    return out;
}

// Builds a TIFF colour map: n reds, then n greens, then n blues, each 16 bits. Red climbs, green
// falls and blue jumps about, so a wrong index or swapped planes change the colour. For 4 bits,
// the red steps are 65535 / 15 = 4369.
std::vector<std::uint16_t> grayRamp(int bits) {
    const std::size_t n = std::size_t{1} << bits;
    std::vector<std::uint16_t> map(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        map[i] = static_cast<std::uint16_t>(i * 65535 / (n - 1));
        map[n + i] = static_cast<std::uint16_t>(65535 - i * 65535 / (n - 1));
        map[2 * n + i] = static_cast<std::uint16_t>((i * 40503) & 0xFFFF);
    }
    return map;
}

// One directory of a test TIFF, filled with a single colour. An empty profile means that no ICC
// tag is written.
struct Page {
    std::uint32_t width = 0, height = 0;
    std::uint32_t subfileType = 0;
    std::array<std::uint8_t, 3> rgb{};
    std::uint16_t subIFDs = 0;  // how many of the directories written next are this one's SubIFDs
    std::vector<std::uint8_t> icc;
    bool gray = false;  // one sample, the first of rgb
};

Page page(std::uint32_t w, std::uint32_t h, std::uint32_t subfileType, std::array<std::uint8_t, 3> rgb,
          std::uint16_t subIFDs = 0) {
    Page p;
    p.width = w;
    p.height = h;
    p.subfileType = subfileType;
    p.rgb = rgb;
    p.subIFDs = subIFDs;
    return p;
}

// The file gets one sample a pixel, so only the first of the three values counts.
Page grayPage(std::uint32_t w, std::uint32_t h, std::uint32_t subfileType, std::array<std::uint8_t, 3> rgb) {
    Page p = page(w, h, subfileType, rgb);
    p.gray = true;
    return p;
}

// Flat 8-bit directories, LZW, written in order.
bool writePages(const std::filesystem::path& path, const std::vector<Page>& pages) {
    // Each entry in the list becomes one directory, in order. The first failure stops the row
    // writing and carries through to the result, but the file is still closed.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    bool ok = true;
    for (const Page& p : pages) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, p.subfileType);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        const int spp = p.gray ? 1 : 3;
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        if (!p.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(p.icc.size()), p.icc.data());
        // libtiff takes a count with zero offsets here, then hangs that many of the following
        // directories below this one and fills in their offsets itself. Those directories do not
        // join the main chain, so a page with subIFDs = 2 must be followed by its two children.
        std::vector<toff_t> placeholders(p.subIFDs, 0);
        if (p.subIFDs) TIFFSetField(t, TIFFTAG_SUBIFD, p.subIFDs, placeholders.data());
        std::vector<std::uint8_t> row(static_cast<std::size_t>(p.width) * spp);
        // Copies one or three values for each pixel, so a gray page takes just the first.
        for (std::size_t x = 0; x < p.width; ++x) std::copy_n(p.rgb.begin(), spp, row.begin() + x * spp);
        for (std::uint32_t y = 0; y < p.height && ok; ++y) ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
        ok = ok && TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return ok;
}

// The pixel in the middle of a thumbnail.
std::array<int, 4> middle(const Image& image) {
    // Assumes four bytes a pixel. In a flat picture the centre is as far as possible from any
    // effect at the edges.
    const std::uint8_t* p = image.bytes() + image.height() / 2 * image.bytesPerRow() + image.width() / 2 * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::optional<long> statusKilobytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The key includes its colon, as in "VmRSS:". What follows it is spaces, a number and a unit;
    // stol skips the spaces and stops at the unit. A missing file or key gives nullopt.
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return std::nullopt;
}

}  // namespace

// Rows averaged as they are decoded give the thumbnail the whole decode gave:
// every layout, strips and tiles, planes, profiles, and pictures large enough
// to be read in bands on several threads.
TEST(Thumbnail, StreamedRowsMatchTheWholeDecode) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path&)> write;
        int maxDim = 64;
    };
    // Returns a function that writes the file later, when its case runs. The captures are by value
    // because that function outlives this call.
    auto tiff = [](std::uint32_t w, std::uint32_t h, std::function<void(t::TiffSpec&)> f) {
        return [w, h, f](const std::filesystem::path& p) {
            t::TiffSpec s;
            s.width = w;
            s.height = h;
            // The adjustments must come before the samples are made, since the sample count and
            // depth are read from the finished spec.
            f(s);
            const int colors = s.spp;
            std::vector<std::uint8_t> samples;
            // Shallow samples are made one a byte and then packed: at 4 bits the limit is 16 and
            // two samples share a byte.
            if (s.bps < 8) {
                samples = packed(structured(w, h, colors, 1u << s.bps), static_cast<std::size_t>(w) * colors, s.bps);
            } else {
                samples = structured(w, h, colors, s.bps == 16 ? 65536 : 256);
            }
            return t::writeTiff(p, s, samples);
        };
    };
    auto png = [](std::uint32_t w, std::uint32_t h, int colorType, int depth, bool interlaced = false) {
        return [=](const std::filesystem::path& p) {
            t::PngSpec s;
            s.width = w;
            s.height = h;
            s.colorType = colorType;
            s.bitDepth = depth;
            s.interlaced = interlaced;
            // Samples a pixel for each colour type. A palette picture has one, the index.
            int spp = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE ? 1
                      : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                               ? 2
                      : colorType == PNG_COLOR_TYPE_RGB                                      ? 3
                                                                                             : 4;
            // Sixteen entries are enough for 4-bit indices. Alpha falls from 255 to 120, so
            // transparency varies but no entry disappears.
            if (colorType == PNG_COLOR_TYPE_PALETTE) {
                for (int i = 0; i < 16; ++i)
                    s.palette.push_back(png_color{std::uint8_t(i * 17), std::uint8_t(255 - i * 13), std::uint8_t(i * 91)});
                for (int i = 0; i < 16; ++i) s.paletteAlpha.push_back(std::uint8_t(255 - i * 9));
            }
            // The limit is the number of levels at the given depth: 4 for 2 bits and 256 for 8.
            auto v = structured(w, h, spp, depth == 16 ? 65536 : 1u << std::min(depth, 8));
            if (depth == 16)  // PNG rows hold big-endian samples
                for (std::size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
            if (depth < 8) v = packed(v, static_cast<std::size_t>(w) * spp, depth);
            return t::writePng(p, s, v);
        };
    };
    // One of the cases below captures this by reference, so it must outlive the loop that runs
    // them.
    const auto wide = t::wideRGBProfile("Wide test RGB");
    // The sizes are awkward on purpose of coverage: 301 columns onto 64 means about 4.7 source
    // columns for each thumbnail pixel, so averaging has to split pixels between neighbours. Strip
    // heights such as 7 or 5 likewise end in the middle of a thumbnail row, so a partial sum must
    // carry over from one strip to the next.
    const std::vector<Case> cases = {
        {"TIFF 8-bit RGB, LZW, 7-row strips", tiff(301, 203, [](auto& s) { s.compression = COMPRESSION_LZW; s.rowsPerStrip = 7; })},
        {"TIFF 16-bit RGB, LZW with predictor", tiff(301, 203, [](auto& s) {
             s.bps = 16; s.compression = COMPRESSION_LZW; s.predictor = 2; s.rowsPerStrip = 5; })},
        {"TIFF 16-bit RGB, uncompressed, one strip", tiff(203, 301, [](auto& s) { s.bps = 16; })},
        {"TIFF 16-bit RGB, tiles", tiff(301, 203, [](auto& s) {
             // 301 × 203 needs five tiles across and seven down. The last column and row are only
             // partly covered by the picture, and the rest must not enter the average.
             s.bps = 16; s.compression = COMPRESSION_LZW; s.tileWidth = 64; s.tileLength = 32; })},
        {"TIFF 8-bit RGB, planes in strips", tiff(301, 203, [](auto& s) {
             // With separate planes the red, green and blue of one row lie in three different
             // strips, which have to be brought together before averaging.
             s.planar = PLANARCONFIG_SEPARATE; s.compression = COMPRESSION_LZW; s.rowsPerStrip = 4; })},
        {"TIFF 16-bit RGB, planes in tiles", tiff(150, 77, [](auto& s) {
             s.bps = 16; s.planar = PLANARCONFIG_SEPARATE; s.tileWidth = 32; s.tileLength = 16; })},
        {"TIFF 8-bit gray", tiff(301, 203, [](auto& s) { s.spp = 1; s.photometric = PHOTOMETRIC_MINISBLACK; s.rowsPerStrip = 3; })},
        {"TIFF 16-bit gray, deflate", tiff(301, 203, [](auto& s) {
             s.spp = 1; s.bps = 16; s.photometric = PHOTOMETRIC_MINISBLACK; s.compression = COMPRESSION_ADOBE_DEFLATE; })},
        {"TIFF 1-bit min-is-white", tiff(301, 203, [](auto& s) {
             s.spp = 1; s.bps = 1; s.photometric = PHOTOMETRIC_MINISWHITE; s.rowsPerStrip = 9; })},
        {"TIFF 4-bit palette", tiff(301, 203, [](auto& s) {
             s.spp = 1; s.bps = 4; s.photometric = PHOTOMETRIC_PALETTE; s.colormap = grayRamp(4); s.rowsPerStrip = 8; })},
        {"TIFF 8-bit palette", tiff(301, 203, [](auto& s) {
             s.spp = 1; s.bps = 8; s.photometric = PHOTOMETRIC_PALETTE; s.colormap = grayRamp(8); s.compression = COMPRESSION_LZW; })},
        {"TIFF 8-bit RGBA premultiplied", tiff(301, 203, [](auto& s) {
             s.spp = 4; s.extraSamples = {EXTRASAMPLE_ASSOCALPHA}; s.rowsPerStrip = 6; })},
        {"TIFF 16-bit RGBA straight, tiles", tiff(301, 203, [](auto& s) {
             s.spp = 4; s.bps = 16; s.extraSamples = {EXTRASAMPLE_UNASSALPHA}; s.tileWidth = 48; s.tileLength = 48; })},
        {"TIFF 8-bit CMYK", tiff(301, 203, [](auto& s) { s.spp = 4; s.photometric = PHOTOMETRIC_SEPARATED; s.rowsPerStrip = 10; })},
        {"TIFF 16-bit CMYK, LZW", tiff(301, 203, [](auto& s) {
             s.spp = 4; s.bps = 16; s.photometric = PHOTOMETRIC_SEPARATED; s.compression = COMPRESSION_LZW; })},
        {"TIFF 8-bit RGB, JPEG strips", tiff(301, 203, [](auto& s) { s.compression = COMPRESSION_JPEG; s.rowsPerStrip = 16; })},
        {"TIFF 8-bit YCbCr JPEG, subsampled", [](const std::filesystem::path& p) {
             // Written by hand because the JPEG codec needs its own settings in a certain order:
             // the colour mode below is known only once the compression has been set.
             TIFF* t = TIFFOpen(p.c_str(), "w");
             if (!t) return false;
             TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 301);
             TIFFSetField(t, TIFFTAG_IMAGELENGTH, 203);
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
             TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
             TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
             TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
             TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
             // Lets libtiff take RGB rows and do the conversion to YCbCr and the 2 × 2 subsampling
             // itself.
             TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
             // With 2 × 2 subsampling a JPEG block covers 16 rows, and the strip height must be a
             // multiple of that.
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32);
             const auto v = structured(301, 203, 3, 256);
             bool ok = true;
             for (std::uint32_t y = 0; y < 203 && ok; ++y)
                 ok = TIFFWriteScanline(t, const_cast<std::uint8_t*>(&v[y * 301 * 3]), y, 0) == 1;
             ok = ok && TIFFWriteDirectory(t);
             TIFFClose(t);
             return ok;
         }},
        {"TIFF 16-bit RGB, big-endian", tiff(301, 203, [](auto& s) { s.bps = 16; s.bigEndian = true; s.rowsPerStrip = 6; })},
        {"TIFF 16-bit RGB with a profile", tiff(301, 203, [&wide](auto& s) {
             s.bps = 16; s.icc = wide; s.rowsPerStrip = 11; })},
        {"TIFF 8-bit CIELab (libtiff's RGBA reader)", tiff(301, 203, [](auto& s) {
             s.photometric = PHOTOMETRIC_CIELAB; s.rowsPerStrip = 13; })},
        {"TIFF 8-bit CIELab tiles (libtiff's RGBA reader)", tiff(301, 203, [](auto& s) {
             s.photometric = PHOTOMETRIC_CIELAB; s.tileWidth = 64; s.tileLength = 32; })},
        {"TIFF smaller than the thumbnail", tiff(50, 40, [](auto& s) { s.bps = 16; s.rowsPerStrip = 3; })},
        {"TIFF 16-bit RGB, in bands on several threads", tiff(1500, 900, [](auto& s) {
             s.bps = 16; s.compression = COMPRESSION_LZW; s.predictor = 2; s.rowsPerStrip = 7; }), 320},
        {"TIFF 8-bit RGBA tiles, in bands on several threads", tiff(1400, 1000, [](auto& s) {
             s.spp = 4; s.extraSamples = {EXTRASAMPLE_UNASSALPHA}; s.tileWidth = 64; s.tileLength = 48; }), 320},
        {"TIFF 8-bit gray, planes in strips, in bands", tiff(1200, 1100, [](auto& s) {
             // Two samples a pixel, gray and its alpha, each in a plane of its own.
             s.spp = 2; s.photometric = PHOTOMETRIC_MINISBLACK; s.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
             s.planar = PLANARCONFIG_SEPARATE; s.compression = COMPRESSION_LZW; s.rowsPerStrip = 5; }), 300},
        {"PNG 8-bit gray", png(301, 203, PNG_COLOR_TYPE_GRAY, 8)},
        {"PNG 16-bit gray", png(301, 203, PNG_COLOR_TYPE_GRAY, 16)},
        {"PNG 2-bit gray", png(301, 203, PNG_COLOR_TYPE_GRAY, 2)},
        {"PNG 8-bit RGB", png(203, 301, PNG_COLOR_TYPE_RGB, 8)},
        {"PNG 16-bit RGB", png(301, 203, PNG_COLOR_TYPE_RGB, 16)},
        {"PNG 8-bit RGBA", png(301, 203, PNG_COLOR_TYPE_RGBA, 8)},
        {"PNG 16-bit gray + alpha", png(301, 203, PNG_COLOR_TYPE_GRAY_ALPHA, 16)},
        {"PNG 4-bit palette with transparency", png(301, 203, PNG_COLOR_TYPE_PALETTE, 4)},
        {"PNG 16-bit RGB, interlaced", png(301, 203, PNG_COLOR_TYPE_RGB, 16, true)},
        {"PNG 8-bit RGBA, large", png(1300, 900, PNG_COLOR_TYPE_RGBA, 8), 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first three letters of the case's name choose the file name, so PNG cases have to
        // begin with "PNG".
        const auto path = dir / (std::string(c.name).substr(0, 3) == "PNG" ? "x.png" : "x.tif");
        ASSERT_TRUE(c.write(path));
        // The reference comes from the same file, so losses from writing, such as JPEG's, affect
        // both sides alike and do not count as a difference.
        const ImageRef before = wholeDecodeThumbnail(path, c.maxDim);
        ASSERT_TRUE(before);
        const auto now = makeThumbnail(path, c.maxDim);
        ASSERT_TRUE(now.image);
        EXPECT_EQ(now.status, 0);
        EXPECT_TRUE(now.opened);
        EXPECT_EQ(now.image->width(), before->width());
        EXPECT_EQ(now.image->height(), before->height());
        EXPECT_EQ(now.image->alphaInfo(), AlphaInfo::premultipliedLast);
        EXPECT_EQ(now.image->bitsPerComponent(), 8u);
        // The space is compared as well because close bytes in a different space would still show
        // different colours.
        EXPECT_EQ(now.image->colorSpace()->name(), before->colorSpace()->name());
        // One level is left for rounding, as the two paths may add up their averages in a
        // different order.
        EXPECT_LE(largestDifference(*now.image, *before), 1);
    }
}

// A TIFF's reduced-resolution copies of its picture: the smallest that still
// covers the thumbnail is read, and nothing else that follows the picture is
// taken for one.
TEST(Thumbnail, ReducedResolutionCopies) {
    TempDir dir;
    // Each directory in a case has a colour that tells it apart from the one expected, so the
    // middle pixel shows what was read.
    const std::array<std::uint8_t, 3> red{200, 30, 30}, green{30, 200, 30}, blue{30, 30, 200}, gray{90, 90, 90};
    constexpr std::uint32_t reduced = FILETYPE_REDUCEDIMAGE;
    struct Case {
        const char* name;
        std::vector<Page> pages;
        int maxDim;
        std::array<std::uint8_t, 3> want;
    };
    const Page main = page(1200, 800, 0, red);
    // At 320 the thumbnail is 320 × 213: the 600 × 400 copy covers it and the 300 × 200 one does
    // not, hence green. At 300 it is 300 × 200, which the smaller copy just covers, hence blue. At
    // 700 neither is enough and the picture itself is read. A 600 × 300 copy is 2:1 where the
    // picture is 3:2, so its shape rules it out.
    const std::vector<Case> cases = {
        {"the smallest copy at least the thumbnail's size",
         {main, page(600, 400, reduced, green), page(300, 200, reduced, blue)}, 320, green},
        {"a copy exactly the thumbnail's size", {main, page(600, 400, reduced, green), page(300, 200, reduced, blue)}, 300, blue},
        {"copies smaller than the thumbnail", {main, page(600, 400, reduced, green)}, 700, red},
        {"a copy in a SubIFD", {page(1200, 800, 0, red, 2), page(600, 400, reduced, green), page(240, 160, reduced, blue)}, 320, green},
        {"a transparency mask is no copy",
         {page(1200, 800, 0, red, 2), page(600, 400, reduced, green), page(300, 200, reduced | FILETYPE_MASK, gray)}, 250, green},
        {"a page is no copy, nor what follows it",
         {main, page(600, 400, FILETYPE_PAGE, gray), page(300, 200, reduced, blue)}, 200, red},
        {"a copy of another shape is no copy", {main, page(600, 300, reduced, gray)}, 320, red},
        {"an unmarked picture is no copy", {main, page(600, 400, 0, gray)}, 320, red},
        {"a gray copy of a colour picture is no copy", {main, grayPage(600, 400, reduced, gray)}, 320, red},
        {"a first picture that is itself reduced is read as it is",
         {page(1200, 800, reduced, red), page(600, 400, reduced, gray)}, 320, red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "x.tif";
        ASSERT_TRUE(writePages(path, c.pages));
        const auto thumb = makeThumbnail(path, c.maxDim);
        ASSERT_TRUE(thumb.image);
        // Always the size of the picture's own thumbnail.
        const double s = std::min(1.0, c.maxDim / 1200.0);
        EXPECT_EQ(thumb.image->width(), static_cast<std::size_t>(std::lround(1200 * s)));
        EXPECT_EQ(thumb.image->height(), static_cast<std::size_t>(std::lround(800 * s)));
        const auto p = middle(*thumb.image);
        // Exact equality is fair here, since averaging equal values gives the same value and no
        // colour conversion takes place.
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{c.want[0], c.want[1], c.want[2], 255}));
    }

    // A copy without a profile shows in the picture's colour space.
    const auto wide = t::wideRGBProfile("Wide test RGB");
    Page tagged = main;
    tagged.icc = wide;
    ASSERT_TRUE(writePages(dir / "tagged.tif", {tagged, page(600, 400, reduced, green)}));
    const auto thumb = makeThumbnail(dir / "tagged.tif", 320);
    ASSERT_TRUE(thumb.image);
    // Green is still exactly 200, so the copy's numbers were taken as already being in the
    // picture's space and not converted into it from sRGB.
    EXPECT_EQ(middle(*thumb.image)[1], 200);
    EXPECT_EQ(thumb.image->colorSpace()->name(), "Wide test RGB");

    // A copy whose pixels do not decode leaves the picture itself.
    ASSERT_TRUE(writePages(dir / "bad.tif", {main, page(600, 400, reduced, green)}));
    // The bytes are changed in memory and written back only after libtiff has closed the file.
    auto bytes = t::readBytes(dir / "bad.tif");
    {
        TIFF* tif = TIFFOpen((dir / "bad.tif").c_str(), "r");
        // Directory 1 is the reduced copy; directory 0, the picture, stays intact.
        ASSERT_TRUE(tif && TIFFSetDirectory(tif, 1));
        for (tstrile_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            // Offset and length mark one strip's compressed data, so the overwriting leaves the
            // directories readable. The copy still looks suitable and fails only once its pixels
            // are decoded.
            const auto at = TIFFGetStrileOffset(tif, s), n = TIFFGetStrileByteCount(tif, s);
            for (std::uint64_t i = 0; i < n; ++i) bytes[at + i] = static_cast<std::uint8_t>(0xFF - i);
        }
        TIFFClose(tif);
    }
    t::writeBytes(dir / "bad.tif", bytes);
    const auto fallback = makeThumbnail(dir / "bad.tif", 320);
    ASSERT_TRUE(fallback.image);
    // Red is 200 in the picture and 30 in the copy, so this tells which was shown.
    EXPECT_EQ(middle(*fallback.image)[0], red[0]);
}

// Truncated, garbled and hostile files give no thumbnail, quietly, and keep
// the outcome's fields.
TEST(Thumbnail, DamagedFilesFailCleanly) {
    TempDir dir;
    t::TiffSpec strips;
    strips.width = strips.height = 96;
    strips.bps = 16;
    strips.compression = COMPRESSION_LZW;
    strips.rowsPerStrip = 8;
    ASSERT_TRUE(t::writeTiff(dir / "strips.tif", strips, structured(96, 96, 3, 65536)));
    // The copy keeps the size, depth and compression, so the variants differ just in tiling here
    // and in compression below.
    t::TiffSpec tiles = strips;
    tiles.tileWidth = tiles.tileLength = 32;
    ASSERT_TRUE(t::writeTiff(dir / "tiles.tif", tiles, structured(96, 96, 3, 65536)));
    t::TiffSpec plain = strips;
    plain.compression = COMPRESSION_NONE;
    ASSERT_TRUE(t::writeTiff(dir / "plain.tif", plain, structured(96, 96, 3, 65536)));
    t::PngSpec png;
    png.width = png.height = 96;
    png.colorType = PNG_COLOR_TYPE_RGBA;
    ASSERT_TRUE(t::writePng(dir / "rows.png", png, structured(96, 96, 4, 256)));
    png.interlaced = true;
    ASSERT_TRUE(t::writePng(dir / "interlaced.png", png, structured(96, 96, 4, 256)));

    for (const char* name : {"strips.tif", "tiles.tif", "plain.tif", "rows.png", "interlaced.png"}) {
        SCOPED_TRACE(name);
        const bool isPng = std::string(name).ends_with(".png");
        const auto whole = t::readBytes(dir / name);
        // The undamaged file has to work first, or the failures after cutting would prove nothing.
        ASSERT_TRUE(makeThumbnail(dir / name, 32).image);
        // 9 bytes keep just the 8-byte TIFF header or PNG signature and one byte more, and the
        // later cuts go deeper into the file. Leaving out the last 30 bytes of a PNG removes the
        // 12-byte end chunk and reaches into the chunk before it.
        for (std::size_t keep : {std::size_t{9}, std::size_t{40}, whole.size() / 3, whole.size() / 2,
                                 whole.size() - 30}) {
            // The file name has no extension, so the format named in the expected reason has to
            // come from the content.
            t::writeBytes(dir / "cut", std::vector<std::uint8_t>(whole.begin(), whole.begin() + keep));
            const auto cut = makeThumbnail(dir / "cut", 32);
            EXPECT_FALSE(cut.image) << "cut to " << keep;
            // The cut file exists and can be read, so it counts as opened even though no picture
            // comes of it.
            EXPECT_TRUE(cut.opened);
            EXPECT_EQ(cut.status, -4);
            EXPECT_EQ(noThumbnailReason(cut), isPng ? "its PNG data could not be decoded"
                                                    : "its TIFF data could not be decoded");
        }
        auto noisy = whole;
        // The first 16 bytes stay, which covers the TIFF header, or the PNG signature with the
        // length and type of its first chunk, so the format is still recognised. The noise comes
        // from a formula and is the same on every run.
        for (std::size_t i = 16; i < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>(i * 131 + 7);
        t::writeBytes(dir / "noisy", noisy);
        const auto garbled = makeThumbnail(dir / "noisy", 32);  // may or may not decode; must not crash
        // Either outcome is accepted, but status and picture must agree: 0 with a picture, -4
        // without one.
        EXPECT_EQ(garbled.status, garbled.image ? 0 : -4);
    }

    // Headers that promise enormous pictures over a few bytes of data.
    auto tiffHeader = [](std::uint32_t w, std::uint32_t h, std::uint16_t compression, std::uint32_t rowsPerStrip) {
        std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
        auto u16 = [&](std::uint16_t v) { b.push_back(std::uint8_t(v)); b.push_back(std::uint8_t(v >> 8)); };
        auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); };
        // An entry is always 12 bytes. A 16-bit value may be written as 32 bits here because in
        // little-endian order its low bytes come first.
        auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
            u16(tag); u16(type); u32(count); u32(value);
        };
        // This count must equal the number of entries that follow, and TIFF wants those in
        // ascending order of tag.
        u16(9);
        entry(256, 4, 1, w);
        entry(257, 4, 1, h);
        entry(258, 3, 1, 8);
        entry(259, 3, 1, compression);
        entry(262, 3, 1, 1);
        entry(273, 4, 1, 200);
        entry(277, 3, 1, 1);
        entry(278, 4, 1, rowsPerStrip);
        entry(279, 4, 1, 64);
        u32(0);
        // The directory ends at 8 + 2 + 9 * 12 + 4 = 122, clear of the strip, which starts at 200
        // and has 64 bytes. Filling up to 264 therefore makes the strip lie wholly in the file.
        b.resize(264, 0x55);
        return b;
    };
    struct Hostile {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // At one byte a pixel the first entry claims 10^10 bytes and the next two 1.6 * 10^9 each,
    // over 64 bytes of data. The last two put the whole size into one dimension, so checking only
    // the width or only the height would miss one of them.
    const std::vector<Hostile> hostile = {
        {"100000 × 100000", tiffHeader(100000, 100000, COMPRESSION_NONE, 100000)},
        {"40000 × 40000 uncompressed", tiffHeader(40000, 40000, COMPRESSION_NONE, 40000)},
        {"40000 × 40000 LZW", tiffHeader(40000, 40000, COMPRESSION_LZW, 40000)},
        {"2^31 rows of one pixel", tiffHeader(1, 0x7FFFFFFF, COMPRESSION_LZW, 0x7FFFFFFF)},
        {"one row of 2^24 + 1 pixels", tiffHeader((1u << 24) + 1, 1, COMPRESSION_LZW, 1)},
    };
    for (const auto& h : hostile) {
        t::writeBytes(dir / "hostile.tif", h.bytes);
        const auto thumb = makeThumbnail(dir / "hostile.tif", 320);
        EXPECT_FALSE(thumb.image) << h.name;
        EXPECT_EQ(thumb.status, -4) << h.name;
    }
    // A PNG whose header claims 40000 × 40000 gray pixels but holds four rows.
    auto chunk = [](std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
        out.insert(out.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
    };
    {
        const std::uint32_t side = 40000;
        std::vector<std::uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        chunk(f, "IHDR", {std::uint8_t(side >> 24), std::uint8_t(side >> 16), std::uint8_t(side >> 8), std::uint8_t(side),
                          std::uint8_t(side >> 24), std::uint8_t(side >> 16), std::uint8_t(side >> 8), std::uint8_t(side),
                          8, 0, 0, 0, 0});
        // Each PNG row starts with a filter byte, hence side + 1. Four rows make 160004 bytes
        // before compression.
        std::vector<std::uint8_t> raw((side + 1) * 4, 0), packedRows(compressBound(uLong(raw.size())));
        // On input this is the room available and on output the length used, so the buffer has to
        // be trimmed before it goes into the chunk.
        uLongf len = packedRows.size();
        compress(packedRows.data(), &len, raw.data(), uLong(raw.size()));
        packedRows.resize(len);
        chunk(f, "IDAT", packedRows);
        chunk(f, "IEND", {});
        t::writeBytes(dir / "hostile.png", f);
        const auto thumb = makeThumbnail(dir / "hostile.png", 320);
        // The chunks and checksums are well formed, so the failure has to come from the rows that
        // are missing.
        EXPECT_FALSE(thumb.image);
        EXPECT_EQ(thumb.status, -4);
    }
    // A missing file is told apart by the opened flag, and a directory by a status different from
    // that of undecodable data.
    EXPECT_FALSE(makeThumbnail(dir / "missing.tif", 320).opened);
    EXPECT_EQ(makeThumbnail(dir.path(), 320).status, -3);
}

// A picture far larger than its thumbnail is never in memory: the peak while
// thumbnailing stays far below the picture's decoded size.
TEST(Thumbnail, LargePicturesAreNeverDecodedWhole) {
    TempDir dir;
    // 8000 * 6000 pixels are 96 MB at 16-bit gray and 144 MB at 8-bit RGB, far above what the
    // thumbnail itself needs.
    constexpr std::uint32_t W = 8000, H = 6000;
    std::vector<std::uint8_t> row(W * 2);
    {
        TIFF* t = TIFFOpen((dir / "big.tif").c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        // The file is written from one reused row, so the test does not hold the whole picture
        // either. The upper half is dark and the lower half bright.
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                const auto v = static_cast<std::uint16_t>(y < H / 2 ? 12000 : 52000);
                std::memcpy(&row[x * 2], &v, 2);
            }
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        TIFFClose(t);
    }
    {
        std::FILE* f = std::fopen((dir / "big.png").c_str(), "wb");
        ASSERT_TRUE(f);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        // The lowest real compression level keeps the writing of 144 MB quick.
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<std::uint8_t> rgb(W * 3);
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = x < W / 2 ? 40 : 220;
            png_write_row(png, rgb.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    for (const char* name : {"big.tif", "big.png"}) {
        SCOPED_TRACE(name);
        // Writing 5 resets the peak resident size to the present one.
        std::ofstream reset("/proc/self/clear_refs");
        // The flush sends the request to the kernel before the sizes are read. Without it the text
        // could wait in the stream's buffer and the peak would still include the writing of the
        // files.
        reset << "5" << std::flush;
        // The present size is the baseline, so memory the process already holds is not charged to
        // the thumbnail.
        const auto before = statusKilobytes("VmRSS:");
        if (!reset || !before) GTEST_SKIP() << "the peak resident size cannot be reset here";
        const auto thumb = makeThumbnail(dir / name, 320);
        // The highest resident size since the reset. Its growth must stay below 24 * 1024 kB, a
        // quarter of the decoded TIFF and a sixth of the decoded PNG.
        const auto peak = statusKilobytes("VmHWM:");
        ASSERT_TRUE(thumb.image);
        EXPECT_EQ(thumb.image->width(), 320u);
        // 6000 * 320 / 8000 = 240, so the size is exact and needs no rounding.
        EXPECT_EQ(thumb.image->height(), 240u);
        // 96 MB (TIFF) and 144 MB (PNG) decoded.
        EXPECT_LT(*peak - *before, 24 * 1024);
    }
}
