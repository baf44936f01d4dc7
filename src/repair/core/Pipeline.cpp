// The repair pipeline: prepares the mask (scanner lines, detected lines, the
// 2x prepass, tightening, bleed rims), labels and routes its components, runs
// the fills in a fixed order and then the post-fill passes.

#include "repair/core/Pipeline.h"

#include "platform/DebugLog.h"
#include "imaging/InpaintModel.h"
#include "heal/LintRoller.h"
#include "platform/UserDefaults.h"
#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/RepairLog.h"
#include "repair/core/Tighten.h"
#include "repair/fills/ClassicalFills.h"
#include "repair/fills/CloneFills.h"
#include "repair/fills/FiberFill.h"
#include "repair/fills/ModelFill.h"
#include "repair/fills/TVRefine.h"
#include "repair/matching/LineRepair.h"
#include "repair/matching/PostPasses.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace derodedo::Inpainter {
namespace {

std::string format(const char* f, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

// A marker plane over the image for quick set-membership of pixel lists,
// allocated on first use.
class Marks {
public:
    explicit Marks(std::size_t n) : n_(n) {}
    template <typename C>
    void set(const C& pixels) {
        if (v_.empty()) v_.assign(n_, 0);
        for (int p : pixels)
            if (p >= 0 && static_cast<std::size_t>(p) < v_.size()) v_[static_cast<std::size_t>(p)] = 1;
    }
    template <typename C>
    void clear(const C& pixels) {
        for (int p : pixels)
            if (p >= 0 && static_cast<std::size_t>(p) < v_.size()) v_[static_cast<std::size_t>(p)] = 0;
    }
    bool has(int p) const { return p >= 0 && static_cast<std::size_t>(p) < v_.size() && v_[static_cast<std::size_t>(p)]; }

private:
    std::size_t n_;
    std::vector<std::uint8_t> v_;
};

template <typename C>
void removeAll(std::vector<int>& list, const C& pixels, Marks& marks) {
    if (list.empty()) return;
    marks.set(pixels);
    list.erase(std::remove_if(list.begin(), list.end(), [&](int p) { return marks.has(p); }), list.end());
    marks.clear(pixels);
}

}  // namespace

std::optional<Result> inpaintCore(const Bytes& rgba, const Words* rgba16, int width, int height, const Mask& inputMask,
                                  const Mask* brushMask, bool brushFootprint, InpaintModel* lama, int attempt,
                                  bool destripe, int iterations, bool allowPrepass, bool handStroke,
                                  const Mask* unreliable, bool draft, const ShouldContinue& shouldContinue,
                                  const PixelsOut& absorbedOut, const PixelsOut& clonedOut, const Progress& progress) {
    // ---- 1. Input checks.
    const long long nll = static_cast<long long>(width) * static_cast<long long>(height);
    const std::size_t n = nll > 0 ? static_cast<std::size_t>(nll) : 0;
    if (width < 1 || height < 1 || rgba.size() < 4 * n || inputMask.size() != n) {
        dlog("inpaint: REFUSED—mask " + std::to_string(inputMask.size()) + " px against a " + std::to_string(width) +
             "x" + std::to_string(height) + " frame (" + std::to_string(nll) + " px), rgba " +
             std::to_string(rgba.size()) + " bytes");
        return std::nullopt;
    }
    if (brushMask && brushMask->size() != n) {
        dlog("inpaint: REFUSED—brush mask " + std::to_string(brushMask->size()) + " px against " +
             std::to_string(width) + "x" + std::to_string(height));
        return std::nullopt;
    }
    // A 16-bit twin of another length would be read and written out of
    // bounds by every pass: refuse the repair instead.
    if (rgba16 && rgba16->size() != 4 * n) {
        dlog("inpaint: REFUSED—16-bit twin " + std::to_string(rgba16->size()) + " values against " +
             std::to_string(width) + "x" + std::to_string(height));
        return std::nullopt;
    }
    const Mask& mask0 = inputMask;

    // ---- 2. Copies and scanner lines.
    Bytes out = rgba;
    std::optional<Words> out16Store;
    if (rgba16) out16Store = *rgba16;
    Words* out16 = out16Store ? &*out16Store : nullptr;
    Mask mask = inputMask;
    PixelSet lineSet;
    if (destripe) lineSet = removeScannerLines(out, out16, rgba, width, height);

    // ---- 3. Line pre-pass.
    LinePass lines = levelDetectedLines(mask, out, out16, rgba, rgba16, width, height, brushFootprint);

    // ---- 4, 5. Indices and the route map.
    const auto t0 = Clock::now();
    std::vector<int> indices;
    indices.reserve(65536);
    for (std::size_t i = 0; i < n; ++i)
        if (mask[i]) indices.push_back(static_cast<int>(i));
    std::optional<std::vector<std::uint8_t>> routeMap;
    if (dumpDir()) routeMap.emplace(n, 0);
    auto stamp = [&](const auto& pixels, std::uint8_t code) {
        if (!routeMap) return;
        for (int p : pixels)
            if (p >= 0 && static_cast<std::size_t>(p) < n) (*routeMap)[static_cast<std::size_t>(p)] = code;
    };
    Marks marks(n);

    // ---- 6. The 2x prepass.
    PixelSet repaired2x, cloned2x, skipPost;
    if (allowPrepass && lama && small2xEnabled(brushMask != nullptr || handStroke)) {
        repaired2x = small2xPrepass(out, out16, mask, width, height, *lama, attempt, handStroke, brushMask, &cloned2x,
                                    shouldContinue);
        if (!cloned2x.empty()) {
            const std::string mode = envValue("DERODEDO_SKIP_POST_CLONED").value_or("step");
            if (mode == "1") {
                skipPost = cloned2x;
            } else if (mode == "step") {
                Mask cm(n, 0);
                for (int p : cloned2x) cm[static_cast<std::size_t>(p)] = 1;
                for (const auto& comp : LintRoller::components(std::span<const std::uint8_t>(cm), width, height)) {
                    const Box b = pixelBox(comp, width, height);
                    if (filmIsStep(rgba, mask0, width, height, b.x0, b.y0, b.x1, b.y1, 10))
                        skipPost.insert(comp.begin(), comp.end());
                }
            }
        }
        if (!keepGoing(shouldContinue)) return std::nullopt;
        if (!repaired2x.empty()) {
            removeAll(indices, repaired2x, marks);
            stamp(repaired2x, 1);
            dlog("small2x: " + std::to_string(repaired2x.size()) +
                 " px in magnified crops repaired at 2x before the main pass");
        }
    }
    auto postFills = [&]() {
        PixelSet fills;
        for (int p : repaired2x)
            if (!skipPost.count(p)) fills.insert(p);
        return fills;
    };

    // ---- 7. Nothing left.
    if (indices.empty()) {
        const long long marked = std::count_if(mask0.begin(), mask0.end(), [](std::uint8_t v) { return v != 0; });
        dlog("inpaint: nothing left for the main pass (" + std::to_string(marked) + " px marked)");
        postPassOver2xFills(postFills(), out, out16, rgba, width, height, mask0, unreliable);
        return Result{std::move(out), std::move(out16Store)};
    }

    // ---- 8. Labelling.
    Slot slot(indices.size() * 2);
    for (std::size_t i = 0; i < indices.size(); ++i) slot.set(indices[i], static_cast<int>(i));
    report(progress, 0.002);
    Labels labels = labelComponents(indices, slot, width, mask);
    std::vector<int> componentOf = std::move(labels.componentOf);
    std::vector<Box> boxes = std::move(labels.boxes);
    report(progress, 0.005);

    // ---- 9. Tightening.
    PixelSet ridgeClaimed, ridgeContext;
    if (auto tightened = tightenComponents(rgba, width, height, mask, brushMask, indices, componentOf, boxes, slot,
                                           ridgeClaimed, ridgeContext))
        mask = std::move(*tightened);
    report(progress, 0.008);

    // ---- 10. Bleed rims.
    if (!envIs("DERODEDO_BLEED", "0") && bleedBoundary(rgba, width, height, mask, boxes)) {
        indices.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (mask[i]) indices.push_back(static_cast<int>(i));
        slot = Slot(indices.size() * 2);
        for (std::size_t i = 0; i < indices.size(); ++i) slot.set(indices[i], static_cast<int>(i));
        labels = labelComponents(indices, slot, width, mask);
        componentOf = std::move(labels.componentOf);
        boxes = std::move(labels.boxes);
    }

    // ---- 11. Absorbed pixels.
    if (absorbedOut) {
        PixelSet absorbed;
        for (int p : indices)
            if (!mask0[static_cast<std::size_t>(p)]) absorbed.insert(p);
        for (int p : lines.leveled)
            if (!mask0[static_cast<std::size_t>(p)]) absorbed.insert(p);
        absorbedOut(absorbed);
    }

    // ---- 12, 13. Routing and the two pixel lists.
    Routing routing;
    if (lama) {
        routing = routeComponents(rgba, width, height, mask, indices, componentOf, boxes, attempt);
    } else {
        routing.toLama.assign(boxes.size(), 0);
    }
    report(progress, 0.014);
    std::vector<int> small, large;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const int p = indices[i];
        if (lineSet.count(p)) continue;
        if (routing.toLama[static_cast<std::size_t>(componentOf[i])])
            large.push_back(p);
        else
            small.push_back(p);
    }
    // ---- 14.
    setLastRun(RunStats{static_cast<int>(boxes.size()), static_cast<int>(indices.size()),
                        static_cast<int>(std::count(routing.toLama.begin(), routing.toLama.end(), 1)),
                        static_cast<int>(large.size())});

    // ---- 15. Fibres.
    if (!ridgeClaimed.empty()) {
        PixelSet exclude = ridgeContext;
        exclude.insert(ridgeClaimed.begin(), ridgeClaimed.end());
        fiberFill(out, out16, rgba, width, height, ridgeClaimed, &exclude);
        removeAll(small, ridgeClaimed, marks);
        removeAll(large, ridgeClaimed, marks);
    }

    // ---- 16. Membrane clone.
    std::vector<int> membrane = membraneClone(out, out16, rgba, width, height, mask, indices, slot, componentOf,
                                              boxes, routing.straddlers, progress, attempt);
    report(progress, 0.09);
    stamp(membrane, 2);
    std::set<int> cloneComps;
    if (!membrane.empty()) {
        if (clonedOut) clonedOut(PixelSet(membrane.begin(), membrane.end()));
        removeAll(small, membrane, marks);
        removeAll(large, membrane, marks);
        for (int p : membrane) {
            const int pos = slot.find(p);
            if (pos >= 0) cloneComps.insert(componentOf[static_cast<std::size_t>(pos)]);
        }
    }

    // ---- 17. Skirt clone.
    std::map<int, std::vector<int>> footprints;
    {
        std::vector<std::uint8_t> pending(boxes.size(), 0);
        for (const auto* list : {&small, &large})
            for (int p : *list) {
                const int pos = slot.find(p);
                if (pos >= 0) pending[static_cast<std::size_t>(componentOf[static_cast<std::size_t>(pos)])] = 1;
            }
        std::set<int> candidates;
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            const Box& b = boxes[k];
            const double thick = static_cast<double>(b.area) / std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
            if (thick <= 22 && pending[k]) candidates.insert(static_cast<int>(k));
        }
        if (!candidates.empty()) {
            LazyBoxBlur lowBlur(rgba, width, height, 16);
            std::set<int> which;
            for (int k : candidates)
                if (!routing.straddlers.count(k)) which.insert(k);
            SkirtResult skirt =
                cloneSkirtFill(out, out16, rgba, width, height, mask, indices, componentOf, boxes, which, lowBlur, attempt);
            stamp(skirt.claimed, 3);
            if (!skirt.claimed.empty()) {
                removeAll(small, skirt.claimed, marks);
                removeAll(large, skirt.claimed, marks);
            }
            footprints = std::move(skirt.footprints);
        }
    }

    // ---- 18.
    {
        std::set<int> lamaComps;
        for (int p : large) lamaComps.insert(componentOf[static_cast<std::size_t>(slot.find(p))]);
        updateLastRunLama(static_cast<int>(lamaComps.size()), static_cast<int>(large.size()));
    }

    // ---- 19. Post-pass skip sets.
    std::set<int> postSkip;
    if (straddleSkipsPost()) postSkip = routing.straddlers;
    if (straddleSoftOnly() && !postSkip.empty()) {
        const std::size_t before = postSkip.size();
        std::set<int> kept;
        for (int k : postSkip)
            if (k >= 0 && static_cast<std::size_t>(k) < boxes.size() &&
                ringIsSoftRamp(rgba, width, height, mask, boxes[static_cast<std::size_t>(k)]))
                kept.insert(k);
        postSkip = std::move(kept);
        dlog("straddlepost: " + std::to_string(postSkip.size()) + " of " + std::to_string(before) +
             " straddler(s) sit on a soft ramp and skip post-fill passes");
    }
    const std::set<std::string> skipWords = straddleSkipSet();
    const std::set<int> none;
    const std::set<int>& tvSkip = skipWords.count("tv") ? postSkip : none;
    const std::set<int>& toneSkip = skipWords.count("tone") ? postSkip : none;
    const std::set<int>& levelSkip = skipWords.count("level") ? postSkip : none;
    const std::set<int>& grainSkip = skipWords.count("grain") ? postSkip : none;

    // ---- 20. Re-sloping of cloned patches.
    {
        std::map<int, std::vector<int>> groups;
        for (int p : membrane) groups[componentOf[static_cast<std::size_t>(slot.find(p))]].push_back(p);
        if (!groups.empty()) {
            std::vector<std::vector<int>> patches;
            for (auto& kv : groups) patches.push_back(std::move(kv.second));
            planeMatchCloned(out, out16, rgba, width, height, mask, patches, "membrane");
        }
        if (!footprints.empty()) {
            std::vector<std::vector<int>> patches;
            for (const auto& kv : footprints) patches.push_back(kv.second);
            planeMatchCloned(out, out16, rgba, width, height, mask, patches, "skirt");
        }
    }
    phaseLog("repair/before-first-tick", t0);
    dumpStage(out, width, height, boxes, "01-before-first-tick");

    // ---- 21. Time split.
    double tv = 0;
    if (tvFallbackEnabled() && !draft) {
        double sum = 0;
        for (const Box& b : boxes) {
            if (ringSpread(rgba, width, height, mask, b) < 20) continue;
            const int r = std::max(std::min(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1), 1);
            const int m = std::min(std::max(2 * r, 6), 16);
            const double W = std::min(b.x1 + m, width - 1) - std::max(b.x0 - m, 0) + 1;
            const double H = std::min(b.y1 + m, height - 1) - std::max(b.y0 - m, 0) + 1;
            const double it = std::min(std::max(12 * r, 18), 300);
            const double extra = std::max(4 * r, 12);
            sum += W * H * (it + extra);
        }
        tv = sum * 0.009 / 1'000'000;
    }
    const double pre = static_cast<double>(indices.size()) * 0.000032 + 0.5;
    const double split = std::min(std::max(pre / std::max(tv + pre, 0.001), 0.15), 0.9);
    phaseLog(format("repair/split %.2f (pre %.1fs tv %.1fs)", split, pre, tv), oneSecondAgo());

    // ---- 22. Retry.
    if (attempt >= 1 && lama && !small.empty()) {
        large.insert(large.end(), small.begin(), small.end());
        small.clear();
    }
    const double share =
        1.6 * static_cast<double>(small.size()) / std::max(1.6 * static_cast<double>(small.size()) + large.size(), 1.0);

    // ---- 23. Diffusion.
    auto clock = Clock::now();
    if (!small.empty()) {
        if (!keepGoing(shouldContinue)) return std::nullopt;
        const std::optional<Mask> film = filmMap(mask, unreliable);
        const bool finished =
            diffusionFill(out, out16, rgba, width, height, mask, small, iterations, film ? &*film : nullptr,
                          shouldContinue, [&](double f) { report(progress, 0.1 + 0.9 * split * share * f); });
        if (!finished) return std::nullopt;
    }
    stamp(small, 4);
    phaseLog("repair/diffusion", clock);
    dumpStage(out, width, height, boxes, "02-diffusion");
    report(progress, 0.1 + 0.9 * split * share);

    // ---- 24. Trace line.
    if (envPresent("DERODEDO_TRACE") || UserDefaults::standard().boolean("derodedoInpaintTrace")) {
        std::string probe = "-";
        std::optional<std::string> probeText = envValue("DERODEDO_PROBEIDX");
        if (!probeText) probeText = UserDefaults::standard().text("derodedoProbeIdx");
        if (probeText)
            if (auto m = parseIntegerText(*probeText)) {
                auto in = [&](const std::vector<int>& v) {
                    return std::find(v.begin(), v.end(), *m) != v.end() ? "true" : "false";
                };
                probe = "idx" + std::to_string(*m) + " inIndices=" + in(indices) + " small=" + in(small) +
                        " large=" + in(large);
            }
        appendRepairLog(format("TRACE indices=%d small=%d large=%d stripe=%d lama=%s probe=%s\n",
                               static_cast<int>(indices.size()), static_cast<int>(small.size()),
                               static_cast<int>(large.size()), static_cast<int>(lineSet.size()), lama ? "ok" : "nil",
                               probe.c_str()));
    }

    // ---- 25. Model preparation.
    clock = Clock::now();
    std::optional<Mask> unreliable2Store;
    const Mask* unreliable2 = unreliable;
    std::vector<int> extras;
    const bool modelRuns = lama && !large.empty();
    if (modelRuns) {
        stamp(large, 5);
        const bool handRun =
            handStroke || (brushMask && std::any_of(brushMask->begin(), brushMask->end(), [](std::uint8_t v) { return v; }));
        if (lineHoldbackEnabled() && handRun) {
            extras = lineContinuationExtras(rgba, width, height, mask, large);
            if (!extras.empty()) {
                dlog("lineholdback: " + std::to_string(extras.size()) +
                     " px of ridge beyond the stroke ends masked for the model, not written");
                unreliable2Store = unreliable ? *unreliable : Mask(n, 0);
                for (int p : extras)
                    if (p >= 0 && static_cast<std::size_t>(p) < n) (*unreliable2Store)[static_cast<std::size_t>(p)] = 1;
                unreliable2 = &*unreliable2Store;
            }
        }
    }

    // ---- 26. Model fill.
    if (modelRuns) {
        auto fillProgress = [&](double p) { report(progress, 0.1 + 0.9 * split * (share + p * (1 - share))); };
        std::optional<std::pair<std::vector<int>, std::vector<int>>> sides;
        if (perSideEnabled()) sides = perSideSplit(rgba, width, height, mask, large);
        if (sides) {
            const auto& [a, b] = *sides;
            dlog("perside: " + std::to_string(a.size()) + " px one side, " + std::to_string(b.size()) +
                 " the other -- two passes, each blind to the other");
            std::vector<int> ctxA = extras, ctxB = extras;
            ctxA.insert(ctxA.end(), b.begin(), b.end());
            ctxB.insert(ctxB.end(), a.begin(), a.end());
            if (!lamaFill(out, out16, width, height, mask, a, *lama, attempt, ctxA, shouldContinue, fillProgress))
                return std::nullopt;
            if (!lamaFill(out, out16, width, height, mask, b, *lama, attempt, ctxB, shouldContinue, fillProgress))
                return std::nullopt;
        } else if (!lamaFill(out, out16, width, height, mask, large, *lama, attempt, extras, shouldContinue,
                             fillProgress)) {
            return std::nullopt;
        }
        phaseLog("repair/lama", clock);
        dumpStage(out, width, height, boxes, "03-lama");

        // ---- 27. Regrain.
        clock = Clock::now();
        if (envIs("DERODEDO_NOREGRAIN", "1")) {
            dlog("regrain: SKIPPED (DERODEDO_NOREGRAIN=1)");
        } else {
            const std::optional<Mask> film = filmMap(mask, unreliable2);
            regrain(out, out16, rgba, width, height, mask, large, film ? &*film : nullptr);
        }
        phaseLog("repair/lama-regrain", clock);
        dumpStage(out, width, height, boxes, "04-lama-regrain");
    }

    // Per-component pixel counts and hand flags for the size caps.
    auto handOver = [&](std::optional<std::int64_t> cap, std::set<int>& into) {
        if (!cap) return;
        const std::int64_t limit = *cap * (allowPrepass ? 1 : 4);
        const auto hand = handComponents(indices, componentOf, static_cast<int>(boxes.size()), brushMask, handStroke);
        for (std::size_t k = 0; k < boxes.size(); ++k)
            if (hand[k] && boxes[k].area > limit) into.insert(static_cast<int>(k));
    };

    // ---- 28. Total-variation refinement.
    clock = Clock::now();
    if (tvFallbackEnabled() && !draft) {
        std::set<int> excluded = tvSkip;
        for (std::size_t i = 0; i < indices.size(); ++i)
            if (lines.lineBands.count(indices[i])) excluded.insert(componentOf[i]);
        handOver(tvHandStrokeMaxPx(), excluded);
        std::vector<int> tvIndices;
        tvIndices.reserve(indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i)
            if (!excluded.count(componentOf[i])) tvIndices.push_back(indices[i]);
        tvRefine(out, out16, rgba, width, height, mask, tvIndices, shouldContinue,
                 [&](double q) { report(progress, 0.1 + 0.9 * (split + (1 - split) * q)); });
    }
    phaseLog("repair/tv", clock);
    dumpStage(out, width, height, boxes, "05-tv");

    // ---- 29, 35. Level diagnostics.
    const bool diagnostics = UserDefaults::standard().boolean("devDirectMode") || envPresent("DERODEDO_TRACE");
    auto levelDiagnostics = [&](const char* when) {
        if (!diagnostics) return;
        Marks inLarge(n);
        inLarge.set(large);
        Marks inMembrane(n);
        inMembrane.set(membrane);
        std::vector<int> firstPixel(boxes.size(), -1);
        std::vector<std::uint8_t> hasLarge(boxes.size(), 0);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const std::size_t k = static_cast<std::size_t>(componentOf[i]);
            if (firstPixel[k] < 0) firstPixel[k] = indices[i];
            if (inLarge.has(indices[i])) hasLarge[k] = 1;
        }
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            const Box& b = boxes[k];
            const int wx0 = std::max(b.x0 - 10, 0), wx1 = std::min(b.x1 + 10, width - 1);
            const int wy0 = std::max(b.y0 - 10, 0), wy1 = std::min(b.y1 + 10, height - 1);
            if (wx1 - wx0 + 1 < 2 || wy1 - wy0 + 1 < 2) continue;
            double fill = 0, surround = 0;
            long long nf = 0, ns = 0;
            for (int y = wy0; y <= wy1; ++y)
                for (int x = wx0; x <= wx1; ++x) {
                    const int p = y * width + x;
                    const std::size_t q = static_cast<std::size_t>(p) * 4;
                    if (mask[static_cast<std::size_t>(p)]) {
                        const int pos = slot.find(p);
                        if (pos < 0 || componentOf[static_cast<std::size_t>(pos)] != static_cast<int>(k)) continue;
                        fill += (out[q] + out[q + 1] + out[q + 2]) / 3.0;
                        ++nf;
                    } else {
                        surround += rgba[q];
                        surround += rgba[q + 1];
                        surround += rgba[q + 2];
                        ns += 3;
                    }
                }
            if (nf < 40 || ns / 3 < 40) continue;
            const double delta = fill / nf - surround / ns;
            if (std::fabs(delta) < 3) continue;
            const int p = firstPixel[k];
            const char* path = ridgeClaimed.count(p)     ? "fiber"
                               : inMembrane.has(p)       ? "clone"
                               : footprints.count(static_cast<int>(k)) ? "skirt"
                               : hasLarge[k]             ? "lama"
                                                         : "diffusion";
            phaseLog(format("level %s comp=%d area=%d path=%s toneExcluded=%s delta=%+.1f", when, static_cast<int>(k),
                            b.area, path, cloneComps.count(static_cast<int>(k)) ? "yes" : "no", delta),
                     oneSecondAgo());
        }
    };
    levelDiagnostics("BEFORE");

    // ---- 30. Tone.
    const auto matchClock = Clock::now();
    {
        std::set<int> exclude = cloneComps;
        exclude.insert(toneSkip.begin(), toneSkip.end());
        toneMatch(out, out16, rgba, width, height, mask, indices, slot, componentOf, boxes, exclude, footprints);
    }
    dumpStage(out, width, height, boxes, "06a-tonematch-only");

    // ---- 31, 32. Level and segments.
    if (!envIs("DERODEDO_NOLEVEL", "1")) {
        std::set<int> skip = levelSkip;
        handOver(levelMatchMaxPx(), skip);
        const std::string clonedMode = envValue("DERODEDO_SKIP_LEVEL_CLONED").value_or("step");
        if (clonedMode == "1") {
            skip.insert(cloneComps.begin(), cloneComps.end());
        } else if (clonedMode == "step") {
            for (int k : cloneComps) {
                if (k < 0 || static_cast<std::size_t>(k) >= boxes.size()) continue;
                const Box& b = boxes[static_cast<std::size_t>(k)];
                if (filmIsStep(rgba, mask, width, height, b.x0, b.y0, b.x1, b.y1, 10)) skip.insert(k);
            }
        }
        levelMatch(out, out16, rgba, width, height, mask, indices, slot, componentOf, boxes, skip, std::nullopt,
                   std::nullopt, true, false, footprints);
        if (segmentMatchEnabled()) segmentMatch(out, out16, rgba, width, height, mask, indices, componentOf, boxes);
    }
    dumpStage(out, width, height, boxes, "06b-level");

    // ---- 33, 34. Grain and colour.
    {
        const std::optional<Mask> film = filmMap(mask, unreliable2);
        matchGrainDistribution(out, out16, rgba, width, height, mask, indices, componentOf, boxes, grainSkip,
                               film ? &*film : nullptr, false);
        dumpStage(out, width, height, boxes, "06c-graindist");
    }
    {
        const std::optional<Mask> film = filmMap(mask, unreliable2);
        matchChromaToTone(out, out16, rgba, width, height, mask, indices, componentOf, boxes, grainSkip,
                          film ? &*film : nullptr);
        dumpStage(out, width, height, boxes, "06d-chroma");
    }
    levelDiagnostics("AFTER");

    // ---- 36 … 41. End of the run.
    if (!keepGoing(shouldContinue)) {
        phaseLog("repair/tonematch", matchClock);
        dumpStage(out, width, height, boxes, "06-tonematch");
        return std::nullopt;
    }
    report(progress, 1.0);
    if (routeMap && dumpDir()) {
        Bytes img(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t code = (*routeMap)[i];
            img[i * 4] = code;
            img[i * 4 + 1] = static_cast<std::uint8_t>(40 * code);
            img[i * 4 + 2] = 0;
            img[i * 4 + 3] = 255;
        }
        dumpRGBA(img, width, height, "origin");
    }
    if (thinGrainEnabled()) {
        const int t = thinGrainTransplant(out, out16, width, height, mask, indices, componentOf,
                                          static_cast<int>(boxes.size()));
        if (t > 0) dlog("thingrain: " + std::to_string(t) + " px of thin fill given the grain of the film beside them");
    }
    postPassOver2xFills(postFills(), out, out16, rgba, width, height, mask0, unreliable);
    phaseLog("repair/tonematch", matchClock);
    dumpStage(out, width, height, boxes, "06-tonematch");
    return Result{std::move(out), std::move(out16Store)};
}

}  // namespace derodedo::Inpainter
