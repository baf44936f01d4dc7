// Colour by measurement: the warmth and tint that make a picked box grey,
// why a box gave none, and the shadow toning that cancels a shadow cast.
// Pixels are judged after the state's point-wise stages.

#include "tone/Adjustments.h"
#include "tone/ToneStages.h"

#include <algorithm>
#include <cmath>

namespace derodedo {

using namespace tone_detail;
using namespace Adjustments;

namespace {

// The point-wise stages on 8-bit input: integer inputs read table entries
// exactly, as the interpolating lookup would.
struct Evaluator {
    AdjustmentTable table;
    ColourStage colour;
    explicit Evaluator(const AdjustmentState& s) : table(s), colour(s.saturation, s.vibrance, SplitTone(s)) {}
    std::array<float, 3> operator()(const std::uint8_t* px) const {
        float r = table.r[px[0]], g = table.g[px[1]], b = table.b[px[2]];
        colour(r, g, b, 255);
        return {r, g, b};
    }
};

float chromaOf(float r, float g, float b) {
    const float l = luma709(r, g, b);
    return std::sqrt((r - l) * (r - l) + (g - l) * (g - l) + (b - l) * (b - l));
}

// At most about 4,096 pixels of a picked box are looked at.
std::size_t boxStride(std::size_t bytes) { return std::max<std::size_t>(bytes, 16384) / 16384; }

template <class F>
void eachBoxSample(std::span<const std::uint8_t> rgba, F&& f) {
    const std::size_t pixels = rgba.size() / 4, stride = boxStride(rgba.size());
    for (std::size_t i = 0; i < pixels; i += stride) f(&rgba[i * 4]);
}

struct Sample {
    std::uint8_t rgb[3];
    float chroma;
};

struct Measure {
    float chroma = 0, level = 0;
};

Measure measure(const AdjustmentState& base, const std::vector<Sample>& samples, float warmth, float tint) {
    AdjustmentState s = base;
    s.warmth = warmth;
    s.tint = tint;
    const Evaluator eval(s);
    double sum[3] = {0, 0, 0};
    for (const auto& sample : samples) {
        const auto v = eval(sample.rgb);
        for (int c = 0; c < 3; ++c) sum[c] += v[c];
    }
    const double n = static_cast<double>(samples.size());
    const float r = static_cast<float>(sum[0] / n), g = static_cast<float>(sum[1] / n), b = static_cast<float>(sum[2] / n);
    return {chromaOf(r, g, b), luma709(r, g, b)};
}

struct Trial {
    float warmth, tint;
    Measure m;
};

// Tries a grid of (warmth, tint) pairs in parallel, then takes the best in
// the grid's order: a trial replaces the best only when clearly better, so
// the outcome does not depend on which trial finished first.
void search(const AdjustmentState& base, const std::vector<Sample>& samples, const std::vector<float>& ws,
            const std::vector<float>& ts, Trial& best) {
    std::vector<Trial> trials(ws.size() * ts.size());
    forEach(ws.size(), [&](std::size_t i) {
        for (std::size_t j = 0; j < ts.size(); ++j)
            trials[i * ts.size() + j] = Trial{ws[i], ts[j], measure(base, samples, ws[i], ts[j])};
    });
    for (const auto& t : trials)
        if (t.m.chroma < best.m.chroma - 0.001f) best = t;
}

std::vector<float> steps(float from, float to, float step) {
    std::vector<float> out;
    for (int i = 0;; ++i) {
        const float v = from + static_cast<float>(i) * step;
        if (v > to) break;
        out.push_back(v);
    }
    return out;
}

}  // namespace

std::optional<NeutralFit> Adjustments::neutralFit(const AdjustmentState& state, std::span<const std::uint8_t> rgba) {
    if (rgba.size() < 4) return std::nullopt;
    const Evaluator current(state);
    std::vector<Sample> samples;
    int clipped = 0;
    eachBoxSample(rgba, [&](const std::uint8_t* px) {
        const auto v = current(px);
        if (std::min({v[0], v[1], v[2]}) < 10 || std::max({v[0], v[1], v[2]}) > 245) {
            ++clipped;
            return;
        }
        samples.push_back(Sample{{px[0], px[1], px[2]}, chromaOf(v[0], v[1], v[2])});
    });
    const std::size_t n = samples.size();
    if (n < 16) return std::nullopt;
    // The most colourful fifth is left out: a stray coloured speck in the box
    // should not pull the fit.
    std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.chroma < b.chroma; });
    samples.resize(std::min(n, n > 19 ? 4 * n / 5 : std::size_t{16}));

    Trial best{state.warmth, state.tint, measure(state, samples, state.warmth, state.tint)};
    const float before = best.m.chroma;
    const auto coarse = steps(-100, 100, 10);
    search(state, samples, coarse, coarse, best);
    const float wb = best.warmth, tb = best.tint;
    search(state, samples, steps(std::max(wb - 10, -100.0f), std::min(wb + 10, 100.0f), 1),
           steps(std::max(tb - 10, -100.0f), std::min(tb + 10, 100.0f), 1), best);

    NeutralFit fit;
    fit.warmth = best.warmth;
    fit.tint = best.tint;
    fit.before = before;
    fit.after = best.m.chroma;
    fit.level = best.m.level;
    fit.pixels = static_cast<int>(samples.size());
    fit.mostlyClipped = clipped > static_cast<int>(n);
    return fit;
}

NeutralMissReport Adjustments::neutralMiss(const AdjustmentState& state, std::span<const std::uint8_t> rgba) {
    const Evaluator current(state);
    NeutralMissReport out;
    eachBoxSample(rgba, [&](const std::uint8_t* px) {
        const auto v = current(px);
        ++out.seen;
        if (std::max({v[0], v[1], v[2]}) > 245) ++out.bright;
        else if (std::min({v[0], v[1], v[2]}) < 10) ++out.dark;
    });
    const int usable = out.seen - out.bright - out.dark;
    if (out.seen < 16 || usable >= 16) out.reason = NeutralMiss::tooSmall;
    else out.reason = out.bright < out.dark ? NeutralMiss::tooDark : NeutralMiss::tooBright;
    return out;
}

std::optional<ShadowCast> Adjustments::shadowCast(const AdjustmentState& state, std::span<const std::uint8_t> rgba) {
    // A shadow toning already set is not part of the cast being measured.
    AdjustmentState measured = state;
    measured.splitShadowSat = 0;
    const Evaluator eval(measured);
    const float p = SplitTone(state).pivot;

    struct Sums {
        double oc[3] = {0, 0, 0};
        double o = 0, o2 = 0;
        long long n = 0;
    };
    // Fixed pieces, summed in order: the same sums however many threads ran.
    constexpr std::size_t kPiece = 1 << 16;
    const std::size_t pixels = rgba.size() / 4;
    const std::size_t pieces = (pixels + kPiece - 1) / kPiece;
    std::vector<Sums> part(pieces);
    forEach(pieces, [&](std::size_t k) {
        Sums& s = part[k];
        const std::size_t end = std::min(pixels, (k + 1) * kPiece);
        for (std::size_t i = k * kPiece; i < end; ++i) {
            const auto v = eval(&rgba[i * 4]);
            const float l = luma709(v[0], v[1], v[2]);
            const float m = l / 255;
            if (!(m < p)) continue;
            const float o = smoothstep(1 - m / p) * std::min(12 * std::min(m, 1 - m), 1.0f);
            const float c[3] = {v[0] - l, v[1] - l, v[2] - l};
            if (!(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) < 30 && o > 0.05f)) continue;
            for (int j = 0; j < 3; ++j) s.oc[j] += static_cast<double>(o) * c[j];
            s.o += o;
            s.o2 += static_cast<double>(o) * o;
            ++s.n;
        }
    });
    Sums total;
    for (const auto& s : part) {
        for (int j = 0; j < 3; ++j) total.oc[j] += s.oc[j];
        total.o += s.o;
        total.o2 += s.o2;
        total.n += s.n;
    }
    if (total.n < 200 || total.o2 <= 0) return std::nullopt;

    // The least-squares amount of toning along each hue's offset that cancels
    // the samples' cast, each sample weighted as toning would weight it.
    float bestHue = 0;
    double bestScore = -INFINITY, bestT = 0, bestNorm = 1;
    std::array<float, 3> bestD{};
    for (int k = 0; k < 720; ++k) {
        const float hue = static_cast<float>(k) * 0.5f;
        const auto d = SplitTone::offset(hue);
        const double norm = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
        const double t = -(total.oc[0] * d[0] + total.oc[1] * d[1] + total.oc[2] * d[2]) / total.o2;
        if (t / norm > bestScore) {
            bestScore = t / norm;
            bestHue = hue;
            bestT = t;
            bestNorm = norm;
            bestD = d;
        }
    }
    const double f = bestT / (bestNorm * bestNorm);
    const double strength = std::min(std::max(f / 255, 0.0) * 400, 100.0);
    const double k = strength / 100 * 0.25 * 255;
    double after[3];
    for (int j = 0; j < 3; ++j) after[j] = total.oc[j] + k * bestD[j] * total.o2;
    auto length = [](const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };

    ShadowCast out;
    out.hue = bestHue;
    out.strength = static_cast<float>(std::round(strength * 10) / 10);
    out.before = static_cast<float>(length(total.oc) / total.o);
    out.after = static_cast<float>(length(after) / total.o);
    out.pixels = static_cast<int>(total.n);
    return out;
}

}  // namespace derodedo
