#include "repair/fills/GrainStrength.h"

#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/fills/CloneFills.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <unordered_map>

namespace derodedo::Inpainter {
namespace {

inline float lumaF(const Bytes& rgba, std::size_t p) {
    return 0.299f * rgba[p * 4] + 0.587f * rgba[p * 4 + 1] + 0.114f * rgba[p * 4 + 2];
}

bool sizesHold(const Bytes& rgba, const Mask& mask, int width, int height, const std::vector<int>& indices,
               const char* who) {
    const long long n = static_cast<long long>(width) * height;
    bool ok = width >= 1 && height >= 1 && static_cast<long long>(rgba.size()) >= 4 * n &&
              static_cast<long long>(mask.size()) >= n;
    for (int p : indices)
        if (p < 0 || p >= n) ok = false;
    if (!ok)
        dlog(std::string(who) + ": REFUSED—" + std::to_string(rgba.size()) + " bytes, mask " +
             std::to_string(mask.size()) + ", " + std::to_string(indices.size()) + " px for " + std::to_string(width) +
             "x" + std::to_string(height));
    return ok;
}

// 1.4826 × the median absolute deviation about the median (both upper).
float madOf(std::vector<float>& values) {
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    const float m = *mid;
    for (float& v : values) v = std::fabs(v - m);
    std::nth_element(values.begin(), mid, values.end());
    return 1.4826f * *mid;
}

struct Plane {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<float> b3, b12, lum;
    float at(const std::vector<float>& v, int x, int y) const {
        return v[static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x - x0)];
    }
};

Plane blurredLuma(const Bytes& rgba, int width, int x0, int y0, int x1, int y1) {
    Plane p;
    p.x0 = x0;
    p.y0 = y0;
    p.w = x1 - x0 + 1;
    p.h = y1 - y0 + 1;
    p.lum.resize(static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            p.lum[static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(p.w) + static_cast<std::size_t>(x - x0)] =
                lumaF(rgba, static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
    p.b3 = boxBlur(p.lum, p.w, p.h, 3);
    p.b12 = boxBlur(p.lum, p.w, p.h, 12);
    return p;
}

// The walk of the channel and chroma samplers: up to about 300 evenly spaced
// fill pixels, the film pair 6 and 7 px to their left, at most 600 samples.
template <typename Take>
void walkLeftPairs(int width, const Mask& mask, const std::vector<int>& indices, Take take) {
    const std::size_t step = indices.size() < 300 ? 1 : indices.size() / 300;
    int samples = 0;
    for (std::size_t i = 0; i < indices.size() && samples < 600; i += step) {
        const int p = indices[i];
        const int x = p % width;
        if (x < 7) continue;
        const std::size_t a = static_cast<std::size_t>(p - 6), b = static_cast<std::size_t>(p - 7);
        if (mask[a] || mask[b]) continue;
        take(a * 4, b * 4);
        ++samples;
    }
}

}  // namespace

namespace {

// The sigma of each connected component of `indices`, worked out by
// `measure(pl, rx0, ry0, rx1, ry1)` over its region (the box widened by 16)
// on the luma and its 3 px and 12 px box means, and handed back per index.
template <typename Measure>
auto perComponent(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices,
                  const Slot& slot, Measure measure) {
    using Reading = std::invoke_result_t<Measure, const Plane&, int, int, int, int>;
    std::vector<Reading> result(indices.size(), Reading{});
    const Labels labels = labelComponents(indices, slot, width, mask);
    long long spread = 0;
    for (const Box& b : labels.boxes) {
        const long long w = std::min(b.x1 + 28, width - 1) - std::max(b.x0 - 28, 0) + 1;
        const long long h = std::min(b.y1 + 28, height - 1) - std::max(b.y0 - 28, 0) + 1;
        spread += w * h;
    }
    const bool whole =
        envIs("DERODEDO_GRAIN_FULLFRAME", "1") || static_cast<long long>(width) * height < 2 * spread;
    Plane image;
    if (whole) image = blurredLuma(rgba, width, 0, 0, width - 1, height - 1);
    std::vector<Reading> sigmaOf(labels.boxes.size(), Reading{});
    // Each component's strength reads the scan alone: all are measured at
    // once, the largest boxes first (a long mark's takes most of the time).
    const auto boxArea = [&](std::size_t k) {
        const Box& b = labels.boxes[k];
        return static_cast<long long>(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
    };
    costliestFirst(labels.boxes.size(), boxArea, [&](std::size_t k) {
        const Box& b = labels.boxes[k];
        const int rx0 = std::max(b.x0 - 16, 0), rx1 = std::min(b.x1 + 16, width - 1);
        const int ry0 = std::max(b.y0 - 16, 0), ry1 = std::min(b.y1 + 16, height - 1);
        Plane local;
        if (!whole)
            local = blurredLuma(rgba, width, std::max(b.x0 - 28, 0), std::max(b.y0 - 28, 0),
                                std::min(b.x1 + 28, width - 1), std::min(b.y1 + 28, height - 1));
        sigmaOf[k] = measure(whole ? image : local, rx0, ry0, rx1, ry1);
    });
    for (std::size_t i = 0; i < indices.size(); ++i)
        result[i] = sigmaOf[static_cast<std::size_t>(labels.componentOf[i])];
    return result;
}

}  // namespace

std::vector<float> grainSigmaPerPixel(const Bytes& rgba, int width, int height, const Mask& mask,
                                      const std::vector<int>& indices, const Slot& slot, bool fineOnly) {
    if (indices.empty() || !sizesHold(rgba, mask, width, height, indices, "grainsigma"))
        return std::vector<float>(indices.size(), 0.0f);
    return perComponent(rgba, width, height, mask, indices, slot, [&](const Plane& pl, int rx0, int ry0, int rx1, int ry1) {
        float sf = 0, sff = 0, sg = 0, sgg = 0;
        int count = 0;
        std::vector<float> fine, levels;
        for (int y = ry0; y <= ry1; ++y)
            for (int x = rx0; x <= rx1; ++x) {
                if (mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)])
                    continue;
                const float L = pl.at(pl.lum, x, y), B3 = pl.at(pl.b3, x, y);
                const float f = L - B3, g = L - pl.at(pl.b12, x, y);
                sf += f;
                sff += f * f;
                sg += g;
                sgg += g * g;
                ++count;
                if (fineOnly) {
                    fine.push_back(f);
                    levels.push_back(B3);
                }
            }
        if (fineOnly && fine.size() > 16) {
            std::vector<float> sorted = levels;
            std::sort(sorted.begin(), sorted.end());
            const float median = sorted[sorted.size() / 2];
            std::vector<float> near;
            for (std::size_t i = 0; i < fine.size(); ++i)
                if (std::fabs(levels[i] - median) <= 25.0f) near.push_back(fine[i]);
            if (near.size() > 16) return madOf(near);
        }
        if (count <= 16) return 0.0f;
        const float N = static_cast<float>(count);
        const float sF = std::sqrt(std::max(0.0f, sff / N - (sf / N) * (sf / N)));
        const float sG = std::sqrt(std::max(0.0f, sgg / N - (sg / N) * (sg / N)));
        return fineOnly ? sF : std::min(2.2f * sF, sG);
    });
}


std::vector<float> filmGrainSigmaPerPixel(const Bytes& rgba, int width, int height, const Mask& mask,
                                          const std::vector<int>& indices, const Slot& slot) {
    if (indices.empty() || !sizesHold(rgba, mask, width, height, indices, "grainsigma"))
        return std::vector<float>(indices.size(), 0.0f);
    constexpr int rimReach = 5, structureReach = 3;
    constexpr long long kEnough = 40000;
    return perComponent(rgba, width, height, mask, indices, slot, [&](const Plane& pl, int rx0, int ry0, int rx1, int ry1) {
        const int rw = rx1 - rx0 + 1, rh = ry1 - ry0 + 1;
        const auto masked = [&](int x, int y) {
            return mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] != 0;
        };
        // The film beyond the soft rims marks leave beside them (the box
        // means of the pixels nearer reach into those rims). Where too little
        // lies that far out (a speck among a cluster of marks), the film left
        // is all rims, whose spread is the marks' and not the grain's: such a
        // fill is drawn without grain, and the grain passes after it give it
        // the film's.
        NearCounts holes(rx0, ry0, rw, rh);
        holes.build(masked);
        // A long mark's region holds far more film than a spread needs: it
        // is read on a coarser grid then (the spreads do not move).
        const int step = static_cast<long long>(rw) * rh > 4 * kEnough ? 2 : 1;
        std::vector<std::pair<int, int>> film;
        for (int y = ry0; y <= ry1; y += step)
            for (int x = rx0; x <= rx1; x += step)
                if (!holes.near(x, y, rimReach)) film.emplace_back(x, y);
        if (film.size() < 64) return 0.0f;
        std::vector<float> fine;
        fine.reserve(film.size());
        for (auto [x, y] : film) fine.push_back(pl.at(pl.lum, x, y) - pl.at(pl.b3, x, y));
        std::vector<float> scratch = fine;
        const float first = madOf(scratch);
        // Lines and edges of the picture: residuals far beyond the grain's,
        // with everything within the box mean's reach of them.
        NearCounts strong(rx0, ry0, rw, rh);
        std::vector<std::uint8_t> isStrong(static_cast<std::size_t>(rw) * rh, 0);
        for (std::size_t i = 0; i < film.size(); ++i)
            if (std::fabs(fine[i]) > 4 * first)
                isStrong[static_cast<std::size_t>(film[i].second - ry0) * rw + (film[i].first - rx0)] = 1;
        strong.build([&](int x, int y) { return isStrong[static_cast<std::size_t>(y - ry0) * rw + (x - rx0)] != 0; });
        std::vector<float> quiet, coarse;
        quiet.reserve(film.size());
        coarse.reserve(film.size());
        for (std::size_t i = 0; i < film.size(); ++i) {
            const auto [x, y] = film[i];
            if (first > 0 && strong.near(x, y, structureReach)) continue;
            quiet.push_back(fine[i]);
            coarse.push_back(pl.at(pl.lum, x, y) - pl.at(pl.b12, x, y));
        }
        if (quiet.size() <= 16) return first;
        return std::min(madOf(quiet), madOf(coarse));
    });
}

namespace {

// Calls `take(x, y)` for each film pixel of the region where the 3 px box
// mean climbs at most 2 levels a pixel: the film away from the picture's
// edges and lines, its fine texture and grain left in. A line thinner than
// the box mean (a lit filament, a wire, a thread) leaves the mean flat
// across it, a plateau over its width and a few px either side, so the
// slope alone keeps it in, and its residuals, many times the grain's, read
// as a fine spread ten times the film's: a fill beside lit filaments drew
// twice the film's grain from them. Such residuals, far beyond the robust
// fine spread, are left out with everything within the box mean's
// reach of them, as long as most of the film lies beyond that reach: where
// little does, they are the ground's own texture (specks, blades, weave all
// over it), which the fill is to carry.
template <typename Take>
void forFilmAwayFromEdges(const Plane& pl, const Mask& mask, int width, int rx0, int ry0, int rx1, int ry1, Take take) {
    constexpr float kEdgeSlope = 2.0f;     // levels a pixel of the 3 px box mean
    // Times the robust fine spread: beyond what the grain reaches, a
    // photograph's own noise (heavier in its highlights) included.
    constexpr float kLineResidual = 8.0f;
    constexpr int kLineReach = 3;
    // The plane reaches 12 px beyond the region, so the slope's neighbours
    // lie in it except at the picture's own edges.
    const int xa = std::max(rx0, pl.x0 + 1), xb = std::min(rx1, pl.x0 + pl.w - 2);
    const int ya = std::max(ry0, pl.y0 + 1), yb = std::min(ry1, pl.y0 + pl.h - 2);
    if (xa > xb || ya > yb) return;
    const auto film = [&](int x, int y) {
        return !mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    };
    const auto fine = [&](int x, int y) { return pl.at(pl.lum, x, y) - pl.at(pl.b3, x, y); };
    std::vector<std::pair<int, int>> flat;
    std::vector<float> residuals;
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x) {
            if (!film(x, y)) continue;
            residuals.push_back(fine(x, y));
            const float gx = (pl.at(pl.b3, x + 1, y) - pl.at(pl.b3, x - 1, y)) / 2;
            const float gy = (pl.at(pl.b3, x, y + 1) - pl.at(pl.b3, x, y - 1)) / 2;
            if (gx * gx + gy * gy <= kEdgeSlope * kEdgeSlope) flat.emplace_back(x, y);
        }
    if (residuals.empty()) return;
    const float limit = kLineResidual * madOf(residuals);
    NearCounts lines(xa, ya, xb - xa + 1, yb - ya + 1);
    lines.build([&](int x, int y) { return limit > 0 && film(x, y) && std::fabs(fine(x, y)) > limit; });
    std::size_t beyond = 0;
    for (auto [x, y] : flat) beyond += lines.near(x, y, kLineReach) ? 0 : 1;
    const bool leaveLinesOut = 2 * beyond >= flat.size();
    for (auto [x, y] : flat)
        if (!leaveLinesOut || !lines.near(x, y, kLineReach)) take(x, y);
}

}  // namespace

std::vector<FineDetail> fineDetailAwayFromEdges(const Bytes& rgba, int width, int height, const Mask& mask,
                                                const std::vector<int>& indices, const Slot& slot) {
    if (indices.empty() || !sizesHold(rgba, mask, width, height, indices, "finedetail"))
        return std::vector<FineDetail>(indices.size());
    constexpr int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    return perComponent(rgba, width, height, mask, indices, slot, [&](const Plane& pl, int rx0, int ry0, int rx1, int ry1) {
        const auto film = [&](int x, int y) {
            return x >= pl.x0 && y >= pl.y0 && x < pl.x0 + pl.w && y < pl.y0 + pl.h &&
                   !mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        };
        double sum = 0, sum2 = 0, least = 0, all = 0;
        int count = 0, whole = 0;
        forFilmAwayFromEdges(pl, mask, width, rx0, ry0, rx1, ry1, [&](int x, int y) {
            const double f = pl.at(pl.lum, x, y) - pl.at(pl.b3, x, y);
            sum += f;
            sum2 += f * f;
            ++count;
            // The second differences need film on both sides in all four directions.
            float lo = 0, sq = 0;
            for (int k = 0; k < 4; ++k) {
                const int ax = x + dirs[k][0], ay = y + dirs[k][1], bx = x - dirs[k][0], by = y - dirs[k][1];
                if (!film(ax, ay) || !film(bx, by)) return;
                const float d = pl.at(pl.lum, ax, ay) + pl.at(pl.lum, bx, by) - 2 * pl.at(pl.lum, x, y);
                lo = k == 0 ? d * d : std::min(lo, d * d);
                sq += d * d;
            }
            least += lo;
            all += sq / 4;
            ++whole;
        });
        FineDetail d;
        if (count > 16) {
            const double mean = sum / count;
            d.spread = static_cast<float>(std::sqrt(std::max(0.0, sum2 / count - mean * mean)));
        }
        if (whole > 16 && all > 0) d.isotropy = static_cast<float>(least / all);
        return d;
    });
}

namespace {

// Where each entry's existing grain is read: its component, or for a
// sprawling component its 128 px tile of it. A cluster over the sea whose
// fill carried the waves' ripples in part read as grain already there for
// the whole of it, and its fill over the flat water between was given none.
struct GrainGroups {
    std::vector<int> of;                  // group per entry
    std::vector<int> component;           // component per group
    std::vector<std::uint8_t> sprawling;  // per component
    std::size_t count = 0;
};

GrainGroups grainGroups(const Labels& labels, const std::vector<int>& indices, int width, int height) {
    constexpr int kTile = 128;
    const long long tilesX = (width + kTile - 1) / kTile, tiles = tilesX * ((height + kTile - 1) / kTile);
    GrainGroups g;
    g.of.resize(indices.size());
    g.sprawling.resize(labels.boxes.size());
    for (std::size_t k = 0; k < labels.boxes.size(); ++k) g.sprawling[k] = sprawls(labels.boxes[k]);
    std::vector<int> own(labels.boxes.size(), -1);
    std::unordered_map<long long, int> pieces;
    const auto next = [&](int k) {
        g.component.push_back(k);
        return static_cast<int>(g.count++);
    };
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const int k = labels.componentOf[i];
        if (!g.sprawling[static_cast<std::size_t>(k)]) {
            int& slot = own[static_cast<std::size_t>(k)];
            if (slot < 0) slot = next(k);
            g.of[i] = slot;
            continue;
        }
        const int p = indices[i];
        const long long tile = (p / width / kTile) * tilesX + (p % width) / kTile;
        const auto [it, fresh] = pieces.try_emplace(static_cast<long long>(k) * tiles + tile, 0);
        if (fresh) it->second = next(k);
        g.of[i] = it->second;
    }
    return g;
}

}  // namespace

std::vector<float> existingGrainPerComponent(const Bytes& out, int width, int height, const Mask& mask,
                                             const std::vector<int>& indices, const Slot& slot) {
    std::vector<float> result(indices.size(), 0.0f);
    if (indices.empty() || !sizesHold(out, mask, width, height, indices, "existinggrain")) return result;
    const Labels labels = labelComponents(indices, slot, width, mask);
    const GrainGroups groups = grainGroups(labels, indices, width, height);
    std::vector<std::vector<float>> residuals(groups.count), whole(labels.boxes.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const int p = indices[i];
        const int x = p % width, y = p / width;
        float sum = 0.0f;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int xx = std::clamp(x + dx, 0, width - 1), yy = std::clamp(y + dy, 0, height - 1);
                sum += lumaF(out, static_cast<std::size_t>(yy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(xx));
            }
        const float r = lumaF(out, static_cast<std::size_t>(p)) - sum / 49.0f;
        residuals[static_cast<std::size_t>(groups.of[i])].push_back(r);
        const auto k = static_cast<std::size_t>(labels.componentOf[i]);
        if (groups.sprawling[k]) whole[k].push_back(r);
    }
    // A piece too small to read takes its component's reading.
    std::vector<float> sigmaOfComponent(whole.size(), 0.0f), sigmaOf(groups.count, 0.0f);
    for (std::size_t k = 0; k < whole.size(); ++k)
        if (whole[k].size() > 16) sigmaOfComponent[k] = madOf(whole[k]);
    for (std::size_t g = 0; g < groups.count; ++g)
        sigmaOf[g] = residuals[g].size() > 16 ? madOf(residuals[g])
                                              : sigmaOfComponent[static_cast<std::size_t>(groups.component[g])];
    for (std::size_t i = 0; i < indices.size(); ++i) result[i] = sigmaOf[static_cast<std::size_t>(groups.of[i])];
    return result;
}

namespace {

// The spread of pair differences, robustly: a pair across an edge of the
// picture (a tile's border, a sign against the sky) differs by the edge,
// and read as noise it gave every fill coloured speckle of that strength.
// The RMS of the differences within four robust sigmas (the median's, not
// rounded to the 8-bit steps a MAD of small differences falls on), which
// film noise itself seldom leaves.
double robustRms(const std::vector<float>& values) {
    if (values.empty()) return 0.0;
    std::vector<float> size(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) size[i] = std::fabs(values[i]);
    const auto mid = size.begin() + static_cast<std::ptrdiff_t>(size.size() / 2);
    std::nth_element(size.begin(), mid, size.end());
    const double cut = 4.0 * 1.4826 * std::max(static_cast<double>(*mid), 0.5);
    double sum = 0;
    std::size_t kept = 0;
    for (float v : values)
        if (std::fabs(v) <= cut) {
            sum += static_cast<double>(v) * v;
            ++kept;
        }
    return kept ? std::sqrt(sum / static_cast<double>(kept)) : 0.0;
}

}  // namespace

std::array<float, 3> channelNoiseShares(const Bytes& rgba, int width, int height, const Mask& mask,
                                        const std::vector<int>& indices) {
    if (!sizesHold(rgba, mask, width, height, indices, "channelshares")) return {1, 1, 1};
    std::array<std::vector<float>, 3> diffs;
    walkLeftPairs(width, mask, indices, [&](std::size_t a, std::size_t b) {
        for (std::size_t c = 0; c < 3; ++c) diffs[c].push_back(static_cast<float>(rgba[a + c]) - rgba[b + c]);
    });
    if (diffs[0].size() < 64) return {1, 1, 1};
    double s[3];
    for (std::size_t c = 0; c < 3; ++c) s[c] = robustRms(diffs[c]);
    const double m = (s[0] + s[1] + s[2]) / 3;
    if (!(m > 0.001)) return {1, 1, 1};
    std::array<float, 3> shares{};
    for (int c = 0; c < 3; ++c) shares[static_cast<std::size_t>(c)] = static_cast<float>(std::clamp(s[c] / m, 0.5, 2.0));
    return shares;
}

float chromaNoiseSigma(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices) {
    if (!sizesHold(rgba, mask, width, height, indices, "chromanoise")) return 0.0f;
    std::vector<float> diffs;
    walkLeftPairs(width, mask, indices, [&](std::size_t a, std::size_t b) {
        diffs.push_back((static_cast<float>(rgba[a]) - rgba[a + 2]) - (static_cast<float>(rgba[b]) - rgba[b + 2]));
    });
    if (diffs.size() < 32) return 0.0f;
    return static_cast<float>(0.5 * robustRms(diffs));
}

std::vector<std::optional<std::array<float, 3>>> transplantResiduals(const Bytes& rgba, int width, int height,
                                                                     const Mask& mask,
                                                                     const std::vector<int>& indices,
                                                                     const Slot& slot) {
    std::vector<std::optional<std::array<float, 3>>> result(indices.size());
    if (indices.empty() || !sizesHold(rgba, mask, width, height, indices, "transplant")) return result;
    const Labels labels = labelComponents(indices, slot, width, mask);
    const auto offsets = donorOffsets(rgba, width, height, mask, labels.boxes, 0);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const auto& list = offsets[static_cast<std::size_t>(labels.componentOf[i])];
        if (list.empty()) continue;
        const int x = indices[i] % width, y = indices[i] / width;
        const int sx = x + list.front().first, sy = y + list.front().second;
        if (sx < 12 || sx >= width - 12 || sy < 12 || sy >= height - 12) continue;
        double mean[3] = {0, 0, 0};
        int points = 0;
        for (int b = -4; b <= 4; ++b)
            for (int a = -4; a <= 4; ++a) {
                const std::size_t q =
                    static_cast<std::size_t>(sy + 3 * b) * static_cast<std::size_t>(width) + static_cast<std::size_t>(sx + 3 * a);
                if (mask[q]) continue;
                for (int c = 0; c < 3; ++c) mean[c] += rgba[q * 4 + static_cast<std::size_t>(c)];
                ++points;
            }
        if (points <= 8) continue;
        const std::size_t d = (static_cast<std::size_t>(sy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(sx)) * 4;
        std::array<float, 3> r{};
        for (int c = 0; c < 3; ++c)
            r[static_cast<std::size_t>(c)] = static_cast<float>(rgba[d + static_cast<std::size_t>(c)] - mean[c] / points);
        result[i] = r;
    }
    // Only the texture of the donor patch is wanted, not its tone.
    std::vector<std::array<float, 3>> sums(labels.boxes.size(), {0, 0, 0});
    std::vector<int> counts(labels.boxes.size(), 0);
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (result[i]) {
            const std::size_t k = static_cast<std::size_t>(labels.componentOf[i]);
            for (std::size_t c = 0; c < 3; ++c) sums[k][c] += (*result[i])[c];
            ++counts[k];
        }
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (result[i]) {
            const std::size_t k = static_cast<std::size_t>(labels.componentOf[i]);
            for (std::size_t c = 0; c < 3; ++c) (*result[i])[c] -= sums[k][c] / static_cast<float>(counts[k]);
        }
    return result;
}

}  // namespace derodedo::Inpainter
