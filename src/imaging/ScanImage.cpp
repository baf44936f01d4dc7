/*
 * Turns decoded or raw pictures into ScanImage values and wraps pixel arrays as pictures for
 * display and export. load sends raw extensions to the installed loader and decodes the rest, and
 * from draws the result into an 8-bit RGBA array plus, for deeper sources, a 16-bit one. The
 * display picture shares the 8-bit array, so those pixels must not change once it exists.
 * displayReady converts a picture to the display's byte layout, through a lookup table where the
 * format allows and by drawing otherwise.
 */
#include "imaging/ScanImage.h"

#include "platform/LargeMemory.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace derodedo {
namespace {

constexpr gfx::PixelFormat kRGBA8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
// Samples are native words of a Words array on a little-endian machine, hence the explicit byte
// order; the 8-bit format above has no such concern.
constexpr gfx::PixelFormat kRGBA16{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16};

// Gives the extension without its dot, so "scan.DNG" yields "dng" and matches the lower-case sets
// below. The lambda takes unsigned char because tolower is undefined for negative values.
std::string lowerExtension(const std::filesystem::path& url) {
    std::string ext = url.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// width × height × 4, or none when it overflows.
// A zeroed array of n elements whose pages are mapped in on several threads
// before the vector's own zero-fill runs over them.
template <typename Vector>
std::shared_ptr<Vector> freshArray(std::size_t n) {
    auto v = std::make_shared<Vector>();
    // Reserving first fixes the storage, so the later resize fills the very pages that were mapped
    // in and does not reallocate.
    v->reserve(n);
    memory::prefault(v->data(), n * sizeof(typename Vector::value_type));
    v->resize(n);
    return v;
}

// The number of RGBA samples, not bytes: 4000 × 3000 gives 48,000,000. Empty pictures have none.
std::optional<std::size_t> sampleCount(std::size_t width, std::size_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    // Dividing by 8 rather than 4 leaves room for two bytes per sample, so the byte size of a
    // 16-bit array and its row length of width × 8 cannot overflow either. Dividing the limit
    // avoids a product that could itself wrap.
    if (width > std::numeric_limits<std::size_t>::max() / 8 / height) return std::nullopt;
    return width * height * 4;
}

}  // namespace

bool ScanImage::sourceIsGray() const { return sourceSpace && sourceSpace->model() == gfx::ColorModel::monochrome; }

gfx::ColorSpaceRef ScanImage::grayProfile() const { return sourceIsGray() ? sourceSpace : nullptr; }

const std::set<std::string>& ScanImage::supportedExtensions() {
    static const std::set<std::string> extensions{"tif", "tiff", "jpg", "jpeg", "png"};
    return extensions;
}

const std::set<std::string>& ScanImage::rawExtensions() {
    static const std::set<std::string> extensions{"dng"};
    return extensions;
}

bool ScanImage::isRaw(const std::filesystem::path& url) { return rawExtensions().count(lowerExtension(url)) > 0; }

namespace {

// Swapped on the main thread while loading threads call it.
std::mutex& rawLoaderLock() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const ScanImage::RawLoader>& rawLoaderSlot() {
    static std::shared_ptr<const ScanImage::RawLoader> loader;
    return loader;
}

}  // namespace

void ScanImage::installRawLoader(RawLoader loader) {
    // An empty function becomes a null pointer, which removes the loader. The allocation happens
    // before the lock is taken.
    auto next = loader ? std::make_shared<const RawLoader>(std::move(loader)) : nullptr;
    std::lock_guard guard(rawLoaderLock());
    rawLoaderSlot() = std::move(next);
}

// Takes its own reference under the lock and calls the loader after releasing it. Slow loads
// therefore do not block each other or installRawLoader, and a loader replaced in mid-call stays
// alive until that call returns.
ScanImage ScanImage::loadRaw(const std::filesystem::path& url, bool keepView, bool lookAhead) {
    std::shared_ptr<const RawLoader> loader;
    {
        std::lock_guard guard(rawLoaderLock());
        loader = rawLoaderSlot();
    }
    // Without the raw subsystem a raw scan cannot be opened.
    if (!loader) throw DustError::load(url.filename().string());
    return (*loader)(url, keepView, lookAhead);
}

ScanImage ScanImage::load(const std::filesystem::path& url) {
    if (isRaw(url)) return loadRaw(url, true, false);
    gfx::ImageRef image = gfx::decodeImageFile(url);
    if (!image) throw DustError::load(url.filename().string());
    ScanImage scan = from(image);
    // Properties that cannot be read, or that lack an orientation, leave the 1 set by from. The
    // value is only recorded; the pixels are not turned here.
    if (auto properties = gfx::readImageProperties(url); properties && properties->orientation)
        scan.exifOrientation = *properties->orientation;
    return scan;
}

// Throws a context error for a null or empty picture and for any failure on the 8-bit path. A
// failure on the 16-bit path only leaves rgba16 null.
ScanImage ScanImage::from(const gfx::ImageRef& image) {
    if (!image) throw DustError::context();
    const std::size_t width = image->width(), height = image->height();
    auto count = sampleCount(width, height);
    if (!count) throw DustError::context();
    const gfx::ColorSpaceRef& own = image->colorSpace();
    // The arrays hold red, green and blue, so only an RGB profile can describe them. A gray or
    // CMYK source is converted to sRGB by the draw, while its own profile is kept in sourceSpace.
    const gfx::ColorSpaceRef working =
        own && own->model() == gfx::ColorModel::rgb ? own : gfx::ColorSpace::sRGB();
    const gfx::Rect whole{0, 0, static_cast<double>(width), static_cast<double>(height)};

    // The arrays start zeroed, as a new context does, and the picture is drawn
    // straight into them: no second copy of a large scan is made.
    std::shared_ptr<Bytes> rgba;
    try {
        rgba = freshArray<Bytes>(*count);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as the same error as a context that cannot be made, so
        // callers handle one type.
        throw DustError::context();
    }
    auto ctx = gfx::BitmapContext::createOver(rgba->data(), width, height, width * 4, kRGBA8, working);
    if (!ctx) throw DustError::context();
    ctx->drawWhole(*image, whole);
    // The context writes into memory it does not own, so it is let go before the array is handed
    // on as read-only.
    ctx.reset();

    // The 16-bit twin is best effort. Our pictures always hold their pixels in
    // memory, so a banded draw of a very large one already cuts its bands from
    // memory and needs no copy of the source first.
    std::shared_ptr<const Words> rgba16;
    if (image->bitsPerComponent() >= 9) {
        try {
            auto words = freshArray<Words>(*count);
            auto ctx16 = gfx::BitmapContext::createOver(reinterpret_cast<std::uint8_t*>(words->data()), width,
                                                        height, width * 8, kRGBA16, working);
            // Without a context the words are dropped and rgba16 stays null, so it never points to
            // an array that was not drawn.
            if (ctx16) {
                ctx16->drawWhole(*image, whole);
                rgba16 = std::move(words);
            }
        } catch (const std::bad_alloc&) {
        }
    }

    if (rgba->empty() || rgba->size() != *count) throw DustError::context();
    // From here on the array is reachable only as const, which is what lets the display picture
    // and the scan use the same memory.
    std::shared_ptr<const Bytes> shared = std::move(rgba);
    gfx::ImageRef display = sharedCGImage(shared, width, height, working);
    if (!display) throw DustError::context();

    ScanImage scan;
    scan.width = width;
    scan.height = height;
    scan.rgba = std::move(shared);
    scan.rgba16 = std::move(rgba16);
    scan.cgImage = std::move(display);
    scan.colorSpace = working;
    // sourceIsGray and grayProfile rely on this being the source's profile and not the working
    // one.
    scan.sourceSpace = own ? own : working;
    scan.exifOrientation = 1;
    // Records that cgImage reads the rgba array itself and is not a separate copy.
    scan.displaySharesPixels = true;
    return scan;
}

gfx::ImageRef ScanImage::sharedCGImage(const std::shared_ptr<const Bytes>& rgba, std::size_t width,
                                       std::size_t height, const gfx::ColorSpaceRef& space) {
    if (!rgba || rgba->empty()) return nullptr;
    auto count = sampleCount(width, height);
    // The array must match the dimensions exactly, or rows would be read beyond its end.
    if (!count || *count != rgba->size()) return nullptr;
    // The picture holds a reference to the array: the storage lives as long
    // as the picture does.
    return gfx::Image::create(width, height, width * 4, kRGBA8, space, rgba, rgba->data(), rgba->size());
}

gfx::ImageRef ScanImage::sharedCGImage16(const std::shared_ptr<const Words>& rgba16, std::size_t width,
                                         std::size_t height, const gfx::ColorSpaceRef& space) {
    if (!rgba16 || rgba16->empty()) return nullptr;
    auto count = sampleCount(width, height);
    if (!count || *count != rgba16->size()) return nullptr;
    // Rows take width × 8 bytes, and the vector's size counts 16-bit samples, hence the doubling
    // to bytes.
    return gfx::Image::create(width, height, width * 8, kRGBA16, space, rgba16,
                              reinterpret_cast<const std::uint8_t*>(rgba16->data()), rgba16->size() * 2);
}

// Unlike sharedCGImage, this takes a plain reference with no ownership to hold on to, so the
// pixels are copied and the caller may change or free its array afterwards.
gfx::ImageRef ScanImage::makeCGImage(const Bytes& rgba, std::size_t width, std::size_t height,
                                     const gfx::ColorSpaceRef& colorSpace) {
    auto count = sampleCount(width, height);
    if (!count || *count != rgba.size()) return nullptr;
    return gfx::Image::copying(width, height, width * 4, kRGBA8, colorSpace ? colorSpace : gfx::ColorSpace::sRGB(),
                               rgba.data(), rgba.size());
}

gfx::ImageRef ScanImage::makeCGImage16(const Words& rgba16, std::size_t width, std::size_t height,
                                       const gfx::ColorSpaceRef& colorSpace) {
    auto count = sampleCount(width, height);
    if (!count || *count != rgba16.size()) return nullptr;
    return gfx::Image::copying(width, height, width * 8, kRGBA16, colorSpace ? colorSpace : gfx::ColorSpace::sRGB(),
                               reinterpret_cast<const std::uint8_t*>(rgba16.data()), rgba16.size() * 2);
}

// Widens an 8-bit RGB picture to 16 bits in the same colour space. Pictures of another depth or
// colour model come back unchanged, while null means a null input, an empty picture or a lack of
// memory or context, so callers have to check for it.
gfx::ImageRef ScanImage::sixteenBit(const gfx::ImageRef& image) {
    if (!image || image->bitsPerComponent() != 8) return image;
    const gfx::ColorSpaceRef space = image->colorSpace() ? image->colorSpace() : gfx::ColorSpace::sRGB();
    if (space->model() != gfx::ColorModel::rgb) return image;
    const std::size_t width = image->width(), height = image->height();
    auto count = sampleCount(width, height);
    if (!count) return nullptr;
    // Drawn straight into the samples the picture keeps: no second copy.
    std::shared_ptr<Words> words;
    try {
        words = freshArray<Words>(*count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto ctx = gfx::BitmapContext::createOver(reinterpret_cast<std::uint8_t*>(words->data()), width, height,
                                              width * 8, kRGBA16, space);
    if (!ctx) return nullptr;
    // The target has the same size as the source, so each pixel maps onto one pixel and no
    // smoothing is wanted.
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->drawWhole(*image, {0, 0, static_cast<double>(width), static_cast<double>(height)});
    ctx.reset();
    return sharedCGImage16(std::move(words), width, height, space);
}

// Prefers the 16-bit samples, copied into a picture of their own, and falls back to the 8-bit
// display picture when there are none or the copy cannot be made.
gfx::ImageRef ScanImage::exportImage() const {
    if (rgba16) {
        if (auto image = makeCGImage16(*rgba16, width, height, colorSpace)) return image;
    }
    return cgImage;
}

namespace {

// The display layout: 32-bit little-endian words, alpha first and
// premultiplied (blue, green, red, alpha bytes).
constexpr gfx::PixelFormat kDisplay{8, 32, gfx::AlphaInfo::premultipliedFirst, gfx::ByteOrder::little32};

// What the drawing pipeline makes of one 8-bit component under each alpha
// when the picture is already in the target's space: drawn once through that
// pipeline, so a table lookup gives its bytes exactly. Index: alpha × 256 +
// component; the last row of 256 holds the alpha that comes out.
std::shared_ptr<const std::vector<std::uint8_t>> sameSpaceTable(const gfx::ColorSpaceRef& space) {
    // One pixel for each pair: alpha selects the row and the component the column. Components
    // larger than their alpha are included, so every possible input byte pair has an entry.
    std::vector<std::uint8_t> probe(256 * 256 * 4);
    for (std::size_t a = 0; a < 256; ++a)
        for (std::size_t c = 0; c < 256; ++c) {
            std::uint8_t* p = &probe[(a * 256 + c) * 4];
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(c);
            p[3] = static_cast<std::uint8_t>(a);
        }
    auto image = gfx::Image::copying(256, 256, 256 * 4, kRGBA8, space, probe.data(), probe.size());
    auto ctx = image ? gfx::BitmapContext::create(256, 256, kDisplay, space) : nullptr;
    if (!ctx) return nullptr;
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->clear();
    ctx->drawWhole(*image, {0, 0, 256.0, 256.0});
    const std::uint8_t* out = static_cast<const std::uint8_t*>(ctx->data());
    auto table = std::make_shared<std::vector<std::uint8_t>>(256 * 256 + 256);
    for (std::size_t a = 0; a < 256; ++a)
        for (std::size_t c = 0; c < 256; ++c) {
            const std::uint8_t* q = out + a * ctx->bytesPerRow() + c * 4;  // B, G, R, A
            // One table can serve all three colours only if they come out equal, and one alpha per
            // row only if it does not depend on the component. Otherwise there is no table and
            // displayReady draws instead.
            if (q[0] != q[1] || q[1] != q[2] || q[3] != out[a * ctx->bytesPerRow() + 3]) return nullptr;
            (*table)[a * 256 + c] = q[0];
        }
    for (std::size_t a = 0; a < 256; ++a) (*table)[256 * 256 + a] = out[a * ctx->bytesPerRow() + 3];
    return table;
}

}  // namespace

// Every failure returns the picture it was given, so the caller still has something to show. Only
// a null picture gives null.
gfx::ImageRef ScanImage::displayReady(const gfx::ImageRef& image, const gfx::ColorSpaceRef& space) {
    if (!image || !space) return image;
    if (const char* v = std::getenv("DERODEDO_OVERLAY_SRGB"); v && std::strcmp(v, "1") == 0) return image;
    const std::size_t W = image->width(), H = image->height();
    // The overlay is in sRGB already: the general pipeline's per-pixel
    // conversion held every step back by tens of milliseconds for bytes a
    // table gives.
    if (image->colorSpace() == space && space == gfx::ColorSpace::sRGB() && image->bitsPerComponent() == 8 &&
        image->bitsPerPixel() == 32 && image->alphaInfo() == kRGBA8.alpha && image->byteOrder() == kRGBA8.byteOrder &&
        image->bytesPerRow() >= W * 4) {
        // Built on the first call that gets here and kept for the life of the process;
        // initialisation of a static local is thread-safe. A null result is kept too, and later
        // calls then go on to the drawing below.
        static const auto table = sameSpaceTable(gfx::ColorSpace::sRGB());
        if (table) {
            const std::size_t n = W * 4 * H;
            // The bytes start uninitialised, which is cheaper and sound because the loop writes
            // all four bytes of each pixel. Rows are packed here, while the source may have
            // padding after each row.
            std::shared_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[n]);
            if (!bytes) return image;
            const std::uint8_t* lut = table->data();
            const std::uint8_t* alphaOut = lut + 256 * 256;
            for (std::size_t y = 0; y < H; ++y) {
                const std::uint8_t* src = image->bytes() + y * image->bytesPerRow();
                std::uint8_t* dst = bytes.get() + y * W * 4;
                for (std::size_t x = 0; x < W; ++x, src += 4, dst += 4) {
                    const std::size_t a = src[3];
                    // Empty pixels come out as zeros without any lookup, a short cut for an
                    // overlay that is largely transparent.
                    if (a == 0 && (src[0] | src[1] | src[2]) == 0) {
                        std::memset(dst, 0, 4);
                        continue;
                    }
                    const std::uint8_t* row = lut + a * 256;
                    // Swaps red and blue while looking up, since the source is R, G, B, A and the
                    // display B, G, R, A. For source bytes 10, 20, 30, 128 the first output byte
                    // is entry 128 × 256 + 30 = 32798, and the alpha is entry 65536 + 128 = 65664.
                    dst[0] = row[src[2]];
                    dst[1] = row[src[1]];
                    dst[2] = row[src[0]];
                    dst[3] = alphaOut[a];
                }
            }
            auto shown = gfx::Image::create(W, H, W * 4, kDisplay, space, bytes, bytes.get(), n);
            if (shown) return shown;
        }
    }
    // The general route, for other formats and colour spaces or when the table or its picture
    // could not be made. Drawing converts both the colours and the byte layout.
    auto ctx = gfx::BitmapContext::create(W, H, kDisplay, space);
    if (!ctx) return image;
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->clear();
    ctx->drawWhole(*image, {0, 0, static_cast<double>(image->width()), static_cast<double>(image->height())});
    auto snapshot = ctx->snapshot();
    return snapshot ? snapshot : image;
}

}  // namespace derodedo
