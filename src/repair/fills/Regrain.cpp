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

// What the stages share. M is the measurement mask: `film` when given.
struct Regrain {
    Bytes& into;
    const Bytes& rgba;
    int width, height;
    const Mask& mask;
    const Mask& M;
    const std::vector<int>& indices;
    std::size_t n;
};

bool fits(const Bytes& into, const Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
          const std::vector<int>& indices, const Mask* film) {
    const long long npx = static_cast<long long>(width) * height;
    bool ok = width >= 1 && height >= 1 && static_cast<long long>(rgba.size()) >= 4 * npx &&
              static_cast<long long>(into.size()) >= 4 * npx && static_cast<long long>(mask.size()) >= npx &&
              (!out16 || static_cast<long long>(out16->size()) >= 4 * npx) &&
              (!film || static_cast<long long>(film->size()) >= npx);
    for (int p : indices) ok = ok && p >= 0 && p < npx;
    if (!ok)
        dlog("regrain: REFUSED—buffers or indices do not fit a " + std::to_string(width) + "x" + std::to_string(height) +
             " image");
    return ok;
}

// ---- 2. Local tone cap: no more grain than the film at the pixel's own tone.
void capByLocalTone(const Regrain& r, std::vector<float>& S) {
    const int width = r.width, height = r.height;
    std::vector<int> radii{10};
    if (straddleRouting() && straddleWidensGrain()) radii = {10, 24, 48};
    std::vector<float> samples;
    for (std::size_t i = 0; i < r.n; ++i) {
        const int p = r.indices[i], x = p % width, y = p / width;
        const float Yc = lumaF(r.into, static_cast<std::size_t>(p));
        for (int rad : radii) {
            samples.clear();
            const int step = rad < 10 ? 2 : rad / 5;
            const int ya = std::max(y - rad, 0), yb = std::min(y + rad, height - 1);
            const int xa = std::max(x - rad, 0), xb = std::min(x + rad, width - 1);
            for (int yy = ya; yy <= yb; yy += step)
                for (int xx = xa; xx <= xb; xx += step) {
                    const std::size_t q = static_cast<std::size_t>(yy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(xx);
                    if (r.M[q]) continue;
                    const float Ys = lumaF(r.rgba, q);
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
}

// The strength never exceeds the film's fine spread away from the picture's
// edges. The base strength and the tone cap are spreads of the film around
// the hole, and beside windows, lettering or a smooth gradient those
// spreads are the picture's edges: a fill on a facade drew four times the
// film's grain from them, a fill on soft ground three times. Where too
// little film lies away from edges, the strength stays as it was.
void capByFineSpread(std::vector<float>& S, const std::vector<FineDetail>& fine) {
    for (std::size_t i = 0; i < S.size(); ++i)
        if (fine[i].spread > 0.0f) S[i] = std::min(S[i], fine[i].spread);
}

// Synthetic grain stands in for the film's fine detail only as far as that
// detail is alike in every direction, as grain, specks and pores are. Where
// it runs along a direction (grass blades, fibres, weave, wood grain) noise
// of its strength is salt on the fill, grey against the blades: the strength
// falls with the square root of the isotropy below that of correlated grain.
void scaleByIsotropy(std::vector<float>& S, const std::vector<FineDetail>& fine) {
    constexpr float kGrainIsotropy = 0.17f;
    for (std::size_t i = 0; i < S.size(); ++i)
        if (fine[i].isotropy > 0.0f) S[i] *= std::sqrt(std::min(1.0f, fine[i].isotropy / kGrainIsotropy));
}

// A pixel keeps its luma and takes chroma d.
void recolour(const Regrain& r, std::size_t i, const Chroma& d) {
    const std::size_t k = static_cast<std::size_t>(r.indices[i]) * 4;
    const float Y = lumaF(r.into, static_cast<std::size_t>(r.indices[i]));
    for (std::size_t ch = 0; ch < 3; ++ch)
        r.into[k + ch] = static_cast<std::uint8_t>(std::clamp(std::round(d[ch] + Y), 0.0, 255.0));
}

// The mean chroma of the film beside the fill; q counts its pixels (a film
// pixel beside two filled pixels counts twice).
Chroma ringChroma(const Regrain& r, long long& q) {
    const long long npx = static_cast<long long>(r.width) * r.height;
    Chroma ring{0, 0, 0};
    q = 0;
    for (int p : r.indices)
        for (long long nb : {static_cast<long long>(p) - 1, static_cast<long long>(p) + 1,
                             static_cast<long long>(p) - r.width, static_cast<long long>(p) + r.width}) {
            if (nb < 0 || nb >= npx || r.M[static_cast<std::size_t>(nb)]) continue;
            const std::size_t k = static_cast<std::size_t>(nb) * 4;
            const float Y = lumaF(r.rgba, static_cast<std::size_t>(nb));
            for (std::size_t ch = 0; ch < 3; ++ch) ring[ch] += static_cast<float>(r.rgba[k + ch]) - Y;
            ++q;
        }
    if (q > 0)
        for (double& v : ring) v /= static_cast<double>(q);
    return ring;
}

// ---- 5. On film with little colour noise the fill takes the film's chroma:
// the local field when there is one, else the chroma of the film at the
// pixel's tone, else the ring's mean.
void takeFilmChroma(const Regrain& r) {
    std::optional<std::vector<Chroma>> local;
    if (localChromaEnabled()) local = localRingChroma(r.rgba, r.width, r.height, r.M, r.indices);
    if (local) {
        for (std::size_t i = 0; i < r.n; ++i) recolour(r, i, (*local)[i]);
        return;
    }
    std::optional<std::array<std::optional<Chroma>, 16>> bands;
    if (!envIs("DERODEDO_CHROMA_BANDS", "0")) bands = ringChromaByLuma(r.rgba, r.width, r.height, r.M, r.indices);
    long long q = 0;
    const Chroma ring = ringChroma(r, q);
    if (!(q > 0 || bands.has_value())) return;
    for (std::size_t i = 0; i < r.n; ++i) {
        const float Y = lumaF(r.into, static_cast<std::size_t>(r.indices[i]));
        const std::size_t band = static_cast<std::size_t>(std::min(15, static_cast<int>(Y) / 16));
        recolour(r, i, bands && (*bands)[band] ? *(*bands)[band] : ring);
    }
}

// ---- 6. Add only the grain the fill does not already carry: the scale of
// the added grain from the grain the fill has and the film's.
void grainDeficit(const Regrain& r, const Slot& slot, const std::vector<float>& T, std::vector<float>& K) {
    const std::vector<float> E = existingGrainPerComponent(r.into, r.width, r.height, r.mask, r.indices, slot);
    float lo = 1.0f, hi = 0.0f;
    for (std::size_t i = 0; i < r.n; ++i) {
        if (!(T[i] > 0.0f)) continue;
        const float ratio = E[i] / T[i];
        K[i] = std::sqrt(std::max(0.0f, 1.0f - ratio * ratio));
        lo = std::min(lo, K[i]);
        hi = std::max(hi, K[i]);
    }
    dlog(format("regrain: deficit scale %.2f–%.2f of measured grain (%d px)", static_cast<double>(lo),
                static_cast<double>(hi), static_cast<int>(r.n)));
}

// ---- 7. The correlation of the synthetic grain: forced, else measured on
// the film ring; none for white grain.
std::optional<float> grainCorrelationSigma(const Regrain& r) {
    if (auto forced = grainNoiseSigma()) return *forced;
    if (!grainAutoEnabled()) return std::nullopt;
    const auto ring = ringGrainSigma(r.rgba, r.width, r.height, r.M, r.indices);
    if (!ring) return std::nullopt;
    dlog("regrain: ring rho1 " + format("%.3f", static_cast<double>(ring->rho)) + " -> grain sigma " +
         (ring->sigma ? format("%.2f", static_cast<double>(*ring->sigma)) : std::string("white")) + " (" +
         std::to_string(r.n) + " px)");
    return ring->sigma;
}

// ---- 8. The correlated field over the fill's box, at every pixel; empty
// when the box is too large.
std::vector<float> correlatedField(const Regrain& r, float sigmaC) {
    std::vector<float> Z;
    const int width = r.width;
    const Box box = pixelBox(r.indices, width, r.height);
    const int x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    if (static_cast<long long>(bw) * bh > 8'000'000) {
        dlog("regrain: correlated grain skipped, box " + std::to_string(bw) + "x" + std::to_string(bh) + " too large");
        return Z;
    }
    SeededRNG fieldRng(0x00C044E1A7ED6A1AULL);
    const std::vector<float> F = correlatedNoise(bw, bh, sigmaC, fieldRng);
    Z.resize(r.n);
    for (std::size_t i = 0; i < r.n; ++i)
        Z[i] = F[static_cast<std::size_t>(r.indices[i] / width - y0) * static_cast<std::size_t>(bw) +
                 static_cast<std::size_t>(r.indices[i] % width - x0)];
    return Z;
}

// The film's grain as measured for the synthetic grain.
struct GrainModel {
    std::vector<float> S, K, Z;
    std::array<float, 3> shares;
    float c;
    bool fine;
};

// ---- 9. Add the grain: the transplanted residual, else synthetic grain
// split over the channels plus colour noise.
void addGrain(const Regrain& r, Words* out16, const std::vector<std::optional<std::array<float, 3>>>& residual,
              const GrainModel& gm) {
    SeededRNG rng(0x51DEB00B1E550FF5ULL);
    const std::array<float, 3>& shares = gm.shares;
    const float c = gm.c;
    for (std::size_t i = 0; i < r.n; ++i) {
        std::array<float, 3> delta;
        if (residual[i]) {
            const float k = gm.fine ? gm.K[i] : 1.0f;
            for (std::size_t ch = 0; ch < 3; ++ch) delta[ch] = (*residual[i])[ch] * k;
        } else {
            const float z = gm.Z.empty() ? gaussianDraw(rng) : gm.Z[i];
            const float g = gm.S[i] * gm.K[i] * z;
            const float z1 = gaussianDraw(rng), z2 = gaussianDraw(rng), z3 = gaussianDraw(rng);
            delta = {shares[0] * g + c * z1, shares[1] * g + c * z2, shares[2] * g + c * z3};
        }
        const std::size_t k = static_cast<std::size_t>(r.indices[i]) * 4;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const float v = std::clamp(static_cast<float>(r.into[k + ch]) + delta[ch], 0.0f, 255.0f);
            r.into[k + ch] = to8f(v);
            if (out16) (*out16)[k + ch] = to16f(v);
        }
    }
}

}  // namespace

void regrain(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
             const std::vector<int>& indices, const Mask* film) {
    if (indices.empty()) return;
    if (!fits(into, out16, rgba, width, height, mask, indices, film)) return;
    const Regrain r{into, rgba, width, height, mask, film ? *film : mask, indices, indices.size()};

    // The film's grain: donor residuals, strength (capped at each pixel's own
    // tone), channel shares and colour noise.
    const Slot slot = Slot::of(indices);
    const auto residual = transplantResiduals(rgba, width, height, r.M, indices, slot);
    const std::vector<float> T0 = grainSigmaPerPixel(rgba, width, height, r.M, indices, slot, false);
    GrainModel gm;
    gm.S = T0;
    capByLocalTone(r, gm.S);
    // The film's fine spread away from edges, not its robust grain: on
    // finely detailed ground (brickwork, a web, foliage) the robust reading
    // is the grain alone, and a fill given only that is smoother than the
    // picture around it (two thirds of its fine spread on a spider's
    // web), a flat patch in a textured picture.
    const std::vector<FineDetail> fine = fineDetailAwayFromEdges(rgba, width, height, r.M, indices, slot);
    capByFineSpread(gm.S, fine);
    scaleByIsotropy(gm.S, fine);
    gm.shares = channelNoiseShares(rgba, width, height, r.M, indices);
    gm.c = chromaNoiseSigma(rgba, width, height, r.M, indices);
    if (gm.c < 0.3f) takeFilmChroma(r);
    gm.K.assign(r.n, 1.0f);
    gm.fine = !envIs("DERODEDO_GRAIN_DEFICIT_FINE", "0");
    if (grainDeficitEnabled()) {
        std::vector<float> target = T0;
        if (gm.fine)
            for (std::size_t i = 0; i < r.n; ++i) target[i] = fine[i].spread;
        grainDeficit(r, slot, target, gm.K);
    }
    if (const std::optional<float> sigmaC = grainCorrelationSigma(r)) gm.Z = correlatedField(r, *sigmaC);
    addGrain(r, out16, residual, gm);
}

}  // namespace derodedo::Inpainter
