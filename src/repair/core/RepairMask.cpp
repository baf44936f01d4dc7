/*
 * Builds the mask that a repair fills, in two calls: repairSeed marks pixels from the detector's
 * map and the hand marks, and prepareRepairMask takes that seed through refinement, object growth,
 * bridging and dilation. Each stage rewrites the mask left by the one before, so their order
 * decides the result. Both calls drop inputs of the wrong size first, which lets the helpers index
 * every plane with the same pixel number. Pixels added by growth and bridging are also recorded in
 * sets beside the mask.
 */
#include "repair/core/RepairMask.h"

#include "detection/extras/ChainBridge.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"

#include <algorithm>
#include <sstream>

namespace derodedo::Inpainter {

namespace {

// Counts cells equal to 1, so it relies on masks that hold nothing but 0 and 1.
std::size_t countSet(const Mask& m) { return static_cast<std::size_t>(std::count(m.begin(), m.end(), 1)); }

std::string shortest(float f) {
    std::ostringstream o;
    o << f;
    return o.str();
}

// Dereferences the map and the floor unchecked; repairSeed calls it when both are present and the
// map has the seed's size.
void growByHysteresis(Mask& seed, const SeedOptions& o, int width, int height) {
    const auto& map = *o.map;
    const float floor = *o.hysteresisFloor;
    Mask low(seed.size(), 0);
    for (std::size_t i = 0; i < seed.size(); ++i) low[i] = map[i] > floor;
    const Mask kept = keepComponents(low, seed, width, height);
    std::size_t grown = 0;
    for (std::size_t i = 0; i < seed.size(); ++i)
        if (kept[i] && !seed[i]) seed[i] = 1, ++grown;
    // The growth may have run over erased pixels, and the seed may hold some above the threshold;
    // both are cleared here.
    if (o.user)
        for (std::size_t i = 0; i < seed.size(); ++i)
            if ((*o.user)[i] == userErased) seed[i] = 0;
    dlog("hysteresis: floor " + shortest(floor) + ", +" + std::to_string(grown) + " px grown from the seed mask");
}

// Hand marks win over whatever the stages decided.
void applyHand(Mask& mask, const std::vector<std::uint8_t>* user) {
    if (!user) return;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if ((*user)[i] == userBrushed) mask[i] = 1;
        if ((*user)[i] == userErased) mask[i] = 0;
    }
}

// Refinement, the sure detections put back, and the growth of partly marked
// objects (hand marks grow with the detector's: a loop's ring round a blot
// takes the blot's core too).
void refineAndGrow(PreparedMask& out, const Mask& seed, int width, int height, const MaskOptions& o) {
    const Bytes& rgba = *o.rgba;
    Mask& mask = out.mask;
    const std::size_t before = countSet(seed);
    mask = refineMask(seed, rgba, width, height, 2.5f, 2, false, o.shouldContinue);
    if (o.map)
        if (const auto keep = refineKeepSure()) {
            const int restored = restoreSure(mask, seed, *o.map, *keep, rgba, width, height);
            dlog("refine: " + std::to_string(restored) + " detector-certain px (>= " + shortest(*keep) + ") restored");
        }
    // Refinement may have cut brushed pixels, so they return before the growth, which can then
    // start from them. Erased pixels are cleared after it, by applyHand.
    if (o.user)
        for (std::size_t i = 0; i < mask.size(); ++i)
            if ((*o.user)[i] == userBrushed) mask[i] = 1;
    growToObjects(mask, rgba, width, height);
    const std::size_t after = countSet(mask);
    // The share can exceed 100 because the growth adds pixels: 200 before and 250 after logs 125%.
    // An empty seed logs 100 rather than dividing by zero.
    dlog("refine: " + std::to_string(before) + " -> " + std::to_string(after) + " px (" +
         std::to_string(before ? after * 100 / before : 100) + "% kept)");
    applyHand(mask, o.user);
    // Runs after applyHand, so erased pixels don't enter the set.
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i] && !seed[i]) out.grown.insert(static_cast<std::int64_t>(i));
}

void bridgeBroken(PreparedMask& out, int width, int height) {
    ChainBridge::Result bridged = ChainBridge::bridge(out.mask, width, height);
    if (bridged.bridges < 1 || bridged.mask.size() != out.mask.size()) return;
    // The old mask is needed for this comparison, so it has to come before the move below.
    for (std::size_t i = 0; i < out.mask.size(); ++i)
        if (bridged.mask[i] && !out.mask[i]) out.bridged.insert(static_cast<std::int64_t>(i));
    out.mask = std::move(bridged.mask);
    dlog("bridge: " + std::to_string(bridged.bridges) + " gaps closed between collinear marks, +" +
         std::to_string(bridged.added) + " px");
}

}  // namespace

Mask repairSeed(int width, int height, const SeedOptions& o) {
    const std::size_t n = width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
    SeedOptions fit = o;
    if (fit.map && fit.map->size() != n) fit.map = nullptr;
    if (fit.user && fit.user->size() != n) fit.user = nullptr;
    Mask seed(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if ((fit.user && (*fit.user)[i] == userBrushed) || (fit.map && (*fit.map)[i] > fit.threshold)) seed[i] = 1;
    // With threshold 0.5 and floor 0.3, a pixel of 0.35 joins when its component reaches the seed,
    // but not when it stands alone. A floor at or above the threshold could add nothing, so the
    // step is skipped.
    if (fit.map && fit.hysteresisFloor && *fit.hysteresisFloor < fit.threshold) growByHysteresis(seed, fit, width, height);
    return seed;
}

PreparedMask prepareRepairMask(const Mask& seed, int width, int height, const MaskOptions& options) {
    PreparedMask out;
    out.mask = seed;
    const std::size_t n = seed.size();
    if (width <= 0 || height <= 0 || n != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return out;
    // A copy, so that mismatched inputs can be set to null without changing the caller's options.
    MaskOptions o = options;
    if (o.map && o.map->size() != n) o.map = nullptr;
    if (o.user && o.user->size() != n) o.user = nullptr;
    if (o.rgba && o.rgba->size() != n * 4) o.rgba = nullptr;
    if (o.rgba && o.stages.refine) refineAndGrow(out, seed, width, height, o);
    // Bridging comes before dilation, so the bridges get the same margin as the marks they join.
    if (o.stages.bridge) bridgeBroken(out, width, height);
    if (o.stages.dilate >= 1) out.mask = dilate(out.mask, width, height, o.stages.dilate);
    dlog("maskmargin: dilate radius " + std::to_string(o.stages.dilate));
    // Erased by hand wins over the growth and the margin of a neighbour.
    if (o.user)
        for (std::size_t i = 0; i < n; ++i)
            if ((*o.user)[i] == userErased) out.mask[i] = 0;
    return out;
}

MaskKnobs maskKnobs() {
    MaskKnobs k;
    k.refine = !envIs("DERODEDO_NOREFINE", "1");
    k.bridge = !envIs("DERODEDO_NOBRIDGE", "1");
    // 200 becomes 64 and -3 becomes 0, which skips dilation.
    if (const auto v = envValue("DERODEDO_DILATE"))
        if (const auto r = parseIntegerText(*v)) k.dilate = static_cast<int>(std::clamp<std::int64_t>(*r, 0, 64));
    return k;
}

}  // namespace derodedo::Inpainter
