// The look's curves, mix and application, and the undo of a repair made on a
// looked picture.

#include "rawdng/RawLook.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace derodedo {

RawLook::Decoder RawLook::decodeJPEG;
RawLook::Decoder RawLook::decodeFullRender;

namespace {

constexpr int kBlock = 128;
// Equals half of kMeanSide rounded down (49 / 2 = 24), so the mean window of a pixel at the edge
// of a block still lies inside the working rectangle. Enlarging kMeanSide requires a larger
// margin.
constexpr int kMargin = 24;
constexpr int kMeanSide = 49;     // local soft and look means
constexpr int kRepairedSide = 13; // local repaired mean
constexpr int kMinPixels = 16;
// Below this slope a curve is too flat for its inverse to tell tones apart, and the tone is taken
// from the surroundings instead.
constexpr double kFlatSlope = 0.25;
// Detail is divided by the slope but never by less than this, so undoing a curve at most doubles
// it.
constexpr double kSlopeFloor = 0.5;

// Rounds to the nearest level: 0.5 becomes 32768. The negated test sends NaN to 0 along with zero
// and negative values.
inline std::uint16_t level16(double v) {
    if (!(v > 0)) return 0;
    return static_cast<std::uint16_t>(std::floor(std::min(v, 1.0) * 65535 + 0.5));
}

}  // namespace

RawLook::RawLook() {
    c1.fill(identity());
    c2.fill(identity());
}

// Node i holds the centre of its step, (i + 0.5) / n, which is where eval expects it. Values
// centred anywhere else would shift every tone by part of a step.
RawLook::Curve RawLook::identity() {
    Curve c;
    for (int i = 0; i < n; ++i) c[static_cast<std::size_t>(i)] = static_cast<float>((i + 0.5) / n);
    return c;
}

// Interpolates between node centres: x = 0.5 gives xp = 127.5, the average of nodes 127 and 128.
// Beyond the first and last centres the curve stays constant, and NaN lands on the first node.
double RawLook::eval(const Curve& c, double x) {
    const double xp = x * 256 - 0.5;
    if (!(xp > 0)) return c[0];
    if (xp >= 255) return c[255];
    const int i = static_cast<int>(std::floor(xp));
    const double f = xp - i;
    return c[static_cast<std::size_t>(i)] * (1 - f) + c[static_cast<std::size_t>(i) + 1] * f;
}

// Needs a curve that never falls. The search keeps c[lo] <= y < c[hi], so on a level run it
// settles on the upper end. Values outside the curve's range give the centre of the first or last
// node, so the result stays within 0.5 / 256 to 255.5 / 256.
double RawLook::inverse(const Curve& c, double y) {
    if (!(y > c[0])) return 0.5 / 256;
    if (y >= c[255]) return 255.5 / 256;
    int lo = 0, hi = 255;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (y >= c[static_cast<std::size_t>(mid)])
            lo = mid;
        else
            hi = mid;
    }
    const double a = c[static_cast<std::size_t>(lo)], b = c[static_cast<std::size_t>(hi)];
    return ((y - a) / std::max(b - a, 0.000000001) + lo + 0.5) / 256;
}

// A gray look sends the mean of the three channels through the first input curve alone and skips
// the mix and the output curves. A colour look applies c1, then the mix with its offset in the
// fourth column, then c2; the clamp between them keeps the mixed value within 0 to 1.
std::array<double, 3> RawLook::forward(std::array<double, 3> rgb) const {
    if (isGray()) {
        const double v = eval(c1[0], (rgb[0] + rgb[1] + rgb[2]) / 3);
        return {v, v, v};
    }
    std::array<double, 3> a;
    for (std::size_t k = 0; k < 3; ++k) a[k] = eval(c1[k], rgb[k]);
    std::array<double, 3> out;
    for (std::size_t i = 0; i < 3; ++i) {
        double y = m[4 * i + 3] + m[4 * i] * a[0] + m[4 * i + 1] * a[1] + m[4 * i + 2] * a[2];
        y = std::clamp(y, 0.0, 1.0);
        out[i] = eval(c2[i], y);
    }
    return out;
}

// Changes both buffers in place and leaves the fourth sample of each pixel alone. When the two
// buffers differ in length, only the pixels present in both are processed.
void RawLook::apply(std::span<std::uint8_t> rgba, std::span<std::uint16_t> rgba16) const {
    if (rgba16.size() <= 3) return;
    // Without an 8-bit twin only the 16-bit samples are looked.
    const bool twin = !rgba.empty();
    const std::size_t pixels = twin ? std::min(rgba16.size() / 4, rgba.size() / 4) : rgba16.size() / 4;
    // Chunks cover separate pixels, so they can run at once without locking. The count is rounded
    // up: 100000 pixels make 2 chunks, the second ending at the last pixel.
    constexpr std::size_t kChunk = 1 << 16;
    dispatch::concurrentPerform((pixels + kChunk - 1) / kChunk, [&](std::size_t chunk) {
        const std::size_t end = std::min(pixels, (chunk + 1) * kChunk);
        for (std::size_t p = chunk * kChunk; p < end; ++p) {
            std::uint16_t* q = rgba16.data() + p * 4;
            const auto out = forward({q[0] / 65535.0, q[1] / 65535.0, q[2] / 65535.0});
            for (std::size_t c = 0; c < 3; ++c) {
                q[c] = level16(out[c]);
                // The 8-bit value is the high byte of the new 16-bit one, which keeps the two
                // buffers in step.
                if (twin) rgba[p * 4 + c] = static_cast<std::uint8_t>(q[c] >> 8);
            }
        }
    });
}

// Inverts the 3 x 3 part by cofactors and skips the offsets at indices 3, 7 and 11, which the
// caller must subtract itself. A determinant near zero, or NaN, gives no inverse.
std::optional<std::array<double, 9>> RawLook::invert3(const std::array<double, 12>& x) {
    const double a = x[0], b = x[1], c = x[2], d = x[4], e = x[5], f = x[6], g = x[8], h = x[9], i = x[10];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (!(std::fabs(det) > 0.000000001)) return std::nullopt;
    return std::array<double, 9>{A / det,
                                 -(b * i - c * h) / det,
                                 (b * f - c * e) / det,
                                 B / det,
                                 (a * i - c * g) / det,
                                 -(a * f - c * d) / det,
                                 C / det,
                                 -(a * h - b * g) / det,
                                 (a * e - b * d) / det};
}

// The slope at a node is measured across up to three nodes on each side, which evens out small
// steps. At the ends the window shrinks and the divisor with it: node 0 uses nodes 0 to 3 and
// divides by 3. An identity curve gives 1 throughout.
RawLook::SlopeTable RawLook::slopeTable(const Curve& c) {
    SlopeTable t;
    for (int i = 0; i < 256; ++i) {
        const int lo = std::max(i - 3, 0), hi = std::min(i + 3, 255);
        t[static_cast<std::size_t>(i)] =
            (static_cast<double>(c[static_cast<std::size_t>(hi)]) - c[static_cast<std::size_t>(lo)]) * 256 /
            std::max(hi - lo, 1);
    }
    return t;
}

double RawLook::slope(const SlopeTable& table, double x) {
    const double f = std::floor(x * 256);
    const int i = !(f > 0) ? 0 : (f >= 255 ? 255 : static_cast<int>(f));
    return table[static_cast<std::size_t>(i)];
}

// Finds the run of nodes around the inverse of y whose values lie within 1.5 / 255 of y, that is,
// the inputs shown as nearly the same tone. On an identity curve y = 0.5 starts at node 128 and
// gives 126 to 129.
std::pair<int, int> RawLook::stretch(const Curve& c, double y) {
    const float eps = 1.5f / 255.0f;
    const double q = inverse(c, y) * 256;
    const double fq = std::floor(q);
    const int i = !(fq > 0) ? 0 : (fq >= 255 ? 255 : static_cast<int>(fq));
    int bottom = 0;
    if (fq >= 1) {
        int j = i;
        while (j > 0 && c[static_cast<std::size_t>(j) - 1] >= y - eps) --j;
        bottom = j;
    }
    int top = i;
    while (top < 255 && c[static_cast<std::size_t>(top) + 1] <= y + eps) ++top;
    return {bottom, top};
}

// A run of 12 or more nodes counts as crushed: so many inputs share the tone that the inverse
// would be an arbitrary pick. The identity example has a run of only 4.
bool RawLook::crushed(const Curve& c, double y) {
    const auto [bottom, top] = stretch(c, y);
    return top - bottom + 1 > 11;
}

// Moves x no further than needed to enter the run of inputs that show as about y. A tone from the
// surrounding film is therefore kept when it already fits. The second value is the lower end of
// the run.
std::pair<double, double> RawLook::held(double x, const Curve& c, double y) {
    const auto [bottom, top] = stretch(c, y);
    return {std::min(std::max(x, bottom / 256.0), (top + 1) / 256.0), bottom / 256.0};
}

// The seed depends only on k, so a pixel gets the same noise on every run and in whatever order
// the blocks finish. Each normal value uses two uniform ones (Box-Muller), and the added 0.5 keeps
// them above zero so that the logarithm stays finite.
std::array<double, 3> RawLook::gaussians(std::int64_t k) {
    std::uint64_t state = 0x123456789ABCDEF1ULL + static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ULL;
    auto uniform = [&] {
        std::uint64_t z = state;
        z ^= z >> 30;
        z *= 0xBF58476D1CE4E5B9ULL;
        z ^= z >> 27;
        z *= 0x94D049BB133111EBULL;
        z ^= z >> 31;
        state = z;
        return (static_cast<double>(state >> 11) + 0.5) * 0x1.0p-53;
    };
    std::array<double, 3> out;
    for (double& v : out) {
        const double u1 = uniform(), u2 = uniform();
        v = std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
    }
    return out;
}

// ---- Undoing the look

namespace {

// Box sums over a rectangle of one of several summed-area tables.
class Sums {
public:
    // Each table has one extra row and column of zeros at the top and left, so a rectangle
    // touching those edges needs no special case.
    Sums(int w, int h, int tables) : w_(w), h_(h), t_(tables), v_(static_cast<std::size_t>(w + 1) * (h + 1) * tables, 0.0) {}

    double& at(int t, int x, int y) { return v_[index(t, x, y)]; }
    // Four corner reads give the sum of a rectangle of any size. It is valid only after
    // integrate().
    double sum(int t, int x0, int y0, int x1, int y1) const {  // [x0, x1) x [y0, y1), local coordinates
        return v_[index(t, x1, y1)] - v_[index(t, x0, y1)] - v_[index(t, x1, y0)] + v_[index(t, x0, y0)];
    }
    // Turns the per-pixel entries at (x + 1, y + 1) into running sums.
    void integrate() {
        // Must run once, after all entries are set: a second call would sum the sums.
        for (int t = 0; t < t_; ++t)
            for (int y = 1; y <= h_; ++y) {
                double row = 0;
                for (int x = 1; x <= w_; ++x) {
                    row += v_[index(t, x, y)];
                    v_[index(t, x, y)] = v_[index(t, x, y - 1)] + row;
                }
            }
    }

private:
    std::size_t index(int t, int x, int y) const {
        return (static_cast<std::size_t>(t) * (h_ + 1) + static_cast<std::size_t>(y)) * (w_ + 1) + static_cast<std::size_t>(x);
    }
    int w_, h_, t_;
    std::vector<double> v_;
};

// Table numbers: unchanged count, soft over unchanged (3), repaired over all
// (3), look over unchanged (3).
constexpr int kCount = 0, kSoft = 1, kRepaired = 4, kLook = 7;

// The shared state for undoing one picture, read by all blocks at once. It keeps references and
// spans to the caller's data and must not outlive them. Only out is written. inv must be set for a
// colour look, since unmixed reads it unchecked; slopes come from the input curves.
struct Undo {
    const RawLook& look;
    std::span<const std::uint16_t> repaired, shown, soft;
    int width, height;
    bool relative;
    const std::vector<std::uint8_t>& changed;
    std::optional<std::array<double, 9>> inv;  // colour looks
    std::array<RawLook::SlopeTable, 3> slopes;
    std::vector<std::uint16_t>& out;

    // Returns raw levels from 0 to 65535; callers divide by 65535 themselves.
    double value(std::span<const std::uint16_t> img, int x, int y, int c) const {
        return img[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4 +
                   static_cast<std::size_t>(c)];
    }
    bool isChanged(int x, int y) const {
        return changed[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] != 0;
    }

    // Grain of one image over the working rectangle: a robust spread of the
    // lattice residuals of unchanged pixels, in 0...1 units.
    double grain(std::span<const std::uint16_t> img, int c, int x0, int y0, int x1, int y1) const {
        std::vector<double> r;
        for (int y = y0 + 1; y < y1 - 1; y += 2)
            for (int x = x0 + 1; x < x1 - 1; x += 2) {
                // A repaired pixel in the cross would bring invented texture into the measurement,
                // so the whole sample is dropped.
                if (isChanged(x, y) || isChanged(x - 1, y) || isChanged(x + 1, y) || isChanged(x, y - 1) ||
                    isChanged(x, y + 1))
                    continue;
                const double around = (value(img, x - 1, y, c) + value(img, x + 1, y, c) + value(img, x, y - 1, c) +
                                       value(img, x, y + 1, c)) / 4;
                r.push_back(std::fabs(value(img, x, y, c) - around));
            }
        // With too few samples the result is 0, which the pixel methods read as "grain unknown".
        if (r.size() < static_cast<std::size_t>(kMinPixels)) return 0;
        const std::size_t mid = r.size() / 2;
        std::nth_element(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(mid), r.end());
        // The factor 1.4826 turns a median absolute deviation into a standard deviation. A pixel
        // minus the mean of four neighbours has 1 + 4/16 = 1.25 times the variance of one pixel,
        // hence the division by its root, 1.118. A median of 100 levels gives about 0.002.
        return r[mid] * 1.4826 / 1.118 / 65535;
    }

    // The inverse of the mix: back through the output curves and the mix to
    // the input curves' outputs.
    std::array<double, 3> unmixed(const std::array<double, 3>& levels) const {
        std::array<double, 3> back;
        // The steps of forward are taken back in reverse order, so the offset must go before the
        // matrix is applied.
        for (std::size_t k = 0; k < 3; ++k) back[k] = RawLook::inverse(look.c2[k], levels[k]) - look.m[4 * k + 3];
        const auto& M = *inv;
        return {M[0] * back[0] + M[1] * back[1] + M[2] * back[2], M[3] * back[0] + M[4] * back[1] + M[5] * back[2],
                M[6] * back[0] + M[7] * back[1] + M[8] * back[2]};
    }

    void block(int bx, int by) const {
        const int cx0 = bx * kBlock, cy0 = by * kBlock;
        const int cx1 = std::min(width, cx0 + kBlock), cy1 = std::min(height, cy0 + kBlock);
        const int x0 = std::max(0, cx0 - kMargin), y0 = std::max(0, cy0 - kMargin);
        const int x1 = std::min(width, cx1 + kMargin), y1 = std::min(height, cy1 + kMargin);
        const int ww = x1 - x0, wh = y1 - y0;

        // The three look tables come last, so they can be left out when relative is false; kLook
        // must not be read then.
        Sums sums(ww, wh, relative ? 10 : 7);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int lx = x - x0 + 1, ly = y - y0 + 1;
                const bool still = !isChanged(x, y);
                // Repaired samples are summed for all pixels, but soft and look samples only for
                // unchanged ones, so the areas being replaced do not colour the means of their
                // surroundings.
                for (int c = 0; c < 3; ++c) sums.at(kRepaired + c, lx, ly) = value(repaired, x, y, c);
                if (!still) continue;
                sums.at(kCount, lx, ly) = 1;
                for (int c = 0; c < 3; ++c) {
                    sums.at(kSoft + c, lx, ly) = value(soft, x, y, c);
                    if (relative) sums.at(kLook + c, lx, ly) = value(shown, x, y, c);
                }
            }
        sums.integrate();

        std::array<double, 3> sigma{}, tau{};
        for (int c = 0; c < 3; ++c) {
            sigma[static_cast<std::size_t>(c)] = grain(soft, c, x0, y0, x1, y1);
            if (relative) tau[static_cast<std::size_t>(c)] = grain(shown, c, x0, y0, x1, y1);
        }
        const double blockCount = sums.sum(kCount, 0, 0, ww, wh);
        // The means over the whole working rectangle stand in where a pixel has too few unchanged
        // neighbours. They stay empty if even the rectangle has fewer than kMinPixels.
        std::optional<std::array<double, 3>> blockSoft, blockLook;
        if (blockCount >= kMinPixels) {
            std::array<double, 3> s{}, l{};
            for (int c = 0; c < 3; ++c) {
                s[static_cast<std::size_t>(c)] = sums.sum(kSoft + c, 0, 0, ww, wh) / blockCount / 65535;
                if (relative) l[static_cast<std::size_t>(c)] = sums.sum(kLook + c, 0, 0, ww, wh) / blockCount / 65535;
            }
            blockSoft = s;
            if (relative) blockLook = l;
        }

        struct Pixel {
            std::size_t index;
            std::array<double, 3> v, d;
        };
        std::vector<Pixel> pixels;
        for (int y = cy0; y < cy1; ++y)
            for (int x = cx0; x < cx1; ++x) {
                if (!isChanged(x, y)) continue;
                Pixel px{static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x), {}, {}};
                const int lx = x - x0, ly = y - y0;
                // Local means of the unchanged film around the pixel.
                const int h1 = kMeanSide / 2;
                const int mx0 = std::max(0, lx - h1), my0 = std::max(0, ly - h1);
                const int mx1 = std::min(ww, lx + h1 + 1), my1 = std::min(wh, ly + h1 + 1);
                const double count = sums.sum(kCount, mx0, my0, mx1, my1);
                std::optional<std::array<double, 3>> S = blockSoft, L = blockLook;
                if (count >= kMinPixels) {
                    std::array<double, 3> s{}, l{};
                    for (int c = 0; c < 3; ++c) {
                        s[static_cast<std::size_t>(c)] = sums.sum(kSoft + c, mx0, my0, mx1, my1) / count / 65535;
                        if (relative) l[static_cast<std::size_t>(c)] = sums.sum(kLook + c, mx0, my0, mx1, my1) / count / 65535;
                    }
                    S = s;
                    L = relative ? std::optional<std::array<double, 3>>(l) : std::nullopt;
                }
                const int h2 = kRepairedSide / 2;
                const int rx0 = std::max(0, lx - h2), ry0 = std::max(0, ly - h2);
                const int rx1 = std::min(ww, lx + h2 + 1), ry1 = std::min(wh, ly + h2 + 1);
                // The repaired tables count every pixel, so the divisor is the clipped window's
                // area and not the number of unchanged pixels.
                const double area = static_cast<double>(rx1 - rx0) * (ry1 - ry0);
                std::array<double, 3> N{}, P{};
                for (int c = 0; c < 3; ++c) {
                    N[static_cast<std::size_t>(c)] = sums.sum(kRepaired + c, rx0, ry0, rx1, ry1) / area / 65535;
                    P[static_cast<std::size_t>(c)] = value(repaired, x, y, c) / 65535;
                }
                if (look.isGray())
                    grayPixel(px.v, px.d, N, P, S, L, sigma[1], tau[1]);
                else
                    colorPixel(px.v, px.d, N, P, S, L, sigma, tau);
                pixels.push_back(px);
            }

        std::array<double, 3> g{};
        for (std::size_t c = 0; c < 3; ++c) {
            double dd = 0;
            for (const Pixel& p : pixels) dd += p.d[c] * p.d[c];
            const double meanD = pixels.empty() ? 0 : dd / static_cast<double>(pixels.size());
            // Adds only the grain still missing. With sigma = 0.010 and existing detail of 0.006
            // rms, g is sqrt(0.0001 - 0.000036) = 0.008. This needs the detail of all changed
            // pixels in the block, hence the separate second pass.
            g[c] = std::sqrt(std::max(sigma[c] * sigma[c] - meanD, 0.0));
        }
        for (const Pixel& p : pixels) {
            // The index counts over the whole picture, so the noise pattern does not repeat from
            // block to block.
            const auto z = RawLook::gaussians(static_cast<std::int64_t>(p.index));
            for (std::size_t c = 0; c < 3; ++c) out[p.index * 4 + c] = level16(p.v[c] + p.d[c] + g[c] * z[c]);
        }
    }

    void grayPixel(std::array<double, 3>& v, std::array<double, 3>& dOut, const std::array<double, 3>& Nc,
                   const std::array<double, 3>& Pc, const std::optional<std::array<double, 3>>& S,
                   const std::optional<std::array<double, 3>>& L, double sigma, double tau) const {
        const RawLook::Curve& C = look.c1[0];
        const RawLook::SlopeTable& st = slopes[0];
        const double N = (Nc[0] + Nc[1] + Nc[2]) / 3, P = (Pc[0] + Pc[1] + Pc[2]) / 3;
        double t = RawLook::inverse(C, N);
        const double s = RawLook::slope(st, t);
        std::array<double, 3> b = S ? *S : std::array<double, 3>{t, t, t};
        const double B = (b[0] + b[1] + b[2]) / 3;
        // The look may not have been applied to exactly these soft samples. The offset is the gap
        // between the soft mean and the look's mean taken back through the curve, and it is added
        // to tones found by inversion.
        const double o = relative && S && L ? B - RawLook::inverse(C, ((*L)[0] + (*L)[1] + (*L)[2]) / 3) : 0;
        // Where the curve cannot be inverted reliably, the surrounding film's mean is held to the
        // range that shows as N. The offset is left out because that mean is already a soft tone.
        if (s < kFlatSlope || RawLook::crushed(C, N))
            t = RawLook::held(B, C, N).first;
        else
            t = t + o;
        double d = (P - N) / std::max(s, kSlopeFloor);
        // The limit for what still counts as grain: sigma = 0.01 gives 0.06, the cap is 0.25, and
        // unknown grain uses 0.02.
        const double T = sigma > 0 ? std::min(6 * sigma, 0.25) : 0.02;
        if (std::fabs(d) > T) {
            // A larger deviation is picture structure, so the pixel's own level is inverted in
            // place of the local mean. The detail becomes 0, as the tone already contains it.
            const double a = RawLook::inverse(C, P);
            t = RawLook::slope(st, a) < kFlatSlope || RawLook::crushed(C, P) ? RawLook::held(B, C, P).first : o + a;
            d = 0;
        } else if (!relative) {
            if (s < 1 && sigma > 0) d = std::clamp(d, -3 * sigma, 3 * sigma);
        } else if (tau > 0 && sigma > 0) {
            // With both grains known, their ratio replaces the slope: a deviation of 0.004 with
            // sigma 0.006 and tau 0.012 becomes 0.002.
            d = std::clamp((P - N) * sigma / tau, -3 * sigma, 3 * sigma);
        }
        for (std::size_t c = 0; c < 3; ++c) {
            // Shifts all channels by the same amount and so keeps the colour cast of the
            // surroundings: means 0.50, 0.40, 0.30 and t = 0.45 give 0.55, 0.45, 0.35.
            v[c] = b[c] + t - B;
            dOut[c] = d;
        }
    }

    void colorPixel(std::array<double, 3>& v, std::array<double, 3>& dOut, const std::array<double, 3>& N,
                    const std::array<double, 3>& P, const std::optional<std::array<double, 3>>& S,
                    const std::optional<std::array<double, 3>>& L, const std::array<double, 3>& sigma,
                    const std::array<double, 3>& tau) const {
        // The mix joins the channels, so all three are taken back together before each one is
        // handled alone with its own input curve.
        const auto y = unmixed(N);
        const auto y1 = unmixed(P);
        const std::optional<std::array<double, 3>> y2 = L ? std::optional(unmixed(*L)) : std::nullopt;
        for (std::size_t c = 0; c < 3; ++c) {
            const RawLook::Curve& C = look.c1[c];
            const RawLook::SlopeTable& st = slopes[c];
            const double E = RawLook::inverse(C, y[c]);
            const double s = RawLook::slope(st, E);
            double d = (P[c] - N[c]) / std::max(s, kSlopeFloor);
            const double T = sigma[c] > 0 ? std::min(6 * sigma[c], 0.25) : 0.02;
            const double o = relative && S && y2 ? (*S)[c] - RawLook::inverse(C, (*y2)[c]) : 0;
            if (std::fabs(d) <= T) {
                const double x = S ? (*S)[c] : E;
                // The same choice as for gray, made for each channel: invert where the curve is
                // steep enough, otherwise hold the surrounding tone, or the inverted one if no
                // surroundings are known.
                v[c] = s >= kFlatSlope && !RawLook::crushed(C, y[c]) ? o + E : RawLook::held(x, C, y[c]).first;
                if (relative && sigma[c] > 0 && tau[c] > 0)
                    d = std::clamp((P[c] - N[c]) * sigma[c] / tau[c], -3 * sigma[c], 3 * sigma[c]);
            } else {
                const double a = RawLook::inverse(C, y1[c]);
                const double x = S ? (*S)[c] : a;
                v[c] = RawLook::slope(st, a) >= kFlatSlope && !RawLook::crushed(C, y1[c]) ? o + a
                                                                                           : RawLook::held(x, C, y1[c]).first;
                d = 0;
            }
            dOut[c] = d;
        }
    }
};

}  // namespace

std::vector<std::uint16_t> RawLook::unapply(std::span<const std::uint16_t> repaired, std::span<const std::uint16_t> shown,
                                            std::span<const std::uint16_t> soft, int width, int height,
                                            bool relative) const {
    // Starts from the soft samples, so unchanged pixels and every fourth sample come back exactly
    // as they were. Buffers that are too short, or a mix without an inverse, return this copy
    // untouched.
    std::vector<std::uint16_t> out(soft.begin(), soft.end());
    if (width <= 0 || height <= 0) return out;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (repaired.size() < n * 4 || shown.size() < n * 4 || soft.size() < n * 4) return out;
    std::optional<std::array<double, 9>> inv;
    if (!isGray()) {
        inv = invert3(m);
        if (!inv) return out;
    }

    std::vector<std::uint8_t> changed(n, 0);
    // The extra column and row cover the remainder: a width of 300 gives 3 blocks across. At an
    // exact multiple such as 256 the third stays empty and is never queued.
    const int across = width / kBlock + 1;
    const int down = height / kBlock + 1;
    std::vector<std::uint8_t> blockHas(static_cast<std::size_t>(across) * static_cast<std::size_t>(down), 0);
    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t k = p * 4;
        // Any difference in colour, even by one level, marks a pixel as repaired; the fourth
        // sample is not compared.
        if (repaired[k] == shown[k] && repaired[k + 1] == shown[k + 1] && repaired[k + 2] == shown[k + 2]) continue;
        changed[p] = 1;
        const int x = static_cast<int>(p % static_cast<std::size_t>(width)), y = static_cast<int>(p / static_cast<std::size_t>(width));
        blockHas[static_cast<std::size_t>((y / kBlock) * across + x / kBlock)] = 1;
    }
    std::vector<std::size_t> blocks;
    for (std::size_t b = 0; b < blockHas.size(); ++b)
        if (blockHas[b]) blocks.push_back(b);
    if (blocks.empty()) return out;

    Undo undo{*this, repaired, shown, soft, width, height, relative, changed, inv, {}, out};
    // The slope tables must be complete before the blocks start, since all of them read these
    // tables.
    for (std::size_t c = 0; c < 3; ++c) undo.slopes[c] = slopeTable(c1[c]);
    // Blocks read only the three inputs and write only their own core
    // pixels, so they run in any order.
    dispatch::concurrentPerform(blocks.size(), [&](std::size_t i) {
        const int b = static_cast<int>(blocks[i]);
        undo.block(b % across, b / across);
    });
    return out;
}

}  // namespace derodedo
