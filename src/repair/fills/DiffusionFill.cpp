// The diffusion fill of small defects: seeds from the film around each
// component, a Jacobi relaxation guided by the median background, a tone
// ceiling and a fringe shift, then grain that matches the film around it.

#include "repair/fills/ClassicalFills.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/RepairLog.h"
#include "repair/fills/GrainMeasures.h"
#include "repair/fills/GrainStrength.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace derodedo::Inpainter {
namespace {

using RGB = std::array<float, 3>;

std::string format(const char* f, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

inline float lumaOf(const RGB& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }
inline float lumaAt(const Bytes& rgba, int p) {
    const std::size_t k = static_cast<std::size_t>(p) * 4;
    return 0.299f * rgba[k] + 0.587f * rgba[k + 1] + 0.114f * rgba[k + 2];
}

struct GuidePlane {
    int x0 = 0, y0 = 0, gw = 0;
    std::vector<float> r, g, b;
    // The guide of pixel (x, y): none when its position falls outside.
    bool at(int x, int y, RGB& out) const {
        const long long pos = static_cast<long long>(y - y0) * gw + (x - x0);
        if (pos < 0 || pos >= static_cast<long long>(r.size())) return false;
        const std::size_t q = static_cast<std::size_t>(pos);
        out = {r[q], g[q], b[q]};
        return true;
    }
};

// One neighbour of an entry, resolved once before the sweeps.
struct Neighbour {
    int entry = -1;         // a hole neighbour's entry, -1 for a known pixel
    int pixel = 0;
    RGB known{};            // a known pixel's colour plus its component's fringe shift
    RGB guide{};
    bool hasGuide = false;
    bool overCeiling = false;  // a known pixel brighter than the tone ceiling
};

// Grain for every entry, then the pixels are written (the last stage).
void grainAndWrite(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                   const std::vector<int>& indices, const Slot& slot, const std::vector<int>& componentOf,
                   const std::vector<Box>& boxes, const std::vector<Neighbour>& nbs,
                   const std::vector<std::uint8_t>& nbCount, const std::vector<RGB>& work) {
    const std::size_t n = indices.size();
    const std::vector<float> sigma = grainSigmaPerPixel(rgba, width, height, mask, indices, slot, false);
    const auto residual = transplantResiduals(rgba, width, height, mask, indices, slot);
    const double correlation = grainCorrelation(rgba, width, height, mask, indices);
    const std::array<float, 3> shares = channelNoiseShares(rgba, width, height, mask, indices);
    const int passes = correlation > 0.9 ? 0 : correlation > 0.75 ? 1 : 2;
    const long long withResidual = std::count_if(residual.begin(), residual.end(), [](const auto& r) { return r.has_value(); });
    dlog(format("diffusiongrain: %d px, donor residual on %d, grain corr %.2f -> %d smoothing passes",
                static_cast<int>(n), static_cast<int>(withResidual), correlation, passes));

    SeededRNG rng(0x5C0FFEE0D15EA5E0ULL);
    std::array<std::vector<float>, 3> plane;
    std::vector<float> firstDrawn, before(n);
    for (std::size_t k = 0; k < 3; ++k) {
        plane[k].resize(n);
        for (float& v : plane[k]) v = gaussianDraw(rng);
        if (k == 0) firstDrawn = plane[0];
        if (correlation > 0.9) continue;
        for (int pass = 0; pass < passes; ++pass) {
            before = plane[k];
            for (std::size_t e = 0; e < n; ++e) {
                float sum = before[e];
                int count = 1;
                for (int j = 0; j < nbCount[e]; ++j) {
                    const Neighbour& q = nbs[e * 4 + static_cast<std::size_t>(j)];
                    if (q.entry < 0) continue;
                    sum += before[static_cast<std::size_t>(q.entry)];
                    ++count;
                }
                plane[k][e] = sum / static_cast<float>(count);
            }
            double mu = 0;
            for (float v : plane[k]) mu += v;
            mu /= static_cast<double>(n);
            double ss = 0;
            for (float v : plane[k]) ss += (v - mu) * (v - mu);
            const double sd = std::max(std::sqrt(ss / static_cast<double>(n)), 0.001);
            for (float& v : plane[k]) v = static_cast<float>((v - mu) / sd);
        }
    }

    const std::int64_t shape = grainShapeMode();
    if (shape != 0) {
        std::map<int, std::vector<std::size_t>> entriesOf;
        for (std::size_t e = 0; e < n; ++e) entriesOf[componentOf[e]].push_back(e);
        for (const auto& [c, entries] : entriesOf) {
            if (entries.size() < 400) continue;
            std::vector<int> pixels;
            pixels.reserve(entries.size());
            for (std::size_t e : entries) pixels.push_back(indices[e]);
            const auto ring = ringGrainSigma(rgba, width, height, mask, pixels);
            if (!ring) continue;
            if (!ring->sigma) {
                if (correlation > 0.9 || envIs("DERODEDO_GRAIN_WHITE_RING", "0")) continue;
                for (std::size_t e : entries) plane[0][e] = firstDrawn[e];
                dlog(format("grainshape: comp %d %d px ring rho1 %.3f is white -> unsmoothed grain (passes rule said %d)",
                            c, static_cast<int>(entries.size()), static_cast<double>(ring->rho), passes));
                continue;
            }
            const float s = *ring->sigma;
            const Box& b = boxes[static_cast<std::size_t>(c)];
            const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
            if (static_cast<long long>(bw) * bh > 8'000'000) continue;
            const std::uint64_t seed = 0x5CA1ED6A1A00ULL + static_cast<std::uint64_t>(c);
            std::vector<float> field;
            if (shape == 2) {
                SeededRNG fresh(seed);
                field = correlatedNoise(bw, bh, s + 0.15f, fresh);
                std::vector<float> low = field;
                blurGaussianF(low, bw, bh, s + 0.6f);
                double mu = 0;
                for (std::size_t i = 0; i < field.size(); ++i) {
                    field[i] -= low[i];
                    mu += field[i];
                }
                mu /= static_cast<double>(field.size());
                double ss = 0;
                for (float v : field) ss += (v - mu) * (v - mu);
                const double sd = std::max(std::sqrt(ss / static_cast<double>(field.size())), 0.0001);
                for (float& v : field) v = static_cast<float>((v - mu) / sd);
            } else {
                SeededRNG fresh(seed);
                field = correlatedNoise(bw, bh, s, fresh);
            }
            for (std::size_t e : entries) {
                const int x = indices[e] % width, y = indices[e] / width;
                plane[0][e] = field[static_cast<std::size_t>(y - b.y0) * static_cast<std::size_t>(bw) +
                                    static_cast<std::size_t>(x - b.x0)];
            }
            dlog(format("grainshape: comp %d %d px ring rho1 %.3f -> sigma %.2f", c, static_cast<int>(entries.size()),
                        static_cast<double>(ring->rho), static_cast<double>(s)));
        }
    }

    const float chroma = chromaNoiseSigma(rgba, width, height, mask, indices);
    for (std::size_t e = 0; e < n; ++e) {
        RGB g;
        if (residual[e]) {
            g = *residual[e];
        } else {
            const float L = plane[0][e] * sigma[e];
            g = {shares[0] * L + chroma * plane[1][e], shares[1] * L, shares[2] * L + chroma * plane[2][e]};
        }
        const std::size_t k = static_cast<std::size_t>(indices[e]) * 4;
        for (std::size_t c = 0; c < 3; ++c) {
            const float v = std::clamp(work[e][c] + g[c], 0.0f, 255.0f);
            into[k + c] = to8f(v);
            if (out16) (*out16)[k + c] = to16f(v);
        }
    }
}

}  // namespace

bool diffusionFill(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                   const std::vector<int>& indicesIn, int iterations, const Mask* film,
                   const ShouldContinue& shouldContinue, const Progress& progress) {
    // ---- Preconditions the callers promise, checked: a broken one is refused
    // with the image left as it is.
    const long long npx = static_cast<long long>(width) * height;
    const std::size_t N = npx > 0 ? static_cast<std::size_t>(npx) : 0;
    if (width < 1 || height < 1 || rgba.size() < 4 * N || into.size() < 4 * N || mask.size() < N ||
        (out16 && out16->size() < 4 * N) || (film && film->size() < N)) {
        dlog("diffusion: REFUSED—buffers do not fit a " + std::to_string(width) + "x" + std::to_string(height) +
             " image");
        return true;
    }
    std::vector<int> indices;
    indices.reserve(indicesIn.size());
    {
        Mask seen(N, 0);
        for (int p : indicesIn)
            if (p >= 0 && p < npx && !seen[static_cast<std::size_t>(p)]) {
                seen[static_cast<std::size_t>(p)] = 1;
                indices.push_back(p);
            }
        if (indices.size() != indicesIn.size())
            dlog("diffusion: " + std::to_string(indicesIn.size() - indices.size()) +
                 " listed px outside the image or listed twice left out");
    }
    if (indices.empty()) return true;
    if (iterations < 0) iterations = 0;
    const std::size_t n = indices.size();
    const Mask& measure = film ? *film : mask;

    // ---- 1. Set-up.
    const Slot slot = Slot::of(indices);
    Labels labels = labelComponents(indices, slot, width, mask);
    const std::vector<int>& componentOf = labels.componentOf;
    const std::vector<Box>& boxes = labels.boxes;
    const std::size_t comps = boxes.size();
    std::vector<int> entryCount(comps, 0);
    for (int c : componentOf) ++entryCount[static_cast<std::size_t>(c)];

    // ---- 2. Tone ceilings.
    std::vector<float> ceiling(comps, 0.0f);
    for (std::size_t c = 0; c < comps; ++c) {
        const FilmLevel fl = filmLevel(rgba, width, height, mask, boxes[c], 10);
        if (fl.spread < std::numeric_limits<double>::max())
            ceiling[c] = static_cast<float>(fl.level + std::max(4 * fl.spread, 8.0));
    }

    // ---- 3. Guide planes.
    std::vector<std::optional<GuidePlane>> guides(comps);
    if (!envIs("DERODEDO_NOGUIDE", "1"))
        for (std::size_t c = 0; c < comps; ++c) {
            const Box& b = boxes[c];
            const int t = entryCount[c] / std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
            int radius;
            if (t > 20) continue;
            if (t < 3) radius = 9;
            else if (t <= 8) radius = 2 * t + 3;
            else radius = 25;
            const int m = radius + 2;
            GuidePlane g;
            g.x0 = std::max(b.x0 - m, 0);
            g.y0 = std::max(b.y0 - m, 0);
            const int x1 = std::min(b.x1 + m, width - 1), y1 = std::min(b.y1 + m, height - 1);
            g.gw = x1 - g.x0 + 1;
            const int gh = y1 - g.y0 + 1;
            const std::size_t cells = static_cast<std::size_t>(g.gw) * static_cast<std::size_t>(gh);
            std::array<std::vector<float>, 3> ch;
            for (auto& v : ch) v.resize(cells);
            for (int y = 0; y < gh; ++y)
                for (int x = 0; x < g.gw; ++x) {
                    const std::size_t p = (static_cast<std::size_t>(g.y0 + y) * static_cast<std::size_t>(width) +
                                           static_cast<std::size_t>(g.x0 + x)) * 4;
                    const std::size_t q = static_cast<std::size_t>(y) * static_cast<std::size_t>(g.gw) + static_cast<std::size_t>(x);
                    for (std::size_t k = 0; k < 3; ++k) ch[k][q] = rgba[p + k];
                }
            g.r = LintRoller::medianBackground(ch[0], g.gw, gh, radius);
            g.g = LintRoller::medianBackground(ch[1], g.gw, gh, radius);
            g.b = LintRoller::medianBackground(ch[2], g.gw, gh, radius);
            guides[c] = std::move(g);
        }

    // ---- 4. Initial work values.
    std::vector<RGB> work(n);
    for (std::size_t e = 0; e < n; ++e) {
        const std::size_t k = static_cast<std::size_t>(indices[e]) * 4;
        work[e] = {static_cast<float>(rgba[k]), static_cast<float>(rgba[k + 1]), static_cast<float>(rgba[k + 2])};
    }

    // ---- 5. Fringe shifts.
    std::vector<RGB> shift(comps, RGB{0, 0, 0});
    if (!envIs("DERODEDO_FRINGE", "0"))
        for (std::size_t c = 0; c < comps; ++c) {
            if (entryCount[c] <= 500) continue;
            const Box& b = boxes[c];
            const int wx0 = std::max(b.x0 - 25, 0), wx1 = std::min(b.x1 + 25, width - 1);
            const int wy0 = std::max(b.y0 - 25, 0), wy1 = std::min(b.y1 + 25, height - 1);
            const int ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1;
            if (static_cast<long long>(ww) * wh > 4'000'000) continue;
            std::vector<std::uint8_t> dist(static_cast<std::size_t>(ww) * static_cast<std::size_t>(wh), 255);
            auto at = [&](int x, int y) -> std::uint8_t& {
                return dist[static_cast<std::size_t>(y - wy0) * static_cast<std::size_t>(ww) + static_cast<std::size_t>(x - wx0)];
            };
            for (std::size_t e = 0; e < n; ++e)
                if (componentOf[e] == static_cast<int>(c)) at(indices[e] % width, indices[e] / width) = 0;
            for (int d = 1; d <= 24; ++d)
                for (int y = wy0; y <= wy1; ++y)
                    for (int x = wx0; x <= wx1; ++x) {
                        std::uint8_t& v = at(x, y);
                        if (v != 255) continue;
                        const auto prev = static_cast<std::uint8_t>(d - 1);
                        if ((x > wx0 && at(x - 1, y) == prev) || (x < wx1 && at(x + 1, y) == prev) ||
                            (y > wy0 && at(x, y - 1) == prev) || (y < wy1 && at(x, y + 1) == prev))
                            v = static_cast<std::uint8_t>(d);
                    }
            double nearS[3] = {0, 0, 0}, ringS[3] = {0, 0, 0}, outerS[3] = {0, 0, 0};
            long long nearN = 0, ringN = 0, outerN = 0;
            for (int y = wy0; y <= wy1; ++y)
                for (int x = wx0; x <= wx1; ++x) {
                    const int d = at(x, y);
                    if (d < 1 || d > 24) continue;
                    const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
                    if (mask[p]) continue;
                    double* sums;
                    long long* count;
                    if (d <= 2) {
                        sums = nearS;
                        count = &nearN;
                    } else {
                        if (measure[p]) continue;
                        sums = d <= 8 ? ringS : outerS;
                        count = d <= 8 ? &ringN : &outerN;
                    }
                    for (std::size_t k = 0; k < 3; ++k) sums[k] += rgba[p * 4 + k];
                    ++*count;
                }
            if (ringN < 400) {
                for (int k = 0; k < 3; ++k) ringS[k] += outerS[k];
                ringN += outerN;
            }
            if (nearN < 100 || ringN < 400) continue;
            double delta[3], nearMean[3], ringMean[3];
            for (int k = 0; k < 3; ++k) {
                nearMean[k] = nearS[k] / static_cast<double>(nearN);
                ringMean[k] = ringS[k] / static_cast<double>(ringN);
                delta[k] = ringMean[k] - nearMean[k];
            }
            auto luma3 = [](const double* v) { return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]; };
            const double s = luma3(delta);
            if (std::fabs(s) < 1.5 || std::fabs(s) > 20) continue;
            shift[c] = {static_cast<float>(delta[0]), static_cast<float>(delta[1]), static_cast<float>(delta[2])};
            dlog(format("fringe: comp %d %d px, film at 1-2 px %.1f, at 3-8 px %.1f -> boundary shifted %+.1f",
                        static_cast<int>(c), entryCount[c], luma3(nearMean), luma3(ringMean), s));
        }

    // Neighbour lists (left, right, up, down), resolved once.
    std::vector<Neighbour> nbs(n * 4);
    std::vector<std::uint8_t> nbCount(n, 0);
    for (std::size_t e = 0; e < n; ++e) {
        const int p = indices[e], x = p % width, y = p / width;
        const std::size_t c = static_cast<std::size_t>(componentOf[e]);
        auto add = [&](int q) {
            Neighbour& nb = nbs[e * 4 + nbCount[e]++];
            nb.pixel = q;
            nb.entry = slot.find(q);
            if (nb.entry < 0) {
                const std::size_t k = static_cast<std::size_t>(q) * 4;
                for (std::size_t j = 0; j < 3; ++j) nb.known[j] = static_cast<float>(rgba[k + j]) + shift[c][j];
                nb.overCeiling = ceiling[c] > 0 && lumaAt(rgba, q) > ceiling[c];
            }
            if (guides[c]) nb.hasGuide = guides[c]->at(q % width, q / width, nb.guide);
        };
        if (x >= 1) add(p - 1);
        if (x < width - 1) add(p + 1);
        if (y > 0) add(p - width);
        if (y < height - 1) add(p + width);
    }

    // ---- 6. Boundary seeds.
    std::vector<std::uint8_t> seeded(n, 0), seedLayer(n, 0);
    std::vector<int> queue;
    queue.reserve(n);
    for (std::size_t e = 0; e < n; ++e) {
        RGB sum{0, 0, 0};
        int known = 0;
        for (int j = 0; j < nbCount[e]; ++j) {
            const Neighbour& q = nbs[e * 4 + static_cast<std::size_t>(j)];
            if (q.entry >= 0) continue;
            for (std::size_t k = 0; k < 3; ++k) sum[k] += q.known[k];
            ++known;
        }
        if (known == 0) continue;
        for (std::size_t k = 0; k < 3; ++k) work[e][k] = sum[k] / static_cast<float>(known);
        seeded[e] = seedLayer[e] = 1;
        queue.push_back(static_cast<int>(e));
    }

    // ---- 7. Plane seeds.
    if (!envIs("DERODEDO_DIFFUSION_PLANE", "0")) {
        std::vector<std::vector<std::size_t>> layer(comps);
        for (std::size_t e = 0; e < n; ++e)
            if (seeded[e]) layer[static_cast<std::size_t>(componentOf[e])].push_back(e);
        std::vector<std::array<double, 3>> pa(comps), pb(comps), pc(comps);
        std::vector<std::uint8_t> fitted(comps, 0);
        for (std::size_t c = 0; c < comps; ++c) {
            if (layer[c].size() < 20) continue;
            const double Nn = static_cast<double>(layer[c].size());
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (std::size_t e : layer[c]) {
                const double x = indices[e] % width, y = indices[e] / width;
                sx += x;
                sy += y;
                sxx += x * x;
                syy += y * y;
                sxy += x * y;
            }
            const double mx = sx / Nn, my = sy / Nn;
            const double Sxx = sxx - Nn * mx * mx, Syy = syy - Nn * my * my, Sxy = sxy - Nn * mx * my;
            const double det = Sxx * Syy - Sxy * Sxy;
            const bool solved = Sxx * Syy >= 1 ? det > 1e-6 * Sxx * Syy : det > 1e-6;
            for (std::size_t k = 0; k < 3; ++k) {
                double sv = 0, sxv = 0, syv = 0;
                for (std::size_t e : layer[c]) {
                    const double x = indices[e] % width, y = indices[e] / width, v = work[e][k];
                    sv += v;
                    sxv += x * v;
                    syv += y * v;
                }
                const double mv = sv / Nn;
                const double Sxv = sxv - Nn * mx * mv, Syv = syv - Nn * my * mv;
                double b = 0, cc = 0;
                if (solved) {
                    b = (Syy * Sxv - Sxy * Syv) / det;
                    cc = (Sxx * Syv - Sxy * Sxv) / det;
                }
                pa[c][k] = mv - b * mx - cc * my;
                pb[c][k] = b;
                pc[c][k] = cc;
            }
            fitted[c] = 1;
        }
        for (std::size_t e = 0; e < n; ++e) {
            const std::size_t c = static_cast<std::size_t>(componentOf[e]);
            if (seeded[e] || !fitted[c]) continue;
            const double x = indices[e] % width, y = indices[e] / width;
            for (std::size_t k = 0; k < 3; ++k)
                work[e][k] = static_cast<float>(std::clamp(pa[c][k] + pb[c][k] * x + pc[c][k] * y, 0.0, 255.0));
            seeded[e] = 1;
        }
    }

    // ---- 8. Breadth-first seeds.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::size_t s = static_cast<std::size_t>(queue[head]);
        for (int j = 0; j < nbCount[s]; ++j) {
            const int q = nbs[s * 4 + static_cast<std::size_t>(j)].entry;
            if (q < 0 || seeded[static_cast<std::size_t>(q)]) continue;
            work[static_cast<std::size_t>(q)] = work[s];
            seeded[static_cast<std::size_t>(q)] = 1;
            queue.push_back(q);
        }
    }

    // ---- 9. Seed diagnostics.
    const bool toneLog = dlogDiffusionTone();
    std::vector<float> seedMean(comps, 0.0f);
    if (toneLog) {
        std::vector<float> all(comps, 0.0f), layerSum(comps, 0.0f);
        std::vector<int> layerN(comps, 0);
        for (std::size_t e = 0; e < n; ++e) {
            const std::size_t c = static_cast<std::size_t>(componentOf[e]);
            const float l = lumaOf(work[e]);
            all[c] += l;
            if (seedLayer[e]) {
                layerSum[c] += l;
                ++layerN[c];
            }
        }
        for (std::size_t c = 0; c < comps; ++c) {
            seedMean[c] = all[c] / static_cast<float>(entryCount[c]);
            if (entryCount[c] >= 2000)
                dlog(format("diffusionseed: comp %d seed layer %.1f (n %.0f), BFS interior %.1f (n %.0f)",
                            static_cast<int>(c), static_cast<double>(layerSum[c] / std::max(layerN[c], 1)),
                            static_cast<double>(layerN[c]), static_cast<double>(seedMean[c]),
                            static_cast<double>(entryCount[c])));
        }
        dumpMask(mask, width, height, "diffusion-mask");
    }

    // ---- 10. Sweeps.
    std::vector<RGB> next(n);
    std::vector<std::uint8_t> ownGuide(n, 0);
    std::vector<RGB> ownGuideValue(n);
    for (std::size_t e = 0; e < n; ++e) {
        const auto& g = guides[static_cast<std::size_t>(componentOf[e])];
        if (g) ownGuide[e] = g->at(indices[e] % width, indices[e] / width, ownGuideValue[e]);
    }
    int sweeps = 0;
    float lastDelta = 0.0f;
    for (int k = 1; k <= iterations; ++k) {
        float biggest = 0.0f;
        for (std::size_t e = 0; e < n; ++e) {
            RGB S{0, 0, 0}, G{0, 0, 0};
            int count = 0;
            auto gather = [&](bool ceilingTest) {
                for (int j = 0; j < nbCount[e]; ++j) {
                    const Neighbour& q = nbs[e * 4 + static_cast<std::size_t>(j)];
                    const RGB& v = q.entry >= 0 ? work[static_cast<std::size_t>(q.entry)] : q.known;
                    if (q.entry < 0 && ceilingTest && q.overCeiling) continue;
                    for (std::size_t c = 0; c < 3; ++c) S[c] += v[c];
                    ++count;
                    if (q.hasGuide)
                        for (std::size_t c = 0; c < 3; ++c) G[c] += q.guide[c];
                }
            };
            gather(true);
            if (count == 0) gather(false);
            const float div = static_cast<float>(std::max(count, 1));
            RGB out;
            for (std::size_t c = 0; c < 3; ++c) {
                const float mean = S[c] / div;
                out[c] = ownGuide[e] ? std::clamp(mean + ownGuideValue[e][c] - G[c] / div, 0.0f, 255.0f) : mean;
            }
            biggest = std::max(biggest, std::fabs(out[0] - work[e][0]));
            next[e] = out;
        }
        work.swap(next);
        sweeps = k;
        lastDelta = biggest;
        if (k % 10 == 0) {
            if (!keepGoing(shouldContinue)) return false;
            report(progress, 0.9 * k / iterations);
        }
        if (biggest < 0.05f) break;
    }

    // ---- 11. Tone diagnostics.
    if (toneLog) {
        for (std::size_t c = 0; c < comps; ++c) {
            if (entryCount[c] < 2000) continue;
            double boundary = 0, under = 0, fill = 0;
            long long nb = 0, nu = 0;
            for (std::size_t e = 0; e < n; ++e) {
                if (componentOf[e] != static_cast<int>(c)) continue;
                fill += lumaOf(work[e]);
                for (int j = 0; j < nbCount[e]; ++j) {
                    const Neighbour& q = nbs[e * 4 + static_cast<std::size_t>(j)];
                    if (q.entry >= 0) continue;
                    const float l = lumaAt(rgba, q.pixel);
                    boundary += l;
                    ++nb;
                    if (ceiling[c] == 0.0f || l <= ceiling[c]) {
                        under += l;
                        ++nu;
                    }
                }
            }
            dlog(format("diffusiontone: comp %d %.0f px boundary %.1f (n %.0f), under ceiling %.0f: %.1f (n %.0f), "
                        "seed %.1f, fill ends %.1f after %d of %d iterations (last max delta %.3f)",
                        static_cast<int>(c), static_cast<double>(entryCount[c]), boundary / std::max(nb, 1LL),
                        static_cast<double>(nb), static_cast<double>(ceiling[c]), under / std::max(nu, 1LL),
                        static_cast<double>(nu), static_cast<double>(seedMean[c]), fill / entryCount[c], sweeps,
                        iterations, static_cast<double>(lastDelta)));
        }
    }

    // ---- 12. Grain and write-out.
    grainAndWrite(into, out16, rgba, width, height, mask, indices, slot, componentOf, boxes, nbs, nbCount, work);
    return true;
}

}  // namespace derodedo::Inpainter
