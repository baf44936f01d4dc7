// Seeded grain fields and the measures of how the film's grain is correlated
// from one pixel to the next.

#include "repair/fills/GrainMeasures.h"

#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/fills/GrainTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo::Inpainter {

float uniformDraw(SeededRNG& rng, float lo, float hi) {
    std::uint64_t m;
    do {
        const std::uint64_t x = rng.next() & 0xFFFFFFFFULL;
        m = x * 16777217ULL;
    } while ((m & 0xFFFFFFFFULL) < 16776961ULL);
    const std::uint64_t r = m >> 32;
    if (r == (1ULL << 24)) return hi;
    return (static_cast<float>(r) * (1.0f / 16777216.0f)) * (hi - lo) + lo;
}

float gaussianDraw(SeededRNG& rng) {
    const float u1 = uniformDraw(rng, 1.0f / 8388608.0f, 1.0f);
    const float u2 = uniformDraw(rng, 0.0f, 1.0f);
    const float a = u1 == 1.0f ? 0.0f : std::sqrt(-2.0f * std::log(u1));
    return a * std::cos(6.283185f * u2);
}

std::vector<float> correlatedNoise(int w, int h, float sigma, SeededRNG& rng) {
    if (w <= 0 || h <= 0) return {};
    const std::size_t W = static_cast<std::size_t>(w);
    const std::size_t n = W * static_cast<std::size_t>(h);
    std::vector<float> white(n);
    for (float& v : white) v = gaussianDraw(rng);
    // A kernel needs a positive, finite width; anything else would size it
    // from a non-number.
    if (!(sigma > 0.0f) || !(sigma <= 1000.0f)) {
        dlog("correlatednoise: REFUSED—sigma " + std::to_string(sigma) + ", white field kept");
        return white;
    }
    // The toolkit's Gaussian blur of the white field, divided by the sum of
    // its taps' squares.
    const std::vector<float> k = gaussianTaps(sigma);
    float t = 0.0f;
    for (float v : k) t += v * v;
    blurGaussianF(white, w, h, sigma);
    for (float& v : white) v /= t;
    return white;
}

namespace {

// A field's residuals from its local mean over the flagged pixels, and the
// pixels and bound the lag correlations take them within. None when there
// are 200 usable pixels or fewer.
struct Residuals {
    std::vector<float> e;
    std::vector<std::uint8_t> use;
    float v = 0;
};

std::optional<Residuals> residualsOf(const std::vector<float>& field, int w, int h,
                                     const std::vector<std::uint8_t>& useIn, bool note) {
    if (w <= 0 || h <= 0) return std::nullopt;
    const std::size_t W = static_cast<std::size_t>(w);
    const std::size_t n = W * static_cast<std::size_t>(h);
    if (field.size() < n || useIn.size() < n) {
        dlog("lag1rho: REFUSED—" + std::to_string(field.size()) + " values, " + std::to_string(useIn.size()) +
             " flags for " + std::to_string(w) + "x" + std::to_string(h));
        return std::nullopt;
    }
    std::vector<std::uint8_t> use(useIn.begin(), useIn.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<float> weight(n, 0.0f), value(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        if (use[i]) {
            weight[i] = 1.0f;
            value[i] = field[i];
        }
    blurGaussianF(value, w, h, 2.5f);
    blurGaussianF(weight, w, h, 2.5f);
    std::vector<float> e(n, 0.0f);
    std::vector<std::uint8_t> counted(n, 0);
    float s2 = 0.0f;
    long long c = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (use[i] && weight[i] > 0.001f) {
            e[i] = field[i] - value[i] / weight[i];
            s2 += e[i] * e[i];
            counted[i] = 1;
            ++c;
        }
    if (c <= 200) return std::nullopt;
    float v = 3.0f * std::sqrt(s2 / static_cast<float>(c));

    if (!envIs("DERODEDO_GRAIN_ROBUST_RHO", "0")) {
        const long long step = c < 50000 ? 1 : c / 50000;
        std::vector<float> sample;
        sample.reserve(static_cast<std::size_t>(c / step + 1));
        long long seen = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (counted[i]) {
                if (seen % step == 0) sample.push_back(std::fabs(e[i]));
                ++seen;
            }
        std::sort(sample.begin(), sample.end());
        const float m = sample[sample.size() / 2] * 4.4477997f;
        if (m > 0.0f && m < v) v = m;
        std::vector<std::uint8_t> strong(n, 0);
        for (std::size_t i = 0; i < n; ++i) strong[i] = use[i] && std::fabs(e[i]) >= v;
        long long k = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!strong[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)]) continue;
                int count = 0;
                for (int yy = std::max(y - 2, 0); yy <= std::min(y + 2, h - 1); ++yy)
                    for (int xx = std::max(x - 2, 0); xx <= std::min(x + 2, w - 1); ++xx)
                        count += strong[static_cast<std::size_t>(yy) * W + static_cast<std::size_t>(xx)];
                if (count < 4) continue;
                for (int yy = std::max(y - 3, 0); yy <= std::min(y + 3, h - 1); ++yy)
                    for (int xx = std::max(x - 3, 0); xx <= std::min(x + 3, w - 1); ++xx) {
                        std::uint8_t& u = use[static_cast<std::size_t>(yy) * W + static_cast<std::size_t>(xx)];
                        if (u) {
                            u = 0;
                            ++k;
                        }
                    }
            }
        if (k >= 1 && note)
            dlog("regrain: " + std::to_string(k) + " of " + std::to_string(c) +
                 " ring px sit on structure and are left out of the grain measure");
    }
    return Residuals{std::move(e), std::move(use), v};
}

float lagRho(const Residuals& r, int w, int h, int lag) {
    const std::size_t W = static_cast<std::size_t>(w);
    const std::vector<float>& e = r.e;
    const std::vector<std::uint8_t>& use = r.use;
    const float v = r.v;
    float s = 0.0f, p = 0.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
            if (!use[i] || !(std::fabs(e[i]) < v)) continue;
            s += e[i] * e[i];
            if (x + lag < w) {
                const std::size_t j = i + static_cast<std::size_t>(lag);
                if (use[j] && std::fabs(e[j]) < v) p += e[i] * e[j];
            }
            if (y + lag < h) {
                const std::size_t j = i + static_cast<std::size_t>(lag) * W;
                if (use[j] && std::fabs(e[j]) < v) p += e[i] * e[j];
            }
        }
    return s > 0.0f ? p / (2.0f * s) : 0.0f;
}

}  // namespace

float lag1Rho(const std::vector<float>& field, int w, int h, const std::vector<std::uint8_t>& use, int lag,
              bool note) {
    const std::optional<Residuals> r = residualsOf(field, w, h, use, note);
    return r ? lagRho(*r, w, h, lag) : 0.0f;
}

namespace {

struct IndexBox {
    int x0, y0, x1, y1;
};

// The bounding box of the listed pixels inside the image; none when no
// listed pixel lies inside.
std::optional<IndexBox> boundsOf(const std::vector<int>& indices, int width, int height) {
    const long long n = static_cast<long long>(width) * height;
    IndexBox b{width, height, -1, -1};
    for (int p : indices) {
        if (p < 0 || p >= n) continue;
        const int x = p % width, y = p / width;
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
    }
    if (b.x1 < 0) return std::nullopt;
    return b;
}

bool imageSizesHold(const Bytes& rgba, const Mask& mask, int width, int height, const char* who) {
    const long long n = static_cast<long long>(width) * height;
    if (width >= 1 && height >= 1 && static_cast<long long>(rgba.size()) >= 4 * n &&
        static_cast<long long>(mask.size()) >= n)
        return true;
    dlog(std::string(who) + ": REFUSED—" + std::to_string(rgba.size()) + " bytes, mask " +
         std::to_string(mask.size()) + " for " + std::to_string(width) + "x" + std::to_string(height));
    return false;
}

std::string fmt3(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

}  // namespace

std::optional<RingGrain> ringGrainSigma(const Bytes& rgba, int width, int height, const Mask& mask,
                                        const std::vector<int>& indices) {
    if (indices.empty() || !imageSizesHold(rgba, mask, width, height, "ringgrain")) return std::nullopt;
    const auto bounds = boundsOf(indices, width, height);
    if (!bounds) return std::nullopt;
    const int x0 = std::max(bounds->x0 - 12, 0), x1 = std::min(bounds->x1 + 12, width - 1);
    const int y0 = std::max(bounds->y0 - 12, 0), y1 = std::min(bounds->y1 + 12, height - 1);
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    if (static_cast<long long>(bw) * bh > 4'000'000) return std::nullopt;
    const std::size_t bn = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
    std::vector<std::uint8_t> boxMask(bn);
    std::vector<float> lum(bn);
    std::vector<int> reached;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            const std::size_t p = static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x0 + x);
            const std::size_t b = static_cast<std::size_t>(y) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(x);
            boxMask[b] = mask[p] ? 1 : 0;
            if (boxMask[b]) reached.push_back(static_cast<int>(b));
            lum[b] = 0.299f * rgba[p * 4] + 0.587f * rgba[p * 4 + 1] + 0.114f * rgba[p * 4 + 2];
        }
    // The ring: the film within 12 steps (city-block, inside the box) of a
    // masked pixel, grown out layer by layer from the masked pixels.
    std::vector<std::uint8_t> ring(bn);
    long long count = 0;
    std::size_t from = 0;
    for (int round = 0; round < 12; ++round) {
        const std::size_t to = reached.size();
        for (std::size_t i = from; i < to; ++i) {
            const int b = reached[i];
            const int x = b % bw, y = b / bw;
            auto grow = [&](int q) {
                const std::size_t t = static_cast<std::size_t>(q);
                if (boxMask[t] || ring[t]) return;
                ring[t] = 1;
                ++count;
                reached.push_back(q);
            };
            if (x > 0) grow(b - 1);
            if (x < bw - 1) grow(b + 1);
            if (y > 0) grow(b - bw);
            if (y < bh - 1) grow(b + bw);
        }
        from = to;
    }
    if (count < 400) return std::nullopt;
    // Both lags take the same residuals.
    const std::optional<Residuals> residuals = residualsOf(lum, bw, bh, ring, true);
    const float rho1 = residuals ? lagRho(*residuals, bw, bh, 1) : 0.0f;
    const float rho2 = residuals ? lagRho(*residuals, bw, bh, 2) : 0.0f;
    dlog("regrain: ring rho2 " + fmt3(rho2));
    const auto& table = grainRhoTable();
    RingGrain answer;
    answer.rho = rho1;
    if (!table.empty() && rho1 > table[0].rho + 0.03f) {
        std::size_t best = 0;
        float bestDistance = std::fabs(table[0].rho - rho1);
        for (std::size_t k = 1; k < table.size(); ++k) {
            const float d = std::fabs(table[k].rho - rho1);
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        if (table[best].sigma > 0.0f) answer.sigma = table[best].sigma;
    }
    return answer;
}

double grainCorrelation(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices) {
    if (indices.empty() || !imageSizesHold(rgba, mask, width, height, "graincorrelation")) return 1;
    const auto bounds = boundsOf(indices, width, height);
    if (!bounds) return 1;
    const int x0 = std::max(2, bounds->x0 - 32), x1 = std::min(bounds->x1 + 32, width - 3);
    const int y0 = std::max(2, bounds->y0 - 32), y1 = std::min(bounds->y1 + 32, height - 3);
    if (!(x1 > x0 && y1 > y0)) return 1;
    const double area = static_cast<double>(x1 - x0 + 1) * static_cast<double>(y1 - y0 + 1);
    const int s = std::max(1, static_cast<int>(std::sqrt(area / 20000.0)));
    auto L = [&](long long p) {
        const std::size_t k = static_cast<std::size_t>(p) * 4;
        return 0.299 * rgba[k] + 0.587 * rgba[k + 1] + 0.114 * rgba[k + 2];
    };
    double a1 = 0, a2 = 0, q1 = 0, q2 = 0;
    long long count = 0;
    auto take = [&](long long p, long long step) {
        for (int k = -2; k <= 2; ++k)
            if (mask[static_cast<std::size_t>(p + k * step)]) return;
        const double c = L(p);
        const double d1a = c - L(p - step), d1b = L(p + step) - c;
        const double d2a = c - L(p - 2 * step), d2b = L(p + 2 * step) - c;
        a1 += std::fabs(d1a) + std::fabs(d1b);
        q1 += d1a * d1a + d1b * d1b;
        a2 += std::fabs(d2a) + std::fabs(d2b);
        q2 += d2a * d2a + d2b * d2b;
        count += 2;
    };
    for (int y = y0; y <= y1; y += s)
        for (int x = x0; x <= x1; x += s) {
            const long long p = static_cast<long long>(y) * width + x;
            take(p, 1);
            take(p, width);
        }
    if (count < 64) return 1;
    const double N = static_cast<double>(count);
    const double d2 = std::sqrt(std::max(0.0, q2 / N - (a2 / N) * (a2 / N)));
    if (d2 <= 0.001) return 1;
    const double d1 = std::sqrt(std::max(0.0, q1 / N - (a1 / N) * (a1 / N)));
    return std::min(d1 / d2, 1.0);
}

}  // namespace derodedo::Inpainter
