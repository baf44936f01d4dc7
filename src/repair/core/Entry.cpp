// The repair entry: long hand strokes cut into overlapping sections, the
// guided tone of hand-stroke fills, the crossing-line fix at the end of a
// top-level call, and the run statistics.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "platform/LargeMemory.h"
#include "repair/core/Knobs.h"
#include "repair/core/Pipeline.h"
#include "repair/fills/ClassicalFills.h"
#include "repair/matching/LineRepair.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace derodedo::Inpainter {

namespace {
std::mutex& statsLock() {
    static std::mutex m;
    return m;
}
// The reference is to shared state, so it may be used only while statsLock is held.
RunStats& statsValue() {
    static RunStats s;
    return s;
}
}  // namespace

RunStats lastRun() {
    std::lock_guard lock(statsLock());
    return statsValue();
}

void setLastRun(const RunStats& stats) {
    std::lock_guard lock(statsLock());
    statsValue() = stats;
}

// Changes these two fields alone and leaves the rest of the last run's statistics as they were. A
// later setLastRun replaces them.
void updateLastRunLama(int toLama, int lamaPixels) {
    std::lock_guard lock(statsLock());
    statsValue().toLama = toLama;
    statsValue().lamaPixels = lamaPixels;
}

// Orders a component's pixels by walking distance inside it, starting from one of its ends. The
// first search runs from an arbitrary pixel and its farthest pixel is taken as the end; the second
// measures from there. For a row at x 10 to 14 searched from 12, pixels 10 and 14 tie at distance
// 2, the first found (10) wins, and the answer runs from 0 to 4.
Geodesic geodesicFromEnd(const std::vector<int>& pixels, int width) {
    Geodesic out;
    if (pixels.empty()) return out;
    std::unordered_map<int, int> index;
    index.reserve(pixels.size() * 2);
    for (int p : pixels) index.emplace(p, -1);
    auto bfs = [&](int start, Geodesic& g) {
        // Both searches share the index, so the marks of the first must be cleared to -1, meaning
        // not yet reached.
        for (auto& kv : index) kv.second = -1;
        g.pixels.clear();
        g.distance.clear();
        index[start] = 0;
        g.pixels.push_back(start);
        g.distance.push_back(0);
        // The output list doubles as the queue: it grows while being walked, which also leaves the
        // distances in rising order.
        for (std::size_t head = 0; head < g.pixels.size(); ++head) {
            const int c = g.pixels[head];
            const int t = g.distance[head];
            const int x = c % width;
            // The x tests stop a step from wrapping into the next row: at width 100, pixel 199
            // plus 1 would be the start of row 2. Above the image the index is negative and
            // skipped, and below it the index lookup finds nothing.
            const int nb[4] = {c - width, c + width, x > 0 ? c - 1 : -1, x < width - 1 ? c + 1 : -1};
            for (int q : nb) {
                if (q < 0) continue;
                auto it = index.find(q);
                if (it == index.end() || it->second >= 0) continue;
                it->second = t + 1;
                g.pixels.push_back(q);
                g.distance.push_back(t + 1);
            }
        }
    };
    Geodesic first;
    bfs(pixels[0], first);
    int far = first.pixels[0], best = -1;
    for (std::size_t k = 0; k < first.pixels.size(); ++k)
        if (first.distance[k] > best) {
            best = first.distance[k];
            far = first.pixels[k];
        }
    bfs(far, out);
    return out;
}

// Cuts components longer than L steps into overlapping sections and leaves the others in the
// remainder mask.
SectionPlan planSections(const Mask& mask, int width, int height, int L) {
    SectionPlan sp;
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);
    sp.remainder = mask;
    for (const auto& comp : comps) {
        // A walk through at most L pixels has fewer than L steps, so such a component cannot be
        // too long and needs no search.
        if (static_cast<int>(comp.size()) <= L) continue;
        const Geodesic d = geodesicFromEnd(comp, width);
        int maxD = 0;
        for (int v : d.distance) maxD = std::max(maxD, v);
        if (maxD <= L) continue;
        for (int p : comp) sp.remainder[static_cast<std::size_t>(p)] = 0;
        // Sections start three quarters of L apart, so neighbours share a quarter. The lower bound
        // of 1 keeps the division below valid.
        const int step = std::max(L - L / 4, 1);
        int n = std::max((maxD - L) / step + 1, 1);
        const int tail = maxD - (L + step * (n - 1));
        // A short tail is joined to the last section, a longer one gets its own. With L 100 the
        // step is 75: a longest distance of 290 gives 3 sections and a tail of 40, which stays
        // joined; 310 leaves 60, more than 50, so a fourth section starts at 225.
        if (tail > L / 2) ++n;
        for (int k = 0; k < n; ++k) {
            std::vector<int> section;
            const int lo = k * step;
            for (std::size_t e = 0; e < d.pixels.size(); ++e) {
                const int dist = d.distance[e];
                // The last section has no upper limit, which is how it takes in the tail.
                if (dist >= lo && (k == n - 1 || dist < lo + L)) section.push_back(d.pixels[e]);
            }
            if (!section.empty()) sp.sections.push_back(std::move(section));
        }
    }
    return sp;
}

namespace {

// The section plan and its fills. Outer none: no section to cut; inner none:
// cancelled.
std::optional<std::optional<Result>> segmentedInpaint(const Bytes& rgba, const Words* rgba16, int width, int height,
                                                      const Mask& mask, int L, const Options& options) {
    const Mask* brushMask = options.brushMask;
    const ShouldContinue& shouldContinue = options.shouldContinue;
    SectionPlan sp = planSections(mask, width, height, L);
    const Mask& remainder = sp.remainder;
    const std::vector<std::vector<int>>& plan = sp.sections;
    if (plan.empty()) return std::nullopt;

    // Limits the brush mask to the pixels of the current fill, so a section is not given brush
    // marks that belong to another.
    auto sub = [&](const Mask& keep) -> std::optional<Mask> {
        if (!brushMask) return std::nullopt;
        Mask b = *brushMask;
        for (std::size_t i = 0; i < b.size() && i < keep.size(); ++i)
            if (!keep[i]) b[i] = 0;
        return b;
    };
    const int total = static_cast<int>(plan.size()) + 1;
    int done = 0;
    // Destriping is passed on only until one fill has succeeded, so later sections do not repeat
    // it.
    bool first = true;
    // Each fill starts from the result of the one before, so a section sees its finished neighbour
    // in the overlap.
    Result current{rgba, rgba16 ? std::optional<Words>(*rgba16) : std::nullopt};
    auto run = [&](const Mask& fillMask) -> bool {
        const std::optional<Mask> b = sub(fillMask);
        const int doneNow = done;
        // With four sections the total is 5; halfway through a fill that follows two finished ones
        // this reports 2.5 / 5, or 0.5.
        auto fillProgress = [&](double p) { report(options.progress, (doneNow + p) / total); };
        // Turning allowSegments off keeps the nested call from cutting sections again. It also
        // keeps it out of the line steps, which the outer call runs once over the whole mask.
        auto r = inpaint(current.rgba, current.rgba16 ? &*current.rgba16 : nullptr, width, height, fillMask,
                         {.brushMask = b ? &*b : nullptr,
                          .lama = options.lama,
                          .attempt = options.attempt,
                          .destripe = options.destripe && first,
                          .iterations = options.iterations,
                          .handStroke = options.handStroke,
                          .brushFootprint = options.brushFootprint,
                          .allowSegments = false,
                          .draft = options.draft,
                          .shouldContinue = shouldContinue,
                          .modelOut = options.modelOut,
                          .progress = fillProgress});
        if (!r) return false;
        current = std::move(*r);
        ++done;
        first = false;
        return true;
    };
    if (std::any_of(remainder.begin(), remainder.end(), [](std::uint8_t v) { return v != 0; })) {
        // This is an outer value holding an empty inner one. A plain nullopt would mean that there
        // was nothing to cut, and inpaint would then start the whole fill instead of stopping.
        if (!run(remainder)) return std::optional<Result>{};
    }
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (const auto& section : plan) {
        Mask sectionMask(n, 0);
        for (int p : section) sectionMask[static_cast<std::size_t>(p)] = 1;
        if (!keepGoing(shouldContinue)) return std::optional<Result>{};
        if (!run(sectionMask)) return std::optional<Result>{};
    }
    dlog("segments: " + std::to_string(plan.size()) + " sections of " + std::to_string(L) + " px, " +
         std::to_string(total) + " fills");
    return std::optional<Result>(std::move(current));
}

}  // namespace

std::optional<Result> inpaint(const Bytes& rgba, const Words* rgba16, int width, int height, const Mask& mask,
                              const Options& options) {
    memory::keepFreedBlocks();
    const bool top = options.allowSegments && options.allowPrepass;
    // Sizes of zero or below give 0 here, so a negative number is never converted to a huge
    // unsigned one.
    const std::size_t n =
        width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
    std::optional<Result> result;
    bool sectioned = false;
    // A mask that does not match the image is not sectioned, because the plan uses its indexes as
    // pixel positions.
    if (top && n > 0 && mask.size() == n) {
        if (auto L = segmentLength()) {
            auto s = segmentedInpaint(rgba, rgba16, width, height, mask, static_cast<int>(*L), options);
            if (s) {
                if (!*s) return std::nullopt;
                result = std::move(*s);
                sectioned = true;
            }
        }
    }
    // A sectioned result skips this block, since each nested fill has already been through it.
    if (!sectioned) {
        result = inpaintCore(rgba, rgba16, width, height, mask, options);
        if (!result) return std::nullopt;
        if (guidedToneEnabled() && options.allowPrepass && mask.size() == n && rgba.size() == 4 * n)
            guidedTone(result->rgba, result->rgba16 ? &*result->rgba16 : nullptr, rgba, width, height, mask);
    }
    if (top) {
        bridgeLines(result->rgba, result->rgba16 ? &*result->rgba16 : nullptr, rgba, rgba16, width, height, mask,
                    options.shouldContinue);
        // This step takes no cancel callback, so the check is made before it. A cancel during the
        // line steps does not discard the fill: the result is still returned.
        if (keepGoing(options.shouldContinue))
            carryLinesAcrossMarks(result->rgba, result->rgba16 ? &*result->rgba16 : nullptr, rgba, width, height, mask);
        crossingLineFix(result->rgba, result->rgba16 ? &*result->rgba16 : nullptr, rgba, rgba16, width, height, mask,
                        options.shouldContinue);
    }
    return result;
}

}  // namespace derodedo::Inpainter
