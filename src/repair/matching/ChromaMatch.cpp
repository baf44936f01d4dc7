// Chroma matched to tone: in a ring of film around each large fill, the two
// colour differences R - G and B - G are measured as a function of tone; the
// fill's colour differences are moved onto that curve, and its colour noise
// then takes the distribution of the ring's. Luma never changes.

#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/PostPasses.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

namespace derodedo::Inpainter {
namespace {

// Separable Gaussian smoothing into a new plane, edges clamped.
std::vector<double> gauss(const std::vector<double>& plane, int w, int h, double sigma) {
    const int n = std::max(static_cast<int>(std::ceil(3 * sigma)), 1);
    std::vector<double> k(static_cast<std::size_t>(2 * n + 1));
    double total = 0;
    for (int i = -n; i <= n; ++i) {
        k[static_cast<std::size_t>(i + n)] = std::exp(-static_cast<double>(i * i) / (2 * sigma * sigma));
        total += k[static_cast<std::size_t>(i + n)];
    }
    for (double& v : k) v /= total;
    std::vector<double> tmp(plane.size()), out(plane.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -n; i <= n; ++i)
                s += k[static_cast<std::size_t>(i + n)] * plane[static_cast<std::size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[static_cast<std::size_t>(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -n; i <= n; ++i)
                s += k[static_cast<std::size_t>(i + n)] * tmp[static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
            out[static_cast<std::size_t>(y) * w + x] = s;
        }
    return out;
}

struct CurvePoint {
    double tone, colour;
};

double curve(const std::vector<CurvePoint>& pts, double t) {
    if (pts.empty()) return 0;
    if (t <= pts.front().tone) return pts.front().colour;
    for (std::size_t i = 1; i < pts.size(); ++i)
        if (t <= pts[i].tone) {
            const CurvePoint& a = pts[i - 1];
            const CurvePoint& b = pts[i];
            return a.colour + (b.colour - a.colour) * (t - a.tone) / std::max(b.tone - a.tone, 0.000001);
        }
    return pts.back().colour;
}

// A component's crop: its box widened by 34, clipped to the image.
struct Crop {
    int x0 = 0, y0 = 0, cw = 0, ch = 0;
    std::size_t cells = 0;
    int width = 0;
    std::size_t cellOf(int p) const { return static_cast<std::size_t>(p / width - y0) * cw + (p % width - x0); }
    int pixelOf(std::size_t g) const {
        return (y0 + static_cast<int>(g) / cw) * width + x0 + static_cast<int>(g) % cw;
    }
};

// False (logged when too large) for a crop too small or too large to treat.
bool openCrop(const Box& b, int width, int height, std::size_t c, Crop& crop) {
    crop.width = width;
    crop.x0 = std::max(b.x0 - 34, 0);
    const int x1 = std::min(b.x1 + 34, width - 1);
    crop.y0 = std::max(b.y0 - 34, 0);
    const int y1 = std::min(b.y1 + 34, height - 1);
    crop.cw = x1 - crop.x0 + 1;
    crop.ch = y1 - crop.y0 + 1;
    if (crop.cw < 9 || crop.ch < 9) return false;
    if (static_cast<long long>(crop.cw) * crop.ch > 6'000'000) {
        dlog("chroma: comp " + std::to_string(c) + " box " + std::to_string(crop.cw) + "x" + std::to_string(crop.ch) +
             " too large, left as filled");
        return false;
    }
    crop.cells = static_cast<std::size_t>(crop.cw) * crop.ch;
    return true;
}

// The component's own pixels in the crop; false when one lies outside it.
bool markHole(const std::vector<int>& list, const Crop& crop, std::vector<std::uint8_t>& hole) {
    hole.assign(crop.cells, 0);
    bool inside = true;
    for (int p : list) {
        const int px = p % crop.width - crop.x0, py = p / crop.width - crop.y0;
        if (px < 0 || py < 0 || px >= crop.cw || py >= crop.ch) inside = false;
        else hole[crop.cellOf(p)] = 1;
    }
    return inside;
}

// Chamfer distance to the component: one forward and one backward sweep.
std::vector<double> chamferDistance(const std::vector<std::uint8_t>& hole, int cw, int ch) {
    const std::size_t cells = static_cast<std::size_t>(cw) * ch;
    std::vector<double> dist(cells);
    for (std::size_t g = 0; g < cells; ++g) dist[g] = hole[g] ? 0 : 1'000'000'000.0;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            double& d = dist[static_cast<std::size_t>(y) * cw + x];
            if (x > 0) d = std::min(d, dist[static_cast<std::size_t>(y) * cw + x - 1] + 1);
            if (y > 0) {
                d = std::min(d, dist[static_cast<std::size_t>(y - 1) * cw + x] + 1);
                if (x > 0) d = std::min(d, dist[static_cast<std::size_t>(y - 1) * cw + x - 1] + 1.41);
                if (x < cw - 1) d = std::min(d, dist[static_cast<std::size_t>(y - 1) * cw + x + 1] + 1.41);
            }
        }
    for (int y = ch - 1; y >= 0; --y)
        for (int x = cw - 1; x >= 0; --x) {
            double& d = dist[static_cast<std::size_t>(y) * cw + x];
            if (x < cw - 1) d = std::min(d, dist[static_cast<std::size_t>(y) * cw + x + 1] + 1);
            if (y < ch - 1) {
                d = std::min(d, dist[static_cast<std::size_t>(y + 1) * cw + x] + 1);
                if (x < cw - 1) d = std::min(d, dist[static_cast<std::size_t>(y + 1) * cw + x + 1] + 1.41);
                if (x > 0) d = std::min(d, dist[static_cast<std::size_t>(y + 1) * cw + x - 1] + 1.41);
            }
        }
    return dist;
}

// The crop's fill and scan planes, the film ring around the component and
// the smoothed lumas of both.
struct CropPlanes {
    std::vector<double> fill[3], orig[3];
    std::vector<std::size_t> ring;
    std::vector<double> lf, lo;
};

// False when the ring holds too little film to measure.
bool cropPlanes(const Bytes& into, const Bytes& rgba, const Mask& X, const Crop& crop,
                const std::vector<std::uint8_t>& hole, const std::vector<double>& dist, CropPlanes& pl) {
    const std::size_t cells = crop.cells;
    for (int k = 0; k < 3; ++k) {
        pl.fill[k].resize(cells);
        pl.orig[k].resize(cells);
    }
    for (std::size_t g = 0; g < cells; ++g) {
        const std::size_t q = static_cast<std::size_t>(crop.pixelOf(g)) * 4;
        for (int k = 0; k < 3; ++k) {
            pl.fill[k][g] = into[q + k];
            pl.orig[k][g] = rgba[q + k];
        }
        if (!hole[g] && dist[g] > 6 && dist[g] <= 30 && !X[q / 4]) pl.ring.push_back(g);
    }
    if (pl.ring.size() < 300) return false;
    pl.lf.resize(cells);
    pl.lo.resize(cells);
    for (std::size_t g = 0; g < cells; ++g) {
        pl.lf[g] = 0.299 * pl.fill[0][g] + 0.587 * pl.fill[1][g] + 0.114 * pl.fill[2][g];
        pl.lo[g] = 0.299 * pl.orig[0][g] + 0.587 * pl.orig[1][g] + 0.114 * pl.orig[2][g];
    }
    pl.lf = gauss(pl.lf, crop.cw, crop.ch, 3);
    pl.lo = gauss(pl.lo, crop.cw, crop.ch, 3);
    return true;
}

// The ring's tone-to-colour curve: the medians of 24 tone bins (bins under
// 20 samples dropped).
std::vector<CurvePoint> toneCurve(const CropPlanes& pl, const std::vector<double>& sO) {
    const std::vector<std::size_t>& ring = pl.ring;
    const std::vector<double>& lo = pl.lo;
    std::vector<std::size_t> order(ring.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b2) { return lo[ring[a]] < lo[ring[b2]]; });
    const std::size_t n = order.size();
    std::vector<CurvePoint> pts;
    for (std::size_t k = 0; k < 24; ++k) {
        const std::size_t a = k * n / 24, e = (k + 1) * n / 24;
        if (e - a < 20) continue;
        std::vector<double> tones, colours;
        for (std::size_t i = a; i < e; ++i) {
            tones.push_back(lo[ring[order[i]]]);
            colours.push_back(sO[ring[order[i]]]);
        }
        pts.push_back({detail::upperMedian(tones), detail::upperMedian(colours)});
    }
    return pts;
}

// Robust spread of the ring's colour about the curve; 99 without a curve.
double curveFit(const CropPlanes& pl, const std::vector<double>& sO, const std::vector<CurvePoint>& pts) {
    if (pts.size() < 2) return 99;
    const std::vector<std::size_t>& ring = pl.ring;
    std::vector<double> res(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) res[i] = sO[ring[i]] - curve(pts, pl.lo[ring[i]]);
    const double med = detail::upperMedian(res);
    for (double& r : res) r = std::fabs(r - med);
    return 1.4826 * detail::upperMedian(res);
}

// The fill's colour noise (after the curve correction) takes the
// distribution of the ring's, rank by rank.
void matchColourNoise(const Crop& crop, const std::vector<std::uint8_t>& hole, const std::vector<std::size_t>& ring,
                      const std::vector<double>& dF, const std::vector<double>& dO, std::vector<double>& cr) {
    const std::size_t cells = crop.cells;
    std::vector<double> W(cells);
    for (std::size_t g = 0; g < cells; ++g) W[g] = dF[g] + cr[g];
    const std::vector<double> Ws = gauss(W, crop.cw, crop.ch, 1.5), dOs = gauss(dO, crop.cw, crop.ch, 1.5);
    std::vector<std::size_t> holes;
    std::vector<double> h;
    for (std::size_t g = 0; g < cells; ++g)
        if (hole[g]) {
            holes.push_back(g);
            h.push_back(W[g] - Ws[g]);
        }
    std::vector<double> ringNoise;
    for (std::size_t g : ring) ringNoise.push_back(dO[g] - dOs[g]);
    std::sort(ringNoise.begin(), ringNoise.end());
    const std::size_t trim = ringNoise.size() / 100;
    std::vector<double> trimmed(ringNoise.begin() + static_cast<std::ptrdiff_t>(trim),
                                ringNoise.end() - static_cast<std::ptrdiff_t>(trim));
    const std::size_t M = trimmed.size(), m = holes.size();
    if (M > 0 && m > 0) {
        std::vector<std::size_t> rank(m);
        std::iota(rank.begin(), rank.end(), 0);
        std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b2) { return h[a] < h[b2]; });
        for (std::size_t a = 0; a < m; ++a) {
            const std::size_t i = rank[a];
            const double q = static_cast<double>(a) / static_cast<double>(std::max<std::size_t>(m - 1, 1)) *
                             static_cast<double>(M - 1);
            const std::size_t f = static_cast<std::size_t>(std::floor(q));
            const std::size_t f1 = std::min(f + 1, M - 1);
            const double t = trimmed[std::min(f, M - 1)] +
                             (q - static_cast<double>(f)) * (trimmed[f1] - trimmed[std::min(f, M - 1)]);
            cr[holes[i]] += std::clamp(t - h[i], -12.0, 12.0);
        }
    }
}

// How far a model fill's colour difference may move onto the ring's curve;
// a classical fill's moves 8 levels at most.
constexpr double kModelReach = 64.0;
constexpr double kClassicalReach = 8.0;

// One colour difference (R - G for channel 0, B - G for channel 1) of the
// fill moved onto the ring's tone curve (by `reach` levels at most), then its
// noise matched; returns the report text.
std::string matchColourDifference(const Crop& crop, const std::vector<std::uint8_t>& hole, const CropPlanes& pl,
                                  int channel, double reach, std::vector<double>& cr) {
    const std::size_t cells = crop.cells;
    const int other = channel == 0 ? 0 : 2;  // R - G, then B - G
    std::vector<double> dF(cells), dO(cells);
    for (std::size_t g = 0; g < cells; ++g) {
        dF[g] = pl.fill[other][g] - pl.fill[1][g];
        dO[g] = pl.orig[other][g] - pl.orig[1][g];
    }
    std::vector<double> sF = gauss(dF, crop.cw, crop.ch, 3);
    const std::vector<double> sO = gauss(dO, crop.cw, crop.ch, 3);
    if (reach > kClassicalReach) {
        // A model's fill may lie far off the film's colour: its own colour
        // is read over the fill alone, or the film beside its rim would
        // leave a fringe of the old colour there.
        std::vector<double> inside(cells), weighted(cells);
        for (std::size_t g = 0; g < cells; ++g) {
            inside[g] = hole[g] ? 1.0 : 0.0;
            weighted[g] = hole[g] ? dF[g] : 0.0;
        }
        const std::vector<double> w = gauss(inside, crop.cw, crop.ch, 3), v = gauss(weighted, crop.cw, crop.ch, 3);
        for (std::size_t g = 0; g < cells; ++g)
            if (hole[g] && w[g] > 1e-6) sF[g] = v[g] / w[g];
    }
    const std::vector<CurvePoint> pts = toneCurve(pl, sO);
    const double fit = curveFit(pl, sO, pts);
    if (fit > 1.0) return detail::fmt("fit %.2f (skipped)", fit);
    for (std::size_t g = 0; g < cells; ++g)
        if (hole[g]) cr[g] = std::clamp(curve(pts, pl.lf[g]) - sF[g], -reach, reach);
    matchColourNoise(crop, hole, pl.ring, dF, dO, cr);
    return detail::fmt("fit %.2f", fit);
}

// Both corrections written at constant luma.
void applyCorrections(Bytes& into, Words* out16, const Crop& crop, const std::vector<std::uint8_t>& hole,
                      const std::vector<double> (&corr)[2]) {
    for (std::size_t g = 0; g < crop.cells; ++g) {
        if (!hole[g]) continue;
        const double a = corr[0][g], bb = corr[1][g];
        if (a == 0 && bb == 0) continue;
        const double e = 0.299 * a + 0.114 * bb;
        const double delta[3] = {a - e, -e, bb - e};
        const std::size_t q = static_cast<std::size_t>(crop.pixelOf(g)) * 4;
        for (int k = 0; k < 3; ++k) {
            into[q + k] = static_cast<std::uint8_t>(detail::roundClamp(into[q + k] + delta[k], 0, 255));
            if (out16)
                (*out16)[q + k] =
                    static_cast<std::uint16_t>(detail::roundClamp((*out16)[q + k] + 257.0 * delta[k], 0, 65535));
        }
    }
}

}  // namespace

void matchChromaToTone(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                       const Components& components, const ChromaToneOptions& options) {
    const std::vector<int>& indices = components.indices;
    const std::vector<int>& componentOf = components.componentOf;
    const std::vector<Box>& boxes = components.boxes;
    static const ComponentSet none;
    const ComponentSet& skip = options.skip ? *options.skip : none;
    const ComponentSet& painted = options.painted ? *options.painted : none;
    const Mask* film = options.film;
    const bool all = envIs("DERODEDO_CHROMA_TONE", "1");
    if (!all && painted.empty()) return;
    if (!detail::passArgsOk("chroma", into, out16, rgba, width, height, mask, indices, &componentOf)) return;
    if (film && film->size() != mask.size()) film = nullptr;
    const Mask& X = film ? *film : mask;
    if (boxes.empty()) return;
    const auto members = detail::groupByComponent(indices, componentOf, boxes.size());

    for (std::size_t c = 0; c < members.size(); ++c) {
        const std::vector<int>& list = members[c];
        const bool model = painted.count(static_cast<int>(c)) != 0;
        if (list.size() < 600 || skip.count(static_cast<int>(c)) || !(all || model)) continue;
        Crop crop;
        if (!openCrop(boxes[c], width, height, c, crop)) continue;
        std::vector<std::uint8_t> hole;
        if (!markHole(list, crop, hole)) {
            dlog("chroma: comp " + std::to_string(c) + " has pixels outside its box, left as filled");
            continue;
        }
        const std::vector<double> dist = chamferDistance(hole, crop.cw, crop.ch);
        CropPlanes pl;
        if (!cropPlanes(into, rgba, X, crop, hole, dist, pl)) continue;
        std::vector<double> corr[2] = {std::vector<double>(crop.cells, 0.0), std::vector<double>(crop.cells, 0.0)};
        std::string text[2];
        for (int channel = 0; channel < 2; ++channel)
            text[channel] = matchColourDifference(crop, hole, pl, channel, model ? kModelReach : kClassicalReach, corr[channel]);
        applyCorrections(into, out16, crop, hole, corr);
        dlog("chroma: comp " + std::to_string(c) + " (" + std::to_string(list.size()) + " px) R-G " + text[0] +
             ", B-G " + text[1]);
    }
}

}  // namespace derodedo::Inpainter
