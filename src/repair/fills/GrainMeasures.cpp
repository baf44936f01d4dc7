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

// The residuals' local mean is a Gaussian blur of this sigma.
constexpr float meanSigma = 2.5f;

// The cells of a w × h field that a grain measure works with, row by row:
// each row's stretch holds its flagged cells and the blur's reach around
// them. A film ring round a long mark flags a few percent of its box, so the
// cells outside every stretch, never flagged and read as zeros, are not
// stored. Stretch cells follow one another in raster order.
struct Stretches {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    int w = 0, h = 0;
    std::vector<int> x0, x1;        // each row's stretch (x0 > x1: none)
    std::vector<std::size_t> at;    // each row's first cell
    std::size_t cells = 0;

    // From each row's first and last flagged columns (first > last: none).
    Stretches(int w, int h, const std::vector<int>& first, const std::vector<int>& last, int reach)
        : w(w), h(h), x0(static_cast<std::size_t>(h)), x1(static_cast<std::size_t>(h)), at(static_cast<std::size_t>(h)) {
        for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y) {
            x0[y] = first[y] > last[y] ? 0 : std::max(first[y] - reach, 0);
            x1[y] = first[y] > last[y] ? -1 : std::min(last[y] + reach, w - 1);
            at[y] = cells;
            cells += static_cast<std::size_t>(x1[y] - x0[y] + 1);
        }
    }
    std::size_t place(int x, int y) const {
        const auto row = static_cast<std::size_t>(y);
        return x < x0[row] || x > x1[row] ? none : at[row] + static_cast<std::size_t>(x - x0[row]);
    }
};

// A field's residuals from its local mean over the flagged pixels, and the
// pixels and bound the lag correlations take them within, on the field's
// stretches. None when there are 200 usable pixels or fewer.
struct Residuals {
    std::vector<float> e;
    std::vector<std::uint8_t> use;
    float v = 0;
};

// The local mean's blur of the flagged values (`value`) and of their flags
// (`weight`) at the flagged cells: the toolkit's Gaussian blur over the
// whole field, each sum taken in its order, the cells outside the stretches
// adding their zeros as there.
void localMeans(const Stretches& s, const std::vector<float>& field, const std::vector<std::uint8_t>& use,
                std::vector<float>& value, std::vector<float>& weight) {
    const std::vector<float> k = gaussianTaps(meanSigma);
    const int n = static_cast<int>(k.size() / 2);
    const int w = s.w, h = s.h;
    std::vector<float> rowValue(s.cells), rowWeight(s.cells);
    auto across = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int sx0 = s.x0[static_cast<std::size_t>(y)], sx1 = s.x1[static_cast<std::size_t>(y)];
            for (int x = sx0; x <= sx1; ++x) {
                float av = 0.0f, aw = 0.0f;
                const std::size_t p = s.place(x, y);
                if (x - n >= sx0 && x + n <= sx1) {
                    // Every tap on the row's stretch, one cell after another:
                    // the same terms in the same order, without a lookup each.
                    const std::size_t first = p - static_cast<std::size_t>(n);
                    for (int i = 0; i <= 2 * n; ++i) {
                        const std::size_t q = first + static_cast<std::size_t>(i);
                        const bool on = use[q] != 0;
                        av += k[static_cast<std::size_t>(i)] * (on ? field[q] : 0.0f);
                        aw += k[static_cast<std::size_t>(i)] * (on ? 1.0f : 0.0f);
                    }
                } else {
                    for (int i = -n; i <= n; ++i) {
                        const std::size_t q = s.place(std::clamp(x + i, 0, w - 1), y);
                        const bool on = q != Stretches::none && use[q];
                        av += k[static_cast<std::size_t>(i + n)] * (on ? field[q] : 0.0f);
                        aw += k[static_cast<std::size_t>(i + n)] * (on ? 1.0f : 0.0f);
                    }
                }
                rowValue[p] = av;
                rowWeight[p] = aw;
            }
        }
    };
    // A row's cells take the taps one row at a time, every cell its terms in
    // the same order; a row above or below adds only where its stretch lies,
    // the zero elsewhere leaving a sum (never a negative zero) as it was.
    auto down = [&](int y0, int y1) {
        std::vector<float> av, aw;
        for (int y = y0; y < y1; ++y) {
            const int sx0 = s.x0[static_cast<std::size_t>(y)], sx1 = s.x1[static_cast<std::size_t>(y)];
            if (sx0 > sx1) continue;
            av.assign(static_cast<std::size_t>(sx1 - sx0 + 1), 0.0f);
            aw.assign(av.size(), 0.0f);
            for (int i = -n; i <= n; ++i) {
                const auto yy = static_cast<std::size_t>(std::clamp(y + i, 0, h - 1));
                const float kv = k[static_cast<std::size_t>(i + n)];
                const int a = std::max(sx0, s.x0[yy]), b = std::min(sx1, s.x1[yy]);
                if (a > b) continue;
                const float* rv = rowValue.data() + s.at[yy] + static_cast<std::size_t>(a - s.x0[yy]);
                const float* rw = rowWeight.data() + s.at[yy] + static_cast<std::size_t>(a - s.x0[yy]);
                float* ov = av.data() + (a - sx0);
                float* ow = aw.data() + (a - sx0);
                for (int c = 0; c <= b - a; ++c) {
                    ov[c] += kv * rv[c];
                    ow[c] += kv * rw[c];
                }
            }
            const std::size_t p0 = s.at[static_cast<std::size_t>(y)];
            for (std::size_t c = 0; c < av.size(); ++c)
                if (use[p0 + c]) {
                    value[p0 + c] = av[c];
                    weight[p0 + c] = aw[c];
                }
        }
    };
    inRowBands(s.cells, h, across);
    inRowBands(s.cells, h, down);
}

std::optional<Residuals> residualsOf(const Stretches& s, const std::vector<float>& field,
                                     std::vector<std::uint8_t> use, bool note) {
    const int w = s.w, h = s.h;
    const std::size_t n = s.cells;
    std::vector<float> value(n, 0.0f), weight(n, 0.0f);
    localMeans(s, field, use, value, weight);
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
        // The median by selection: the value a sort puts there.
        const auto median = sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 2);
        std::nth_element(sample.begin(), median, sample.end());
        const float m = *median * 4.4477997f;
        if (m > 0.0f && m < v) v = m;
        std::vector<std::uint8_t> strong(n, 0);
        for (std::size_t i = 0; i < n; ++i) strong[i] = use[i] && std::fabs(e[i]) >= v;
        auto strongAt = [&](int x, int y) {
            const std::size_t q = s.place(x, y);
            return q != Stretches::none && strong[q];
        };
        long long k = 0;
        for (int y = 0; y < h; ++y)
            for (int x = s.x0[static_cast<std::size_t>(y)]; x <= s.x1[static_cast<std::size_t>(y)]; ++x) {
                if (!strongAt(x, y)) continue;
                int count = 0;
                for (int yy = std::max(y - 2, 0); yy <= std::min(y + 2, h - 1); ++yy)
                    for (int xx = std::max(x - 2, 0); xx <= std::min(x + 2, w - 1); ++xx) count += strongAt(xx, yy);
                if (count < 4) continue;
                for (int yy = std::max(y - 3, 0); yy <= std::min(y + 3, h - 1); ++yy)
                    for (int xx = std::max(x - 3, 0); xx <= std::min(x + 3, w - 1); ++xx) {
                        const std::size_t q = s.place(xx, yy);
                        if (q != Stretches::none && use[q]) {
                            use[q] = 0;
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

float lagRho(const Stretches& st, const Residuals& r, int lag) {
    const int w = st.w, h = st.h;
    const std::vector<float>& e = r.e;
    const std::vector<std::uint8_t>& use = r.use;
    const float v = r.v;
    auto usable = [&](std::size_t j) { return j != Stretches::none && use[j] && std::fabs(e[j]) < v; };
    float s = 0.0f, p = 0.0f;
    for (int y = 0; y < h; ++y)
        for (int x = st.x0[static_cast<std::size_t>(y)]; x <= st.x1[static_cast<std::size_t>(y)]; ++x) {
            const std::size_t i = st.place(x, y);
            if (!use[i] || !(std::fabs(e[i]) < v)) continue;
            s += e[i] * e[i];
            if (x + lag < w) {
                const std::size_t j = st.place(x + lag, y);
                if (usable(j)) p += e[i] * e[j];
            }
            if (y + lag < h) {
                const std::size_t j = st.place(x, y + lag);
                if (usable(j)) p += e[i] * e[j];
            }
        }
    return s > 0.0f ? p / (2.0f * s) : 0.0f;
}

// The blur's reach: how far from a flagged cell its local mean reads.
int meanReach() { return static_cast<int>(gaussianTaps(meanSigma).size() / 2); }

}  // namespace

float lag1Rho(const std::vector<float>& field, int w, int h, const std::vector<std::uint8_t>& use, int lag,
              bool note) {
    if (w <= 0 || h <= 0) return 0.0f;
    const std::size_t W = static_cast<std::size_t>(w);
    const std::size_t n = W * static_cast<std::size_t>(h);
    if (field.size() < n || use.size() < n) {
        dlog("lag1rho: REFUSED—" + std::to_string(field.size()) + " values, " + std::to_string(use.size()) +
             " flags for " + std::to_string(w) + "x" + std::to_string(h));
        return 0.0f;
    }
    std::vector<int> first(static_cast<std::size_t>(h), w), last(static_cast<std::size_t>(h), -1);
    for (std::size_t i = 0; i < n; ++i)
        if (use[i]) {
            const std::size_t y = i / W;
            first[y] = std::min(first[y], static_cast<int>(i % W));
            last[y] = static_cast<int>(i % W);
        }
    const Stretches s(w, h, first, last, meanReach());
    std::vector<float> values(s.cells);
    std::vector<std::uint8_t> flags(s.cells);
    for (int y = 0; y < h; ++y)
        for (int x = s.x0[static_cast<std::size_t>(y)]; x <= s.x1[static_cast<std::size_t>(y)]; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
            values[s.place(x, y)] = field[i];
            flags[s.place(x, y)] = use[i] ? 1 : 0;
        }
    const std::optional<Residuals> r = residualsOf(s, values, std::move(flags), note);
    return r ? lagRho(s, *r, lag) : 0.0f;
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
    auto masked = [&](int b) {
        return mask[static_cast<std::size_t>(y0 + b / bw) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x0 + b % bw)] != 0;
    };
    std::vector<int> reached;
    for (int y = 0; y < bh; ++y) {
        const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x0);
        for (int x = 0; x < bw; ++x)
            if (row[x]) reached.push_back(y * bw + x);
    }
    // The ring: the film within 12 steps (city-block, inside the box) of a
    // masked pixel, grown out layer by layer from the masked pixels.
    std::vector<std::uint8_t> ring(bn);
    std::vector<int> first(static_cast<std::size_t>(bh), bw), last(static_cast<std::size_t>(bh), -1);
    long long count = 0;
    std::size_t from = 0;
    for (int round = 0; round < 12; ++round) {
        const std::size_t to = reached.size();
        for (std::size_t i = from; i < to; ++i) {
            const int b = reached[i];
            const int x = b % bw, y = b / bw;
            auto grow = [&](int q) {
                const std::size_t t = static_cast<std::size_t>(q);
                if (ring[t] || masked(q)) return;
                ring[t] = 1;
                ++count;
                reached.push_back(q);
                const auto row = static_cast<std::size_t>(q / bw);
                first[row] = std::min(first[row], q % bw);
                last[row] = std::max(last[row], q % bw);
            };
            if (x > 0) grow(b - 1);
            if (x < bw - 1) grow(b + 1);
            if (y > 0) grow(b - bw);
            if (y < bh - 1) grow(b + bw);
        }
        from = to;
    }
    if (count < 400) return std::nullopt;
    // The luma is read at the ring's stretches only.
    const Stretches s(bw, bh, first, last, meanReach());
    std::vector<float> lum(s.cells);
    std::vector<std::uint8_t> use(s.cells);
    for (int y = 0; y < bh; ++y)
        for (int x = s.x0[static_cast<std::size_t>(y)]; x <= s.x1[static_cast<std::size_t>(y)]; ++x) {
            const std::size_t p = static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x0 + x);
            const std::size_t q = s.place(x, y);
            use[q] = ring[static_cast<std::size_t>(y) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(x)];
            lum[q] = 0.299f * rgba[p * 4] + 0.587f * rgba[p * 4 + 1] + 0.114f * rgba[p * 4 + 2];
        }
    // Both lags take the same residuals.
    const std::optional<Residuals> residuals = residualsOf(s, lum, std::move(use), true);
    const float rho1 = residuals ? lagRho(s, *residuals, 1) : 0.0f;
    const float rho2 = residuals ? lagRho(s, *residuals, 2) : 0.0f;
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
