// The straddlers the model blended across their edge, refilled side by side.

#include "repair/fills/StraddlerSides.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace derodedo::Inpainter {
namespace {

// The ring of film read round a hole, and the margin of the grid round its
// box (the ring and one more pixel).
constexpr int kRing = 3;
constexpr int kMargin = kRing + 1;
// The two tones must differ by this much, and each side's ring spread
// (10th to 90th percentile) stay within this share of that step.
constexpr double kMinStep = 40;
constexpr double kFlatShare = 0.3;
// The ring must follow one straight edge: the RMS of its luma off a step
// along the fitted line within this share of the step.
constexpr double kFitShare = 0.12;
// A model pixel this far from the edge (px) is off its side when it lies a
// tenth of the step or more outside its side's ring (its 10th to 90th
// percentile): the other side's tone blended in, or a halo neither side
// holds. A twentieth of a side's pixels off (a strip a pixel or two wide
// along the edge) is a blend.
constexpr double kClearOfEdge = 2.5;
constexpr double kOffShare = 0.1;
constexpr double kBlendShare = 0.05;

double luma(const Bytes& rgba, std::size_t p) {
    return 0.299 * rgba[p * 4] + 0.587 * rgba[p * 4 + 1] + 0.114 * rgba[p * 4 + 2];
}

// The share of a soft edge at signed distance d (px) on its far side.
double farShare(double d) { return std::clamp(d + 0.5, 0.0, 1.0); }

// A hole's grid: its box grown by the margin, cut to the image; 1 for the
// hole's pixels, 2 for film within the ring of them, 0 else.
struct Grid {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<std::uint8_t> cell;
};

Grid gridOf(const StraddlerSidesInput& in, const std::vector<int>& hole) {
    const Box b = pixelBox(hole, in.width, in.height);
    Grid g;
    g.x0 = std::max(b.x0 - kMargin, 0);
    g.y0 = std::max(b.y0 - kMargin, 0);
    g.w = std::min(b.x1 + kMargin, in.width - 1) - g.x0 + 1;
    g.h = std::min(b.y1 + kMargin, in.height - 1) - g.y0 + 1;
    g.cell.assign(static_cast<std::size_t>(g.w) * g.h, 0);
    for (int p : hole) g.cell[static_cast<std::size_t>(p / in.width - g.y0) * g.w + p % in.width - g.x0] = 1;
    for (int p : hole) {
        const int x = p % in.width - g.x0, y = p / in.width - g.y0;
        for (int v = std::max(y - kRing, 0); v <= std::min(y + kRing, g.h - 1); ++v)
            for (int u = std::max(x - kRing, 0); u <= std::min(x + kRing, g.w - 1); ++u) {
                std::uint8_t& c = g.cell[static_cast<std::size_t>(v) * g.w + u];
                const std::size_t ip = static_cast<std::size_t>(g.y0 + v) * in.width + g.x0 + u;
                if (!c && !in.mask[ip]) c = 2;
            }
    }
    return g;
}

// The edge read off a hole's ring: the two tones' median luma, the line's
// normal (toward the lighter side) and its offset along it, in grid
// coordinates, and the fit's RMS.
struct Edge {
    double dark = 0, light = 0;
    // Each side's ring from its 10th to its 90th percentile.
    double darkBottom = 0, darkTop = 0, lightBottom = 0, lightTop = 0;
    double nx = 1, ny = 0, t = 0;
    double rms = 0;
    double at(int x, int y) const { return nx * x + ny * y - t; }
};

struct RingPixel {
    int x, y;
    double luma;
};

double percentile(std::vector<double> v, double share) {
    std::sort(v.begin(), v.end());
    return v[std::min(static_cast<std::size_t>(share * static_cast<double>(v.size())), v.size() - 1)];
}

// The sum of squares of the ring's luma off a step of the edge's tones along
// the line at angle a and offset t.
double stepError(const std::vector<RingPixel>& ring, double dark, double light, double a, double t) {
    const double nx = std::cos(a), ny = std::sin(a);
    double e = 0;
    for (const RingPixel& r : ring) {
        const double d = r.luma - (dark + (light - dark) * farShare(nx * r.x + ny * r.y - t));
        e += d * d;
    }
    return e;
}

// The best step over a grid of angles and offsets, then finer round it.
void fitLine(const std::vector<RingPixel>& ring, Edge& e) {
    constexpr double kPi = 3.14159265358979323846;
    double bestA = 0, bestT = 0, best = -1;
    auto tryAt = [&](double a, double t) {
        const double err = stepError(ring, e.dark, e.light, a, t);
        if (best < 0 || err < best) best = err, bestA = a, bestT = t;
    };
    auto offsets = [&](double a, double step, std::optional<double> round) {
        const double nx = std::cos(a), ny = std::sin(a);
        double lo = 1e9, hi = -1e9;
        for (const RingPixel& r : ring) lo = std::min(lo, nx * r.x + ny * r.y), hi = std::max(hi, nx * r.x + ny * r.y);
        if (round) lo = *round - 1.0, hi = *round + 1.0;
        for (double t = lo; t <= hi; t += step) tryAt(a, t);
    };
    for (int k = 0; k < 90; ++k) offsets(k * 2 * kPi / 90, 0.5, std::nullopt);
    // Finer, turned about the coarse line's point nearest the ring's
    // middle.
    double cx = 0, cy = 0;
    for (const RingPixel& r : ring) cx += r.x, cy += r.y;
    cx /= static_cast<double>(ring.size());
    cy /= static_cast<double>(ring.size());
    const double coarseA = bestA, nx0 = std::cos(bestA), ny0 = std::sin(bestA);
    const double off = nx0 * cx + ny0 * cy - bestT;
    const double px = cx - off * nx0, py = cy - off * ny0;
    for (double da = -4; da <= 4; da += 0.5) {
        const double a = coarseA + da * kPi / 180;
        offsets(a, 0.05, std::cos(a) * px + std::sin(a) * py);
    }
    e.nx = std::cos(bestA);
    e.ny = std::sin(bestA);
    e.t = bestT;
    e.rms = std::sqrt(best / static_cast<double>(ring.size()));
}

// The edge of a hole's ring, none when the ring is not one straight edge
// between two flat tones.
std::optional<Edge> readEdge(const StraddlerSidesInput& in, const Grid& g) {
    std::vector<RingPixel> ring;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
            if (g.cell[static_cast<std::size_t>(y) * g.w + x] == 2)
                ring.push_back({x, y, luma(in.rgba, static_cast<std::size_t>(g.y0 + y) * in.width + g.x0 + x)});
    if (ring.size() < 24) return std::nullopt;
    std::vector<double> all;
    for (const RingPixel& r : ring) all.push_back(r.luma);
    const double mid = 0.5 * (percentile(all, 0.1) + percentile(all, 0.9));
    std::vector<double> dark, light;
    for (double v : all) (v < mid ? dark : light).push_back(v);
    if (dark.size() < ring.size() / 5 || light.size() < ring.size() / 5) return std::nullopt;
    Edge e;
    e.dark = percentile(dark, 0.5);
    e.light = percentile(light, 0.5);
    e.darkBottom = percentile(dark, 0.1);
    e.darkTop = percentile(dark, 0.9);
    e.lightBottom = percentile(light, 0.1);
    e.lightTop = percentile(light, 0.9);
    const double step = e.light - e.dark;
    if (step < kMinStep) return std::nullopt;
    if (percentile(dark, 0.9) - percentile(dark, 0.1) > kFlatShare * step ||
        percentile(light, 0.9) - percentile(light, 0.1) > kFlatShare * step)
        return std::nullopt;
    fitLine(ring, e);
    return e;
}

// Whether the edge runs on straight beyond the ring at both ends: along the
// fitted line, 2 to 10 px past the ring, the film 2.5 px either side of it
// still differs by half the step or more at three in four of the places
// read. A ring alone cannot tell an edge from a corner inside the hole (the
// tower's top corner under a blot reads as a chord across its ring).
bool runsOnBeyond(const StraddlerSidesInput& in, const Grid& g, const Edge& e) {
    const double cx = 0.5 * (g.w - 1), cy = 0.5 * (g.h - 1);
    const double off = e.at(static_cast<int>(std::lround(cx)), static_cast<int>(std::lround(cy)));
    const double px = std::lround(cx) - off * e.nx, py = std::lround(cy) - off * e.ny;
    const double dx = -e.ny, dy = e.nx;
    const double reach = 0.5 * std::hypot(g.w, g.h);
    const double step = e.light - e.dark;
    for (int end : {-1, 1}) {
        int read = 0, held = 0;
        for (int r = 2; r <= 10; ++r) {
            const double ax = px + end * (reach + r) * dx, ay = py + end * (reach + r) * dy;
            auto at = [&](double side) -> std::optional<double> {
                const int x = g.x0 + static_cast<int>(std::lround(ax + side * 2.5 * e.nx));
                const int y = g.y0 + static_cast<int>(std::lround(ay + side * 2.5 * e.ny));
                if (x < 0 || y < 0 || x >= in.width || y >= in.height) return std::nullopt;
                const std::size_t i = static_cast<std::size_t>(y) * in.width + x;
                if (in.mask[i]) return std::nullopt;
                return luma(in.rgba, i);
            };
            const auto dark = at(-1), light = at(1);
            if (!dark || !light) continue;
            ++read;
            if (*light - *dark >= 0.5 * step) ++held;
        }
        if (read < 4 || held * 4 < read * 3) return false;
    }
    return true;
}

// The share of each side's model-filled pixels clear of the edge that lie
// off their side's ring, the larger of the two.
double blendShare(const Bytes& out, const StraddlerSidesInput& in, const Grid& g, const Edge& e) {
    std::array<int, 2> count{0, 0}, off{0, 0};
    const double step = e.light - e.dark;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            if (g.cell[static_cast<std::size_t>(y) * g.w + x] != 1) continue;
            const double d = e.at(x, y);
            if (std::fabs(d) < kClearOfEdge) continue;
            const double v = luma(out, static_cast<std::size_t>(g.y0 + y) * in.width + g.x0 + x);
            const std::size_t side = d > 0 ? 1 : 0;
            ++count[side];
            const double lo = side == 0 ? e.darkBottom : e.lightBottom, hi = side == 0 ? e.darkTop : e.lightTop;
            if (v <= lo - kOffShare * step || v >= hi + kOffShare * step) ++off[side];
        }
    double worst = 0;
    for (std::size_t s = 0; s < 2; ++s)
        if (count[s] > 0) worst = std::max(worst, static_cast<double>(off[s]) / count[s]);
    return worst;
}

// One side's fill over the hole's pixels within 1.5 px past the edge: the
// harmonic continuation of that side's film clear of the edge, the rest of
// the rim (the other side, the edge's own soft pixels) a wall. Three values a
// grid cell; false when the side touches no film of its own.
bool fillSide(const StraddlerSidesInput& in, const Grid& g, const Edge& e, int sign, std::vector<float>& value) {
    const std::size_t cells = static_cast<std::size_t>(g.w) * g.h;
    value.assign(cells * 3, 0.0f);
    std::vector<std::uint8_t> role(cells, 0);  // 1 unknown, 2 known
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * g.w + x;
            const double d = sign * e.at(x, y);
            const std::size_t ip = static_cast<std::size_t>(g.y0 + y) * in.width + g.x0 + x;
            if (g.cell[i] == 1 && d > -1.5) role[i] = 1;
            else if (g.cell[i] != 1 && !in.mask[ip] && d > 1.0) role[i] = 2;
            if (role[i] == 2)
                for (std::size_t k = 0; k < 3; ++k) value[i * 3 + k] = in.rgba[ip * 4 + k];
        }
    std::array<double, 3> sum{0, 0, 0};
    int seeds = 0;
    for (std::size_t i = 0; i < cells; ++i)
        if (role[i] == 2) {
            for (std::size_t k = 0; k < 3; ++k) sum[k] += value[i * 3 + k];
            ++seeds;
        }
    if (seeds == 0) return false;
    for (std::size_t i = 0; i < cells; ++i)
        if (role[i] == 1)
            for (std::size_t k = 0; k < 3; ++k) value[i * 3 + k] = static_cast<float>(sum[k] / seeds);
    // Gauss-Seidel sweeps: each unknown the mean of its neighbours that are
    // its side's (film or fill), the walls left out.
    const int sweeps = 4 * std::max(g.w, g.h) + 100;
    for (int s = 0; s < sweeps; ++s) {
        float change = 0;
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * g.w + x;
                if (role[i] != 1) continue;
                std::array<float, 3> acc{0, 0, 0};
                int n = 0;
                const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                for (const auto& [u, v] : nb) {
                    if (u < 0 || v < 0 || u >= g.w || v >= g.h) continue;
                    const std::size_t j = static_cast<std::size_t>(v) * g.w + u;
                    if (!role[j]) continue;
                    for (std::size_t k = 0; k < 3; ++k) acc[k] += value[j * 3 + k];
                    ++n;
                }
                if (!n) continue;
                for (std::size_t k = 0; k < 3; ++k) {
                    const float nv = acc[k] / static_cast<float>(n);
                    change = std::max(change, std::fabs(nv - value[i * 3 + k]));
                    value[i * 3 + k] = nv;
                }
            }
        if (change < 0.01f) break;
    }
    return true;
}

}  // namespace

std::vector<int> refillBlendedStraddlers(Bytes& out, Words* out16, const StraddlerSidesInput& in) {
    std::vector<int> refilled;
    if (in.straddlers.empty()) return refilled;
    std::map<int, std::vector<int>> holes;
    for (std::size_t i = 0; i < in.components.indices.size(); ++i)
        if (in.straddlers.count(in.components.componentOf[i]))
            holes[in.components.componentOf[i]].push_back(in.components.indices[i]);
    for (const auto& [k, hole] : holes) {
        const Box& b = in.components.boxes[static_cast<std::size_t>(k)];
        if (std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1) > straddlerSidesMaxSpan) continue;
        const Grid g = gridOf(in, hole);
        const std::optional<Edge> edge = readEdge(in, g);
        if (!edge) continue;
        const double step = edge->light - edge->dark;
        const bool straight = edge->rms <= kFitShare * step && runsOnBeyond(in, g, *edge);
        const double blend = straight ? blendShare(out, in, g, *edge) : 0;
        const bool refill = straight && blend >= kBlendShare;
        char line[240];
        std::snprintf(line, sizeof line,
                      "straddleside: comp %d (%zu px) tones %.0f/%.0f, edge fit rms %.1f (%s), model fill %.0f%% of a "
                      "side off it -> %s",
                      k, hole.size(), edge->dark, edge->light, edge->rms, straight ? "straight" : "not one edge",
                      100 * blend, refill ? "each side refilled from its own" : "kept");
        dlog(line);
        if (!refill) continue;
        std::vector<float> dark, light;
        if (!fillSide(in, g, *edge, -1, dark) || !fillSide(in, g, *edge, 1, light)) continue;
        for (int p : hole) {
            const int x = p % in.width - g.x0, y = p / in.width - g.y0;
            const std::size_t i = static_cast<std::size_t>(y) * g.w + x;
            const double share = farShare(edge->at(x, y));
            for (std::size_t c = 0; c < 3; ++c) {
                const double v = (1 - share) * dark[i * 3 + c] + share * light[i * 3 + c];
                out[static_cast<std::size_t>(p) * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
                if (out16)
                    (*out16)[static_cast<std::size_t>(p) * 4 + c] =
                        static_cast<std::uint16_t>(std::clamp(std::lround(v * 257.0), 0L, 65535L));
            }
            refilled.push_back(p);
        }
    }
    return refilled;
}

}  // namespace derodedo::Inpainter
