// Writing pictures as TIFF (libtiff), JPEG (libjpeg-turbo) and PNG (libpng)
// with their metadata embedded in one pass: nothing is rewritten after the
// pixels are out, so a large TIFF costs one write of its data.

#include "platform/graphics/EmbeddedMetadata.h"
#include "platform/graphics/ImageFile.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace derodedo::gfx {
namespace fs = std::filesystem;

namespace {

// ---- Reading the picture's samples ---------------------------------------

// Where each sample of a pixel sits in memory, in components.
struct Layout {
    int bpc = 8;          // 8 or 16
    int stride = 4;       // components per pixel
    int colors = 3;       // 1 gray or 3 RGB
    // These are component indexes within a pixel, not byte offsets, with any word reversal already
    // applied.
    int color[3] = {0, 1, 2};
    int alpha = -1;       // -1: none (or padding only)
    bool little = true;   // 16-bit samples are little-endian
    bool premultiplied = false;
};

// Turns the picture's format into sample positions for the row converters, or answers none for a
// layout the encoders do not write. What passes is gray or RGB at 8 or 16 bits, with or without
// one alpha or padding component. CMYK and Lab are refused.
std::optional<Layout> layoutOf(const Image& image) {
    Layout L;
    const auto bpc = image.bitsPerComponent();
    const auto bpp = image.bitsPerPixel();
    if ((bpc != 8 && bpc != 16) || bpp == 0 || bpp % bpc != 0) return std::nullopt;
    L.bpc = int(bpc);
    L.stride = int(bpp / bpc);
    const AlphaInfo a = image.alphaInfo();
    const bool extra = a != AlphaInfo::none;
    // Padding is taken off like alpha, so RGBx has a stride of 4 and 3 colours.
    L.colors = L.stride - (extra ? 1 : 0);
    // A colour space must agree with the component count, because its profile is embedded beside
    // the samples. Without a space the count alone decides.
    if (const auto& space = image.colorSpace()) {
        if (space->model() == ColorModel::rgb && L.colors != 3) return std::nullopt;
        if (space->model() == ColorModel::monochrome && L.colors != 1) return std::nullopt;
        if (space->model() != ColorModel::rgb && space->model() != ColorModel::monochrome) return std::nullopt;
    }
    if (L.colors != 1 && L.colors != 3) return std::nullopt;

    const bool first = a == AlphaInfo::premultipliedFirst || a == AlphaInfo::first || a == AlphaInfo::noneSkipFirst;
    int logical[4];
    // Logical positions are those of the format's name, before byte order is applied. A leading
    // alpha or padding component moves each colour up by one.
    for (int c = 0; c < L.colors; ++c) logical[c] = c + (first ? 1 : 0);
    int alphaLogical = !extra ? -1 : first ? 0 : L.colors;
    L.premultiplied = a == AlphaInfo::premultipliedFirst || a == AlphaInfo::premultipliedLast;
    // Padding keeps its place in the stride, but it is not reported as alpha and so is not written
    // out.
    if (a == AlphaInfo::noneSkipFirst || a == AlphaInfo::noneSkipLast) alphaLogical = -1;

    // 32-bit little-endian words hold their components in reverse byte order.
    const ByteOrder order = image.byteOrder();
    bool reverse = false;
    if (L.bpc == 8) {
        if (order == ByteOrder::little32) {
            // The reversal is defined for a whole 32-bit word, so a pixel of 8-bit components must
            // have exactly four of them.
            if (L.stride != 4) return std::nullopt;
            reverse = true;
        } else if (order == ByteOrder::little16 || order == ByteOrder::big16) {
            return std::nullopt;
        }
    } else {
        if (order == ByteOrder::little32 || order == ByteOrder::big32) return std::nullopt;
        L.little = order == ByteOrder::little16 ||
                   (order == ByteOrder::defaultOrder && std::endian::native == std::endian::little);
    }
    // For ARGB in a little-endian word, alpha goes from 0 to 3, red from 1 to 2, green from 2 to 1
    // and blue from 3 to 0.
    auto place = [&](int logicalIndex) { return reverse ? L.stride - 1 - logicalIndex : logicalIndex; };
    for (int c = 0; c < L.colors; ++c) L.color[c] = place(logical[c]);
    L.alpha = alphaLogical < 0 ? -1 : place(alphaLogical);

    // The converters read without bounds checks, so the whole picture is measured here once. The
    // height must not be zero, or height - 1 would wrap; encodeImageFile tests that before
    // calling.
    const std::size_t rowBytes = image.width() * bpp / 8;
    if (image.bytesPerRow() < rowBytes || !image.bytes() ||
        image.byteCount() < image.bytesPerRow() * (image.height() - 1) + rowBytes)
        return std::nullopt;
    return L;
}

// What happens to alpha on output: TIFF keeps it as stored and tags it accordingly, PNG needs
// straight colour, and JPEG has no place for it.
enum class AlphaOut { keep, straight, drop };

// Reads one sample as a host integer. Sixteen-bit values are put together from single bytes, so
// the source needs no alignment and the host's byte order does not matter.
template <int BPC, bool Little>
inline std::uint32_t sampleAt(const std::uint8_t* px, int index) {
    if constexpr (BPC == 8) {
        return px[index];
    } else if constexpr (Little) {
        return std::uint32_t(px[2 * index]) | std::uint32_t(px[2 * index + 1]) << 8;
    } else {
        return std::uint32_t(px[2 * index]) << 8 | std::uint32_t(px[2 * index + 1]);
    }
}

// One row into packed samples of the output (host order), colour then alpha.
template <int BPC, bool Little, typename Out>
void convertRowT(const Layout& L, const std::uint8_t* src, std::size_t width, Out* dst, AlphaOut alphaOut) {
    constexpr std::uint32_t inMax = BPC == 8 ? 255u : 65535u;
    // Set when 16-bit samples go to 8-bit output, which happens for JPEG.
    constexpr bool narrow = BPC == 16 && sizeof(Out) == 1;
    const std::size_t pixelBytes = std::size_t(L.stride) * (BPC / 8);
    const bool withAlpha = L.alpha >= 0 && alphaOut != AlphaOut::drop;
    // Colour is divided by alpha just when alpha is written too. When alpha is dropped,
    // premultiplied colour goes out as it is, which looks like the picture laid over black.
    const bool unpremultiply = withAlpha && alphaOut == AlphaOut::straight && L.premultiplied;
    for (std::size_t x = 0; x < width; ++x, src += pixelBytes) {
        std::uint32_t a = withAlpha ? sampleAt<BPC, Little>(src, L.alpha) : inMax;
        for (int c = 0; c < L.colors; ++c) {
            std::uint32_t v = sampleAt<BPC, Little>(src, L.color[c]);
            // Rounded division by alpha: an 8-bit value of 100 with alpha 200 gives (25500 + 100)
            // / 200 = 128. At 16 bits the largest numerator is 65535 * 65535 + 32767, which still
            // fits 32 unsigned bits. Zero alpha gives black instead of dividing by zero, and the
            // minimum catches colour larger than its alpha.
            if (unpremultiply) v = a == 0 ? 0 : std::min(inMax, (v * inMax + a / 2) / a);
            // Scales 65535 to 255 with rounding, because 65535 = 255 * 257. The value 32896
            // becomes 33024 / 257 = 128. This follows the division by alpha so that the division
            // works at full precision.
            if constexpr (narrow) v = (v + 128) / 257;
            *dst++ = Out(v);
        }
        if (withAlpha) {
            if constexpr (narrow) a = (a + 128) / 257;
            *dst++ = Out(a);
        }
    }
}

// Chooses the sample reader once per row, so the inner loop does not test depth or byte order for
// each sample. Byte order means nothing at 8 bits, so the second argument there is arbitrary.
template <typename Out>
void convertRow(const Layout& L, const std::uint8_t* src, std::size_t width, Out* dst, AlphaOut alphaOut) {
    if (L.bpc == 8)
        convertRowT<8, true, Out>(L, src, width, dst, alphaOut);
    else if (L.little)
        convertRowT<16, true, Out>(L, src, width, dst, alphaOut);
    else
        convertRowT<16, false, Out>(L, src, width, dst, alphaOut);
}

// Returns a copy of the profile bytes, empty when the picture has no space; the encoders then
// write no profile.
std::vector<std::uint8_t> iccOf(const Image& image) {
    if (const auto& space = image.colorSpace()) return space->icc();
    return {};
}

// Closes the stream on early returns. Successful paths release the pointer and call fclose
// themselves, because a failed close can mean that buffered data never reached the file.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// ---- TIFF -----------------------------------------------------------------

int silentTIFFHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The put functions store little-endian whatever the host is, and overwrite bytes that must
// already exist in the vector.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// One IFD laid out at file offset `at` (even), little-endian, its values that
// do not fit an entry right after it. Returns false when it cannot be stated.
bool serializeIFD(std::vector<detail::RawIFDEntry> entries, std::uint64_t at, bool big,
                  std::vector<std::uint8_t>& out) {
    // TIFF wants entries in ascending tag order. Sorting here lets the caller append a pointer
    // entry, such as Interop, at the end of its list.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
    const std::size_t n = entries.size();
    // An IFD may not be empty, and the classic form counts its entries in 16 bits.
    if (n == 0 || (!big && n > 0xFFFF)) return false;
    const std::size_t entrySize = big ? 20 : 12, inlineBytes = big ? 8 : 4;
    // The size of the count, the entries and the link to the next IFD. Three entries take 2 + 36 +
    // 4 = 42 bytes in a classic file and 8 + 60 + 8 = 76 in BigTIFF.
    const std::size_t head = (big ? 8 : 2) + n * entrySize + (big ? 8 : 4);
    std::size_t start = out.size();
    // The zero fill matters: the link to the next IFD is not written below and must read 0, and
    // short inline values leave the rest of their field at zero. `out` may already hold earlier
    // directories, so positions start from `start`.
    out.resize(start + head, 0);
    if (big)
        put64(out, start, n);
    else
        put16(out, start, std::uint16_t(n));
    std::size_t e = start + (big ? 8 : 2);
    for (const auto& entry : entries) {
        put16(out, e, entry.tag);
        put16(out, e + 2, entry.type);
        if (big)
            put64(out, e + 4, entry.count);
        else
            put32(out, e + 4, entry.count);
        const std::size_t valueAt = e + (big ? 12 : 8);
        // A value that fits the field is stored in it, at its low end; a larger one goes behind
        // the table and the field holds its offset. A 6-byte value is therefore inline in BigTIFF
        // but outside in a classic file.
        if (entry.bytes.size() <= inlineBytes) {
            std::copy(entry.bytes.begin(), entry.bytes.end(), out.begin() + std::ptrdiff_t(valueAt));
        } else {
            if (out.size() % 2) out.push_back(0);
            // Converts a position in `out` to a file offset. With the IFD at 1000 and a 42-byte
            // table, the first outside value is at 1042.
            const std::uint64_t offset = at + (out.size() - start);
            if (!big && offset > 0xFFFFFFFFull) return false;
            if (big)
                put64(out, valueAt, offset);
            else
                put32(out, valueAt, std::uint32_t(offset));
            out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
        }
        e += entrySize;
    }
    if (out.size() % 2) out.push_back(0);
    return true;
}

// An entry whose single value is the file offset of another directory, in the offset width of the
// file's variant.
detail::RawIFDEntry pointerEntry(std::uint16_t tag, std::uint64_t offset, bool big) {
    detail::RawIFDEntry e;
    e.tag = tag;
    e.count = 1;
    if (big) {
        e.type = 18;  // IFD8
        e.bytes.resize(8);
        put64(e.bytes, 0, offset);
    } else {
        e.type = 4;  // LONG
        e.bytes.resize(4);
        put32(e.bytes, 0, std::uint32_t(offset));
    }
    return e;
}

// libtiff wrote IFD0 with the Exif and GPS pointers set to 0; the directories
// go after everything else and the pointers are set to them. Nothing already
// written moves.
bool appendExifDirectories(const fs::path& path, const detail::EmbeddedMetadata& md, bool big) {
    // Opened for update, since "wb" would empty the file that libtiff has just finished.
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "r+b"));
    if (!f) return false;
    unsigned char h[16];
    if (std::fread(h, 1, 16, f.get()) != 16 || h[0] != 'I' || h[1] != 'I') return false;
    auto le = [](const unsigned char* p, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
        return v;
    };
    // The header keeps the offset of IFD0 in 4 bytes at position 4 in a classic file, and in 8
    // bytes at position 8 in BigTIFF.
    const std::uint64_t ifd0 = big ? le(h + 8, 8) : le(h + 4, 4);
    if (::fseeko(f.get(), off_t(ifd0), SEEK_SET) != 0) return false;
    unsigned char countBytes[8];
    if (std::fread(countBytes, 1, big ? 8 : 2, f.get()) != (big ? 8u : 2u)) return false;
    const std::uint64_t count = big ? le(countBytes, 8) : le(countBytes, 2);
    const std::size_t entrySize = big ? 20 : 12;
    // The count comes from the file, so it is bounded before it sets the size of an allocation.
    if (count == 0 || count > 4096) return false;
    std::vector<unsigned char> entries(count * entrySize);
    if (std::fread(entries.data(), 1, entries.size(), f.get()) != entries.size()) return false;
    std::uint64_t exifSlot = 0, gpsSlot = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* e = entries.data() + i * entrySize;
        const auto tag = std::uint16_t(le(e, 2));
        // The file position of the entry's value field. In a classic file with IFD0 at 8, entry 2
        // has it at 8 + 2 + 24 + 8 = 42.
        const std::uint64_t slot = ifd0 + (big ? 8 : 2) + i * entrySize + (big ? 12 : 8);
        if (tag == 34665) exifSlot = slot;
        if (tag == 34853) gpsSlot = slot;
    }
    // A directory that nothing points to could not be found by a reader, so a missing pointer
    // entry is a failure.
    if ((!md.exifIFD.empty() && !exifSlot) || (!md.gpsIFD.empty() && !gpsSlot)) return false;

    if (::fseeko(f.get(), 0, SEEK_END) != 0) return false;
    const off_t end = ftello(f.get());
    if (end < 0) return false;
    std::vector<std::uint8_t> out;
    if (end % 2) out.push_back(0);
    // All new directories are built in memory first, and their offsets count from the old end of
    // the file, where `out` will be written.
    const std::uint64_t base = std::uint64_t(end);
    std::uint64_t exifAt = 0, gpsAt = 0;
    if (!md.exifIFD.empty()) {
        auto exif = md.exifIFD;
        if (!md.interopIFD.empty()) {
            // Interop is laid out before the Exif IFD because the Exif IFD has to contain its
            // offset.
            const std::uint64_t interopAt = base + out.size();
            if (!serializeIFD(md.interopIFD, interopAt, big, out)) return false;
            exif.push_back(pointerEntry(0xA005, interopAt, big));
        }
        exifAt = base + out.size();
        if (!serializeIFD(std::move(exif), exifAt, big, out)) return false;
    }
    if (!md.gpsIFD.empty()) {
        gpsAt = base + out.size();
        if (!serializeIFD(md.gpsIFD, gpsAt, big, out)) return false;
    }
    // Classic offsets have 32 bits, so the whole addition must end below 4 GiB.
    if (!big && base + out.size() > 0xFFFFFFFFull) return false;
    // The directories are written before the pointers are patched, so a failed write here leaves
    // the pointers at 0 instead of aiming at absent data.
    if (std::fwrite(out.data(), 1, out.size(), f.get()) != out.size()) return false;

    auto patch = [&](std::uint64_t slot, std::uint64_t value) {
        std::vector<std::uint8_t> v(big ? 8 : 4);
        if (big)
            put64(v, 0, value);
        else
            put32(v, 0, std::uint32_t(value));
        return ::fseeko(f.get(), off_t(slot), SEEK_SET) == 0 && std::fwrite(v.data(), 1, v.size(), f.get()) == v.size();
    };
    if (exifSlot && !patch(exifSlot, exifAt)) return false;
    if (gpsSlot && !patch(gpsSlot, gpsAt)) return false;
    if (std::fflush(f.get()) != 0) return false;
    // release() keeps the deleter from closing the stream a second time while the result of the
    // close still counts.
    return std::fclose(f.release()) == 0;
}

// Compressing is most of a large TIFF's write time. libtiff's codecs start
// every strip afresh (LZW and deflate reset their state, the predictor works
// row by row), so each strip is compressed on its own thread, by libtiff's own
// codec in a private in-memory file set up with the same tags, and the results
// go to the real file in order as raw strips: the bytes are the serial write's.
struct StripFormat {
    std::uint32_t width, height;
    std::uint16_t bitsPerSample, samplesPerPixel, photometric, compression;
    std::uint32_t rowsPerStrip;
};

// A growable in-memory file for libtiff's client interface.
struct MemoryFile {
    std::vector<std::uint8_t> data;
    std::uint64_t pos = 0;

    static tmsize_t read(thandle_t h, void* buf, tmsize_t n) {
        auto* f = static_cast<MemoryFile*>(h);
        // Reading at or past the end gives 0, as a file does; a read that crosses the end is cut
        // short.
        if (n < 0 || f->pos >= f->data.size()) return 0;
        const std::size_t k = std::min<std::size_t>(std::size_t(n), f->data.size() - std::size_t(f->pos));
        std::memcpy(buf, f->data.data() + f->pos, k);
        f->pos += k;
        return tmsize_t(k);
    }
    static tmsize_t write(thandle_t h, void* buf, tmsize_t n) {
        auto* f = static_cast<MemoryFile*>(h);
        if (n < 0) return -1;
        const std::size_t end = std::size_t(f->pos) + std::size_t(n);
        // Growing fills with zeros, so a write after a seek past the end leaves a zero gap, as in
        // a file.
        if (end > f->data.size()) f->data.resize(end);
        std::memcpy(f->data.data() + f->pos, buf, std::size_t(n));
        f->pos = end;
        return n;
    }
    static toff_t seek(thandle_t h, toff_t off, int whence) {
        auto* f = static_cast<MemoryFile*>(h);
        // A negative move arrives as a large unsigned offset, and the unsigned addition wraps it
        // back to the right position. Results beyond 32 bits are refused, which bounds the memory
        // one strip can claim.
        const std::uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
        const std::uint64_t to = base + off;
        if (to > std::uint64_t(std::numeric_limits<std::uint32_t>::max())) return toff_t(-1);
        f->pos = to;
        return to;
    }
    // The bytes must outlive the TIFF handle, so closing releases nothing; the owning slot reuses
    // the buffer.
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
    // Answering 0 says that mapping is not available, and libtiff uses the read function instead.
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
};

// Compresses `samples` as strip `s` of a file of `format`; `packed` gets the
// strip's bytes as libtiff would store them.
bool compressStrip(const StripFormat& format, std::uint32_t s, std::vector<std::uint8_t>& samples,
                   MemoryFile& memory, std::vector<std::uint8_t>& packed) {
    // Clearing keeps the vector's capacity, so a slot used again for a later window can usually
    // skip the allocation.
    memory.data.clear();
    memory.pos = 0;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, silentTIFFHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, silentTIFFHandler, nullptr);
    // The private file must be little-endian like the real one, because its strip bytes are copied
    // over unchanged.
    TIFF* tif = TIFFClientOpenExt("strip", "wl", &memory, MemoryFile::read, MemoryFile::write, MemoryFile::seek,
                                  MemoryFile::close, MemoryFile::size, MemoryFile::map, MemoryFile::unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return false;
    bool ok = true;
    // These tags must match what encodeTIFF sets on the real file wherever they affect the strip's
    // bytes: a different predictor, depth or strip height would make the data undecodable there.
    // Alpha, resolution and text tags do not change the compressed data and are left out.
    ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, format.width) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, format.height) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, format.bitsPerSample) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, format.samplesPerPixel) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, format.photometric) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, format.compression) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, format.rowsPerStrip) == 1;
    // The real strip index is used so that the last strip may have fewer rows than the others.
    ok = ok && TIFFWriteEncodedStrip(tif, s, samples.data(), tmsize_t(samples.size())) >= 0;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    // The strip's place in memory is asked from libtiff, because the header comes before it.
    ok = ok && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) == 1 && offsets &&
         TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1 && counts;
    if (ok) {
        const std::uint64_t at = offsets[s], n = counts[s];
        // Compares against what remains rather than adding, so the sum of offset and length cannot
        // wrap.
        ok = at <= memory.data.size() && n <= memory.data.size() - at;
        // Copied before TIFFClose, which may still write a directory into the same memory.
        if (ok) packed.assign(memory.data.begin() + std::ptrdiff_t(at), memory.data.begin() + std::ptrdiff_t(at + n));
    }
    TIFFClose(tif);
    return ok;
}

// Compresses the strips on the pool a window at a time (the memory held stays
// a few strips per thread) and appends each window in order.
bool writeCompressedStrips(TIFF* tif, const StripFormat& format, std::uint32_t strips,
                           const std::function<void(std::uint32_t, std::vector<std::uint8_t>&)>& fillStrip) {
    // The working buffers of one strip. Each task of a window uses its own slot, so the threads
    // share no mutable buffer, and the slots are reused by the next window.
    struct Slot {
        std::vector<std::uint8_t> samples, packed;
        MemoryFile memory;
        bool ok = false;
    };
    // With 7 workers the window is 4 * 8 = 32 strips, or fewer when the picture has fewer.
    const std::size_t window = std::min<std::size_t>(strips, 4 * (dispatch::workerCount() + 1));
    std::vector<Slot> slots(window);
    for (std::uint32_t first = 0; first < strips; first += std::uint32_t(window)) {
        const std::size_t n = std::min<std::size_t>(window, strips - first);
        dispatch::concurrentPerform(n, [&](std::size_t i) {
            Slot& slot = slots[i];
            fillStrip(first + std::uint32_t(i), slot.samples);
            slot.ok = compressStrip(format, first + std::uint32_t(i), slot.samples, slot.memory, slot.packed);
        });
        // Runs after the whole window has been compressed, on the calling thread alone: the real
        // TIFF handle is not shared between threads, and strips are appended in index order.
        for (std::size_t i = 0; i < n; ++i) {
            Slot& slot = slots[i];
            const auto bytes = tmsize_t(slot.packed.size());
            // A strip that failed to compress is noticed here, so one failure ends the file even
            // if its neighbours succeeded.
            if (!slot.ok || TIFFWriteRawStrip(tif, first + std::uint32_t(i), slot.packed.data(), bytes) != bytes)
                return false;
        }
    }
    return true;
}

bool encodeTIFF(const Image& image, const Layout& L, const fs::path& path, const EncodeSettings& settings,
                const detail::EmbeddedMetadata& md) {
    const std::size_t w = image.width(), h = image.height();
    const bool alpha = L.alpha >= 0;
    const int spp = L.colors + (alpha ? 1 : 0);
    const std::size_t rowBytes = w * std::size_t(spp) * std::size_t(L.bpc / 8);
    int compression = settings.tiffCompression;
    // A compression other than none, LZW or deflate falls back to LZW.
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE)
        compression = COMPRESSION_LZW;

    // Classic TIFF addresses 4 GB; LZW can grow noisy data by half.
    const double raw = double(rowBytes) * double(h);
    const double growth = compression == COMPRESSION_LZW ? 1.5 : compression == COMPRESSION_NONE ? 1.0 : 1.01;
    // The variant must be chosen before the first write, so the size is estimated with 64 MiB
    // spare for metadata and tables. A raw size of 2.4 GB under LZW gives about 3.67 GB and stays
    // classic; 3.6 GB gives about 5.47 GB and becomes BigTIFF.
    const bool big = raw * growth + 64.0 * 1024 * 1024 > 4294967295.0;

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, silentTIFFHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, silentTIFFHandler, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), big ? "w8l" : "wl", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return false;
    // Holds a reference to `tif`, so setting the pointer to null after the explicit close stops a
    // second close here.
    struct Closer {
        TIFF*& t;
        ~Closer() {
            if (t) TIFFClose(t);
        }
    } closer{tif};

    bool ok = true;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(w)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(h)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(L.bpc)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, L.colors == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(compression)) == 1;
    // Set after the compression, because libtiff knows the predictor tag only once a codec that
    // uses it is chosen.
    if (compression != COMPRESSION_NONE) ok &= TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
    if (alpha) {
        // Alpha is written as it is stored, so the tag has to tell readers whether colour is
        // already multiplied by it.
        std::uint16_t extra = L.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        ok &= TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra) == 1;
    }
    // Strips of about half a megabyte: few enough to keep the tables small,
    // small enough for readers that decode strips in parallel.
    const std::uint32_t rowsPerStrip =
        std::uint32_t(std::clamp<std::size_t>((512 * 1024) / std::max<std::size_t>(rowBytes, 1), 1, h));
    // With 12000 bytes per row, 524288 / 12000 gives 43 rows per strip. A row longer than half a
    // megabyte gets a strip of its own, and a small picture becomes one strip.
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1;

    const auto layout = detail::resolveLayoutTags(settings.properties);
    if (layout.orientation) ok &= TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(*layout.orientation)) == 1;
    // The vertical value is read without a test of its own, so resolveLayoutTags has to supply
    // both resolutions or neither.
    if (layout.xResolution) {
        ok &= TIFFSetField(tif, TIFFTAG_XRESOLUTION, *layout.xResolution) == 1;
        ok &= TIFFSetField(tif, TIFFTAG_YRESOLUTION, *layout.yResolution) == 1;
        ok &= TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, std::uint16_t(layout.resolutionUnit)) == 1;
    }
    if (settings.properties.tiff) {
        for (const auto& t : detail::descriptiveTIFFTags()) {
            auto it = settings.properties.tiff->find(t.name);
            if (it != settings.properties.tiff->end() && !it->second.empty())
                ok &= TIFFSetField(tif, t.tag, it->second.c_str()) == 1;
        }
    }
    const auto icc = iccOf(image);
    if (!icc.empty()) ok &= TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data()) == 1;
    if (md.xmp && !md.xmp->empty())
        ok &= TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(md.xmp->size()), md.xmp->data()) == 1;
    if (!md.iptc.empty())
        ok &= TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, std::uint32_t(md.iptc.size()), md.iptc.data()) == 1;
    // The zero entries reserve room in IFD0: appendExifDirectories can fill in a pointer but
    // cannot insert an entry. They are set under the same conditions that it checks.
    if (!md.exifIFD.empty()) ok &= TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t(0)) == 1;
    if (!md.gpsIFD.empty()) ok &= TIFFSetField(tif, TIFFTAG_GPSIFD, std::uint64_t(0)) == 1;
    if (!ok) return false;

    const std::uint32_t strips = std::uint32_t((h + rowsPerStrip - 1) / rowsPerStrip);
    // Converts the rows of strip `s` into packed output samples. It reads shared state but writes
    // just to the vector it is given, so several threads may call it for different strips. The
    // last strip holds the remaining rows: 100 rows in strips of 43 give 43, 43 and 14.
    auto fillStrip = [&](std::uint32_t s, std::vector<std::uint8_t>& strip) {
        const std::size_t y0 = std::size_t(s) * rowsPerStrip, y1 = std::min<std::size_t>(h, y0 + rowsPerStrip);
        strip.resize((y1 - y0) * rowBytes);
        for (std::size_t y = y0; y < y1; ++y) {
            const std::uint8_t* src = image.bytes() + y * image.bytesPerRow();
            std::uint8_t* dst = strip.data() + (y - y0) * rowBytes;
            // At 16 bits the samples are written in host order. Here rowBytes is even, so each row
            // starts on a 2-byte boundary of the buffer.
            if (L.bpc == 8)
                convertRow(L, src, w, dst, AlphaOut::keep);
            else
                convertRow(L, src, w, reinterpret_cast<std::uint16_t*>(dst), AlphaOut::keep);
        }
    };
    if (compression == COMPRESSION_NONE) {
        std::vector<std::uint8_t> strip;
        for (std::uint32_t s = 0; s < strips; ++s) {
            fillStrip(s, strip);
            const auto bytes = tmsize_t(strip.size());
            // Uncompressed samples already are the file's bytes (a
            // little-endian file on a little-endian host): they go out
            // without libtiff's copy.
            if (std::endian::native == std::endian::little) {
                // A raw write skips libtiff's byte swapping, so a big-endian host must take the
                // encoded path below.
                if (TIFFWriteRawStrip(tif, s, strip.data(), bytes) != bytes) return false;
            } else if (TIFFWriteEncodedStrip(tif, s, strip.data(), bytes) < 0) {
                return false;
            }
        }
    } else {
        const StripFormat format{std::uint32_t(w), std::uint32_t(h), std::uint16_t(L.bpc), std::uint16_t(spp),
                                 std::uint16_t(L.colors == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB),
                                 std::uint16_t(compression), rowsPerStrip};
        if (!writeCompressedStrips(tif, format, strips, fillStrip)) return false;
    }
    if (!TIFFWriteDirectory(tif)) return false;
    // The file must be complete on disk before appendExifDirectories opens it again by path and
    // measures its end, so libtiff is closed first.
    TIFFClose(tif);
    tif = nullptr;
    if (!md.exifIFD.empty() || !md.gpsIFD.empty()) return appendExifDirectories(path, md, big);
    return true;
}

// ---- JPEG -----------------------------------------------------------------

struct JPEGError {
    // Must stay the first member: libjpeg hands back a pointer to the manager, and jpegErrorExit
    // casts that to the whole struct to reach `jump`.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    // libjpeg requires that its error handler does not return, so control goes back to the setjmp
    // in compressJPEG.
    std::longjmp(reinterpret_cast<JPEGError*>(cinfo->err)->jump, 1);
}
void jpegSilent(j_common_ptr, int) {}
void jpegNoOutput(j_common_ptr) {}

// A segment's 16-bit length field counts its own two bytes, which leaves 65535 - 2.
constexpr std::size_t kJPEGSegmentMax = 65533;  // payload bytes of one marker segment

// Carries what compressJPEG needs as references and plain values. encodeJPEG owns the vectors and
// the stream, so they are destroyed normally after an error has jumped.
struct JPEGJob {
    const Image& image;
    const Layout& L;
    std::FILE* file;
    std::vector<JSAMPLE>& row;
    const std::vector<std::uint8_t>& icc;
    const std::vector<std::uint8_t>& exifSegment;
    const std::vector<std::uint8_t>& xmpSegment;
    const std::vector<std::uint8_t>& iptcSegment;
    int quality;
    std::uint8_t densityUnit;
    std::uint16_t xDensity, yDensity;
};

// The libjpeg part alone: its errors jump back here, so nothing in this frame
// may need destroying.
bool compressJPEG(const JPEGJob& job) {
    jpeg_compress_struct cinfo;
    JPEGError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegSilent;
    err.mgr.output_message = jpegNoOutput;
    // Reached again through longjmp when libjpeg reports an error; the compressor's own memory is
    // released here, the rest by the caller.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, job.file);
    cinfo.image_width = JDIMENSION(job.image.width());
    cinfo.image_height = JDIMENSION(job.image.height());
    cinfo.input_components = job.L.colors;
    cinfo.in_color_space = job.L.colors == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first, and the settings below
    // would be overwritten if they came earlier.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    // Full-resolution colour: scans are written at the top quality.
    for (int c = 0; c < cinfo.num_components; ++c) {
        // Sampling factors of 1 for each component store chroma at the same resolution as luma;
        // libjpeg's default would halve it.
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.optimize_coding = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = job.densityUnit;
    cinfo.X_density = job.xDensity;
    cinfo.Y_density = job.yDensity;
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers have to come after the compressor has started and before the first scanline.
    if (!job.exifSegment.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, job.exifSegment.data(), unsigned(job.exifSegment.size()));
    if (!job.xmpSegment.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, job.xmpSegment.data(), unsigned(job.xmpSegment.size()));
    // This call splits a long profile over several segments by itself, so the profile needs no
    // size check like the other blocks.
    if (!job.icc.empty()) jpeg_write_icc_profile(&cinfo, job.icc.data(), unsigned(job.icc.size()));
    if (!job.iptcSegment.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 13, job.iptcSegment.data(), unsigned(job.iptcSegment.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* src = job.image.bytes() + std::size_t(cinfo.next_scanline) * job.image.bytesPerRow();
        // Rows are converted one at a time into a single buffer, and 16-bit sources are narrowed
        // to 8 bits on the way.
        convertRow(job.L, src, job.image.width(), job.row.data(), AlphaOut::drop);
        JSAMPROW rows[1] = {job.row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool encodeJPEG(const Image& image, const Layout& L, const fs::path& path, const EncodeSettings& settings,
                const detail::EmbeddedMetadata& md) {
    const std::size_t w = image.width(), h = image.height();
    // Checked up front so that an oversized picture is refused before the output file is created.
    if (w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION) return false;

    // Everything with a destructor exists before the jump point.
    std::vector<char> ioBuffer(1 << 20);  // outlives the stream that uses it
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    // The buffer has to be set before the first write to the stream.
    std::setvbuf(file.get(), ioBuffer.data(), _IOFBF, ioBuffer.size());
    std::vector<JSAMPLE> row(w * std::size_t(L.colors));
    const auto icc = iccOf(image);
    const auto layout = detail::resolveLayoutTags(settings.properties);
    std::vector<std::uint8_t> exifSegment, xmpSegment, iptcSegment;
    // Metadata too large for one segment is left out, and the picture is still written. The 6
    // counts the identifier in front of the block.
    if (!md.exifBlob.empty() && md.exifBlob.size() + 6 <= kJPEGSegmentMax) {
        static const char head[6] = {'E', 'x', 'i', 'f', 0, 0};
        exifSegment.assign(head, head + 6);
        exifSegment.insert(exifSegment.end(), md.exifBlob.begin(), md.exifBlob.end());
    }
    if (md.xmp && !md.xmp->empty()) {
        static const char head[] = "http://ns.adobe.com/xap/1.0/";  // written with its terminating zero
        // sizeof includes the terminating zero, 29 bytes here, so at most 65533 - 29 = 65504 bytes
        // of XMP fit.
        if (md.xmp->size() + sizeof head <= kJPEGSegmentMax) {
            xmpSegment.assign(head, head + sizeof head);
            xmpSegment.insert(xmpSegment.end(), md.xmp->begin(), md.xmp->end());
        }
    }
    if (!md.iptcIRB.empty()) {
        // The zero at the end belongs to the identifier and is copied with it, 14 bytes in all.
        static const char head[] = "Photoshop 3.0";
        if (md.iptcIRB.size() + sizeof head <= kJPEGSegmentMax) {
            iptcSegment.assign(head, head + sizeof head);
            iptcSegment.insert(iptcSegment.end(), md.iptcIRB.begin(), md.iptcIRB.end());
        }
    }

    // JFIF density: the source's own when it had one, else the DPI.
    std::uint8_t densityUnit = 0;
    std::uint16_t xDensity = 1, yDensity = 1;
    bool haveJFIF = false;
    // Both densities must parse and lie between 1 and 65535, the range of the 16-bit header
    // fields; otherwise the pair is ignored. A missing or unknown unit becomes 0, which means the
    // numbers state just the pixel's aspect ratio.
    if (settings.properties.jfif) {
        const auto& g = *settings.properties.jfif;
        auto num = [&](const char* k) -> std::optional<double> {
            auto it = g.find(k);
            return it == g.end() ? std::nullopt : detail::parseNumber(it->second);
        };
        auto xd = num("XDensity"), yd = num("YDensity"), du = num("DensityUnit");
        if (xd && yd && *xd >= 1 && *yd >= 1 && *xd <= 65535 && *yd <= 65535) {
            xDensity = std::uint16_t(std::lround(*xd));
            yDensity = std::uint16_t(std::lround(*yd));
            densityUnit = du && *du >= 0 && *du <= 2 ? std::uint8_t(*du) : 0;
            haveJFIF = true;
        }
    }
    // Used when no JFIF density was accepted. Unit 1 is dots per inch, and dpiY is read on the
    // strength of dpiX being present.
    if (!haveJFIF && layout.dpiX && *layout.dpiX >= 1 && *layout.dpiY >= 1 && *layout.dpiX <= 65535 &&
        *layout.dpiY <= 65535) {
        xDensity = std::uint16_t(std::lround(*layout.dpiX));
        yDensity = std::uint16_t(std::lround(*layout.dpiY));
        densityUnit = 1;
    }
    // Quality is scaled from a fraction to libjpeg's range, so 0.85 becomes 85 and 0 is raised to
    // 1.
    JPEGJob job{image, L, file.get(), row, icc, exifSegment, xmpSegment, iptcSegment,
                std::clamp(int(std::lround(settings.jpegQuality * 100.0)), 1, 100), densityUnit, xDensity, yDensity};
    if (!compressJPEG(job)) return false;
    // Write errors can stay hidden in the stream's buffer, so flush, error flag and close are all
    // checked before success is reported.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) return false;
    return std::fclose(file.release()) == 0;
}

// ---- PNG ------------------------------------------------------------------

[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// IPTC in PNG has no chunk of its own: the convention the metadata tools
// read is a zTXt "Raw profile type iptc" holding the resources in hex.
std::string rawProfileText(const std::vector<std::uint8_t>& data) {
    static const char hex[] = "0123456789abcdef";
    char len[32];
    // The header is the profile's name and then its byte count, padded to 8 columns, each on its
    // own line.
    std::snprintf(len, sizeof len, "%8zu", data.size());
    std::string s = std::string("\niptc\n") + len;
    // Two digits per byte plus the line breaks: 40 bytes make 80 digits on lines of 72 and 8, with
    // three breaks counting the last.
    s.reserve(s.size() + data.size() * 2 + data.size() / 36 + 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % 36 == 0) s += '\n';
        s += hex[data[i] >> 4];
        s += hex[data[i] & 15];
    }
    s += '\n';
    return s;
}

bool encodePNG(const Image& image, const Layout& L, const fs::path& path, const EncodeSettings& settings,
               const detail::EmbeddedMetadata& md) {
    const std::size_t w = image.width(), h = image.height();
    // PNG limits width and height to 31 bits.
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    const bool alpha = L.alpha >= 0;
    const int spp = L.colors + (alpha ? 1 : 0);

    std::vector<char> ioBuffer(1 << 20);  // outlives the stream that uses it
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    std::setvbuf(file.get(), ioBuffer.data(), _IOFBF, ioBuffer.size());
    std::vector<std::uint8_t> row(w * std::size_t(spp) * std::size_t(L.bpc / 8));
    const auto icc = iccOf(image);
    const auto layout = detail::resolveLayoutTags(settings.properties);
    // The texts are modifiable local copies because png_text takes non-const pointers, and they
    // must stay alive until libpng has written them.
    std::string xmpText = md.xmp.value_or(std::string());
    std::string iptcText = md.iptcIRB.empty() ? std::string() : rawProfileText(md.iptcIRB);
    std::vector<png_text> texts;
    static char xmpKey[] = "XML:com.adobe.xmp", iptcKey[] = "Raw profile type iptc", noLang[] = "";
    if (!xmpText.empty()) {
        png_text t{};
        t.compression = PNG_ITXT_COMPRESSION_NONE;
        t.key = xmpKey;
        t.text = xmpText.data();
        // An iTXt entry gives its length in itxt_length, while the zTXt entry below uses
        // text_length.
        t.itxt_length = xmpText.size();
        t.lang = noLang;
        t.lang_key = noLang;
        texts.push_back(t);
    }
    if (!iptcText.empty()) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_zTXt;
        t.key = iptcKey;
        t.text = iptcText.data();
        t.text_length = iptcText.size();
        texts.push_back(t);
    }
    std::vector<std::uint8_t> exif = md.exifBlob;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A libpng error comes back here. The vectors, strings and stream were all built before this
    // point, so the jump skips no destructor and the return cleans them up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // A profile libpng finds fault with is left out rather than failing the file.
    png_set_benign_errors(png, 1);
    png_init_io(png, file.get());
    // Picture data in large chunks: fewer chunk headers for readers to walk.
    png_set_compression_buffer_size(png, 1u << 20);
    const int colorType = L.colors == 1 ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                        : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), L.bpc, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty())
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
    if (layout.dpiX && *layout.dpiX > 0) {
        // PNG counts pixels per metre, and an inch is 0.0254 m: 300 dpi gives 11811.02, stored as
        // 11811.
        png_set_pHYs(png, info, png_uint_32(std::lround(*layout.dpiX / 0.0254)),
                     png_uint_32(std::lround(*layout.dpiY / 0.0254)), PNG_RESOLUTION_METER);
    }
    if (!exif.empty()) png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
    if (!texts.empty()) png_set_text(png, info, texts.data(), int(texts.size()));
    png_write_info(png, info);
    // PNG stores 16-bit samples big-endian while the rows are in host order, so libpng swaps them
    // on little-endian machines. The request comes after the header chunks because it concerns row
    // data.
    if (L.bpc == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = image.bytes() + y * image.bytesPerRow();
        // PNG defines alpha as not multiplied into colour, so premultiplied pictures are divided
        // back here.
        if (L.bpc == 8)
            convertRow(L, src, w, row.data(), AlphaOut::straight);
        else
            convertRow(L, src, w, reinterpret_cast<std::uint16_t*>(row.data()), AlphaOut::straight);
        png_write_row(png, row.data());
    }
    // Not `info`: libpng writes its eXIf again after the picture data, and
    // a PNG may hold one; every chunk of `info` went out before IDAT.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) return false;
    return std::fclose(file.release()) == 0;
}

}  // namespace

// Checks the picture, gathers its metadata once and passes both to the encoder for the requested
// type. Layout problems are found before an output file is opened, so an unsupported picture
// leaves the path untouched. Standard exceptions, such as a failed allocation, are turned into
// false.
bool encodeImageFile(const Image& image, const fs::path& path, const EncodeSettings& settings) {
    try {
        // Zero sizes are stopped here because later code computes height - 1, and larger ones
        // because TIFF dimensions are cast to 32 bits. JPEG and PNG apply tighter limits of their
        // own.
        if (image.width() == 0 || image.height() == 0 || image.width() > 0xFFFFFFFFull ||
            image.height() > 0xFFFFFFFFull)
            return false;
        auto L = layoutOf(image);
        if (!L) return false;
        const auto md = detail::gatherMetadata(settings, settings.type, image.width(), image.height());
        switch (settings.type) {
        case FileType::tiff:
            return encodeTIFF(image, *L, path, settings, md);
        case FileType::jpeg:
            return encodeJPEG(image, *L, path, settings, md);
        case FileType::png:
            return encodePNG(image, *L, path, settings, md);
        }
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace derodedo::gfx
