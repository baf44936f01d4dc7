// Bands: how a band departs from the film above and below it, where it sits
// on one frame, its removal piece by piece along the band, and the grain given
// back to a band that came out flatter than its neighbours.

#include "detection/extras/RollLines.h"
#include "detection/extras/RollLinesDetail.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace derodedo::RollLines {

using detail::quickMedian;

// Moving mean along the line, per channel, with the first and last value repeated past the ends,
// as in highPass(). n is cut to what values can hold, and entries beyond n stay zero.
std::vector<float> boxAlong(const std::vector<float>& values, int n, int window) {
    std::vector<float> out(values.size(), 0.0f);
    n = std::min(n, int(values.size() / 3));
    if (n <= 0) return out;
    const long h = window / 2;
    std::vector<double> prefix(std::size_t(n) + 1);
    for (int c = 0; c < 3; ++c) {
        prefix[0] = 0;
        for (int k = 0; k < n; ++k)
            prefix[std::size_t(k) + 1] = prefix[std::size_t(k)] + double(values[std::size_t(k) * 3 + std::size_t(c)]);
        const double first = values[std::size_t(c)];
        const double last = values[std::size_t(n - 1) * 3 + std::size_t(c)];
        for (long k = 0; k < n; ++k) {
            const long lo = k - h, hi = k + h;
            const long a = std::max(lo, 0L), b = std::min(hi, long(n) - 1);
            double sum = 0;
            if (a <= b) sum = prefix[std::size_t(b) + 1] - prefix[std::size_t(a)];
            if (lo < 0) sum += double(-lo) * first;
            if (hi > n - 1) sum += double(hi - (n - 1)) * last;
            out[std::size_t(k) * 3 + std::size_t(c)] = float(sum / double(2 * h + 1));
        }
    }
    return out;
}

namespace {

// Mean of the lines first ... last (clipped to the frame) at every along
// position, smoothed along the line; zeros when no line is left.
std::vector<float> refLine(const Frame& frame, Axis axis, int first, int last) {
    const int N = detail::across(frame, axis), L = detail::alongLength(frame, axis);
    std::vector<float> out(std::size_t(L) * 3, 0.0f);
    // Clipping changes the number of lines averaged, which is why the sum is divided by the
    // clipped count.
    const int a = std::max(first, 0), b = std::min(last, N - 1);
    if (a > b) return out;
    const float count = float(b - a + 1);
    for (int t = 0; t < L; ++t)
        for (int c = 0; c < 3; ++c) {
            float sum = 0;
            for (int p = a; p <= b; ++p) sum += frame.at(axis, p, t, c);
            out[std::size_t(t) * 3 + std::size_t(c)] = sum / count;
        }
    return boxAlong(out, L, 31);
}

}  // namespace

// Returns how far each band pixel lies from the film level expected there, blended from smoothed
// reference lines on both sides. The references are five lines each and leave one line next to the
// band unused. The result is ordered by band line, then position, then channel, the layout that
// shape must have too.
std::vector<float> departure(const Frame& frame, const Band& band) {
    const Axis axis = band.axis;
    const int L = detail::alongLength(frame, axis);
    const int nb = band.end - band.start + 1;
    const std::vector<float> above = refLine(frame, axis, band.start - 6, band.start - 2);
    const std::vector<float> below = refLine(frame, axis, band.end + 2, band.end + 6);
    std::vector<float> out(std::size_t(std::max(nb, 0)) * std::size_t(L) * 3);
    for (int k = 0; k < nb; ++k) {
        // The weight moves evenly from the upper to the lower reference: for three lines it is
        // 0.25, 0.5 and 0.75.
        const float H = float(k + 1) / float(nb + 1);
        float* row = &out[std::size_t(k) * std::size_t(L) * 3];
        for (int t = 0; t < L; ++t)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = std::size_t(t) * 3 + std::size_t(c);
                row[i] = frame.at(axis, band.start + k, t, c) - ((1 - H) * above[i] + H * below[i]);
            }
    }
    return out;
}

// Tries the band up to 6 lines either way and returns the position whose levels best match the
// shape. It only measures and leaves the frame unchanged. A shape too small for the band returns
// the band as given.
Band aligned(const Frame& frame, const Band& band, const std::vector<float>& shape) {
    const Axis axis = band.axis;
    const int N = detail::across(frame, axis), L = detail::alongLength(frame, axis);
    const int nb = band.end - band.start + 1;
    if (nb <= 0 || L <= 0 || shape.size() < std::size_t(nb) * std::size_t(L) * 3) return band;

    // 1. Template: per-line mean level of the shape.
    const int samples = (L + 7) / 8;
    std::vector<float> Q(std::size_t(nb) * 3, 0.0f);
    float E = 0;
    for (int k = 0; k < nb; ++k)
        for (int c = 0; c < 3; ++c) {
            float sum = 0;
            for (int t = 0; t < L; t += 8) sum += shape[(std::size_t(k) * std::size_t(L) + std::size_t(t)) * 3 + std::size_t(c)];
            // samples equals the number of loop steps: L = 20 reads positions 0, 8 and 16, and (20
            // + 7) / 8 is 3.
            const float q = sum / float(samples);
            Q[std::size_t(k) * 3 + std::size_t(c)] = q;
            E += q * q;
        }
    // 2.
    if (E <= 1 || band.start - 6 < 0 || band.end + 6 >= N) return band;

    // 3. Agreement: the cosine between measured and modelled per-line levels.
    std::vector<float> buf;
    // A cosine compares the pattern of levels and not their size, so a fainter copy of the band
    // still scores near 1 and an inverted one near -1. The median along each line keeps picture
    // detail on part of it from deciding. A departure of almost nothing scores 0, which avoids
    // dividing by zero.
    auto agreement = [&](const Band& b) {
        const std::vector<float> dep = departure(frame, b);
        float dot = 0, mm = 0;
        for (int k = 0; k < nb; ++k)
            for (int c = 0; c < 3; ++c) {
                buf.clear();
                for (int t = 0; t < L; t += 8) buf.push_back(dep[(std::size_t(k) * std::size_t(L) + std::size_t(t)) * 3 + std::size_t(c)]);
                const float M = quickMedian(buf);
                dot += M * Q[std::size_t(k) * 3 + std::size_t(c)];
                mm += M * M;
            }
        return mm > 1e-6f ? dot / std::sqrt(E * mm) : 0.0f;
    };

    // 4.
    const float a0 = agreement(band);
    float bestAgreement = a0;
    int bestShift = 0;
    for (int s = -6; s <= 6; ++s) {
        if (s == 0) continue;
        // Skips shifts whose outermost reference line would fall off the frame, as departure()
        // would then average fewer lines or none.
        if (band.start + s - 6 < 0 || band.end + s + 6 >= N) continue;
        Band moved = band;
        moved.start += s;
        moved.end += s;
        const float a = agreement(moved);
        if (a > bestAgreement) {
            bestAgreement = a;
            bestShift = s;
        }
    }

    // 5.
    if (bestShift != 0 && bestAgreement >= a0 + 0.05f && bestAgreement > 0.5f) {
        char line[160];
        std::snprintf(line, sizeof line, "rolllines: band %d-%d sits %+d px on this frame (agreement %.2f, %.2f unshifted)",
                      band.start, band.end, bestShift, double(bestAgreement), double(a0));
        dlog(line);
        Band moved = band;
        moved.start += bestShift;
        moved.end += bestShift;
        return moved;
    }
    return band;
}

// Removes the band from the frame and returns where it was removed, which may differ from the band
// passed in. Each piece along the band takes one of two ways: its own smoothed measurement where
// that follows the shape, otherwise the shape scaled by a gain. With a bad size the frame stays
// unchanged.
Band subtractBand(Frame& frame, const Band& band, const std::vector<float>& shape) {
    const Axis axis = band.axis;
    const int L = detail::alongLength(frame, axis);
    const int nb = band.end - band.start + 1;
    if (nb <= 0 || L <= 0 || shape.size() < std::size_t(nb) * std::size_t(L) * 3) return band;

    // 1.
    const Band b = aligned(frame, band, shape);
    // Measured once, before the first write to the frame, so all later steps work from the
    // uncorrected film.
    const std::vector<float> D = departure(frame, b);
    auto at = [L](int k, int t, int c) { return (std::size_t(k) * std::size_t(L) + std::size_t(t)) * 3 + std::size_t(c); };

    // Piece breaks every 96 positions, then L.
    std::vector<int> breaks;
    // L = 200 gives the breaks 0, 96, 192, 200, that is three pieces with a last one of 8
    // positions.
    for (int t = 0; t < L; t += piece) breaks.push_back(t);
    breaks.push_back(L);
    const int P = int(breaks.size()) - 1;

    // 2. Raw gains.
    std::vector<float> raw(std::size_t(P), 0.0f);
    for (int p = 0; p < P; ++p) {
        double num = 0, den = 0;
        for (int k = 0; k < nb; ++k)
            for (int t = breaks[std::size_t(p)]; t < breaks[std::size_t(p) + 1]; ++t)
                for (int c = 0; c < 3; ++c) {
                    // num / den is the least-squares gain, the factor on the shape that leaves the
                    // smallest squared remainder in this piece.
                    const double s = shape[at(k, t, c)];
                    num += double(D[at(k, t, c)]) * s;
                    den += s * s;
                }
        float g = 0;
        // A shape that is almost zero here says nothing about the gain, so it stays 0. NaN is
        // tested before the clamp because std::clamp would pass it through. The lower limit of 0
        // prevents a negative gain from deepening the band.
        if (den > 0.001) {
            const double ratio = num / den;
            g = std::isnan(ratio) ? 0.0f : float(std::clamp(ratio, 0.0, 2.5));
        }
        raw[std::size_t(p)] = g;
    }

    // 3. Smoothed gains: median of five pieces.
    std::vector<float> G(static_cast<std::size_t>(P));
    std::vector<float> buf;
    for (int p = 0; p < P; ++p) {
        // At the ends the window shrinks instead of repeating values: piece 0 uses raw gains 0 to
        // 2. One piece misled by picture detail is thus outvoted by its neighbours.
        buf.assign(raw.begin() + std::max(p - 2, 0), raw.begin() + std::min(p + 2, P - 1) + 1);
        G[std::size_t(p)] = quickMedian(buf);
    }

    // 4. Smoothed departure: knots every 4th position, linear in between.
    std::vector<float> R(D.size(), 0.0f);
    std::vector<int> knotPos;
    // A median at every position would cost four times as much; the values between knots change
    // slowly enough to interpolate.
    for (int t = 0; t < L; t += 4) knotPos.push_back(t);
    std::vector<float> knotVal(knotPos.size());
    for (int k = 0; k < nb; ++k)
        for (int c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < knotPos.size(); ++i) {
                const int t = knotPos[i];
                buf.clear();
                // Up to 51 samples, every second position within 50 of the knot, fewer near the
                // ends of the line. The median passes over grain and small detail.
                for (int u = std::max(t - 50, 0); u <= std::min(t + 50, L - 1); u += 2) buf.push_back(D[at(k, u, c)]);
                knotVal[i] = quickMedian(buf);
            }
            for (std::size_t i = 0; i < knotPos.size(); ++i) {
                const int a = knotPos[i];
                // Past the last knot its value is held: with L = 10 the knots are 0, 4 and 8, and
                // position 9 takes the value of 8.
                if (i + 1 == knotPos.size()) {
                    for (int t = a; t < L; ++t) R[at(k, t, c)] = knotVal[i];
                } else {
                    const int a2 = knotPos[i + 1];
                    for (int t = a; t < a2; ++t) {
                        const float f = float(t - a) / float(a2 - a);
                        R[at(k, t, c)] = knotVal[i] * (1 - f) + knotVal[i + 1] * f;
                    }
                }
            }
        }

    // 5. Trust: the measurement follows the modelled shape in this piece.
    std::vector<bool> trusted(std::size_t(P), false);
    for (int p = 0; p < P; ++p) {
        double n = 0, ss = 0, rr = 0, s2 = 0, r2 = 0, sr = 0;
        float peakR = 0, peakModel = 0;
        for (int k = 0; k < nb; ++k)
            for (int t = breaks[std::size_t(p)]; t < breaks[std::size_t(p) + 1]; ++t)
                for (int c = 0; c < 3; ++c) {
                    const float s = shape[at(k, t, c)], r = R[at(k, t, c)];
                    n += 1;
                    ss += s;
                    rr += r;
                    s2 += double(s) * s;
                    r2 += double(r) * r;
                    sr += double(s) * r;
                    peakR = std::max(peakR, std::fabs(r));
                    peakModel = std::max(peakModel, std::fabs(G[std::size_t(p)] * s));
                }
        if (n <= 0) continue;
        // Means, variances and covariance over all lines, positions and channels of the piece, for
        // the correlation between shape and measurement.
        const double ms = ss / n, mr = rr / n;
        const double vs = s2 / n - ms * ms, vr = r2 / n - mr * mr, cov = sr / n - ms * mr;
        // Both variances must be above zero, or the correlation would divide by zero; a completely
        // flat shape therefore never counts as trusted. The peak limit rejects a measurement far
        // larger than the model allows: with a model peak of 3 it must stay below 20.
        trusted[std::size_t(p)] =
            vs > 1e-9 && vr > 1e-9 && cov / std::sqrt(vs * vr) > 0.8 && peakR < (peakModel + 2) * 4;
    }

    // 6. Piece centres.
    std::vector<float> centre(static_cast<std::size_t>(P));
    for (int p = 0; p < P; ++p) centre[std::size_t(p)] = float(breaks[std::size_t(p)] + breaks[std::size_t(p) + 1]) / 2;

    // 7. Subtraction.
    int p = 0;
    int m = 0;  // first piece whose centre is at or after t
    for (int t = 0; t < L; ++t) {
        while (t >= breaks[std::size_t(p) + 1]) ++p;
        // Here the measurement itself is taken away, which follows changes of the band along the
        // line that a single gain cannot.
        if (trusted[std::size_t(p)]) {
            for (int k = 0; k < nb; ++k)
                for (int c = 0; c < 3; ++c) frame.add(axis, b.start + k, t, c, -R[at(k, t, c)]);
            continue;
        }
        float g;
        const float tf = float(t);
        // Holds the first gain up to the first centre. Beyond it centre[0] is below tf, so the
        // search that follows leaves m at 1 or more and m - 1 is a valid index.
        if (tf <= centre[0]) {
            g = G[0];
        } else {
            while (m < P && centre[std::size_t(m)] < tf) ++m;
            if (m >= P) {
                g = G[std::size_t(P - 1)];
            } else {
                // Blending between piece centres avoids a step in brightness at the breaks. With
                // centres 48 and 144, position 72 takes a quarter of the second gain.
                const float f = (tf - centre[std::size_t(m - 1)]) / (centre[std::size_t(m)] - centre[std::size_t(m - 1)]);
                g = G[std::size_t(m - 1)] * (1 - f) + G[std::size_t(m)] * f;
            }
        }
        for (int k = 0; k < nb; ++k)
            for (int c = 0; c < 3; ++c) frame.add(axis, b.start + k, t, c, -g * shape[at(k, t, c)]);
    }
    return b;
}

namespace {

// Standard deviation of the luminance minus its local 5x5 mean, over the
// lines first ... last of a plane of `lines` lines (lum(i, j) reads it),
// every 3rd along position.
template <typename Lum>
float grainStrength(int first, int last, int L, Lum lum) {
    // Reads two lines and two positions beyond each sample, so the caller must keep first and last
    // at least two lines inside the plane.
    double n = 0, sum = 0, sum2 = 0;
    for (int i = first; i <= last; ++i)
        for (int j = 2; j < L - 2; j += 3) {
            float local = 0;
            for (int a = -2; a <= 2; ++a)
                for (int b = -2; b <= 2; ++b) local += lum(i + a, j + b);
            const float h = lum(i, j) - local / 25;
            n += 1;
            sum += h;
            sum2 += double(h) * h;
        }
    if (n <= 1) return 0;
    const double mean = sum / n;
    // Rounding can push the variance of flat film slightly below zero, and the square root would
    // then be NaN.
    return float(std::sqrt(std::max(sum2 / n - mean * mean, 0.0)));
}

}  // namespace

// Limits the lines so that the 5x5 neighbourhood stays on the frame. A range with no lines left
// gives 0.
float texture(const Frame& frame, Axis axis, int first, int last) {
    const int N = detail::across(frame, axis), L = detail::alongLength(frame, axis);
    auto lum = [&](int p, int t) {
        return (frame.at(axis, p, t, 0) + frame.at(axis, p, t, 1) + frame.at(axis, p, t, 2)) / 3;
    };
    return grainStrength(std::max(first, 2), std::min(last, N - 3), L, lum);
}

// Adds grain to a band that is smoother than the film beside it, and returns false with the frame
// unchanged when there is too little room or no need.
bool regrain(Frame& frame, const Band& band) {
    const Axis axis = band.axis;
    const int N = detail::across(frame, axis), L = detail::alongLength(frame, axis);
    const int nb = band.end - band.start + 1;
    // 1. Room for nb + 8 lines of film on each side.
    if (nb <= 0 || L <= 0 || band.start - nb - 6 < 2 || band.end + nb + 6 >= N - 2) return false;

    // 2.
    const float current = texture(frame, axis, band.start, band.end);
    // The goal is the mean strength of up to 33 lines on each side, starting 4 lines away from the
    // band.
    const float target =
        (texture(frame, axis, band.start - 36, band.start - 4) + texture(frame, axis, band.end + 4, band.end + 36)) / 2;
    // Only a band more than 10 % flatter than its surroundings goes on. The negated form also
    // stops on NaN, and a target of 0 stops here as well.
    if (!(current < 0.9f * target)) return false;

    // 3. Grain from the film lines mirrored above and below the band.
    auto at = [L](int k, int t, int c) { return (std::size_t(k) * std::size_t(L) + std::size_t(t)) * 3 + std::size_t(c); };
    std::vector<float> grain(std::size_t(nb) * std::size_t(L) * 3);
    for (int j = 0; j < nb; ++j) {
        // The upper half of the band takes lines from above, the lower half from below, each
        // moving away from its edge. For a band 100-103 the sources are 96, 95, 108 and 107.
        const int d = j < nb / 2 ? band.start - 4 - j : band.end + 4 + (nb - 1 - j);
        for (int t = 0; t < L; ++t) {
            // Shifting by 37 positions, wrapping at the end, keeps the copied grain from lying
            // straight across from its source, where the repeat could show.
            const int tp = (t + 37) % L;
            for (int c = 0; c < 3; ++c) {
                float local = 0;
                for (int a = -2; a <= 2; ++a)
                    for (int u = tp - 2; u <= tp + 2; ++u) local += frame.at(axis, d + a, std::clamp(u, 0, L - 1), c);
                // Subtracting the local 5x5 mean leaves the fine structure, so the picture's own
                // tones are not copied into the band.
                grain[at(j, t, c)] = frame.at(axis, d, tp, c) - local / 25;
            }
        }
    }

    // 4. Line weights: 0 at the band's edges, 1 inside.
    const double A = double(std::max(nb, 2) - 1);
    std::vector<float> w(static_cast<std::size_t>(nb));
    // The factor 1.6 makes the weight reach 1 quickly: with 9 lines it runs 0, 0.61, 1. Fading at
    // the edges avoids a visible border.
    for (int j = 0; j < nb; ++j) w[std::size_t(j)] = std::min(float(std::sin(double(j) * std::numbers::pi / A)) * 1.6f, 1.0f);

    // 5. Amplitude by bisection on a copy of the band and three lines either side.
    const int lines = nb + 6;
    std::vector<float> patch(std::size_t(lines) * std::size_t(L) * 3);
    for (int q = 0; q < lines; ++q)
        for (int t = 0; t < L; ++t)
            for (int c = 0; c < 3; ++c) patch[at(q, t, c)] = frame.at(axis, band.start - 3 + q, t, c);
    std::vector<float> trial(patch.size());
    auto trialLum = [&](int q, int t) { return (trial[at(q, t, 0)] + trial[at(q, t, 1)] + trial[at(q, t, 2)]) / 3; };
    // Each step halves the range, so 14 steps narrow 0 to 3 down to about 0.0002. This relies on
    // the strength rising with the amplitude.
    float lo = 0, hi = 3;
    for (int step = 0; step < 14; ++step) {
        const float mid = (lo + hi) / 2;
        // Starts again from the untouched patch, otherwise the grain of earlier steps would add
        // up.
        trial = patch;
        for (int j = 0; j < nb; ++j)
            for (int t = 0; t < L; ++t)
                for (int c = 0; c < 3; ++c) trial[at(j + 3, t, c)] += mid * w[std::size_t(j)] * grain[at(j, t, c)];
        const float measured = L > 4 ? grainStrength(3, nb + 2, L, trialLum) : 0.0f;
        if (target > measured)
            lo = mid;
        else
            hi = mid;
    }

    // 6.
    const float amplitude = lo;
    for (int j = 0; j < nb; ++j)
        for (int t = 0; t < L; ++t)
            for (int c = 0; c < 3; ++c) frame.add(axis, band.start + j, t, c, amplitude * w[std::size_t(j)] * grain[at(j, t, c)]);
    return amplitude > 0;
}

}  // namespace derodedo::RollLines
