/*
 * Prepares pixels for the detector: it converts a picture to sRGB and scales it to the size of a
 * pass. The functions are static and touch nothing in an engine; they read the caller's bytes and
 * answer with a buffer of their own. A conversion that is not needed or fails comes back as none,
 * meaning the input is to be used as it is. Scaling enters at downscaleRGBA, which goes through
 * tryDownscale to either the graphics redraw or the Lanczos filter written out here, and falls
 * back to a copy of the input. The parallel loops split the work by row, so no two iterations
 * write the same bytes.
 */
#include "detection/DetectionEngine.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/RasterDraw.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>

namespace derodedo {
namespace {

// Both formats hold four bytes a pixel. This one gives the fourth no meaning, so colours under a
// low alpha are converted like the others; the next one reads it as alpha.
constexpr gfx::PixelFormat kSkipLast{8, 32, gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::defaultOrder};
constexpr gfx::PixelFormat kPremultipliedLast{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};

// A picture over bytes the caller keeps alive for the picture's short life.
gfx::ImageRef borrowedImage(const std::uint8_t* bytes, std::size_t width, std::size_t height,
                            const gfx::PixelFormat& format, const gfx::ColorSpaceRef& space, bool interpolate) {
    // The deleter does nothing, so the picture never frees the bytes. They must outlive every
    // reference to it, which holds here because each caller keeps its picture local.
    std::shared_ptr<const void> owner(bytes, [](const void*) {});
    return gfx::Image::create(width, height, width * 4, format, space, std::move(owner), bytes, width * height * 4,
                              interpolate);
}

// Whether drawing through `source` leaves 45 probe colours within one level.
bool behavesAsSRGB(const gfx::ColorSpaceRef& source, const gfx::ColorSpaceRef& srgb) {
    // 5 reds × 3 greens × 3 blues make the 45 pixels, laid out as a picture one row high.
    std::uint8_t probe[45 * 4];
    std::size_t i = 0;
    for (int r : {0, 64, 128, 200, 255})
        for (int g : {0, 96, 255})
            for (int b : {0, 160, 255}) {
                probe[i++] = static_cast<std::uint8_t>(r);
                probe[i++] = static_cast<std::uint8_t>(g);
                probe[i++] = static_cast<std::uint8_t>(b);
                probe[i++] = 255;
            }
    auto image = borrowedImage(probe, 45, 1, kSkipLast, source, false);
    // A failed step answers false, which sends the caller on to the full conversion instead of
    // skipping it unproved.
    if (!image) return false;
    auto ctx = gfx::BitmapContext::create(45, 1, kSkipLast, srgb);
    if (!ctx || !ctx->data()) return false;
    // Each probe lands on one pixel of the same size of bitmap; blending neighbours would spoil
    // the comparison.
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->drawWhole(*image, {0, 0, 45, 1});
    const std::uint8_t* drawn = ctx->data();
    for (std::size_t p = 0; p < 45; ++p)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(int(drawn[p * 4 + c]) - int(probe[p * 4 + c])) > 1) return false;
    return true;
}

// The Lanczos lobe count, 2 unless the environment gives a usable number. The leading character is
// tested because strtod skips white space by itself, and the end pointer refuses trailing text, so
// " 3" and "3x" both give 2.
double lanczosLobes() {
    const char* v = std::getenv("DERODEDO_LANCZOS_A");
    if (!v || !*v || std::isspace(static_cast<unsigned char>(*v))) return 2.0;
    char* end = nullptr;
    const double a = std::strtod(v, &end);
    if (end == v || *end != '\0') return 2.0;
    // Zero, negative or non-finite lobe counts are outside the knob's range.
    if (!(a > 0.0) || !std::isfinite(a)) return 2.0;
    return a;
}

// The weights of one output pixel, for the consecutive source pixels from start on. They add up to
// 1 but for rounding.
struct Taps {
    int start = 0;
    std::vector<float> w;
};

// Builds the weights of one axis; columns and rows each get their own table. Every window is
// clipped to 0..sources, so the passes can read start + j without a bounds check. With 8 sources,
// 4 outputs and a = 2, scale is 2 and support 4; output 1 has its centre at 3 and takes sources 0
// to 6.
std::vector<Taps> lanczosTaps(int sources, int outputs, double a) {
    std::vector<Taps> taps(static_cast<std::size_t>(outputs));
    const double scale = static_cast<double>(sources) / outputs;
    const double support = a * scale;
    auto sinc = [](double u) { return u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u); };
    std::vector<double> w;
    for (int i = 0; i < outputs; ++i) {
        const double centre = scale * (i + 0.5);
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int end = std::min(sources, static_cast<int>(std::ceil(centre + support)));
        w.clear();
        double sum = 0;
        for (int m = first; m < end; ++m) {
            // The distance between pixel centres, counted in output pixels, which widens the
            // filter as the reduction grows. In the example above source 0 lies at (0.5 - 3) / 2 =
            // -1.25.
            const double t = (m + 0.5 - centre) / scale;
            // Rounding the window outwards can take in pixels beyond the last lobe; they weigh
            // nothing.
            const double v = std::abs(t) < a ? sinc(t) * sinc(t / a) : 0.0;
            w.push_back(v);
            sum += v;
        }
        Taps& out = taps[static_cast<std::size_t>(i)];
        // For example a = 0.1 at scale 2: the nearest centres lie 0.25 away, outside the lobe, and
        // dividing by the sum would give NaN.
        if (sum == 0.0) {
            // A lobe count so small that no source falls inside it: take the
            // nearest source pixel.
            out.start = std::clamp(static_cast<int>(std::floor(centre)), 0, sources - 1);
            out.w = {1.0f};
            continue;
        }
        out.start = first;
        out.w.resize(w.size());
        // Dividing by the sum keeps a flat area at its own tone, also at the frame's edge where
        // part of the window is cut off.
        for (std::size_t j = 0; j < w.size(); ++j) out.w[j] = static_cast<float>(w[j] / sum);
    }
    return taps;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DetectionEngine::srgbForDetection(std::span<const std::uint8_t> rgba,
                                                                           int width, int height,
                                                                           const gfx::ColorSpaceRef& space) {
    if (!space || space->model() != gfx::ColorModel::rgb || width < 1 || height < 1 ||
        rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return std::nullopt;
    if (const char* v = std::getenv("DERODEDO_DETECT_SRGB"); v && std::string_view(v) == "0") return std::nullopt;
    const gfx::ColorSpaceRef srgb = gfx::ColorSpace::sRGB();
    if (!srgb) return std::nullopt;
    // The cheap tests come before the probe drawing. A space without a name must not match by
    // name, hence the first half of the test.
    if (space == srgb || (space->name() && space->name() == srgb->name())) return std::nullopt;
    if (behavesAsSRGB(space, srgb)) return std::nullopt;

    // Drawn whole straight into the result buffer (a bitmap of width × height
    // in sRGB that this function owns), then made opaque.
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    auto image = borrowedImage(rgba.data(), w, h, kSkipLast, space, false);
    if (!image) return std::nullopt;
    std::vector<std::uint8_t> out(w * h * 4);
    const gfx::detail::DrawTarget target{out.data(), w, h, w * 4, kSkipLast, srgb, gfx::Interpolation::none};
    if (!gfx::detail::validTarget(target)) return std::nullopt;
    gfx::detail::drawWholeImage(target, *image, {0, 0, static_cast<double>(w), static_cast<double>(h)},
                                gfx::kBandedDrawThreshold);
    dispatch::concurrentPerform(h, [&](std::size_t y) {
        std::uint8_t* row = out.data() + y * w * 4;
        for (std::size_t x = 0; x < w; ++x) row[4 * x + 3] = 255;
    });
    dlog("detectspace: " + std::to_string(width) + "x" + std::to_string(height) + " converted from " +
         space->name().value_or("embedded profile") + " to sRGB for detection");
    return out;
}

std::optional<std::vector<std::uint8_t>> DetectionEngine::tryDownscale(std::span<const std::uint8_t> rgba,
                                                                       int width, int height, int dw, int dh) {
    if (lanczosOnMac()) {
        // lanczosDownscaleRGBA answers an enlargement with a copy at the input's size, which would
        // pass for a scaled picture; refusing here yields none instead. The redraw below has no
        // such limit and can enlarge.
        if (dw < 1 || dh < 1 || width < dw || height < dh) return std::nullopt;
        return lanczosDownscaleRGBA(rgba, width, height, dw, dh);
    }
    return tryRedraw(rgba, width, height, dw, dh);
}

std::optional<std::vector<std::uint8_t>> DetectionEngine::tryRedraw(std::span<const std::uint8_t> rgba, int width,
                                                                    int height, int dw, int dh) {
    if (width < 1 || height < 1 || dw < 1 || dh < 1 ||
        rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return std::nullopt;
    // The scan is drawn straight from the caller's pixels (tagged sRGB, like
    // every untagged copy would be): no full-size copy is made to scale it.
    const gfx::ColorSpaceRef srgb = gfx::ColorSpace::sRGB();
    auto image = borrowedImage(rgba.data(), static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                               kPremultipliedLast, srgb, true);
    if (!image) return std::nullopt;
    // The scaled picture is drawn straight into the result buffer.
    const std::size_t rowBytes = static_cast<std::size_t>(dw) * 4;
    std::vector<std::uint8_t> out(rowBytes * static_cast<std::size_t>(dh));
    // Source and target share format and colour space, so the draw only has to scale. Alpha is
    // part of what is drawn, whereas the Lanczos path writes 255.
    const gfx::detail::DrawTarget target{out.data(), static_cast<std::size_t>(dw), static_cast<std::size_t>(dh),
                                         rowBytes, kPremultipliedLast, srgb, gfx::Interpolation::high};
    if (!gfx::detail::validTarget(target)) return std::nullopt;
    gfx::detail::drawWholeImage(target, *image, {0, 0, static_cast<double>(dw), static_cast<double>(dh)},
                                gfx::kBandedDrawThreshold);
    return out;
}

std::vector<std::uint8_t> DetectionEngine::downscaleRGBA(std::span<const std::uint8_t> rgba, int width, int height,
                                                         int dw, int dh) {
    if (auto out = tryDownscale(rgba, width, height, dw, dh)) return std::move(*out);
    // This copy keeps the input's size, so a caller must not take the result to be dw × dh without
    // checking.
    return std::vector<std::uint8_t>(rgba.begin(), rgba.end());
}

// Filters in two passes, columns then rows, so a pixel costs the sum of the two tap counts and not
// their product. Input it cannot reduce is returned as a copy.
std::vector<std::uint8_t> DetectionEngine::lanczosDownscaleRGBA(std::span<const std::uint8_t> rgba, int width,
                                                                int height, int dw, int dh) {
    if (dw < 1 || dh < 1 || width < dw || height < dh ||
        rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return std::vector<std::uint8_t>(rgba.begin(), rgba.end());
    const double a = lanczosLobes();
    // The tables are built once and then only read, so the parallel rows can share them.
    const std::vector<Taps> cols = lanczosTaps(width, dw, a);
    const std::vector<Taps> rows = lanczosTaps(height, dh, a);
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t ow = static_cast<std::size_t>(dw);

    // Horizontal pass: height × dw × 3 Floats; the source alpha is not read.
    std::vector<float> mid(static_cast<std::size_t>(height) * ow * 3);
    dispatch::concurrentPerform(static_cast<std::size_t>(height), [&](std::size_t y) {
        const std::uint8_t* src = rgba.data() + y * w * 4;
        float* dst = mid.data() + y * ow * 3;
        for (std::size_t i = 0; i < ow; ++i) {
            const Taps& t = cols[i];
            float r = 0, g = 0, b = 0;
            const std::uint8_t* p = src + static_cast<std::size_t>(t.start) * 4;
            for (std::size_t j = 0; j < t.w.size(); ++j, p += 4) {
                r += t.w[j] * p[0];
                g += t.w[j] * p[1];
                b += t.w[j] * p[2];
            }
            dst[3 * i + 0] = r;
            dst[3 * i + 1] = g;
            dst[3 * i + 2] = b;
        }
    });

    std::vector<std::uint8_t> out(ow * static_cast<std::size_t>(dh) * 4);
    // Negative weights can push a sum past either end beside a sharp edge, and converting such a
    // float to a byte is undefined. So -3.2 becomes 0, 258.4 becomes 255 and 127.5 rounds to 128.
    auto toByte = [](float v) {
        const float r = std::round(v);
        return static_cast<std::uint8_t>(r <= 0.0f ? 0.0f : (r >= 255.0f ? 255.0f : r));
    };
    // Needs the first pass finished, since one output row reads several rows of the intermediate.
    // The sums are local to each iteration and so are not shared between threads.
    dispatch::concurrentPerform(static_cast<std::size_t>(dh), [&](std::size_t y) {
        const Taps& t = rows[y];
        // Rows of the intermediate are summed whole, tap after tap, so the
        // reads run along memory; each sum still adds its taps in order.
        std::vector<float> acc(ow * 3, 0.0f);
        for (std::size_t j = 0; j < t.w.size(); ++j) {
            const float wj = t.w[j];
            const float* p = mid.data() + (static_cast<std::size_t>(t.start) + j) * ow * 3;
            for (std::size_t k = 0; k < ow * 3; ++k) acc[k] += wj * p[k];
        }
        std::uint8_t* dst = out.data() + y * ow * 4;
        for (std::size_t x = 0; x < ow; ++x) {
            dst[4 * x + 0] = toByte(acc[3 * x + 0]);
            dst[4 * x + 1] = toByte(acc[3 * x + 1]);
            dst[4 * x + 2] = toByte(acc[3 * x + 2]);
            dst[4 * x + 3] = 255;
        }
    });
    return out;
}

}  // namespace derodedo
