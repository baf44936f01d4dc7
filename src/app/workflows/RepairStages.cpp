// The stages of one Repair, in order: mask build, refinement, bridging,
// dilation, the first fill, the section re-heal, the second detection pass
// and its fill, and composing with the touch-ups laid back.

#include "app/state/AppState.h"

#include "detection/DetectionEngine.h"
#include "detection/extras/ChainBridge.h"
#include "detection/extras/SpotsVisualizer.h"
#include "heal/LintRoller.h"
#include "models/lama/LamaEngine.h"
#include "platform/DebugLog.h"
#include "repair/core/Inpainter.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/RepairLog.h"
#include "repair/core/TouchUps.h"
#include "repair/matching/SectionReheal.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace derodedo {

namespace {

using Clock = std::chrono::steady_clock;
using Mask = Inpainter::Mask;

// Only the exact string "1" switches a knob on. Unset, empty, "0", "true" and "01" all read as
// off.
bool knobIsOne(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// Unset, empty and malformed values give the same nullopt, so a caller can't tell a typo from a
// missing knob. strtof leaves end at the first unread character: "0.25" is accepted, while "0.25x"
// stops at the x and is refused.
std::optional<float> floatKnob(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    const float f = std::strtof(v, &end);
    if (*end) return std::nullopt;
    return f;
}

// The characters are checked before atoi because atoi stops quietly at the first non-digit and
// would read "2px" as 2. One leading sign is allowed, so "-3" gives -3, but a sign alone is
// refused.
std::optional<int> intKnob(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    const char* p = v;
    if (*p == '+' || *p == '-') ++p;
    if (!*p) return std::nullopt;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9') return std::nullopt;
    return std::atoi(v);
}

std::string shortest(float f) {
    std::ostringstream o;
    o << f;
    return o.str();
}

std::size_t countSet(const Mask& m) {
    std::size_t n = 0;
    for (auto b : m) n += b != 0;
    return n;
}

}  // namespace

// Carries one mask through the stages: each changes it in place or replaces it, and the fills,
// statistics and touch-ups read what it has become. A cancel noticed before the first fill gives
// nullopt. After that point a cancel only skips the re-heal and the second pass, and the output is
// still returned, with no repaired picture if the first fill gave none. Alongside the picture, out
// records which pixels were added beyond the seed and which scores the second pass found, so their
// order relative to the user's edits matters.
std::optional<RepairFacet::RepairOutput> RepairFacet::runStages(const RepairInput& in, const StageHooks& hooks) {
    const int W = in.width, H = in.height;
    const std::size_t N = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
    auto keepOn = [&] { return !cancelled(); };
    const auto prepStart = Clock::now();
    auto last = prepStart;
    // The mark moves on even when a stage is too quick to be logged, so each figure covers one
    // stage and not the short ones before it.
    auto stamp = [&](const std::string& stage) {
        const auto now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (ms >= 80) dlog("repairprep: " + stage + " " + std::to_string(ms) + " ms");
        last = now;
    };
    auto bailed = [&](const std::string& stage) {
        if (!cancelled()) return false;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - prepStart).count();
        dlog("repaircancel: noticed in " + stage + " after " + std::to_string(ms) + " ms of prep");
        return true;
    };
    auto progress = [&](double x) {
        if (hooks.progress) hooks.progress(x);
    };
    // A user mask or score map of the wrong size is treated as absent. The per-pixel loops below
    // rely on this: they index up to N with only a null check.
    const std::uint8_t* user = in.userMask && in.userMask->size() == N ? in.userMask->data() : nullptr;
    const std::vector<float>* map = in.map && in.map->size() == N ? in.map.get() : nullptr;
    const float T = in.threshold;
    const ScanImage::Bytes& rgba = *in.rgba;
    RepairOutput out;

    // a. The seed: brushed pixels and pixels above the threshold.
    Mask seed(N, 0);
    // The comparison is strict: at a threshold of 0.5, a score of exactly 0.5 stays out. In the
    // user mask 1 means brushed and 2 means erased. An erased pixel can still enter the seed here
    // through its score; later steps take it out again.
    for (std::size_t i = 0; i < N; ++i)
        if ((user && user[i] == 1) || (map && (*map)[i] > T)) seed[i] = 1;
    // A floor at or above T could add nothing, since a pixel scoring above it would already be in
    // the seed, so growth runs only for a lower one. With T 0.5 and a floor of 0.3, a pixel
    // scoring 0.35 becomes a candidate that keepComponents may keep.
    if (map)
        if (auto F = floatKnob("DERODEDO_HYST"); F && *F < T) {
            Mask low(N, 0);
            for (std::size_t i = 0; i < N; ++i) low[i] = (*map)[i] > *F;
            const auto kept = Inpainter::keepComponents(low, seed, W, H);
            std::size_t grown = 0;
            // Kept pixels are added to the seed rather than replacing it, because a brushed pixel
            // may score under the floor and be missing from the low mask.
            for (std::size_t i = 0; i < N; ++i)
                if (kept[i] && !seed[i]) seed[i] = 1, ++grown;
            // Erasing follows the growth, which could otherwise bring erased pixels back.
            if (user)
                for (std::size_t i = 0; i < N; ++i)
                    if (user[i] == 2) seed[i] = 0;
            dlog("hysteresis: floor " + shortest(*F) + ", +" + std::to_string(grown) + " px grown from the seed mask");
        }
    stamp("mask build");
    if (bailed("mask build")) return std::nullopt;
    const std::string dumpStem = "repair-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    if (Inpainter::dumpDir()) Inpainter::dumpMask(seed, W, H, dumpStem + "-detect");

    // b. Refinement; brushed pixels come back, erased ones go.
    Mask mask = seed;
    if (!knobIsOne("DERODEDO_NOREFINE")) {
        const std::size_t before = countSet(seed);
        mask = Inpainter::refineMask(seed, rgba, W, H);
        stamp("refine");
        if (map)
            if (auto K = Inpainter::refineKeepSure()) {
                // Restoring comes before the user's marks are applied, so an erased pixel stays
                // out even where the detector was certain.
                const int restored = Inpainter::restoreSure(mask, seed, *map, *K, rgba, W, H);
                dlog("refine: " + std::to_string(restored) + " detector-certain px (>= " + shortest(*K) + ") restored");
            }
        const std::size_t after = countSet(mask);
        // An empty seed reports 100% and avoids dividing by zero. Otherwise it is whole-number
        // division: 200 px refined to 151 logs 75%. Growth can take it above 100%.
        dlog("refine: " + std::to_string(before) + " -> " + std::to_string(after) + " px (" +
             std::to_string(before ? after * 100 / before : 100) + "% kept)");
        if (user)
            for (std::size_t i = 0; i < N; ++i) {
                if (user[i] == 1) mask[i] = 1;
                if (user[i] == 2) mask[i] = 0;
            }
        // What refinement added is the final mask minus the seed. It is taken after the user's
        // edits, so erased pixels are not claimed, and brushed ones don't count because they were
        // in the seed already.
        for (std::size_t i = 0; i < N; ++i)
            if (mask[i] && !seed[i]) out.absorbed.insert(static_cast<std::int64_t>(i));
        if (!out.absorbed.empty())
            dlog("refine: " + std::to_string(out.absorbed.size()) + " grown px claimed with the absorbed set");
    }
    if (bailed("refine")) return std::nullopt;

    // c. Bridging of broken hairs and scratches.
    if (!knobIsOne("DERODEDO_NOBRIDGE")) {
        auto bridged = ChainBridge::bridge(mask, W, H);
        if (bridged.bridges >= 1 && bridged.mask.size() == N) {
            // The added pixels must be collected before the move below, while the unbridged mask
            // still exists to compare against.
            for (std::size_t i = 0; i < N; ++i)
                if (bridged.mask[i] && !mask[i]) out.bridged.insert(static_cast<std::int64_t>(i));
            mask = std::move(bridged.mask);
            dlog("bridge: " + std::to_string(bridged.bridges) + " gaps closed between collinear marks, +" +
                 std::to_string(bridged.added) + " px");
        }
        stamp("bridge");
    }

    // d. Dilation and the brush split.
    const int R = intKnob("DERODEDO_DILATE").value_or(1);
    if (R >= 1) mask = Inpainter::dilate(mask, W, H, R);
    dlog("maskmargin: dilate radius " + std::to_string(R));
    Mask brush(N, 0);
    if (user)
        for (std::size_t i = 0; i < N; ++i) {
            // Dilation and bridging can both spread into erased pixels, so the eraser is applied
            // again after them. This is also the step that honours it when refinement is switched
            // off.
            if (user[i] == 2) mask[i] = 0;
            brush[i] = user[i] == 1;
        }
    stamp("dilate + brush split");
    if (Inpainter::dumpDir()) {
        Inpainter::dumpMask(mask, W, H, dumpStem + "-mask");
        // The stem starts with "repair-", seven characters, so substr(7) leaves just the time that
        // both dump names share.
        dlog("repairdump: " + dumpStem.substr(7) + " detect and mask PNGs written, " + std::to_string(countSet(mask)) +
             " px in the final mask");
    }
    if (bailed("dilate")) return std::nullopt;

    // e. The first fill.
    auto absorb = [&out](const Inpainter::PixelSet& px) {
        for (int p : px) out.absorbed.insert(p);
    };
    // With a second pass the bar is shared out: first fill up to 0.70, detection to 0.82, second
    // fill to 0.97. Halfway through detection it shows 0.7 + 0.5 * 0.12 = 0.76. Without one, the
    // first fill runs to 0.97 by itself.
    const double fillShare = in.secondPassEngine ? 0.7 : 0.97;
    auto result = Inpainter::inpaint(rgba, in.rgba16.get(), W, H, mask,
                                     {.brushMask = &brush,
                                      .lama = in.lama.get(),
                                      .destripe = in.removeScannerLines,
                                      .shouldContinue = keepOn,
                                      .absorbedOut = absorb,
                                      .progress = [&](double p) { progress(p * fillShare); }});
    stamp("pass 1 fill");

    if (result) {
        // f. Long marks re-healed section by section.
        if (Inpainter::rehealSections() && !cancelled()) {
            if (hooks.stageStarts) hooks.stageStarts("Re-healing long marks", ": re-healing long marks in sections\u2026");
            Inpainter::rehealLongMarksIfOn(result->rgba, result->rgba16 ? &*result->rgba16 : nullptr, rgba,
                                           in.rgba16.get(), W, H, mask, "apply",
                                           {.lama = in.lama.get(),
                                            .shouldContinue = keepOn,
                                            .erased = in.userMask ? &*in.userMask : nullptr,
                                            .absorbedOut = absorb});
            stamp("section reheal");
        }
        // g. The second detection pass on the repaired picture.
        if (in.secondPassEngine && !cancelled()) {
            if (hooks.stageStarts)
                hooks.stageStarts("Second pass", ": second pass\u2014looking again at the repaired image\u2026");
            std::optional<std::vector<float>> map2;
            // An exception in detection leaves map2 empty, which skips the rest of the second pass
            // and keeps the first fill.
            try {
                DetectionFacet::MapRequest r;
                r.kind = in.kind;
                r.film = in.secondPassEngine.get();
                r.digital = in.digitalEngine.get();
                r.cameraScan = in.cameraScan;
                r.rgba = result->rgba;
                r.w = W;
                r.h = H;
                r.space = in.space;
                r.fine = std::nullopt;
                r.catchlights = true;
                r.slide = in.slide;
                r.shouldContinue = keepOn;
                r.progress = [&](double p) { progress(0.7 + p * 0.12); };
                map2 = DetectionFacet::detectMap(r);
            } catch (...) {
            }
            stamp("pass 2 detect");
            if (map2 && map2->size() == N && !cancelled()) {
                // The first mask is widened by 3 px so that scores along the rim of a repaired
                // mark are not taken for new marks.
                const auto covered = Inpainter::dilate(mask, W, H, 3);
                // Marks the caller listed as skipped get a margin of 8 px. Detections inside it
                // are counted for the log but not filled.
                Mask zone(N, 0);
                bool anyZone = false;
                for (const auto& m : in.skipped)
                    for (auto p : m.px)
                        if (p >= 0 && static_cast<std::size_t>(p) < N) zone[p] = 1, anyZone = true;
                if (anyZone) zone = Inpainter::dilate(zone, W, H, 8);
                Mask fresh(N, 0);
                std::size_t leftAlone = 0;
                for (std::size_t i = 0; i < N; ++i) {
                    // Written as a negated comparison, the test also drops a NaN score, which is
                    // not greater than anything.
                    if (!((*map2)[i] > T) || covered[i] || (user && user[i] == 2)) continue;
                    if (zone[i]) {
                        ++leftAlone;
                        continue;
                    }
                    fresh[i] = 1;
                    out.secondPass.emplace_back(static_cast<std::int64_t>(i), (*map2)[i]);
                }
                // Pinholes are opt-in and bypass the threshold. The check on fresh keeps a pixel
                // from being listed twice, whether the model or an earlier hole put it there.
                if (knobIsOne("DERODEDO_PASS2_PINHOLES")) {
                    std::size_t pins = 0;
                    for (const auto& hole : SpotsVisualizer::pinholes(result->rgba, W, H))
                        for (int p : hole) {
                            if (p < 0 || static_cast<std::size_t>(p) >= N) continue;
                            if (covered[p] || (user && user[p] == 2) || fresh[p]) continue;
                            fresh[p] = 1;
                            ++pins;
                            // These pixels have no passing model score, so they are recorded with
                            // 1.0, which the raised map then takes over.
                            out.secondPass.emplace_back(p, 1.0f);
                        }
                    if (pins)
                        dlog("pass2: +" + std::to_string(pins) + " px of pinholes the model scored below threshold");
                }
                if (leftAlone)
                    dlog("pass2: " + std::to_string(leftAlone) + " px left alone, on " +
                         std::to_string(in.skipped.size()) + " mark(s) the second look skipped");
                // Each pixel set in fresh also got an entry in secondPass, so an empty list means
                // an empty mask.
                if (out.secondPass.empty()) {
                    dlog("pass2: nothing new outside the first pass");
                } else {
                    // h. The second fill.
                    auto m2 = Inpainter::refineMask(fresh, result->rgba, W, H);
                    if (R >= 1) m2 = Inpainter::dilate(m2, W, H, R);
                    // Counted after dilation, so two spots that grow into each other are logged as
                    // one mark.
                    const auto marks = LintRoller::components(std::span<const std::uint8_t>(m2), W, H).size();
                    const std::size_t px = countSet(m2);
                    // No pixel here was brushed by hand, so the fill gets an all-zero brush mask.
                    const Mask none(N, 0);
                    auto result2 = Inpainter::inpaint(
                        result->rgba, result->rgba16 ? &*result->rgba16 : nullptr, W, H, m2,
                        {.brushMask = &none,
                         .lama = in.lama.get(),
                         .shouldContinue = keepOn,
                         .absorbedOut = absorb,
                         .progress = [&](double p) { progress(0.82 + p * 0.15); }});
                    if (result2) {
                        // The masks are joined only once the second fill has succeeded, so the
                        // statistics and touch-ups below see just the pixels that were filled.
                        for (std::size_t i = 0; i < N; ++i)
                            if (m2[i]) mask[i] = 1;
                        result = std::move(result2);
                        dlog("pass2: " + std::to_string(marks) + " new marks outside the first pass (" +
                             std::to_string(px) + " px), repaired");
                    } else {
                        // The first fill stays as the result. Its map must not be raised for marks
                        // that were not filled, so their scores are dropped.
                        out.secondPass.clear();
                    }
                    stamp("pass 2 fill");
                }
            }
        }
    }

    // i. Composing, with the hand touch-ups of the previous fill laid back.
    if (hooks.stageStarts) hooks.stageStarts("Composing the repair", ": composing the repair\u2026");
    progress(0.97);
    if (result && in.devDirectMode) {
        StatisticsInput st;
        st.width = W, st.height = H;
        st.mask = &mask;
        st.before8 = in.rgba.get();
        st.before16 = in.rgba16.get();
        st.after8 = &result->rgba;
        st.after16 = result->rgba16 ? &*result->rgba16 : nullptr;
        st.threshold = in.threshold;
        st.fileName = in.fileName;
        st.hadEngine = in.lama != nullptr;
        st.stamp = isoStampNow();
        logRepairStatistics(st);
    }
    if (result) {
        out.repaired = result->rgba16 ? ScanImage::makeCGImage16(*result->rgba16, W, H, in.space)
                                      : ScanImage::makeCGImage(result->rgba, W, H, in.space);
        if (out.repaired && !in.touchUps.isEmpty()) {
            // The touch-ups were made over the marks as they were; where this
            // fill repaired a mark beneath one, the mark's share goes too.
            Mask repaired = mask;
            // The area handed to settleTouchUps is the final mask plus the absorbed pixels, less
            // the erased ones. Erasing comes last because the absorbed set may hold pixels the
            // user had ruled out.
            for (std::int64_t i : out.absorbed)
                if (i >= 0 && static_cast<std::size_t>(i) < N) repaired[static_cast<std::size_t>(i)] = 1;
            if (user)
                for (std::size_t i = 0; i < N; ++i)
                    if (user[i] == 2) repaired[i] = 0;
            const RepairPixelPatch settled =
                Inpainter::settleTouchUps(in.touchUps, rgba, in.rgba16.get(), result->rgba,
                                          result->rgba16 ? &*result->rgba16 : nullptr, repaired, W, H);
            // If compositing gives nothing, the repaired picture is kept without the touch-ups.
            if (auto laid = RepairPatch::composite(out.repaired, settled)) out.repaired = laid->image;
        }
    }
    // Scores are only raised, and on a copy, so the input map stays as it was. A stored 0.2 with a
    // second score of 0.8 becomes 0.8 and counts as raised; a stored 0.9 stays.
    if (!out.secondPass.empty() && map) {
        std::vector<float> copy = *map;
        std::int64_t raised = 0;
        for (const auto& [i, s] : out.secondPass)
            if (s > copy[i]) copy[i] = s, ++raised;
        out.raisedMap = std::make_pair(std::move(copy), raised);
    }
    return out;
}

}  // namespace derodedo
