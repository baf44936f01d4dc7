// The diffusion fill of small defects: seeds from the film around each
// component, a Jacobi relaxation guided by the median background, a tone
// ceiling and a fringe shift, then grain that matches the film around it.

#include "repair/fills/ClassicalFills.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/Team.h"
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

// One neighbour of an entry, resolved once before the sweeps.
struct Neighbour {
    int entry = -1;         // a hole neighbour's entry, -1 for a known pixel
    int pixel = 0;
    RGB known{};            // a known pixel's colour plus its component's fringe shift
    RGB guide{};
    bool hasGuide = false;
    bool overCeiling = false;  // a known pixel brighter than the tone ceiling
};

// What the stages of one fill share. Per-entry tables follow `indices`,
// per-component tables the component numbers of `labels`.
struct Diffusion {
    Diffusion(const Bytes& rgba, int width, int height, const Mask& mask, const Mask& measure,
              const std::vector<int>& indices)
        : rgba(rgba), width(width), height(height), mask(mask), measure(measure), indices(indices),
          n(indices.size()) {}

    const Bytes& rgba;
    int width, height;
    const Mask& mask;
    const Mask& measure;  // pixels that do not count as film in the fringe measure
    const std::vector<int>& indices;
    std::size_t n = 0;

    Slot slot;
    Labels labels;
    std::size_t comps = 0;
    std::vector<int> entryCount;

    std::vector<int> memberStart, members;  // the entries of component c: members[memberStart[c] ...]
    std::vector<float> ceiling;  // 0: none
    std::vector<RGB> ownGuide;   // the guide at each entry's own pixel
    std::vector<std::uint8_t> ownGuided;
    std::vector<RGB> shift;  // fringe shift

    std::vector<RGB> work;
    std::vector<Neighbour> nbs;  // left, right, up, down: 4 slots an entry
    std::vector<std::uint8_t> nbCount;
    std::vector<std::uint8_t> seeded, seedLayer;
    std::vector<int> queue;

    std::vector<float> seedMean;  // per component, for the tone diagnostics
    int sweeps = 0;
    float lastDelta = 0.0f;
};

// The listed pixels inside the image, each once; none when the buffers do not
// fit the image (the callers promise they do: a broken promise is refused
// with the image left as it is).
std::optional<std::vector<int>> admittedIndices(const Bytes& into, const Words* out16, const Bytes& rgba, int width,
                                                int height, const Mask& mask, const std::vector<int>& indicesIn,
                                                const Mask* film) {
    const long long npx = static_cast<long long>(width) * height;
    const std::size_t N = npx > 0 ? static_cast<std::size_t>(npx) : 0;
    if (width < 1 || height < 1 || rgba.size() < 4 * N || into.size() < 4 * N || mask.size() < N ||
        (out16 && out16->size() < 4 * N) || (film && film->size() < N)) {
        dlog("diffusion: REFUSED—buffers do not fit a " + std::to_string(width) + "x" + std::to_string(height) +
             " image");
        return std::nullopt;
    }
    std::vector<int> indices;
    indices.reserve(indicesIn.size());
    Mask seen(N, 0);
    for (int p : indicesIn)
        if (p >= 0 && p < npx && !seen[static_cast<std::size_t>(p)]) {
            seen[static_cast<std::size_t>(p)] = 1;
            indices.push_back(p);
        }
    if (indices.size() != indicesIn.size())
        dlog("diffusion: " + std::to_string(indicesIn.size() - indices.size()) +
             " listed px outside the image or listed twice left out");
    return indices;
}

// ---- 1. Set-up: slots, components and their entry counts.
void setUp(Diffusion& d) {
    d.slot = Slot::of(d.indices);
    d.labels = labelComponents(d.indices, d.slot, d.width, d.mask);
    d.comps = d.labels.boxes.size();
    d.entryCount.assign(d.comps, 0);
    for (int c : d.labels.componentOf) ++d.entryCount[static_cast<std::size_t>(c)];
    d.memberStart.assign(d.comps + 1, 0);
    for (std::size_t c = 0; c < d.comps; ++c) d.memberStart[c + 1] = d.memberStart[c] + d.entryCount[c];
    d.members.resize(d.n);
    std::vector<int> fill(d.memberStart.begin(), d.memberStart.end() - 1);
    for (std::size_t e = 0; e < d.n; ++e)
        d.members[static_cast<std::size_t>(fill[static_cast<std::size_t>(d.labels.componentOf[e])]++)] =
            static_cast<int>(e);
}

// The pixels of component c's box.
long long boxArea(const Diffusion& d, std::size_t c) {
    const Box& b = d.labels.boxes[c];
    return static_cast<long long>(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
}

// ---- 2. Tone ceilings.
void toneCeilings(Diffusion& d) {
    d.ceiling.assign(d.comps, 0.0f);
    costliestFirst(d.comps, [&](std::size_t c) { return boxArea(d, c); }, [&](std::size_t c) {
        const FilmLevel fl = filmLevel(d.rgba, d.width, d.height, d.mask, d.labels.boxes[c], 10);
        if (fl.spread < std::numeric_limits<double>::max())
            d.ceiling[c] = static_cast<float>(fl.level + std::max(4 * fl.spread, 8.0));
    });
}

// The window of component c's median background, none when it is too thick:
// the box grown by the median's radius and two, cut to the image.
struct GuideWindow {
    int x0, y0, x1, y1, radius;
};

std::optional<GuideWindow> guideWindowOf(const Diffusion& d, std::size_t c) {
    const Box& b = d.labels.boxes[c];
    const int t = d.entryCount[c] / std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
    int radius;
    if (t > 20) return std::nullopt;
    if (t < 3) radius = 9;
    else if (t <= 8) radius = 2 * t + 3;
    else radius = 25;
    const int m = radius + 2;
    return GuideWindow{std::max(b.x0 - m, 0), std::max(b.y0 - m, 0), std::min(b.x1 + m, d.width - 1),
                       std::min(b.y1 + m, d.height - 1), radius};
}

// The median of each colour channel over the (2 radius + 1)-square windows,
// cut to the guide window, along one row of sorted positions: one 256-bin
// histogram a channel slides from position to position (or starts afresh
// past a gap), and each median steps from the last one to the window's rank,
// the upper middle for an even count. The medians are the window's own, so
// they are those of the whole background plane at these pixels.
class RowMedian {
public:
    RowMedian(const Bytes& rgba, int width, const GuideWindow& g, int y)
        : rgba_(rgba), width_(width), g_(g), ya_(std::max(g.y0, y - g.radius)),
          rows_(static_cast<std::uint32_t>(std::min(g.y1, y + g.radius) - ya_ + 1)) {}

    RGB at(int x) {
        const int lo = std::max(g_.x0, x - g_.radius), hi = std::min(g_.x1, x + g_.radius);
        if (hi_ < lo_ || lo > hi_) {
            for (auto& h : hist_) h.fill(0);
            below_.fill(0);
            level_.fill(0);
            for (int col = lo; col <= hi; ++col) column(col, 1);
        } else {
            for (int col = lo_; col < lo; ++col) column(col, -1);
            for (int col = hi_ + 1; col <= hi; ++col) column(col, 1);
        }
        lo_ = lo;
        hi_ = hi;
        const std::uint32_t k = rows_ * static_cast<std::uint32_t>(hi - lo + 1) / 2;
        RGB out;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            auto& hist = hist_[ch];
            int& level = level_[ch];
            std::uint32_t& below = below_[ch];
            while (below > k) below -= hist[static_cast<std::size_t>(--level)];
            while (below + hist[static_cast<std::size_t>(level)] <= k) below += hist[static_cast<std::size_t>(level++)];
            out[ch] = static_cast<float>(level);
        }
        return out;
    }

private:
    void column(int col, int delta) {
        const std::size_t stride = static_cast<std::size_t>(width_) * 4;
        const std::uint8_t* p = rgba_.data() + (static_cast<std::size_t>(ya_) * static_cast<std::size_t>(width_) +
                                                static_cast<std::size_t>(col)) * 4;
        for (std::uint32_t r = 0; r < rows_; ++r, p += stride)
            for (std::size_t ch = 0; ch < 3; ++ch) {
                hist_[ch][p[ch]] += static_cast<std::uint32_t>(delta);
                below_[ch] += static_cast<std::uint32_t>(delta) * (p[ch] < level_[ch]);
            }
    }

    const Bytes& rgba_;
    int width_;
    GuideWindow g_;
    int ya_;
    std::uint32_t rows_;
    int lo_ = 0, hi_ = -1;
    std::array<std::array<std::uint32_t, 256>, 3> hist_{};
    std::array<std::uint32_t, 3> below_{};
    std::array<int, 3> level_{};
};

// Component c's guides, the median background at the pixels the sweeps
// read: each entry's own and its neighbours'. Only those are worked out,
// which on a long thin mark is a small part of its window.
void componentGuides(Diffusion& d, std::size_t c) {
    const std::optional<GuideWindow> g = guideWindowOf(d, c);
    if (!g) return;
    const int width = d.width;
    // (pixel, where its guide goes): 4 e + j for neighbour j, -1 - e for entry e's own.
    std::vector<std::pair<int, int>> wanted;
    for (int i = d.memberStart[c]; i < d.memberStart[c + 1]; ++i) {
        const std::size_t e = static_cast<std::size_t>(d.members[static_cast<std::size_t>(i)]);
        wanted.emplace_back(d.indices[e], -1 - static_cast<int>(e));
        for (int j = 0; j < d.nbCount[e]; ++j)
            wanted.emplace_back(d.nbs[e * 4 + static_cast<std::size_t>(j)].pixel, static_cast<int>(e * 4) + j);
    }
    std::sort(wanted.begin(), wanted.end());
    std::optional<RowMedian> row;
    int rowY = -1, lastPixel = -1;
    RGB m{};
    for (const auto& [p, to] : wanted) {
        const int x = p % width, y = p / width;
        if (x < g->x0 || x > g->x1 || y < g->y0 || y > g->y1) continue;
        if (p != lastPixel) {
            if (y != rowY) row.emplace(d.rgba, width, *g, rowY = y);
            m = row->at(x);
            lastPixel = p;
        }
        if (to < 0) {
            d.ownGuide[static_cast<std::size_t>(-1 - to)] = m;
            d.ownGuided[static_cast<std::size_t>(-1 - to)] = 1;
        } else {
            Neighbour& nb = d.nbs[static_cast<std::size_t>(to)];
            nb.guide = m;
            nb.hasGuide = true;
        }
    }
}

// ---- 3. Guides, once the neighbours are known.
void guides(Diffusion& d) {
    d.ownGuide.assign(d.n, RGB{0, 0, 0});
    d.ownGuided.assign(d.n, 0);
    if (envIs("DERODEDO_NOGUIDE", "1")) return;
    costliestFirst(d.comps, [&](std::size_t c) { return boxArea(d, c); },
                   [&](std::size_t c) { componentGuides(d, c); });
}

// ---- 4. Initial work values.
void initialWorkValues(Diffusion& d) {
    d.work.resize(d.n);
    for (std::size_t e = 0; e < d.n; ++e) {
        const std::size_t k = static_cast<std::size_t>(d.indices[e]) * 4;
        d.work[e] = {static_cast<float>(d.rgba[k]), static_cast<float>(d.rgba[k + 1]), static_cast<float>(d.rgba[k + 2])};
    }
}

// The fringe shift of component c: the film 3-8 px out (3-24 when that is
// thin) minus the film 1-2 px out, when the difference is clear but modest.
void componentFringe(Diffusion& d, std::size_t c) {
    const Box& b = d.labels.boxes[c];
    const int width = d.width, height = d.height;
    const std::vector<int>& indices = d.indices;
    const int wx0 = std::max(b.x0 - 25, 0), wx1 = std::min(b.x1 + 25, width - 1);
    const int wy0 = std::max(b.y0 - 25, 0), wy1 = std::min(b.y1 + 25, height - 1);
    const int ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1;
    if (static_cast<long long>(ww) * wh > 4'000'000) return;
    // City-block distances to the component out to 24 px, layer by layer
    // from its pixels: on a long thin mark the layers cover a small part of
    // the window. The film is summed in the window's row order.
    std::vector<std::uint8_t> dist(static_cast<std::size_t>(ww) * static_cast<std::size_t>(wh), 255);
    std::vector<int> cells;
    for (int i = d.memberStart[c]; i < d.memberStart[c + 1]; ++i) {
        const int p = indices[static_cast<std::size_t>(d.members[static_cast<std::size_t>(i)])];
        const int cell = (p / width - wy0) * ww + (p % width - wx0);
        dist[static_cast<std::size_t>(cell)] = 0;
        cells.push_back(cell);
    }
    for (std::size_t head = 0; head < cells.size(); ++head) {
        const int cell = cells[head];
        const int dd = dist[static_cast<std::size_t>(cell)] + 1;
        if (dd > 24) continue;
        const int x = cell % ww, y = cell / ww;
        auto reach = [&](int to) {
            std::uint8_t& v = dist[static_cast<std::size_t>(to)];
            if (v != 255) return;
            v = static_cast<std::uint8_t>(dd);
            cells.push_back(to);
        };
        if (x > 0) reach(cell - 1);
        if (x < ww - 1) reach(cell + 1);
        if (y > 0) reach(cell - ww);
        if (y < wh - 1) reach(cell + ww);
    }
    cells.erase(cells.begin(), cells.begin() + d.entryCount[c]);
    std::sort(cells.begin(), cells.end());
    double nearS[3] = {0, 0, 0}, ringS[3] = {0, 0, 0}, outerS[3] = {0, 0, 0};
    long long nearN = 0, ringN = 0, outerN = 0;
    for (int cell : cells) {
        const int dd = dist[static_cast<std::size_t>(cell)];
        const std::size_t p = static_cast<std::size_t>(wy0 + cell / ww) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(wx0 + cell % ww);
        if (d.mask[p]) continue;
        double* sums;
        long long* count;
        if (dd <= 2) {
            sums = nearS;
            count = &nearN;
        } else {
            if (d.measure[p]) continue;
            sums = dd <= 8 ? ringS : outerS;
            count = dd <= 8 ? &ringN : &outerN;
        }
        for (std::size_t k = 0; k < 3; ++k) sums[k] += d.rgba[p * 4 + k];
        ++*count;
    }
    if (ringN < 400) {
        for (int k = 0; k < 3; ++k) ringS[k] += outerS[k];
        ringN += outerN;
    }
    if (nearN < 100 || ringN < 400) return;
    double delta[3], nearMean[3], ringMean[3];
    for (int k = 0; k < 3; ++k) {
        nearMean[k] = nearS[k] / static_cast<double>(nearN);
        ringMean[k] = ringS[k] / static_cast<double>(ringN);
        delta[k] = ringMean[k] - nearMean[k];
    }
    auto luma3 = [](const double* v) { return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]; };
    const double s = luma3(delta);
    if (std::fabs(s) < 1.5 || std::fabs(s) > 20) return;
    d.shift[c] = {static_cast<float>(delta[0]), static_cast<float>(delta[1]), static_cast<float>(delta[2])};
    dlog(format("fringe: comp %d %d px, film at 1-2 px %.1f, at 3-8 px %.1f -> boundary shifted %+.1f",
                static_cast<int>(c), d.entryCount[c], luma3(nearMean), luma3(ringMean), s));
}

// ---- 5. Fringe shifts.
void fringeShifts(Diffusion& d) {
    d.shift.assign(d.comps, RGB{0, 0, 0});
    if (envIs("DERODEDO_FRINGE", "0")) return;
    costliestFirst(d.comps, [&](std::size_t c) { return boxArea(d, c); },
                   [&](std::size_t c) {
                       if (d.entryCount[c] > 500) componentFringe(d, c);
                   });
}

// Whether the bright film at known pixel q, beside entry pixel p, runs on
// away from the hole: some unmasked pixel over the ceiling 3 or 4 px further
// out, within 3 px to either side (a line crossing the hole at a slant, or the
// bright side of an edge). A lone speck or a thin rim along the hole does not.
bool brightRunsOn(const Diffusion& d, int p, int q, float ceiling) {
    const int width = d.width;
    const int dx = q % width - p % width, dy = q / width - p / width;
    for (int out = 3; out <= 4; ++out)
        for (int side = -3; side <= 3; ++side) {
            const int x = q % width + out * dx + side * dy, y = q / width + out * dy + side * dx;
            if (x < 0 || y < 0 || x >= width || y >= d.height) continue;
            const int r = y * width + x;
            if (!d.mask[static_cast<std::size_t>(r)] && lumaAt(d.rgba, r) > ceiling) return true;
        }
    return false;
}

// Neighbour lists (left, right, up, down), resolved once: they need the
// ceilings, guides and fringe shifts. A known pixel over the tone ceiling is
// kept out of the sweeps only when it is bright on its own: bright film that
// runs on outward is picture (a thin bright line, the light side of an
// edge), and the fill must carry it through, not the darker tone beside it.
void resolveNeighbours(Diffusion& d) {
    const int width = d.width, height = d.height;
    d.nbs.resize(d.n * 4);
    d.nbCount.assign(d.n, 0);
    for (std::size_t e = 0; e < d.n; ++e) {
        const int p = d.indices[e], x = p % width, y = p / width;
        const std::size_t c = static_cast<std::size_t>(d.labels.componentOf[e]);
        auto add = [&](int q) {
            Neighbour& nb = d.nbs[e * 4 + d.nbCount[e]++];
            nb.pixel = q;
            nb.entry = d.slot.find(q);
            if (nb.entry < 0) {
                const std::size_t k = static_cast<std::size_t>(q) * 4;
                for (std::size_t j = 0; j < 3; ++j) nb.known[j] = static_cast<float>(d.rgba[k + j]) + d.shift[c][j];
                nb.overCeiling = d.ceiling[c] > 0 && lumaAt(d.rgba, q) > d.ceiling[c] &&
                                 !brightRunsOn(d, p, q, d.ceiling[c]);
            }
        };
        if (x >= 1) add(p - 1);
        if (x < width - 1) add(p + 1);
        if (y > 0) add(p - width);
        if (y < height - 1) add(p + width);
    }
}

// ---- 6. Boundary seeds: the mean of the known neighbours.
void boundarySeeds(Diffusion& d) {
    d.seeded.assign(d.n, 0);
    d.seedLayer.assign(d.n, 0);
    d.queue.reserve(d.n);
    for (std::size_t e = 0; e < d.n; ++e) {
        RGB sum{0, 0, 0};
        int known = 0;
        for (int j = 0; j < d.nbCount[e]; ++j) {
            const Neighbour& q = d.nbs[e * 4 + static_cast<std::size_t>(j)];
            if (q.entry >= 0) continue;
            for (std::size_t k = 0; k < 3; ++k) sum[k] += q.known[k];
            ++known;
        }
        if (known == 0) continue;
        for (std::size_t k = 0; k < 3; ++k) d.work[e][k] = sum[k] / static_cast<float>(known);
        d.seeded[e] = d.seedLayer[e] = 1;
        d.queue.push_back(static_cast<int>(e));
    }
}

// The least-squares plane v = a + b x + c y through the seeds of one component.
struct SeedPlane {
    std::array<double, 3> a, b, c;
};

SeedPlane fitSeedPlane(const Diffusion& d, const std::vector<std::size_t>& layer) {
    const int width = d.width;
    const double Nn = static_cast<double>(layer.size());
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::size_t e : layer) {
        const double x = d.indices[e] % width, y = d.indices[e] / width;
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
    SeedPlane plane;
    for (std::size_t k = 0; k < 3; ++k) {
        double sv = 0, sxv = 0, syv = 0;
        for (std::size_t e : layer) {
            const double x = d.indices[e] % width, y = d.indices[e] / width, v = d.work[e][k];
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
        plane.a[k] = mv - b * mx - cc * my;
        plane.b[k] = b;
        plane.c[k] = cc;
    }
    return plane;
}

// ---- 7. Plane seeds: the interior of a component with enough boundary seeds
// takes the plane through them.
void planeSeeds(Diffusion& d) {
    if (envIs("DERODEDO_DIFFUSION_PLANE", "0")) return;
    const int width = d.width;
    std::vector<std::vector<std::size_t>> layer(d.comps);
    for (std::size_t e = 0; e < d.n; ++e)
        if (d.seeded[e]) layer[static_cast<std::size_t>(d.labels.componentOf[e])].push_back(e);
    std::vector<std::optional<SeedPlane>> planes(d.comps);
    for (std::size_t c = 0; c < d.comps; ++c)
        if (layer[c].size() >= 20) planes[c] = fitSeedPlane(d, layer[c]);
    for (std::size_t e = 0; e < d.n; ++e) {
        const std::size_t c = static_cast<std::size_t>(d.labels.componentOf[e]);
        if (d.seeded[e] || !planes[c]) continue;
        const SeedPlane& pl = *planes[c];
        const double x = d.indices[e] % width, y = d.indices[e] / width;
        for (std::size_t k = 0; k < 3; ++k)
            d.work[e][k] = static_cast<float>(std::clamp(pl.a[k] + pl.b[k] * x + pl.c[k] * y, 0.0, 255.0));
        d.seeded[e] = 1;
    }
}

// ---- 8. Breadth-first seeds from the boundary seeds.
void breadthFirstSeeds(Diffusion& d) {
    for (std::size_t head = 0; head < d.queue.size(); ++head) {
        const std::size_t s = static_cast<std::size_t>(d.queue[head]);
        for (int j = 0; j < d.nbCount[s]; ++j) {
            const int q = d.nbs[s * 4 + static_cast<std::size_t>(j)].entry;
            if (q < 0 || d.seeded[static_cast<std::size_t>(q)]) continue;
            d.work[static_cast<std::size_t>(q)] = d.work[s];
            d.seeded[static_cast<std::size_t>(q)] = 1;
            d.queue.push_back(q);
        }
    }
}

// ---- 9. Seed diagnostics.
void seedDiagnostics(Diffusion& d) {
    const std::size_t comps = d.comps;
    d.seedMean.assign(comps, 0.0f);
    std::vector<float> all(comps, 0.0f), layerSum(comps, 0.0f);
    std::vector<int> layerN(comps, 0);
    for (std::size_t e = 0; e < d.n; ++e) {
        const std::size_t c = static_cast<std::size_t>(d.labels.componentOf[e]);
        const float l = lumaOf(d.work[e]);
        all[c] += l;
        if (d.seedLayer[e]) {
            layerSum[c] += l;
            ++layerN[c];
        }
    }
    for (std::size_t c = 0; c < comps; ++c) {
        d.seedMean[c] = all[c] / static_cast<float>(d.entryCount[c]);
        if (d.entryCount[c] >= 2000)
            dlog(format("diffusionseed: comp %d seed layer %.1f (n %.0f), BFS interior %.1f (n %.0f)",
                        static_cast<int>(c), static_cast<double>(layerSum[c] / std::max(layerN[c], 1)),
                        static_cast<double>(layerN[c]), static_cast<double>(d.seedMean[c]),
                        static_cast<double>(d.entryCount[c])));
    }
    dumpMask(d.mask, d.width, d.height, "diffusion-mask");
}

// What one entry's sweep reads besides the values: where its neighbours'
// values sit, what their mean is divided by, and its guide correction.
struct RelaxEntry {
    std::array<int, 4> from;  // places in the value planes
    float div = 1.0f;
    bool guided = false;
    RGB own{};        // the entry's guide
    RGB guideMean{};  // the mean guide of the neighbours that count
};

// The sweeps read every entry's neighbours hundreds of times: they are
// resolved once into places in the value planes, which hold the entries'
// work values, then the known neighbours' colours, never changed, then a
// zero that pads every entry to four neighbours. Which neighbours count (the
// known ones over the ceiling only when nothing else is left) and their
// guides do not change from sweep to sweep. A padding zero leaves a sum as it
// was: the sums start at +0 and never come back to -0.
std::vector<RelaxEntry> relaxEntries(const Diffusion& d, std::vector<RGB>& values) {
    const std::size_t n = d.n;
    values.assign(d.work.begin(), d.work.end());
    std::vector<RelaxEntry> entries(n);
    std::vector<int> zeroPads;
    for (std::size_t e = 0; e < n; ++e) {
        RelaxEntry& r = entries[e];
        const Neighbour* nb = &d.nbs[e * 4];
        const int all = d.nbCount[e];
        int count = 0;
        for (int j = 0; j < all; ++j) count += nb[j].entry >= 0 || !nb[j].overCeiling;
        const bool ceilingTest = count > 0;
        RGB G{0, 0, 0};
        int used = 0;
        for (int j = 0; j < all; ++j) {
            const Neighbour& q = nb[j];
            if (q.entry < 0 && ceilingTest && q.overCeiling) continue;
            if (q.entry >= 0) {
                r.from[static_cast<std::size_t>(used)] = q.entry;
            } else {
                r.from[static_cast<std::size_t>(used)] = static_cast<int>(values.size());
                values.push_back(q.known);
            }
            ++used;
            if (q.hasGuide)
                for (std::size_t c = 0; c < 3; ++c) G[c] += q.guide[c];
        }
        for (int j = used; j < 4; ++j) zeroPads.push_back(static_cast<int>(e * 4) + j);
        r.div = static_cast<float>(std::max(used, 1));
        r.guided = d.ownGuided[e] != 0;
        r.own = d.ownGuide[e];
        for (std::size_t c = 0; c < 3; ++c) r.guideMean[c] = G[c] / r.div;
    }
    const int zero = static_cast<int>(values.size());
    values.push_back(RGB{0, 0, 0});
    for (int k : zeroPads) entries[static_cast<std::size_t>(k / 4)].from[static_cast<std::size_t>(k % 4)] = zero;
    return entries;
}

// ---- 10. Sweeps: Jacobi relaxation under the tone ceiling, corrected by the
// guide. False when told to stop.
bool relax(Diffusion& d, int iterations, const ShouldContinue& shouldContinue, const Progress& progress) {
    const std::size_t n = d.n;
    std::vector<RGB> cur;
    const std::vector<RelaxEntry> entries = relaxEntries(d, cur);
    std::vector<RGB> next = cur;
    // One sweep over entries [lo, hi): every entry reads the previous sweep
    // only, so blocks of entries relax at once with the serial values; the
    // largest move of the sweep is the largest of the blocks'.
    auto sweep = [&](std::size_t lo, std::size_t hi) {
        float biggest = 0.0f;
        const RGB* in = cur.data();
        RGB* out = next.data();
        for (std::size_t e = lo; e < hi; ++e) {
            const RelaxEntry& r = entries[e];
            const RGB& a = in[r.from[0]];
            const RGB& b = in[r.from[1]];
            const RGB& c3 = in[r.from[2]];
            const RGB& d4 = in[r.from[3]];
            RGB v;
            for (std::size_t c = 0; c < 3; ++c) {
                const float mean = ((((0.0f + a[c]) + b[c]) + c3[c]) + d4[c]) / r.div;
                v[c] = r.guided ? std::clamp(mean + r.own[c] - r.guideMean[c], 0.0f, 255.0f) : mean;
            }
            biggest = std::max(biggest, std::fabs(v[0] - in[e][0]));
            out[e] = v;
        }
        return biggest;
    };
    // The sweeps of many entries are shared out over a team that stays
    // together for all of them: posting to the pool for every sweep cost
    // more than a block's share of it. The largest move is the same whatever
    // the blocks.
    constexpr std::size_t block = 4096;
    const std::size_t blocks = (n + block - 1) / block;
    std::vector<float> blockBiggest(blocks, 0.0f);
    std::optional<dispatch::Team> team;
    if (blocks > 1) team.emplace(std::min(blocks - 1, dispatch::workerCount()));
    bool finished = true;
    for (int k = 1; k <= iterations; ++k) {
        float biggest = 0.0f;
        if (blocks <= 1) {
            biggest = sweep(0, n);
        } else {
            team->run(blocks, [&](std::size_t b) {
                blockBiggest[b] = sweep(b * block, std::min(n, (b + 1) * block));
            });
            for (float v : blockBiggest) biggest = std::max(biggest, v);
        }
        cur.swap(next);
        d.sweeps = k;
        d.lastDelta = biggest;
        if (k % 10 == 0) {
            if (!keepGoing(shouldContinue)) {
                finished = false;
                break;
            }
            report(progress, 0.9 * k / iterations);
        }
        if (biggest < 0.05f) break;
    }
    std::copy_n(cur.begin(), n, d.work.begin());
    return finished;
}

// ---- 11. Tone diagnostics.
void toneDiagnostics(const Diffusion& d, int iterations) {
    for (std::size_t c = 0; c < d.comps; ++c) {
        if (d.entryCount[c] < 2000) continue;
        double boundary = 0, under = 0, fill = 0;
        long long nb = 0, nu = 0;
        for (std::size_t e = 0; e < d.n; ++e) {
            if (d.labels.componentOf[e] != static_cast<int>(c)) continue;
            fill += lumaOf(d.work[e]);
            for (int j = 0; j < d.nbCount[e]; ++j) {
                const Neighbour& q = d.nbs[e * 4 + static_cast<std::size_t>(j)];
                if (q.entry >= 0) continue;
                const float l = lumaAt(d.rgba, q.pixel);
                boundary += l;
                ++nb;
                if (d.ceiling[c] == 0.0f || l <= d.ceiling[c]) {
                    under += l;
                    ++nu;
                }
            }
        }
        dlog(format("diffusiontone: comp %d %.0f px boundary %.1f (n %.0f), under ceiling %.0f: %.1f (n %.0f), "
                    "seed %.1f, fill ends %.1f after %d of %d iterations (last max delta %.3f)",
                    static_cast<int>(c), static_cast<double>(d.entryCount[c]), boundary / std::max(nb, 1LL),
                    static_cast<double>(nb), static_cast<double>(d.ceiling[c]), under / std::max(nu, 1LL),
                    static_cast<double>(nu), static_cast<double>(d.seedMean[c]), fill / d.entryCount[c], d.sweeps,
                    iterations, static_cast<double>(d.lastDelta)));
    }
}

// ---- 12. Grain and write-out.

// The film's grain as measured around the fill.
struct GrainMeasure {
    std::vector<float> sigma;
    std::vector<std::optional<std::array<float, 3>>> residual;
    double correlation = 0;
    std::array<float, 3> shares{};
    int passes = 0;  // smoothing passes of the synthetic grain
};

// How the film's grain is correlated around the fill, and how strong in
// each channel.
void measureCorrelation(const Diffusion& d, GrainMeasure& g) {
    g.correlation = grainCorrelation(d.rgba, d.width, d.height, d.mask, d.indices);
    g.shares = channelNoiseShares(d.rgba, d.width, d.height, d.mask, d.indices);
    g.passes = g.correlation > 0.9 ? 0 : g.correlation > 0.75 ? 1 : 2;
}

void logGrain(const Diffusion& d, const GrainMeasure& g) {
    const long long withResidual =
        std::count_if(g.residual.begin(), g.residual.end(), [](const auto& r) { return r.has_value(); });
    dlog(format("diffusiongrain: %d px, donor residual on %d, grain corr %.2f -> %d smoothing passes",
                static_cast<int>(d.n), static_cast<int>(withResidual), g.correlation, g.passes));
}

using NoisePlanes = std::array<std::vector<float>, 3>;

// White noise for the luminance plane and the two chroma planes, each
// smoothed over the hole neighbours and renormalised when the film's grain is
// not too correlated for it. firstDrawn keeps plane 0 as drawn.
void drawNoisePlanes(const Diffusion& d, const GrainMeasure& g, NoisePlanes& plane, std::vector<float>& firstDrawn) {
    const std::size_t n = d.n;
    SeededRNG rng(0x5C0FFEE0D15EA5E0ULL);
    std::vector<float> before(n);
    for (std::size_t k = 0; k < 3; ++k) {
        plane[k].resize(n);
        for (float& v : plane[k]) v = gaussianDraw(rng);
        if (k == 0) firstDrawn = plane[0];
        if (g.correlation > 0.9) continue;
        for (int pass = 0; pass < g.passes; ++pass) {
            before = plane[k];
            for (std::size_t e = 0; e < n; ++e) {
                float sum = before[e];
                int count = 1;
                for (int j = 0; j < d.nbCount[e]; ++j) {
                    const Neighbour& q = d.nbs[e * 4 + static_cast<std::size_t>(j)];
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
}

// The grain-shape field over a component's box: correlated noise of the
// ring's sigma, band-passed in mode 2.
std::vector<float> grainShapeField(std::int64_t shape, int bw, int bh, float s, std::uint64_t seed) {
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
    return field;
}

// What a large component's grain shape is: its film ring's grain, and where
// that is not white the shaped field at its entries (in entry order).
struct RingShape {
    std::optional<RingGrain> ring;
    std::vector<float> values;
};

// Components of 400 entries or more take a grain shape.
bool shaped(const Diffusion& d, std::size_t c) { return d.entryCount[c] >= 400; }

// Component c's ring grain and shaped field, from the scan alone.
RingShape ringShape(const Diffusion& d, std::size_t c, std::int64_t shape) {
    const int width = d.width;
    const int* first = d.members.data() + d.memberStart[c];
    const int* last = d.members.data() + d.memberStart[c + 1];
    std::vector<int> pixels;
    pixels.reserve(static_cast<std::size_t>(last - first));
    for (const int* e = first; e != last; ++e) pixels.push_back(d.indices[static_cast<std::size_t>(*e)]);
    RingShape r;
    r.ring = ringGrainSigma(d.rgba, width, d.height, d.mask, pixels);
    if (!r.ring || !r.ring->sigma) return r;
    const Box& b = d.labels.boxes[c];
    const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    if (static_cast<long long>(bw) * bh > 8'000'000) return r;
    const std::uint64_t seed = 0x5CA1ED6A1A00ULL + static_cast<std::uint64_t>(c);
    const std::vector<float> field = grainShapeField(shape, bw, bh, *r.ring->sigma, seed);
    r.values.reserve(pixels.size());
    for (int p : pixels)
        r.values.push_back(field[static_cast<std::size_t>(p / width - b.y0) * static_cast<std::size_t>(bw) +
                                 static_cast<std::size_t>(p % width - b.x0)]);
    return r;
}

// Large components take the grain shape of the film ring around them in the
// luminance plane: unsmoothed where the ring's grain is white, a field of
// its correlation otherwise.
void shapeGrain(const Diffusion& d, const GrainMeasure& g, std::vector<float>& plane0,
                const std::vector<float>& firstDrawn, const std::vector<std::optional<RingShape>>& shapes) {
    for (std::size_t c = 0; c < d.comps; ++c) {
        if (!shapes[c] || !shapes[c]->ring) continue;
        const RingGrain& ring = *shapes[c]->ring;
        const int* first = d.members.data() + d.memberStart[c];
        const int count = d.entryCount[c];
        if (!ring.sigma) {
            if (g.correlation > 0.9 || envIs("DERODEDO_GRAIN_WHITE_RING", "0")) continue;
            for (int i = 0; i < count; ++i) {
                const auto e = static_cast<std::size_t>(first[i]);
                plane0[e] = firstDrawn[e];
            }
            dlog(format("grainshape: comp %d %d px ring rho1 %.3f is white -> unsmoothed grain (passes rule said %d)",
                        static_cast<int>(c), count, static_cast<double>(ring.rho), g.passes));
            continue;
        }
        const std::vector<float>& values = shapes[c]->values;
        if (values.empty()) continue;
        for (int i = 0; i < count; ++i) plane0[static_cast<std::size_t>(first[i])] = values[static_cast<std::size_t>(i)];
        dlog(format("grainshape: comp %d %d px ring rho1 %.3f -> sigma %.2f", static_cast<int>(c), count,
                    static_cast<double>(ring.rho), static_cast<double>(*ring.sigma)));
    }
}

// Every entry: its work value plus its grain (the donor residual, else the
// synthetic grain), clamped and written in 8 and 16 bits.
void writeGrained(Bytes& into, Words* out16, const Diffusion& d, const GrainMeasure& g, const NoisePlanes& plane,
                  float chroma, const std::vector<std::uint8_t>& onTexture) {
    for (std::size_t e = 0; e < d.n; ++e) {
        RGB gr;
        if (g.residual[e]) {
            gr = *g.residual[e];
        } else if (onTexture[static_cast<std::size_t>(d.labels.componentOf[e])]) {
            gr = {0.0f, 0.0f, 0.0f};
        } else {
            const float L = plane[0][e] * g.sigma[e];
            gr = {g.shares[0] * L + chroma * plane[1][e], g.shares[1] * L, g.shares[2] * L + chroma * plane[2][e]};
        }
        const std::size_t k = static_cast<std::size_t>(d.indices[e]) * 4;
        for (std::size_t c = 0; c < 3; ++c) {
            const float v = std::clamp(d.work[e][c] + gr[c], 0.0f, 255.0f);
            into[k + c] = to8f(v);
            if (out16) (*out16)[k + c] = to16f(v);
        }
    }
}

// The components whose film is picture texture, not grain. Their grain
// would be measured on the texture (the spread of cloth's weave or of grass
// blades) and drawn as noise that strong: a patch of coloured speckle. They
// take no synthetic grain; the grain match gives them the texture beside
// them, in patches.
std::vector<std::uint8_t> textureUnder(const Diffusion& d) {
    constexpr int kLeast = 40;
    std::vector<std::uint8_t> onTexture(d.comps, 0);
    std::vector<std::size_t> tested;
    for (std::size_t c = 0; c < d.comps; ++c)
        if (d.entryCount[c] >= kLeast) tested.push_back(c);
    dispatch::concurrentPerform(tested.size(), [&](std::size_t i) {
        const std::size_t c = tested[i];
        std::vector<int> pixels;
        pixels.reserve(static_cast<std::size_t>(d.entryCount[c]));
        for (int k = d.memberStart[c]; k < d.memberStart[c + 1]; ++k)
            pixels.push_back(d.indices[static_cast<std::size_t>(d.members[static_cast<std::size_t>(k)])]);
        onTexture[c] = ringIsTexture(d.rgba, d.width, d.height, d.mask, d.measure, d.labels.boxes[c], pixels);
    });
    return onTexture;
}

void grainAndWrite(Bytes& into, Words* out16, const Diffusion& d) {
    const std::int64_t shape = grainShapeMode();
    std::vector<std::optional<RingShape>> shapes(d.comps);
    GrainMeasure g;
    NoisePlanes plane;
    std::vector<float> firstDrawn;
    // The fill's grain measures, its noise draws and the large components'
    // rings and shaped fields read the scan alone: all are worked out at
    // once, the longest first (a long mark's strength, donor or ring takes
    // as long as all the rest).
    std::vector<std::size_t> ringed;
    if (shape != 0)
        for (std::size_t c = 0; c < d.comps; ++c)
            if (shaped(d, c)) ringed.push_back(c);
    constexpr std::size_t own = 3;
    costliestFirst(
        ringed.size() + own,
        [&](std::size_t i) { return i < own ? std::numeric_limits<long long>::max() : boxArea(d, ringed[i - own]); },
        [&](std::size_t i) {
            if (i == 0) {
                g.sigma = filmGrainSigmaPerPixel(d.rgba, d.width, d.height, d.mask, d.indices, d.slot);
            } else if (i == 1) {
                g.residual = transplantResiduals(d.rgba, d.width, d.height, d.mask, d.indices, d.slot);
            } else if (i == 2) {
                measureCorrelation(d, g);
                drawNoisePlanes(d, g, plane, firstDrawn);
            } else {
                shapes[ringed[i - own]] = ringShape(d, ringed[i - own], shape);
            }
        });
    logGrain(d, g);
    if (shape != 0) shapeGrain(d, g, plane[0], firstDrawn, shapes);
    const float chroma = chromaNoiseSigma(d.rgba, d.width, d.height, d.mask, d.indices);
    writeGrained(into, out16, d, g, plane, chroma, textureUnder(d));
}

}  // namespace

bool diffusionFill(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                   const std::vector<int>& indicesIn, const DiffusionOptions& options) {
    int iterations = options.iterations;
    const Mask* film = options.film;
    const ShouldContinue& shouldContinue = options.shouldContinue;
    const Progress& progress = options.progress;
    const std::optional<std::vector<int>> indices =
        admittedIndices(into, out16, rgba, width, height, mask, indicesIn, film);
    if (!indices || indices->empty()) return true;
    if (iterations < 0) iterations = 0;
    Diffusion d(rgba, width, height, mask, film ? *film : mask, *indices);

    setUp(d);
    toneCeilings(d);
    initialWorkValues(d);
    fringeShifts(d);
    resolveNeighbours(d);
    guides(d);
    boundarySeeds(d);
    planeSeeds(d);
    breadthFirstSeeds(d);
    const bool toneLog = dlogDiffusionTone();
    if (toneLog) seedDiagnostics(d);
    if (!relax(d, iterations, shouldContinue, progress)) return false;
    if (toneLog) toneDiagnostics(d, iterations);
    grainAndWrite(into, out16, d);
    return true;
}

}  // namespace derodedo::Inpainter
