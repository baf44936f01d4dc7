/*
 * Makes pixel buffers, either allocated here or laid over the caller's memory, and clears, draws
 * into and copies them. Both factories pass their arguments through checkedRow first, so each
 * context they return has a usable layout and a byte count that cannot overflow. Who frees the
 * pixels is settled once, by the deleter stored with the pointer. Drawing is handed to the raster
 * code through a target built from the context on each call, while clearing and copying split
 * large buffers over several threads.
 */
#include "platform/graphics/BitmapContext.h"

#include "platform/Dispatch.h"
#include "platform/LargeMemory.h"
#include "platform/graphics/PixelLayout.h"
#include "platform/graphics/RasterDraw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>

namespace derodedo::gfx {
namespace {

// Far beyond any scan; refusing such sizes keeps a wrong size from a file or
// an overflowed product from reaching the allocator.
constexpr std::size_t kMaxSide = std::size_t{1} << 30;
constexpr std::size_t kMaxBytes = std::size_t{1} << 40;

// The two deleters data_ can carry: freeBytes matches the calloc in create, keepBytes leaves the
// caller's memory alone in createOver. Swapping them would leak the one and free the other's
// memory.
void freeBytes(std::uint8_t* p) { std::free(p); }
void keepBytes(std::uint8_t*) {}

// Copies or clears large blocks on several threads: the first touch of fresh
// pages dominates, and it scales with threads.
void parallelBlocks(std::size_t bytes, const std::function<void(std::size_t, std::size_t)>& fn) {
    constexpr std::size_t kBlock = std::size_t{16} << 20;
    // Below 64 MiB the work stays on the calling thread as one block. 70 MiB gives (70 + 15) / 16
    // = 5 blocks, the last one 6 MiB long. Blocks never overlap, so fn needs no lock, but it must
    // accept calls from several threads at once.
    if (bytes < 4 * kBlock) {
        fn(0, bytes);
        return;
    }
    const std::size_t blocks = (bytes + kBlock - 1) / kBlock;
    dispatch::concurrentPerform(blocks, [&](std::size_t b) {
        const std::size_t start = b * kBlock;
        fn(start, std::min(kBlock, bytes - start));
    });
}

// Gives the row length to use, or none when the space, size or pixel layout is unusable. Zero for
// bytesPerRow picks the tightest row; a longer row is kept as padding.
std::optional<std::size_t> checkedRow(std::size_t width, std::size_t height, const PixelFormat& format,
                                      const ColorSpaceRef& space, std::size_t bytesPerRow) {
    if (!space || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    if (!detail::describe(format, space->model())) return std::nullopt;
    auto row = detail::rowLength(width, format);
    if (!row) return std::nullopt;
    const std::size_t bpr = bytesPerRow == 0 ? *row : bytesPerRow;
    // Dividing the limit instead of multiplying keeps the test itself from overflowing. Once it
    // passes, row length times height is at most 2^40, which the callers and byteCount rely on
    // when they multiply.
    if (bpr < *row || bpr > kMaxBytes / height) return std::nullopt;
    return bpr;
}

}  // namespace

std::unique_ptr<BitmapContext> BitmapContext::create(std::size_t width, std::size_t height, PixelFormat format,
                                                     ColorSpaceRef space, std::size_t bytesPerRow) {
    auto bpr = checkedRow(width, height, format, space, bytesPerRow);
    if (!bpr) return nullptr;
    auto* bytes = static_cast<std::uint8_t*>(std::calloc(*bpr * height, 1));
    if (!bytes) return nullptr;
    memory::adviseHugePages(bytes, *bpr * height);
    std::unique_ptr<BitmapContext> ctx(new (std::nothrow) BitmapContext());
    if (!ctx) {
        // No context owns the block yet, so it has to be freed by hand on this path.
        std::free(bytes);
        return nullptr;
    }
    ctx->width_ = width;
    ctx->height_ = height;
    ctx->bytesPerRow_ = *bpr;
    ctx->format_ = format;
    ctx->space_ = std::move(space);
    ctx->data_ = std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)>(bytes, freeBytes);
    return ctx;
}

std::unique_ptr<BitmapContext> BitmapContext::createOver(std::uint8_t* data, std::size_t width, std::size_t height,
                                                         std::size_t bytesPerRow, PixelFormat format,
                                                         ColorSpaceRef space) {
    if (!data) return nullptr;
    auto bpr = checkedRow(width, height, format, space, bytesPerRow);
    if (!bpr) return nullptr;
    std::unique_ptr<BitmapContext> ctx(new (std::nothrow) BitmapContext());
    if (!ctx) return nullptr;
    ctx->width_ = width;
    ctx->height_ = height;
    ctx->bytesPerRow_ = *bpr;
    ctx->format_ = format;
    ctx->space_ = std::move(space);
    ctx->data_ = std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)>(data, keepBytes);
    return ctx;
}

BitmapContext::~BitmapContext() = default;

void BitmapContext::clear() {
    std::uint8_t* base = data_.get();
    if (!base) return;
    // Row padding is zeroed along with the pixels, also in memory the caller owns.
    parallelBlocks(byteCount(), [base](std::size_t start, std::size_t n) { std::memset(base + start, 0, n); });
}

void BitmapContext::draw(const Image& image, const Rect& rect) {
    auto target = detail::targetOf(*this);
    detail::drawImage(target, image, rect);
}

void BitmapContext::drawWhole(const Image& image, const Rect& rect) {
    auto target = detail::targetOf(*this);
    detail::drawWholeImage(target, image, rect, kBandedDrawThreshold);
}

ImageRef BitmapContext::snapshot() const {
    const std::uint8_t* base = data_.get();
    if (!base) return nullptr;
    const std::size_t n = byteCount();
    // Left uninitialized because each byte, padding included, is overwritten below; the threads
    // that copy are then the first to touch the pages.
    std::shared_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[n]);
    if (!copy) return nullptr;
    std::uint8_t* dst = copy.get();
    memory::adviseHugePages(dst, n);
    parallelBlocks(n, [base, dst](std::size_t start, std::size_t len) { std::memcpy(dst + start, base + start, len); });
    return Image::create(width_, height_, bytesPerRow_, format_, space_, std::move(copy), dst, n);
}

}  // namespace derodedo::gfx
