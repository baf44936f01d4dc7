// The holes' own test of their fills: probes laid beside the holes the rules
// give the model, and the verdict of each probe.

#include "repair/fills/HoleJudge.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/fills/ClassicalFills.h"
#include "repair/fills/HoleClone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace derodedo::Inpainter {
namespace {

// Probe pixels keep this far from any marked pixel and from the image's
// edge, and this far plus as much again from another probe: the known
// picture under a probe is film, and its ring too.
constexpr int kClear = 4;
// The gap between a hole's box and its probe's.
constexpr int kGap = 6;
// The crop the classical fill of a probe reads, round the probe's box.
constexpr int kCropMargin = 24;

double luma(const Bytes& rgba, std::size_t p) {
    return 0.299 * rgba[p * 4] + 0.587 * rgba[p * 4 + 1] + 0.114 * rgba[p * 4 + 2];
}

// The direction the picture's edges run round a box (unit, x then y), from
// the structure tensor of the film's luma within a few pixels of it; along
// x when the film holds no edge.
std::array<double, 2> edgeRun(const Bytes& rgba, int width, int height, const Mask& mask, const Box& b) {
    constexpr int kRing = 6;
    const int x0 = std::max(b.x0 - kRing, 1), x1 = std::min(b.x1 + kRing, width - 2);
    const int y0 = std::max(b.y0 - kRing, 1), y1 = std::min(b.y1 + kRing, height - 2);
    double jxx = 0, jyy = 0, jxy = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            const std::size_t l = p - 1, r = p + 1, u = p - width, d = p + width;
            if (mask[p] || mask[l] || mask[r] || mask[u] || mask[d]) continue;
            const double gx = luma(rgba, r) - luma(rgba, l), gy = luma(rgba, d) - luma(rgba, u);
            jxx += gx * gx;
            jyy += gy * gy;
            jxy += gx * gy;
        }
    if (jxx + jyy <= 0) return {1, 0};
    const double across = 0.5 * std::atan2(2 * jxy, jxx - jyy);
    return {-std::sin(across), std::cos(across)};
}

// Clear of marks by kClear unless told otherwise.
bool onClearFilm(const std::vector<int>& pixels, int dx, int dy, int width, int height, const Mask& mask,
                 int clear = kClear) {
    return movedOntoClearFilm(pixels, dx, dy, width, height, mask, clear);
}

bool boxesMeet(const Box& a, const Box& b, int margin) {
    return a.x0 <= b.x1 + margin && b.x0 <= a.x1 + margin && a.y0 <= b.y1 + margin && b.y0 <= a.y1 + margin;
}

Box moved(const Box& b, int dx, int dy) { return {b.x0 + dx, b.y0 + dy, b.x1 + dx, b.y1 + dy, b.area}; }

// The moves tried for a hole's probe, along the picture's edges first: a
// probe across an edge the hole lies along tests ground the hole does not
// hold.
// Each move with its share along the edges, negated (the best first).
std::vector<std::pair<double, std::array<int, 2>>> probeMoves(const Box& b, const std::array<double, 2>& run) {
    const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    std::vector<std::pair<double, std::array<int, 2>>> moves;
    for (int uy = -1; uy <= 1; ++uy)
        for (int ux = -1; ux <= 1; ++ux) {
            if (!ux && !uy) continue;
            const double norm = std::hypot(ux, uy);
            const double along = std::fabs(ux * run[0] + uy * run[1]) / norm;
            moves.push_back({-along, {ux * (bw + kGap), uy * (bh + kGap)}});
        }
    std::stable_sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return moves;
}

// A Gaussian of σ 2 px over a crop's luma, each value weighted (0 for
// pixels whose value is not known), normalised by the weights.
std::vector<float> weightedLowPass(const std::vector<float>& value, const std::vector<float>& weight, int w, int h) {
    constexpr int kRadius = 6;
    std::array<float, 2 * kRadius + 1> tap{};
    for (int i = -kRadius; i <= kRadius; ++i) tap[static_cast<std::size_t>(i + kRadius)] = std::exp(-i * i / 8.0f);
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> num(n), den(n), num2(n, 0.0f), den2(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        num[i] = value[i] * weight[i];
        den[i] = weight[i];
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float a = 0, d = 0;
            for (int i = -kRadius; i <= kRadius; ++i) {
                const int u = std::clamp(x + i, 0, w - 1);
                const std::size_t q = static_cast<std::size_t>(y) * w + u;
                a += tap[static_cast<std::size_t>(i + kRadius)] * num[q];
                d += tap[static_cast<std::size_t>(i + kRadius)] * den[q];
            }
            num2[static_cast<std::size_t>(y) * w + x] = a;
            den2[static_cast<std::size_t>(y) * w + x] = d;
        }
    std::vector<float> out(n, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float a = 0, d = 0;
            for (int i = -kRadius; i <= kRadius; ++i) {
                const int v = std::clamp(y + i, 0, h - 1);
                const std::size_t q = static_cast<std::size_t>(v) * w + x;
                a += tap[static_cast<std::size_t>(i + kRadius)] * num2[q];
                d += tap[static_cast<std::size_t>(i + kRadius)] * den2[q];
            }
            out[static_cast<std::size_t>(y) * w + x] = d > 1e-6f ? a / d : 0.0f;
        }
    return out;
}

// One probe's crop: where it lies in the image, the scan's pixels there, the
// crop's mask (the marks and the probe), the probe's pixels in the crop.
struct Crop {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    Bytes rgba;
    Mask mask;
    std::vector<int> probe;
};

Crop cropRound(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& probe) {
    const Box b = pixelBox(probe, width, height);
    Crop c;
    c.x0 = std::max(b.x0 - kCropMargin, 0);
    c.y0 = std::max(b.y0 - kCropMargin, 0);
    c.w = std::min(b.x1 + kCropMargin, width - 1) - c.x0 + 1;
    c.h = std::min(b.y1 + kCropMargin, height - 1) - c.y0 + 1;
    const std::size_t n = static_cast<std::size_t>(c.w) * c.h;
    c.rgba.resize(n * 4);
    c.mask.resize(n);
    for (int y = 0; y < c.h; ++y) {
        const std::size_t from = static_cast<std::size_t>(c.y0 + y) * width + c.x0;
        std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(from * 4), c.w * 4,
                    c.rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * c.w * 4));
        std::copy_n(mask.begin() + static_cast<std::ptrdiff_t>(from), c.w,
                    c.mask.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * c.w));
    }
    for (int p : probe) c.probe.push_back((p / width - c.y0) * c.w + p % width - c.x0);
    return c;
}

// The errors of the fills of one probe, model, classical and clone (0
// without `cloned`), and the count of values judged: the sum of squared
// differences of each channel low-passed from the known picture's over the
// probe and the film within 2 px of it. Colour counts as much as tone: a
// fill of the band's tone in the sky's blue reads well in luma alone.
// `answer` and `cloned` hold three values a probe pixel (0…1 and 0…255);
// `cloned` may be empty.
std::array<double, 4> probeErrors(Crop& c, const std::vector<float>& answer, const std::vector<float>& cloned,
                                  int iterations) {
    const std::size_t n = static_cast<std::size_t>(c.w) * c.h;
    std::vector<float> weight(n), fillWeight(n);
    for (std::size_t i = 0; i < n; ++i) weight[i] = c.mask[i] ? 0.0f : 1.0f;
    // The probe's pixels hold their fills' values, known to the low-pass;
    // the marks' pixels hold damage, unknown to it.
    fillWeight = weight;
    for (int q : c.probe) {
        c.mask[static_cast<std::size_t>(q)] = 1;
        fillWeight[static_cast<std::size_t>(q)] = 1.0f;
    }
    Bytes filled = c.rgba;
    diffusionFill(filled, nullptr, c.rgba, c.w, c.h, c.mask, c.probe, {.iterations = iterations});
    // The probe and its 2 px ring, where no mark lies: the ring is where a
    // fill's step at the rim shows.
    std::vector<std::uint8_t> judged(n, 0);
    for (int q : c.probe) {
        const int x = q % c.w, y = q / c.w;
        for (int v = std::max(y - 2, 0); v <= std::min(y + 2, c.h - 1); ++v)
            for (int u = std::max(x - 2, 0); u <= std::min(x + 2, c.w - 1); ++u) judged[static_cast<std::size_t>(v) * c.w + u] = 1;
    }
    std::array<double, 4> err{0, 0, 0, 0};
    std::vector<float> known(n), model(n), classical(n), clone;
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < n; ++i) known[i] = c.rgba[i * 4 + k];
        model = known;
        classical = known;
        for (std::size_t j = 0; j < c.probe.size(); ++j) {
            const std::size_t q = static_cast<std::size_t>(c.probe[j]);
            model[q] = 255.0f * answer[j * 3 + k];
            classical[q] = filled[q * 4 + k];
        }
        const std::vector<float> lowKnown = weightedLowPass(known, weight, c.w, c.h);
        const std::vector<float> lowModel = weightedLowPass(model, fillWeight, c.w, c.h);
        const std::vector<float> lowClassical = weightedLowPass(classical, fillWeight, c.w, c.h);
        std::vector<float> lowClone;
        if (!cloned.empty()) {
            clone = known;
            for (std::size_t j = 0; j < c.probe.size(); ++j) clone[static_cast<std::size_t>(c.probe[j])] = cloned[j * 3 + k];
            lowClone = weightedLowPass(clone, fillWeight, c.w, c.h);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!judged[i] || !(weight[i] > 0)) continue;
            const double m = lowModel[i] - lowKnown[i], f = lowClassical[i] - lowKnown[i];
            err[0] += m * m;
            err[1] += f * f;
            if (!lowClone.empty()) err[2] += (lowClone[i] - lowKnown[i]) * (lowClone[i] - lowKnown[i]);
            err[3] += 1;
        }
    }
    return err;
}

double psnr(double err, double count) { return count > 0 ? 10 * std::log10(255.0 * 255.0 * count / std::max(err, 1e-9)) : 0; }

}  // namespace

HoleProbePlan placeHoleProbes(const Bytes& rgba, int width, int height, const Mask& mask, const Components& c,
                              const std::set<int>& judged) {
    HoleProbePlan plan;
    if (judged.empty()) return plan;
    std::map<int, std::vector<int>> pixelsOf;
    for (std::size_t i = 0; i < c.indices.size(); ++i)
        if (judged.count(c.componentOf[i])) pixelsOf[c.componentOf[i]].push_back(c.indices[i]);
    std::vector<Box> placed;
    for (const auto& [k, pixels] : pixelsOf) {
        const Box& b = c.boxes[static_cast<std::size_t>(k)];
        if (std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1) > holeProbeMaxSpan) continue;
        // Of the moves as well along the edges as the best that fits, one
        // whose clone has clear film to copy from.
        std::optional<std::array<int, 2>> chosen;
        double chosenAlong = 0;
        bool chosenCloneable = false;
        std::array<int, 2> chosenTest{0, 0};
        const std::array<double, 2> run = edgeRun(rgba, width, height, mask, b);
        for (const auto& [along, move] : probeMoves(b, run)) {
            if (chosen && (chosenCloneable || along > chosenAlong + 0.05)) break;
            const auto [dx, dy] = move;
            const Box at = moved(b, dx, dy);
            if (std::any_of(placed.begin(), placed.end(), [&](const Box& o) { return boxesMeet(o, at, 2 * kClear); }))
                continue;
            if (!onClearFilm(pixels, dx, dy, width, height, mask)) continue;
            // The clone's test copies the probe from one move past it, or
            // from one move back past the hole, two moves off.
            std::array<int, 2> test{dx, dy};
            bool cloneable = onClearFilm(pixels, 2 * dx, 2 * dy, width, height, mask, 1);
            if (!cloneable && onClearFilm(pixels, -dx, -dy, width, height, mask, 1)) {
                cloneable = true;
                test = {-2 * dx, -2 * dy};
            }
            if (!chosen || cloneable)
                chosen = move, chosenAlong = along, chosenCloneable = cloneable, chosenTest = test;
        }
        if (!chosen) continue;
        const auto [dx, dy] = *chosen;
        std::vector<int> probe;
        probe.reserve(pixels.size());
        for (int p : pixels) probe.push_back(p + dy * width + dx);
        plan.components.push_back(k);
        plan.moves.push_back({dx, dy});
        plan.cloneable.push_back(chosenCloneable ? 1 : 0);
        plan.cloneTests.push_back(chosenTest);
        plan.runs.push_back(run);
        plan.probes.pixels.push_back(std::move(probe));
        placed.push_back(moved(b, dx, dy));
    }
    plan.probes.answers.assign(plan.probes.pixels.size(), {});
    return plan;
}

std::map<int, HoleVerdict> holesOtherWaysRestoreBetter(const Bytes& rgba, int width, int height, const Mask& mask,
                                                      const HoleProbePlan& plan, int iterations) {
    const std::size_t count = plan.probes.pixels.size();
    std::vector<std::array<double, 4>> errors(count, {0, 0, 0, 0});
    dispatch::concurrentPerform(count, [&](std::size_t q) {
        if (q >= plan.probes.answers.size() || plan.probes.answers[q].empty()) return;
        const std::vector<int>& probe = plan.probes.pixels[q];
        std::vector<float> cloned;
        if (plan.cloneable[q]) {
            // Aligned and bent as the hole's clone will be.
            const HoleCopy test = holeCopy({.rgba = rgba, .width = width, .height = height, .mask = mask,
                                            .hole = probe, .from = plan.cloneTests[q], .run = plan.runs[q]});
            cloned.reserve(probe.size() * 3);
            for (std::size_t i = 0; i < probe.size(); ++i)
                for (std::size_t k = 0; k < 3; ++k)
                    cloned.push_back(static_cast<float>(std::round(copiedValue(rgba, test, i, k))));
        }
        Crop crop = cropRound(rgba, width, height, mask, probe);
        errors[q] = probeErrors(crop, plan.probes.answers[q], cloned, iterations);
    });
    std::map<int, HoleVerdict> verdicts;
    for (std::size_t q = 0; q < count; ++q) {
        const int k = plan.components[q];
        const auto [model, classical, clone, n] = errors[q];
        if (!(n > 0)) {
            dlog("holejudge: comp " + std::to_string(k) + " probe unanswered -- the model's fill kept");
            continue;
        }
        HoleVerdict v;
        double best = model;
        if (classical < best) v.way = HoleWay::classical, best = classical;
        if (plan.cloneable[q] && clone < best) {
            v.way = HoleWay::clone;
            best = clone;
            const int shift = plan.moves[q][1] * width + plan.moves[q][0];
            for (int p : plan.probes.pixels[q]) v.pixels.push_back(p - shift);
            const HoleCopy copy = holeCopy({.rgba = rgba, .width = width, .height = height, .mask = mask,
                                            .hole = v.pixels, .from = plan.moves[q], .run = plan.runs[q]});
            v.from = copy.move;
            v.copy = copy;
        }
        if (v.way != HoleWay::model) verdicts.emplace(k, v);
        const char* way = v.way == HoleWay::model ? "model" : v.way == HoleWay::classical ? "classical" : "clone";
        char cloneText[32] = "none";
        if (plan.cloneable[q]) std::snprintf(cloneText, sizeof cloneText, "%.2f dB", psnr(clone, n));
        char line[260];
        std::snprintf(line, sizeof line,
                      "holejudge: comp %d (%zu px) probe at %+d,%+d: model %.2f dB, classical %.2f dB, clone %s -> %s%s",
                      k, plan.probes.pixels[q].size(), plan.moves[q][0], plan.moves[q][1], psnr(model, n),
                      psnr(classical, n), cloneText, way,
                      v.way == HoleWay::clone
                          ? (" from " + std::to_string(v.from[0]) + "," + std::to_string(v.from[1]) +
                             (v.copy.bent ? ", " + std::to_string(v.copy.bent) + " px bent across the edges" : std::string()))
                                .c_str()
                          : "");
        dlog(line);
    }
    return verdicts;
}

}  // namespace derodedo::Inpainter
