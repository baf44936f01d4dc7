#pragma once
// The host raw editor's look learned as a simple invertible mapping of the
// display positive: a tone curve per channel, an affine colour mix and a
// second curve per channel (one curve on the mean for black and white).
// `apply` shows the positive in the look; `unapply` takes a repair made on
// the looked picture back to the soft positive for exactly the changed
// pixels, keeping the film's own value where a curve is flat and carrying
// the grain across; `fit` learns a look from a rendering of the same film.

#include "rawdng/Hook.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace derodedo {

struct RawNegative;

struct RawLook {
    static constexpr int n = 256;
    // Entry i is the output at input (i + 0.5) / 256.
    using Curve = std::array<float, 256>;

    std::array<Curve, 3> c1;  // input curves (black and white: the first only)
    std::array<double, 12> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::array<Curve, 3> c2;  // output curves after the mix
    std::optional<bool> gray;

    RawLook();
    static Curve identity();
    bool isGray() const { return gray.value_or(false); }

    static double eval(const Curve& c, double x);
    static double inverse(const Curve& c, double y);
    std::array<double, 3> forward(std::array<double, 3> rgb) const;
    // The look on a display positive in place: 16-bit samples and their 8-bit
    // twins (the high byte), when `rgba` is not empty. Alpha is left alone.
    void apply(std::span<std::uint8_t> rgba, std::span<std::uint16_t> rgba16) const;
    // The soft positive with the changed pixels of `repaired` taken back
    // through the look; see the .cpp for the grain rules.
    std::vector<std::uint16_t> unapply(std::span<const std::uint16_t> repaired, std::span<const std::uint16_t> look,
                                       std::span<const std::uint16_t> soft, int width, int height,
                                       bool relative = false) const;

    static std::optional<std::array<double, 9>> invert3(const std::array<double, 12>& mix);
    using SlopeTable = std::array<double, 256>;
    static SlopeTable slopeTable(const Curve& c);
    static double slope(const SlopeTable& table, double x);
    // The flat stretch of a curve around level y: first and last entry.
    static std::pair<int, int> stretch(const Curve& c, double y);
    static bool crushed(const Curve& c, double y);
    // x kept inside the input range of the flat stretch, and that range's start.
    static std::pair<double, double> held(double x, const Curve& c, double y);
    static std::array<double, 3> gaussians(std::int64_t k);

    // ---- The fit
    struct Fit;
    struct Box {
        std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    struct Preview {
        std::span<const std::uint8_t> rgb;  // 3 bytes a pixel, in rows
        int width = 0;
        int height = 0;
    };
    // A rendering position (fractions of its width and height) to a plane
    // position (active-area pixels).
    using Place = std::function<std::pair<double, double>(double, double)>;
    static std::optional<Fit> fit(const RawNegative& plane, Box box, int orientation, const Preview& preview,
                                  double angle = 0, const Place& place = {});

    static double pearson(std::span<const double> a, std::span<const double> b);
    static double spearman(std::span<const double> a, std::span<const double> b);
    static std::optional<std::array<double, 12>> leastSquares(const std::vector<std::array<double, 3>>& x,
                                                             const std::vector<std::array<double, 3>>& y);

    // ---- Preview decoders, installed once by the raw opening side.
    struct Decoded {
        std::vector<std::uint8_t> rgb;
        int width = 0;
        int height = 0;
    };
    using Decoder = Hook<std::optional<Decoded>(std::span<const std::uint8_t>)>;
    // A preview embedded in a raw file, at most 2048 pixels on its long side,
    // orientation applied. Empty until installed.
    static Decoder decodeJPEG;
    // A full-size rendering, unrotated. Empty until installed.
    static Decoder decodeFullRender;

    bool operator==(const RawLook&) const = default;
};

struct RawLook::Fit {
    RawLook look;
    double correlation = 0;  // edge correlation of the placement
    double error = 0;        // mean absolute difference in 8-bit levels
    bool color = false;      // the colour mix is used
};

}  // namespace derodedo
