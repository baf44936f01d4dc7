// The local-contrast analysis runs over bands of rows with enough rows of
// margin for every filter, so a scan of any size needs only a few band-sized
// planes besides the one-byte-per-pixel results. Box sums are kept in double:
// for these values they are exact, so a band (or the small patch recomputed
// around one spot) gives the same numbers as the whole picture would.

#include "detection/extras/SpotsVisualizer.h"

#include "heal/LintRoller.h"
#include "imaging/ScanImage.h"
#include "platform/LargeMemory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

namespace derodedo::SpotsVisualizer {
namespace {

constexpr int kBandRows = 256;
// Three 5-wide blurs (2 rows each) and the 65-wide grain window (32 rows).
constexpr int kBlurReach = 6;
constexpr int kGrainReach = 32;
constexpr int kHalo = kBlurReach + kGrainReach;

// A large buffer that is about to be written whole: its pages are mapped in
// first, in one go, rather than one fault at a time.
template <typename T>
std::vector<T> wholeBuffer(std::size_t n, T value = T()) {
    std::vector<T> v;
    v.reserve(n);
    memory::prefault(v.data(), n * sizeof(T));
    v.resize(n, value);
    return v;
}

inline float luma(const std::uint8_t* p) { return 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]); }

// Horizontal box of radius r over one row, ends repeated; result * scale.
void boxRow(const float* in, float* out, int W, int r, float scale) {
    auto at = [&](int x) { return double(in[std::clamp(x, 0, W - 1)]); };
    double sum = 0;
    for (int k = -r; k <= r; ++k) sum += at(k);
    // Away from the ends no index needs clamping.
    const int mid0 = std::min(r, W), mid1 = std::max(mid0, W - r - 1);
    int x = 0;
    for (; x < mid0; ++x) {
        out[x] = float(sum) * scale;
        sum += at(x + r + 1) - at(x - r);
    }
    for (; x < mid1; ++x) {
        out[x] = float(sum) * scale;
        sum += double(in[x + r + 1]) - double(in[x - r]);
    }
    for (; x < W; ++x) {
        out[x] = float(sum) * scale;
        sum += at(x + r + 1) - at(x - r);
    }
}

// The element-wise steps, on rows that never overlap (so they vectorise).

// Vertical 5-wide box: the mean of five rows.
void columnBox5(const float* __restrict r0, const float* __restrict r1, const float* __restrict r2,
                const float* __restrict r3, const float* __restrict r4, float* __restrict dst, int W) {
    for (int x = 0; x < W; ++x)
        dst[x] = float(double(r0[x]) + double(r1[x]) + double(r2[x]) + double(r3[x]) + double(r4[x])) * 0.2f;
}

// a = |L - B|, and hp = L - B where wanted.
void highPassRow(const float* __restrict l, const float* __restrict b, float* __restrict a, float* __restrict hp,
                 int W) {
    for (int x = 0; x < W; ++x) a[x] = std::fabs(l[x] - b[x]);
    if (hp)
        for (int x = 0; x < W; ++x) hp[x] = l[x] - b[x];
}

// Running column sums: one row in, one row out (none for the first rows).
void slideColumns(double* __restrict acc, const float* __restrict in, const float* __restrict out, int W) {
    if (out)
        for (int x = 0; x < W; ++x) acc[x] += double(in[x]) - double(out[x]);
    else
        for (int x = 0; x < W; ++x) acc[x] += double(in[x]);
}

// z = a / s with the grain level s = max(1.25 M, 0.5), M the 65-box mean.
void zRow(const double* __restrict acc, const float* __restrict a, float* __restrict z, int W) {
    for (int x = 0; x < W; ++x) {
        const float M = float(acc[x]) * (1.0f / 65.0f);
        const float s = std::max(1.25f * M, 0.5f);
        z[x] = a[x] / s;
    }
}

// z and hp of the rows [y0, y1) of one band, row-major.
using BandSink = std::function<void(int y0, int y1, const float* z, const float* hp)>;

// The analysis of the whole picture, band by band, in order. False when the
// picture cannot be analysed.
bool analyze(std::span<const std::uint8_t> rgba, int W, int H, const BandSink& sink) {
    if (W <= 0 || H <= 0) return false;
    const std::size_t n = std::size_t(W) * std::size_t(H);
    if (rgba.size() < 4 * n) return false;
    const std::size_t w = std::size_t(W);
    const int planeRows = std::min(H, kBandRows + 2 * kHalo);
    const std::size_t planeSize = std::size_t(planeRows) * w;
    std::vector<float> Lb = wholeBuffer<float>(planeSize), T = wholeBuffer<float>(planeSize),
                       B = wholeBuffer<float>(planeSize);
    const std::size_t outSize = std::size_t(std::min(H, kBandRows)) * w;
    std::vector<float> zb = wholeBuffer<float>(outSize), hpb = wholeBuffer<float>(outSize);
    std::vector<double> acc(w);

    for (int y0 = 0; y0 < H; y0 += kBandRows) {
        const int y1 = std::min(H, y0 + kBandRows);
        const int lo = std::max(0, y0 - kHalo), hi = std::min(H, y1 + kHalo);
        auto row = [&](auto& plane, int y) { return plane.data() + std::size_t(y - lo) * w; };

        // Luma.
        for (int y = lo; y < hi; ++y) {
            const std::uint8_t* src = rgba.data() + std::size_t(y) * w * 4;
            float* dst = row(Lb, y);
            for (int x = 0; x < W; ++x) dst[x] = luma(src + 4 * std::size_t(x));
        }

        // Three blurs, each a horizontal then a vertical 5-wide box. A
        // vertical pass is valid two rows further in from a band edge that is
        // not the picture's edge.
        int vlo = lo, vhi = hi;
        const std::vector<float>* src = &Lb;
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = vlo; y < vhi; ++y) boxRow(row(*src, y), row(T, y), W, 2, 0.2f);
            const int nlo = vlo == 0 ? 0 : vlo + 2, nhi = vhi == H ? H : vhi - 2;
            for (int y = nlo; y < nhi; ++y) {
                columnBox5(row(T, std::max(y - 2, 0)), row(T, std::max(y - 1, 0)), row(T, y),
                           row(T, std::min(y + 1, H - 1)), row(T, std::min(y + 2, H - 1)), row(B, y), W);
            }
            vlo = nlo, vhi = nhi;
            src = &B;
        }

        // hp = L - B on the band's own rows; a = |hp| wherever B is valid (in T).
        for (int y = vlo; y < vhi; ++y) {
            float* hp = y >= y0 && y < y1 ? hpb.data() + std::size_t(y - y0) * w : nullptr;
            highPassRow(row(Lb, y), row(B, y), row(T, y), hp, W);
        }

        // Grain level: a through a 65-wide box, horizontally (into B) ...
        const int glo = std::max(0, y0 - kGrainReach), ghi = std::min(H, y1 + kGrainReach);
        for (int y = glo; y < ghi; ++y) boxRow(row(T, y), row(B, y), W, kGrainReach, 1.0f / 65.0f);
        // ... then vertically, with running column sums; and z.
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int k = -kGrainReach; k <= kGrainReach; ++k) slideColumns(acc.data(), row(B, std::clamp(y0 + k, 0, H - 1)), nullptr, W);
        for (int y = y0; y < y1; ++y) {
            zRow(acc.data(), row(T, y), zb.data() + std::size_t(y - y0) * w, W);
            if (y + 1 < y1)
                slideColumns(acc.data(), row(B, std::min(y + kGrainReach + 1, H - 1)), row(B, std::max(y - kGrainReach, 0)), W);
        }
        sink(y0, y1, zb.data(), hpb.data());
    }
    return true;
}

// ---- Small patches recomputed around one spot.

struct Patch {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive
    std::vector<float> v;
    float at(int x, int y) const { return v[std::size_t(y - y0) * std::size_t(x1 - x0 + 1) + std::size_t(x - x0)]; }
    float& at(int x, int y) { return v[std::size_t(y - y0) * std::size_t(x1 - x0 + 1) + std::size_t(x - x0)]; }
};

Patch makePatch(int x0, int y0, int x1, int y1, int W, int H) {
    Patch p;
    p.x0 = std::max(0, x0), p.y0 = std::max(0, y0), p.x1 = std::min(W - 1, x1), p.y1 = std::min(H - 1, y1);
    p.v.assign(std::size_t(p.x1 - p.x0 + 1) * std::size_t(p.y1 - p.y0 + 1), 0.0f);
    return p;
}

// One box pass of radius r over a patch, horizontal or vertical, ends of the
// picture repeated; the result covers `out`'s area.
void boxPatch(const Patch& in, Patch& out, bool horizontal, int r, float scale, int W, int H) {
    for (int y = out.y0; y <= out.y1; ++y)
        for (int x = out.x0; x <= out.x1; ++x) {
            double sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += horizontal ? double(in.at(std::clamp(x + k, 0, W - 1), y))
                                  : double(in.at(x, std::clamp(y + k, 0, H - 1)));
            out.at(x, y) = float(sum) * scale;
        }
}

Patch lumaPatch(std::span<const std::uint8_t> rgba, int x0, int y0, int x1, int y1, int W, int H) {
    Patch p = makePatch(x0, y0, x1, y1, W, H);
    for (int y = p.y0; y <= p.y1; ++y)
        for (int x = p.x0; x <= p.x1; ++x) p.at(x, y) = luma(rgba.data() + (std::size_t(y) * std::size_t(W) + std::size_t(x)) * 4);
    return p;
}

// hp over the box x0..x1, y0..y1 (inside the picture), as the analysis gives it.
Patch hpPatch(std::span<const std::uint8_t> rgba, int x0, int y0, int x1, int y1, int W, int H) {
    const int R = kBlurReach;
    const Patch L = lumaPatch(rgba, x0 - R, y0 - R, x1 + R, y1 + R, W, H);
    Patch cur = L;
    for (int pass = 0; pass < 3; ++pass) {
        const int gx = R - 2 * pass - 2, gy = R - 2 * pass;  // margins still needed after this pass
        Patch h = makePatch(x0 - gx, y0 - gy, x1 + gx, y1 + gy, W, H);
        boxPatch(cur, h, true, 2, 0.2f, W, H);
        Patch v = makePatch(x0 - gx, y0 - gy + 2, x1 + gx, y1 + gy - 2, W, H);
        boxPatch(h, v, false, 2, 0.2f, W, H);
        cur = std::move(v);
    }
    Patch hp = makePatch(x0, y0, x1, y1, W, H);
    for (int y = hp.y0; y <= hp.y1; ++y)
        for (int x = hp.x0; x <= hp.x1; ++x) hp.at(x, y) = L.at(x, y) - cur.at(x, y);
    return hp;
}

// Luma minus its 21 x 21 local mean over the box x0..x1, y0..y1.
Patch excessPatch(std::span<const std::uint8_t> rgba, int x0, int y0, int x1, int y1, int W, int H) {
    const int r = 10;
    const Patch L = lumaPatch(rgba, x0 - r, y0 - r, x1 + r, y1 + r, W, H);
    Patch h = makePatch(x0, y0 - r, x1, y1 + r, W, H);
    boxPatch(L, h, true, r, 1.0f / 21.0f, W, H);
    Patch g = makePatch(x0, y0, x1, y1, W, H);
    boxPatch(h, g, false, r, 1.0f / 21.0f, W, H);
    for (int y = g.y0; y <= g.y1; ++y)
        for (int x = g.x0; x <= g.x1; ++x) g.at(x, y) = L.at(x, y) - g.at(x, y);
    return g;
}

struct Box {
    int minX = std::numeric_limits<int>::max(), minY = std::numeric_limits<int>::max(), maxX = -1, maxY = -1;
};

Box boxOf(const std::vector<int>& comp, int W) {
    Box b;
    for (int i : comp) {
        const int x = i % W, y = i / W;
        b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
        b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
    }
    return b;
}

int marginOf(int W, int H) { return int(0.05 * double(std::min(W, H))); }

bool centreInside(const Box& b, int m, int W, int H) {
    const int cx = (b.minX + b.maxX) / 2, cy = (b.minY + b.maxY) / 2;
    return m <= cx && cx < W - m && m <= cy && cy < H - m;
}

bool colourful(std::span<const std::uint8_t> rgba, std::size_t n) {
    long long sum = 0, count = 0;
    for (std::size_t p = 0; p < n; p += 97, ++count) {
        const std::uint8_t* px = rgba.data() + 4 * p;
        sum += std::abs(int(px[0]) - int(px[1])) + std::abs(int(px[1]) - int(px[2]));
    }
    return count > 0 && sum / count > 3;
}

// False when the spot carries more colour than its contrast explains.
bool colourTest(std::span<const std::uint8_t> rgba, const std::vector<int>& comp, const Box& b, int W, int H) {
    const Patch hp = hpPatch(rgba, b.minX, b.minY, b.maxX, b.maxY, W, H);
    float S = 0, Hsum = 0;
    for (int i : comp) {
        const int x = i % W, y = i / W;
        float mean[3] = {0, 0, 0};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const std::uint8_t* p =
                    rgba.data() + (std::size_t(std::clamp(y + dy, 0, H - 1)) * std::size_t(W) + std::size_t(std::clamp(x + dx, 0, W - 1))) * 4;
                for (int c = 0; c < 3; ++c) mean[c] += float(p[c]);
            }
        const std::uint8_t* own = rgba.data() + std::size_t(i) * 4;
        float lo = 0, hi = 0;
        for (int c = 0; c < 3; ++c) {
            const float dev = float(own[c]) - mean[c] / 25.0f;
            if (c == 0 || dev < lo) lo = dev;
            if (c == 0 || dev > hi) hi = dev;
        }
        S += hi - lo;
        Hsum += std::fabs(hp.at(x, y));
    }
    if (Hsum <= 1) return !(S > 0.35f);
    return !(S > 0.35f * Hsum);
}

// Environment overrides: a decimal number with no blanks around it.
template <typename T>
T knob(const char* name, T fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v || std::isspace(static_cast<unsigned char>(*v))) return fallback;
    char* end = nullptr;
    errno = 0;
    if constexpr (std::is_floating_point_v<T>) {
        const float f = std::strtof(v, &end);
        if (errno != 0 || *end != '\0') return fallback;
        return f;
    } else {
        const long long i = std::strtoll(v, &end, 10);
        if (errno != 0 || *end != '\0') return fallback;
        return T(i);
    }
}

std::vector<std::uint8_t> thresholdMask(std::span<const std::uint8_t> rgba, int W, int H, bool& ok,
                                        const std::function<bool(float z, float hp)>& keep) {
    std::vector<std::uint8_t> mask;
    ok = false;
    if (W <= 0 || H <= 0 || rgba.size() < 4 * std::size_t(W) * std::size_t(H)) return mask;
    mask = wholeBuffer<std::uint8_t>(std::size_t(W) * std::size_t(H));
    ok = analyze(rgba, W, H, [&](int y0, int y1, const float* z, const float* hp) {
        const std::size_t base = std::size_t(y0) * std::size_t(W), count = std::size_t(y1 - y0) * std::size_t(W);
        for (std::size_t i = 0; i < count; ++i) mask[base + i] = keep(z[i], hp[i]) ? 1 : 0;
    });
    return mask;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> renderGray(std::span<const std::uint8_t> rgba, int width, int height,
                                                    float threshold) {
    if (width <= 0 || height <= 0 || rgba.size() < 4 * std::size_t(width) * std::size_t(height)) return std::nullopt;
    const float t = std::max(threshold, 0.5f);
    std::vector<std::uint8_t> gray = wholeBuffer<std::uint8_t>(std::size_t(width) * std::size_t(height));
    const bool ok = analyze(rgba, width, height, [&](int y0, int y1, const float* z, const float*) {
        const std::size_t base = std::size_t(y0) * std::size_t(width), count = std::size_t(y1 - y0) * std::size_t(width);
        for (std::size_t i = 0; i < count; ++i) {
            const float v = z[i];
            gray[base + i] = v >= t ? std::uint8_t(int(96.0f + 159.0f * std::min((v - t) / (2 * t), 1.0f))) : 0;
        }
    });
    if (!ok) return std::nullopt;
    return gray;
}

gfx::ImageRef render(std::span<const std::uint8_t> rgba, int width, int height, float threshold) {
    auto gray = renderGray(rgba, width, height, threshold);
    if (!gray) return nullptr;
    ScanImage::Bytes out = wholeBuffer<std::uint8_t>(gray->size() * 4);
    for (std::size_t i = 0; i < gray->size(); ++i) {
        const std::uint8_t g = (*gray)[i];
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = g;
        out[4 * i + 3] = 255;
    }
    return ScanImage::makeCGImage(out, std::size_t(width), std::size_t(height));
}

std::vector<std::vector<int>> marks(std::span<const std::uint8_t> rgba, int width, int height, float threshold) {
    std::vector<std::vector<int>> out;
    const float t = std::max(threshold, 0.5f);
    bool ok = false;
    const std::vector<std::uint8_t> mask =
        thresholdMask(rgba, width, height, ok, [t](float z, float) { return z >= t; });
    if (!ok) return out;
    const int m = marginOf(width, height);
    const bool colour = colourful(rgba, mask.size());
    for (auto& comp : LintRoller::components(std::span<const std::uint8_t>(mask), width, height)) {
        if (comp.size() < 2 || comp.size() > 20) continue;
        const Box b = boxOf(comp, width);
        if (std::max(b.maxX - b.minX + 1, b.maxY - b.minY + 1) > 8) continue;
        if (!centreInside(b, m, width, height)) continue;
        if (colour && !colourTest(rgba, comp, b, width, height)) continue;
        out.push_back(std::move(comp));
    }
    return out;
}

std::vector<std::vector<int>> pinholes(std::span<const std::uint8_t> rgba, int width, int height, float sigmaBar,
                                       float excessBar, float isolation) {
    // 1. Overrides.
    sigmaBar = knob<float>("DERODEDO_PIN_SIGMA", sigmaBar);
    excessBar = knob<float>("DERODEDO_PIN_EXCESS", excessBar);
    isolation = knob<float>("DERODEDO_PIN_ISOLATION", isolation);
    const long long maxPx = knob<long long>("DERODEDO_PIN_MAXPX", 20);
    const long long extent = knob<long long>("DERODEDO_PIN_EXTENT", 8);
    const float fill = knob<float>("DERODEDO_PIN_FILL", 0.0f);
    const float ringExcess = knob<float>("DERODEDO_PIN_RINGEXCESS", 0.0f);

    // 2-4. Candidates: clearly brighter than their surroundings.
    std::vector<std::vector<int>> out;
    bool ok = false;
    const std::vector<std::uint8_t> mask =
        thresholdMask(rgba, width, height, ok, [sigmaBar](float z, float hp) { return z >= sigmaBar && hp > 0; });
    if (!ok) return out;

    // 5.
    const int m = marginOf(width, height);
    const bool colour = colourful(rgba, mask.size());
    const int W = width, H = height;

    // 6.
    std::vector<float> ring;
    for (auto& comp : LintRoller::components(std::span<const std::uint8_t>(mask), W, H)) {
        const long long n = (long long)comp.size();
        if (n < 3 || n > 20 || n > maxPx) continue;
        const Box b = boxOf(comp, W);
        const int bw = b.maxX - b.minX + 1, bh = b.maxY - b.minY + 1;
        const int rx0 = std::max(0, b.minX - 8), ry0 = std::max(0, b.minY - 8);
        const int rx1 = std::min(W - 1, b.maxX + 8), ry1 = std::min(H - 1, b.maxY + 8);
        const Patch excess = excessPatch(rgba, rx0, ry0, rx1, ry1, W, H);
        float E = 0;
        for (int i : comp) E = std::max(E, excess.at(i % W, i / W));
        if (std::max(bw, bh) > extent || !(E >= excessBar)) continue;
        if (fill > 0 && float(n) / float(bw * bh) < fill) continue;
        if (!centreInside(b, m, W, H)) continue;

        ring.clear();
        double ringLuma = 0;
        for (int y = ry0; y <= ry1; ++y)
            for (int x = rx0; x <= rx1; ++x) {
                int d = std::numeric_limits<int>::max();
                for (int i : comp) d = std::min(d, std::max(std::abs(x - i % W), std::abs(y - i / W)));
                if (d < 4 || d > 8) continue;
                ring.push_back(excess.at(x, y));
                ringLuma += double(luma(rgba.data() + (std::size_t(y) * std::size_t(W) + std::size_t(x)) * 4));
            }
        if (!ring.empty()) {
            const std::size_t count = ring.size();
            std::sort(ring.begin(), ring.end());
            if (ring[count / 2] > isolation * E) continue;
            if (ringExcess > 0) {
                float brightest = 0;
                for (int i : comp) brightest = std::max(brightest, luma(rgba.data() + std::size_t(i) * 4));
                if (brightest - float(ringLuma / double(count)) < ringExcess) continue;
            }
        }
        if (colour && !colourTest(rgba, comp, b, W, H)) continue;
        out.push_back(std::move(comp));
    }
    return out;
}

}  // namespace derodedo::SpotsVisualizer
