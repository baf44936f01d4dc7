// The model-fill driver: plans square windows over the pixels routed to the
// inpainting model in raster order, runs them in waves on parallel lanes and
// blends the answers back into the scan; and the one-lane form that runs and
// writes one window after another.

#include "repair/fills/ModelFill.h"

#include "platform/DebugLog.h"
#include "imaging/InpaintModel.h"
#include "platform/Dispatch.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/RepairLog.h"
#include "repair/fills/ClassicalFills.h"
#include "repair/fills/LamaWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace derodedo::Inpainter {
namespace {

using Clock = std::chrono::steady_clock;

// An unset variable and one that does not parse both give nullopt, so each caller's value_or
// supplies the default for either case.
std::optional<int> envInt(const char* key) {
    auto v = envValue(key);
    if (!v) return std::nullopt;
    auto parsed = parseIntegerText(*v);
    if (!parsed) return std::nullopt;
    // The clamp comes before the narrowing to int, so a huge setting saturates instead of
    // wrapping: 5000000000 becomes 1048576.
    return static_cast<int>(std::clamp<std::int64_t>(*parsed, -(1 << 20), 1 << 20));
}

// Both buffers need at least four values a pixel, and longer ones pass. The product is taken in 64
// bits so large dimensions cannot overflow int. It also establishes width >= 1, which the
// divisions and remainders by width in the fills depend on.
bool sizesHold(const Bytes& into, const Words* out16, int width, int height, const char* who) {
    const long long n = static_cast<long long>(width) * static_cast<long long>(height);
    if (width >= 1 && height >= 1 && static_cast<long long>(into.size()) >= 4 * n &&
        (!out16 || static_cast<long long>(out16->size()) >= 4 * n))
        return true;
    dlog(std::string(who) + ": REFUSED—" + std::to_string(into.size()) + " bytes" +
         (out16 ? " and " + std::to_string(out16->size()) + " deep values" : std::string()) + " for a " +
         std::to_string(width) + "x" + std::to_string(height) + " image");
    return false;
}

// The pixels of `indices` that lie inside the image.
std::vector<int> inImage(const std::vector<int>& indices, int width, int height) {
    // Order and duplicates are kept as they came; lamaFill sorts and thins the list itself.
    const long long n = static_cast<long long>(width) * height;
    std::vector<int> kept;
    kept.reserve(indices.size());
    for (int p : indices)
        if (p >= 0 && p < n) kept.push_back(p);
    return kept;
}

struct Jitter {
    int x = 0;
    int y = 0;
};

Jitter jitterOf(int attempt) {
    const auto [x, y] = lamaJitter(attempt);
    return {x, y};
}

std::string flipLetters(int attempt) {
    const auto [h, v] = flipVariant(attempt);
    if (!h && !v) return "none";
    return std::string(h ? "h" : "") + (v ? "v" : "");
}

// Places the window of the seed at position `seedPos` of the pending order:
// its scale (2 when the 2x switch is on and the pending pixels near the seed
// fit a magnified window) and its footprint, clamped into the image.
Window placeWindow(const OrderedPending& pending, std::size_t seedPos, int width, int height, Jitter j, bool twoX) {
    // W counts model cells and G, further down, counts image pixels: at scale 2 the footprint is
    // half as wide, and each image pixel spans two cells each way.
    const int W = lamaWindowSize;
    const std::vector<int>& order = pending.order();
    const int seed = order[seedPos];
    const int x = seed % width, y = seed / width;
    int scale = 1;
    if (twoX) {
        const int reach = W / 4;
        int minX = x, maxX = x, minY = y, maxY = y;
        // Alive entries lie at or after the seed in raster order, so none is
        // above its row; past row y + reach nothing can qualify.
        const long long stop = static_cast<long long>(y + reach + 1) * width;
        // The scan begins at the cursor because everything before it is already taken, and ends at
        // the first index of row y + reach + 1. It depends on the order being ascending; with an
        // unsorted list it could stop before pixels that still count.
        for (std::size_t k = pending.cursor(); k < order.size() && order[k] < stop; ++k) {
            if (!pending.alive(k)) continue;
            const int px = order[k] % width, py = order[k] / width;
            if (std::abs(px - x) > reach || std::abs(py - y) > reach) continue;
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
        // The spread is measured among pending pixels near the seed only, and must leave 32 px of
        // the half-size footprint free on each axis. If W were 512, spreads up to 224 would take
        // scale 2 and 225 would stay at scale 1.
        if (maxX - minX <= W / 2 - 32 && maxY - minY <= W / 2 - 32) scale = 2;
    }
    const int G = W / scale;
    auto origin = [G](int at, int jitter, int scale, int extent) {
        // The seed goes to the middle of the footprint, shifted by the jitter, which shrinks with
        // the scale so it stays the same in model cells. With G 512, extent 1000 and no jitter, a
        // seed at 300 gives origin 44, one at 100 gives 0 (from -156), and one at 950 gives 488
        // (from 694), so the window ends at the image's edge.
        int o = at + jitter / scale - G / 2;
        if (o < 0) return 0;
        return std::min(o, std::max(extent - G, 0));
    };
    Window w;
    w.scale = scale;
    w.ox = origin(x, j.x, scale, width);
    w.oy = origin(y, j.y, scale, height);
    // The origin never passes extent - G when the image is large enough, so tw and th fall below G
    // only on an axis where the image itself is shorter than G.
    w.tw = std::min(width - w.ox, G);
    w.th = std::min(height - w.oy, G);
    return w;
}

// The alive entries inside the window's footprint, ascending.
std::vector<int> coveredBy(const OrderedPending& pending, const Window& w, int width) {
    // The caller must gather these before removing any of them from the pending set, since a
    // removed entry no longer counts as alive. The scan stops at the first index below the
    // footprint's last row.
    std::vector<int> covered;
    const std::vector<int>& order = pending.order();
    const long long stop = static_cast<long long>(w.oy + w.th) * width;
    for (std::size_t k = pending.cursor(); k < order.size() && order[k] < stop; ++k)
        if (pending.alive(k)) collectCovered(order[k], width, w.ox, w.tw, w.oy, w.th, covered);
    return covered;
}

std::string windowLine(int attempt, Jitter j, const Window& w, int width, int height) {
    return "lamawindow: attempt " + std::to_string(attempt) + " jitter " + std::to_string(j.x) + "," +
           std::to_string(j.y) + " scale " + std::to_string(w.scale) + " -> origin " + std::to_string(w.ox) + "," +
           std::to_string(w.oy) + " in " + std::to_string(width) + "x" + std::to_string(height);
}

// The debug images of one window: its input as the model saw it before any
// correction or mirror, its hole and its answer.
void dumpWindow(const Window& w, const Bytes& image, int width, const Mask& hole, const std::vector<float>& answer,
                int attempt) {
    // The input is rebuilt from `image` rather than kept from the run, so `image` must still hold
    // the pixels from before the write-back; otherwise the dump would show filled film as context.
    const int W = lamaWindowSize;
    const std::size_t n = static_cast<std::size_t>(W) * W;
    std::vector<float> rgb(n * 3, 0.0f), winMask(n, 0.0f);
    buildWindow(w, image, width, hole, rgb, winMask);
    // The three images share one sequence number and origin in their names, which keeps a window's
    // input, hole and answer together even when two windows start at the same origin.
    const std::string name = "lama-" + std::to_string(nextDumpSeq()) + "-" + std::to_string(w.ox) + "x" +
                             std::to_string(w.oy);
    dumpRGBA(toRGBA(rgb, W), W, W, name + "-ctx");
    dumpMask(holeBools(winMask), W, W, name + "-hole");
    dumpRGBA(toRGBA(answer, W), W, W, name + "-out");
    dlog("lamadump: " + name + " hole " + std::to_string(w.covered.size()) + " px, window " + std::to_string(w.tw) +
         "x" + std::to_string(w.th) + " of " + std::to_string(W) + ", attempt " + std::to_string(attempt));
}

// Pixels that no window could fill are not left as they were: the diffusion
// fill takes them, reading the model's fill around them as film.
bool fillLeftovers(Bytes& into, Words* out16, int width, int height, const Mask& hole, const std::vector<int>& left,
                   int failedWindows, const ShouldContinue& shouldContinue) {
    if (left.empty()) return true;
    dlog("lamafallback: " + std::to_string(left.size()) + " px of " + std::to_string(failedWindows) +
         " window(s) without a model answer filled by diffusion");
    // The diffusion gets its own copy to read while it writes `into`. The copy is taken here,
    // after the model's pixels are in place, so they are part of what it reads.
    const Bytes source = into;
    return diffusionFill(into, out16, source, width, height, hole, left, {.shouldContinue = shouldContinue});
}

// The model's fill of each unanswered probe, blended from the windows whose
// footprints hold its pixels with the weights the write-back gives a hole's
// pixels (without feathering, the first window's); a probe with a pixel no
// window answered stays unanswered.
void answerProbes(ModelProbes& probes, const std::vector<Window>& plan,
                  const std::vector<std::optional<std::vector<float>>>& results,
                  const std::vector<std::optional<std::vector<float>>>& surfaces,
                  const std::vector<std::optional<RampFix>>& fixes, int width, int height, int feather) {
    // Resizing keeps the answers already present and adds empty ones for new probes; the loop then
    // skips every probe that has an answer, so an earlier result is not replaced.
    probes.answers.resize(probes.pixels.size());
    for (std::size_t q = 0; q < probes.pixels.size(); ++q) {
        const std::vector<int>& px = probes.pixels[q];
        if (!probes.answers[q].empty() || px.empty()) continue;
        const Box b = pixelBox(px, width, height);
        std::vector<float> sums(px.size() * 3, 0.0f), weights(px.size(), 0.0f);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const Window& w = plan[i];
            // The probe's bounding box rules out windows that cannot touch it before the per-pixel
            // test. A window without a result is passed over, so an overlapping neighbour may
            // still answer the same pixels.
            if (!results[i] || b.x1 < w.ox || b.x0 >= w.ox + w.tw || b.y1 < w.oy || b.y0 >= w.oy + w.th) continue;
            for (std::size_t j = 0; j < px.size(); ++j) {
                const int c = px[j] % width - w.ox, r = px[j] / width - w.oy;
                if (c < 0 || c >= w.tw || r < 0 || r >= w.th) continue;
                // Without feathering a pixel's weight is 0 until its first window gives it 1, and
                // that stops later windows from adding to it.
                if (feather <= 0 && weights[j] > 0.0f) continue;
                const float weight = feather > 0 ? lamaFeatherWeight(w, r, c, width, height, feather) : 1.0f;
                const auto v = sampleFill(w, width, *results[i], surfaces[i], fixes[i], px[j]);
                for (std::size_t k = 0; k < 3; ++k) sums[j * 3 + k] += v[k] * weight;
                weights[j] += weight;
            }
        }
        // One uncovered pixel drops the whole probe, which keeps partial answers out. The negated
        // comparison also rejects a weight that is not a number, and it guards the division below.
        if (std::any_of(weights.begin(), weights.end(), [](float w) { return !(w > 0.0f); })) continue;
        // Dividing by the summed weights turns the sums into a mean. Values of 100 at weight 0.25
        // and 120 at weight 0.75 sum to 115 over a weight of 1, giving 115.
        for (std::size_t j = 0; j < px.size(); ++j)
            for (std::size_t k = 0; k < 3; ++k) sums[j * 3 + k] /= weights[j];
        // An answer holds three channel values a pixel, in the order of the probe's own pixel
        // list.
        probes.answers[q] = std::move(sums);
    }
}

}  // namespace

// The same attempt gives the same shift, so a plan can be repeated. Attempt 0 is centred, attempt
// 1 gives (-55, 3) and attempt 2 gives (18, -123). For positive attempts, as long as the products
// fit an int, both shifts stay within -128 to 128.
std::pair<int, int> lamaJitter(int attempt) {
    if (attempt == 0) return {0, 0};
    return {(attempt * 73) % 257 - 128, (attempt * 131) % 257 - 128};
}

// A greedy cover: the first pending pixel in raster order seeds a window, which takes every
// pending pixel in its footprint, and the next seed comes from what is left. Footprints may
// overlap, but a pixel belongs to the covered list of one window. nullopt means the caller asked
// to stop; an empty plan means there was nothing to place.
std::optional<std::vector<Window>> planLamaWindows(const std::vector<int>& largeIndices, int width, int height,
                                                   int attempt, bool twoX, const ShouldContinue& shouldContinue) {
    std::vector<Window> plan;
    if (width < 1 || height < 1) return plan;
    OrderedPending pending(inImage(largeIndices, width, height));
    const std::vector<int>& order = pending.order();
    const Jitter j = jitterOf(attempt);
    while (pending.cursor() < order.size()) {
        std::size_t seedPos = pending.cursor();
        while (seedPos < order.size() && !pending.alive(seedPos)) ++seedPos;
        if (seedPos >= order.size()) break;
        if (!keepGoing(shouldContinue)) return std::nullopt;
        Window w = placeWindow(pending, seedPos, width, height, j, twoX);
        dlog(windowLine(attempt, j, w, width, height) + " flip " + flipLetters(attempt));
        w.covered = coveredBy(pending, w, width);
        // The jitter can push the seed out of its own footprint when it reaches half the
        // footprint's size. Dropping the seed then keeps the loop moving; lamaFill later finds
        // such a pixel through its written flags.
        if (w.covered.empty()) {
            pending.remove(order[seedPos]);
            continue;
        }
        // Removal waits until the window is placed and its pixels gathered, because both steps
        // read the pending set. After it, the next seed lies outside this window.
        for (int p : w.covered) pending.remove(p);
        plan.push_back(std::move(w));
    }
    return plan;
}

// The weight grows with the distance to the nearest window edge, up to 1 at `feather` pixels. With
// feather 48, row 11 below an inner top edge and far from the others weighs 11.5 / 48, about 0.24.
// `r` and `c` count from the window's origin, and feather must be above 0 because it is the
// divisor.
float lamaFeatherWeight(const Window& w, int r, int c, int width, int height, int feather) {
    const float F = static_cast<float>(feather);
    const float rr = static_cast<float>(r) + 0.5f, cc = static_cast<float>(c) + 0.5f;
    // An edge that lies on the image border gets no ramp: no window continues beyond it, so there
    // is nothing to blend into.
    const float tv = (w.oy > 0 && rr < F) ? rr : F;
    const float dv = (w.oy + w.th < height) ? std::min(tv, static_cast<float>(w.th) - rr) : tv;
    const float th = (w.ox > 0 && cc < F) ? cc : F;
    const float dh = (w.ox + w.tw < width) ? std::min(th, static_cast<float>(w.tw) - cc) : th;
    // The floor keeps the weight positive even for wide feathers: at 100, the outermost row would
    // weigh 0.005 and is raised to 0.01. The callers read a zero sum as "no window answered", so a
    // covered pixel must not reach zero.
    return std::max(std::min(dv, dh) / F, 0.01f);
}

// Plans all windows first, predicts them in waves against an unchanged image, and writes only
// afterwards, so no window sees another's fill. False comes from a stop request or from the
// diffusion of the leftovers; refused sizes and empty input return true without writing.
bool lamaFill(Bytes& into, Words* out16, int width, int height, const Mask& mask, const std::vector<int>& largeIndices,
              InpaintModel& lama, const LamaFillOptions& options) {
    const int attempt = options.attempt;
    // A static empty list gives the reference below something that outlives the expression, and
    // avoids copying the caller's list when there is one.
    static const std::vector<int> noContext;
    const std::vector<int>& contextOnly = options.contextOnly ? *options.contextOnly : noContext;
    const ShouldContinue& shouldContinue = options.shouldContinue;
    const Progress& progress = options.progress;
    // ---- 1. Lanes.
    int lanes = envInt("DERODEDO_LAMA_LANES").value_or(lama.concurrentLanes());
    if (lanes < 1)
        return lamaFillSequential(into, out16, width, height, mask, largeIndices, lama, attempt, shouldContinue,
                                  progress);
    lanes = std::min(lanes, 4096);
    if (largeIndices.empty()) return true;
    if (!sizesHold(into, out16, width, height, "lamafill")) return true;

    // ---- 2. Pending pixels and the hole the model is shown.
    const int W = lamaWindowSize;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<int> large = inImage(largeIndices, width, height);
    // The sort and the removal of duplicates are what the later binary searches and the
    // one-slot-per-pixel arrays stand on.
    std::sort(large.begin(), large.end());
    large.erase(std::unique(large.begin(), large.end()), large.end());
    Mask hole(n, 0);
    for (int p : large) hole[static_cast<std::size_t>(p)] = 1;
    // Context and probe pixels are marked as hole so the model does not take them for film, but
    // they are not in `large`: they seed no window and have no slot in the blend.
    for (int p : contextOnly)
        if (p >= 0 && static_cast<std::size_t>(p) < n) hole[static_cast<std::size_t>(p)] = 1;
    if (options.probes)
        for (const auto& probe : options.probes->pixels)
            for (int p : probe)
                if (p >= 0 && static_cast<std::size_t>(p) < n) hole[static_cast<std::size_t>(p)] = 1;

    // ---- 3 … 5. The plan.
    std::optional<std::vector<Window>> planned =
        planLamaWindows(large, width, height, attempt, envIs("DERODEDO_LAMA2X", "1"), shouldContinue);
    if (!planned) return false;
    std::vector<Window>& plan = *planned;

    // ---- 6, 7.
    if (plan.empty()) return true;
    dlog("lamaplan: " + std::to_string(plan.size()) + " windows for " + std::to_string(largeIndices.size()) + " px, " +
         std::to_string(lanes) + " lanes");

    // ---- 8. Knobs, snapshot and result slots.
    const bool surfaceOn = envIs("DERODEDO_LAMA_SURFACE", "1");
    const int rampPatch = envInt("DERODEDO_LAMA_RAMPPATCH").value_or(0);
    const bool rampTone = envIs("DERODEDO_LAMA_RAMPTONE", "1");
    const bool rampWrite = envIs("DERODEDO_LAMA_RAMPWRITE", "1");
    // Zero or a negative value turns the blend off, and each pixel then comes from the one window
    // that covers it.
    const int feather = envInt("DERODEDO_LAMA_FEATHER").value_or(48);
    // The windows read `into` itself as the snapshot: nothing writes it
    // before the write-back, which starts when every window has its answer,
    // so they see exactly the image at the end of planning without a copy
    // of the whole frame. Only the debug dumps, which run during the
    // write-back, need that image kept apart.
    const bool dumping = dumpDir().has_value();
    const std::optional<Bytes> dumpSnapshot = dumping ? std::optional<Bytes>(into) : std::nullopt;
    const Bytes& snapshot = dumping ? *dumpSnapshot : into;
    // One slot a window, sized before the waves start so the vectors do not move while the lanes
    // run. An empty result marks a window without an answer, and every reader below checks for it.
    std::vector<std::optional<std::vector<float>>> results(plan.size()), surfaces(plan.size());
    std::vector<std::optional<RampFix>> fixes(plan.size());
    const auto start = Clock::now();

    // ---- 9, 10. Waves.
    if (!keepGoing(shouldContinue)) return false;
    WindowJob job;
    job.windows = &plan;
    job.width = width;
    job.image = &snapshot;
    // This hole stays whole through all waves. lamaFillSequential, by contrast, clears pixels as
    // it fills them, so its later windows can use earlier fills as context.
    job.pending = &hole;
    job.surfaceOn = surfaceOn;
    job.rampPatch = rampPatch;
    job.rampTone = rampTone;
    job.attempt = attempt;
    job.lama = &lama;
    job.results = &results;
    job.surfaces = &surfaces;
    job.fixes = &fixes;
    const std::size_t total = plan.size();
    for (std::size_t begin = 0;;) {
        // A wave holds up to four windows a lane, and a stop request is looked at only between
        // waves. With 3 lanes and 30 windows the waves are 12, 12 and 6, reported as 0.4, 0.8 and
        // 1.
        const std::size_t end = std::min(begin + 4 * static_cast<std::size_t>(lanes), total);
        // The semaphore lives for one wave and the job points at it, so concurrentPerform has to
        // return only after the wave's workers are done.
        std::counting_semaphore<> permits(lanes);
        job.wavePermits = &permits;
        dispatch::concurrentPerform(end - begin, [&](std::size_t i) { runWindowWorker(job, begin + i); });
        report(progress, static_cast<double>(end) / static_cast<double>(total));
        // Leaving before the stop check means that once the last wave is finished, its answers go
        // on to the write-back instead of being thrown away.
        if (end == total) break;
        if (!keepGoing(shouldContinue)) return false;
        begin = end;
    }

    // ---- 11.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    dlog("lamaplan: predicted " + std::to_string(total) + " windows in " + std::to_string(ms) + " ms");

    // Probe answers are built from the window results alone, with the same feather as the
    // write-back, and are handed back through `probes` rather than written to the image here.
    if (options.probes) answerProbes(*options.probes, plan, results, surfaces, fixes, width, height, feather);

    // ---- 12. Write-back.
    int failedWindows = 0;
    for (const auto& r : results)
        if (!r) ++failedWindows;
    // One slot per large pixel (`large` is ascending): the blend touches only
    // the pixels it writes, however far apart the windows lie.
    std::vector<std::uint8_t> written(large.size(), 0);
    // Returns the pixel's place in `large`, or -1 when it is not one of the pixels to fill.
    auto slotOf = [&](int p) -> long long {
        auto it = std::lower_bound(large.begin(), large.end(), p);
        return it != large.end() && *it == p ? it - large.begin() : -1;
    };
    auto writeExtras = [&](std::size_t i, bool onlyNonLarge) {
        if (!rampWrite || !fixes[i]) return;
        const Window& w = plan[i];
        for (int e : fixes[i]->extras) {
            // An extra is a cell index in the W-wide window grid: e / W is its row and e % W its
            // column, both moved by the window's origin to reach the image.
            const int p = (w.oy + e / W) * width + w.ox + e % W;
            if (onlyNonLarge && slotOf(p) >= 0) continue;
            const auto c = sampleFill(w, width, *results[i], surfaces[i], fixes[i], p);
            writePx(into, out16, p, c[0], c[1], c[2]);
        }
    };
    if (feather <= 0) {
        // The covered lists do not overlap, so the order of the windows does not matter for these
        // pixels. Each of them came from `large`, which is why slotOf finds a slot and its result
        // is used unchecked as an index.
        for (std::size_t i = 0; i < total; ++i) {
            if (!results[i]) continue;
            const Window& w = plan[i];
            if (dumping) dumpWindow(w, snapshot, width, hole, *results[i], attempt);
            for (int p : w.covered) {
                const auto c = sampleFill(w, width, *results[i], surfaces[i], fixes[i], p);
                writePx(into, out16, p, c[0], c[1], c[2]);
                written[static_cast<std::size_t>(slotOf(p))] = 1;
            }
            writeExtras(i, false);
        }
    } else {
        dlog("lamafeather: " + std::to_string(feather) + " px across " + std::to_string(total) + " windows");
        // The blend visits every large pixel in a footprint, not just the window's covered list. A
        // pixel whose own window failed can therefore still be filled by an answered neighbour
        // that overlaps it.
        std::vector<float> sums(large.size() * 3, 0.0f), weights(large.size(), 0.0f);
        for (std::size_t i = 0; i < total; ++i) {
            if (!results[i]) continue;
            const Window& w = plan[i];
            if (dumping) dumpWindow(w, snapshot, width, hole, *results[i], attempt);
            for (int r = 0; r < w.th; ++r) {
                const int rowStart = (w.oy + r) * width;
                // Each row finds its run by binary search. With width 1000, oy 2, r 1, ox 100 and
                // tw 512, the row starts at 3000 and the run takes the large pixels from 3100 up
                // to 3611.
                auto it = std::lower_bound(large.begin(), large.end(), rowStart + w.ox);
                for (; it != large.end() && *it < rowStart + w.ox + w.tw; ++it) {
                    const int p = *it;
                    const float weight = lamaFeatherWeight(w, r, p - rowStart - w.ox, width, height, feather);
                    const auto c = sampleFill(w, width, *results[i], surfaces[i], fixes[i], p);
                    const std::size_t s = static_cast<std::size_t>(it - large.begin());
                    for (std::size_t k = 0; k < 3; ++k) sums[s * 3 + k] += c[k] * weight;
                    weights[s] += weight;
                }
            }
            // Large pixels are left out here because the blend below writes them once all windows
            // have added their share.
            writeExtras(i, true);
        }
        for (std::size_t s = 0; s < large.size(); ++s) {
            // No weight means that no answered window held the pixel. It stays unwritten, and the
            // diffusion gets it as a leftover.
            if (!(weights[s] > 0.0f)) continue;
            writePx(into, out16, large[s], sums[s * 3] / weights[s], sums[s * 3 + 1] / weights[s],
                    sums[s * 3 + 2] / weights[s]);
            written[s] = 1;
        }
    }
    std::vector<int> left;
    for (std::size_t s = 0; s < large.size(); ++s)
        if (!written[s]) left.push_back(large[s]);
    return fillLeftovers(into, out16, width, height, hole, left, failedWindows, shouldContinue);
}

// Plans, runs and writes one window at a time, so each window sees the fills before it as context
// and the result depends on the raster order. A stop request returns false with the earlier
// windows' pixels already in `into`, while lamaFill's own stop checks all come before its first
// write.
bool lamaFillSequential(Bytes& into, Words* out16, int width, int height, const Mask&,
                        const std::vector<int>& largeIndices, InpaintModel& lama, int attempt,
                        const ShouldContinue& shouldContinue, const Progress& progress) {
    if (largeIndices.empty()) return true;
    if (!sizesHold(into, out16, width, height, "lamafill")) return true;
    const int W = lamaWindowSize;
    const std::size_t cells = static_cast<std::size_t>(W) * W;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    OrderedPending pending(inImage(largeIndices, width, height));
    const std::vector<int>& order = pending.order();
    // A list with no pixel inside the image makes this 0, but the loop then does not run, so the
    // progress division is not reached. With 800 pixels and 600 still pending, the report is 0.25.
    const double total = static_cast<double>(pending.remaining());
    Mask pendingMask(n, 0);  // the original hole while planning, then what is still pending
    for (int p : order) pendingMask[static_cast<std::size_t>(p)] = 1;
    // The full hole is copied before the loop starts clearing pendingMask, because the diffusion
    // at the end needs all of it.
    const Mask hole = pendingMask;
    const Jitter j = jitterOf(attempt);
    const bool twoX = envIs("DERODEDO_LAMA2X", "1");
    const bool dumping = dumpDir().has_value();
    std::vector<int> failed;
    int failedWindows = 0;
    while (pending.cursor() < order.size()) {
        std::size_t seedPos = pending.cursor();
        while (seedPos < order.size() && !pending.alive(seedPos)) ++seedPos;
        if (seedPos >= order.size()) break;
        if (!keepGoing(shouldContinue)) return false;
        report(progress, 1.0 - static_cast<double>(pending.remaining()) / total);
        Window w = placeWindow(pending, seedPos, width, height, j, twoX);
        dlog(windowLine(attempt, j, w, width, height));
        w.covered = coveredBy(pending, w, width);

        std::vector<float> rgb(cells * 3, 0.0f), winMask(cells, 0.0f);
        buildWindow(w, into, width, pendingMask, rgb, winMask);
        // The copies are taken before the flip and the mirroring, so the dumped input has the same
        // orientation as the answer, which is flipped back before its own dump.
        const std::vector<float> shownRgb = dumping ? rgb : std::vector<float>();
        const std::vector<float> shownMask = dumping ? winMask : std::vector<float>();
        const auto [h, v] = flipVariant(attempt);
        // These count model cells that hold image content. The flip is limited to them, so content
        // stays in the window's top left corner, where mirrorBeyondContent expects it.
        const int columns = w.tw * w.scale, rows = w.th * w.scale;
        const bool flipped = h || v;
        if (flipped) {
            flipInPlace(rgb, 3, W, columns, rows, h, v);
            flipInPlace(winMask, 1, W, columns, rows, h, v);
        }
        // Mirroring follows the flip so that the area beyond the content continues the content as
        // the model will see it.
        mirrorBeyondContent(rgb, winMask, W, columns, rows);
        std::optional<std::vector<float>> answer = callModel(lama, rgb, winMask);
        // An answer that fails the check is treated like a missing one: its pixels go to the
        // diffusion.
        if (answer && !usableAnswer(*answer)) answer.reset();
        if (!answer) {
            ++failedWindows;
            // Taking the pixels out of the pending set keeps a failed window from being seeded
            // again and again; `failed` carries them to the diffusion after the loop.
            for (int p : w.covered) {
                pending.remove(p);
                pendingMask[static_cast<std::size_t>(p)] = 0;
                failed.push_back(p);
            }
            // A pixel in the footprint that no window may take any more must
            // not hold the seed's place: the loop goes on with the next seed.
            if (w.covered.empty()) pending.remove(order[seedPos]);
            continue;
        }
        // The answer is turned back before it is sampled, since sampleFill is given the unflipped
        // window and image positions.
        if (flipped) flipInPlace(*answer, 3, W, columns, rows, h, v);
        if (dumping) {
            const std::string name = "lama-" + std::to_string(nextDumpSeq()) + "-" + std::to_string(w.ox) + "x" +
                                     std::to_string(w.oy);
            dumpRGBA(toRGBA(shownRgb, W), W, W, name + "-ctx");
            dumpMask(holeBools(shownMask), W, W, name + "-hole");
            dumpRGBA(toRGBA(*answer, W), W, W, name + "-out");
            dlog("lamadump: " + name + " hole " + std::to_string(w.covered.size()) + " px, window " +
                 std::to_string(w.tw) + "x" + std::to_string(w.th) + " of " + std::to_string(W) + ", attempt " +
                 std::to_string(attempt));
        }
        // No surface and no ramp correction is passed in this form, so the pixels come from the
        // answer alone. The write and the cleared mask bit go together: the next window then reads
        // the new pixel as film.
        for (int p : w.covered) {
            const auto c = sampleFill(w, width, *answer, std::nullopt, std::nullopt, p);
            writePx(into, out16, p, c[0], c[1], c[2]);
            pending.remove(p);
            pendingMask[static_cast<std::size_t>(p)] = 0;
        }
        if (w.covered.empty()) pending.remove(order[seedPos]);
    }
    return fillLeftovers(into, out16, width, height, hole, failed, failedWindows, shouldContinue);
}

}  // namespace derodedo::Inpainter
