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
#include <optional>
#include <string>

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

// "lineholdback: none (reason), stroke N px" and no extras.
std::vector<int> refuse(const std::string& reason, int strokeN) {
    dlog("lineholdback: none (" + reason + "), stroke " + std::to_string(strokeN) + " px");
    return {};
}

// The stroke's principal axis and bounding box.
struct Stroke {
    Axis axis;
    int bx0 = 0, by0 = 0, bx1 = -1, by1 = -1;
};

Stroke strokeAxis(const std::vector<int>& indices, int width, int height) {
    const int strokeN = static_cast<int>(indices.size());
    Stroke st;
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
    st.axis = axisOf(sxx, syy, sxy);
    st.bx0 = bx0;
    st.by0 = by0;
    st.bx1 = bx1;
    st.by1 = by1;
    return st;
}

// The working box (the stroke's box widened by 54) and its planes: luma,
// hole flags, the residual against a box blur, and the growth distance
// from the hole.
struct WorkBox {
    int x0 = 0, y0 = 0, W = 0, H = 0;
    std::size_t cells = 0;
    std::vector<float> lum, residual;
    std::vector<std::uint8_t> hole;
    std::vector<int> dist;
};

constexpr int kFar = 1 << 20;

void boxPlanes(const Bytes& rgba, const Mask& mask, int width, WorkBox& b) {
    const int W = b.W, H = b.H;
    b.lum.resize(b.cells);
    b.hole.resize(b.cells);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            const std::size_t k = (static_cast<std::size_t>(b.y0 + y) * width + b.x0 + x) * 4;
            b.lum[g] = 0.299f * rgba[k] + 0.587f * rgba[k + 1] + 0.114f * rgba[k + 2];
            b.hole[g] = mask[static_cast<std::size_t>(b.y0 + y) * width + b.x0 + x] ? 1 : 0;
        }
    const std::vector<float> bg = boxBlur(b.lum, W, H, 5);
    b.residual.resize(b.cells);
    for (std::size_t g = 0; g < b.cells; ++g) b.residual[g] = b.lum[g] - bg[g];
}

// Growth distance from the hole, up to 48 steps (never onto the box's
// outer border).
void growthDistance(WorkBox& b) {
    const int W = b.W, H = b.H;
    std::vector<int>& dist = b.dist;
    dist.assign(b.cells, kFar);
    std::deque<int> queue;
    for (std::size_t g = 0; g < b.cells; ++g)
        if (b.hole[g]) {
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
}

// Whether the hole is lighter (+1) or darker (-1) than its ring, or
// neither (0); none without a ring to compare.
std::optional<int> ringPolarity(const WorkBox& b) {
    double hs = 0, gs = 0;
    long long hn = 0, gn = 0;
    for (std::size_t g = 0; g < b.cells; ++g) {
        if (b.hole[g]) {
            hs += b.lum[g];
            ++hn;
        } else if (b.dist[g] <= 8) {
            gs += b.lum[g];
            ++gn;
        }
    }
    if (hn == 0 || gn <= 30) return std::nullopt;
    const double d = hs / hn - gs / gn;
    return d > 3 ? 1 : d < -3 ? -1 : 0;
}

// The mean residual over five points along the stroke's axis, in the
// reach zone.
std::vector<float> alongAxisResponse(const WorkBox& b, const Axis& axis) {
    const int W = b.W, H = b.H;
    auto response = [&](int x, int y) {
        float s = 0;
        for (int k = -2; k <= 2; ++k) {
            const int xx = std::clamp(static_cast<int>(std::round(x + k * axis.ax)), 0, W - 1);
            const int yy = std::clamp(static_cast<int>(std::round(y + k * axis.ay)), 0, H - 1);
            s += b.residual[static_cast<std::size_t>(yy) * W + xx];
        }
        return s / 5;
    };
    std::vector<float> R(b.cells, 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            if (b.dist[g] <= 48) R[g] = response(x, y);
        }
    return R;
}

// The threshold from the ring's responses; a ring without polarity takes
// the hole's own when its light or dark responses clearly dominate.
float thresholdAndPolarity(const WorkBox& b, const std::vector<float>& R, int& polarity) {
    std::vector<float> P, N, G;
    for (std::size_t g = 0; g < b.cells; ++g) {
        if (b.dist[g] > 8) continue;
        if (b.hole[g]) {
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
    return X;
}

// The candidate ridge pieces and those kept: touching the stroke, long and
// thin, and along its axis.
struct KeptPieces {
    Mask kept;
    int candidates = 0;
    std::size_t pieces = 0;
    int notTouching = 0, byShape = 0, offAxis = 0;
};

KeptPieces keepRidgePieces(const WorkBox& b, const std::vector<float>& R, float X, int polarity, const Axis& axis) {
    const int W = b.W, H = b.H;
    KeptPieces kp;
    Mask cand(b.cells, 0);
    for (std::size_t g = 0; g < b.cells; ++g) {
        if (b.hole[g] || b.dist[g] > 48) continue;
        const bool hit = polarity == 0 ? std::fabs(R[g]) > X : polarity * R[g] > X;
        if (hit) {
            cand[g] = 1;
            ++kp.candidates;
        }
    }
    const auto pieces = LintRoller::components(std::span<const std::uint8_t>(cand), W, H);
    kp.pieces = pieces.size();
    kp.kept.assign(b.cells, 0);
    for (const auto& piece : pieces) {
        bool touches = false;
        for (int g : piece)
            if (b.dist[static_cast<std::size_t>(g)] <= 6) {
                touches = true;
                break;
            }
        if (!touches || piece.size() < 4) {
            ++kp.notTouching;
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
            ++kp.byShape;
            continue;
        }
        const Axis e = axisOf(qxx, qyy, qxy);
        if (std::fabs(axis.ax * e.ax + axis.ay * e.ay) < 0.77) {
            ++kp.offAxis;
            continue;
        }
        for (int g : piece) kp.kept[static_cast<std::size_t>(g)] = 1;
    }
    return kp;
}

// The kept pieces grown by the skirt (4-neighbour steps, onto the box
// border too).
Mask skirtAround(const Mask& kept, int W, int H) {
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
    return grown;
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

    // 2. The stroke's axis.
    const Stroke stroke = strokeAxis(indices, width, height);
    const Axis& axis = stroke.axis;
    if (axis.lambda <= 0 || axis.ratio >= 0.35)
        return refuse("no clear axis, " + detail::fmt("%.1f", axis.ratio), strokeN);

    // 3 … 5. The working box, its planes and the distance zones.
    WorkBox b;
    b.x0 = std::max(stroke.bx0 - 54, 0);
    const int x1 = std::min(stroke.bx1 + 54, width - 1);
    b.y0 = std::max(stroke.by0 - 54, 0);
    const int y1 = std::min(stroke.by1 + 54, height - 1);
    b.W = x1 - b.x0 + 1;
    b.H = y1 - b.y0 + 1;
    if (static_cast<long long>(b.W) * b.H > 4'000'000) return refuse("box too large", strokeN);
    b.cells = static_cast<std::size_t>(b.W) * b.H;
    boxPlanes(rgba, mask, width, b);
    growthDistance(b);

    // 6 … 9. Polarity, the along-axis response and its threshold.
    const std::optional<int> ring = ringPolarity(b);
    if (!ring) return refuse("no ring", strokeN);
    int polarity = *ring;
    const std::vector<float> R = alongAxisResponse(b, axis);
    const float X = thresholdAndPolarity(b, R, polarity);

    // 10 … 13. The kept ridge pieces, their skirt, and the extras.
    const KeptPieces kp = keepRidgePieces(b, R, X, polarity, axis);
    const Mask grown = skirtAround(kp.kept, b.W, b.H);
    std::vector<int> extras;
    for (int y = 0; y < b.H; ++y)
        for (int x = 0; x < b.W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * b.W + x;
            if (grown[g] && !b.hole[g]) extras.push_back((b.y0 + y) * width + b.x0 + x);
        }
    if (extras.size() > 3 * static_cast<std::size_t>(strokeN))
        return refuse(std::to_string(extras.size()) + " px is absurd", strokeN);
    if (extras.empty())
        return refuse("no ridge of polarity " + std::to_string(polarity) + " kept: " + std::to_string(kp.candidates) +
                          " candidate px in " + std::to_string(kp.pieces) + " piece(s), threshold " +
                          detail::fmt("%.1f", X) + ", dropped " + std::to_string(kp.notTouching) + " not touching, " +
                          std::to_string(kp.byShape) + " by shape, " + std::to_string(kp.offAxis) + " off axis",
                      strokeN);
    return extras;
}

}  // namespace derodedo::Inpainter
