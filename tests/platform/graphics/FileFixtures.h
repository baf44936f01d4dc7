/*
 * Turns raw sample bytes into small image files and colour profiles for tests. Each format pairs a
 * spec struct, whose defaults already describe a tiny picture, with a writer that takes a path,
 * the spec and the samples. The writers do not compare the length of the samples with the spec, so
 * the two must agree. Profile builders return plain bytes, which go into the icc field of any
 * spec. No state is shared between calls, and a writer closes its file before it returns true.
 */
#pragma once
// Files for the decoder and scan-image tests, written with libtiff, libjpeg
// and libpng directly (and ICC profiles made with LittleCMS), so the files
// under test come from code that shares nothing with the decoders.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

namespace derodedo::testing {

// Replaces an existing file. No result is returned, so a failed open or write shows only when the
// file is read.
inline void writeBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file, because the
// stream iterator then starts at its end.
inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- ICC profiles --------------------------------------------------------

inline std::vector<std::uint8_t> saveProfile(cmsHPROFILE p, const char* description) {
    // Takes over the profile handle: it is closed below, so callers must not use or close it
    // afterwards.
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only works out the size; the second fills the vector
    // allocated from it.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// A gray profile with the given gamma and a D50 white.
inline std::vector<std::uint8_t> grayProfile(double gamma, const char* description) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    // The profile keeps its own copy of the curve, so the curve can go before the profile is
    // saved.
    cmsFreeToneCurve(curve);
    return saveProfile(p, description);
}

// A wide-gamut RGB profile (Adobe RGB primaries, gamma 2.2, D65 white).
inline std::vector<std::uint8_t> wideRGBProfile(const char* description) {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    // One curve serves all three channels, so it is freed once and not per array entry.
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(g);
    return saveProfile(p, description);
}

// ---- TIFF ----------------------------------------------------------------

struct TiffSpec {
    std::uint32_t width = 4, height = 3;
    // spp counts every channel including those listed in extraSamples: RGB with alpha is spp 4 and
    // one extra sample.
    std::uint16_t spp = 3, bps = 8, photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t predictor = 1;
    std::uint32_t rowsPerStrip = 0;            // 0: the whole picture in one strip
    std::uint32_t tileWidth = 0, tileLength = 0;  // tiled when set
    std::vector<std::uint16_t> extraSamples;
    std::vector<std::uint16_t> colormap;       // 3 × 2^bps entries (red, green, blue)
    std::vector<std::uint8_t> icc;
    // Sets the byte order of the file only; 16-bit samples are still passed in host order and
    // libtiff swaps them where needed.
    bool bigEndian = false;
};

// `samples` holds the picture's samples in contiguous order (host order for
// 16 bits; packed rows for fewer than 8 bits); the writer splits them into
// planes and tiles as asked.
inline bool writeTiff(const std::filesystem::path& path, const TiffSpec& s, const std::vector<std::uint8_t>& samples) {
    // In libtiff modes the second letter is the byte order, "b" for big-endian and "l" for
    // little-endian; it does not mean binary.
    TIFF* t = TIFFOpen(path.c_str(), s.bigEndian ? "wb" : "wl");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    // The predictor tag belongs to the codec, so libtiff knows it only once a compression that
    // supports it has been set above.
    if (s.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    if (!s.extraSamples.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extraSamples.size()), s.extraSamples.data());
    if (!s.colormap.empty()) {
        // libtiff takes three separate arrays of 2^bps entries. At 8 bits the 768 entries give n =
        // 256, with red at 0, green at 256 and blue at 512.
        const std::size_t n = s.colormap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n, s.colormap.data() + 2 * n);
    }
    if (!s.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(s.icc.size()), s.icc.data());
    // Bytes per sample, 0 below 8 bits. Splitting planes and cutting tiles copy whole samples, so
    // packed samples work only as contiguous strips.
    const std::size_t B = s.bps >= 8 ? s.bps / 8 : 0;
    // Rounded up to whole bytes: 5 one-bit pixels take (5 + 7) / 8 = 1 byte, and 4 RGB pixels of 8
    // bits take 12.
    const std::size_t contigRow = (static_cast<std::size_t>(s.width) * s.spp * s.bps + 7) / 8;
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    // One plane's rows.
    auto planeRows = [&](int p) {
        if (planes == 1) return samples;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(s.width) * s.height * B);
        // Picks every spp-th sample: for plane 1 of an RGB picture, pixel 2 comes from sample 2 *
        // 3 + 1 = 7.
        for (std::size_t i = 0; i < static_cast<std::size_t>(s.width) * s.height; ++i)
            std::memcpy(&out[i * B], &samples[(i * s.spp + p) * B], B);
        return out;
    };
    const std::size_t rowBytes = planes == 1 ? contigRow : static_cast<std::size_t>(s.width) * B;
    bool ok = true;
    // tileLength must be set together with tileWidth, since the loop over ty steps by it. The TIFF
    // format wants both to be multiples of 16.
    if (s.tileWidth) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tileWidth);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tileLength);
        const std::size_t pixelBytes = planes == 1 ? s.spp * B : B;
        // The size is computed from the tags, so this has to follow the tile dimensions. With
        // separate planes it covers one plane.
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
        for (int p = 0; p < planes; ++p) {
            auto rows = planeRows(p);
            for (std::uint32_t ty = 0; ty < s.height; ty += s.tileLength)
                for (std::uint32_t tx = 0; tx < s.width; tx += s.tileWidth) {
                    // Cleared for each tile so that the part beyond the picture is zero and not
                    // left over from the previous tile. At width 20 with 16-wide tiles, the second
                    // tile has 4 real columns and 12 of padding.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t y = 0; y < s.tileLength && ty + y < s.height; ++y)
                        for (std::uint32_t x = 0; x < s.tileWidth && tx + x < s.width; ++x)
                            std::memcpy(&tile[(y * s.tileWidth + x) * pixelBytes],
                                        &rows[(ty + y) * rowBytes + (tx + x) * pixelBytes], pixelBytes);
                    // Tiles are addressed by the pixel position of their corner plus the plane. A
                    // failure is remembered in ok while the remaining tiles are still written.
                    ok &= TIFFWriteTile(t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p)) >= 0;
                }
        }
    } else {
        const std::uint32_t rps = s.rowsPerStrip ? s.rowsPerStrip : s.height;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
        for (int p = 0; p < planes; ++p) {
            // Must be a copy: libtiff may swap 16-bit samples in place in the buffer it is given,
            // and the caller's samples are const.
            auto rows = planeRows(p);
            // Strips are numbered through plane 0 first, then plane 1 and so on. With height 3 and
            // rps 2 a plane has 2 strips, so plane 1 starts at strip 2.
            std::uint32_t strip = static_cast<std::uint32_t>(p) * ((s.height + rps - 1) / rps);
            for (std::uint32_t y = 0; y < s.height; y += rps, ++strip) {
                // The last strip may be short: height 3 with rps 2 gives strips of 2 rows and 1
                // row.
                const std::uint32_t n = std::min(rps, s.height - y);
                ok &= TIFFWriteEncodedStrip(t, strip, &rows[y * rowBytes], static_cast<tmsize_t>(n * rowBytes)) >= 0;
            }
        }
    }
    // Written explicitly because TIFFClose returns nothing, so a failure there could not reach the
    // result.
    ok &= TIFFWriteDirectory(t) != 0;
    TIFFClose(t);
    return ok;
}

// Gives the host-order bytes writeTiff expects for 16-bit samples. writePng needs big-endian
// samples instead, so this does not suit it on a little-endian host.
inline std::vector<std::uint8_t> words(const std::vector<std::uint16_t>& v) {
    std::vector<std::uint8_t> out(v.size() * 2);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// ---- PNG -----------------------------------------------------------------

struct PngSpec {
    std::uint32_t width = 2, height = 2;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    // May be shorter than the palette; entries without a value are opaque.
    std::vector<std::uint8_t> paletteAlpha;  // tRNS for palette pictures
    std::vector<std::uint8_t> icc;
};

// `rows`: packed PNG rows (16-bit samples big-endian, as in the file).
inline bool writePng(const std::filesystem::path& path, const PngSpec& s, const std::vector<std::uint8_t>& rows) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must stand before the calls that write.
    // The jump ends in cleanup and a false result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.paletteAlpha.empty())
        png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
    if (!s.icc.empty())
        png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, s.icc.data(),
                     static_cast<png_uint_32>(s.icc.size()));
    // Writes the chunks that precede the picture, so palette, transparency and profile have to be
    // in info by now.
    png_write_info(png, info);
    // The row length comes from the data, not from the spec, so rows must hold exactly height
    // rows: 12 bytes for the default 2 × 2 RGB picture give 6 per row.
    const std::size_t rowBytes = rows.size() / s.height;
    std::vector<png_bytep> pointers(s.height);
    for (std::uint32_t y = 0; y < s.height; ++y) pointers[y] = const_cast<png_bytep>(&rows[y * rowBytes]);
    // Takes all rows at once because an interlaced picture is written in several passes over the
    // same rows, which libpng runs itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

// ---- JPEG ----------------------------------------------------------------

struct JpegSpec {
    std::uint32_t width = 8, height = 8;
    J_COLOR_SPACE space = JCS_RGB;  // JCS_GRAYSCALE, JCS_RGB, JCS_CMYK
    // At 100 the writer also turns chroma subsampling off.
    int quality = 100;
    bool progressive = false;
    int exifOrientation = 0;        // written in an EXIF APP1 segment when set
    std::vector<std::uint8_t> icc;
};

// The EXIF segment of a little-endian TIFF header with one IFD0 entry, the
// orientation.
inline std::vector<std::uint8_t> exifOrientationSegment(int orientation) {
    // The offset 8 counts from the "II" that starts the TIFF header, not from "Exif". The SHORT
    // value fills the low bytes of a four-byte field.
    std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD0 at 8
                                   1, 0,                                                      // one entry
                                   0x12, 0x01, 3, 0, 1, 0, 0, 0,                               // Orientation, SHORT, 1
                                   static_cast<std::uint8_t>(orientation), 0, 0, 0,            // value
                                   0, 0, 0, 0};                                                // no next IFD
    return b;
}

// `pixels` holds unpadded 8-bit rows with 1, 3 or 4 components per pixel. False means only that
// the file could not be opened: the standard libjpeg error handler ends the process on a fatal
// error.
inline bool writeJpeg(const std::filesystem::path& path, const JpegSpec& s, const std::vector<std::uint8_t>& pixels) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = s.width;
    cinfo.image_height = s.height;
    cinfo.input_components = s.space == JCS_GRAYSCALE ? 1 : s.space == JCS_CMYK ? 4 : 3;
    cinfo.in_color_space = s.space;
    // Needs the input colour space set above, and resets the other parameters, so quality,
    // sampling and progression must follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    // The default for colour stored as YCbCr shares chroma between neighbouring pixels. Factors of
    // 1 keep it per pixel, so sharp colour edges survive.
    if (s.quality >= 100) {
        for (int i = 0; i < cinfo.num_components; ++i) {
            cinfo.comp_info[i].h_samp_factor = 1;
            cinfo.comp_info[i].v_samp_factor = 1;
        }
    }
    if (s.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline, which
    // fixes the place of this block and the profile below.
    if (s.exifOrientation) {
        auto seg = exifOrientationSegment(s.exifOrientation);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, seg.data(), static_cast<unsigned>(seg.size()));
    }
    if (!s.icc.empty()) jpeg_write_icc_profile(&cinfo, s.icc.data(), static_cast<unsigned>(s.icc.size()));
    const std::size_t rowBytes = static_cast<std::size_t>(s.width) * cinfo.input_components;
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[cinfo.next_scanline * rowBytes]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the remaining data to f, so the file can be closed only afterwards.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return true;
}

}  // namespace derodedo::testing
