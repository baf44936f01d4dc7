// The Scratch tool: a traced scratch or scanner line measured and levelled
// to the film beside it (grain and detail under a thin scratch survive),
// or the engine's reason why not; adopted as one undoable step.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"
#include "app/workflows/retouch/LocalFill.h"
#include "app/workflows/app/TaskFailure.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "platform/graphics/BitmapContext.h"
#include "repair/matching/LineRepair.h"
#include "storage/RepairPatch.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace derodedo {

namespace {

// Works out from a stroke's stamps which rows, columns or path to level, does the levelling on a
// background queue and adopts the result on the main loop. lineResolve marks the document busy in
// liveHealing and takes a snapshot, so the job does not read the live document. The job levels a
// working copy, collects the changed pixels as a patch and lays it over the picture. The document
// is then looked up again by id, and the result is dropped if repairEpoch has moved on. Every
// outcome has to release the id, or later strokes on that document are ignored.
constexpr gfx::PixelFormat kRGBA8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
// Little-endian samples let the context's bytes be read straight through a uint16_t pointer on a
// little-endian machine.
constexpr gfx::PixelFormat kRGBA16{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16};

// Gives null once the document is closed, which can happen while a job is running.
DocRef openDoc(const AppState& s, const std::string& id) {
    for (const auto& d : s.docs.get())
        if (d->id == id) return d;
    return nullptr;
}

std::string refusalText(std::optional<Inpainter::LineRefusal> r) {
    if (!r) return "Scratch: nothing found under the stroke.";
    switch (*r) {
        case Inpainter::LineRefusal::gouge: return "Scratch: this mark needs the brush.";
        case Inpainter::LineRefusal::edge: return "Scratch: that's a picture edge, not a scratch.";
        case Inpainter::LineRefusal::faint: return "Scratch: too faint to tell from the grain here\u2014try the brush.";
    }
    return "Scratch: nothing found under the stroke.";
}

}  // namespace

// Caps the radii at 64, gathers the rows and columns the discs touch, then uses the extents of the
// stamp centres to choose a direction. A stroke at least twice as long one way as the other keeps
// only the lines running that way; a more diagonal one, say 100 by 80, keeps both sets and gets no
// span.
LiveHealFacet::ScratchPlan LiveHealFacet::scratchPlan(Stamps stamps, int width, int height) {
    ScratchPlan plan;
    for (auto& st : stamps) st.r = std::min(st.r, 64.0);
    plan.stamps = stamps;
    // Without a stamp the minimum and maximum below would keep their starting values, and
    // subtracting those would overflow.
    if (stamps.empty() || width < 1 || height < 1) return plan;
    int minCx = INT32_MAX, maxCx = INT32_MIN, minCy = INT32_MAX, maxCy = INT32_MIN;
    for (const auto& st : stamps) {
        const int R = static_cast<int>(std::lround(st.r));
        const int cx = static_cast<int>(st.p.x), cy = static_cast<int>(st.p.y);
        for (int y = std::max(cy - R, 0); y <= std::min(cy + R, height - 1); ++y) plan.rows.insert(y);
        for (int x = std::max(cx - R, 0); x <= std::min(cx + R, width - 1); ++x) plan.cols.insert(x);
        minCx = std::min(minCx, cx), maxCx = std::max(maxCx, cx), minCy = std::min(minCy, cy), maxCy = std::max(maxCy, cy);
        plan.maxRadius = std::max(plan.maxRadius, st.r);
    }
    // Has to be tested before the sets are trimmed: a single stamp has both extents 0, which meets
    // both conditions below and empties both sets.
    plan.outside = plan.rows.empty() && plan.cols.empty();
    for (std::size_t i = 1; i < stamps.size(); ++i)
        plan.length += std::hypot(stamps[i].p.x - stamps[i - 1].p.x, stamps[i].p.y - stamps[i - 1].p.y);
    const int xExtent = maxCx - minCx, yExtent = maxCy - minCy;
    // Centres running from (200, 300) to (600, 340) have extents 400 and 40. As 400 >= 80, the
    // columns are dropped and the row span becomes 50 to 750 in an image wide enough.
    if (xExtent >= 2 * yExtent) {
        plan.rowSpan = std::pair{std::max(minCx - 150, 0), std::min(maxCx + 150, width - 1)};
        plan.cols.clear();
    }
    if (yExtent >= 2 * xExtent) {
        plan.colSpan = std::pair{std::max(minCy - 150, 0), std::min(maxCy + 150, height - 1)};
        plan.rows.clear();
    }
    plan.isLong = plan.length >= 20;
    // Equal extents count as row-wise.
    plan.rowWise = xExtent >= yExtent;
    return plan;
}

// Returns without a message when there is no document, when it is already being healed, when an
// inpainting run is on, or when the scan cannot be used. Otherwise it only starts the work; the
// outcome arrives later through the main loop.
void LiveHealFacet::lineResolve(const Stamps& stamps) {
    auto& s = self();
    auto doc = s.current();
    if (!doc || s.liveHealing->contains(doc->id) || s.inpainting.get()) return;
    const ScanImage* scan = nullptr;
    try {
        scan = &doc->ensureScan();
    } catch (...) {
        return;
    }
    const int W = static_cast<int>(scan->width), H = static_cast<int>(scan->height);
    const std::size_t need = 4 * static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    // The job reads four samples for each pixel from these buffers, so a shorter one would be read
    // past its end.
    if (!scan->rgba || scan->rgba->size() < need || (scan->rgba16 && scan->rgba16->size() < need)) return;
    auto plan = std::make_shared<ScratchPlan>(scratchPlan(stamps, W, H));
    if (plan->outside) return;
    // Set only after the last early return, since from here on only the job's callbacks can
    // release the id.
    s.liveHealing.modify([&](auto& ids) { ids.insert(doc->id); });
    // What the job needs from the document, taken before it starts. The shared pointers keep the
    // pixel buffers alive if the document goes away, and epoch tells later whether the repair
    // changed in the meantime.
    struct Snap {
        std::string id, name;
        gfx::ImageRef cleaned;
        std::int64_t epoch = 0, maskVersion = 0;
        std::shared_ptr<const std::vector<std::uint8_t>> rgba;
        std::shared_ptr<const std::vector<std::uint16_t>> rgba16;
        gfx::ColorSpaceRef space;
    };
    auto snap = std::make_shared<Snap>(
        Snap{doc->id, doc->name(), doc->ensureCleaned(), doc->repairEpoch, doc->maskVersion, scan->rgba, scan->rgba16,
             scan->colorSpace});
    s.statusMessage = "Scratch: measuring\u2026";
    std::weak_ptr<AppState> weak = s.weak_from_this();

    // Posts to the main loop because it changes application state, and does nothing if that state
    // is gone.
    auto failed = [weak, id = snap->id](const std::string&) {
        mainloop::post([weak, id] {
            auto st = weak.lock();
            if (!st) return;
            st->finishLiveHeal(id);
            st->statusMessage = "Scratch failed\u2014\u2318R re-runs.";
        });
    };
    asyncGuarded(dispatch::Priority::userInitiated, "scratch " + snap->name, failed, [snap, plan, weak, W, H] {
        auto onMain = [weak](std::function<void(AppState&)> fn) {
            mainloop::post([weak, fn] {
                if (auto st = weak.lock()) fn(*st);
            });
        };
        std::vector<std::uint8_t> work8;
        std::optional<std::vector<std::uint16_t>> work16;
        bool fromCleaned = false;
        if (snap->cleaned) {
            auto space = ViewFacet::pixelSpace(*snap->cleaned);
            const gfx::Rect whole{0, 0, static_cast<double>(W), static_cast<double>(H)};
            if (snap->rgba16) {
                // Rows are 8 * W bytes, four samples of two bytes, with no padding, so the whole
                // buffer can be copied below as one run.
                if (auto ctx = gfx::BitmapContext::create(W, H, kRGBA16, space, 8 * static_cast<std::size_t>(W))) {
                    ctx->setInterpolation(gfx::Interpolation::none);
                    ctx->drawWhole(*snap->cleaned, whole);
                    const auto* p = reinterpret_cast<const std::uint16_t*>(ctx->data());
                    work16.emplace(p, p + 4 * static_cast<std::size_t>(W) * H);
                    work8.resize(work16->size());
                    // The high byte serves as the 8-bit value: 51400 >> 8 is 200. Both buffers
                    // then show the same picture to the levelling.
                    for (std::size_t i = 0; i < work16->size(); ++i) work8[i] = static_cast<std::uint8_t>((*work16)[i] >> 8);
                    fromCleaned = true;
                }
            } else if (auto ctx = gfx::BitmapContext::create(W, H, kRGBA8, space, 4 * static_cast<std::size_t>(W))) {
                ctx->setInterpolation(gfx::Interpolation::none);
                ctx->drawWhole(*snap->cleaned, whole);
                work8.assign(ctx->data(), ctx->data() + 4 * static_cast<std::size_t>(W) * H);
                fromCleaned = true;
            }
        }
        // Reached with no repaired picture or when no context could be made. The scan's buffers
        // are copied, not shared, because levelling writes into the working pixels.
        if (!fromCleaned) {
            work8 = *snap->rgba;
            if (snap->rgba16) work16 = *snap->rgba16;
        }
        dlog(std::string("linesource: ") + (snap->cleaned ? "cleaned" : "original"));
        dlog("linetool: " + std::to_string(static_cast<int>(plan->length)) + " px stroke, " +
             (plan->isLong ? "curved/slanted, along the path" : plan->rowWise ? "along a row" : "along a column"));

        // The levelling gets these untouched values next to the buffer it changes.
        const std::vector<std::uint8_t> before = work8;
        Inpainter::PixelSet leveled;
        std::optional<Inpainter::LineRefusal> verdict;
        auto* out16 = work16 ? &*work16 : nullptr;
        // A long stroke is first tried as straight lines in its main direction, and then along its
        // own path if that levels nothing. A short one is tried only as straight lines, so it
        // never gets a verdict.
        if (plan->isLong) {
            leveled = Inpainter::destripeLines(work8, out16, before, W, H,
                                               {.rows = plan->rowWise ? plan->rows : std::set<int>{},
                                                .cols = plan->rowWise ? std::set<int>{} : plan->cols,
                                                .rowSpan = plan->rowSpan,
                                                .colSpan = plan->colSpan,
                                                .scannerOnly = true});
            if (leveled.empty()) {
                std::vector<Inpainter::PathPoint> path;
                for (const auto& st : plan->stamps) path.push_back({st.p.x, st.p.y});
                std::tie(leveled, verdict) =
                    Inpainter::levelAlongPath(work8, out16, before, W, H, path, plan->maxRadius);
            }
        } else {
            leveled = Inpainter::destripeLines(work8, out16, before, W, H,
                                               {.rows = plan->rows,
                                                .cols = plan->cols,
                                                .rowSpan = plan->rowSpan,
                                                .colSpan = plan->colSpan,
                                                .scannerOnly = true});
        }
        if (leveled.empty()) {
            const auto text = refusalText(verdict);
            onMain([id = snap->id, text](AppState& st) {
                st.finishLiveHeal(id);
                st.statusMessage = text;
            });
            // With no verdict the tick moves on at once.
            if (!verdict) return onMain([](AppState& st) { bump(st.repairDoneTick); });
            // A refusal stays on screen a moment before the canvas moves on.
            mainloop::postAfter(0.9, [weak] {
                if (auto st = weak.lock()) bump(st->repairDoneTick);
            });
            return;
        }
        // Ascending order makes the patch and the lists built from it independent of the set's own
        // order.
        std::vector<int> sorted(leveled.begin(), leveled.end());
        std::sort(sorted.begin(), sorted.end());
        RepairPixelPatch patch;
        for (int i : sorted) {
            const std::size_t o = 4 * static_cast<std::size_t>(i);
            if (work16)
                patch.p16.push_back({i, (*work16)[o], (*work16)[o + 1], (*work16)[o + 2]});
            else
                patch.p8.push_back({i, work8[o], work8[o + 1], work8[o + 2]});
        }
        // The patch is laid over the repaired picture if there is one, else over an image made
        // from the scan, 16-bit first and 8-bit if that gives nothing.
        gfx::ImageRef base = snap->cleaned;
        if (!base && snap->rgba16) base = ScanImage::makeCGImage16(*snap->rgba16, W, H, snap->space);
        if (!base) base = ScanImage::makeCGImage(*snap->rgba, W, H, snap->space);
        std::optional<RepairPatch::Laid> laid;
        if (base) laid = RepairPatch::composite(base, patch);
        onMain([snap, laid, patch, sorted, W, weak](AppState& st) {
            // Comes before the outcome is examined, so that failed and superseded results release
            // the document too.
            st.liveHealing.modify([&](auto& ids) { ids.erase(snap->id); });
            auto doc = openDoc(st, snap->id);
            if (!laid || !doc) {
                st.statusMessage = "Scratch failed\u2014\u2318R re-runs.";
            } else if (doc->repairEpoch != snap->epoch) {
                st.statusMessage = "Scratch superseded\u2014try again.";
            } else {
                doc->cleanedImage = laid->image;
                doc->markRepairChanged();
                st.scheduleAdjustedRefresh(__FILE__, __LINE__);
                // Work that noted the earlier number can now tell that its picture is out of date.
                doc->repairEpoch += 1;
                doc->hasRepair = true;
                doc->repairLostReason = std::nullopt;
                // Only a first repair takes these. The version is the one from the stroke's start,
                // as the mask may have changed while the job ran.
                if (!doc->repairVersion) {
                    doc->repairVersion = snap->maskVersion;
                    doc->repairThreshold = doc->threshold;
                }
                doc->markRepairChanged();
                st.scheduleRepairFlush(doc);
                for (int i : sorted) doc->leveledPx.insert(i);
                st.recordTouchUps(doc, patch);
                if (st.showOverlay.get()) {
                    st.scheduleOverlayRefresh(__FILE__, __LINE__);
                } else {
                    // With the overlay hidden, just the levelled pixels are drawn and shown for
                    // 1.6 seconds. The drawing is done off the main loop.
                    OverlayFacet::OverlayInput in;
                    in.width = doc->displayW;
                    in.height = doc->displayH;
                    in.threshold = 1.0f;
                    in.mask = st.overlayColors(doc.get()).mask;
                    in.leveledScale = doc->displayScale;
                    in.fullWidth = W;
                    auto held = std::make_shared<std::vector<std::int64_t>>(sorted.begin(), sorted.end());
                    const std::string id = doc->id;
                    dispatch::async(dispatch::Priority::userInitiated, [in, held, weak, id]() mutable {
                        in.leveled = *held;
                        auto flash = OverlayFacet::makeOverlay(in);
                        mainloop::post([weak, id, flash] {
                            auto st = weak.lock();
                            // Another document may have been opened while the flash was being
                            // drawn.
                            if (!st || st->currentID.get() != id) return;
                            st->lineFlash = flash;
                            mainloop::postAfter(1.6, [weak, flash] {
                                // The comparison keeps this timer from clearing the flash of a
                                // later stroke.
                                if (auto s2 = weak.lock(); s2 && s2->lineFlash.get() == flash) s2->lineFlash = nullptr;
                            });
                        });
                    });
                }
                std::vector<std::int64_t> leveledList(sorted.begin(), sorted.end());
                // The entry keeps what the composite returned for undoing, the patch itself and
                // the levelled indexes.
                LocalFill::pushUndo(*doc, ImageDoc::UndoEntry{ImageDoc::Undo::Reroll{laid->undo, patch, leveledList}});
                st.revealRepair();
                if (auto rect = RepairFacet::patchBounds(patch, doc->width)) st.noteCleanedDirty(*rect, doc->id);
                bump(st.cleanedTick);
                st.objectWillChange();
                doc->objectWillChange();
                Usage::bump("line.levelings");
                bump(st.repairDoneTick);
                st.statusMessage = "Scratch: leveled " + std::to_string(sorted.size()) + " px\u2014\u2318Z undoes. " +
                                   doc->name();
            }
            // Runs for every outcome here while the document is open, and only after its id has
            // left liveHealing.
            if (doc) st.drainHealQueue(doc);
        });
    });
}

}  // namespace derodedo
