// The copy of a judged hole: aligned on the film round it, bent across the
// edges that enter it.

#include "repair/fills/HoleClone.h"

#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <vector>

namespace derodedo::Inpainter {
namespace {

// How far the copy's move is aligned, how far a pixel is bent past it, and
// the ring of film round the hole both are read on.
constexpr int kReach = 3, kBend = 4, kRing = 3;
// How far across the run an edge's ask reaches (the σ of its weight, px): a
// band's lower edge, straight, must not take the bend its wavy upper edge
// asks 18 px above it.
constexpr double kAcross = 2.0;
// Two sources across the bend this far apart in luma lie on an edge, and the
// copy takes both in their shares; elsewhere it takes the nearer whole, so
// the grain is copied, not averaged.
constexpr double kEdgeStep = 16.0;
// A ring pixel's ask counts only where a move either way costs it more than
// its own best match and this many times the ring's typical one: on plain
// grain no pixel came near 4 times, at a band's edges 100 times or more.
constexpr double kClearRise = 16.0;

struct Ring {
    std::vector<int> pixels;
    // The hole's pixels within the box round it and the ring.
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<std::uint8_t> inHole;
    bool holds(int x, int y) const {
        const int u = x - x0, v = y - y0;
        return u >= 0 && v >= 0 && u < w && v < h && inHole[static_cast<std::size_t>(v) * w + u];
    }
};

// The film within 3 px of the hole: unmarked pixels inside the image.
Ring ringRound(const HoleCloneInput& in) {
    const Box b = pixelBox(in.hole, in.width, in.height);
    Ring r;
    r.x0 = b.x0 - kRing - 1, r.y0 = b.y0 - kRing - 1;
    r.w = b.x1 - b.x0 + 1 + 2 * kRing + 2, r.h = b.y1 - b.y0 + 1 + 2 * kRing + 2;
    r.inHole.assign(static_cast<std::size_t>(r.w) * r.h, 0);
    for (int p : in.hole) r.inHole[static_cast<std::size_t>(p / in.width - r.y0) * r.w + p % in.width - r.x0] = 1;
    for (int y = 1; y + 1 < r.h; ++y)
        for (int x = 1; x + 1 < r.w; ++x) {
            const int ix = r.x0 + x, iy = r.y0 + y;
            if (r.inHole[static_cast<std::size_t>(y) * r.w + x]) continue;
            if (ix < 0 || iy < 0 || ix >= in.width || iy >= in.height) continue;
            if (in.mask[static_cast<std::size_t>(iy) * in.width + ix]) continue;
            bool near = false;
            for (int v = std::max(y - kRing, 0); v <= std::min(y + kRing, r.h - 1) && !near; ++v)
                for (int u = std::max(x - kRing, 0); u <= std::min(x + kRing, r.w - 1) && !near; ++u)
                    near = r.inHole[static_cast<std::size_t>(v) * r.w + u] != 0;
            if (near) r.pixels.push_back(iy * in.width + ix);
        }
    return r;
}

double squaredOff(const Bytes& rgba, std::size_t a, std::size_t b) {
    double s = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double d = rgba[a * 4 + k] - rgba[b * 4 + k];
        s += d * d;
    }
    return s;
}

// The move within kReach of `from` whose copy of the ring matches the ring
// best: an edge that curves gently lands a pixel or two off one move away.
std::array<int, 2> alignedMove(const HoleCloneInput& in, const Ring& ring) {
    std::array<int, 2> best = in.from;
    double bestCost = -1;
    for (int ey = -kReach; ey <= kReach; ++ey)
        for (int ex = -kReach; ex <= kReach; ++ex) {
            const int dx = in.from[0] + ex, dy = in.from[1] + ey;
            if (!movedOntoClearFilm(in.hole, dx, dy, in.width, in.height, in.mask, 1)) continue;
            double cost = 0;
            for (int p : ring.pixels) {
                const int x = p % in.width + dx, y = p / in.width + dy;
                if (x < 0 || y < 0 || x >= in.width || y >= in.height) {
                    cost = -1;
                    break;
                }
                cost += squaredOff(in.rgba, static_cast<std::size_t>(p), static_cast<std::size_t>(y) * in.width + x);
            }
            if (cost < 0) continue;
            if (bestCost < 0 || cost < bestCost) bestCost = cost, best = {dx, dy};
        }
    return best;
}

// What one ring pixel asks of the bend: the shift across the run that makes
// the copy of the film's 3 × 3 px round it meet that film, and how sharply
// it asks (how much the copy's mismatch rises a pixel either way: about
// nothing on flat film, where every shift copies the same, and a pixel or
// two beside an edge, where the shifts near the best copy the same).
struct Ask {
    int x = 0, y = 0;
    double shift = 0;
    double best = 0, sharpness = 0;
};

std::vector<Ask> asksOfRing(const HoleCloneInput& in, const Ring& ring, std::array<int, 2> move,
                            std::array<int, 2> across) {
    std::vector<Ask> asks;
    asks.reserve(ring.pixels.size());
    for (int p : ring.pixels) {
        const int x = p % in.width, y = p / in.width;
        std::array<double, 2 * kBend + 1> cost{};
        bool whole = true;
        for (int e = -kBend; e <= kBend && whole; ++e) {
            double c = 0;
            for (int v = y - 1; v <= y + 1 && whole; ++v)
                for (int u = x - 1; u <= x + 1; ++u) {
                    if (u < 0 || v < 0 || u >= in.width || v >= in.height || ring.holds(u, v)) continue;
                    if (in.mask[static_cast<std::size_t>(v) * in.width + u]) continue;
                    const int su = u + move[0] + e * across[0], sv = v + move[1] + e * across[1];
                    if (su < 0 || sv < 0 || su >= in.width || sv >= in.height) {
                        whole = false;
                        break;
                    }
                    c += squaredOff(in.rgba, static_cast<std::size_t>(v) * in.width + u,
                                    static_cast<std::size_t>(sv) * in.width + su);
                }
            cost[static_cast<std::size_t>(e + kBend)] = c;
        }
        if (!whole) continue;
        const auto least = std::min_element(cost.begin(), cost.end());
        const std::size_t at = static_cast<std::size_t>(least - cost.begin());
        // How sharply: the least rise one pixel either way.
        double rise = std::numeric_limits<double>::max();
        if (at > 0) rise = cost[at - 1] - cost[at];
        if (at + 1 < cost.size()) rise = std::min(rise, cost[at + 1] - cost[at]);
        // The least cost's place to a fraction of a pixel, from the parabola
        // through it and its neighbours.
        double shift = static_cast<double>(at) - kBend;
        if (at > 0 && at + 1 < cost.size()) {
            const double curve = cost[at - 1] - 2 * cost[at] + cost[at + 1];
            if (curve > 0) shift += std::clamp((cost[at - 1] - cost[at + 1]) / (2 * curve), -0.5, 0.5);
        }
        asks.push_back({x, y, shift, *least, rise});
    }
    return asks;
}

// The ring pixels that ask clearly: sharper than their best copy's own
// mismatch and than 16 times the ring's typical best mismatch (the grain's:
// on plain grainy film no ring pixel's rise came to 4 times it, at a hill's
// edge every one to 100 times or more).
std::vector<Ask> clearAsks(std::vector<Ask> asks) {
    if (asks.empty()) return asks;
    std::vector<double> best;
    best.reserve(asks.size());
    for (const Ask& a : asks) best.push_back(a.best);
    std::nth_element(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(best.size() / 2), best.end());
    const double grain = best[best.size() / 2];
    std::erase_if(asks, [&](const Ask& a) { return !(a.sharpness > std::max(a.best, kClearRise * grain)); });
    return asks;
}

// The bend a hole pixel takes: on each side of it along the run, the shift
// the asks there make (each the more as it lies nearer, across the run
// above all: an edge's shift is its own), then the two sides' shifts met
// linearly between them, so that an edge entering at one shift and leaving
// at another runs evenly from one to the other, however many pixels of each
// end ask.
// `acrossWeight[d]` is the weight of an ask d px across the run.
double bendAt(const std::vector<Ask>& asks, int x, int y, bool alongX, const std::vector<double>& acrossWeight) {
    std::array<double, 2> sum{}, weight{}, reach{};
    for (const Ask& a : asks) {
        const int along = alongX ? x - a.x : y - a.y, off = std::abs(alongX ? y - a.y : x - a.x);
        if (static_cast<std::size_t>(off) >= acrossWeight.size()) continue;
        const std::size_t side = along < 0 ? 0 : 1;
        const double near = std::abs(along) + 1;
        const double w = a.sharpness * acrossWeight[static_cast<std::size_t>(off)] / (near * near);
        sum[side] += w * a.shift;
        reach[side] += w * near;
        weight[side] += w;
    }
    const bool left = weight[0] > 1e-300, right = weight[1] > 1e-300;
    if (!left && !right) return 0;
    if (!left || !right) return left ? sum[0] / weight[0] : sum[1] / weight[1];
    const double dl = reach[0] / weight[0], dr = reach[1] / weight[1];
    return (sum[0] / weight[0] * dr + sum[1] / weight[1] * dl) / (dl + dr);
}

}  // namespace

bool movedOntoClearFilm(const std::vector<int>& pixels, int dx, int dy, int width, int height, const Mask& mask,
                        int clear) {
    for (int p : pixels) {
        const int x = p % width + dx, y = p / width + dy;
        if (x < clear || y < clear || x >= width - clear || y >= height - clear) return false;
        if (mask[static_cast<std::size_t>(y) * width + x]) return false;
    }
    for (int p : pixels) {
        const int x = p % width + dx, y = p / width + dy;
        for (int v = y - clear; v <= y + clear; ++v) {
            const std::uint8_t* row = mask.data() + static_cast<std::size_t>(v) * width;
            for (int u = x - clear; u <= x + clear; ++u)
                if (row[u]) return false;
        }
    }
    return true;
}

HoleCopy holeCopy(const HoleCloneInput& in) {
    const Ring ring = ringRound(in);
    HoleCopy copy;
    copy.move = alignedMove(in, ring);
    const int shift = copy.move[1] * in.width + copy.move[0];
    copy.sources.reserve(in.hole.size());
    for (int p : in.hole) copy.sources.push_back(p + shift);
    copy.seconds = copy.sources;
    copy.shares.assign(in.hole.size(), 0.0f);
    // Rows bend when the edges run along x, columns when they run along y.
    const bool alongX = std::fabs(in.run[0]) >= std::fabs(in.run[1]);
    const std::array<int, 2> across = alongX ? std::array<int, 2>{0, 1} : std::array<int, 2>{1, 0};
    const std::vector<Ask> asks = clearAsks(asksOfRing(in, ring, copy.move, across));
    if (std::none_of(asks.begin(), asks.end(), [](const Ask& a) { return std::fabs(a.shift) >= 0.25; })) return copy;
    std::vector<int> bent(in.hole.size()), seconds(in.hole.size());
    std::vector<float> shares(in.hole.size(), 0.0f);
    int count = 0;
    const auto luma = [&](int s) {
        const std::size_t q = static_cast<std::size_t>(s) * 4;
        return 0.299 * in.rgba[q] + 0.587 * in.rgba[q + 1] + 0.114 * in.rgba[q + 2];
    };
    // Past 60 px across, an ask's weight would fall below a double's reach.
    std::vector<double> acrossWeight(60);
    for (std::size_t d = 0; d < acrossWeight.size(); ++d)
        acrossWeight[d] = std::exp(-static_cast<double>(d * d) / (2 * kAcross * kAcross));
    for (std::size_t i = 0; i < in.hole.size(); ++i) {
        const int x = in.hole[i] % in.width, y = in.hole[i] / in.width;
        const double e = bendAt(asks, x, y, alongX, acrossWeight);
        const int lo = static_cast<int>(std::floor(e));
        int source[2];
        for (int j = 0; j < 2; ++j) {
            const int sx = x + copy.move[0] + (lo + j) * across[0], sy = y + copy.move[1] + (lo + j) * across[1];
            if (sx < 0 || sy < 0 || sx >= in.width || sy >= in.height) return copy;
            source[j] = sy * in.width + sx;
            if (in.mask[static_cast<std::size_t>(source[j])]) return copy;
        }
        const double share = e - lo;
        if (std::fabs(luma(source[0]) - luma(source[1])) >= kEdgeStep) {
            bent[i] = source[0], seconds[i] = source[1], shares[i] = static_cast<float>(share);
        } else {
            bent[i] = seconds[i] = source[share >= 0.5 ? 1 : 0];
        }
        count += bent[i] != copy.sources[i] || shares[i] > 0;
    }
    copy.seconds = std::move(seconds);
    copy.shares = std::move(shares);
    copy.sources = std::move(bent);
    copy.bent = count;
    return copy;
}

}  // namespace derodedo::Inpainter
