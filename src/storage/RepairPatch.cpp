/*
 * Expresses a repaired picture as the pixels in which it differs from its scan, and lays such
 * pixels back onto a picture. On the way out, scan and repair are compared and the entries go to
 * SessionStore; on the way back, the stored patch is laid over a picture made from the scan,
 * followed by the hand ledger. A pixel is named by row times width plus column, so a patch has
 * meaning only with the frame size it was made for. 8-bit and 16-bit entries live in separate
 * lists. Pictures already in the wanted layout are copied as bytes, others are drawn through a
 * bitmap context.
 */
#include "storage/RepairPatch.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/LargeMemory.h"
#include "platform/graphics/BitmapContext.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace derodedo::RepairPatch {

// Declared ahead because diffImage uses it before its definition further down.
bool copyable(const gfx::Image& image, const gfx::PixelFormat& format, const gfx::ColorSpaceRef& space,
              std::size_t width, std::size_t height);

namespace {

constexpr gfx::PixelFormat kRGBA8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
// Little-endian samples let the bytes be read directly as the host's 16-bit integers, which the
// compare and the patch code rely on.
constexpr gfx::PixelFormat kRGBA16{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16};

gfx::Rect fullRect(std::size_t w, std::size_t h) { return {0, 0, static_cast<double>(w), static_cast<double>(h)}; }

// Compares red, green and blue (alpha ignored) of the scan's packed rows with
// rows of `srcRow` bytes at `repaired`, in bands on several threads: a live
// heal diffs a whole 24-megapixel frame after every stroke. The bands' finds
// are joined in band order, so the entries come in pixel order as a single
// pass would give them.
template <class T, class Entry>
void compareRows(const T* scan, const std::uint8_t* repaired, std::size_t srcRow, std::size_t width,
                 std::size_t height, std::vector<Entry>& out) {
    constexpr std::size_t kRowsPerBand = 64;
    // Rounds up, so a short last band is counted: 150 rows give (150 + 63) / 64 = 3 bands, the
    // last with 22 rows.
    const std::size_t bands = (height + kRowsPerBand - 1) / kRowsPerBand;
    std::vector<std::vector<Entry>> found(bands);
    dispatch::concurrentPerform(bands, [&](std::size_t band) {
        const std::size_t r0 = band * kRowsPerBand, r1 = std::min(height, r0 + kRowsPerBand);
        // Each band appends to a list of its own, so the threads need no lock, and joining the
        // lists by band number restores pixel order.
        auto& mine = found[band];
        for (std::size_t r = r0; r < r1; ++r) {
            const T* a = scan + 4 * r * width;
            T row[4];
            const std::uint8_t* src = repaired + r * srcRow;
            for (std::size_t x = 0; x < width; ++x) {
                // The repaired rows arrive as plain bytes at any row stride, so a pixel is copied
                // out instead of being read through a T pointer that might be misaligned.
                std::memcpy(row, src + x * sizeof row, sizeof row);
                const T* s = a + 4 * x;
                // An entry takes the repaired colours, not the scan's. At width 100 a difference
                // in row 2, column 5 is stored under index 205.
                if (s[0] != row[0] || s[1] != row[1] || s[2] != row[2])
                    mine.push_back(Entry{static_cast<std::int64_t>(r * width + x), row[0], row[1], row[2]});
            }
        }
    });
    std::size_t total = out.size();
    for (const auto& f : found) total += f.size();
    out.reserve(total);
    for (const auto& f : found) out.insert(out.end(), f.begin(), f.end());
}

template <class T, class Entry>
void compareInto(const T* scan, const T* repaired, std::size_t width, std::size_t height, std::vector<Entry>& out) {
    // Both buffers are packed here, so a row is exactly four samples per pixel with no padding.
    compareRows(scan, reinterpret_cast<const std::uint8_t*>(repaired), 4 * width * sizeof(T), width, height, out);
}

void warnIfTooMany(std::size_t changed, std::size_t count) {
    // The limit is a quarter of the frame: of 1000 pixels, 250 pass quietly and 251 are logged.
    // The diff is used either way.
    if (4 * changed > count)
        dlog("repairpatch: " + std::to_string(changed) + " of " + std::to_string(count) +
             " px differ—more than a repair changes; check the encoding");
}

// The scan decides the depth: when it has 16-bit samples they are compared, whatever else it
// holds. Sizes must match exactly, since a pixel index means the same place in both pictures only
// then. A result without entries is still a valid diff and says that the two are alike.
std::optional<Diff> diffImage(const ScanImage& scan, const gfx::ImageRef& cleaned) {
    if (!cleaned || cleaned->width() != scan.width || cleaned->height() != scan.height) return std::nullopt;
    const std::size_t count = scan.width * scan.height;
    Diff d;
    if (scan.rgba16) {
        // Eight bits cannot carry the scan's finer steps, so rounding alone would make untouched
        // pixels look repaired.
        if (cleaned->bitsPerComponent() < 16) {
            dlog("repairpatch: 16-bit scan with an " + std::to_string(cleaned->bitsPerComponent()) +
                 "-bit repair image—not diffed");
            return std::nullopt;
        }
        // The compare reads four samples for every pixel without checking, so a shorter buffer has
        // to be refused here.
        if (scan.rgba16->size() < 4 * count) return std::nullopt;
        if (copyable(*cleaned, kRGBA16, pixelSpace(*cleaned), scan.width, scan.height)) {
            // Read where it lies: a copy of the whole frame costs more than the compare.
            compareRows(scan.rgba16->data(), cleaned->bytes(), cleaned->bytesPerRow(), scan.width, scan.height,
                        d.patch.p16);
        } else {
            auto px = readPixels16(*cleaned, scan.width, scan.height);
            if (!px) return std::nullopt;
            compareInto(scan.rgba16->data(), px->data(), scan.width, scan.height, d.patch.p16);
        }
        d.deep = true;
        warnIfTooMany(d.patch.p16.size(), count);
    } else {
        if (!scan.rgba || scan.rgba->size() < 4 * count) return std::nullopt;
        if (copyable(*cleaned, kRGBA8, pixelSpace(*cleaned), scan.width, scan.height)) {
            compareRows(scan.rgba->data(), cleaned->bytes(), cleaned->bytesPerRow(), scan.width, scan.height,
                        d.patch.p8);
        } else {
            // A repair in another layout, a 16-bit one included, is brought to 8-bit RGBA by
            // drawing before it is compared.
            auto px = rgbaBytes(*cleaned);
            if (!px) return std::nullopt;
            compareInto(scan.rgba->data(), px->data(), scan.width, scan.height, d.patch.p8);
        }
        warnIfTooMany(d.patch.p8.size(), count);
    }
    return d;
}

// Loads the scan when the caller has none, then diffs; logs what went wrong.
std::optional<std::pair<Diff, ScanImage>> prepare(const ScanImage* scan, const fs::path& source,
                                                  const gfx::ImageRef& cleaned, const std::string& name) {
    ScanImage s;
    if (scan) {
        s = *scan;
    } else {
        try {
            // Any exception from loading ends here as a log line and none, so callers need no
            // handler for a missing or damaged scan.
            s = ScanImage::load(source);
        } catch (...) {
            dlog("repairpatch: " + name + "—the scan could not be read to diff against");
            return std::nullopt;
        }
    }
    auto d = diffImage(s, cleaned);
    if (!d) {
        const std::size_t iw = cleaned ? cleaned->width() : 0, ih = cleaned ? cleaned->height() : 0;
        dlog("repairpatch: " + name + "—the repair could not be read back (" + std::to_string(iw) + "x" +
             std::to_string(ih) + " vs " + std::to_string(s.width) + "x" + std::to_string(s.height) + ")");
        return std::nullopt;
    }
    // The scan goes back with the diff because the caller may have passed none, and the frame size
    // is needed to save the patch.
    return std::make_pair(std::move(*d), std::move(s));
}

}  // namespace

// A 64-bit hash of the sample bytes, written as 16 hex digits and followed by the frame size. It
// takes the 16-bit samples when there are any, otherwise the 8-bit ones. A change to any step
// below changes the digests, so they would no longer match ones made earlier.
std::string pixelDigest(const ScanImage& scan) {
    const std::uint8_t* bytes = nullptr;
    std::size_t n = 0;
    if (scan.rgba16) {
        bytes = reinterpret_cast<const std::uint8_t*>(scan.rgba16->data());  // little-endian host: the LE bytes
        n = scan.rgba16->size() * 2;
    } else if (scan.rgba) {
        bytes = scan.rgba->data();
        n = scan.rgba->size();
    }
    constexpr std::uint64_t prime = 0x100000001b3ull;
    // The byte count goes into the start value, so buffers of different length begin from
    // different states.
    std::uint64_t h = static_cast<std::uint64_t>(n) ^ 0xcbf29ce484222325ull;
    // Whole 8-byte words are mixed first and the rest byte by byte: 20 bytes make two words and
    // four single bytes.
    const std::size_t words = n / 8;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t w;
        std::memcpy(&w, bytes + 8 * i, 8);
        h ^= w;
        h *= prime;
        // Multiplying carries differences only towards the higher bits; the shift brings them back
        // down, so that the low bits depend on them too.
        h ^= h >> 29;
    }
    for (std::size_t i = words * 8; i < n; ++i) h = (h ^ bytes[i]) * prime;
    char buf[80];
    std::snprintf(buf, sizeof buf, "%016llx-%dx%d", static_cast<unsigned long long>(h), static_cast<int>(scan.width),
                  static_cast<int>(scan.height));
    return buf;
}

// Compares raw sample buffers of the scan's own depth. An 8-bit scan uses `rgba`; a 16-bit scan
// uses `rgba16` alone and gives none without it. The buffers must be of equal length and hold four
// samples for every pixel.
std::optional<Diff> diff(const ScanImage& scan, std::span<const std::uint8_t> rgba,
                         const std::vector<std::uint16_t>* rgba16) {
    const std::size_t count = scan.width * scan.height;
    Diff d;
    if (!scan.rgba16) {
        const std::size_t have = scan.rgba ? scan.rgba->size() : 0;
        if (rgba.size() != have || rgba.size() < 4 * count) return std::nullopt;
        compareInto(scan.rgba->data(), rgba.data(), scan.width, scan.height, d.patch.p8);
        return d;
    }
    if (!rgba16) return std::nullopt;
    if (rgba16->size() != scan.rgba16->size() || rgba16->size() < 4 * count) return std::nullopt;
    compareInto(scan.rgba16->data(), rgba16->data(), scan.width, scan.height, d.patch.p16);
    d.deep = true;
    return d;
}

std::optional<Diff> diff(const ScanImage& scan, const gfx::ImageRef& cleaned) { return diffImage(scan, cleaned); }

// All four properties must agree. A difference in alpha or byte order alone already gives the same
// bytes another meaning.
bool sameLayout(const gfx::PixelFormat& a, const gfx::PixelFormat& b) {
    return a.bitsPerComponent == b.bitsPerComponent && a.bitsPerPixel == b.bitsPerPixel && a.alpha == b.alpha &&
           a.byteOrder == b.byteOrder;
}

// True when `image` already has `format` in `space` at `width` × `height`:
// drawing it would give back its own bytes, so copying them is enough.
bool copyable(const gfx::Image& image, const gfx::PixelFormat& format, const gfx::ColorSpaceRef& space,
              std::size_t width, std::size_t height) {
    // The bytes of a row that hold pixels, without padding: 100 pixels of 64 bits make 800.
    const std::size_t rowBytes = width * format.bitsPerPixel / 8;
    const std::size_t srcRow = image.bytesPerRow();
    // The last row need not be padded. For 50 rows of 100 RGBA8 pixels at 448 bytes a row, 448 *
    // 49 + 400 = 22,352 bytes are enough; asking for 448 * 50 would turn away pictures that can be
    // read.
    return sameLayout(image.format(), format) && image.colorSpace() == space && image.width() == width &&
           image.height() == height && height > 0 && width > 0 && image.bytes() && srcRow >= rowBytes &&
           image.byteCount() >= srcRow * (height - 1) + rowBytes;
}

// Copies a `copyable` picture into packed rows at `dst`, on several threads:
// the conversion and scratch context of a draw cost far more on a whole
// 24-megapixel frame.
void copyRows(const gfx::Image& image, std::size_t rowBytes, std::size_t height, std::uint8_t* dst) {
    // Relies on the caller having asked `copyable` first; no size is checked here. `dst` must have
    // room for rowBytes * height bytes, and the bands write to separate parts of it.
    const std::uint8_t* src = image.bytes();
    const std::size_t srcRow = image.bytesPerRow();
    constexpr std::size_t kRowsPerBand = 64;
    dispatch::concurrentPerform((height + kRowsPerBand - 1) / kRowsPerBand, [&](std::size_t band) {
        const std::size_t r0 = band * kRowsPerBand, r1 = std::min(height, r0 + kRowsPerBand);
        // When the source is packed as well, a band is one block. Otherwise each row is copied
        // alone, which leaves its padding behind.
        if (srcRow == rowBytes)
            std::memcpy(dst + r0 * rowBytes, src + r0 * rowBytes, (r1 - r0) * rowBytes);
        else
            for (std::size_t r = r0; r < r1; ++r) std::memcpy(dst + r * rowBytes, src + r * srcRow, rowBytes);
    });
}

// Keeps the picture's own RGB space, so that reading its pixels does not convert their colours. A
// picture without a space, or with one that is not RGB, is read in sRGB, because the RGBA layouts
// here need an RGB space.
gfx::ColorSpaceRef pixelSpace(const gfx::Image& image) {
    const auto& cs = image.colorSpace();
    if (cs && cs->model() == gfx::ColorModel::rgb) return cs;
    return gfx::ColorSpace::sRGB();
}

std::optional<std::vector<std::uint8_t>> rgbaBytes(const gfx::Image& image) {
    const std::size_t w = image.width(), h = image.height();
    // The picture is measured against its own size and space, so what can rule out the plain copy
    // is its layout or its buffer.
    if (copyable(image, kRGBA8, pixelSpace(image), w, h)) {
        std::vector<std::uint8_t> out(4 * w * h);
        copyRows(image, 4 * w, h, out.data());
        return out;
    }
    // Asking for 4 * w bytes a row makes the context packed, so its memory can be taken below as
    // one run.
    auto ctx = gfx::BitmapContext::create(w, h, kRGBA8, pixelSpace(image), 4 * w);
    if (!ctx) return std::nullopt;
    ctx->drawWhole(image, fullRect(w, h));
    return std::vector<std::uint8_t>(ctx->data(), ctx->data() + 4 * w * h);
}

// The size is the caller's and need not be the picture's. When they differ the plain copy is ruled
// out and the picture is drawn to fill the wanted size.
std::optional<std::vector<std::uint16_t>> readPixels16(const gfx::Image& image, std::size_t width,
                                                       std::size_t height) {
    if (copyable(image, kRGBA16, pixelSpace(image), width, height)) {
        std::vector<std::uint16_t> out(4 * width * height);
        copyRows(image, 8 * width, height, reinterpret_cast<std::uint8_t*>(out.data()));
        return out;
    }
    auto ctx = gfx::BitmapContext::create(width, height, kRGBA16, pixelSpace(image), 8 * width);
    if (!ctx) return std::nullopt;
    // Without interpolation a drawn pixel is taken from the source and not blended with its
    // neighbours, which would show up as changes in a compare.
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->drawWhole(image, fullRect(width, height));
    std::vector<std::uint16_t> out(4 * width * height);
    std::memcpy(out.data(), ctx->data(), out.size() * 2);
    return out;
}

namespace {

// Writes the patch into rows of `bpr` bytes, keeping what it replaces.
void layInto(std::uint8_t* data, std::size_t w, std::size_t bpr, std::int64_t count, bool deep,
             const RepairPixelPatch& patch, Laid& out) {
    if (deep) {
        out.undo.p16.reserve(patch.p16.size());
        for (const auto& e : patch.p16) {
            // An index outside the frame is passed over and gets no undo entry, so `undo` lists
            // exactly the pixels that were written.
            if (e.index < 0 || e.index >= count) continue;
            const std::size_t i = static_cast<std::size_t>(e.index);
            // The index is split into row and column because rows may be padded: index 205 at
            // width 100 and 832 bytes a row is row 2, column 5, at byte 2 * 832 + 5 * 8 = 1704.
            std::uint8_t* p = data + (i / w) * bpr + (i % w) * 8;
            std::uint16_t px[4];
            std::memcpy(px, p, 8);
            // The old colour has to be saved before the new one is put in its place. Alpha is not
            // kept.
            out.undo.p16.push_back({e.index, px[0], px[1], px[2]});
            px[0] = e.r;
            px[1] = e.g;
            px[2] = e.b;
            // The layouts hold premultiplied colour, so full alpha makes the patch's values stand
            // as they are.
            px[3] = 65535;
            std::memcpy(p, px, 8);
        }
    } else {
        // The same steps for four-byte pixels; single bytes have no alignment to care for, so they
        // are written in place.
        out.undo.p8.reserve(patch.p8.size());
        for (const auto& e : patch.p8) {
            if (e.index < 0 || e.index >= count) continue;
            const std::size_t i = static_cast<std::size_t>(e.index);
            std::uint8_t* p = data + (i / w) * bpr + (i % w) * 4;
            out.undo.p8.push_back({e.index, p[0], p[1], p[2]});
            p[0] = e.r;
            p[1] = e.g;
            p[2] = e.b;
            p[3] = 255;
        }
    }
}

}  // namespace

std::optional<Laid> composite(const gfx::ImageRef& into, const RepairPixelPatch& patch) {
    return composite(into, patch, Frame{}, {});
}

// Makes a packed private copy of a picture that composite can write into. The frame is empty for a
// null picture, for one that would have to be drawn rather than copied, and when the memory is not
// to be had.
Frame frameOf(const gfx::ImageRef& into, bool deep) {
    if (!into) return {};
    const std::size_t w = into->width(), h = into->height();
    const auto& own = into->colorSpace();
    gfx::ColorSpaceRef space = own && own->model() == gfx::ColorModel::rgb ? own : gfx::ColorSpace::sRGB();
    if (!copyable(*into, deep ? kRGBA16 : kRGBA8, space, w, h)) return {};
    const std::size_t px = deep ? 8 : 4, rowBytes = w * px, n = rowBytes * h;
    // A 24-megapixel frame at 8 bytes a pixel takes 192 MB. Failing to get it is an expected
    // outcome here and gives an empty frame, not an exception.
    std::shared_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[n]);
    if (!bytes) return {};
    // The advice comes before the copy because the copy is the first to touch these pages.
    memory::adviseHugePages(bytes.get(), n);
    copyRows(*into, rowBytes, h, bytes.get());
    return Frame{std::move(bytes), w, h, rowBytes, 8 * px};
}

// Lays the patch over a copy of `into`, which itself is not changed. `spare` is a frame from an
// earlier call that may be written again, and `behind` lists the pixels in which it may differ
// from `into`. The list must be complete: a pixel left out keeps the spare's old colour in the
// result. None is given for an empty patch, so callers check for that first.
std::optional<Laid> composite(const gfx::ImageRef& into, const RepairPixelPatch& patch, Frame spare,
                              std::span<const std::int64_t> behind) {
    if (patch.isEmpty() || !into) return std::nullopt;
    // One 16-bit entry makes the whole result 16-bit, and only the p16 list is laid then.
    const bool deep = !patch.p16.empty();
    const std::size_t w = into->width(), h = into->height();
    const auto& own = into->colorSpace();
    gfx::ColorSpaceRef space = own && own->model() == gfx::ColorModel::rgb ? own : gfx::ColorSpace::sRGB();
    const std::int64_t count = static_cast<std::int64_t>(w * h);
    const gfx::PixelFormat format = deep ? kRGBA16 : kRGBA8;
    Laid out;

    // A picture already in the target's layout is copied, not drawn, and the
    // copy becomes the picture without a context's second copy: every live
    // heal lays its few pixels into a whole frame.
    if (copyable(*into, format, space, w, h)) {
        const std::size_t px = deep ? 8 : 4, rowBytes = w * px, n = rowBytes * h;
        std::shared_ptr<std::uint8_t[]> bytes;
        // The spare must have the exact shape of the target and must not be the memory that `into`
        // lies over, since writing there would change the source picture.
        const bool fits = spare && spare.width == w && spare.height == h && spare.bytesPerRow == rowBytes &&
                          spare.bitsPerPixel == 8 * px && spare.bytes.get() != into->bytes();
        // Only a frame no picture lies over may be written: whatever shows or
        // reads one must never see it change.
        if (fits && spare.bytes.use_count() == 1) {
            // The last other holder let go with a release; see its reads done.
            std::atomic_thread_fence(std::memory_order_acquire);
            // Moved and not copied, so this call stays the only holder while it writes. The count
            // can be one only if the caller moved its frame in; a copy kept outside makes it two
            // and leads to a fresh frame.
            bytes = std::move(spare.bytes);
            const std::uint8_t* src = into->bytes();
            const std::size_t srcRow = into->bytesPerRow();
            std::uint8_t* dst = bytes.get();
            // Brings the spare up to date with `into` by copying just the listed pixels, which is
            // what saves the whole-frame copy.
            for (std::int64_t i : behind) {
                if (i < 0 || i >= count) continue;
                const std::size_t y = static_cast<std::size_t>(i) / w, x = static_cast<std::size_t>(i) % w;
                // The two strides may differ. Index 205 at width 100 with 4-byte pixels lies at 2
                // * 400 + 20 = 820 in the packed copy, but at 2 * 448 + 20 = 916 in a source with
                // 448 bytes a row.
                std::memcpy(dst + y * rowBytes + x * px, src + y * srcRow + x * px, px);
            }
            out.reused = true;
        } else {
            spare = {};  // a busy frame is not waited for; its holders free it
            Frame fresh = frameOf(into, deep);
            if (!fresh) return std::nullopt;
            bytes = std::move(fresh.bytes);
        }
        std::uint8_t* dst = bytes.get();
        layInto(dst, w, rowBytes, count, deep, patch, out);
        // The frame shares its memory with the picture made next, so it can serve as a spare only
        // after that picture and its copies have been let go.
        out.frame = Frame{bytes, w, h, rowBytes, 8 * px};
        // `bytes` is given away in this call, which is why the plain pointer `dst` was taken
        // beforehand.
        out.image = gfx::Image::create(w, h, rowBytes, format, space, std::move(bytes), dst, n);
        if (!out.image) return std::nullopt;
        return out;
    }

    // Pictures in another layout are converted by drawing. This way leaves `frame` empty and
    // `reused` false, so there is nothing to hand in as a spare next time.
    auto ctx = gfx::BitmapContext::create(w, h, format, space);
    if (!ctx || !ctx->data()) return std::nullopt;
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->drawWhole(*into, fullRect(w, h));
    // The context chooses its own row length here, so its stride is passed on and not worked out
    // from the width.
    layInto(ctx->data(), w, ctx->bytesPerRow(), count, deep, patch, out);
    out.image = ctx->snapshot();
    if (!out.image) return std::nullopt;
    return out;
}

// Builds the base from the 16-bit samples and falls back to the 8-bit ones when there are none or
// no picture could be made of them. The patch goes on before the ledger. If the patch cannot be
// laid the result is null, because the bare scan would pass for a repaired picture.
gfx::ImageRef compose(const ScanImage& scan, const RepairPixelPatch& patch, const RepairPixelPatch& ledger) {
    gfx::ImageRef base;
    if (scan.rgba16) base = ScanImage::makeCGImage16(*scan.rgba16, scan.width, scan.height, scan.colorSpace);
    if (!base && scan.rgba) base = ScanImage::makeCGImage(*scan.rgba, scan.width, scan.height, scan.colorSpace);
    if (!base) return nullptr;
    if (!patch.isEmpty()) {
        auto laid = composite(base, patch);
        if (!laid) return nullptr;
        base = laid->image;
    }
    if (!ledger.isEmpty()) {
        // The hand touch-ups win where both touch a pixel; without them the
        // repair still stands.
        if (auto laid = composite(base, ledger)) base = laid->image;
    }
    return base;
}

// Tells the reasons for having no picture apart: no patch stored under the key, a patch for
// another frame size, or a picture that could not be built. The stored size is returned with the
// second, so the caller can name it.
Composed composed(const ScanImage& scan, const std::string& key, const RepairPixelPatch& ledger,
                  const std::string& name) {
    auto stored = SessionStore::loadRepairPatch(key);
    if (!stored) {
        dlog("repairpatch: " + name + "—no patch to compose from");
        return Composed::missing();
    }
    // An index depends on the width it was counted with: 205 is row 2, column 5 at width 100, but
    // row 1, column 55 at width 150. A patch of another size would scatter its pixels over the
    // frame.
    if (stored->width != static_cast<std::int64_t>(scan.width) ||
        stored->height != static_cast<std::int64_t>(scan.height)) {
        dlog("repairpatch: " + name + "—patch is " + std::to_string(stored->width) + "x" +
             std::to_string(stored->height) + ", frame is " + std::to_string(scan.width) + "x" +
             std::to_string(scan.height) + "; not this image's repair");
        return Composed::otherSize(stored->width, stored->height);
    }
    if (auto image = compose(scan, stored->patch, ledger)) return Composed::makeImage(std::move(image));
    return Composed::failed();
}

// For callers that need the picture alone: every reason for having none becomes null, and the log
// keeps a missing patch and a wrong size apart.
gfx::ImageRef compose(const ScanImage& scan, const std::string& key, const RepairPixelPatch& ledger,
                      const std::string& name) {
    Composed c = composed(scan, key, ledger, name);
    return c.kind == Composed::Kind::image ? c.image : nullptr;
}

// Gives the number of changed pixels once the patch is saved. Zero is a success, a repair equal to
// the scan, and differs from none, which means that reading, comparing or saving failed.
std::optional<std::int64_t> write(const ScanImage* scan, const fs::path& source, const gfx::ImageRef& cleaned,
                                  const std::string& key, const std::string& name) {
    auto prepared = prepare(scan, source, cleaned, name);
    if (!prepared) return std::nullopt;
    const auto& [d, s] = *prepared;
    if (!SessionStore::saveRepairPatch(d.patch, d.deep, key, static_cast<std::int64_t>(s.width),
                                       static_cast<std::int64_t>(s.height)))
        return std::nullopt;
    // diffImage fills just the list that matches `deep`, so the count is taken from that one.
    return static_cast<std::int64_t>(d.deep ? d.patch.p16.size() : d.patch.p8.size());
}

// Goes the same way as write up to the diff, but hands the patch to stageRepairPatch and returns
// the path that call gives, together with the pixel count. The two must prepare the patch alike,
// or a staged repair would differ from a written one.
std::optional<std::pair<fs::path, std::int64_t>> stage(const ScanImage* scan, const fs::path& source,
                                                       const gfx::ImageRef& cleaned, const std::string& key,
                                                       const std::string& name) {
    auto prepared = prepare(scan, source, cleaned, name);
    if (!prepared) return std::nullopt;
    const auto& [d, s] = *prepared;
    auto staged = SessionStore::stageRepairPatch(d.patch, d.deep, key, static_cast<std::int64_t>(s.width),
                                                 static_cast<std::int64_t>(s.height));
    if (!staged) return std::nullopt;
    return std::make_pair(*staged, static_cast<std::int64_t>(d.deep ? d.patch.p16.size() : d.patch.p8.size()));
}

}  // namespace derodedo::RepairPatch
