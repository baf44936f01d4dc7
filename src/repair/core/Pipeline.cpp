// The repair pipeline: prepares the mask (scanner lines, detected lines, the
// 2x prepass, tightening, bleed rims), labels and routes its components, runs
// the fills in a fixed order and then the post-fill passes.

#include "repair/core/Pipeline.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/IndicesWhere.h"
#include "platform/LargeMemory.h"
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
#include "repair/fills/GrainStrength.h"
#include "repair/fills/GrainTable.h"
#include "repair/fills/HoleJudge.h"
#include "repair/fills/ModelFill.h"
#include "repair/fills/StraddlerSides.h"
#include "repair/fills/TVRefine.h"
#include "repair/matching/LineRepair.h"
#include "repair/matching/PostPasses.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>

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

// The working state of one run: the arguments the stages keep consulting and
// everything one stage hands on to the next. It lives for the run only.
struct Run {
    Run(const Bytes& rgba, const Words* rgba16, int width, int height, const Mask& inputMask, const Options& o)
        : options(o), rgba(rgba), rgba16(rgba16), width(width), height(height),
          n(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)), inputMask(inputMask),
          brushMask(o.brushMask), lama(o.lama), attempt(o.attempt), allowPrepass(o.allowPrepass),
          handStroke(o.handStroke), unreliable(o.unreliable), draft(o.draft), shouldContinue(o.shouldContinue),
          progress(o.progress), unreliable2(o.unreliable), marks(n) {
        // The working copies are made at once: each is a whole image whose
        // fresh pages cost more than the copying, so those are mapped in on
        // every core first.
        dispatch::concurrentPerform(3, [&](std::size_t which) {
            if (which == 0) out = memory::prefaultedCopy(rgba);
            else if (which == 1) mask = memory::prefaultedCopy(inputMask);
            else if (rgba16) out16Store = memory::prefaultedCopy(*rgba16);
        });
        out16 = out16Store ? &*out16Store : nullptr;
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Components components() const { return {indices, componentOf, boxes}; }

    // Arguments.
    const Options& options;
    const Bytes& rgba;
    const Words* rgba16;
    const int width;
    const int height;
    const std::size_t n;
    const Mask& inputMask;
    const Mask* brushMask;
    InpaintModel* lama;
    const int attempt;
    const bool allowPrepass;
    const bool handStroke;
    const Mask* unreliable;
    const bool draft;
    const ShouldContinue& shouldContinue;
    const Progress& progress;

    // The result and the working mask.
    Bytes out;
    std::optional<Words> out16Store;
    Words* out16 = nullptr;
    Mask mask;

    // Mask preparation.
    PixelSet lineSet;
    LinePass lines;
    Clock::time_point t0;
    std::vector<int> indices;
    std::optional<std::vector<std::uint8_t>> routeMap;
    PixelSet repaired2x, cloned2x, skipPost;

    // Components and routing.
    Slot slot;
    std::vector<int> componentOf;
    std::vector<Box> boxes;
    PixelSet ridgeClaimed, ridgeContext;
    Routing routing;
    std::vector<int> small, large;

    // Clone results.
    std::vector<int> membrane;
    std::set<int> cloneComps;
    std::map<int, std::vector<int>> footprints;

    // Post-pass skip sets: `postSkip` for the passes named in `skipWords`.
    std::set<int> postSkip;
    std::set<std::string> skipWords;
    const std::set<int> none;

    // Progress shares and the model's inputs.
    double split = 0;
    double share = 0;
    bool modelRuns = false;
    // The components the model fills, once it runs, and of those the ones
    // over grainy or textured film, whose grain is their regrain's.
    std::set<int> painted;
    std::set<int> regrained;
    std::vector<int> extras;
    // The probes of the holes that judge their own fill, and the holes
    // cloned from their probes' places: picture of the same run beside
    // them, level and grain already the film's.
    HoleProbePlan probes;
    std::set<int> probeClones;
    std::optional<Mask> unreliable2Store;
    const Mask* unreliable2;

    Marks marks;

    template <typename C>
    void stamp(const C& pixels, std::uint8_t code) {
        if (!routeMap) return;
        for (int p : pixels)
            if (p >= 0 && static_cast<std::size_t>(p) < n) (*routeMap)[static_cast<std::size_t>(p)] = code;
    }
    const std::set<int>& skipFor(const char* pass) const { return skipWords.count(pass) ? postSkip : none; }
    void dump(const char* name) const { dumpStage(out, width, height, boxes, name); }
    Result result() { return Result{std::move(out), std::move(out16Store)}; }
};

// ---- 1. Input checks.
bool inputsFit(const Bytes& rgba, const Words* rgba16, int width, int height, const Mask& inputMask,
               const Mask* brushMask) {
    const long long nll = static_cast<long long>(width) * static_cast<long long>(height);
    const std::size_t n = nll > 0 ? static_cast<std::size_t>(nll) : 0;
    if (width < 1 || height < 1 || rgba.size() < 4 * n || inputMask.size() != n) {
        dlog("inpaint: REFUSED—mask " + std::to_string(inputMask.size()) + " px against a " + std::to_string(width) +
             "x" + std::to_string(height) + " frame (" + std::to_string(nll) + " px), rgba " +
             std::to_string(rgba.size()) + " bytes");
        return false;
    }
    if (brushMask && brushMask->size() != n) {
        dlog("inpaint: REFUSED—brush mask " + std::to_string(brushMask->size()) + " px against " +
             std::to_string(width) + "x" + std::to_string(height));
        return false;
    }
    // A 16-bit twin of another length would be read and written out of
    // bounds by every pass: refuse the repair instead.
    if (rgba16 && rgba16->size() != 4 * n) {
        dlog("inpaint: REFUSED—16-bit twin " + std::to_string(rgba16->size()) + " values against " +
             std::to_string(width) + "x" + std::to_string(height));
        return false;
    }
    return true;
}

// ---- 2, 3. Scanner lines and the line pre-pass.
void removeLines(Run& run, bool destripe, bool brushFootprint) {
    if (destripe) run.lineSet = removeScannerLines(run.out, run.out16, run.rgba, run.width, run.height);
    run.lines = levelDetectedLines(run.mask, run.out, run.out16, run.rgba, run.rgba16, run.width, run.height,
                                   brushFootprint);
}

// Every set pixel of the working mask, in increasing order, looked for on
// every core: the mask is the whole image.
void collectMarkedPixels(Run& run) {
    run.indices = indicesWhere(run.n, [&](std::size_t i) { return run.mask[i] != 0; });
}

// ---- 4, 5. Indices and the route map.
void listMarkedPixels(Run& run) {
    run.t0 = Clock::now();
    collectMarkedPixels(run);
    if (dumpDir()) run.routeMap.emplace(run.n, 0);
}

// The 2x-cloned pixels the post pass over 2x fills leaves alone.
void chooseClonedToSkip(Run& run) {
    const std::string mode = envValue("DERODEDO_SKIP_POST_CLONED").value_or("step");
    if (mode == "1") {
        run.skipPost = run.cloned2x;
    } else if (mode == "step") {
        Mask cm(run.n, 0);
        for (int p : run.cloned2x) cm[static_cast<std::size_t>(p)] = 1;
        for (const auto& comp : LintRoller::components(std::span<const std::uint8_t>(cm), run.width, run.height)) {
            const Box b = pixelBox(comp, run.width, run.height);
            if (filmIsStep(run.rgba, run.inputMask, run.width, run.height, b.x0, b.y0, b.x1, b.y1, 10))
                run.skipPost.insert(comp.begin(), comp.end());
        }
    }
}

// ---- 6. The 2x prepass; false when the run was cancelled.
bool prepass2x(Run& run) {
    if (!(run.allowPrepass && run.lama && small2xEnabled(run.brushMask != nullptr || run.handStroke))) return true;
    run.repaired2x = small2xPrepass(run.out, run.out16, run.mask, run.width, run.height, run.options, &run.cloned2x);
    if (!run.cloned2x.empty()) chooseClonedToSkip(run);
    if (!keepGoing(run.shouldContinue)) return false;
    if (!run.repaired2x.empty()) {
        removeAll(run.indices, run.repaired2x, run.marks);
        run.stamp(run.repaired2x, 1);
        dlog("small2x: " + std::to_string(run.repaired2x.size()) +
             " px in magnified crops repaired at 2x before the main pass");
    }
    return true;
}

PixelSet postFills(const Run& run) {
    PixelSet fills;
    for (int p : run.repaired2x)
        if (!run.skipPost.count(p)) fills.insert(p);
    return fills;
}

void postPassOverPrepass(Run& run) {
    postPassOver2xFills(postFills(run), run.out, run.out16, run.rgba, run.width, run.height, run.inputMask,
                        run.unreliable);
}

// ---- 7. Nothing left for the main pass.
Result nothingLeft(Run& run) {
    const long long marked =
        std::count_if(run.inputMask.begin(), run.inputMask.end(), [](std::uint8_t v) { return v != 0; });
    dlog("inpaint: nothing left for the main pass (" + std::to_string(marked) + " px marked)");
    postPassOverPrepass(run);
    return run.result();
}

// ---- 8, 10. Slots and labels.
void indexSlots(Run& run) {
    run.slot = Slot(run.indices.size() * 2);
    for (std::size_t i = 0; i < run.indices.size(); ++i) run.slot.set(run.indices[i], static_cast<int>(i));
}

void labelMarks(Run& run) {
    Labels labels = labelComponents(run.indices, run.slot, run.width, run.mask);
    run.componentOf = std::move(labels.componentOf);
    run.boxes = std::move(labels.boxes);
}

// ---- 9. Tightening.
void tighten(Run& run) {
    if (auto tightened =
            tightenComponents(run.rgba, run.width, run.height, run.mask, run.brushMask,
                              {run.indices, run.componentOf, run.boxes, run.slot}, run.ridgeClaimed, run.ridgeContext))
        run.mask = std::move(*tightened);
}

// ---- 10. Bleed rims.
void widenBleedRims(Run& run) {
    if (envIs("DERODEDO_BLEED", "0") || !bleedBoundary(run.rgba, run.width, run.height, run.mask, run.boxes)) return;
    collectMarkedPixels(run);
    indexSlots(run);
    labelMarks(run);
}

// ---- 11. Absorbed pixels.
void reportAbsorbed(const Run& run, const PixelsOut& absorbedOut) {
    if (!absorbedOut) return;
    PixelSet absorbed;
    for (int p : run.indices)
        if (!run.inputMask[static_cast<std::size_t>(p)]) absorbed.insert(p);
    for (int p : run.lines.leveled)
        if (!run.inputMask[static_cast<std::size_t>(p)]) absorbed.insert(p);
    absorbedOut(absorbed);
}

// ---- 12, 13, 14. Routing, the two pixel lists and the run statistics.
void route(Run& run) {
    if (run.lama) {
        run.routing = routeComponents(run.rgba, run.width, run.height, run.mask, run.indices, run.componentOf,
                                      run.boxes, run.attempt);
    } else {
        run.routing.toLama.assign(run.boxes.size(), 0);
    }
    report(run.progress, 0.014);
    for (std::size_t i = 0; i < run.indices.size(); ++i) {
        const int p = run.indices[i];
        if (run.lineSet.count(p)) continue;
        if (run.routing.toLama[static_cast<std::size_t>(run.componentOf[i])])
            run.large.push_back(p);
        else
            run.small.push_back(p);
    }
    setLastRun(RunStats{static_cast<int>(run.boxes.size()), static_cast<int>(run.indices.size()),
                        static_cast<int>(std::count(run.routing.toLama.begin(), run.routing.toLama.end(), 1)),
                        static_cast<int>(run.large.size())});
}

// ---- 15. Fibres.
void fillFibres(Run& run) {
    if (run.ridgeClaimed.empty()) return;
    PixelSet exclude = run.ridgeContext;
    exclude.insert(run.ridgeClaimed.begin(), run.ridgeClaimed.end());
    fiberFill(run.out, run.out16, run.rgba, run.width, run.height, run.ridgeClaimed, &exclude);
    removeAll(run.small, run.ridgeClaimed, run.marks);
    removeAll(run.large, run.ridgeClaimed, run.marks);
}

// ---- 16. Membrane clone.
void cloneMembranes(Run& run, const PixelsOut& clonedOut) {
    run.membrane = membraneClone(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.components(),
                                 run.routing.straddlers, run.progress, run.attempt);
    report(run.progress, 0.09);
    run.stamp(run.membrane, 2);
    if (run.membrane.empty()) return;
    if (clonedOut) clonedOut(PixelSet(run.membrane.begin(), run.membrane.end()));
    removeAll(run.small, run.membrane, run.marks);
    removeAll(run.large, run.membrane, run.marks);
    for (int p : run.membrane) {
        const int pos = run.slot.find(p);
        if (pos >= 0) run.cloneComps.insert(run.componentOf[static_cast<std::size_t>(pos)]);
    }
}

// ---- 17. Skirt clone.
void cloneSkirts(Run& run) {
    std::vector<std::uint8_t> pending(run.boxes.size(), 0);
    for (const auto* list : {&run.small, &run.large})
        for (int p : *list) {
            const int pos = run.slot.find(p);
            if (pos >= 0) pending[static_cast<std::size_t>(run.componentOf[static_cast<std::size_t>(pos)])] = 1;
        }
    std::set<int> candidates;
    for (std::size_t k = 0; k < run.boxes.size(); ++k) {
        const Box& b = run.boxes[k];
        const double thick = static_cast<double>(b.area) / std::max(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
        if (thick <= 22 && pending[k]) candidates.insert(static_cast<int>(k));
    }
    if (candidates.empty()) return;
    LazyBoxBlur lowBlur(run.rgba, run.width, run.height, 16);
    std::set<int> which;
    for (int k : candidates)
        if (!run.routing.straddlers.count(k)) which.insert(k);
    SkirtResult skirt = cloneSkirtFill(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.components(),
                                       which, lowBlur, run.attempt);
    run.stamp(skirt.claimed, 3);
    if (!skirt.claimed.empty()) {
        removeAll(run.small, skirt.claimed, run.marks);
        removeAll(run.large, skirt.claimed, run.marks);
    }
    run.footprints = std::move(skirt.footprints);
}

// The components whose pixels go to the model.
std::set<int> modelComponents(const Run& run) {
    std::set<int> comps;
    for (int p : run.large) comps.insert(run.componentOf[static_cast<std::size_t>(run.slot.find(p))]);
    return comps;
}

// ---- 18. What the model is left with.
void recountModelWork(const Run& run) {
    updateLastRunLama(static_cast<int>(modelComponents(run).size()), static_cast<int>(run.large.size()));
}

// ---- 19. Post-pass skip sets.
void choosePostSkips(Run& run) {
    if (straddleSkipsPost()) run.postSkip = run.routing.straddlers;
    if (straddleSoftOnly() && !run.postSkip.empty()) {
        const std::size_t before = run.postSkip.size();
        std::set<int> kept;
        for (int k : run.postSkip)
            if (k >= 0 && static_cast<std::size_t>(k) < run.boxes.size() &&
                ringIsSoftRamp(run.rgba, run.width, run.height, run.mask, run.boxes[static_cast<std::size_t>(k)]))
                kept.insert(k);
        run.postSkip = std::move(kept);
        dlog("straddlepost: " + std::to_string(run.postSkip.size()) + " of " + std::to_string(before) +
             " straddler(s) sit on a soft ramp and skip post-fill passes");
    }
    run.skipWords = straddleSkipSet();
}

// ---- 20. Re-sloping of cloned patches.
void reslopeClonedPatches(Run& run) {
    std::map<int, std::vector<int>> groups;
    for (int p : run.membrane) groups[run.componentOf[static_cast<std::size_t>(run.slot.find(p))]].push_back(p);
    if (!groups.empty()) {
        std::vector<std::vector<int>> patches;
        for (auto& kv : groups) patches.push_back(std::move(kv.second));
        planeMatchCloned(run.out, run.out16, run.rgba, run.width, run.height, run.mask, patches, "membrane");
    }
    if (!run.footprints.empty()) {
        std::vector<std::vector<int>> patches;
        for (const auto& kv : run.footprints) patches.push_back(kv.second);
        planeMatchCloned(run.out, run.out16, run.rgba, run.width, run.height, run.mask, patches, "skirt");
    }
}

// ---- 21. Time split: the progress share before the TV refinement.
void splitTime(Run& run) {
    double tv = 0;
    if (tvFallbackEnabled() && !run.draft) {
        // The rings are measured at once; the terms are summed in order.
        std::vector<double> term(run.boxes.size(), 0.0);
        dispatch::concurrentPerform(run.boxes.size(), [&](std::size_t k) {
            const Box& b = run.boxes[k];
            if (ringSpread(run.rgba, run.width, run.height, run.mask, b) < 20) return;
            const int r = std::max(std::min(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1), 1);
            const int m = std::min(std::max(2 * r, 6), 16);
            const double W = std::min(b.x1 + m, run.width - 1) - std::max(b.x0 - m, 0) + 1;
            const double H = std::min(b.y1 + m, run.height - 1) - std::max(b.y0 - m, 0) + 1;
            const double it = std::min(std::max(12 * r, 18), 300);
            const double extra = std::max(4 * r, 12);
            term[k] = W * H * (it + extra);
        });
        double sum = 0;
        for (std::size_t k = 0; k < term.size(); ++k)
            if (term[k] != 0.0) sum += term[k];
        tv = sum * 0.009 / 1'000'000;
    }
    const double pre = static_cast<double>(run.indices.size()) * 0.000032 + 0.5;
    run.split = std::min(std::max(pre / std::max(tv + pre, 0.001), 0.15), 0.9);
    phaseLog(format("repair/split %.2f (pre %.1fs tv %.1fs)", run.split, pre, tv), oneSecondAgo());
}

// ---- 22. Retry: a second attempt gives the model everything.
void retryThroughModel(Run& run) {
    if (run.attempt >= 1 && run.lama && !run.small.empty()) {
        run.large.insert(run.large.end(), run.small.begin(), run.small.end());
        run.small.clear();
    }
    run.share = 1.6 * static_cast<double>(run.small.size()) /
                std::max(1.6 * static_cast<double>(run.small.size()) + run.large.size(), 1.0);
}

// ---- 23. Diffusion; false when cancelled.
bool diffuse(Run& run, int iterations) {
    const auto clock = Clock::now();
    if (!run.small.empty()) {
        if (!keepGoing(run.shouldContinue)) return false;
        const std::optional<Mask> film = filmMap(run.mask, run.unreliable);
        const bool finished =
            diffusionFill(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.small,
                          {.iterations = iterations,
                           .film = film ? &*film : nullptr,
                           .shouldContinue = run.shouldContinue,
                           .progress = [&](double f) { report(run.progress, 0.1 + 0.9 * run.split * run.share * f); }});
        if (!finished) return false;
    }
    run.stamp(run.small, 4);
    phaseLog("repair/diffusion", clock);
    run.dump("02-diffusion");
    report(run.progress, 0.1 + 0.9 * run.split * run.share);
    return true;
}

// ---- 24. Trace line.
void writeTraceLine(const Run& run) {
    if (!envPresent("DERODEDO_TRACE") && !UserDefaults::standard().boolean("derodedoInpaintTrace")) return;
    std::string probe = "-";
    std::optional<std::string> probeText = envValue("DERODEDO_PROBEIDX");
    if (!probeText) probeText = UserDefaults::standard().text("derodedoProbeIdx");
    if (probeText)
        if (auto m = parseIntegerText(*probeText)) {
            auto in = [&](const std::vector<int>& v) {
                return std::find(v.begin(), v.end(), *m) != v.end() ? "true" : "false";
            };
            probe = "idx" + std::to_string(*m) + " inIndices=" + in(run.indices) + " small=" + in(run.small) +
                    " large=" + in(run.large);
        }
    appendRepairLog(format("TRACE indices=%d small=%d large=%d stripe=%d lama=%s probe=%s\n",
                           static_cast<int>(run.indices.size()), static_cast<int>(run.small.size()),
                           static_cast<int>(run.large.size()), static_cast<int>(run.lineSet.size()),
                           run.lama ? "ok" : "nil", probe.c_str()));
}

// ---- 25. Model preparation: the line holdback of hand strokes.
void prepareModel(Run& run) {
    run.modelRuns = run.lama && !run.large.empty();
    if (!run.modelRuns) return;
    run.painted = modelComponents(run);
    run.stamp(run.large, 5);
    const bool handRun = run.handStroke || (run.brushMask && std::any_of(run.brushMask->begin(), run.brushMask->end(),
                                                                         [](std::uint8_t v) { return v; }));
    if (!lineHoldbackEnabled() || !handRun) return;
    run.extras = lineContinuationExtras(run.rgba, run.width, run.height, run.mask, run.large);
    if (run.extras.empty()) return;
    dlog("lineholdback: " + std::to_string(run.extras.size()) +
         " px of ridge beyond the stroke ends masked for the model, not written");
    run.unreliable2Store = run.unreliable ? *run.unreliable : Mask(run.n, 0);
    for (int p : run.extras)
        if (p >= 0 && static_cast<std::size_t>(p) < run.n) (*run.unreliable2Store)[static_cast<std::size_t>(p)] = 1;
    run.unreliable2 = &*run.unreliable2Store;
}

// ---- 25a. The holes that judge their own fill: the compact ones the rules
// gave the model on a first attempt. A re-roll asks for the model; a
// sprawling network's shape finds no room beside it; a straddler's probe
// along its edge reads well for a clone that the hole's own corners and
// crossings then break (drawn shapes, a banknote's print: 0.4 to 2.7 dB
// lost on the fill bench's tuned half when they were judged).
void placeProbes(Run& run) {
    if (run.attempt >= 1 || envIs("DERODEDO_FORCE_LAMA", "1") || !run.options.judgeHoles) return;
    std::set<int> judged;
    for (int k : run.painted)
        if (!run.routing.straddlers.count(k) && !sprawls(run.boxes[static_cast<std::size_t>(k)])) judged.insert(k);
    run.probes = placeHoleProbes(run.rgba, run.width, run.height, run.mask, run.components(), judged);
    if (!run.probes.components.empty())
        dlog("holejudge: " + std::to_string(run.probes.components.size()) + " of " + std::to_string(judged.size()) +
             " model hole(s) probed beside themselves");
}

// ---- 26a. The holes whose probe another way restored better are filled by
// it instead: the classical fill, as if the rules had kept them, or the
// picture at their probe's place, copied as a clone copies it (grain and
// all, so that neither the refinement nor the tone match smooths it).
void keepJudgedFills(Run& run) {
    if (run.probes.components.empty()) return;
    const std::map<int, HoleVerdict> verdicts = holesOtherWaysRestoreBetter(run.rgba, run.width, run.height, run.mask,
                                                                           run.probes, run.options.iterations);
    if (verdicts.empty()) return;
    std::vector<int> classical, cloned, kept;
    for (int p : run.large) {
        const auto it = verdicts.find(run.componentOf[static_cast<std::size_t>(run.slot.find(p))]);
        if (it == verdicts.end()) {
            kept.push_back(p);
        } else if (it->second.way == HoleWay::clone) {
            const HoleVerdict& v = it->second;
            const auto at = std::lower_bound(v.pixels.begin(), v.pixels.end(), p);
            if (at == v.pixels.end() || *at != p) {
                // A pixel the copy does not hold takes the fill the hole
                // would have had without its model.
                classical.push_back(p);
                continue;
            }
            const std::size_t i = static_cast<std::size_t>(at - v.pixels.begin());
            const std::size_t to = static_cast<std::size_t>(p) * 4;
            for (std::size_t k = 0; k < 3; ++k) {
                run.out[to + k] = static_cast<std::uint8_t>(std::lround(copiedValue(run.rgba, v.copy, i, k)));
                if (run.out16 && run.rgba16)
                    (*run.out16)[to + k] =
                        static_cast<std::uint16_t>(std::lround(copiedValue(*run.rgba16, v.copy, i, k)));
            }
            cloned.push_back(p);
        } else {
            classical.push_back(p);
        }
    }
    run.large = std::move(kept);
    for (const auto& [k, v] : verdicts) {
        run.painted.erase(k);
        if (v.way == HoleWay::clone) {
            run.cloneComps.insert(k);
            run.regrained.insert(k);
            run.probeClones.insert(k);
        }
    }
    const std::optional<Mask> film = filmMap(run.mask, run.unreliable);
    diffusionFill(run.out, run.out16, run.rgba, run.width, run.height, run.mask, classical,
                  {.iterations = run.options.iterations, .film = film ? &*film : nullptr});
    run.stamp(classical, 4);
    run.stamp(cloned, 2);
    recountModelWork(run);
    dlog("holejudge: " + std::to_string(classical.size()) + " px filled by the classical fill, " +
         std::to_string(cloned.size()) + " px cloned from their probes' places, which restored their probes better");
}

// ---- 26b. The straddlers the model filled as a blend of their two sides
// are filled again side by side, each from its own side's film, the edge
// run straight through; they stay the model's holes for the passes after
// (the regrain gives them the film's grain).
void refillBlendedSides(Run& run) {
    std::set<int> straddlers;
    for (int k : run.painted)
        if (run.routing.straddlers.count(k) && !sprawls(run.boxes[static_cast<std::size_t>(k)])) straddlers.insert(k);
    if (straddlers.empty() || !run.options.refillBlendedSides) return;
    const std::vector<int> refilled = refillBlendedStraddlers(
        run.out, run.out16,
        {.rgba = run.rgba, .width = run.width, .height = run.height, .mask = run.mask,
         .components = run.components(), .straddlers = straddlers});
    if (!refilled.empty())
        dlog("straddleside: " + std::to_string(refilled.size()) + " px refilled side by side");
}

// ---- 26. Model fill, in two blind passes when the fill splits by side;
// false when cancelled.
bool fillWithModel(Run& run, Clock::time_point clock) {
    auto fillProgress = [&](double p) {
        report(run.progress, 0.1 + 0.9 * run.split * (run.share + p * (1 - run.share)));
    };
    std::optional<std::pair<std::vector<int>, std::vector<int>>> sides;
    if (perSideEnabled()) sides = perSideSplit(run.rgba, run.width, run.height, run.mask, run.large);
    if (sides) {
        const auto& [a, b] = *sides;
        dlog("perside: " + std::to_string(a.size()) + " px one side, " + std::to_string(b.size()) +
             " the other -- two passes, each blind to the other");
        std::vector<int> ctxA = run.extras, ctxB = run.extras;
        ctxA.insert(ctxA.end(), b.begin(), b.end());
        ctxB.insert(ctxB.end(), a.begin(), a.end());
        if (!lamaFill(run.out, run.out16, run.width, run.height, run.mask, a, *run.lama,
                      {.attempt = run.attempt,
                       .contextOnly = &ctxA,
                       .probes = &run.probes.probes,
                       .shouldContinue = run.shouldContinue,
                       .progress = fillProgress}))
            return false;
        if (!lamaFill(run.out, run.out16, run.width, run.height, run.mask, b, *run.lama,
                      {.attempt = run.attempt,
                       .contextOnly = &ctxB,
                       .probes = &run.probes.probes,
                       .shouldContinue = run.shouldContinue,
                       .progress = fillProgress}))
            return false;
    } else if (!lamaFill(run.out, run.out16, run.width, run.height, run.mask, run.large, *run.lama,
                         {.attempt = run.attempt,
                          .contextOnly = &run.extras,
                          .probes = &run.probes.probes,
                          .shouldContinue = run.shouldContinue,
                          .progress = fillProgress})) {
        return false;
    }
    keepJudgedFills(run);
    refillBlendedSides(run);
    phaseLog("repair/lama", clock);
    run.dump("03-lama");
    return true;
}

// ---- 27. Regrain of the model's fills.
void regrainModelFills(Run& run) {
    const auto clock = Clock::now();
    if (envIs("DERODEDO_NOREGRAIN", "1")) {
        dlog("regrain: SKIPPED (DERODEDO_NOREGRAIN=1)");
    } else {
        const std::optional<Mask> film = filmMap(run.mask, run.unreliable2);
        regrain(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.large, film ? &*film : nullptr);
    }
    phaseLog("repair/lama-regrain", clock);
    run.dump("04-lama-regrain");
}

// Hand-stroke components over the size cap (four times larger inside a 2x
// crop, which has four times the pixels) join `into`.
void addLargeHandComponents(const Run& run, std::optional<std::int64_t> cap, std::set<int>& into) {
    if (!cap) return;
    const std::int64_t limit = *cap * (run.allowPrepass ? 1 : 4);
    const auto hand = handComponents(run.indices, run.componentOf, static_cast<int>(run.boxes.size()), run.brushMask,
                                     run.handStroke);
    for (std::size_t k = 0; k < run.boxes.size(); ++k)
        if (hand[k] && run.boxes[k].area > limit) into.insert(static_cast<int>(k));
}

// Of `candidates`, those kept out of the total-variation refinement join
// `into`: those over film with grain or texture to keep. Over soft, nearly
// grainless film the refinement is what smooths a fill's tone and specks
// into the film's; without it a large fill there stays a speckled patch.
void addTexturedComponents(const Run& run, std::set<int> candidates, const char* what, std::set<int>& into) {
    // A flat ring is left alone by the refinement anyway: its grain need
    // not be measured.
    for (auto it = candidates.begin(); it != candidates.end();) {
        if (ringSpread(run.rgba, run.width, run.height, run.mask, run.boxes[static_cast<std::size_t>(*it)]) >= tvFlatSpread) {
            ++it;
            continue;
        }
        into.insert(*it);
        it = candidates.erase(it);
    }
    if (candidates.empty()) return;
    std::vector<int> pixels;
    for (std::size_t i = 0; i < run.indices.size(); ++i)
        if (candidates.count(run.componentOf[i])) pixels.push_back(run.indices[i]);
    const std::vector<float> grain =
        filmGrainSigmaPerPixel(run.rgba, run.width, run.height, run.mask, pixels, Slot::of(pixels));
    std::map<int, float> grainOf;
    for (std::size_t i = 0, j = 0; i < run.indices.size(); ++i)
        if (candidates.count(run.componentOf[i])) grainOf.emplace(run.componentOf[i], grain[j++]);
    for (int k : candidates) {
        const float g = grainOf[k];
        if (g > 0 && g < tvHandSoftGrain) {
            dlog(format("tv: %s comp %d over soft film (grain %.2f) refined", what, k, g));
            continue;
        }
        into.insert(k);
    }
}

// The large hand strokes kept out of the refinement.
void addTexturedHandComponents(const Run& run, std::set<int>& into) {
    std::set<int> large;
    addLargeHandComponents(run, tvHandStrokeMaxPx(), large);
    addTexturedComponents(run, std::move(large), "hand stroke", into);
}

// The model's fills carry the picture's lines and texture through the hole,
// and their regrain gives them the film's fine spread beside them: over
// grainy or textured film the refinement and the grain match leave them
// so. Over soft film those passes still smooth them into the film, as they
// do the classical fills.
void chooseRegrained(Run& run) { addTexturedComponents(run, run.painted, "model fill", run.regrained); }

// ---- 28. Total-variation refinement.
void refineTotalVariation(Run& run) {
    const auto clock = Clock::now();
    if (tvFallbackEnabled() && !run.draft) {
        std::set<int> excluded = run.skipFor("tv");
        for (std::size_t i = 0; i < run.indices.size(); ++i)
            if (run.lines.lineBands.count(run.indices[i])) excluded.insert(run.componentOf[i]);
        addTexturedHandComponents(run, excluded);
        // The refinement would flatten the model's fills into patches and
        // lay the film's grain over that.
        excluded.insert(run.regrained.begin(), run.regrained.end());
        std::vector<int> tvIndices;
        tvIndices.reserve(run.indices.size());
        for (std::size_t i = 0; i < run.indices.size(); ++i)
            if (!excluded.count(run.componentOf[i])) tvIndices.push_back(run.indices[i]);
        tvRefine(run.out, run.out16, run.rgba, run.width, run.height, run.mask, tvIndices, run.shouldContinue,
                 [&](double q) { report(run.progress, 0.1 + 0.9 * (run.split + (1 - run.split) * q)); });
    }
    phaseLog("repair/tv", clock);
    run.dump("05-tv");
}

// ---- 29, 35. Level diagnostics: every component whose fill sits off its
// surround, with the path that filled it.
bool levelDiagnosticsWanted() {
    return UserDefaults::standard().boolean("devDirectMode") || envPresent("DERODEDO_TRACE");
}

void logFillLevels(const Run& run, const char* when) {
    const int width = run.width, height = run.height;
    const Bytes& out = run.out;
    const Bytes& rgba = run.rgba;
    Marks inLarge(run.n);
    inLarge.set(run.large);
    Marks inMembrane(run.n);
    inMembrane.set(run.membrane);
    std::vector<int> firstPixel(run.boxes.size(), -1);
    std::vector<std::uint8_t> hasLarge(run.boxes.size(), 0);
    for (std::size_t i = 0; i < run.indices.size(); ++i) {
        const std::size_t k = static_cast<std::size_t>(run.componentOf[i]);
        if (firstPixel[k] < 0) firstPixel[k] = run.indices[i];
        if (inLarge.has(run.indices[i])) hasLarge[k] = 1;
    }
    for (std::size_t k = 0; k < run.boxes.size(); ++k) {
        const Box& b = run.boxes[k];
        const int wx0 = std::max(b.x0 - 10, 0), wx1 = std::min(b.x1 + 10, width - 1);
        const int wy0 = std::max(b.y0 - 10, 0), wy1 = std::min(b.y1 + 10, height - 1);
        if (wx1 - wx0 + 1 < 2 || wy1 - wy0 + 1 < 2) continue;
        double fill = 0, surround = 0;
        long long nf = 0, ns = 0;
        for (int y = wy0; y <= wy1; ++y)
            for (int x = wx0; x <= wx1; ++x) {
                const int p = y * width + x;
                const std::size_t q = static_cast<std::size_t>(p) * 4;
                if (run.mask[static_cast<std::size_t>(p)]) {
                    const int pos = run.slot.find(p);
                    if (pos < 0 || run.componentOf[static_cast<std::size_t>(pos)] != static_cast<int>(k)) continue;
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
        const char* path = run.ridgeClaimed.count(p)                   ? "fiber"
                           : inMembrane.has(p)                         ? "clone"
                           : run.footprints.count(static_cast<int>(k)) ? "skirt"
                           : hasLarge[k]                               ? "lama"
                                                                       : "diffusion";
        phaseLog(format("level %s comp=%d area=%d path=%s toneExcluded=%s delta=%+.1f", when, static_cast<int>(k),
                        b.area, path, run.cloneComps.count(static_cast<int>(k)) ? "yes" : "no", delta),
                 oneSecondAgo());
    }
}

// ---- 30. Tone.
void matchTone(Run& run) {
    std::set<int> exclude = run.cloneComps;
    const std::set<int>& toneSkip = run.skipFor("tone");
    exclude.insert(toneSkip.begin(), toneSkip.end());
    toneMatch(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.components(), run.slot,
              {.exclude = &exclude, .footprints = &run.footprints, .painted = &run.painted});
    run.dump("06a-tonematch-only");
}

// ---- 31, 32. Level and segments.
void matchLevelAndSegments(Run& run) {
    if (!envIs("DERODEDO_NOLEVEL", "1")) {
        std::set<int> skip = run.skipFor("level");
        skip.insert(run.probeClones.begin(), run.probeClones.end());
        addLargeHandComponents(run, levelMatchMaxPx(), skip);
        const std::string clonedMode = envValue("DERODEDO_SKIP_LEVEL_CLONED").value_or("step");
        if (clonedMode == "1") {
            skip.insert(run.cloneComps.begin(), run.cloneComps.end());
        } else if (clonedMode == "step") {
            for (int k : run.cloneComps) {
                if (k < 0 || static_cast<std::size_t>(k) >= run.boxes.size()) continue;
                const Box& b = run.boxes[static_cast<std::size_t>(k)];
                if (filmIsStep(run.rgba, run.mask, run.width, run.height, b.x0, b.y0, b.x1, b.y1, 10)) skip.insert(k);
            }
        }
        levelMatch(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.components(),
                   {.skip = &skip, .sideSplit = true, .footprints = &run.footprints});
        if (segmentMatchEnabled())
            segmentMatch(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.indices, run.componentOf,
                         run.boxes);
    }
    run.dump("06b-level");
}

// ---- 33. Grain.
void matchGrain(Run& run) {
    const std::optional<Mask> film = filmMap(run.mask, run.unreliable2);
    matchGrainDistribution(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.components(),
                           {.skip = &run.skipFor("grain"),
                            .film = film ? &*film : nullptr,
                            .painted = &run.painted,
                            .regrained = &run.regrained});
    run.dump("06c-graindist");
}

// ---- 34. Colour.
void matchColour(Run& run) {
    const std::optional<Mask> film = filmMap(run.mask, run.unreliable2);
    matchChromaToTone(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.components(),
                      {.skip = &run.skipFor("grain"), .film = film ? &*film : nullptr, .painted = &run.painted});
    run.dump("06d-chroma");
}

// ---- 34a. Grain across the rims.
void carryRimGrain(Run& run) {
    const std::optional<Mask> film = filmMap(run.mask, run.unreliable2);
    rimGrain(run.out, run.out16, run.rgba, run.width, run.height, run.mask, run.components(), run.skipFor("grain"),
             film ? &*film : nullptr);
    run.dump("06e-rimgrain");
}

// ---- 38. Route image: which fill repaired each pixel.
void dumpRouteImage(const Run& run) {
    if (!run.routeMap || !dumpDir()) return;
    Bytes img(run.n * 4);
    for (std::size_t i = 0; i < run.n; ++i) {
        const std::uint8_t code = (*run.routeMap)[i];
        img[i * 4] = code;
        img[i * 4 + 1] = static_cast<std::uint8_t>(40 * code);
        img[i * 4 + 2] = 0;
        img[i * 4 + 3] = 255;
    }
    dumpRGBA(img, run.width, run.height, "origin");
}

// ---- 39. Thin fills take the grain of the film beside them.
void transplantThinGrain(Run& run) {
    if (!thinGrainEnabled()) return;
    const int t = thinGrainTransplant(run.out, run.out16, run.width, run.height, run.mask, run.indices,
                                      run.componentOf, static_cast<int>(run.boxes.size()));
    if (t > 0) dlog("thingrain: " + std::to_string(t) + " px of thin fill given the grain of the film beside them");
}

// ---- 36 … 41. End of the run.
std::optional<Result> finish(Run& run, Clock::time_point matchClock) {
    if (!keepGoing(run.shouldContinue)) {
        phaseLog("repair/tonematch", matchClock);
        run.dump("06-tonematch");
        return std::nullopt;
    }
    report(run.progress, 1.0);
    dumpRouteImage(run);
    transplantThinGrain(run);
    postPassOverPrepass(run);
    phaseLog("repair/tonematch", matchClock);
    run.dump("06-tonematch");
    return run.result();
}

}  // namespace

std::optional<Result> inpaintCore(const Bytes& rgba, const Words* rgba16, int width, int height, const Mask& inputMask,
                                  const Options& options) {
    if (!inputsFit(rgba, rgba16, width, height, inputMask, options.brushMask)) return std::nullopt;
    Run run(rgba, rgba16, width, height, inputMask, options);
    // Once the working copies are made, which want every core for their
    // pages: the mask preparation leaves cores to spare.
    prepareGrainRhoTable();
    const Progress& progress = options.progress;

    // Mask preparation.
    removeLines(run, options.destripe, options.brushFootprint);
    listMarkedPixels(run);
    if (!prepass2x(run)) return std::nullopt;
    if (run.indices.empty()) return nothingLeft(run);
    indexSlots(run);
    report(progress, 0.002);
    labelMarks(run);
    report(progress, 0.005);
    tighten(run);
    report(progress, 0.008);
    widenBleedRims(run);
    reportAbsorbed(run, options.absorbedOut);
    route(run);

    // Fills before the timed stages.
    fillFibres(run);
    cloneMembranes(run, options.clonedOut);
    cloneSkirts(run);
    recountModelWork(run);
    choosePostSkips(run);
    reslopeClonedPatches(run);
    phaseLog("repair/before-first-tick", run.t0);
    run.dump("01-before-first-tick");
    splitTime(run);
    retryThroughModel(run);

    // Timed stages.
    if (!diffuse(run, options.iterations)) return std::nullopt;
    writeTraceLine(run);
    const auto modelClock = Clock::now();
    prepareModel(run);
    if (run.modelRuns) {
        placeProbes(run);
        if (!fillWithModel(run, modelClock)) return std::nullopt;
        if (options.modelOut) options.modelOut(PixelSet(run.large.begin(), run.large.end()));
        regrainModelFills(run);
        chooseRegrained(run);
    }
    refineTotalVariation(run);

    // Matching passes.
    const bool diagnostics = levelDiagnosticsWanted();
    if (diagnostics) logFillLevels(run, "BEFORE");
    const auto matchClock = Clock::now();
    matchTone(run);
    matchLevelAndSegments(run);
    matchGrain(run);
    matchColour(run);
    carryRimGrain(run);
    if (diagnostics) logFillLevels(run, "AFTER");

    return finish(run, matchClock);
}

}  // namespace derodedo::Inpainter
