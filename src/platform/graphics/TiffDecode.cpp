// TIFF decoding with libtiff over the file's bytes in memory. Strips (or rows
// of tiles) are decoded on several threads, each with its own libtiff handle,
// straight into the picture's rows when no conversion is needed. An
// uncompressed file whose strips lie in order is not decoded at all: the
// picture reads the file's bytes.

#include "platform/Dispatch.h"
#include "platform/graphics/DecodeInternal.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <vector>

namespace derodedo::gfx::detail {
namespace {

struct MemSource {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<MemSource*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const std::uint64_t len = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, static_cast<std::size_t>(len));
    s->pos += len;
    return static_cast<tmsize_t>(len);
}
tmsize_t memWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<MemSource*>(h);
    std::uint64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = s->pos; break;
    case SEEK_END: base = s->size; break;
    default: return static_cast<toff_t>(-1);
    }
    if (off > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
    s->pos = base + off;
    return s->pos;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemSource*>(h)->size; }
int memMap(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<MemSource*>(h);
    *base = const_cast<std::uint8_t*>(s->data);
    *size = s->size;
    return 1;
}
void memUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages go nowhere: a file it cannot read is answered with null.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Handle {
    MemSource src;
    TIFF* tif = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (tif) TIFFClose(tif);
    }
    bool open(const FileBytes& file) {
        src.data = file.begin();
        src.size = file.size;
        src.pos = 0;
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (!opts) return false;
        TIFFOpenOptionsSetErrorHandlerExtR(opts, quietHandler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, quietHandler, nullptr);
        // No single libtiff allocation needs more than the file could explain.
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(std::min<std::uint64_t>(
                                                      std::uint64_t{1} << 31, file.size * 4 + (64u << 20))));
        tif = TIFFClientOpenExt("image", "r", &src, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap,
                                opts);
        TIFFOpenOptionsFree(opts);
        return tif != nullptr;
    }
};

struct Info {
    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
    bool tiled = false;
    std::uint32_t blockRows = 0;  // rows per strip or tile
    std::uint32_t tileWidth = 0;
    std::size_t blocks = 0;       // strips per plane, or rows of tiles
    int fileColors = 1;           // colour samples per pixel in the file (1 for palette)
    ColorModel model = ColorModel::monochrome;
    bool palette = false, minIsWhite = false, jpegRGB = false;
    AlphaInfo alpha = AlphaInfo::none;
    int outComps = 1, outBytes = 1;
    std::size_t outRow = 0;
    std::size_t planeRow = 0;     // bytes of one row of one plane (the whole pixel when contiguous)
    int planes = 1;
    bool direct = false;          // the file's rows are the picture's rows
    std::vector<std::uint8_t> cmap;  // palette → 8-bit RGB
    std::vector<std::uint8_t> icc;
};

bool readInfo(TIFF* tif, Info& I, const DecodeOptions& options, std::uint64_t fileSize) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &I.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &I.height))
        return false;
    if (I.width == 0 || I.height == 0) return false;
    if (static_cast<std::uint64_t>(I.width) * I.height > options.maxPixels) return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &I.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &I.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &I.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &I.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &I.fillOrder);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &I.photometric))
        I.photometric = I.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (I.spp == 0 || I.spp > 32) return false;
    std::uint32_t iccLen = 0;
    void* iccData = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLen, &iccData) && iccData && iccLen > 0)
        I.icc.assign(static_cast<const std::uint8_t*>(iccData), static_cast<const std::uint8_t*>(iccData) + iccLen);
    // Every strip or tile must lie inside the file: a truncated file is
    // refused here, before anything is allocated for its pixels.
    const std::uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (striles == 0) return false;
    for (std::uint32_t s = 0; s < striles; ++s) {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, s), count = TIFFGetStrileByteCount(tif, s);
        if (offset > fileSize || count > fileSize - offset) return false;
    }
    return true;
}

// Decides how the file's samples become the picture's; false when this path
// does not handle the file (the general RGBA reader may).
bool plan(TIFF* tif, Info& I) {
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) return false;
    if (I.planar != PLANARCONFIG_CONTIG && I.planar != PLANARCONFIG_SEPARATE) return false;
    switch (I.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        I.fileColors = 1;
        I.model = ColorModel::monochrome;
        I.minIsWhite = I.photometric == PHOTOMETRIC_MINISWHITE;
        if (I.bps != 1 && I.bps != 2 && I.bps != 4 && I.bps != 8 && I.bps != 16) return false;
        break;
    case PHOTOMETRIC_RGB:
        I.fileColors = 3;
        I.model = ColorModel::rgb;
        break;
    case PHOTOMETRIC_YCBCR:
        // JPEG-in-TIFF: libtiff's JPEG codec hands out RGB.
        if (I.compression != COMPRESSION_JPEG || I.bps != 8 || I.planar != PLANARCONFIG_CONTIG) return false;
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return false;
        I.jpegRGB = true;
        I.fileColors = 3;
        I.model = ColorModel::rgb;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK) return false;
        I.fileColors = 4;
        I.model = ColorModel::cmyk;
        break;
    }
    case PHOTOMETRIC_PALETTE: {
        if (I.bps != 1 && I.bps != 2 && I.bps != 4 && I.bps != 8) return false;
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
        const std::size_t n = std::size_t{1} << I.bps;
        // Some writers store 8-bit values in the 16-bit map.
        bool eightBit = true;
        for (std::size_t i = 0; i < n; ++i)
            if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256) eightBit = false;
        auto to8 = [eightBit](std::uint16_t v) {
            return static_cast<std::uint8_t>(eightBit ? v : (v * 255u + 32767u) / 65535u);
        };
        I.cmap.resize(256 * 3, 0);
        for (std::size_t i = 0; i < n; ++i) {
            I.cmap[3 * i] = to8(r[i]);
            I.cmap[3 * i + 1] = to8(g[i]);
            I.cmap[3 * i + 2] = to8(b[i]);
        }
        I.palette = true;
        I.fileColors = 1;
        I.model = ColorModel::rgb;
        break;
    }
    default: return false;
    }
    if (I.model != ColorModel::monochrome && !I.palette && I.bps != 8 && I.bps != 16) return false;
    if (I.spp < I.fileColors) return false;
    const int extras = I.spp - I.fileColors;
    if (I.bps < 8 && I.spp != 1) return false;
    if (extras > 0) {
        std::uint16_t count = 0;
        std::uint16_t* kinds = nullptr;
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0 && kinds) {
            if (kinds[0] == EXTRASAMPLE_ASSOCALPHA) I.alpha = AlphaInfo::premultipliedLast;
            if (kinds[0] == EXTRASAMPLE_UNASSALPHA) I.alpha = AlphaInfo::last;
        }
    }
    const int colors = I.palette ? 3 : I.fileColors;
    I.outComps = colors + (I.alpha != AlphaInfo::none ? 1 : 0);
    I.outBytes = I.bps == 16 ? 2 : 1;
    I.outRow = static_cast<std::size_t>(I.width) * I.outComps * I.outBytes;
    I.planes = I.planar == PLANARCONFIG_SEPARATE ? I.spp : 1;

    I.tiled = TIFFIsTiled(tif) != 0;
    if (I.tiled) {
        std::uint32_t tw = 0, th = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th)) return false;
        // Real tiles are at most a few thousand pixels on a side.
        if (tw == 0 || th == 0 || static_cast<std::uint64_t>(tw) * th > (std::uint64_t{1} << 26)) return false;
        I.tileWidth = tw;
        I.blockRows = th;
    } else {
        std::uint32_t rps = I.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        I.blockRows = std::clamp<std::uint32_t>(rps, 1, I.height);
    }
    I.blocks = (static_cast<std::size_t>(I.height) + I.blockRows - 1) / I.blockRows;
    if (!I.tiled) {
        if (TIFFNumberOfStrips(tif) < I.blocks * static_cast<std::size_t>(I.planes)) return false;
    }
    const std::uint64_t sampleBits = static_cast<std::uint64_t>(I.width) * (I.planes > 1 ? 1 : I.spp) * I.bps;
    I.planeRow = static_cast<std::size_t>((sampleBits + 7) / 8);
    if (!I.tiled && TIFFScanlineSize64(tif) != I.planeRow) return false;
    I.direct = !I.palette && !I.minIsWhite && I.bps >= 8 && I.planes == 1 && I.spp == I.outComps;
    return true;
}

// The file's samples of `rows` rows (one block per plane, planeRow bytes a
// row) → the picture's rows.
void emitRows(const Info& I, const std::uint8_t* const* planes, std::size_t rows, std::uint8_t* out) {
    const std::size_t W = I.width;
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* o = out + y * I.outRow;
        if (I.bps < 8) {
            const std::uint8_t* p = planes[0] + y * I.planeRow;
            const int bits = I.bps;
            const unsigned maxV = (1u << bits) - 1;
            for (std::size_t x = 0; x < W; ++x) {
                const std::size_t bit = x * bits;
                const unsigned v = (p[bit >> 3] >> (8 - bits - (bit & 7))) & maxV;
                if (I.palette) {
                    std::memcpy(o + 3 * x, &I.cmap[3 * v], 3);
                } else {
                    unsigned g = v * 255u / maxV;
                    o[x] = static_cast<std::uint8_t>(I.minIsWhite ? 255u - g : g);
                }
            }
            continue;
        }
        const int B = I.outBytes;
        const int spp = I.spp;
        const bool separate = I.planes > 1;
        auto sample = [&](std::size_t x, int s) -> const std::uint8_t* {
            if (separate) return planes[s] + y * I.planeRow + x * B;
            return planes[0] + y * I.planeRow + (x * spp + s) * B;
        };
        const int colors = I.fileColors;
        const bool alpha = I.alpha != AlphaInfo::none;
        if (I.palette) {
            for (std::size_t x = 0; x < W; ++x) {
                std::memcpy(o + x * I.outComps, &I.cmap[3 * *sample(x, 0)], 3);
                if (alpha) o[x * I.outComps + 3] = *sample(x, 1);
            }
            continue;
        }
        for (std::size_t x = 0; x < W; ++x) {
            std::uint8_t* q = o + x * I.outComps * B;
            for (int c = 0; c < colors; ++c) std::memcpy(q + c * B, sample(x, c), B);
            if (alpha) std::memcpy(q + colors * B, sample(x, colors), B);
            if (I.minIsWhite) {
                if (B == 1) {
                    q[0] = static_cast<std::uint8_t>(255 - q[0]);
                } else {
                    std::uint16_t v;
                    std::memcpy(&v, q, 2);
                    v = static_cast<std::uint16_t>(65535 - v);
                    std::memcpy(q, &v, 2);
                }
            }
        }
    }
}

// Decodes blocks [b0, b1) into the picture's rows.
bool decodeBlocks(TIFF* tif, const Info& I, std::size_t b0, std::size_t b1, std::uint8_t* out) {
    const std::size_t planeBlock = I.planeRow * I.blockRows;
    std::vector<std::uint8_t> block, tile;
    if (!I.direct) block.resize(planeBlock * I.planes);
    std::vector<const std::uint8_t*> planePtrs(I.planes);
    for (int p = 0; p < I.planes; ++p) planePtrs[p] = block.data() + planeBlock * p;
    const tmsize_t tileBytes = I.tiled ? TIFFTileSize(tif) : 0;
    const std::size_t tileRow = I.tiled ? static_cast<std::size_t>(TIFFTileRowSize64(tif)) : 0;
    if (I.tiled) {
        if (tileBytes <= 0 || tileRow == 0 || tileRow * I.blockRows > static_cast<std::size_t>(tileBytes)) return false;
        tile.resize(static_cast<std::size_t>(tileBytes));
    }
    for (std::size_t b = b0; b < b1; ++b) {
        const std::size_t y0 = b * I.blockRows;
        const std::size_t rows = std::min<std::size_t>(I.blockRows, I.height - y0);
        std::uint8_t* dstRows = out + y0 * I.outRow;
        for (int p = 0; p < I.planes; ++p) {
            std::uint8_t* dst = I.direct ? dstRows : block.data() + planeBlock * p;
            if (!I.tiled) {
                const auto strip = static_cast<std::uint32_t>(b + static_cast<std::size_t>(p) * I.blocks);
                const auto want = static_cast<tmsize_t>(rows * I.planeRow);
                if (TIFFReadEncodedStrip(tif, strip, dst, want) < want) return false;
                continue;
            }
            for (std::size_t x0 = 0; x0 < I.width; x0 += I.tileWidth) {
                const std::uint32_t index = TIFFComputeTile(tif, static_cast<std::uint32_t>(x0),
                                                            static_cast<std::uint32_t>(y0), 0,
                                                            static_cast<std::uint16_t>(p));
                if (TIFFReadEncodedTile(tif, index, tile.data(), tileBytes) < 0) return false;
                const std::size_t cols = std::min<std::size_t>(I.tileWidth, I.width - x0);
                const std::size_t spp = I.planes > 1 ? 1 : I.spp;
                const std::size_t xByte = x0 * spp * I.bps / 8;
                const std::size_t len = (cols * spp * I.bps + 7) / 8;
                for (std::size_t r = 0; r < rows; ++r)
                    std::memcpy(dst + r * I.planeRow + xByte, tile.data() + r * tileRow, len);
            }
        }
        if (!I.direct) emitRows(I, planePtrs.data(), rows, dstRows);
    }
    return true;
}

PixelFormat outFormat(const Info& I, ByteOrder order = ByteOrder::defaultOrder) {
    PixelFormat f;
    f.bitsPerComponent = static_cast<std::size_t>(I.outBytes) * 8;
    f.bitsPerPixel = f.bitsPerComponent * static_cast<std::size_t>(I.outComps);
    f.alpha = I.alpha;
    f.byteOrder = order;
    return f;
}

// An uncompressed file whose strips follow each other: the picture reads the
// file's bytes where they are.
ImageRef inPlace(TIFF* tif, const Info& I, const FileBytes& file, const ColorSpaceRef& space) {
    if (!I.direct || I.tiled || I.compression != COMPRESSION_NONE || I.fillOrder != FILLORDER_MSB2LSB) return nullptr;
    const std::uint64_t stripBytes = static_cast<std::uint64_t>(I.blockRows) * I.planeRow;
    const std::uint64_t first = TIFFGetStrileOffset(tif, 0);
    const std::uint64_t total = static_cast<std::uint64_t>(I.height) * I.planeRow;
    if (first > file.size || total > file.size - first) return nullptr;
    // Keeping the whole file alive only pays when the pixels are most of it.
    if (total * 2 < file.size) return nullptr;
    for (std::size_t s = 0; s < I.blocks; ++s) {
        const std::uint64_t rows = std::min<std::uint64_t>(I.blockRows, I.height - s * I.blockRows);
        if (TIFFGetStrileOffset(tif, static_cast<std::uint32_t>(s)) != first + s * stripBytes) return nullptr;
        if (TIFFGetStrileByteCount(tif, static_cast<std::uint32_t>(s)) < rows * I.planeRow) return nullptr;
    }
    ByteOrder order = ByteOrder::defaultOrder;
    if (I.outBytes == 2) order = TIFFIsBigEndian(tif) ? ByteOrder::big16 : ByteOrder::little16;
    return Image::create(I.width, I.height, I.outRow, outFormat(I, order), space, file.data, file.begin() + first,
                         static_cast<std::size_t>(total));
}

// Everything else libtiff can render: 8-bit RGBA, colour premultiplied.
ImageRef viaRGBA(TIFF* tif, const Info& I) {
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message)) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(I.width) * I.height * 4;
    auto pixels = allocatePixels(bytes);
    if (!pixels) return nullptr;
    if (!TIFFReadRGBAImageOriented(tif, I.width, I.height, reinterpret_cast<std::uint32_t*>(pixels.get()),
                                   ORIENTATION_TOPLEFT, 0))
        return nullptr;
    // libtiff packs A<<24 | B<<16 | G<<8 | R: RGBA bytes on a little-endian host.
    PixelFormat f{8, 32, AlphaInfo::premultipliedLast,
                  std::endian::native == std::endian::little ? ByteOrder::defaultOrder : ByteOrder::little32};
    const std::uint8_t* data = pixels.get();
    return Image::create(I.width, I.height, static_cast<std::size_t>(I.width) * 4, f,
                         spaceFor(I.icc, ColorModel::rgb), std::move(pixels), data, bytes);
}

}  // namespace

ImageRef decodeTIFF(const FileBytes& file, const DecodeOptions& options) {
    Handle main;
    if (!main.open(file)) return nullptr;
    Info I;
    if (!readInfo(main.tif, I, options, file.size)) return nullptr;
    if (!plan(main.tif, I)) return viaRGBA(main.tif, I);
    const ColorSpaceRef space = spaceFor(I.icc, I.model);
    if (auto image = inPlace(main.tif, I, file, space)) return image;

    const std::size_t bytes = I.outRow * I.height;
    auto pixels = allocatePixels(bytes);
    if (!pixels) return nullptr;
    const std::size_t pixelCount = static_cast<std::size_t>(I.width) * I.height;
    const std::size_t tasks = pixelCount < (1u << 20) ? 1 : std::min(I.blocks, dispatch::workerCount() + 1);
    std::atomic<bool> ok{true};
    dispatch::concurrentPerform(tasks, [&](std::size_t t) {
        const std::size_t b0 = I.blocks * t / tasks, b1 = I.blocks * (t + 1) / tasks;
        if (b0 >= b1) return;
        TIFF* tif = main.tif;
        Handle own;
        if (t != 0) {
            if (!own.open(file) || (I.jpegRGB && !TIFFSetField(own.tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))) {
                ok = false;
                return;
            }
            tif = own.tif;
        }
        if (ok && !decodeBlocks(tif, I, b0, b1, pixels.get())) ok = false;
    });
    if (!ok) return nullptr;
    const std::uint8_t* data = pixels.get();
    return Image::create(I.width, I.height, I.outRow, outFormat(I), space, std::move(pixels), data, bytes);
}

}  // namespace derodedo::gfx::detail
