#pragma once
// A bitmap to draw pictures into: the stand-in for a platform bitmap context.
// New contexts are zero (transparent black). Drawing converts between pixel
// layouts and colour spaces (LittleCMS), scales, and composites source-over.
// Coordinates follow the platform's convention: the origin is the bottom-left
// corner and y points up, so an image drawn into {0, 0, w, h} fills the
// context with its top row in the context's first row of memory.

#include "platform/graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace derodedo::gfx {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// low and medium share one filter: area averaging down, bilinear up; high
// uses Lanczos (3 lobes) down and Catmull-Rom bicubic up.
enum class Interpolation { none, low, medium, high };

class BitmapContext {
public:
    // Null when the size or layout is unusable or the memory cannot be had.
    // bytesPerRow 0 means the tightest row.
    static std::unique_ptr<BitmapContext> create(std::size_t width, std::size_t height, PixelFormat format,
                                                 ColorSpaceRef space, std::size_t bytesPerRow = 0);
    // A context over memory the caller owns and keeps alive for the context's
    // life; its content is left as it is (not cleared). Null when the layout
    // does not fit.
    static std::unique_ptr<BitmapContext> createOver(std::uint8_t* data, std::size_t width, std::size_t height,
                                                     std::size_t bytesPerRow, PixelFormat format,
                                                     ColorSpaceRef space);
    ~BitmapContext();

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    const PixelFormat& format() const { return format_; }
    const ColorSpaceRef& colorSpace() const { return space_; }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t byteCount() const { return bytesPerRow_ * height_; }

    void setInterpolation(Interpolation q) { interpolation_ = q; }
    Interpolation interpolation() const { return interpolation_; }
    void clear();  // back to transparent black

    // Draws the picture into rect (context coordinates, y up), converting its
    // layout and colour space; scales when rect differs from its size.
    void draw(const Image& image, const Rect& rect);
    // Every whole-picture draw of the program: one draw, or horizontal bands
    // with two rows of overlap when the context is very large.
    void drawWhole(const Image& image, const Rect& rect);

    // A picture holding a copy of the context's pixels; null on failure.
    ImageRef snapshot() const;

private:
    BitmapContext() = default;
    std::size_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
    PixelFormat format_;
    ColorSpaceRef space_;
    std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)> data_{nullptr, nullptr};
    Interpolation interpolation_ = Interpolation::low;
};

// Contexts of this many bytes or more are drawn in bands.
inline constexpr std::size_t kBandedDrawThreshold = 2'000'000'000;

}  // namespace derodedo::gfx
