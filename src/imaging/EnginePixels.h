#pragma once
// How the repair engines read pixels without knowing where they live: a
// window of the current repaired picture, from buffers in memory or from a
// decoded picture drawn on demand.

#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace derodedo {

// A window's pixels: cw × ch packed RGBA (alpha premultiplied, last), and
// with a deep read the 16-bit values, whose high bytes the 8-bit list holds.
struct CleanedWindow {
    std::vector<std::uint8_t> rgba;
    std::optional<std::vector<std::uint16_t>> rgba16;
};

class CleanedSource {
public:
    virtual ~CleanedSource() = default;
    // None when the window cannot be read. Keeps no state: several threads
    // may read one source at once.
    virtual std::optional<CleanedWindow> cleanedPixels(std::int64_t x0, std::int64_t y0, std::int64_t cw,
                                                       std::int64_t ch, bool deep) const = 0;
};

// Pixels held in memory, laid out like a scan's buffers; the arrays are
// shared, not copied.
struct PixelSource final : CleanedSource {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;
    std::shared_ptr<const std::vector<std::uint16_t>> rgba16;  // null, or as many values as rgba

    PixelSource(std::int64_t width, std::int64_t height, std::shared_ptr<const std::vector<std::uint8_t>> rgba,
                std::shared_ptr<const std::vector<std::uint16_t>> rgba16 = nullptr);

    // None for a window not wholly inside, or buffers of the wrong size.
    std::optional<CleanedWindow> cleanedPixels(std::int64_t x0, std::int64_t y0, std::int64_t cw, std::int64_t ch,
                                               bool deep) const override;
};

// A decoded picture, drawn window by window in its own RGB space.
class ImageCleanedSource final : public CleanedSource {
public:
    explicit ImageCleanedSource(gfx::ImageRef image) : image_(std::move(image)) {}
    const gfx::ImageRef& image() const { return image_; }
    std::optional<CleanedWindow> cleanedPixels(std::int64_t x0, std::int64_t y0, std::int64_t cw, std::int64_t ch,
                                               bool deep) const override;

private:
    gfx::ImageRef image_;
};

// The same read on any picture.
std::optional<CleanedWindow> cleanedPixels(const gfx::Image& image, std::int64_t x0, std::int64_t y0,
                                           std::int64_t cw, std::int64_t ch, bool deep);

namespace LiveHeal {
// The space a picture is turned back into pixels in: its own when it is an
// RGB space, else the device RGB space (sRGB here).
gfx::ColorSpaceRef pixelSpace(const gfx::Image& image);
}  // namespace LiveHeal

}  // namespace derodedo
