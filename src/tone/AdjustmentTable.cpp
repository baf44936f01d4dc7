/*
 * Turns a tone state into three lookup tables by sending each of the 256 input levels through one
 * chain of scalar steps. Four curve objects are built first. A single grey value then runs up to
 * the master curve and splits into red, green and blue only after it. Each step works on the
 * previous one's result, so reordering them changes the picture.
 */
#include "tone/AdjustmentTable.h"

#include <algorithm>
#include <cmath>

namespace derodedo {
namespace {

float clamp01(float x) { return x > 0 ? (x < 1 ? x : 1) : 0; }  // NaN gives 0

// A monotone cubic (Fritsch–Carlson) through the points, sorted by x; fewer
// than two points is the identity. Built once, evaluated per table entry.
class ToneCurve {
public:
    explicit ToneCurve(const AdjustmentState::Curve* points) {
        if (!points || points->size() < 2) return;
        pts_ = *points;
        // Stable, so points sharing an x keep the order they were given in.
        std::stable_sort(pts_.begin(), pts_.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
        const std::size_t n = pts_.size();
        std::vector<float> d(n - 1);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const float dx = pts_[i + 1].x - pts_[i].x;
            // Points at nearly the same x get slope 0 instead of a division by almost nothing.
            d[i] = dx > 0.000001f ? (pts_[i + 1].y - pts_[i].y) / dx : 0;
        }
        m_.assign(n, 0);
        m_[0] = d[0];
        m_[n - 1] = d[n - 2];
        for (std::size_t i = 1; i + 1 < n; ++i) m_[i] = (d[i - 1] + d[i]) / 2;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            // Zero tangents at both ends keep a flat segment flat, and the division by d[i] below
            // is avoided.
            if (std::fabs(d[i]) < 0.0000001f) {
                m_[i] = 0;
                m_[i + 1] = 0;
                continue;
            }
            const float a = m_[i] / d[i], b = m_[i + 1] / d[i];
            const float s = a * a + b * b;
            // Limits the tangent ratios to a circle of radius 3: a = b = 3 gives s = 18, t ≈ 0.71
            // and tangents of about 2.12 times the slope. The next segment starts from the tangent
            // changed here.
            if (s > 9) {
                const float t = 3 / std::sqrt(s);
                m_[i] = t * a * d[i];
                m_[i + 1] = t * b * d[i];
            }
        }
    }

    float operator()(float x) const {
        if (pts_.empty()) return x;
        const std::size_t n = pts_.size();
        if (x <= pts_[0].x) return pts_[0].y;
        if (x >= pts_[n - 1].x) return pts_[n - 1].y;
        std::size_t i = 0;
        while (i + 2 < n && !(x <= pts_[i + 1].x)) ++i;
        const float h = pts_[i + 1].x - pts_[i].x;
        if (h <= 0.000001f) return pts_[i].y;
        const float t = (x - pts_[i].x) / h;
        const float t2 = t * t, t3 = t2 * t;
        // Hermite form; tangents are slopes per unit of x, hence the factor h. Points (0, 0) and
        // (1, 1) at x = 0.25 give 0.1406 + 0.1563 − 0.0469 = 0.25.
        const float v = pts_[i].y * (2 * t3 - 3 * t2 + 1) + h * (t3 - 2 * t2 + t) * m_[i] +
                        pts_[i + 1].y * (3 * t2 - 2 * t3) + h * (t3 - t2) * m_[i + 1];
        return clamp01(v);
    }

private:
    AdjustmentState::Curve pts_;
    std::vector<float> m_;
};

// Index 0 is the master curve, 1 to 3 are red, green and blue; a missing one gives null and so the
// identity.
const AdjustmentState::Curve* curveAt(const AdjustmentState& s, std::size_t i) {
    return i < s.curves.size() ? &s.curves[i] : nullptr;
}

float level(float x) {
    const float v = x * 255;
    return v > 0 ? (v < 255 ? v : 255) : 0;
}

std::uint8_t entry(float level) { return static_cast<std::uint8_t>(std::round(level)); }

}  // namespace

AdjustmentTable::AdjustmentTable(const AdjustmentState& s) : isIdentity(s.isIdentity()) {
    const ToneCurve master(curveAt(s, 0)), red(curveAt(s, 1)), green(curveAt(s, 2)), blue(curveAt(s, 3));
    const float bp = s.blackPoint / 255, wp = s.whitePoint / 255;
    const float c = s.contrast / 100, w = s.whites / 100, k = s.blacks / 100;
    const float gain = std::pow(2.0f, s.exposure);
    const float invGamma = 1 / s.gamma;
    const float invDisplay = 1 / 2.2f;
    for (int v = 0; v < 256; ++v) {
        float x = static_cast<float>(v) / 255;
        // Black 51 and white 204 take level 102 to (0.4 − 0.2) / 0.6 ≈ 0.33. Equal or crossed
        // points skip the stretch, which would divide by zero or invert.
        if (bp < wp) x = (x - bp) / (wp - bp);
        x = clamp01(x);
        if (s.gamma > 0 && s.gamma != 1) x = clamp01(std::pow(x, invGamma));
        // The gain acts on approximately linear light: at +1, level 128 becomes about 175, not
        // 256.
        if (s.exposure != 0) {
            x = std::pow(x, 2.2f);
            x = clamp01(gain * x);
            x = std::pow(x, invDisplay);
        }
        // Positive contrast blends towards a smoothstep, negative towards 0.5x + 0.25; both leave
        // 0.5 in place.
        if (c > 0) x = x + c * (x * x * (3 - 2 * x) - x);
        else if (c < 0) x = x - c * (0.5f * x + 0.25f - x);
        if (w != 0) x = x + 0.33f * w * x * x * x;
        if (k != 0) {
            const float u = 1 - x;
            x = x + 0.33f * k * u * u * u;
        }
        const float m = master(clamp01(x));
        const float ri = s.warmth != 0 ? m * (1 + 0.002f * s.warmth) : m;
        const float gi = s.tint != 0 ? m * (1 - 0.002f * s.tint) : m;
        const float bi = s.warmth != 0 ? m * (1 - 0.002f * s.warmth) : m;
        fineR[v] = level(red(clamp01(ri)));
        fineG[v] = level(green(clamp01(gi)));
        fineB[v] = level(blue(clamp01(bi)));
        r[v] = entry(fineR[v]);
        g[v] = entry(fineG[v]);
        b[v] = entry(fineB[v]);
    }
}

std::vector<double> AdjustmentTable::sampleCurve(const AdjustmentState::Curve& points, std::size_t steps) {
    std::vector<double> out;
    out.reserve(steps);
    const ToneCurve curve(&points);
    // A single step would divide 0 by 0; the divisor 1 samples the curve at 0.
    const float last = steps > 1 ? static_cast<float>(steps - 1) : 1;
    for (std::size_t i = 0; i < steps; ++i) out.push_back(curve(static_cast<float>(i) / last));
    return out;
}

}  // namespace derodedo
