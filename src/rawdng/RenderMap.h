#pragma once
// Where each pixel of a host application's render of a raw scan lies on the
// sensor plane: a cubic polynomial in normalised render positions, its
// inverse by Newton's method, the transfer of whole planes between the two
// grids, the fit that finds it (coarse to fine, from a starting affine), and
// a process-wide cache of the last map of each file.
//
// Positions are continuous: pixel (i, j) covers [i, i + 1) x [j, j + 1).
// Positions that are not finite (a degenerate map, a homography at w = 0)
// fail every range test and count as outside.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace derodedo {

struct RawNegative;

struct RenderPoint {
    double x = 0;
    double y = 0;
};

// A render-to-sensor homography: the 3 x 3 matrix in rows.
struct Homography {
    std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};

    RenderPoint apply(RenderPoint p) const;
    std::optional<Homography> inverse() const;
    // One match: render position (u, v), sensor position (x, y).
    struct Match {
        double u = 0, v = 0, x = 0, y = 0;
    };
    static std::optional<Homography> fit(const std::vector<Match>& matches, const std::vector<double>& weights,
                                         int renderW, int renderH);
};

struct RenderMap {
    std::vector<double> cx;  // ten coefficients of the sensor x polynomial
    std::vector<double> cy;  // ten coefficients of the sensor y polynomial
    int renderW = 0;
    int renderH = 0;
    int cells = 0;
    double medianResidual = 0;
    double p90Residual = 0;

    // Render position (u, v) to sensor position (a u + b v + c, d u + e v + f).
    struct Affine {
        double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
        RenderPoint apply(RenderPoint p) const;
        // Scaled by s and turned by t radians about the sensor image of the
        // render position (cu, cv), then shifted by (tx, ty) sensor pixels.
        Affine adjusted(double scale, double turn, double tx, double ty, double cu, double cv) const;
        double det() const { return a * e - b * d; }
        std::optional<Affine> inverse() const;
    };

    // A luminance plane, values in rows.
    struct Lum {
        std::vector<float> v;
        int w = 0;
        int h = 0;

        Lum() = default;
        Lum(std::vector<float> values, int width, int height) : v(std::move(values)), w(width), h(height) {}
        // (r + g + b) / 765 of 3-byte pixels; at least 3 w h bytes.
        static Lum fromRGB(std::span<const std::uint8_t> rgb, int width, int height);
        // The same of 4-byte pixels, alpha ignored.
        static Lum fromRGBA(std::span<const std::uint8_t> rgba, int width, int height);
        // The mean display value of the plane's three channels.
        static Lum fromNegative(const RawNegative& negative);

        Lum down(int k) const;
        float at(double x, double y) const;  // bilinear; the plane is at least 2 x 2
        Lum blurred(double sigma) const;
        Lum highPassed(double sigma) const;
        Lum edges() const;
    };

    std::pair<int, int> renderSize() const { return {renderW, renderH}; }
    std::string summary() const;
    static std::array<double, 10> terms(double u, double v);
    RenderPoint normalized(RenderPoint p) const;
    RenderPoint toSensor(RenderPoint p) const;
    RenderPoint toRender(RenderPoint p) const;  // (NaN, NaN) for a degenerate map

    struct Bounds {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    // The render's outline on the sensor when it is an upright rectangle.
    std::optional<Bounds> renderBounds() const;

    // A render-grid plane (renderW x renderH values) onto a pw x ph sensor grid.
    std::vector<float> resample(std::span<const float> plane, int pw, int ph) const;
    // A pw x ph sensor plane onto the render grid.
    std::vector<float> resampleToRender(std::span<const float> plane, int pw, int ph) const;
    struct Warped {
        std::vector<std::uint16_t> rgba16;  // pw x ph x 4
        std::vector<std::uint8_t> covered;  // pw x ph flags
    };
    Warped warpToSensor(std::span<const std::uint16_t> rgba16, int pw, int ph) const;
    // op(column, row, render x, render y) for every sensor pixel, in rows.
    void eachSensorPixel(int pw, int ph, const std::function<void(int, int, double, double)>& op) const;

    // Gaussian elimination with partial pivoting; none when singular.
    static std::optional<std::vector<double>> gauss(std::vector<std::vector<double>> a, std::vector<double> b);

    // A map that every operation can use: ten finite coefficients each and a
    // positive render size of sane extent. Maps read back from the store are
    // outside input and are refused unless usable.
    bool usable() const;

    // The fit: `render` the host's render, `positive` the sensor positive,
    // `start` the first guess. None when the render cannot be lined up.
    using ShouldContinue = std::function<bool()>;
    // Seconds each stage took, for benchmarks.
    struct StageTimes {
        double sweep = 0, lineup = 0, homography = 0, cells = 0, cubic = 0;
    };
    static std::optional<RenderMap> fit(const Lum& render, const Lum& positive, const Affine& start,
                                        const ShouldContinue& shouldContinue = {}, StageTimes* times = nullptr);

    // The process-wide cache, keyed by the file's normalised path.
    static void remember(const RenderMap& map, const std::filesystem::path& url);
    static void forget(const std::filesystem::path& url);
    static std::optional<RenderMap> remembered(const std::filesystem::path& url, int renderW, int renderH);

    bool operator==(const RenderMap&) const = default;
};

}  // namespace derodedo
