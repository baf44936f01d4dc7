// Repair + Export All: the chosen frames one at a time, each named, then
// written from its saved repair when that is still valid or repaired afresh
// off the main thread and written, the fresh repair taken into its document.

#include "app/state/AppState.h"

#include "app/workflows/repair/BatchFrame.h"
#include "app/workflows/export/NameSlots.h"
#include "detection/DetectionEngine.h"
#include "hotfolder/FileTrouble.h"
#include "imaging/ExportNaming.h"
#include "platform/DustError.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/LargeMemory.h"
#include "platform/MainLoop.h"
#include "repair/live/LiveHeal.h"
#include "storage/LastRun.h"
#include "storage/SessionStore.h"

#include <cstdio>

namespace derodedo {

namespace fs = std::filesystem;

// Drives a multi-frame repair and export as a chain of callbacks in which one frame finishes
// before the next starts. batchFilmstrip() fills a shared run object, then next() claims a file
// name for the frame and sends it to reuse() or fresh(). Both work on a background queue, post
// their result back to the main loop and call advance(), which leads to next() again until end()
// closes the run. Each pending callback holds the run through a shared pointer, while the app
// state is held weakly, so a step that finds the state gone simply stops the chain.
struct BatchRunsFacet::RepairExportRun : std::enable_shared_from_this<RepairExportRun> {
    std::weak_ptr<AppState> state;
    TaskHandle::Ticket ticket;
    std::vector<DocRef> frames;
    ExportNamingFacet::RunNames names;
    std::shared_ptr<DetectionEngine> film, digital;
    std::shared_ptr<LamaEngine> lama;
    // Keyed by frame id and filled before the first frame starts, so a later change of kind does
    // not reach a run under way.
    std::map<std::string, int> kinds;
    // Used just for a frame without a detection of its own, and then only when the run was not
    // started from several selected images.
    float runThreshold = 0.5f;
    bool several = false, contribute = false;
    std::optional<PrintSize> printSize;
    std::shared_ptr<LiveHeal::Cancel> cancel;
    std::vector<ExportFacet::Failure> failures;
    // Counts frames that got through, not frames tried: after five frames with one failure, i is 5
    // and this is 4.
    std::int64_t exported = 0;
    std::size_t i = 0;
    // One frame at a time: what one frame frees serves the next.
    std::optional<memory::BlockRecycling> recycling;

    void next();
    void reuse(const DocRef& frame, const fs::path& to, gfx::ImageRef picture);
    void fresh(const DocRef& frame, const fs::path& to);
    void freshWithMap(AppState& state, const DocRef& frame, const fs::path& to, ImageDoc::ProbMap map);
    void adopt(AppState& s, const DocRef& frame, const BatchFrame::Outcome& out, float threshold);
    // The one way on to the next frame, for success and failure alike. Progress is marked before
    // next() runs, so the stored count already includes the frame just finished when the following
    // one begins.
    void advance() {
        ++i;
        if (auto st = state.lock()) mark(*st);
        next();
    }
    // Keeps the destination, the total and the count so far in the settings store while the run
    // lasts. end() clears the entry, so one that is still there means the run did not reach its
    // end.
    void mark(AppState& s) const {
        ExportRunFacet::markExportInWork(s.settings().store(), names.dest, static_cast<std::int64_t>(frames.size()),
                                         exported);
    }
    void end();
};

void BatchRunsFacet::batchFilmstrip() {
    auto& s = self();
    const auto frames = s.readableBatchTargets("batch");
    // These guards come before the destination is asked for, so a run already under way or an
    // empty selection asks nothing.
    if (s.batchRunning.get() || s.docs->empty() || frames.empty()) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.resolveExportDestination("Repair + Export", frames, [weak, frames](auto destination) {
        auto st = weak.lock();
        if (!st || !destination) return;
        st->ensureEngineAsync([weak, frames, destination](std::shared_ptr<DetectionEngine> film, std::exception_ptr error) {
            auto st = weak.lock();
            if (!st) return;
            auto& s = *st;
            if (!film) {
                s.statusMessage = errorText(error);
                return;
            }
            // Checked a second time because choosing the destination and loading the engine are
            // both asynchronous, and another batch may have started in between.
            if (s.batchRunning.get()) return;
            auto run = std::make_shared<RepairExportRun>();
            run->state = weak;
            run->frames = frames;
            run->names = s.runNames(*destination, frames);
            run->film = film;
            run->lama = s.ensureLama();
            run->several = s.selectionInView().size() > 1;
            // With the sticky setting on, the slider's present value counts, otherwise the default
            // sensitivity. Slider 0.62 and default 0.50 give 0.62 when sticky and 0.50 when not.
            run->runThreshold =
                static_cast<float>(s.stickySensitivity.get() ? s.threshold.get() : s.defaultSensitivity.get());
            run->contribute = s.contributeTrainingData.get();
            for (const auto& f : frames) run->kinds[f->id] = s.effectiveKind(*f);
            s.batchRunning = true;
            run->printSize = s.exportPrintSize.get();
            s.batchDone = 0;
            s.batchTotal = static_cast<std::int64_t>(frames.size());
            s.batchCancel = std::make_shared<LiveHeal::Cancel>();
            // The run and the app state share one cancel object, and the snapshot of each fresh
            // repair carries it to the worker.
            run->cancel = s.batchCancel;
            run->ticket = s.batchTask.start();
            run->recycling.emplace(static_cast<std::size_t>(BatchFrame::recycledBytes));
            run->mark(s);
            // Posted rather than called, so the first frame starts from the main loop after this
            // callback has returned.
            mainloop::post([run] { run->next(); });
        });
    });
}

void BatchRunsFacet::RepairExportRun::next() {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    // The only place the run ends, reached between frames. A cancel during a frame therefore takes
    // effect once that frame's callback has called advance().
    if (i >= frames.size() || ticket.cancelled()) return end();
    const DocRef frame = frames[i];
    // Shows the frames already behind the run: while the third of ten is in work, i is 2 and the
    // display reads 2 of 10.
    s.batchDone = static_cast<std::int64_t>(i);
    s.batchProgress = frame->name();
    const auto unique = names.claim(frame->url, i, frames.size());
    // A frame without a free name is recorded as failed and the run goes on, so one bad name does
    // not cost the remaining frames.
    if (!unique) {
        failures.emplace_back(frame->name(), "could not find a free filename in the destination");
        return advance();
    }
    // Dimensions and edits are brought in before the staleness test, and before either road copies
    // the frame's adjustments, crop and turn.
    s.hydrateDimensionsIfNeeded(frame);
    s.hydrateEdits(frame);
    if (frame->repairIsStale()) return fresh(frame, *unique);
    // The saved repair may turn out to be unreadable even though it is not stale. An empty picture
    // then falls through to a fresh repair under the same claimed name, so no second name is used
    // up.
    frame->ensureCleanedAsync([run = shared_from_this(), frame, to = *unique](gfx::ImageRef picture) {
        if (picture) return run->reuse(frame, to, picture);
        run->fresh(frame, to);
    });
}

// The saved repair written as it is, on a worker; the run waits for it.
void BatchRunsFacet::RepairExportRun::reuse(const DocRef& frame, const fs::path& to, gfx::ImageRef picture) {
    auto st = state.lock();
    if (!st) return;
    // The arguments are copied from the document here on the main thread. The worker then writes
    // from the copy, and edits made meanwhile do not change the file.
    ExportFacet::UserFileArgs args;
    args.sourceURL = frame->url;
    args.adjust = frame->adjust;
    if (frame->scan) args.grayProfile = frame->scan->grayProfile();
    args.turn = st->exportTurn(*frame);
    args.straighten = frame->straighten.get();
    args.crop = frame->cropPixels();
    if (frame->hasDetection.get()) args.detectionModel = frame->detectModel;
    args.printSize = printSize;
    args.replace = false;
    dispatch::async(dispatch::Priority::userInitiated, [run = shared_from_this(), frame, to, picture, args] {
        // Stays empty when writing throws, and that emptiness is what the main-loop callback reads
        // as failure.
        std::optional<fs::path> written;
        std::string error;
        try {
            written = ExportFacet::writeUserFile(picture, to, args);
        } catch (const std::exception& e) {
            error = FileTrouble::savingFailure(
                e.what(), to, picture ? FileTrouble::mostPictureBytes(picture->width(), picture->height()) : 0);
        }
        // The document, the count and the failure list are touched only back on the main loop,
        // which spares them a lock.
        mainloop::post([run, frame, written, error] {
            if (written) {
                frame->setExportedURL(*written);
                ++run->exported;
            } else {
                run->failures.emplace_back(frame->name(), error);
            }
            run->advance();
        });
    });
}

void BatchRunsFacet::RepairExportRun::fresh(const DocRef& frame, const fs::path& to) {
    auto st = state.lock();
    if (!st) return;
    // A map out of memory is read back off the main thread.
    st->mapOffMain(frame, [run = shared_from_this(), frame, to](ImageDoc::ProbMap map) {
        if (auto st = run->state.lock()) run->freshWithMap(*st, frame, to, std::move(map));
    });
}

void BatchRunsFacet::RepairExportRun::freshWithMap(AppState& state, const DocRef& frame, const fs::path& to,
                                                   ImageDoc::ProbMap map) {
    state.cameraScanOffMain(frame, [run = shared_from_this(), frame, to, map](bool cameraScan) {
        auto st = run->state.lock();
        if (!st) return;
        auto& s = *st;
        // A frame that was detected before keeps its own threshold, and so does every frame of a
        // multiple selection. Only a new image in a run without one takes the run's value: own
        // 0.40 and run 0.62 give 0.62 there, 0.40 otherwise.
        const float thr =
            frame->hasDetection.get() || run->several ? static_cast<float>(frame->threshold) : run->runThreshold;
        char line[400];
        std::snprintf(line, sizeof line, "batch: %s thr %.2f (%s; sticky %s, slider %.2f, default %.2f)",
                      frame->name().c_str(), thr, frame->hasDetection.get() ? "its own, detected before" : "new image",
                      s.stickySensitivity.get() ? "on" : "off", s.threshold.get(), s.defaultSensitivity.get());
        dlog(line);
        // All that the repair reads is gathered into this snapshot on the main thread, so the
        // worker need not look into the live app state.
        BatchFrame::Snapshot snap;
        snap.id = frame->id;
        snap.url = frame->url;
        snap.map = map;
        auto kind = run->kinds.find(frame->id);
        // Falls back to kind 1, the same default that RepairInput carries, when the frame has no
        // entry.
        snap.kind = kind != run->kinds.end() ? kind->second : 1;
        snap.film = run->film;
        snap.digital = run->digital;
        snap.lama = run->lama;
        snap.cancel = run->cancel;
        snap.cameraScan = cameraScan;
        snap.fine = s.fineFor(*frame);
        snap.threshold = thr;
        snap.userMask = frame->userMask;
        snap.touchUps = frame->touchUpPatch();
        snap.ledgerW = frame->ledgerW;
        snap.ledgerH = frame->ledgerH;
        BatchFrame::secondPassOf(s, *frame, snap);
        std::weak_ptr<AppState> weak = run->state;
        if (s.isCensusFrame(*frame))
            snap.startCensus = [weak, frame] {
                // Hops to the main loop because exportCensus() works on the app state, and takes
                // that state weakly so a late call does nothing once it is gone.
                mainloop::post([weak, frame] {
                    if (auto st = weak.lock()) st->exportCensus(frame);
                });
            };
        else
            snap.training = BatchFrame::trainingOf(s, *frame, run->contribute);
        BatchFrame::Policy policy;
        policy.context = "batch";
        policy.patchFatal = false;
        policy.writeTo = to;
        auto& a = policy.writeArgs;
        a.sourceURL = frame->url;
        a.adjust = frame->adjust;
        a.turn = s.exportTurn(*frame);
        a.straighten = frame->straighten.get();
        a.crop = frame->cropPixels();
        // With a map at hand the file names the model recorded on the frame. Without one the
        // detection is still to be made, so the model that is resolved now is named.
        a.detectionModel = snap.map ? frame->detectModel : std::optional<std::string>(DetectionEngine::resolvedModel());
        a.printSize = run->printSize;
        a.replace = false;
        // Until the frame's repair is in the store, a kill is told at the
        // next launch and the repair offered again, as a single Repair's.
        LastRun::repairBegan(frame->url);
        dispatch::async(dispatch::Priority::userInitiated, [run, frame, snap, policy, thr] {
            std::optional<BatchFrame::Outcome> out;
            std::string error;
            try {
                out = BatchFrame::repair(snap, policy);
            } catch (const std::exception& e) {
                // A failed write names the file: its reason is looked for.
                error = FileTrouble::savingFailure(
                    e.what(), policy.writeTo ? *policy.writeTo : fs::path(),
                    FileTrouble::mostPictureBytes(static_cast<std::uint64_t>(std::max<std::int64_t>(frame->width, 0)),
                                                  static_cast<std::uint64_t>(std::max<std::int64_t>(frame->height, 0))));
            }
            mainloop::post([run, frame, out, error, thr] {
                auto st = run->state.lock();
                if (!st) return;
                if (out) {
                    run->adopt(*st, frame, *out, thr);
                } else {
                    // Pairs with repairBegan() on the failing road, so an ordinary failure is not
                    // reported at the next launch as a repair that was cut off.
                    LastRun::repairEnded(frame->url);
                    // A cancelled repair also comes back without an outcome. It is no failure, so
                    // it stays out of the list and the log.
                    if (!run->ticket.cancelled()) run->failures.emplace_back(frame->name(), error);
                }
                run->advance();
            });
        });
    });
}

void BatchRunsFacet::RepairExportRun::adopt(AppState& s, const DocRef& frame, const BatchFrame::Outcome& out,
                                            float threshold) {
    // Zero means the size is not known yet. It has to be filled in first, because loadClaims()
    // below is given the width and height.
    if (frame->width == 0) {
        frame->width = out.width;
        frame->height = out.height;
    }
    const std::string key = SessionStore::key(frame->url);
    if (out.map) {
        // Takes the detection in with the threshold the repair used. This comes before the repair
        // is stamped further down, so the stamp is read from the document after the new map is in.
        s.adoptBatchDetection(frame, *out.map, threshold);
        s.rehealOnRestore(frame);
    }
    frame->cleanedImage = out.picture;
    frame->markRepairChanged();
    frame->repairOnDisk = out.patchStored;
    auto claims = SessionStore::loadClaims(key, frame->width, frame->height);
    // The loaded pair holds the bridged pixels first and the absorbed ones second, so swapping
    // these two lines' sources would mix up the sets.
    frame->absorbedPixels = {claims.second.begin(), claims.second.end()};
    frame->bridgedPixels = {claims.first.begin(), claims.first.end()};
    if (out.written) frame->setExportedURL(*out.written);
    frame->hasRepair = true;
    frame->repairFromLedgerOnly = false;
    frame->repairUsedDetection = true;
    frame->repairLostReason.reset();
    // Together with the threshold on the next line this ties the repair to the marks it belongs
    // to.
    frame->repairVersion = frame->maskVersion;
    frame->repairThreshold = frame->threshold;
    // A repair the store did not take yet ends once its flush writes it.
    if (out.patchStored)
        LastRun::repairEnded(frame->url);
    else
        s.scheduleRepairFlush(frame);
    if (frame->hasEdits && contribute) frame->editsCommitted = true;
    // Only the image on screen changes the view; the other frames of the run are adopted without
    // disturbing it.
    if (s.currentID.get() == frame->id) {
        s.wantsScanShown = false;
        s.revealRepair();
        s.scheduleOverlayRefresh("batchFilmstrip", __LINE__);
    }
    ++exported;
    // Its repaired picture stays only while the store lacks it.
    s.releaseOffScreen(frame);
}

void BatchRunsFacet::RepairExportRun::end() {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    s.batchRunning = false;
    s.batchProgress = "";
    s.batchDone = 0;
    s.batchTotal = 0;
    // Recycling of memory blocks ends with the frames, even if a callback still holds the run
    // object for a moment.
    recycling.reset();
    // Tells whether the failure log was written. The status line below points to the file if so,
    // and otherwise lists the failed names itself.
    const bool listed = ExportFacet::writeExportFailureLog(failures, names.dest);
    ExportRunFacet::clearExportInWork(s.settings().store());
    s.scheduleSessionSave();
    s.correctionCount = AppState::correctionStoreCount();
    if (contribute) s.uploadCorrections(false);
    // A path that ends in a separator has an empty file name: /out/scans gives "scans", while
    // /out/scans/ gives the whole path.
    const std::string folder =
        names.dest.filename().empty() ? names.dest.string() : names.dest.filename().string();
    // A cancelled run reports only what was written and where. The folder, the failure log and the
    // cleared marker have been dealt with by then, so the early return skips nothing but the
    // longer message.
    if (ticket.cancelled()) {
        s.statusMessage = "Batch canceled after " + std::to_string(exported) + " " +
                          (exported == 1 ? "image" : "images") + "\u2014files so far are in " + folder;
        return;
    }
    // The message is built from parts. With 12 frames, 2 failures and a written log it begins
    // "Batch done: 10 exported", then the folder, then ", 2 failed" and the pointer to the log.
    std::string line = "Batch done: " + std::to_string(exported) + " exported \u2192 " + folder;
    if (!failures.empty())
        line += ", " + std::to_string(failures.size()) + " failed" +
                (listed ? "\u2014see export-failures.txt" + ExportFacet::sharedReason(failures)
                        : ExportFacet::sharedReason(failures) + ": " + ExportFacet::failedNames(failures));
    if (names.renamed > 0) line += " \u00b7 " + std::to_string(names.renamed) + " renamed to avoid overwriting";
    s.statusMessage = line + ExportNamingFacet::cloudNote(names.dest);
}

}  // namespace derodedo
