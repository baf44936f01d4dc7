/*
 * Turns, straightens and crops pictures, and does the geometry that keeps a crop inside a
 * straightened photo. A picture is first brought to premultiplied RGBA, by borrowing its bytes or
 * by a converted copy; a pixel loop then fills a new buffer, which is wrapped as an image that
 * owns it. Quarter turns copy pixels exactly, while other angles go through one bicubic sampler.
 * Both loops split the output into row ranges that may run in parallel. Sizes, corner points and
 * sampling share one convention: y grows downwards, positive angles turn clockwise, and the centre
 * of the canvas is the centre of the photo.
 */
#include "imaging/PictureGeometry.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>

namespace derodedo::PictureGeometry {

// The pixel loops below read 16-bit little-endian components as host words.
static_assert(std::endian::native == std::endian::little);

namespace {

// In degrees. Angles up to this size count as no turn at all, both for the canvas size and for
// rotatedArbitrary.
constexpr double kFlatAngle = 0.001;
// Compared with a cross product, which is distance times edge length: along an edge of 1000 pixels
// it allows only 0.00001 pixel.
constexpr double kEdgeSlack = 0.01;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Halves away from zero, as the platform's rounding of sizes does.
std::int64_t roundedPixels(double v) { return static_cast<std::int64_t>(std::round(v)); }

// Any depth other than 16 gets the 8-bit layout.
gfx::PixelFormat rgbaFormat(std::size_t bitsPerComponent) {
    if (bitsPerComponent == 16)
        return gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16};
    return gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
}

bool sameFormat(const gfx::PixelFormat& a, const gfx::PixelFormat& b) {
    return a.bitsPerComponent == b.bitsPerComponent && a.bitsPerPixel == b.bitsPerPixel && a.alpha == b.alpha &&
           a.byteOrder == b.byteOrder;
}

// A picture's pixels as premultiplied RGBA in a given depth and space: its own
// bytes when it already has that layout, else a converted copy.
struct RGBAPixels {
    // Set when the bytes are borrowed. It keeps the image alive for as long as the pointer below
    // is used.
    gfx::ImageRef keep;
    // Set when a copy was needed. The pointer below then leads into this context, and stays valid
    // when the struct is moved because the context itself does not move.
    std::unique_ptr<gfx::BitmapContext> converted;
    const std::uint8_t* bytes = nullptr;
    std::size_t bytesPerRow = 0;
};

std::optional<RGBAPixels> rgbaPixels(const gfx::ImageRef& image, const gfx::PixelFormat& format,
                                     const gfx::ColorSpaceRef& space) {
    RGBAPixels px;
    // Equal layout is not enough: the colour space must match too, or the numbers would mean other
    // colours in the output.
    if (sameFormat(image->format(), format) && image->colorSpace() && image->colorSpace()->sameAs(*space)) {
        px.keep = image;
        px.bytes = image->bytes();
        px.bytesPerRow = image->bytesPerRow();
        return px;
    }
    px.converted = gfx::BitmapContext::create(image->width(), image->height(), format, space);
    if (!px.converted) return std::nullopt;
    px.converted->setInterpolation(gfx::Interpolation::none);
    px.converted->drawWhole(*image, gfx::Rect{0, 0, static_cast<double>(image->width()),
                                              static_cast<double>(image->height())});
    px.bytes = px.converted->data();
    px.bytesPerRow = px.converted->bytesPerRow();
    return px;
}

std::shared_ptr<std::uint8_t[]> allocate(std::size_t bytes) {
    // A size of zero and a failed allocation both give null, so callers need one test. The memory
    // is not cleared, which means the pixel loops must write every output pixel, transparent ones
    // included.
    if (bytes == 0) return nullptr;
    return std::shared_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]);
}

// Row chunks for a parallel pass over `rows` rows of `pixels` pixels in all.
std::size_t chunksFor(std::size_t rows, std::size_t pixels) {
    // Small pictures run as one chunk, since splitting them would cost more than it gains.
    if (rows < 2 || pixels < 65536) return 1;
    // Several chunks per worker even out rows of unequal cost; the limit by rows keeps any chunk
    // from being empty.
    return std::min(rows, dispatch::workerCount() * 4);
}

template <class F>
void forRowChunks(std::size_t rows, std::size_t cols, F&& body) {
    const std::size_t chunks = chunksFor(rows, rows * cols);
    // Each chunk ends where the next begins, so no row is missed or written twice, and no locking
    // is needed. Ten rows in four chunks give 0–2, 2–5, 5–7 and 7–10, each without its end.
    dispatch::concurrentPerform(chunks, [&](std::size_t c) { body(rows * c / chunks, rows * (c + 1) / chunks); });
}

// Quarter turn of packed pixels of T[4].
template <class T>
void turnPixels(const RGBAPixels& src, std::size_t w, std::size_t h, int d, std::uint8_t* out, std::size_t outW,
                std::size_t outH) {
    // Counted in components, not bytes, because it is added to a T pointer. The source stride
    // below is in bytes and is added before the cast.
    const std::size_t outRow = outW * 4;
    forRowChunks(outH, outW, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            T* o = reinterpret_cast<T*>(out) + y * outRow;
            for (std::size_t x = 0; x < outW; ++x, o += 4) {
                std::size_t sx, sy;
                // For each output pixel this finds the source pixel that lands there. With a 3 × 2
                // picture turned by 90, the output is 2 × 3 and its top left pixel comes from
                // source (0, 1), the bottom left one.
                if (d == 90) {
                    sx = y;
                    sy = h - 1 - x;
                } else if (d == 180) {
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                } else {  // 270
                    sx = w - 1 - y;
                    sy = x;
                }
                const T* s = reinterpret_cast<const T*>(src.bytes + sy * src.bytesPerRow) + sx * 4;
                std::memcpy(o, s, 4 * sizeof(T));
            }
        }
    });
}

// Catmull-Rom weights of the four taps around a position with fraction t.
inline void cubicWeights(double t, double w[4]) {
    // The four weights add up to 1, so flat areas keep their value. At t = 0 they are 0, 1, 0, 0,
    // which returns the pixel itself; at t = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625. The
    // negative outer weights sharpen, but can push a result out of range.
    const double t2 = t * t, t3 = t2 * t;
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
    w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

// Draws the picture (premultiplied RGBA of T, w × h) turned by `degrees` about
// its centre onto a canvas of canvasW × canvasH whose centre it keeps, and
// writes the canvas part starting at (offX, offY) into out (outW × outH).
// Bicubic sampling; everything beyond the picture is transparent.
template <class T>
void renderTurned(const RGBAPixels& src, std::size_t w, std::size_t h, double degrees, double canvasW, double canvasH,
                  double offX, double offY, std::uint8_t* out, std::size_t outW, std::size_t outH) {
    constexpr float maxValue = sizeof(T) == 1 ? 255.0f : 65535.0f;
    const double r = radians(degrees);
    // The loop goes from output to source with the inverse turn, so every output pixel gets a
    // value and no holes appear. straightenedPhotoQuad uses the forward turn with the same signs;
    // the two must stay in step, or the crop limits would no longer match the drawn photo.
    const double c = std::cos(r), s = std::sin(r);
    const double cx = canvasW / 2, cy = canvasH / 2;
    const double hw = static_cast<double>(w) / 2, hh = static_cast<double>(h) / 2;
    const auto iw = static_cast<std::int64_t>(w), ih = static_cast<std::int64_t>(h);
    forRowChunks(outH, outW, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            T* o = reinterpret_cast<T*>(out) + y * outW * 4;
            // Half a pixel is added to work at pixel centres, and taken off again once the
            // position is back in source coordinates. At angle 0 with canvas and picture of equal
            // size, output pixel 5 thus samples exactly position 5.
            const double dy = static_cast<double>(y) + 0.5 + offY - cy;
            for (std::size_t x = 0; x < outW; ++x, o += 4) {
                const double dx = static_cast<double>(x) + 0.5 + offX - cx;
                // Back into the picture; sample positions are pixel centres.
                const double u = c * dx + s * dy + hw - 0.5;
                const double v = -s * dx + c * dy + hh - 0.5;
                const double fu = std::floor(u), fv = std::floor(v);
                const auto ux = static_cast<std::int64_t>(fu), vy = static_cast<std::int64_t>(fv);
                // The taps run from ux - 1 to ux + 2. When all of them miss the picture in either
                // direction, the pixel is transparent: ux = -3 would read columns -4 to -1.
                if (ux + 2 < 0 || vy + 2 < 0 || ux - 1 >= iw || vy - 1 >= ih) {
                    o[0] = o[1] = o[2] = o[3] = 0;
                    continue;
                }
                double wx[4], wy[4];
                cubicWeights(u - fu, wx);
                cubicWeights(v - fv, wy);
                float acc[4] = {0, 0, 0, 0};
                for (int j = 0; j < 4; ++j) {
                    const std::int64_t sy = vy - 1 + j;
                    // Taps outside the picture add nothing, and the other weights are not scaled
                    // up to make good for them. Colour and alpha therefore fade together, which
                    // gives the turned photo a soft edge.
                    if (sy < 0 || sy >= ih) continue;
                    const T* row = reinterpret_cast<const T*>(src.bytes + static_cast<std::size_t>(sy) * src.bytesPerRow);
                    float racc[4] = {0, 0, 0, 0};
                    for (int i = 0; i < 4; ++i) {
                        const std::int64_t sx = ux - 1 + i;
                        if (sx < 0 || sx >= iw) continue;
                        const T* p = row + sx * 4;
                        // Each row is summed across first and weighted by its vertical weight
                        // afterwards, so the horizontal weights serve all four rows.
                        const auto wi = static_cast<float>(wx[i]);
                        for (int k = 0; k < 4; ++k) racc[k] += wi * static_cast<float>(p[k]);
                    }
                    const auto wj = static_cast<float>(wy[j]);
                    for (int k = 0; k < 4; ++k) acc[k] += wj * racc[k];
                }
                const float a = std::clamp(acc[3], 0.0f, maxValue);
                // Alpha is rounded before it limits the colours. Premultiplied colour may not
                // exceed its alpha, and the overshoot of the cubic weights could break that: with
                // alpha 200, a colour sum of 203.4 is stored as 200.
                const float alpha = std::round(a);
                o[3] = static_cast<T>(alpha);
                for (int k = 0; k < 3; ++k) o[k] = static_cast<T>(std::round(std::clamp(acc[k], 0.0f, alpha)));
            }
        }
    });
}

gfx::ImageRef makeImage(std::shared_ptr<std::uint8_t[]> data, std::size_t w, std::size_t h,
                        const gfx::PixelFormat& format, const gfx::ColorSpaceRef& space) {
    const std::size_t bpr = w * format.bitsPerPixel / 8;
    // Taken before data is moved into the call, because a moved-from pointer is null.
    const std::uint8_t* bytes = data.get();
    return gfx::Image::create(w, h, bpr, format, space, std::move(data), bytes, bpr * h);
}

// Renders a turned picture into a fresh image of the given layout.
gfx::ImageRef turnedImage(const gfx::ImageRef& image, double degrees, const gfx::PixelFormat& format,
                          const gfx::ColorSpaceRef& space, double canvasW, double canvasH, double offX, double offY,
                          std::size_t outW, std::size_t outH) {
    // The source is brought to the layout of the output, so one component type T fits both sides
    // of the sampler.
    auto src = rgbaPixels(image, format, space);
    if (!src) return nullptr;
    auto out = allocate(outW * outH * format.bitsPerPixel / 8);
    if (!out) return nullptr;
    if (format.bitsPerComponent == 16)
        renderTurned<std::uint16_t>(*src, image->width(), image->height(), degrees, canvasW, canvasH, offX, offY,
                                    out.get(), outW, outH);
    else
        renderTurned<std::uint8_t>(*src, image->width(), image->height(), degrees, canvasW, canvasH, offX, offY,
                                   out.get(), outW, outH);
    return makeImage(std::move(out), outW, outH, format, space);
}

// The layout of turns and rotations: the picture's depth (8 or 16 bits) and
// its space (sRGB when it has none). None for other depths, and for spaces a
// bitmap with alpha cannot have (gray, CMYK).
std::optional<std::pair<gfx::PixelFormat, gfx::ColorSpaceRef>> ownLayout(const gfx::Image& image) {
    const std::size_t bpc = image.bitsPerComponent();
    if (bpc != 8 && bpc != 16) return std::nullopt;
    gfx::ColorSpaceRef space = image.colorSpace() ? image.colorSpace() : gfx::ColorSpace::sRGB();
    // Checked here so that callers can give up before allocating anything.
    if (space->model() != gfx::ColorModel::rgb) return std::nullopt;
    return std::make_pair(rgbaFormat(bpc), std::move(space));
}

// The picture's own pixels inside a rectangle, sharing its bytes.
gfx::ImageRef cutOut(const gfx::ImageRef& image, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    const std::size_t bitsPerPixel = image->bitsPerPixel();
    // Columns are addressed in whole bytes below: at 64 bits per pixel, column 10 starts 80 bytes
    // into its row.
    if (bitsPerPixel % 8 != 0 || w <= 0 || h <= 0) return nullptr;
    const std::size_t offset = static_cast<std::size_t>(y) * image->bytesPerRow() +
                               static_cast<std::size_t>(x) * bitsPerPixel / 8;
    if (offset >= image->byteCount()) return nullptr;
    std::shared_ptr<const void> owner = image;  // keeps the parent, and so its bytes, alive
    // The parent's stride is kept, so rows of the cut still lie a full parent row apart and
    // nothing is copied.
    return gfx::Image::create(static_cast<std::size_t>(w), static_cast<std::size_t>(h), image->bytesPerRow(),
                              image->format(), image->colorSpace(), std::move(owner), image->bytes() + offset,
                              image->byteCount() - offset, image->shouldInterpolate());
}

}  // namespace

// Gives the smallest whole-pixel canvas that holds the turned photo. For 400 × 300 at 30 degrees
// the width is 346.41 + 150, rounded up to 497, and the height is 200 + 259.81, rounded up to 460.
// NaN is treated like a flat angle.
Size straightenedSize(std::int64_t width, std::int64_t height, double straighten) {
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    if (std::isnan(straighten) || std::fabs(straighten) <= kFlatAngle) return {w, h};
    const double r = radians(straighten);
    const double c = std::fabs(std::cos(r)), s = std::fabs(std::sin(r));
    return {std::ceil(c * w + s * h), std::ceil(s * w + c * h)};
}

// Returns the photo's corners on the straightened canvas, starting from what was the top left and
// going clockwise. The inset pulls in all four sides before the turn.
std::vector<Point> straightenedPhotoQuad(std::int64_t width, std::int64_t height, double straighten, double inset) {
    const Size canvas = straightenedSize(width, height, straighten);
    const double cx = canvas.width / 2, cy = canvas.height / 2;
    const double r = radians(straighten);
    const double c = std::cos(r), s = std::sin(r);
    double hw = static_cast<double>(width) / 2 - inset;
    double hh = static_cast<double>(height) / 2 - inset;
    // A large inset would turn the half sides negative and flip the quad; with this floor it stays
    // at least 2 × 2 pixels.
    if (hw <= 1) hw = 1;
    if (hh <= 1) hh = 1;
    const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    std::vector<Point> quad;
    quad.reserve(4);
    for (const auto& d : corners) quad.push_back({cx + c * d[0] - s * d[1], cy + s * d[0] + c * d[1]});
    return quad;
}

// Tests only the rectangle's corners, which is enough because the quad is convex. Points after the
// fourth are ignored, and a rectangle with negative width or height is put in order first.
bool quadContains(const std::vector<Point>& quad, const gfx::Rect& rect) {
    if (quad.size() < 4) return false;
    const double minX = std::min(rect.x, rect.x + rect.width), maxX = std::max(rect.x, rect.x + rect.width);
    const double minY = std::min(rect.y, rect.y + rect.height), maxY = std::max(rect.y, rect.y + rect.height);
    const Point corners[4] = {{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
    for (const Point& p : corners) {
        bool above = false, below = false;
        for (int e = 0; e < 4; ++e) {
            const Point& a = quad[static_cast<std::size_t>(e)];
            const Point& b = quad[static_cast<std::size_t>((e + 1) % 4)];
            // The sign tells on which side of the edge the point lies. A point inside has the same
            // sign for all four edges, so seeing both signs means outside, whichever way round the
            // quad is listed.
            const double cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
            if (cross > kEdgeSlack) above = true;
            if (cross < -kEdgeSlack) below = true;
        }
        if (above && below) return false;
    }
    return true;
}

// Shrinks the rectangle towards the anchor, keeping its proportions, until it fits. The bisection
// counts on an anchor inside the quad: then, if one size fits, all smaller ones do too.
gfx::Rect fit(const gfx::Rect& rect, const std::vector<Point>& quad, std::optional<Point> about) {
    if (quadContains(quad, rect)) return rect;
    const Point anchor = about.value_or(Point{rect.x + rect.width / 2, rect.y + rect.height / 2});
    auto scaled = [&](double u) {
        return gfx::Rect{anchor.x + u * (rect.x - anchor.x), anchor.y + u * (rect.y - anchor.y), u * rect.width,
                         u * rect.height};
    };
    double lo = 0, hi = 1;
    // Each step halves the interval, so 24 steps leave about 0.00000006 of the scale, under a
    // thousandth of a pixel on 6000 pixels.
    for (int i = 0; i < 24; ++i) {
        const double u = (lo + hi) / 2;
        if (quadContains(quad, scaled(u)))
            lo = u;
        else
            hi = u;
    }
    // lo is the largest size that passed the test, while hi may still stick out. If no tried size
    // passed, lo is 0 and the result is an empty rectangle at the anchor.
    return scaled(lo);
}

gfx::ImageRef rotated(const gfx::ImageRef& image, int clockwiseDegrees) {
    if (!image) return nullptr;
    int d = clockwiseDegrees % 360;
    // The remainder keeps the sign of its left side, so -90 arrives here as -90 and becomes 270.
    if (d < 0) d += 360;
    // No copy is made: the caller gets the same image back.
    if (d == 0) return image;
    auto layout = ownLayout(*image);
    if (!layout) return nullptr;
    const auto& [format, space] = *layout;
    const std::size_t w = image->width(), h = image->height();
    const bool swap = d == 90 || d == 270;
    const std::size_t outW = swap ? h : w, outH = swap ? w : h;
    if (d % 90 != 0) {
        // Not a quarter turn: the same turn drawn onto a canvas of the
        // picture's size, as the platform draws it.
        return turnedImage(image, d, format, space, static_cast<double>(outW), static_cast<double>(outH), 0, 0, outW,
                           outH);
    }
    auto src = rgbaPixels(image, format, space);
    if (!src) return nullptr;
    auto out = allocate(outW * outH * format.bitsPerPixel / 8);
    if (!out) return nullptr;
    if (format.bitsPerComponent == 16)
        turnPixels<std::uint16_t>(*src, w, h, d, out.get(), outW, outH);
    else
        turnPixels<std::uint8_t>(*src, w, h, d, out.get(), outW, outH);
    return makeImage(std::move(out), outW, outH, format, space);
}

// Unlike rotated, this enlarges the canvas so that the corners of the photo are not cut off.
gfx::ImageRef rotatedArbitrary(const gfx::ImageRef& image, double clockwiseDegrees) {
    if (!image) return nullptr;
    if (std::fabs(clockwiseDegrees) <= kFlatAngle) return image;
    // Must come before the canvas size is computed, as converting a non-finite size to an integer
    // is undefined.
    if (!std::isfinite(clockwiseDegrees)) return nullptr;
    auto layout = ownLayout(*image);
    if (!layout) return nullptr;
    const auto& [format, space] = *layout;
    const Size canvas = straightenedSize(static_cast<std::int64_t>(image->width()),
                                         static_cast<std::int64_t>(image->height()), clockwiseDegrees);
    const auto outW = static_cast<std::size_t>(canvas.width), outH = static_cast<std::size_t>(canvas.height);
    return turnedImage(image, clockwiseDegrees, format, space, canvas.width, canvas.height, 0, 0, outW, outH);
}

// The crop is given in fractions of the straightened canvas, and only that part is rendered. The
// result is always 8-bit sRGB, whatever the depth and space of the source.
gfx::ImageRef straightenedCrop(const gfx::ImageRef& image, double straighten, const gfx::Rect& crop) {
    if (!image || !std::isfinite(straighten)) return nullptr;
    const Size canvas = straightenedSize(static_cast<std::int64_t>(image->width()),
                                         static_cast<std::int64_t>(image->height()), straighten);
    // Never gives less than one pixel, even for a negative or non-finite size. Half of a 497 pixel
    // canvas is 248.5 and becomes 249.
    auto side = [](double v) {
        const std::int64_t n = std::isfinite(v) ? roundedPixels(v) : 0;
        return static_cast<std::size_t>(n < 2 ? 1 : n);
    };
    const std::size_t outW = side(crop.width * canvas.width), outH = side(crop.height * canvas.height);
    // Offsets stay fractional, unlike the sizes, because the sampler can start between pixels: a
    // quarter of 497 is 124.25.
    const double offX = canvas.width * crop.x, offY = canvas.height * crop.y;
    if (!std::isfinite(offX) || !std::isfinite(offY)) return nullptr;
    return turnedImage(image, straighten, rgbaFormat(8), gfx::ColorSpace::sRGB(), canvas.width, canvas.height, offX,
                       offY, outW, outH);
}

gfx::ImageRef finishedPicture(const gfx::ImageRef& image, const std::optional<gfx::Rect>& crop, double straighten) {
    // Without a crop the picture is returned unchanged, and the straighten angle is not applied.
    if (!image || !crop) return image;
    gfx::ImageRef result;
    // The branches differ in more than the turn: a plain cut shares the source's bytes and keeps
    // its depth and colour space, while a straightened crop is a new 8-bit picture.
    if (straighten != 0) {
        result = straightenedCrop(image, straighten, *crop);
    } else {
        // The pixel rectangle, widened to whole pixels and kept inside the
        // picture, as the platform's cropping does.
        const double w = static_cast<double>(image->width()), h = static_cast<double>(image->height());
        // Start edges round down and end edges round up. On a width of 1001, a crop from 0.1 to
        // 0.5 covers 100.1 to 500.5 and takes columns 100 up to, but not including, 501.
        const double x0 = std::max(0.0, std::floor(crop->x * w)), y0 = std::max(0.0, std::floor(crop->y * h));
        const double x1 = std::min(w, std::ceil((crop->x + crop->width) * w));
        const double y1 = std::min(h, std::ceil((crop->y + crop->height) * h));
        if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) && x1 > x0 && y1 > y0)
            result = cutOut(image, static_cast<std::int64_t>(x0), static_cast<std::int64_t>(y0),
                            static_cast<std::int64_t>(x1 - x0), static_cast<std::int64_t>(y1 - y0));
    }
    // A crop that is empty or cannot be rendered gives the whole picture, so the result is null
    // only when the input was.
    return result ? result : image;
}

}  // namespace derodedo::PictureGeometry
