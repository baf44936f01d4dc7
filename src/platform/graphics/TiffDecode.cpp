// TIFF decoding with libtiff over the file's bytes in memory. Strips (or rows
// of tiles) are decoded on several threads, each with its own libtiff handle,
// straight into the picture's rows when no conversion is needed. An
// uncompressed file whose strips lie in order is not decoded at all: the
// picture reads the file's bytes.
//
// Reading in rows works on the file where it lies: each reader has its own
// libtiff handles, reads strips a scanline at a time (one handle per plane, so
// each stays in order within its own strips) or tiles a row of tiles at a
// time, and holds one such block, never the picture. libtiff holds a strip's
// compressed bytes while it decodes it, so a picture stored as one compressed
// strip still costs its compressed size (one uncompressed strip it splits).

#include "platform/Dispatch.h"
#include "platform/graphics/DecodeInternal.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace derodedo::gfx::detail {
namespace {

// The file's bytes in memory, or the file itself (read with pread, never
// mapped: a file truncated meanwhile just reads short).
struct MemSource {
    const std::uint8_t* data = nullptr;
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<MemSource*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const std::uint64_t len = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->pos);
    if (!s->data) {
        const std::size_t got = readAt(s->fd, static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(len), s->pos);
        s->pos += got;
        return static_cast<tmsize_t>(got);
    }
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
    if (!s->data) return 0;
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
        return openSource();
    }
    bool open(const FileHandle& file) {
        src.fd = file.fd;
        src.size = file.size;
        return openSource();
    }

private:
    bool openSource() {
        src.pos = 0;
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (!opts) return false;
        TIFFOpenOptionsSetErrorHandlerExtR(opts, quietHandler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, quietHandler, nullptr);
        // No single libtiff allocation needs more than the file could explain.
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(std::min<std::uint64_t>(
                                                      std::uint64_t{1} << 31, src.size * 4 + (64u << 20))));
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

// Decodes the tiles of row b of tiles, plane p, into dst (planeRow bytes a
// row); tile holds tileBytes.
bool readTileRow(TIFF* tif, const Info& I, std::size_t b, int p, std::uint8_t* dst, std::uint8_t* tile,
                 tmsize_t tileBytes, std::size_t tileRow) {
    const std::size_t y0 = b * I.blockRows;
    const std::size_t rows = std::min<std::size_t>(I.blockRows, I.height - y0);
    for (std::size_t x0 = 0; x0 < I.width; x0 += I.tileWidth) {
        const std::uint32_t index = TIFFComputeTile(tif, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                                                    0, static_cast<std::uint16_t>(p));
        if (TIFFReadEncodedTile(tif, index, tile, tileBytes) < 0) return false;
        const std::size_t cols = std::min<std::size_t>(I.tileWidth, I.width - x0);
        const std::size_t spp = I.planes > 1 ? 1 : I.spp;
        const std::size_t xByte = x0 * spp * I.bps / 8;
        const std::size_t len = (cols * spp * I.bps + 7) / 8;
        for (std::size_t r = 0; r < rows; ++r) std::memcpy(dst + r * I.planeRow + xByte, tile + r * tileRow, len);
    }
    return true;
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
            if (!readTileRow(tif, I, b, p, dst, tile.data(), tileBytes, tileRow)) return false;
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

// ---------------------------------------------------------------------------
// Reading in rows.

namespace derodedo::gfx::detail {
namespace {

// More reduced-resolution copies than any pyramid has.
constexpr int kMaxCopies = 32;

// Where a picture's directory is: an IFD of the main chain, or a SubIFD.
struct Directory {
    tdir_t index = 0;
    std::uint64_t subOffset = 0;  // a SubIFD when not 0
};

// A fresh handle is on the first directory already.
bool select(TIFF* tif, const Directory& d, bool fresh) {
    if (d.subOffset) return TIFFSetSubDirectory(tif, d.subOffset) != 0;
    return (fresh && d.index == 0) || TIFFSetDirectory(tif, d.index) != 0;
}

struct Layout {
    Directory dir;
    Info I;
    bool rgba = false;  // libtiff's RGBA reader converts what plan() does not handle
    std::size_t stripBytes = 0;
};

// The directory's layout as a reader needs it; false when it cannot be read.
bool prepare(TIFF* tif, Layout& L, const DecodeOptions& options, std::uint64_t fileSize) {
    if (!readInfo(tif, L.I, options, fileSize)) return false;
    if (plan(tif, L.I)) {
        if (!L.I.tiled) {
            const std::uint64_t strip = TIFFStripSize64(tif);
            if (strip == 0) return false;
            L.stripBytes = static_cast<std::size_t>(std::min<std::uint64_t>(strip, fileSize));
        }
        return true;
    }
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message)) return false;
    L.rgba = true;
    std::uint32_t rows = 0;
    if (TIFFIsTiled(tif)) {
        if (!TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows) || rows == 0) return false;
    } else {
        rows = L.I.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    }
    L.I.blockRows = std::clamp<std::uint32_t>(rows, 1, L.I.height);
    return true;
}

struct Candidate {
    Directory dir;
    std::uint32_t width = 0, height = 0;
};

// Gray, colour or inks: what a thumbnail of the directory's picture shows.
int colourKind(TIFF* tif) {
    std::uint16_t photometric = 0, spp = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: return 0;
    case PHOTOMETRIC_SEPARATED: return 2;
    default: return 1;
    }
}

// The reduced-resolution copies of the first picture that still cover a
// want.width × want.height thumbnail, smallest first: the IFDs that follow it
// for as long as they are marked as reduced copies, and its SubIFDs so marked.
// A page, a transparency mask, a picture of another shape or one in gray of a
// colour picture (or the other way) is never taken for one. Leaves the handle
// on any directory.
std::vector<Candidate> reducedCopies(TIFF* tif, std::uint32_t W, std::uint32_t H, Size2 want) {
    std::vector<Candidate> out;
    std::uint32_t type = 0;
    // A first picture that is itself a reduced copy (a preview before the
    // real picture) is read as it is, as it always was.
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type) && (type & FILETYPE_REDUCEDIMAGE)) return out;
    const int kind = colourKind(tif);
    auto consider = [&](const Directory& d) {
        std::uint32_t t = 0, w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &t);
        if ((t & (FILETYPE_REDUCEDIMAGE | FILETYPE_PAGE | FILETYPE_MASK)) != FILETYPE_REDUCEDIMAGE) return false;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) return true;
        // The same shape, each side within a pixel of rounding.
        const auto cross = static_cast<std::int64_t>(w) * H - static_cast<std::int64_t>(h) * W;
        const bool sameShape = std::abs(cross) <= static_cast<std::int64_t>(W) + H;
        if (sameShape && colourKind(tif) == kind && w <= W && h <= H && (w < W || h < H) && w >= want.width &&
            h >= want.height)
            out.push_back({d, w, h});
        return true;
    };
    std::vector<std::uint64_t> subs;
    std::uint16_t n = 0;
    toff_t* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offsets) && offsets)
        subs.assign(offsets, offsets + std::min<int>(n, kMaxCopies));
    for (tdir_t d = 1; d <= kMaxCopies && TIFFReadDirectory(tif); ++d)
        if (!consider({d, 0})) break;
    for (std::uint64_t off : subs)
        if (off && TIFFSetSubDirectory(tif, off)) consider({0, off});
    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        return static_cast<std::uint64_t>(a.width) * a.height < static_cast<std::uint64_t>(b.width) * b.height;
    });
    return out;
}

// An uninitialised block: pages are only touched where written.
std::unique_ptr<std::uint8_t[]> scratchBytes(std::size_t n) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[std::max<std::size_t>(n, 1)]);
}

class TiffRowReader final : public RowReader {
public:
    TiffRowReader(const FileHandle& file, std::shared_ptr<const Layout> layout)
        : file_(file), L_(std::move(layout)) {}

    bool open() {
        const Info& I = L_->I;
        const int handles = (!L_->rgba && !I.tiled) ? I.planes : 1;
        for (int k = 0; k < handles; ++k) {
            auto h = std::make_unique<Handle>();
            if (!h->open(file_) || !select(h->tif, L_->dir, true)) return false;
            if (I.jpegRGB && !TIFFSetField(h->tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return false;
            handles_.push_back(std::move(h));
        }
        if (L_->rgba) {
            block_ = scratchBytes(static_cast<std::size_t>(I.width) * I.blockRows * 4);
            return block_ != nullptr;
        }
        const std::size_t rows = I.tiled ? I.blockRows : 1;
        block_ = scratchBytes(I.planeRow * rows * static_cast<std::size_t>(I.planes));
        if (!I.direct) rowOut_ = scratchBytes(I.outRow);
        if (I.tiled) {
            tileBytes_ = TIFFTileSize(handles_[0]->tif);
            tileRow_ = static_cast<std::size_t>(TIFFTileRowSize64(handles_[0]->tif));
            if (tileBytes_ <= 0 || tileRow_ == 0 || tileRow_ * I.blockRows > static_cast<std::size_t>(tileBytes_))
                return false;
            tile_ = scratchBytes(static_cast<std::size_t>(tileBytes_));
            if (!tile_) return false;
        }
        planePtrs_.resize(static_cast<std::size_t>(I.planes));
        return block_ && (I.direct || rowOut_);
    }

    bool read(std::size_t y0, std::size_t y1,
              const std::function<bool(std::size_t, const std::uint8_t*)>& row) override {
        y1 = std::min<std::size_t>(y1, L_->I.height);
        if (y0 >= y1) return true;
        if (L_->rgba) return readRGBA(y0, y1, row);
        if (L_->I.tiled) return readTiles(y0, y1, row);
        return readScanlines(y0, y1, row);
    }

private:
    // The picture's row from the file's rows of each plane in planePtrs_.
    const std::uint8_t* emit() {
        if (L_->I.direct) return planePtrs_[0];
        emitRows(L_->I, planePtrs_.data(), 1, rowOut_.get());
        return rowOut_.get();
    }

    // Codecs cannot seek inside a strip: a read that starts there decodes
    // from the strip's first row.
    bool readScanlines(std::size_t y0, std::size_t y1,
                       const std::function<bool(std::size_t, const std::uint8_t*)>& row) {
        const Info& I = L_->I;
        for (int p = 0; p < I.planes; ++p) planePtrs_[p] = block_.get() + I.planeRow * static_cast<std::size_t>(p);
        for (std::size_t y = y0 / I.blockRows * I.blockRows; y < y1; ++y) {
            for (int p = 0; p < I.planes; ++p) {
                if (TIFFReadScanline(handles_[p]->tif, block_.get() + I.planeRow * static_cast<std::size_t>(p),
                                     static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(p)) < 0)
                    return false;
            }
            if (y >= y0 && !row(y, emit())) return false;
        }
        return true;
    }

    bool readTiles(std::size_t y0, std::size_t y1,
                   const std::function<bool(std::size_t, const std::uint8_t*)>& row) {
        const Info& I = L_->I;
        const std::size_t planeBlock = I.planeRow * I.blockRows;
        for (std::size_t b = y0 / I.blockRows; b * I.blockRows < y1; ++b) {
            for (int p = 0; p < I.planes; ++p)
                if (!readTileRow(handles_[0]->tif, I, b, p, block_.get() + planeBlock * static_cast<std::size_t>(p),
                                 tile_.get(), tileBytes_, tileRow_))
                    return false;
            const std::size_t top = b * I.blockRows;
            const std::size_t end = std::min<std::size_t>({top + I.blockRows, I.height, y1});
            for (std::size_t y = std::max(top, y0); y < end; ++y) {
                for (int p = 0; p < I.planes; ++p)
                    planePtrs_[p] = block_.get() + planeBlock * static_cast<std::size_t>(p) + (y - top) * I.planeRow;
                if (!row(y, emit())) return false;
            }
        }
        return true;
    }

    // The file's own row order, whatever its orientation tag says, as on the
    // other paths.
    bool readRGBA(std::size_t y0, std::size_t y1,
                  const std::function<bool(std::size_t, const std::uint8_t*)>& row) {
        const Info& I = L_->I;
        TIFFRGBAImage img{};
        char message[1024];
        if (!TIFFRGBAImageBegin(&img, handles_[0]->tif, 0, message)) return false;
        struct End {
            TIFFRGBAImage* img;
            ~End() { TIFFRGBAImageEnd(img); }
        } end{&img};
        if (img.width != I.width || img.height != I.height) return false;
        img.req_orientation = img.orientation;
        auto* raster = reinterpret_cast<std::uint32_t*>(block_.get());
        for (std::size_t top = y0 / I.blockRows * I.blockRows; top < y1; top += I.blockRows) {
            const std::size_t rows = std::min<std::size_t>(I.blockRows, I.height - top);
            img.row_offset = static_cast<int>(top);
            img.col_offset = 0;
            if (!TIFFRGBAImageGet(&img, raster, I.width, static_cast<std::uint32_t>(rows))) return false;
            for (std::size_t y = std::max(top, y0); y < std::min(top + rows, y1); ++y)
                if (!row(y, block_.get() + (y - top) * I.width * 4)) return false;
        }
        return true;
    }

    FileHandle file_;
    std::shared_ptr<const Layout> L_;
    std::vector<std::unique_ptr<Handle>> handles_;
    std::unique_ptr<std::uint8_t[]> block_, rowOut_, tile_;
    std::vector<const std::uint8_t*> planePtrs_;
    tmsize_t tileBytes_ = 0;
    std::size_t tileRow_ = 0;
};

}  // namespace

std::optional<RowPicture> rowsOfTIFF(const FileHandle& file, int maxDim, bool useReduced,
                                     const DecodeOptions& options) {
    Handle h;
    if (!h.open(file)) return std::nullopt;
    Info main;
    if (!readInfo(h.tif, main, options, file.size)) return std::nullopt;
    auto layout = std::make_shared<Layout>();
    bool reduced = false;
    if (useReduced) {
        const Size2 want = thumbnailSize(main.width, main.height, maxDim);
        for (const Candidate& c : reducedCopies(h.tif, main.width, main.height, want)) {
            Layout L;
            L.dir = c.dir;
            if (!select(h.tif, c.dir, false) || !prepare(h.tif, L, options, file.size)) continue;
            // Copies often leave the profile to the picture they copy.
            if (L.I.icc.empty()) L.I.icc = main.icc;
            *layout = std::move(L);
            reduced = true;
            break;
        }
    }
    if (!reduced && (!select(h.tif, Directory{}, !useReduced) || !prepare(h.tif, *layout, options, file.size)))
        return std::nullopt;

    const Info& I = layout->I;
    RowPicture pic;
    pic.width = I.width;
    pic.height = I.height;
    pic.fullWidth = main.width;
    pic.fullHeight = main.height;
    pic.reducedCopy = reduced;
    pic.parallel = true;
    pic.blockRows = I.blockRows;
    if (layout->rgba) {
        // libtiff packs A<<24 | B<<16 | G<<8 | R: RGBA bytes on a little-endian host.
        pic.format = PixelFormat{8, 32, AlphaInfo::premultipliedLast,
                                 std::endian::native == std::endian::little ? ByteOrder::defaultOrder
                                                                            : ByteOrder::little32};
        pic.space = spaceFor(I.icc, ColorModel::rgb);
        pic.readerBytes = static_cast<std::size_t>(I.width) * I.blockRows * 4 * 2;
    } else {
        pic.format = outFormat(I);
        pic.space = spaceFor(I.icc, I.model);
        pic.readerBytes = I.tiled ? I.planeRow * I.blockRows * static_cast<std::size_t>(I.planes) * 2
                                  : (layout->stripBytes + I.planeRow) * static_cast<std::size_t>(I.planes) + I.outRow;
    }
    std::shared_ptr<const Layout> shared = layout;
    pic.open = [file, shared]() -> std::unique_ptr<RowReader> {
        auto reader = std::make_unique<TiffRowReader>(file, shared);
        if (!reader->open()) return nullptr;
        return reader;
    };
    return pic;
}

}  // namespace derodedo::gfx::detail
