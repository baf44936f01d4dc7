// The export run: the request and the sheet's answers, then one frame after
// another named, copied or written into the destination, and the one status
// line, the failure list, the report of unrepaired files, the re-repair
// list and the hand-in of hand fixes at the end.

#include "app/state/AppState.h"
#include "app/workflows/repair/BatchFrame.h"
#include "app/workflows/contribute/Usage.h"

#include "app/workflows/export/NameSlots.h"
#include "hotfolder/FileTrouble.h"
#include "hotfolder/HandExports.h"
#include "imaging/ExportNaming.h"
#include "imaging/OutputFormat.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/DustError.h"
#include "platform/LargeMemory.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "repair/live/LiveHeal.h"

#include <algorithm>
#include <chrono>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

using BatchFrame::recycledBytes;

// The wait of a launch notice: the session's summary comes first.
constexpr double launchNoticeDelay = 2.0;

// What a frame's repaired picture holds once read: 16-bit RGBA at most.
std::int64_t pictureBytes(const ImageDoc& doc) { return doc.width * doc.height * 8; }

}  // namespace

// One run, held by its own steps on the main thread.
struct ExportRunFacet::Run : std::enable_shared_from_this<Run> {
    // Held weakly so a run does not keep the app state alive. The run itself lives through the
    // shared pointers in its pending callbacks, and ends without further work once the state is
    // gone.
    std::weak_ptr<AppState> state;
    // Looked at between frames and before a read ahead, so stopping lets the frame in work finish
    // its file.
    TaskHandle::Ticket ticket;
    // The snapshot, fixed for the run.
    std::vector<DocRef> frames;
    std::set<std::string> acknowledged;
    ExportNamingFacet::RunNames names;
    std::optional<PrintSize> printSize;
    // Working state.
    std::vector<ExportFacet::Failure> failures;
    // Names with reasons go into the report, while the IDs beside them decide whether the user
    // must be alerted.
    std::vector<Lost> lost;
    std::set<std::string> lostIDs, repairedIDs;
    // The written count includes the unrepaired copies; the second counter is a part of the first,
    // not an addition to it.
    std::int64_t written = 0, copiedUnrepaired = 0;
    // Index of the frame in work. It moves on only in frameDone and frameFailedEarly, so each
    // frame must reach exactly one of them, once.
    std::size_t i = 0;
    // One frame at a time: the blocks one frame's write frees serve the next.
    std::optional<memory::BlockRecycling> recycling;
    // The next frame's repaired picture, read while this frame is written:
    // the frames are still taken one after another, but reading one and
    // encoding the other overlap. `then` is the run waiting for it. While it
    // is held, the recycled blocks keep that much less, so the two together
    // hold no more than the kept blocks alone did.
    struct Ahead {
        std::string id;
        std::int64_t bytes = 0;
        // Kept apart from the picture because a finished read can also bring none; a null picture
        // alone would look like a read still going on.
        bool ready = false;
        gfx::ImageRef picture;
        std::function<void(gfx::ImageRef)> then;
    };
    std::optional<Ahead> ahead;
    void setAhead(std::optional<Ahead> a) {
        ahead = std::move(a);
        // If 300 MB were the kept amount, a picture of 192 MB read ahead would leave a limit of
        // 108 MB. The min stops the limit at zero, where a larger picture would otherwise turn it
        // negative and wrap in the unsigned conversion.
        if (recycling)
            recycling->setLimit(static_cast<std::size_t>(recycledBytes - std::min(ahead ? ahead->bytes : 0, recycledBytes)));
    }

    void next();
    void exportFrame(const DocRef& frame, const fs::path& to);
    void cleaned(const DocRef& frame, std::function<void(gfx::ImageRef)> then);
    void readAhead();
    void copy(const DocRef& frame, const fs::path& to, const std::optional<std::string>& lostNow);
    void write(const DocRef& frame, const fs::path& to, gfx::ImageRef repaired,
               const std::optional<std::string>& lostReason);
    void frameDone() {
        if (auto st = state.lock()) st->batchDone = static_cast<std::int64_t>(i + 1);
        ++i;
        next();
    }
    // A frame is on record the moment it is written: a run cut short by a
    // kill leaves the session, the ledger and its own marker knowing what
    // it finished.
    void recordWritten() {
        // Counted before the marker is written, so the marker includes this frame. Callers must
        // note the exported file on the document first, or the session saved here would miss it.
        ++written;
        if (auto st = state.lock()) {
            st->saveSessionManifestNow();
            mark(*st);
        }
        UserDefaults::standard().flush();
    }
    void mark(AppState& s) const {
        markExportInWork(s.settings().store(), names.dest, static_cast<std::int64_t>(frames.size()), written);
    }
    // For a frame that failed before a write or copy was begun. The batch counter is left to next,
    // which sets it from the new index.
    void frameFailedEarly() {
        ++i;
        next();
    }
    // Only logs and lists the failure. The caller still has to move the run on.
    void fail(const std::string& name, const std::string& why) {
        dlog("exportfail: " + name + "\u2014" + why);
        failures.emplace_back(name, why);
    }
    void end();
};

// ---------------------------------------------------------------- request

void ExportRunFacet::exportFrames(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost) {
    auto& s = self();
    s.batchIsRepair = false;
    if (!frames.empty()) Usage::bump("export.frames", static_cast<std::int64_t>(frames.size()));
    if (frames.empty() || s.batchRunning.get()) return;
    // Overwrite mode skips the sheet and takes only frames that hold a repair, since the others
    // have nothing new to write back. The force flag asks for the sheet despite that mode and is
    // cleared below, so it serves one request.
    if (s.overwriteMode.get() && !s.forceExportDialog) {
        std::vector<DocRef> repaired;
        for (const auto& f : frames)
            if (f->holdsRepair()) repaired.push_back(f);
        overwriteInPlace(repaired);
        return;
    }
    s.forceExportDialog = false;
    dlog("exportdialog: " + std::to_string(frames.size()) + " frame(s) -> SHOW SHEET");
    // The frames wait here until the sheet is confirmed or cancelled; what is selected in the
    // meantime does not change them.
    s.pendingExport = PendingExport{frames, acknowledgedLost};
    s.showExportSheet = true;
}

void ExportRunFacet::confirmExport() {
    auto& s = self();
    s.showExportSheet = false;
    if (!s.pendingExport) return;
    // Moved out and cleared before the run starts, so a second confirmation finds nothing and
    // cannot start the export twice.
    auto pending = std::move(*s.pendingExport);
    s.pendingExport.reset();
    runExport(pending.frames, pending.lost);
}

void ExportRunFacet::cancelExport() {
    self().showExportSheet = false;
    self().pendingExport.reset();
}

void ExportRunFacet::cancelBatch() {
    // One stop serves every kind of batch, so the tasks of cleaning and returning are stopped too.
    // An export notices it through its ticket at the next frame.
    auto& s = self();
    if (s.batchCancel) s.batchCancel->set();
    s.batchTask.stop();
    s.autoCleanTask.stop();
    s.returnTask.stop();
}

// ---------------------------------------------------------------- the run

void ExportRunFacet::runExport(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost) {
    auto& s = self();
    if (frames.empty()) return;
    if (s.batchRunning.get()) {
        s.statusMessage = "Export not started\u2014a batch is running. Export again when it finishes.";
        return;
    }
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The destination may come at once or after a panel. No answer ends the request without a
    // message.
    s.resolveExportDestination("Export", frames, [weak, frames, acknowledgedLost](auto destination) {
        auto st = weak.lock();
        if (!st || !destination) return;
        // The chooser was modal, yet another batch may have begun behind it.
        if (st->batchRunning.get()) {
            st->statusMessage = "Export not started\u2014a batch is running. Export again when it finishes.";
            return;
        }
        st->startRun(frames, acknowledgedLost, *destination);
    });
}

std::vector<DocRef> ExportRunFacet::alreadyExported(const std::vector<DocRef>& frames, const fs::path& dest) const {
    const auto ledger = HandExports::all();
    const std::string folder = dest.lexically_normal().string();
    std::vector<DocRef> done;
    for (const auto& f : frames) {
        const auto& to = f->exportedURL();
        // A frame repaired again since its export does not count as done, even if its old file is
        // still there.
        if (!to || f->hasUnexportedRepair()) continue;
        const std::string path = to->lexically_normal().string();
        // The slash makes the match end at a folder boundary: /Out/Roll1 must not claim
        // /Out/Roll12/a.jpg. Files in subfolders below the destination do match, as mirrored
        // exports land there.
        if (path.rfind(folder + (folder.ends_with('/') ? "" : "/"), 0) != 0) continue;
        std::error_code ec;
        // The ledger is looked up by canonical path. A deleted file gives an error here and counts
        // as not exported; a file whose stamp no longer equals the recorded one was changed since
        // and does not count either.
        const auto it = ledger.find(fs::canonical(*to, ec).string());
        if (ec || it == ledger.end() || HandExports::stamp(*to) != it->second) continue;
        done.push_back(f);
    }
    return done;
}

void ExportRunFacet::startRun(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost,
                              const ExportNamingFacet::Destination& destination) {
    auto& s = self();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    const auto done = alreadyExported(frames, destination.folder);
    // Nothing was exported there before, so the run starts without a question.
    if (done.empty()) return beginRun(frames, acknowledgedLost, destination);
    {
        std::vector<DocRef> rest;
        for (const auto& f : frames)
            if (std::find(done.begin(), done.end(), f) == done.end()) rest.push_back(f);
        // A root or a path ending in a slash has no last part, so the whole path is shown instead
        // of an empty name.
        const std::string folder =
            destination.folder.filename().empty() ? destination.folder.string() : destination.folder.filename().string();
        Alert alert;
        alert.message = done.size() == 1 ? "1 of " + std::to_string(frames.size()) + " frames is already in " + folder + "."
                                         : std::to_string(done.size()) + " of " + std::to_string(frames.size()) +
                                               " frames are already in " + folder + ".";
        alert.informativeText = "An earlier export wrote them there, and they still hold the repair of now. Export "
                                "only the rest, or all of them again beside the earlier files?";
        alert.buttons = {"Export the Rest", "Export All Again", "Cancel"};
        s.alerts().present(alert, [weak, frames, rest, acknowledgedLost, destination, folder](const AlertAnswer& a) {
            auto st = weak.lock();
            // The answer is the index into the button list: 0 exports the rest, 1 exports
            // everything again, 2 cancels.
            if (!st || a.button == 2) return;
            if (a.button == 0 && rest.empty()) {
                st->statusMessage = "Nothing left to export: every frame is already in " + folder + ".";
                return;
            }
            // Asked once more because the alert is answered later, and another batch may have
            // started by then.
            if (st->batchRunning.get()) {
                st->statusMessage = "Export not started\u2014a batch is running. Export again when it finishes.";
                return;
            }
            st->beginRun(a.button == 0 ? rest : frames, acknowledgedLost, destination);
        });
    }
}

void ExportRunFacet::beginRun(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost,
                              const ExportNamingFacet::Destination& destination) {
    auto& s = self();
    auto run = std::make_shared<Run>();
    run->state = s.weak_from_this();
    run->frames = frames;
    run->acknowledged = acknowledgedLost;
    // Template, format and folders are fixed here together with the print size, so changes in the
    // settings during the run do not split it into two kinds of files.
    run->names = s.runNames(destination, frames);
    run->printSize = s.exportPrintSize.get();
    // Set before the first step is posted, so no other batch that checks the flag can slip in
    // between.
    s.batchRunning = true;
    s.batchDone = 0;
    s.batchTotal = static_cast<std::int64_t>(frames.size());
    run->ticket = s.batchTask.start();
    run->recycling.emplace(static_cast<std::size_t>(recycledBytes));
    // The marker goes out with zero written, so a run killed during its first frame is noticed at
    // the next launch too.
    run->mark(s);
    mainloop::post([run] { run->next(); });
}

void ExportRunFacet::Run::next() {
    auto st = state.lock();
    if (!st) return;
    // The one place where a run finishes, whether the frames are used up or the user stopped it.
    if (i >= frames.size() || ticket.cancelled()) return end();
    const DocRef frame = frames[i];
    st->batchDone = static_cast<std::int64_t>(i);
    st->batchProgress = frame->name();

    // The name is claimed before any pixels are read, so a frame without a free name costs no
    // decode.
    const auto unique = names.claim(frame->url, i, frames.size());
    if (!unique) {
        failures.emplace_back(frame->name(), "could not find a free filename in the destination");
        return frameFailedEarly();
    }
    st->hydrateDimensionsIfNeeded(frame);
    exportFrame(frame, *unique);
}

void ExportRunFacet::Run::exportFrame(const DocRef& frame, const fs::path& to) {
    auto st = state.lock();
    if (!st) return;
    const std::string name = frame->name();
    // A frame that can be copied as it is comes first, which spares it decoding and encoding. Next
    // come frames with a repair, and the rest are written from the scan.
    if (st->canCopyVerbatim(*frame)) return copy(frame, to, std::nullopt);
    if (frame->holdsRepair()) {
        cleaned(frame, [run = shared_from_this(), frame, to, name](gfx::ImageRef picture) {
            auto st = run->state.lock();
            if (!st) return;
            if (picture) return run->write(frame, to, picture, std::nullopt);
            // The repair still counts as present but could not be read. That is a failure, not a
            // reason to deliver the unrepaired original. Only when the document no longer has the
            // repair does the original go out, with the loss reported.
            if (frame->hasRepair.get()) {
                run->fail(name, st->repairReadFailure(frame));
                return run->frameFailedEarly();
            }
            const std::string reason = frame->repairLostReason.value_or("its saved repair could not be reused");
            dlog("exportlost: " + name + "\u2014" + reason + "; exporting the original instead");
            // Asked a second time because losing the repair can make the frame fit for a plain
            // copy.
            if (st->canCopyVerbatim(*frame)) return run->copy(frame, to, reason);
            try {
                frame->ensureScan();
            } catch (...) {
                run->fail(name, "its saved repair could not be reused, and the original could not be read either");
                return run->frameFailedEarly();
            }
            run->write(frame, to, nullptr, reason);
        });
        return;
    }
    try {
        frame->ensureScan();
    } catch (...) {
        fail(name, "the original could not be read");
        return frameFailedEarly();
    }
    write(frame, to, nullptr, std::nullopt);
}

// The frame's repaired picture: the one read ahead for it, or read now.
void ExportRunFacet::Run::cleaned(const DocRef& frame, std::function<void(gfx::ImageRef)> then) {
    auto st = state.lock();
    if (!st) return;
    if (ahead && ahead->id == frame->id) {
        // The read is still going on, so the next step is left with it and runs when the picture
        // arrives. Starting another read would decode the same file twice.
        if (!ahead->ready) {
            ahead->then = std::move(then);
            return;
        }
        // Taken out first, since clearing the slot on the next line destroys what it holds.
        // Clearing also gives the recycled blocks their full limit back.
        gfx::ImageRef picture = std::move(ahead->picture);
        setAhead(std::nullopt);
        // The read became the frame's picture; one laid over it since (a heal
        // while the frame before was written) is what the frame holds now,
        // and the file is stamped with the repair it was made from.
        if (picture == frame->cleanedImage) return then(picture);
        dlog("exportahead: " + frame->name() + " changed after its repair was read ahead\u2014reading it again");
    }
    // Also drops a read meant for a different frame. When that one arrives it finds no slot with
    // its ID and is ignored.
    setAhead(std::nullopt);
    st->ensureCleanedForExport(frame, std::move(then));
}

// While frame i is written, the next frame's saved repair is read when the
// next step would read it anyway.
void ExportRunFacet::Run::readAhead() {
    auto st = state.lock();
    if (!st || ahead || i + 1 >= frames.size() || ticket.cancelled()) return;
    const DocRef frame = frames[i + 1];
    // A picture already in memory, a frame to be copied and a frame without a repair all gain
    // nothing from reading ahead.
    if (frame->cleanedImage || st->canCopyVerbatim(*frame) || !frame->holdsRepair()) return;
    st->hydrateDimensionsIfNeeded(frame);
    // The slot is filled before the read starts, so the callback finds its ID and the block limit
    // is already lowered while the picture is decoded. A frame of 6000 by 4000 pixels is put down
    // as 192,000,000 bytes.
    setAhead(Ahead{frame->id, pictureBytes(*frame)});
    st->ensureCleanedForExport(frame, [run = shared_from_this(), id = frame->id](gfx::ImageRef picture) {
        if (!run->ahead || run->ahead->id != id) return;
        if (run->ahead->then) {
            // Moved out before the slot is cleared, because the waiting step is stored inside it.
            auto then = std::move(run->ahead->then);
            run->setAhead(std::nullopt);
            return then(picture);
        }
        run->ahead->ready = true;
        run->ahead->picture = std::move(picture);
    });
}

// `lostNow`: the reason when the frame lost its repair during this export.
void ExportRunFacet::Run::copy(const DocRef& frame, const fs::path& to, const std::optional<std::string>& lostNow) {
    const std::string name = frame->name();
    // The call returns the reason on failure and nothing on success.
    if (auto failure = VerbatimCopyFacet::copyVerbatim(frame->url, to)) {
        fail(name, *failure);
        return frameDone();
    }
    // Puts the copy in the ledger that alreadyExported consults, so a later run into the same
    // folder can recognise it.
    HandExports::record(to);
    dlog(lostNow ? "exportcopy: " + name + " lost its repair\u2014original copied verbatim"
                 : "exportcopy: " + name + " has no repair\u2014copied verbatim, not re-encoded");
    ++copiedUnrepaired;
    frame->setExportedURL(to);
    recordWritten();
    // A repair lost before this export is reported as well, not only one lost just now.
    const std::optional<std::string> reason = lostNow ? lostNow : frame->repairLostReason;
    if (reason) {
        if (!lostNow) dlog("exportlost: " + name + "\u2014" + *reason);
        lost.emplace_back(name, *reason);
        lostIDs.insert(frame->id);
    }
    frameDone();
}

void ExportRunFacet::Run::write(const DocRef& frame, const fs::path& to, gfx::ImageRef repaired,
                                const std::optional<std::string>& lostReason) {
    auto st = state.lock();
    if (!st) return;
    // The job: everything the worker needs, taken now.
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
    // Without a repair the scan's own picture is used. If that is missing too, the worker throws
    // and the frame ends up in the failure list.
    const gfx::ImageRef picture = repaired ? repaired : (frame->scan ? frame->scan->exportImage() : nullptr);
    const bool fromRepair = repaired != nullptr;
    // Taken before the write and handed to noteExport with the file. A repair changed while the
    // worker is busy is thus not taken for the one in the file.
    const std::int64_t epoch = frame->repairEpoch;
    const auto started = std::chrono::steady_clock::now();
    dispatch::async(dispatch::Priority::userInitiated, [run = shared_from_this(), frame, to, picture, args, fromRepair,
                                                        epoch, started, lostReason] {
        std::optional<fs::path> written;
        std::string error;
        try {
            if (!picture) throw DustError::save("the original could not be read");
            written = ExportFacet::writeUserFile(picture, to, args);
        } catch (const std::exception& e) {
            // Looked for at once, while the disk is as the write left it.
            error = FileTrouble::savingFailure(
                e.what(), to, picture ? FileTrouble::mostPictureBytes(picture->width(), picture->height()) : 0);
        }
        // Counters, documents and the frame index are touched on the main thread only, so the run
        // needs no lock.
        mainloop::post([run, frame, written, error, fromRepair, epoch, started, lostReason] {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count();
            dlog("exportwrite: " + frame->name() + " in " + std::to_string(ms) + " ms " +
                 (fromRepair ? "(repair)" : "(original)"));
            if (!written) {
                run->failures.emplace_back(frame->name(), error);
            } else {
                // Comes before recordWritten, which saves the session with this export in it.
                frame->noteExport(*written, epoch);
                run->recordWritten();
                // A frame exported without its repair must not leave the re-repair list, so it
                // goes to the lost ones. A frame that had no repair at all joins neither group.
                if (lostReason) {
                    run->lost.emplace_back(frame->name(), *lostReason);
                    run->lostIDs.insert(frame->id);
                } else if (frame->hasRepair.get()) {
                    run->repairedIDs.insert(frame->id);
                }
            }
            run->frameDone();
        });
    });
    // Started once the write is under way. The write's outcome is posted to this same main thread,
    // so it cannot advance the index before this call has picked the frame after the current one.
    readAhead();
}

void ExportRunFacet::Run::end() {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    const bool stopped = ticket.cancelled();
    recycling.reset();
    // A read ahead that is still going on finds the slot empty when it returns and does nothing.
    ahead.reset();
    s.batchRunning = false;
    s.batchProgress = "";
    s.batchDone = 0;
    s.batchTotal = 0;
    // An empty list gives true without writing a file, which is why the text below looks at the
    // failures first.
    const bool listed = ExportFacet::writeExportFailureLog(failures, names.dest);
    // A stopped run clears its marker as well. Only one that never got here leaves it for the next
    // launch.
    clearExportInWork(s.settings().store());
    const std::string folder =
        names.dest.filename().empty() ? names.dest.string() : names.dest.filename().string();
    const std::string total = std::to_string(frames.size());
    std::string line = stopped ? "Export stopped: " + std::to_string(written) + " of " + total + " written to " + folder
                               : "Exported " + std::to_string(written) + " of " + total + " repaired \u2192 " + folder;
    // The list is pointed to only when it was written; else the names are
    // the list.
    if (!failures.empty())
        line += listed ? "\u2014see export-failures.txt for " + std::to_string(failures.size()) +
                             ExportFacet::sharedReason(failures)
                       : "\u2014" + std::to_string(failures.size()) + " failed" + ExportFacet::sharedReason(failures) +
                             ": " + ExportFacet::failedNames(failures);
    if (names.renamed > 0) line += " \u00b7 " + std::to_string(names.renamed) + " renamed to avoid overwriting";
    if (copiedUnrepaired > 0) line += " \u00b7 " + std::to_string(copiedUnrepaired) + " copied unrepaired";
    line += ExportNamingFacet::cloudNote(names.dest);
    s.statusMessage = line;

    bool alert = false;
    // One lost repair the user has not yet acknowledged is enough for an alert. The report gets
    // the whole list in either case.
    for (const auto& id : lostIDs)
        if (!acknowledged.contains(id)) alert = true;
    s.reportLostRepairs(lost, names.dest, alert, [run = shared_from_this(), stopped] {
        auto st = run->state.lock();
        if (!st) return;
        // Frames that went out with their repair leave the re-repair list, and the filter is
        // switched off when that empties the list.
        if (!run->repairedIDs.empty() && !st->reRepairIDs->empty()) {
            auto ids = st->reRepairIDs.get();
            std::erase_if(ids, [&](const std::string& id) { return run->repairedIDs.contains(id); });
            st->reRepairIDs = ids;
            if (ids.empty()) st->reRepairFilterOn = false;
        }
        st->scheduleSessionSave();
        // A stopped run hands in nothing, since part of its frames were not exported.
        if (!stopped) st->handInHandFixes(run->frames);
    });
}

// ---------------------------------------------------------------- hand-in

namespace {
constexpr const char* exportInWorkKey = "exportInWork";
}

void ExportRunFacet::markExportInWork(UserDefaults& store, const fs::path& dest, std::int64_t total,
                                      std::int64_t written) {
    // Flushed at once, because the marker is meant to outlive a process that is killed.
    store.setJSON(exportInWorkKey, {{"folder", dest.string()}, {"total", total}, {"written", written}});
    store.flush();
}

void ExportRunFacet::clearExportInWork(UserDefaults& store) {
    store.remove(exportInWorkKey);
    store.flush();
}

void ExportRunFacet::noteExportCutShortAtLaunch() {
    auto& s = self();
    auto& store = s.settings().store();
    const auto marker = store.jsonValue(exportInWorkKey);
    if (!marker) return;
    // Removed before it is examined, so a malformed marker is dropped too and does not come back
    // at each launch.
    store.remove(exportInWorkKey);
    if (!marker->is_object()) return;
    const fs::path dest = marker->value("folder", std::string());
    const std::int64_t total = marker->value("total", std::int64_t{0});
    const std::int64_t written = marker->value("written", std::int64_t{0});
    // Missing fields fall back to an empty folder and zero, and without a folder or a total there
    // is no sentence to show.
    if (dest.empty() || total <= 0) return;
    const std::string folder = dest.filename().empty() ? dest.string() : dest.filename().string();
    dlog("export: the last run into " + dest.string() + " ended after " + std::to_string(written) + " of " +
         std::to_string(total) + " without finishing");
    const std::string text = "The last export to " + folder + " ended before it finished: " +
                             std::to_string(written) + " of " + std::to_string(total) +
                             " written. Export again to write the rest—what is there is kept.";
    // After the session's own summary, which the restore sets first.
    std::weak_ptr<AppState> weak = s.weak_from_this();
    mainloop::postAfter(launchNoticeDelay, [weak, text] {
        // A batch started within the delay keeps its own status line; the notice is then dropped,
        // not postponed.
        if (auto st = weak.lock(); st && !st->batchRunning.get()) st->statusMessage = text;
    });
}

void ExportRunFacet::handInHandFixes(const std::vector<DocRef>& frames) {
    auto& s = self();
    // Goes ahead only if the user contributes training data or a corpus folder is set.
    if (!s.contributeTrainingData.get() && !s.devCorpusURL()) return;
    std::set<std::string> ran;
    for (const auto& f : frames) ran.insert(f->id);
    std::vector<DocRef> candidates;
    // Walks the open documents instead of the run's list, so frames closed since the export are
    // left out. Samples and edits already committed are left out too.
    for (const auto& d : s.docs.get())
        if (ran.contains(d->id) && d->hasEdits && !d->editsCommitted && !d->isSample) candidates.push_back(d);
    if (candidates.empty()) return;
    // Kept now, because the hand-in may change the status line; the export's summary is put back
    // with the note added.
    const std::string summary = s.statusMessage.get();
    dlog("commit: export hands in " + std::to_string(candidates.size()) + " frame(s) with uncommitted edits");
    std::set<std::string> ids;
    for (const auto& c : candidates) {
        // Cleared first, so a mark left from an earlier commit is not counted as a success of this
        // one.
        c->lastCommitSaved = false;
        ids.insert(c->id);
    }
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.contributeSelected(ids, [weak, candidates, summary] {
        auto st = weak.lock();
        if (!st) return;
        // Only saved commits count. One saved of three candidates gives "hand fixes from 1 image",
        // and none saved leaves the summary without a note.
        std::int64_t n = 0;
        for (const auto& c : candidates)
            if (c->lastCommitSaved) ++n;
        std::string note;
        if (n == 1)
            note = candidates.size() == 1 ? " \u00b7 its hand fixes sent for training"
                                          : " \u00b7 hand fixes from 1 image sent for training";
        else if (n >= 2)
            note = " \u00b7 hand fixes from " + std::to_string(n) + " images sent for training";
        st->statusMessage = summary + note;
    });
}

}  // namespace derodedo
