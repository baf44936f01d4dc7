#pragma once
// The pixel engine under a raw scan's display view: the active area of the
// sensor samples made linear, black-subtracted and demosaicked into three
// channels of 32-bit floats; a per-channel window in log space, inverted for
// a negative, gives the 16- and 8-bit display positive; and the mapping runs
// backwards to carry repaired display pixels onto the samples.
//
// A plain value: copies share the (never changed) linear plane, so trying
// another polarity on a copy costs no pixels.

#include "imaging/dng/DNGFile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace derodedo {

struct RawNegative {
    // x0, y0, x1, y1 in active-area pixels, x1 and y1 exclusive.
    struct Region {
        std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };

    int width = 0;
    int height = 0;
    int channels = 3;
    // Red, green, blue per pixel in rows: linear values after black
    // subtraction, not clipped (may be negative).
    std::shared_ptr<const std::vector<float>> lin;
    // The colour each mosaic site measured (0 red, 1 green, 2 blue); null for
    // three samples a pixel.
    std::shared_ptr<const std::vector<std::uint8_t>> site;
    std::array<double, 3> lo{0, 0, 0};
    std::array<double, 3> hi{1, 1, 1};
    std::array<double, 3> gamma{1, 1, 1};
    bool positiveCapture = false;
    DNGFile::Calibration cal;
    DNGFile::Layout layout;

    RawNegative() = default;
    // Throws DNGFile::Failure::unsupported for anything but 1 or 3 samples a
    // pixel, a mosaic without a pattern, or samples that do not fill the layout.
    RawNegative(std::span<const std::uint16_t> samples, const DNGFile::Layout& layout,
                const DNGFile::Calibration& calibration);

    void setWindow(const std::optional<Region>& region);
    void balance(const std::optional<Region>& region);
    // lo 0..2, hi 0..2, gamma 0..2.
    std::vector<double> window() const;
    // Takes nine values, or six (exponents 1); anything else, or a value that
    // is not finite, is ignored.
    void assignWindow(const std::vector<double>& window);

    // The display value (0...1) of pixel p, channel c.
    double soft(std::size_t p, int c) const;

    struct Positive {
        std::vector<std::uint8_t> rgba;
        std::vector<std::uint16_t> rgba16;
    };
    Positive softPositive() const;
    // The 16-bit samples alone, for carrying a repair back.
    std::vector<std::uint16_t> softPositive16() const;

    struct Carried {
        std::int64_t sites = 0;
        std::set<std::int64_t> tiles;
    };
    // Writes every channel where `repaired` differs from `positive` back into
    // the stored samples `into` (the shape of the samples at init).
    Carried carryBack(std::span<const std::uint16_t> positive, std::span<const std::uint16_t> repaired,
                      std::vector<std::uint16_t>& into) const;

    // Malvar-He-Cutler demosaic of a two-by-two pattern.
    static std::vector<float> malvar(std::span<const float> mosaic, std::span<const std::uint8_t> site, int width,
                                     int height);
    // The 5 x 5 neighbourhood mean, for every other pattern.
    static std::vector<float> average(std::span<const float> mosaic, std::span<const std::uint8_t> site, int width,
                                      int height);
    // The stored value whose table entry lies nearest a linear value.
    static int inverse(std::span<const std::uint16_t> table, double value);
};

}  // namespace derodedo
