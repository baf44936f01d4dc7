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

}  // namespace

std::optional<FixedLine> fixThin(Frame& frame, const Thin& thin, int radius, float minStrength) {
    const Axis axis = thin.axis;
    const int N = detail::across(frame, axis);
    const int L = detail::alongLength(frame, axis);
    const int at = thin.at;
    auto sample = [&](int p, int t, int c) { return frame.at(axis, p, t, c); };
    const std::string name = "rolllines: thin ~" + std::to_string(at);

    // 1. Search window.
    const int lo = std::max(at - radius - 6, 40);
    const int hi = std::min(at + radius + 6, N - 41);
    if (lo + 10 >= hi || L <= 0) return std::nullopt;

    // 2-3. Cross profile and its high pass.
    std::vector<float> cross(std::size_t(hi - lo + 1) * 3);
    std::vector<float> buf;
    buf.reserve(std::size_t(L / 2 + 1));
    for (int p = lo; p <= hi; ++p)
        for (int c = 0; c < 3; ++c) {
            buf.clear();
            for (int t = 0; t < L; t += 2) buf.push_back(sample(p, t, c));
            cross[std::size_t(p - lo) * 3 + std::size_t(c)] = quickMedian(buf);
        }
    const std::vector<float> hp = highPass(cross, 9);

    // 4. Peak.
    float best = 0;
    int C = -1;
    for (int k = std::max(at - radius, lo); k <= std::min(at + radius, hi); ++k) {
        const std::size_t b = std::size_t(k - lo) * 3;
        const float Wk = std::max({std::fabs(hp[b]), std::fabs(hp[b + 1]), std::fabs(hp[b + 2])});
        if (Wk > best) {
            best = Wk;
            C = k;
        }
    }
    if (C < 0 || !(best >= minStrength)) {
        dlog(name + " not found on this frame (best " + format("%.1f", double(best)) + ")");
        return std::nullopt;
    }

    // 5. Contrast against the lines 13 positions either side.
    auto contrast = [&](int t, int c) {
        return sample(C, t, c) - (sample(C - 13, t, c) + sample(C + 13, t, c)) / 2;
    };

    // 6. Channel.
    int channel = 0;
    float channelMed = 0;
    for (int c = 0; c < 3; ++c) {
        buf.clear();
        for (int t = 0; t < L; t += 8) buf.push_back(contrast(t, c));
        const float m = quickMedian(buf);
        if (c == 0 || std::fabs(m) > std::fabs(channelMed)) {
            channelMed = m;
            channel = c;
        }
    }

    // 7. Consistency along the frame.
    int positive = 0, negative = 0, strong = 0;
    for (int i = 0; i < 16; ++i) {
        const int s = i * L / 16;
        const int e = std::max((i + 1) * L / 16, s + 1);
        buf.clear();
        for (int t = s; t < e; t += 4) buf.push_back(contrast(t, channel));
        const float m = quickMedian(buf);
        if (m > 0) ++positive;
        if (m < 0) ++negative;
        if (std::fabs(m) >= 0.5f) ++strong;
    }
    if (strong < 9) {
        dlog(name + " at " + std::to_string(C) + " is not a line along the frame (" +
             std::to_string(std::max(positive, negative)) + "/16 one sign, " + std::to_string(strong) +
             " strong); left alone");
        return std::nullopt;
    }
    dlog(name + " at " + std::to_string(C) + " (" + format("%.1f", double(best)) + ")");

    // 8. Cross-section.
    std::array<float, 21> section{};
    for (int d = -10; d <= 10; ++d) {
        buf.clear();
        const bool inside = C + d - 14 >= 0 && C + d + 14 < N;
        for (int t = 0; t < L; t += 6) {
            float m = 0;
            if (inside)
                for (int c = 0; c < 3; ++c)
                    m = std::max(m, std::fabs(sample(C + d, t, c) -
                                              (sample(C - 13, t, c) + sample(C + 13, t, c)) / 2));
            buf.push_back(m);
        }
        section[std::size_t(d + 10)] = quickMedian(buf);
    }

    // 9. Half-width.
    int half = 3;
    const float V = section[10];
    if (V > 0) {
        const float q = V * 0.25f;
        int left = 0, right = 0;
        for (int d = 1; d <= 10 && section[std::size_t(10 - d)] > q; ++d) ++left;
        for (int d = 1; d <= 10 && section[std::size_t(10 + d)] > q; ++d) ++right;
        half = std::min(std::max(std::max(left, right), 2), 9) + 1;
    }

    // 10. Tracking in segments of 160 positions.
    std::vector<float> segTrack;
    int T = C;
    for (int s = 0; s < L; s += 160) {
        const int e = std::min(s + 160, L);
        const int p0 = std::max(T - 3, 40), p1 = std::min(T + 3, N - 41);
        float bestScore = -1;
        int winner = p0;
        for (int p = p0; p <= p1; ++p) {
            buf.clear();
            for (int t = s; t < e; t += 4) {
                float m = 0;
                for (int c = 0; c < 3; ++c)
                    m = std::max(m, std::fabs(sample(p, t, c) - (sample(p - 4, t, c) + sample(p + 4, t, c)) / 2));
                buf.push_back(m);
            }
            const float score = quickMedian(buf);
            if (score > bestScore) {
                bestScore = score;
                winner = p;
            }
        }
        segTrack.push_back(float(winner));
        T = winner;
    }

    // 11. Smooth the segment track (median of each value and its neighbours).
    const int segments = int(segTrack.size());
    std::vector<int> segment(static_cast<std::size_t>(segments));
    for (int i = 0; i < segments; ++i) {
        buf.assign(segTrack.begin() + std::max(i - 1, 0), segTrack.begin() + std::min(i + 2, segments));
        segment[std::size_t(i)] = int(median(buf));
    }

    // 12. Track per along position.
    std::vector<int> track(static_cast<std::size_t>(L));
    for (int t = 0; t < L; ++t) {
        const float f = float(t) / 160.0f - 0.5f;
        const int i0 = std::clamp(int(std::floor(f)), 0, segments - 1);
        const int i1 = std::min(i0 + 1, segments - 1);
        const float a = std::clamp(f - float(i0), 0.0f, 1.0f);
        track[std::size_t(t)] =
            int(std::round((1 - a) * float(segment[std::size_t(i0)]) + a * float(segment[std::size_t(i1)])));
    }

    // 13. Deviation from the level just outside the line.
    const int W = 2 * half + 1;
    const std::size_t rowSize = std::size_t(L) * 3;
    std::vector<float> D(std::size_t(W) * rowSize);
    for (int t = 0; t < L; ++t) {
        const int tr = track[std::size_t(t)];
        for (int c = 0; c < 3; ++c) {
            float outside = 0;
            for (int k = half + 1; k <= half + 3; ++k) outside += sample(tr - k, t, c) + sample(tr + k, t, c);
            outside /= 6;
            for (int m = -half; m <= half; ++m)
                D[std::size_t(m + half) * rowSize + std::size_t(t) * 3 + std::size_t(c)] = sample(tr + m, t, c) - outside;
        }
    }

    // 14. Median along the line over 41 positions.
    std::vector<float> Ds(D.size());
    for (int r = 0; r < W; ++r)
        for (int c = 0; c < 3; ++c)
            slidingMedian41(&D[std::size_t(r) * rowSize + std::size_t(c)], 3, &Ds[std::size_t(r) * rowSize + std::size_t(c)],
                            3, L);

    // 15. Knot shapes every 64 positions.
    const int K = (L + 63) / 64;
    const std::size_t knotSize = std::size_t(W) * 3;
    std::vector<float> knots(std::size_t(K + 1) * knotSize, 0.0f);
    int strongKnots = 0;
    for (int j = 0; j <= K; ++j) {
        float* knot = &knots[std::size_t(j) * knotSize];
        const int a = std::max(64 * j - 240, 0), b = std::min(64 * j + 240, L - 1);
        for (int r = 0; r < W; ++r)
            for (int c = 0; c < 3; ++c) {
                buf.clear();
                for (int t = a; t <= b; t += 4) buf.push_back(Ds[std::size_t(r) * rowSize + std::size_t(t) * 3 + std::size_t(c)]);
                knot[std::size_t(r) * 3 + std::size_t(c)] = quickMedian(buf);
            }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < half; ++i) {
                float& top = knot[std::size_t(i) * 3 + std::size_t(c)];
                float& bottom = knot[std::size_t(W - 1 - i) * 3 + std::size_t(c)];
                const float mean = (top + bottom) / 2;
                top = bottom = mean;
            }
        float energy = 0;
        for (std::size_t k = 0; k < knotSize; ++k) energy += knot[k] * knot[k];
        if (energy > 0.25f) ++strongKnots;
    }
    if (K + 1 >= 4 * strongKnots) {
        dlog(name + " at " + std::to_string(C) + " has no consistent cross-section; left alone");
        return std::nullopt;
    }

    // 16. Subtraction with a gain per along position.
    std::vector<bool> done(std::size_t(L), false);
    std::vector<float> S(knotSize);
    int shaped = 0;
    float gainSum = 0;
    for (int t = 0; t < L; ++t) {
        const float f = float(t) / 64.0f;
        const int i0 = std::min(int(std::floor(f)), K);
        const int i1 = std::min(i0 + 1, K);
        const float a = f - float(i0);
        const float* k0 = &knots[std::size_t(i0) * knotSize];
        const float* k1 = &knots[std::size_t(i1) * knotSize];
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
        const int tr = track[std::size_t(t)];
        for (int r = 0; r < W; ++r)
            for (int c = 0; c < 3; ++c) {
                const float s = S[std::size_t(r) * 3 + std::size_t(c)];
                const float d = Ds[std::size_t(r) * rowSize + std::size_t(t) * 3 + std::size_t(c)];
                frame.add(axis, tr + r - half, t, c, -g * s);
                residual += (d - g * s) * (d - g * s);
                before += d * d;
            }
        done[std::size_t(t)] = residual <= std::max(0.15f * before, 3.0f * float(W));
        ++shaped;
        gainSum += g;
    }

    // 17. Report.
    const auto gone = std::count(done.begin(), done.end(), true);
    dlog(name + " at " + std::to_string(C) + " shaped along " + std::to_string(shaped) + "/" + std::to_string(L) +
         ", mean gain " + format("%.2f", double(gainSum / float(std::max(shaped, 1)))) + ", gone along " +
         std::to_string(gone));
    FixedLine out;
    out.axis = axis;
    out.track = std::move(track);
    out.half = half;
    out.done = std::move(done);
    return out;
}

}  // namespace derodedo::RollLines
