// Repair This Mark: one mark the second look skipped, filled on a crop
// around it instead of a whole Repair, and joined to the undo step of the
// answer that laid it, so one undo takes back both.

#include "app/state/AppState.h"
#include "app/workflows/retouch/LocalFill.h"
#include "app/workflows/app/TaskFailure.h"

#include "models/lama/LamaEngine.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "storage/RepairPatch.h"

#include <algorithm>
#include <cstdio>

namespace derodedo {

namespace {

// Looks the document up again by id on the main thread. The worker's run keeps the id and not the
// document, so a document closed while the fill ran gives null here and both callbacks must cope
// with that.
DocRef openDoc(const AppState& s, const std::string& id) {
    for (const auto& d : s.docs.get())
        if (d->id == id) return d;
    return nullptr;
}

}  // namespace

// Works in three steps: checks and a snapshot here, the fill on a worker, and the adoption posted
// back to the main loop. The undo step for this mark must carry the same k and footprint, since
// the adoption finds it by them. Footprint entries are pixel indices, y * width + x.
void LiveHealFacet::repairMarkCrop(const DocRef& doc, std::int64_t k, const std::vector<std::int64_t>& footprint,
                                   bool wasCurrent) {
    auto& s = self();
    const std::string name = doc->name();
    const ScanImage* scan = nullptr;
    // A document already in liveHealing, a running inpaint or an empty footprint leaves scan null,
    // and so does a throw from ensureScan. All of them end in the same early return below, with
    // the mark left for a later repair.
    if (!s.liveHealing->contains(doc->id) && !s.inpainting.get() && !footprint.empty()) try {
            scan = &doc->ensureScan();
        } catch (...) {
        }
    gfx::ImageRef cleaned = scan ? doc->ensureCleaned() : nullptr;
    // Four samples per pixel: a 100 by 50 scan needs 20000. The worker indexes these buffers by
    // width and height, so a shorter one is turned away here.
    const std::size_t need = scan ? 4 * scan->width * scan->height : 0;
    // The test of cleaned must come first: it is null whenever scan is null, which keeps the later
    // terms from dereferencing a null scan.
    if (!cleaned || !scan->rgba || scan->rgba->size() < need || (scan->rgba16 && scan->rgba16->size() < need)) {
        s.statusMessage = name + ": the skipped mark is marked for repair.";
        return;
    }
    // Everything the worker reads, taken on the calling thread so that it never touches the
    // document. The shared pointers keep the pixels alive if the document closes, and epoch and
    // maskVersion record which state the fill was built from.
    struct Run {
        std::string id, name;
        int W = 0, H = 0;
        std::shared_ptr<const std::vector<std::uint8_t>> rgba;
        std::shared_ptr<const std::vector<std::uint16_t>> rgba16;
        gfx::ImageRef cleaned;
        std::int64_t epoch = 0, maskVersion = 0, k = 0;
        std::shared_ptr<LamaEngine> cached;
        bool loadFailed = false;
        EnginesFacet::LamaLoader load;
        std::vector<std::int64_t> footprint;
        bool wasCurrent = false;
        double started = 0;
    };
    auto run = std::make_shared<Run>();
    run->id = doc->id, run->name = name;
    run->W = static_cast<int>(scan->width), run->H = static_cast<int>(scan->height);
    run->rgba = scan->rgba, run->rgba16 = scan->rgba16;
    run->cleaned = cleaned;
    run->epoch = doc->repairEpoch, run->maskVersion = doc->maskVersion, run->k = k;
    run->cached = s.lamaEngine, run->loadFailed = s.lamaLoadFailed, run->load = s.loadLama;
    run->footprint = footprint;
    run->wasCurrent = wasCurrent;
    // Raised and never lowered: with no value and maskVersion 7 it becomes 7, while a value of 9
    // stays 9. Every outcome that lays no fill takes it back to none.
    if (wasCurrent) doc->liveFreshThrough = std::max(doc->liveFreshThrough.value_or(-1), doc->maskVersion);
    // Entered before the worker starts, so a second call for the same document stops at the check
    // above. Both the failure handler and the completion must erase the id from both sets, or the
    // document stays blocked.
    s.liveHealing.modify([&](auto& ids) { ids.insert(doc->id); });
    s.repairMarkFilling.insert(doc->id);
    run->started = mainloop::now();
    std::weak_ptr<AppState> weak = s.weak_from_this();

    // The failure handler given to asyncGuarded. It repeats the clean-up of the normal completion,
    // which is posted from the end of the task and so is not reached when the task throws.
    auto failed = [weak, run](const std::string&) {
        mainloop::post([weak, run] {
            auto st = weak.lock();
            if (!st) return;
            st->liveHealing.modify([&](auto& ids) { ids.erase(run->id); });
            st->repairMarkFilling.erase(run->id);
            auto doc = openDoc(*st, run->id);
            if (run->wasCurrent && doc) doc->liveFreshThrough = std::nullopt;
            st->statusMessage = run->name + ": the mark could not be repaired here\u2014\u2318R repairs the image.";
            if (doc) st->drainHealQueue(doc);
        });
    };
    asyncGuarded(dispatch::Priority::userInitiated, "Repair This Mark on " + run->name, std::move(failed), [run, weak] {
        const int W = run->W, H = run->H;
        // The box starts inside out, so maxX stays -1 when no index lies within the frame. The
        // fill is then skipped, laid stays empty and the completion reports that the mark could
        // not be repaired.
        int minX = W, maxX = -1, minY = H, maxY = -1;
        for (std::int64_t i : run->footprint) {
            // The product is widened to 64 bits before multiplying, so a large frame does not
            // overflow int. With W = 100, index 250 gives x = 50, y = 2.
            if (i < 0 || i >= static_cast<std::int64_t>(W) * H) continue;
            const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        std::shared_ptr<LamaEngine> lama;
        std::optional<RepairPatch::Laid> laid;
        RepairPixelPatch patch;
        LiveHealFacet::Window win;
        if (maxX >= 0) {
            win = LocalFill::cropAround(minX, maxX, minY, maxY, W, H, LamaEngine::size);
            std::vector<std::uint8_t> mask(static_cast<std::size_t>(win.cw) * win.ch, 0);
            for (std::int64_t i : run->footprint) {
                if (i < 0 || i >= static_cast<std::int64_t>(W) * H) continue;
                const int x = static_cast<int>(i % W) - win.x0, y = static_cast<int>(i / W) - win.y0;
                // The mask is in window coordinates. With x0 = 40, y0 = 0 and cw = 64, frame pixel
                // (50, 2) becomes (10, 2) and sets entry 2 * 64 + 10 = 138. Footprint pixels
                // beyond the window are left out of the fill.
                if (x >= 0 && y >= 0 && x < win.cw && y < win.ch) mask[static_cast<std::size_t>(y) * win.cw + x] = 1;
            }
            auto crops = LocalFill::cropsFor(run->cleaned, *run->rgba, run->rgba16.get(), W, win, mask);
            lama = EnginesFacet::acquireLama(run->cached, run->loadFailed, run->load);
            auto result = Inpainter::inpaint(crops.rgba, crops.rgba16 ? &*crops.rgba16 : nullptr, win.cw, win.ch, mask,
                                             {.brushMask = &mask, .lama = lama.get()});
            if (result) {
                patch = LocalFill::patchFrom(result->rgba, result->rgba16 ? &*result->rgba16 : nullptr,
                                             run->rgba16 != nullptr, W, win, mask);
                // Laid over the snapshot of the repair, not over whatever the document holds by
                // now. That is why the completion compares epochs before it adopts the image.
                laid = RepairPatch::composite(run->cleaned, patch);
            }
        }
        mainloop::post([weak, run, lama, laid, patch, win] {
            auto st = weak.lock();
            if (!st) return;
            // Comes before the document is looked at, so an engine loaded for this run is handed
            // to the state even when the fill itself is dropped.
            st->cacheLama(lama, run->cached != nullptr);
            st->liveHealing.modify([&](auto& ids) { ids.erase(run->id); });
            st->repairMarkFilling.erase(run->id);
            auto doc = openDoc(*st, run->id);
            auto withdraw = [&] {
                if (run->wasCurrent && doc) doc->liveFreshThrough = std::nullopt;
            };
            if (!laid || !doc) {
                withdraw();
                st->statusMessage = run->name + ": the mark could not be repaired here\u2014\u2318R repairs the image.";
            } else if (doc->repairEpoch != run->epoch) {
                // The composite contains the older repair. Adopting it now would overwrite the one
                // that replaced it, so the fill is dropped.
                withdraw();
                dlog("repairmark: superseded (the repair was replaced while it ran)");
                st->statusMessage =
                    run->name + ": the repair changed while the mark was being repaired\u2014\u2318R repairs it.";
            } else {
                ImageDoc::Undo::RepairMark* step = nullptr;
                const auto count = static_cast<std::int64_t>(run->footprint.size());
                // Searches from the newest step back for one with the same k, pixel count and
                // first pixel that has no heal yet. If the same mark was laid twice, the newest
                // unfilled step gets the fill. The footprint has a front because an empty one
                // returned early.
                for (auto it = doc->undoStack.rbegin(); it != doc->undoStack.rend() && !step; ++it)
                    if (auto* rm = std::get_if<ImageDoc::Undo::RepairMark>(&*it);
                        rm && rm->k == run->k && !rm->heal && static_cast<std::int64_t>(rm->full.size()) == count &&
                        (rm->full.empty() ? -1 : rm->full.front().first) == run->footprint.front())
                        step = rm;
                if (!step) {
                    dlog("repairmark: its Repair This Mark step is gone (undone?); fill dropped");
                    withdraw();
                } else {
                    doc->cleanedImage = laid->image;
                    // Any other run that noted the earlier epoch will now find itself superseded
                    // instead of putting its older composite over this fill.
                    doc->repairEpoch += 1;
                    st->recordTouchUps(doc, patch);
                    // Ties the fill to the mark's own step. The pointer leads into undoStack, so
                    // the stack must not be changed between the search and this line.
                    step->heal = ImageDoc::Heal{laid->undo, patch};
                    // Credits the repair only with the mask version seen at the start. If the run
                    // began at 7 and the mask is now at 9, a repairVersion of 5 becomes 7, so the
                    // newer marks still count as unrepaired.
                    if (run->wasCurrent)
                        doc->repairVersion = std::max(doc->repairVersion.value_or(run->maskVersion), run->maskVersion);
                    // The value is dropped once the repair has caught up with it: 7 against a
                    // repairVersion of 7 clears it, while a 9 set in the meantime stays.
                    if (doc->liveFreshThrough &&
                        ((doc->repairVersion && *doc->repairVersion >= *doc->liveFreshThrough) ||
                         (!doc->repairVersion && *doc->liveFreshThrough < 0)))
                        doc->liveFreshThrough = std::nullopt;
                    doc->markRepairChanged();
                    // The flush fires four seconds after the first request and writes the repair
                    // held at that moment, so several fills in quick succession share one write.
                    st->scheduleRepairFlush(doc);
                    st->scheduleAdjustedRefresh(__FILE__, __LINE__);
                    if (auto rect = RepairFacet::patchBounds(patch, run->W)) st->noteCleanedDirty(*rect, doc->id);
                    bump(st->cleanedTick);
                    st->revealRepair();
                    st->objectWillChange();
                    doc->objectWillChange();
                    const std::size_t px = run->rgba16 ? patch.p16.size() : patch.p8.size();
                    char line[256];
                    std::snprintf(line, sizeof line, "repairmark: %s mark %lld, %zu px repaired on a %dx%d crop in %.1f s",
                                  run->name.c_str(), static_cast<long long>(run->k), px, win.cw, win.ch,
                                  mainloop::now() - run->started);
                    dlog(line);
                    st->statusMessage = run->name + ": the skipped mark is repaired.";
                }
            }
            // Reached on every outcome while the document is open, and only after its id has left
            // liveHealing.
            if (doc) st->drainHealQueue(doc);
        });
    });
}

}  // namespace derodedo
