/*
 * Makes small pictures and a TIFF full of metadata as test input, and reads TIFF, JPEG and PNG
 * files back into plain structs that a test can compare field by field. The two picture makers ask
 * a callback for each pixel and pack the answers into rows without padding. The source TIFF takes
 * its compression, resolution and XMP from an options struct and its IPTC block from a helper.
 * Readers give nullopt for a file that cannot be opened, and defaults left in a struct stand for
 * tags the file lacks. Nothing here keeps state between calls, so the functions can be used in any
 * order.
 */
#pragma once
// Fixture pictures and files for the image codec and writer tests, made with
// libtiff, libjpeg and libpng directly so that the files under test are
// checked by code that shares nothing with the writers.

#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/Image.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace derodedo::testing {

using RGBA16 = std::array<std::uint16_t, 4>;

// A 16-bit RGBA picture, little-endian, alpha last, premultiplied unless
// `straight`.
inline gfx::ImageRef makeImage16(std::size_t w, std::size_t h, const std::function<RGBA16(std::size_t, std::size_t)>& f,
                                 gfx::ColorSpaceRef space = gfx::ColorSpace::sRGB(), bool straight = false) {
    // Four components of two bytes make eight bytes a pixel, and the row length passed to the
    // picture below, w * 8, relies on there being no padding.
    std::vector<std::uint8_t> bytes(w * h * 8);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // The callback gets the column first and then the row, with row 0 first in memory.
            RGBA16 v = f(x, y);
            for (int c = 0; c < 4; ++c) {
                // The low byte goes first whatever the host's own order, to agree with little16
                // below: 0x1234 is stored as 0x34, 0x12.
                bytes[(y * w + x) * 8 + 2 * c] = std::uint8_t(v[c]);
                bytes[(y * w + x) * 8 + 2 * c + 1] = std::uint8_t(v[c] >> 8);
            }
        }
    // The flag changes only how the bytes are labelled. Nothing is multiplied here, so the
    // callback must return colours already multiplied by alpha unless `straight` is set.
    gfx::PixelFormat format{16, 64, straight ? gfx::AlphaInfo::last : gfx::AlphaInfo::premultipliedLast,
                            gfx::ByteOrder::little16};
    // The byte vector is gone once this function returns, so the picture handed back must not
    // refer to it.
    return gfx::Image::copying(w, h, w * 8, format, std::move(space), bytes.data(), bytes.size());
}

// An 8-bit RGBA picture, bytes in component order, premultiplied.
inline gfx::ImageRef makeImage8(std::size_t w, std::size_t h,
                                const std::function<std::array<std::uint8_t, 4>(std::size_t, std::size_t)>& f,
                                gfx::ColorSpaceRef space = gfx::ColorSpace::sRGB()) {
    std::vector<std::uint8_t> bytes(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            auto v = f(x, y);
            // The array's order becomes the memory order, so a callback returning {R, G, B, A}
            // needs no byte swapping.
            std::memcpy(&bytes[(y * w + x) * 4], v.data(), 4);
        }
    gfx::PixelFormat format{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    return gfx::Image::copying(w, h, w * 4, format, std::move(space), bytes.data(), bytes.size());
}

inline std::string readText(const std::filesystem::path& p) {
    // Binary mode keeps line endings as they are. A file that cannot be opened gives an empty
    // string, the same as an empty file.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- TIFF ----------------------------------------------------------------

struct TiffInfo {
    // Photometric and orientation stay 0 when their tags are absent. For photometric, 0 is also
    // min-is-white, so a 0 there does not prove that the tag is missing.
    std::uint16_t compression = 0, samplesPerPixel = 0, bitsPerSample = 0, photometric = 0, orientation = 0;
    std::vector<std::uint16_t> extraSamples;
    float xResolution = 0, yResolution = 0;
    std::uint16_t resolutionUnit = 0;
    std::vector<std::uint8_t> icc;
    std::string xmp;
    std::string make;
    bool hasExif = false;
    // Empty both when there is no EXIF directory and when there is one without an FNumber; hasExif
    // tells the two apart.
    std::optional<double> exifFNumber;
    std::string exifLensModel;
    std::vector<std::uint16_t> samples;  // all samples of the picture, 8-bit values widened
};

// Reads the first directory in a fixed order: its tags, its pixels, and EXIF last, because loading
// the EXIF directory replaces the current one and puts the picture's tags and rows out of reach.
inline std::optional<TiffInfo> readTiff(const std::filesystem::path& p) {
    TIFF* t = TIFFOpen(p.c_str(), "r");
    if (!t) return std::nullopt;
    TiffInfo info;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getter supplies the TIFF default for an absent tag, such as one sample per
    // pixel. The plain getter used for the other tags leaves the variable as it was.
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &info.compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &info.samplesPerPixel);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &info.bitsPerSample);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &info.photometric);
    TIFFGetField(t, TIFFTAG_ORIENTATION, &info.orientation);
    std::uint16_t n = 0;
    std::uint16_t* extra = nullptr;
    // The array belongs to libtiff and lasts only as long as the current directory, so it is
    // copied out at once, as are the profile, the XMP and the maker's name below.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &extra) && extra) info.extraSamples.assign(extra, extra + n);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &info.xResolution);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &info.yResolution);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &info.resolutionUnit);
    std::uint32_t len = 0;
    void* data = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &len, &data) && data)
        info.icc.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + len);
    // XMP comes as a counted block with no terminating zero, so the length must be passed on; the
    // maker's name below is an ordinary C string.
    if (TIFFGetField(t, TIFFTAG_XMLPACKET, &len, &data) && data) info.xmp.assign(static_cast<char*>(data), len);
    char* make = nullptr;
    if (TIFFGetField(t, TIFFTAG_MAKE, &make) && make) info.make = make;

    // This counts samples, not bytes: a row of 8 RGB pixels has 24 samples, which at 16 bits take
    // 48 bytes. Depths other than 16 are read as one byte a sample.
    const std::size_t rowSamples = std::size_t(w) * info.samplesPerPixel;
    std::vector<std::uint8_t> row(TIFFScanlineSize64(t));
    for (std::uint32_t y = 0; y < h; ++y) {
        // A row that does not decode ends the reading but not the call. The result then holds
        // fewer than w * h * samplesPerPixel samples, which is how a test can notice.
        if (TIFFReadScanline(t, row.data(), y) < 0) break;
        for (std::size_t i = 0; i < rowSamples; ++i) {
            if (info.bitsPerSample == 16) {
                std::uint16_t v;
                // libtiff has already brought 16-bit samples into the host's byte order, so the
                // two bytes are copied as they stand.
                std::memcpy(&v, &row[2 * i], 2);
                info.samples.push_back(v);
            } else {
                info.samples.push_back(row[i]);
            }
        }
    }
    std::uint64_t exifOffset = 0;
    // An offset of 0 counts as no EXIF. Once the directory is read, the getters below look up EXIF
    // tags instead of the picture's.
    if (TIFFGetField(t, TIFFTAG_EXIFIFD, &exifOffset) && exifOffset && TIFFReadEXIFDirectory(t, exifOffset)) {
        info.hasExif = true;
        // libtiff hands EXIF rationals out as float or double by its own table.
        const TIFFField* field = TIFFFieldWithTag(t, EXIFTAG_FNUMBER);
        // The getter is variadic and writes through a bare pointer, so the variable's type has to
        // match the size the library will write; the compiler cannot check it.
        if (field && TIFFFieldSetGetSize(field) == 4) {
            float f = 0;
            if (TIFFGetField(t, EXIFTAG_FNUMBER, &f)) info.exifFNumber = f;
        } else {
            double f = 0;
            if (TIFFGetField(t, EXIFTAG_FNUMBER, &f)) info.exifFNumber = f;
        }
        char* lens = nullptr;
        if (TIFFGetField(t, EXIFTAG_LENSMODEL, &lens) && lens) info.exifLensModel = lens;
    }
    TIFFClose(t);
    return info;
}

// The packet claims 4000 × 3000 pixels while writeSourceTiff writes 8 × 6, so a size copied
// through unchanged can be told from one set to the real picture. It holds properties both as
// attributes and as nested elements.
inline const char* kFixtureXMP = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:xmpGImg="http://ns.adobe.com/xap/1.0/g/img/"
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    tiff:ImageWidth="4000" tiff:ImageLength="3000" tiff:Compression="5" tiff:Orientation="1"
    exif:PixelXDimension="4000" exif:PixelYDimension="3000"
    crs:Exposure2012="+0.50" crs:WhiteBalance="As Shot"
    xmp:CreatorTool="ScanTool 1.0">
   <xmp:Thumbnails><rdf:Alt><rdf:li rdf:parseType="Resource"><xmpGImg:format>JPEG</xmpGImg:format><xmpGImg:image>/9j/4AAQSkZJRg</xmpGImg:image></rdf:li></rdf:Alt></xmp:Thumbnails>
   <crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq></crs:ToneCurvePV2012>
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Harbour at dawn</rdf:li></rdf:Alt></dc:title>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// IPTC-IIM: record 2 datasets 120 (caption) and 25 (keyword).
inline std::vector<std::uint8_t> fixtureIPTC() {
    std::vector<std::uint8_t> iim;
    // Each dataset is a marker byte, the record number, the dataset number, a two-byte length with
    // the high byte first, and then the text without a terminator.
    auto add = [&](std::uint8_t dataset, const std::string& text) {
        iim.insert(iim.end(), {0x1C, 0x02, dataset, std::uint8_t(text.size() >> 8), std::uint8_t(text.size())});
        iim.insert(iim.end(), text.begin(), text.end());
    };
    // The two datasets take 5 + 16 and 5 + 4 bytes, 30 together, so the padding below adds two
    // zeros to reach 32.
    add(120, "Pier at low tide");
    add(25, "film");
    while (iim.size() % 4) iim.push_back(0);
    return iim;
}

// Switching metadata off drops the XMP too, whatever xmp holds; an empty xmp drops only that
// packet. The resolution is written in either case.
struct SourceOptions {
    std::uint16_t compression = COMPRESSION_LZW;
    bool metadata = true;   // EXIF, GPS, IPTC, XMP, descriptive IFD0 entries
    float dpi = 2400;
    std::string xmp = kFixtureXMP;
};

// An 8 × 6 16-bit RGB scan written by libtiff, with camera EXIF (FNumber 2.8,
// LensModel, ISO 400), a GPS latitude reference, IPTC and the fixture XMP.
inline bool writeSourceTiff(const std::filesystem::path& p, const SourceOptions& o = {}) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    if (!t) return false;
    const std::uint32_t w = 8, h = 6;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    // One strip holds all the rows, which is why a single strip write further down stores the
    // whole picture.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, o.dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, o.dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (o.metadata) {
        TIFFSetField(t, TIFFTAG_MAKE, "FilmScan Co");
        TIFFSetField(t, TIFFTAG_MODEL, "Reflecta 9000");
        TIFFSetField(t, TIFFTAG_ARTIST, "A. Photographer");
        if (!o.xmp.empty()) TIFFSetField(t, TIFFTAG_XMLPACKET, std::uint32_t(o.xmp.size()), o.xmp.data());
        auto iptc = fixtureIPTC();
        TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, std::uint32_t(iptc.size()), iptc.data());
        // The zeros reserve both entries in the main directory. The real offsets are known only
        // after the EXIF and GPS directories have been written, and are filled in at the end.
        TIFFSetField(t, TIFFTAG_EXIFIFD, std::uint64_t(0));
        TIFFSetField(t, TIFFTAG_GPSIFD, std::uint64_t(0));
    }
    std::vector<std::uint16_t> px(w * h * 3);
    // The 144 samples rise in steps of 1000 and wrap at 65536: sample 65 is 65000, sample 66 is
    // 464.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint16_t(i * 1000);
    TIFFWriteEncodedStrip(t, 0, px.data(), tmsize_t(px.size() * 2));
    // The main directory must be on file before the next step, which replaces the directory in
    // memory with an empty EXIF one.
    if (!TIFFWriteDirectory(t)) return false;
    if (o.metadata) {
        std::uint64_t exifOffset = 0, gpsOffset = 0;
        TIFFCreateEXIFDirectory(t);
        TIFFSetField(t, EXIFTAG_FNUMBER, 2.8);
        TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.008);
        std::uint16_t iso[1] = {400};
        TIFFSetField(t, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
        TIFFSetField(t, EXIFTAG_LENSMODEL, "Macro 60mm F2.8");
        // A custom directory is not linked into the chain of pages. Its offset comes back here and
        // is the only way to find it again.
        if (!TIFFWriteCustomDirectory(t, &exifOffset)) return false;
        // Creating the next custom directory does not free this one's values.
        TIFFFreeDirectory(t);
        TIFFCreateGPSDirectory(t);
        TIFFSetField(t, GPSTAG_LATITUDEREF, "N");
        if (!TIFFWriteCustomDirectory(t, &gpsOffset)) return false;
        // Back to the main directory to replace the two zeros. If they stayed, readTiff would take
        // the offset 0 for no EXIF.
        TIFFSetDirectory(t, 0);
        TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset);
        TIFFSetField(t, TIFFTAG_GPSIFD, gpsOffset);
        if (!TIFFWriteDirectory(t)) return false;
    }
    TIFFClose(t);
    return true;
}

// ---- JPEG and PNG --------------------------------------------------------

struct JpegInfo {
    int components = 0;
    // -1 means that there was no JFIF marker, as JFIF's own units are 0, 1 and 2.
    int densityUnit = -1;
    int xDensity = 0, yDensity = 0;
    bool hasICC = false;
    bool topQuality = false;  // every quantisation step is 1, as at quality 100
    std::vector<std::uint8_t> pixels;
};

inline std::optional<JpegInfo> readJpeg(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return std::nullopt;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The standard error handler ends the process on a fatal decoding error, so nullopt from this
    // function means only that the file could not be opened.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    // This has to come before the header is read: libjpeg drops APP2 markers unless told to keep
    // them, and the ICC profile travels in those.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    JpegInfo info;
    info.components = cinfo.num_components;
    info.topQuality = true;
    for (int c = 0; c < cinfo.num_components; ++c) {
        // Each component names its own table, so a coarser chroma table is caught as well. A
        // single step other than 1 clears the flag for good.
        const JQUANT_TBL* q = cinfo.quant_tbl_ptrs[cinfo.comp_info[c].quant_tbl_no];
        for (int i = 0; q && i < DCTSIZE2; ++i) info.topQuality &= q->quantval[i] == 1;
    }
    if (cinfo.saw_JFIF_marker) {
        info.densityUnit = cinfo.density_unit;
        info.xDensity = cinfo.X_density;
        info.yDensity = cinfo.Y_density;
    }
    JOCTET* icc = nullptr;
    unsigned iccLen = 0;
    info.hasICC = jpeg_read_icc_profile(&cinfo, &icc, &iccLen) && iccLen > 0;
    // Without a profile the pointer is still null, and freeing null does nothing.
    std::free(icc);
    jpeg_start_decompress(&cinfo);
    // The output size is settled only once decompression has started, so the row cannot be
    // allocated earlier.
    std::vector<std::uint8_t> row(cinfo.output_width * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        info.pixels.insert(info.pixels.end(), row.begin(), row.end());
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return info;
}

struct PngInfo {
    int colorType = -1, bitDepth = 0;
    // Set only when the file gives its density in metres; 300 dpi appears as 11811. Just the
    // horizontal value is kept.
    std::optional<std::uint32_t> pixelsPerMetre;
    bool hasICC = false;
    std::vector<std::uint16_t> samples;  // 16-bit values, or 8-bit widened
};

inline std::optional<PngInfo> readPng(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so a PNG that fails while being read
    // also ends in nullopt.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return std::nullopt;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    PngInfo out;
    out.colorType = png_get_color_type(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    png_uint_32 xr = 0, yr = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xr, &yr, &unit) && unit == PNG_RESOLUTION_METER) out.pixelsPerMetre = xr;
    out.hasICC = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::uint8_t> row(rowBytes);
    for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
        png_read_row(png, row.data(), nullptr);
        // PNG stores 16-bit samples high byte first: 0x12, 0x34 becomes 0x1234. No expansion is
        // requested, so below 8 bits each entry is a raw row byte holding several pixels.
        if (out.bitDepth == 16)
            for (std::size_t i = 0; i + 1 < rowBytes; i += 2) out.samples.push_back(std::uint16_t(row[i] << 8 | row[i + 1]));
        else
            for (auto b : row) out.samples.push_back(b);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

}  // namespace derodedo::testing
