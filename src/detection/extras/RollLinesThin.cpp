// Removal of one thin line on one frame: find where the line lies on this
// frame, make sure it runs along the whole frame, measure its width and
// cross-section, follow it, and subtract a smooth, median-filtered shape so
// the film's own grain inside the line stays.

#include "detection/extras/RollLines.h"
#include "detection/extras/RollLinesDetail.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace derodedo::RollLines {

using detail::format;
using detail::quickMedian;

namespace {

// Median over a window of 41 positions (t - 20 ... t + 20, ends repeated) of
// every position of one sequence, by keeping the window sorted.
void slidingMedian41(const float* in, std::size_t inStride, float* out, std::size_t outStride, int L) {
    constexpr int R = 20, W = 41;
    std::array<float, W> win;
    auto value = [&](int t) { return in[std::size_t(std::clamp(t, 0, L - 1)) * inStride]; };
    for (int k = 0; k < W; ++k) win[std::size_t(k)] = value(k - R);
    std::sort(win.begin(), win.end());
    for (int t = 0; t < L; ++t) {
        out[std::size_t(t) * outStride] = win[R];
        if (t + 1 == L) break;
        const float leaving = value(t - R), entering = value(t + R + 1);
        if (leaving == entering) continue;
        // Remove one copy of the leaving value, then insert the entering one.
        auto it = std::lower_bound(win.begin(), win.end(), leaving);
        std::move(it + 1, win.end(), it);
        auto last = win.end() - 1;
        auto pos = std::upper_bound(win.begin(), last, entering);
        std::move_backward(pos, last, win.end());
        *pos = entering;
    }
}

// One thin line on one frame, as it is measured.
struct ThinLine {
    Frame& frame;
    Axis axis;
    int N;  // extent across the lines
    int L;  // length along them
    int at;
    std::string name;        // the log lines' head
    std::vector<float> buf;  // scratch for the medians
    float best = 0;          // the peak of the high-passed cross profile
    int C = -1;              // the line's centre on this frame
    int half = 3;
    std::vector<int> track;  // the line's position at every along position

    ThinLine(Frame& frame, const Thin& thin)
        : frame(frame), axis(thin.axis), N(detail::across(frame, thin.axis)), L(detail::alongLength(frame, thin.axis)),
          at(thin.at), name("rolllines: thin ~" + std::to_string(thin.at)) {}

    float sample(int p, int t, int c) const { return frame.at(axis, p, t, c); }
    // Contrast against the lines 13 positions either side.
    float contrast(int t, int c) const {
        return sample(C, t, c) - (sample(C - 13, t, c) + sample(C + 13, t, c)) / 2;
    }
};

// The cross profile over the search window and its high pass.
std::vector<float> highPassedProfile(ThinLine& l, int lo, int hi) {
    std::vector<float> cross(std::size_t(hi - lo + 1) * 3);
    for (int p = lo; p <= hi; ++p)
        for (int c = 0; c < 3; ++c) {
            l.buf.clear();
            for (int t = 0; t < l.L; t += 2) l.buf.push_back(l.sample(p, t, c));
            cross[std::size_t(p - lo) * 3 + std::size_t(c)] = quickMedian(l.buf);
        }
    return highPass(cross, 9);
}

// The centre: the strongest peak near where the line is expected; false
// (after its line) when none is strong enough.
bool findPeak(ThinLine& l, const std::vector<float>& hp, int radius, int lo, int hi, float minStrength) {
    for (int k = std::max(l.at - radius, lo); k <= std::min(l.at + radius, hi); ++k) {
        const std::size_t b = std::size_t(k - lo) * 3;
        const float Wk = std::max({std::fabs(hp[b]), std::fabs(hp[b + 1]), std::fabs(hp[b + 2])});
        if (Wk > l.best) {
            l.best = Wk;
            l.C = k;
        }
    }
    if (l.C < 0 || !(l.best >= minStrength)) {
        dlog(l.name + " not found on this frame (best " + format("%.1f", double(l.best)) + ")");
        return false;
    }
    return true;
}

// The channel in which the line stands out most.
int strongestChannel(ThinLine& l) {
    int channel = 0;
    float channelMed = 0;
    for (int c = 0; c < 3; ++c) {
        l.buf.clear();
        for (int t = 0; t < l.L; t += 8) l.buf.push_back(l.contrast(t, c));
        const float m = quickMedian(l.buf);
        if (c == 0 || std::fabs(m) > std::fabs(channelMed)) {
            channelMed = m;
            channel = c;
        }
    }
    return channel;
}

// Consistency along the frame: false (after its line) when the line is
// strong on too few of 16 segments to be a line and not picture.
bool runsAlongFrame(ThinLine& l, int channel) {
    const int L = l.L;
    int positive = 0, negative = 0, strong = 0;
    for (int i = 0; i < 16; ++i) {
        const int s = i * L / 16;
        const int e = std::max((i + 1) * L / 16, s + 1);
        l.buf.clear();
        for (int t = s; t < e; t += 4) l.buf.push_back(l.contrast(t, channel));
        const float m = quickMedian(l.buf);
        if (m > 0) ++positive;
        if (m < 0) ++negative;
        if (std::fabs(m) >= 0.5f) ++strong;
    }
    if (strong < 9) {
        dlog(l.name + " at " + std::to_string(l.C) + " is not a line along the frame (" +
             std::to_string(std::max(positive, negative)) + "/16 one sign, " + std::to_string(strong) +
             " strong); left alone");
        return false;
    }
    dlog(l.name + " at " + std::to_string(l.C) + " (" + format("%.1f", double(l.best)) + ")");
    return true;
}

std::array<float, 21> crossSection(ThinLine& l) {
    const int C = l.C;
    std::array<float, 21> section{};
    for (int d = -10; d <= 10; ++d) {
        l.buf.clear();
        const bool inside = C + d - 14 >= 0 && C + d + 14 < l.N;
        for (int t = 0; t < l.L; t += 6) {
            float m = 0;
            if (inside)
                for (int c = 0; c < 3; ++c)
                    m = std::max(m, std::fabs(l.sample(C + d, t, c) -
                                              (l.sample(C - 13, t, c) + l.sample(C + 13, t, c)) / 2));
            l.buf.push_back(m);
        }
        section[std::size_t(d + 10)] = quickMedian(l.buf);
    }
    return section;
}

// Half the line's width, from where the cross-section falls to a quarter of
// its centre.
int halfWidth(const std::array<float, 21>& section) {
    const float V = section[10];
    if (!(V > 0)) return 3;
    const float q = V * 0.25f;
    int left = 0, right = 0;
    for (int d = 1; d <= 10 && section[std::size_t(10 - d)] > q; ++d) ++left;
    for (int d = 1; d <= 10 && section[std::size_t(10 + d)] > q; ++d) ++right;
    return std::min(std::max(std::max(left, right), 2), 9) + 1;
}

// Tracking in segments of 160 positions, each starting from the last.
std::vector<float> trackSegments(ThinLine& l) {
    const int L = l.L, N = l.N;
    std::vector<float> segTrack;
    int T = l.C;
    for (int s = 0; s < L; s += 160) {
        const int e = std::min(s + 160, L);
        const int p0 = std::max(T - 3, 40), p1 = std::min(T + 3, N - 41);
        float bestScore = -1;
        int winner = p0;
        for (int p = p0; p <= p1; ++p) {
            l.buf.clear();
            for (int t = s; t < e; t += 4) {
                float m = 0;
                for (int c = 0; c < 3; ++c)
                    m = std::max(m, std::fabs(l.sample(p, t, c) - (l.sample(p - 4, t, c) + l.sample(p + 4, t, c)) / 2));
                l.buf.push_back(m);
            }
            const float score = quickMedian(l.buf);
            if (score > bestScore) {
                bestScore = score;
                winner = p;
            }
        }
        segTrack.push_back(float(winner));
        T = winner;
    }
    return segTrack;
}

// The segment track smoothed (median of each value and its neighbours), then
// interpolated between segment centres for every along position.
void followLine(ThinLine& l, const std::vector<float>& segTrack) {
    const int segments = int(segTrack.size());
    std::vector<int> segment(static_cast<std::size_t>(segments));
    for (int i = 0; i < segments; ++i) {
        l.buf.assign(segTrack.begin() + std::max(i - 1, 0), segTrack.begin() + std::min(i + 2, segments));
        segment[std::size_t(i)] = int(median(l.buf));
    }
    l.track.resize(static_cast<std::size_t>(l.L));
    for (int t = 0; t < l.L; ++t) {
        const float f = float(t) / 160.0f - 0.5f;
        const int i0 = std::clamp(int(std::floor(f)), 0, segments - 1);
        const int i1 = std::min(i0 + 1, segments - 1);
        const float a = std::clamp(f - float(i0), 0.0f, 1.0f);
        l.track[std::size_t(t)] =
            int(std::round((1 - a) * float(segment[std::size_t(i0)]) + a * float(segment[std::size_t(i1)])));
    }
}

// The line's departure from the film beside it, rows −half … half across the
// track, then its smooth shape at knots every 64 positions.
struct Shape {
    int W;                // rows across the line
    std::size_t rowSize;  // values of one row: L positions × 3 channels
    std::vector<float> D, Ds;
    int K;  // knots 0 … K
    std::size_t knotSize;
    std::vector<float> knots;

    explicit Shape(const ThinLine& l)
        : W(2 * l.half + 1), rowSize(std::size_t(l.L) * 3), K((l.L + 63) / 64), knotSize(std::size_t(W) * 3) {}
};

// Deviation from the level just outside the line.
void deviation(const ThinLine& l, Shape& sh) {
    const int half = l.half;
    sh.D.resize(std::size_t(sh.W) * sh.rowSize);
    for (int t = 0; t < l.L; ++t) {
        const int tr = l.track[std::size_t(t)];
        for (int c = 0; c < 3; ++c) {
            float outside = 0;
            for (int k = half + 1; k <= half + 3; ++k) outside += l.sample(tr - k, t, c) + l.sample(tr + k, t, c);
            outside /= 6;
            for (int m = -half; m <= half; ++m)
                sh.D[std::size_t(m + half) * sh.rowSize + std::size_t(t) * 3 + std::size_t(c)] =
                    l.sample(tr + m, t, c) - outside;
        }
    }
}

// Median along the line over 41 positions.
void smoothAlong(const ThinLine& l, Shape& sh) {
    sh.Ds.resize(sh.D.size());
    for (int r = 0; r < sh.W; ++r)
        for (int c = 0; c < 3; ++c)
            slidingMedian41(&sh.D[std::size_t(r) * sh.rowSize + std::size_t(c)], 3,
                            &sh.Ds[std::size_t(r) * sh.rowSize + std::size_t(c)], 3, l.L);
}

// Symmetric knot shapes; false (after its line) when too few of them carry
// the line.
bool knotShapes(ThinLine& l, Shape& sh) {
    const int L = l.L, W = sh.W, K = sh.K, half = l.half;
    sh.knots.assign(std::size_t(K + 1) * sh.knotSize, 0.0f);
    int strongKnots = 0;
    for (int j = 0; j <= K; ++j) {
        float* knot = &sh.knots[std::size_t(j) * sh.knotSize];
        const int a = std::max(64 * j - 240, 0), b = std::min(64 * j + 240, L - 1);
        for (int r = 0; r < W; ++r)
            for (int c = 0; c < 3; ++c) {
                l.buf.clear();
                for (int t = a; t <= b; t += 4)
                    l.buf.push_back(sh.Ds[std::size_t(r) * sh.rowSize + std::size_t(t) * 3 + std::size_t(c)]);
                knot[std::size_t(r) * 3 + std::size_t(c)] = quickMedian(l.buf);
            }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < half; ++i) {
                float& top = knot[std::size_t(i) * 3 + std::size_t(c)];
                float& bottom = knot[std::size_t(W - 1 - i) * 3 + std::size_t(c)];
                const float mean = (top + bottom) / 2;
                top = bottom = mean;
            }
        float energy = 0;
        for (std::size_t k = 0; k < sh.knotSize; ++k) energy += knot[k] * knot[k];
        if (energy > 0.25f) ++strongKnots;
    }
    if (K + 1 >= 4 * strongKnots) {
        dlog(l.name + " at " + std::to_string(l.C) + " has no consistent cross-section; left alone");
        return false;
    }
    return true;
}

struct Subtracted {
    std::vector<bool> done;
    int shaped = 0;
    float gainSum = 0;
};

// Subtraction of the interpolated shape with a gain per along position. It
// reads only the smoothed departure, never the frame it changes, so the
// subtraction cannot feed back into the measurement.
Subtracted subtractShape(ThinLine& l, const Shape& sh) {
    const int L = l.L, W = sh.W, K = sh.K, half = l.half;
    const std::size_t rowSize = sh.rowSize, knotSize = sh.knotSize;
    const std::vector<float>& Ds = sh.Ds;
    Subtracted out;
    out.done.assign(std::size_t(L), false);
    std::vector<float> S(knotSize);
    for (int t = 0; t < L; ++t) {
        const float f = float(t) / 64.0f;
        const int i0 = std::min(int(std::floor(f)), K);
        const int i1 = std::min(i0 + 1, K);
        const float a = f - float(i0);
        const float* k0 = &sh.knots[std::size_t(i0) * knotSize];
        const float* k1 = &sh.knots[std::size_t(i1) * knotSize];
        float U = 0;
        for (std::size_t k = 0; k < knotSize; ++k) {
            S[k] = (1 - a) * k0[k] + a * k1[k];
            U += S[k] * S[k];
        }
        if (U <= 0.25f) continue;
        float P = 0;
        for (int r = 0; r < W; ++r)
            for (int c = 0; c < 3; ++c)
                P += Ds[std::size_t(r) * rowSize + std::size_t(t) * 3 + std::size_t(c)] * S[std::size_t(r) * 3 + std::size_t(c)];
        float g = P / U;
        g = std::isnan(g) ? 0.0f : std::clamp(g, 0.0f, 1.5f);
        float residual = 0, before = 0;
        const int tr = l.track[std::size_t(t)];
        for (int r = 0; r < W; ++r)
            for (int c = 0; c < 3; ++c) {
                const float s = S[std::size_t(r) * 3 + std::size_t(c)];
                const float d = Ds[std::size_t(r) * rowSize + std::size_t(t) * 3 + std::size_t(c)];
                l.frame.add(l.axis, tr + r - half, t, c, -g * s);
                residual += (d - g * s) * (d - g * s);
                before += d * d;
            }
        out.done[std::size_t(t)] = residual <= std::max(0.15f * before, 3.0f * float(W));
        ++out.shaped;
        out.gainSum += g;
    }
    return out;
}

}  // namespace

std::optional<FixedLine> fixThin(Frame& frame, const Thin& thin, int radius, float minStrength) {
    ThinLine l(frame, thin);
    // The search window keeps every position read, here and in the tracking,
    // inside the frame.
    const int lo = std::max(l.at - radius - 6, 40);
    const int hi = std::min(l.at + radius + 6, l.N - 41);
    if (lo + 10 >= hi || l.L <= 0) return std::nullopt;
    l.buf.reserve(std::size_t(l.L / 2 + 1));

    const std::vector<float> hp = highPassedProfile(l, lo, hi);
    if (!findPeak(l, hp, radius, lo, hi, minStrength)) return std::nullopt;
    if (!runsAlongFrame(l, strongestChannel(l))) return std::nullopt;
    l.half = halfWidth(crossSection(l));
    followLine(l, trackSegments(l));
    Shape shape(l);
    deviation(l, shape);
    smoothAlong(l, shape);
    if (!knotShapes(l, shape)) return std::nullopt;
    Subtracted sub = subtractShape(l, shape);

    const auto gone = std::count(sub.done.begin(), sub.done.end(), true);
    dlog(l.name + " at " + std::to_string(l.C) + " shaped along " + std::to_string(sub.shaped) + "/" +
         std::to_string(l.L) + ", mean gain " + format("%.2f", double(sub.gainSum / float(std::max(sub.shaped, 1)))) +
         ", gone along " + std::to_string(gone));
    FixedLine out;
    out.axis = l.axis;
    out.track = std::move(l.track);
    out.half = l.half;
    out.done = std::move(sub.done);
    return out;
}

}  // namespace derodedo::RollLines
