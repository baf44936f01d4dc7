// Line continuation beyond a stroke: when a hand stroke covers part of a
// scratch or hair, the line usually goes on past the stroke's ends, and a
// model that sees it would draw it straight back through the repair. This
// finds the pixels of the continuing ridge near the stroke (thin pieces
// along the stroke's axis, touching it) so that the model can be shown them
// masked while they are left unwritten.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/PixelToolkit.h"
#include "repair/matching/LineRepair.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace derodedo::Inpainter {
namespace {

struct Axis {
    double lambda = 0, ratio = 1, ax = 1, ay = 0;
};

// Principal axis of a set of points from its second moments (sums or
// means alike: the direction and the ratio do not depend on the scale).
Axis axisOf(double sxx, double syy, double sxy) {
    Axis a;
    a.lambda = (sxx + syy) / 2 + std::sqrt(std::max((sxx + syy) * (sxx + syy) / 4 - (sxx * syy - sxy * sxy), 0.0));
    a.ratio = a.lambda > 0 ? (sxx + syy - a.lambda) / a.lambda : 1;
    double vx = a.lambda - syy, vy = sxy;
    if (std::fabs(sxy) + std::fabs(a.lambda - syy) < 0.000001) {
        vx = sxy;
        vy = a.lambda - sxx;
    }
    const double len = std::sqrt(vx * vx + vy * vy);
    if (len > 0) {
        a.ax = vx / len;
        a.ay = vy / len;
    }
    return a;
}

float medianF(std::vector<float> v) {
    if (v.empty()) return 0;
    const std::size_t k = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

float p99(std::vector<float> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return v[std::min(n - 1, static_cast<std::size_t>(std::floor(0.99 * static_cast<double>(n))))];
}

}  // namespace

std::vector<int> lineContinuationExtras(const Bytes& rgba, int width, int height, const Mask& mask,
                                        const std::vector<int>& indices) {
    const std::size_t npx = detail::pixelCount(width, height);
    if (npx == 0 || rgba.size() != 4 * npx || mask.size() != npx) {
        dlog("lineholdback: REFUSED—buffers do not hold the frame");
        return {};
    }
    const int strokeN = static_cast<int>(indices.size());
    if (strokeN < 40) return {};
    for (int p : indices)
        if (p < 0 || static_cast<std::size_t>(p) >= npx) {
            dlog("lineholdback: REFUSED—stroke pixel outside the frame");
            return {};
        }
    auto refuse = [&](const std::string& reason) {
        dlog("lineholdback: none (" + reason + "), stroke " + std::to_string(strokeN) + " px");
        return std::vector<int>{};
    };

    // 2. The stroke's axis.
    double mx = 0, my = 0;
    int bx0 = width, by0 = height, bx1 = -1, by1 = -1;
    for (int p : indices) {
        const int x = p % width, y = p / width;
        mx += x;
        my += y;
        bx0 = std::min(bx0, x);
        bx1 = std::max(bx1, x);
        by0 = std::min(by0, y);
        by1 = std::max(by1, y);
    }
    mx /= strokeN;
    my /= strokeN;
    double sxx = 0, syy = 0, sxy = 0;
    for (int p : indices) {
        const double dx = p % width - mx, dy = p / width - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const Axis axis = axisOf(sxx, syy, sxy);
    if (axis.lambda <= 0 || axis.ratio >= 0.35) return refuse("no clear axis, " + detail::fmt("%.1f", axis.ratio));

    // 3. The working box.
    const int x0 = std::max(bx0 - 54, 0), x1 = std::min(bx1 + 54, width - 1);
    const int y0 = std::max(by0 - 54, 0), y1 = std::min(by1 + 54, height - 1);
    const int W = x1 - x0 + 1, H = y1 - y0 + 1;
    if (static_cast<long long>(W) * H > 4'000'000) return refuse("box too large");
    const std::size_t cells = static_cast<std::size_t>(W) * H;

    // 4. Planes.
    std::vector<float> lum(cells);
    std::vector<std::uint8_t> hole(cells);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            const std::size_t k = (static_cast<std::size_t>(y0 + y) * width + x0 + x) * 4;
            lum[g] = 0.299f * rgba[k] + 0.587f * rgba[k + 1] + 0.114f * rgba[k + 2];
            hole[g] = mask[static_cast<std::size_t>(y0 + y) * width + x0 + x] ? 1 : 0;
        }
    const std::vector<float> bg = boxBlur(lum, W, H, 5);
    std::vector<float> residual(cells);
    for (std::size_t g = 0; g < cells; ++g) residual[g] = lum[g] - bg[g];

    // 5. Growth distance from the hole (never onto the box's outer border).
    constexpr int kFar = 1 << 20;
    std::vector<int> dist(cells, kFar);
    std::deque<int> queue;
    for (std::size_t g = 0; g < cells; ++g)
        if (hole[g]) {
            dist[g] = 0;
            queue.push_back(static_cast<int>(g));
        }
    while (!queue.empty()) {
        const int g = queue.front();
        queue.pop_front();
        const int x = g % W, y = g / W;
        if (dist[static_cast<std::size_t>(g)] >= 48) continue;
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& q : nb) {
            if (q[0] <= 0 || q[1] <= 0 || q[0] >= W - 1 || q[1] >= H - 1) continue;
            const std::size_t h = static_cast<std::size_t>(q[1]) * W + q[0];
            if (dist[h] != kFar) continue;
            dist[h] = dist[static_cast<std::size_t>(g)] + 1;
            queue.push_back(static_cast<int>(h));
        }
    }

    // 6. Ring polarity.
    double hs = 0, gs = 0;
    long long hn = 0, gn = 0;
    for (std::size_t g = 0; g < cells; ++g) {
        if (hole[g]) {
            hs += lum[g];
            ++hn;
        } else if (dist[g] <= 8) {
            gs += lum[g];
            ++gn;
        }
    }
    if (hn == 0 || gn <= 30) return refuse("no ring");
    const double d = hs / hn - gs / gn;
    int polarity = d > 3 ? 1 : d < -3 ? -1 : 0;

    // 7. Along-axis response.
    auto response = [&](int x, int y) {
        float s = 0;
        for (int k = -2; k <= 2; ++k) {
            const int xx = std::clamp(static_cast<int>(std::round(x + k * axis.ax)), 0, W - 1);
            const int yy = std::clamp(static_cast<int>(std::round(y + k * axis.ay)), 0, H - 1);
            s += residual[static_cast<std::size_t>(yy) * W + xx];
        }
        return s / 5;
    };
    std::vector<float> R(cells, 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            if (dist[g] <= 48) R[g] = response(x, y);
        }

    // 8, 9. Threshold and the hole's own polarity.
    std::vector<float> P, N, G;
    for (std::size_t g = 0; g < cells; ++g) {
        if (dist[g] > 8) continue;
        if (hole[g]) {
            if (R[g] > 0)
                P.push_back(R[g]);
            else
                N.push_back(-R[g]);
        } else {
            G.push_back(std::fabs(R[g]));
        }
    }
    const float X = G.empty() ? 6.0f : std::max(3.7065f * medianF(G), 6.0f);
    if (polarity == 0) {
        const float p = p99(P), q = p99(N);
        if (p > X && 1.5f * q < p)
            polarity = 1;
        else if (q > X && 1.5f * p < q)
            polarity = -1;
    }

    // 10, 11. Candidates and their pieces.
    Mask cand(cells, 0);
    int candidates = 0;
    for (std::size_t g = 0; g < cells; ++g) {
        if (hole[g] || dist[g] > 48) continue;
        const bool hit = polarity == 0 ? std::fabs(R[g]) > X : polarity * R[g] > X;
        if (hit) {
            cand[g] = 1;
            ++candidates;
        }
    }
    const auto pieces = LintRoller::components(std::span<const std::uint8_t>(cand), W, H);
    Mask kept(cells, 0);
    int notTouching = 0, byShape = 0, offAxis = 0;
    for (const auto& piece : pieces) {
        bool touches = false;
        for (int g : piece)
            if (dist[static_cast<std::size_t>(g)] <= 6) {
                touches = true;
                break;
            }
        if (!touches || piece.size() < 4) {
            ++notTouching;
            continue;
        }
        const double cnt = static_cast<double>(piece.size());
        double px = 0, py = 0;
        for (int g : piece) {
            px += g % W;
            py += g / W;
        }
        px /= cnt;
        py /= cnt;
        double qxx = 0, qyy = 0, qxy = 0;
        for (int g : piece) {
            const double dx = g % W - px, dy = g / W - py;
            qxx += dx * dx;
            qyy += dy * dy;
            qxy += dx * dy;
        }
        qxx /= cnt;
        qyy /= cnt;
        qxy /= cnt;
        const double half = (qxx + qyy) / 2, root = std::sqrt(((qxx - qyy) / 2) * ((qxx - qyy) / 2) + qxy * qxy);
        const double l1 = half + root, l2 = std::max(half - root, 0.0);
        if (!(4 * std::sqrt(l1) >= 8 && 4 * std::sqrt(l2) <= 6)) {
            ++byShape;
            continue;
        }
        const Axis e = axisOf(qxx, qyy, qxy);
        if (std::fabs(axis.ax * e.ax + axis.ay * e.ay) < 0.77) {
            ++offAxis;
            continue;
        }
        for (int g : piece) kept[static_cast<std::size_t>(g)] = 1;
    }

    // 12. The skirt around the kept pieces.
    int skirt = 3;
    if (auto v = envValue("DERODEDO_HOLDBACK_SKIRT"))
        if (auto parsed = parseIntegerText(*v)) skirt = static_cast<int>(std::clamp<std::int64_t>(*parsed, 1, 1000));
    Mask grown = kept;
    for (int step = 0; step < skirt; ++step) {
        const Mask before = grown;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t g = static_cast<std::size_t>(y) * W + x;
                if (before[g]) continue;
                if ((x > 0 && before[g - 1]) || (x < W - 1 && before[g + 1]) ||
                    (y > 0 && before[g - static_cast<std::size_t>(W)]) ||
                    (y < H - 1 && before[g + static_cast<std::size_t>(W)]))
                    grown[g] = 1;
            }
    }
    std::vector<int> extras;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            if (grown[g] && !hole[g]) extras.push_back((y0 + y) * width + x0 + x);
        }
    if (extras.size() > 3 * static_cast<std::size_t>(strokeN))
        return refuse(std::to_string(extras.size()) + " px is absurd");
    if (extras.empty())
        return refuse("no ridge of polarity " + std::to_string(polarity) + " kept: " + std::to_string(candidates) +
                      " candidate px in " + std::to_string(pieces.size()) + " piece(s), threshold " +
                      detail::fmt("%.1f", X) + ", dropped " + std::to_string(notTouching) + " not touching, " +
                      std::to_string(byShape) + " by shape, " + std::to_string(offAxis) + " off axis");
    return extras;
}

}  // namespace derodedo::Inpainter
