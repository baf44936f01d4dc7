// Re-heal: the repaired pixels under a stroke or loop filled again with a
// new attempt per place, so each try draws from a different source, as one
// undoable step.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"
#include "app/workflows/retouch/LocalFill.h"
#include "app/workflows/app/TaskFailure.h"

#include "models/lama/LamaEngine.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/core/MaskOps.h"
#include "storage/RepairPatch.h"

#include <algorithm>

namespace derodedo {

namespace {

constexpr const char* kNeedsRepair = "Re-heal needs a repair to redo\u2014apply one first (\u2318R).";
constexpr const char* kFailed = "Re-heal failed\u2014\u2318R re-runs.";

// What the background task works from, copied or shared on the main thread before it starts, so
// the document may change or close meanwhile. The id finds the document again afterwards, and the
// epoch tells whether its repair is still the one this run began with.
struct RerollRun {
    std::string id, name;
    int W = 0, H = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;
    std::shared_ptr<const std::vector<std::uint16_t>> rgba16;
    float threshold = 0.5f;
    ImageDoc::ProbMap map;
    std::optional<std::vector<std::uint8_t>> user;
    gfx::ImageRef cleaned;
    std::int64_t epoch = 0;
    std::shared_ptr<LamaEngine> cached;
    bool loadFailed = false;
    EnginesFacet::LamaLoader load;
    std::map<std::int64_t, std::int64_t> attempts;
    Stamps stamps;
    std::optional<LiveHeal::LoopClip> clip;
};

// Null when the document was closed while the task ran.
DocRef openDoc(const AppState& s, const std::string& id) {
    for (const auto& d : s.docs.get())
        if (d->id == id) return d;
    return nullptr;
}

// Compares only the plane of the scan's own depth.
bool samePixels(const RepairPixelPatch& a, const RepairPixelPatch& b, bool deep) {
    return deep ? a.p16 == b.p16 : a.p8 == b.p8;
}

}  // namespace

// Checks and snapshots on the main thread, fills in the background, then adopts the result on the
// main thread if the repair has not moved on. Starting a re-heal marks the document as healing,
// and each way out has to end that mark, or the check below would turn away the next try.
void LiveHealFacet::rerollResolve(const Stamps& stamps, std::optional<LiveHeal::LoopClip> clip) {
    auto& s = self();
    auto doc = s.current();
    const ScanImage* scan = nullptr;
    // A scan that cannot be loaded leaves the pointer null, so it ends in the same message as a
    // document without a repair.
    if (doc && doc->hasRepair.get() && !s.liveHealing->contains(doc->id) && !s.inpainting.get()) try {
            scan = &doc->ensureScan();
        } catch (...) {
        }
    gfx::ImageRef cleaned = scan ? doc->ensureCleaned() : nullptr;
    // Four channel values a pixel, so need / 4 is the pixel count that the map and marks are
    // checked against. Without a scan the cleaned image is null too, which ends the test below
    // before the scan is dereferenced.
    const std::size_t need = scan ? 4 * scan->width * scan->height : 0;
    if (!cleaned || !scan->rgba || scan->rgba->size() < need || (scan->rgba16 && scan->rgba16->size() < need)) {
        s.statusMessage = kNeedsRepair;
        return;
    }
    auto run = std::make_shared<RerollRun>();
    run->id = doc->id;
    run->name = doc->name();
    run->W = static_cast<int>(scan->width), run->H = static_cast<int>(scan->height);
    run->rgba = scan->rgba;
    run->rgba16 = scan->rgba16;
    run->threshold = static_cast<float>(doc->threshold);
    run->map = doc->probMap();
    // A map of another size is dropped, and likewise the marks; the target is then decided by what
    // remains.
    if (run->map && run->map->size() != need / 4) run->map = nullptr;
    if (doc->userMask && doc->userMask->size() == need / 4) run->user = doc->userMask;
    run->cleaned = cleaned;
    run->epoch = doc->repairEpoch;
    run->cached = s.lamaEngine;
    run->loadFailed = s.lamaLoadFailed;
    run->load = s.loadLama;
    run->attempts = doc->rerollAttempts;
    run->stamps = stamps;
    run->clip = std::move(clip);
    Usage::bump("heal.retry");
    s.liveHealing.modify([&](auto& ids) { ids.insert(doc->id); });
    s.statusMessage = "Re-heal\u2026";
    std::weak_ptr<AppState> weak = s.weak_from_this();

    auto failed = [weak, id = run->id](const std::string&) {
        mainloop::post([weak, id] {
            auto st = weak.lock();
            if (!st) return;
            st->finishLiveHeal(id);
            st->statusMessage = kFailed;
        });
    };
    asyncGuarded(dispatch::Priority::userInitiated, "re-heal of " + run->name, std::move(failed), [run, weak] {
        // Carries the task's changes to the main thread, and drops them if the state is gone.
        auto onMain = [weak](std::function<void(AppState&)> fn) {
            mainloop::post([weak, fn] {
                if (auto st = weak.lock()) fn(*st);
            });
        };
        const int W = run->W, H = run->H;
        const std::size_t N = static_cast<std::size_t>(W) * H;
        auto target = LocalFill::stampMask(run->stamps, W, H);
        std::int64_t n = 0, sx = 0, sy = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (!target[i]) continue;
            const std::uint8_t u = run->user ? (*run->user)[i] : 0;
            const float p = run->map ? (*run->map)[i] : 0.0f;
            // Narrows the brush to what the repair covers. Painted pixels are in, erased ones out,
            // and the rest need a value strictly above the threshold: at 0.5 an unmarked pixel of
            // 0.6 is in and one of 0.5 is not, while an erased one of 0.9 stays out.
            target[i] = u == 1 || (u != 2 && p > run->threshold);
            if (target[i]) ++n, sx += static_cast<std::int64_t>(i % W), sy += static_cast<std::int64_t>(i / W);
        }
        if (n == 0)
            return onMain([id = run->id](AppState& st) {
                st.finishLiveHeal(id);
                st.statusMessage = "Nothing repaired under the brush to re-heal.";
            });
        if (const int r = LocalFill::intKnobNow("DERODEDO_DILATE", 1); r > 0) target = Inpainter::dilate(target, W, H, r);
        // Repeated after the dilation, which can spread the target onto erased pixels again.
        if (run->user)
            for (std::size_t i = 0; i < N; ++i)
                if ((*run->user)[i] == 2) target[i] = 0;
        // Names the place by the 48-pixel cell of the target's centre, so strokes over about the
        // same spot share a counter. A centre at x 500, y 1000 gives row 20 and column 10, key
        // 2000010. The sums predate the dilation and the loop clip, and n is not zero here because
        // of the return above.
        const std::int64_t key = (sy / n / 48) * 100000 + (sx / n / 48);
        const int attempt = static_cast<int>((run->attempts.contains(key) ? run->attempts.at(key) : 0) + 1);
        // The count is recorded before the fill, so a try that finds no new source still moves the
        // next one on to another attempt.
        onMain([id = run->id, key, attempt](AppState& st) {
            if (auto d = openDoc(st, id)) d->rerollAttempts[key] = attempt;
            st.statusMessage = "Re-heal #" + std::to_string(attempt) + "\u2026";
        });
        std::int64_t count = 0;
        // Clipping follows the dilation, so the grown edge cannot reach past the loop.
        if (run->clip) {
            std::int64_t dropped = 0;
            for (std::size_t i = 0; i < N; ++i)
                if (target[i] && !run->clip->contains(static_cast<int>(i % W), static_cast<int>(i / W), 1)) {
                    target[i] = 0;
                    ++dropped;
                }
            if (dropped > 0) dlog("lintclip: " + std::to_string(dropped) + " px outside the loop dropped from the re-heal");
        }
        // The bounds start inside out and mean something only once a pixel is found, so the empty
        // check has to come before the crop.
        int minX = W, maxX = -1, minY = H, maxY = -1;
        for (std::size_t i = 0; i < N; ++i)
            if (target[i]) {
                ++count;
                const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        // Separate from the earlier check: clearing erased pixels or clipping can empty a target
        // that had pixels.
        if (count == 0) {
            dlog("lintclip: nothing left inside the loop");
            return onMain([id = run->id](AppState& st) { st.finishLiveHeal(id); });
        }
        dlog("rerollzone: " + std::to_string(run->stamps.size()) + " stamp(s), mask x " + std::to_string(minX) + "-" +
             std::to_string(maxX) + " y " + std::to_string(minY) + "-" + std::to_string(maxY) + " (" +
             std::to_string(run->clip ? count : n) + " px)");

        const auto win = LocalFill::cropAround(minX, maxX, minY, maxY, W, H, LamaEngine::size);
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(win.cw) * win.ch), brush(mask.size());
        for (int r = 0; r < win.ch; ++r)
            for (int c = 0; c < win.cw; ++c) {
                // Whole-image index of a window pixel: with W 6000 and a window at x 200, y 100,
                // row 2 and column 3 give 102 * 6000 + 203 = 612203.
                const std::size_t g = static_cast<std::size_t>(win.y0 + r) * W + (win.x0 + c);
                mask[static_cast<std::size_t>(r) * win.cw + c] = target[g];
                brush[static_cast<std::size_t>(r) * win.cw + c] = run->user && (*run->user)[g] == 1;
            }
        dlog("rerollsource: cleaned context, original under the mask");
        auto lama = EnginesFacet::acquireLama(run->cached, run->loadFailed, run->load);
        // The surroundings come from the repaired image, but under the mask the scan's own pixels
        // are used, not the earlier fill being replaced.
        auto crops = LocalFill::cropsFor(run->cleaned, *run->rgba, run->rgba16.get(), W, win, mask);
        auto result = Inpainter::inpaint(crops.rgba, crops.rgba16 ? &*crops.rgba16 : nullptr, win.cw, win.ch, mask,
                                         {.brushMask = &brush, .lama = lama.get(), .attempt = attempt});
        std::optional<RepairPatch::Laid> laid;
        RepairPixelPatch patch;
        if (result) {
            // The patch is in whole-image terms, and laying it on the cleaned image also yields
            // the pixels it covered, which undo needs.
            patch = LocalFill::patchFrom(result->rgba, result->rgba16 ? &*result->rgba16 : nullptr,
                                         run->rgba16 != nullptr, W, win, mask);
            laid = RepairPatch::composite(run->cleaned, patch);
        }
        onMain([run, lama, result = result.has_value(), laid, patch, attempt](AppState& st) {
            // Comes before the result is looked at, so a freshly loaded engine is handed over even
            // when the fill failed.
            st.cacheLama(lama, run->cached != nullptr);
            if (!result) {
                st.finishLiveHeal(run->id);
                st.statusMessage = kFailed;
                return;
            }
            st.liveHealing.modify([&](auto& ids) { ids.erase(run->id); });
            auto doc = openDoc(st, run->id);
            const bool deep = run->rgba16 != nullptr;
            // Only the last branch changes the document. The new image was composed on the cleaned
            // one taken at the start, so adopting it after the epoch moved would throw away the
            // newer repair.
            if (!laid || !doc) {
                st.statusMessage = kFailed;
            } else if (doc->repairEpoch != run->epoch) {
                st.statusMessage = "Re-heal superseded\u2014try again.";
            } else if (samePixels(patch, laid->undo, deep)) {
                st.statusMessage = "Re-heal: no different source available here.";
            } else {
                doc->cleanedImage = laid->image;
                doc->markRepairChanged();
                st.scheduleAdjustedRefresh(__FILE__, __LINE__);
                // Any other run that started from the previous epoch now finds itself superseded.
                doc->repairEpoch += 1;
                st.recordTouchUps(doc, patch);
                // The entry holds both the covered pixels and the new ones, so the step can be
                // taken in either direction.
                LocalFill::pushUndo(*doc, ImageDoc::UndoEntry{ImageDoc::Undo::Reroll{laid->undo, patch, {}}});
                doc->markRepairChanged();
                st.scheduleRepairFlush(doc);
                st.revealRepair();
                if (auto rect = RepairFacet::patchBounds(patch, doc->width)) st.noteCleanedDirty(*rect, doc->id);
                bump(st.cleanedTick);
                st.objectWillChange();
                doc->objectWillChange();
                st.statusMessage = "Re-heal #" + std::to_string(attempt) + ": " +
                                   std::to_string(deep ? patch.p16.size() : patch.p8.size()) +
                                   " px\u2014\u2318Z if it's worse. " + doc->name();
            }
            // Reached by each outcome of the chain above, adopted or not, so heals queued during
            // this run are not left waiting.
            if (doc) st.drainHealQueue(doc);
        });
    });
}

}  // namespace derodedo
