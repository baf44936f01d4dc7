// The regrain of model fills: the film's grain strength, correlation and
// chroma given to the pixels the inpainting model filled, adding only the
// grain the fill does not already carry.

#include "repair/fills/ClassicalFills.h"

#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/fills/GrainMeasures.h"
#include "repair/fills/GrainStrength.h"
#include "repair/fills/RingChroma.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo::Inpainter {
namespace {

std::string format(const char* f, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

inline float lumaF(const Bytes& img, std::size_t p) {
    return 0.299f * img[p * 4] + 0.587f * img[p * 4 + 1] + 0.114f * img[p * 4 + 2];
}

}  // namespace

void regrain(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
             const std::vector<int>& indices, const Mask* film) {
    if (indices.empty()) return;
    const long long npx = static_cast<long long>(width) * height;
    bool ok = width >= 1 && height >= 1 && static_cast<long long>(rgba.size()) >= 4 * npx &&
              static_cast<long long>(into.size()) >= 4 * npx && static_cast<long long>(mask.size()) >= npx &&
              (!out16 || static_cast<long long>(out16->size()) >= 4 * npx) &&
              (!film || static_cast<long long>(film->size()) >= npx);
    for (int p : indices) ok = ok && p >= 0 && p < npx;
    if (!ok) {
        dlog("regrain: REFUSED—buffers or indices do not fit a " + std::to_string(width) + "x" + std::to_string(height) +
             " image");
        return;
    }
    const Mask& M = film ? *film : mask;
    const std::size_t n = indices.size();

    // ---- 1. Residuals and the base sigma.
    const Slot slot = Slot::of(indices);
    const auto residual = transplantResiduals(rgba, width, height, M, indices, slot);
    const std::vector<float> T0 = grainSigmaPerPixel(rgba, width, height, M, indices, slot, false);
    std::vector<float> S = T0;

    // ---- 2. Local tone cap: no more grain than the film at the pixel's own tone.
    std::vector<int> radii{10};
    if (straddleRouting() && straddleWidensGrain()) radii = {10, 24, 48};
    std::vector<float> samples;
    for (std::size_t i = 0; i < n; ++i) {
        const int p = indices[i], x = p % width, y = p / width;
        const float Yc = lumaF(into, static_cast<std::size_t>(p));
        for (int r : radii) {
            samples.clear();
            const int step = r < 10 ? 2 : r / 5;
            const int ya = std::max(y - r, 0), yb = std::min(y + r, height - 1);
            const int xa = std::max(x - r, 0), xb = std::min(x + r, width - 1);
            for (int yy = ya; yy <= yb; yy += step)
                for (int xx = xa; xx <= xb; xx += step) {
                    const std::size_t q = static_cast<std::size_t>(yy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(xx);
                    if (M[q]) continue;
                    const float Ys = lumaF(rgba, q);
                    if (std::fabs(Ys - Yc) < 20.0f) samples.push_back(Ys);
                }
            if (samples.size() > 11) break;
        }
        if (samples.size() > 11) {
            float mean = 0.0f;
            for (float v : samples) mean += v;
            mean /= static_cast<float>(samples.size());
            float ss = 0.0f;
            for (float v : samples) ss += (v - mean) * (v - mean);
            S[i] = std::min(std::sqrt(ss / static_cast<float>(samples.size())), S[i]);
        }
    }

    // ---- 3, 4.
    const std::array<float, 3> shares = channelNoiseShares(rgba, width, height, M, indices);
    const float c = chromaNoiseSigma(rgba, width, height, M, indices);

    // ---- 5. On film with little colour noise the fill takes the film's chroma.
    if (c < 0.3f) {
        auto recolour = [&](std::size_t i, const Chroma& d) {
            const std::size_t k = static_cast<std::size_t>(indices[i]) * 4;
            const float Y = lumaF(into, static_cast<std::size_t>(indices[i]));
            for (std::size_t ch = 0; ch < 3; ++ch)
                into[k + ch] = static_cast<std::uint8_t>(std::clamp(std::round(d[ch] + Y), 0.0, 255.0));
        };
        std::optional<std::vector<Chroma>> local;
        if (localChromaEnabled()) local = localRingChroma(rgba, width, height, M, indices);
        if (local) {
            for (std::size_t i = 0; i < n; ++i) recolour(i, (*local)[i]);
        } else {
            std::optional<std::array<std::optional<Chroma>, 16>> bands;
            if (!envIs("DERODEDO_CHROMA_BANDS", "0")) bands = ringChromaByLuma(rgba, width, height, M, indices);
            Chroma ring{0, 0, 0};
            long long q = 0;
            for (int p : indices)
                for (long long nb : {static_cast<long long>(p) - 1, static_cast<long long>(p) + 1,
                                     static_cast<long long>(p) - width, static_cast<long long>(p) + width}) {
                    if (nb < 0 || nb >= npx || M[static_cast<std::size_t>(nb)]) continue;
                    const std::size_t k = static_cast<std::size_t>(nb) * 4;
                    const float Y = lumaF(rgba, static_cast<std::size_t>(nb));
                    for (std::size_t ch = 0; ch < 3; ++ch) ring[ch] += static_cast<float>(rgba[k + ch]) - Y;
                    ++q;
                }
            const bool change = q > 0 || bands.has_value();
            if (q > 0)
                for (double& v : ring) v /= static_cast<double>(q);
            if (change)
                for (std::size_t i = 0; i < n; ++i) {
                    const float Y = lumaF(into, static_cast<std::size_t>(indices[i]));
                    const std::size_t band = static_cast<std::size_t>(std::min(15, static_cast<int>(Y) / 16));
                    recolour(i, bands && (*bands)[band] ? *(*bands)[band] : ring);
                }
        }
    }

    // ---- 6. Add only the grain the fill does not already carry.
    std::vector<float> K(n, 1.0f);
    const bool fine = !envIs("DERODEDO_GRAIN_DEFICIT_FINE", "0");
    if (grainDeficitEnabled()) {
        const std::vector<float> E = existingGrainPerComponent(into, width, height, mask, indices, slot);
        const std::vector<float> T = fine ? grainSigmaPerPixel(rgba, width, height, M, indices, slot, true) : T0;
        float lo = 1.0f, hi = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            if (!(T[i] > 0.0f)) continue;
            const float ratio = E[i] / T[i];
            K[i] = std::sqrt(std::max(0.0f, 1.0f - ratio * ratio));
            lo = std::min(lo, K[i]);
            hi = std::max(hi, K[i]);
        }
        dlog(format("regrain: deficit scale %.2f–%.2f of measured grain (%d px)", static_cast<double>(lo),
                    static_cast<double>(hi), static_cast<int>(n)));
    }

    // ---- 7. The correlation of the synthetic grain.
    std::optional<float> sigmaC;
    if (auto forced = grainNoiseSigma()) {
        sigmaC = *forced;
    } else if (grainAutoEnabled()) {
        if (auto ring = ringGrainSigma(rgba, width, height, M, indices)) {
            dlog("regrain: ring rho1 " + format("%.3f", static_cast<double>(ring->rho)) + " -> grain sigma " +
                 (ring->sigma ? format("%.2f", static_cast<double>(*ring->sigma)) : std::string("white")) + " (" +
                 std::to_string(n) + " px)");
            sigmaC = ring->sigma;
        }
    }

    // ---- 8. The correlated field over the fill's box.
    std::vector<float> Z;
    if (sigmaC) {
        const Box box = pixelBox(indices, width, height);
        const int x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
        const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        if (static_cast<long long>(bw) * bh > 8'000'000) {
            dlog("regrain: correlated grain skipped, box " + std::to_string(bw) + "x" + std::to_string(bh) + " too large");
        } else {
            SeededRNG fieldRng(0x00C044E1A7ED6A1AULL);
            const std::vector<float> F = correlatedNoise(bw, bh, *sigmaC, fieldRng);
            Z.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                Z[i] = F[static_cast<std::size_t>(indices[i] / width - y0) * static_cast<std::size_t>(bw) +
                         static_cast<std::size_t>(indices[i] % width - x0)];
        }
    }

    // ---- 9. Add the grain.
    SeededRNG rng(0x51DEB00B1E550FF5ULL);
    for (std::size_t i = 0; i < n; ++i) {
        std::array<float, 3> delta;
        if (residual[i]) {
            const float k = fine ? K[i] : 1.0f;
            for (std::size_t ch = 0; ch < 3; ++ch) delta[ch] = (*residual[i])[ch] * k;
        } else {
            const float z = Z.empty() ? gaussianDraw(rng) : Z[i];
            const float g = S[i] * K[i] * z;
            const float z1 = gaussianDraw(rng), z2 = gaussianDraw(rng), z3 = gaussianDraw(rng);
            delta = {shares[0] * g + c * z1, shares[1] * g + c * z2, shares[2] * g + c * z3};
        }
        const std::size_t k = static_cast<std::size_t>(indices[i]) * 4;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const float v = std::clamp(static_cast<float>(into[k + ch]) + delta[ch], 0.0f, 255.0f);
            into[k + ch] = to8f(v);
            if (out16) (*out16)[k + ch] = to16f(v);
        }
    }
}

}  // namespace derodedo::Inpainter
