// Taking work back in five sizes: the repair, the detection, the brush
// edits, everything on the Vade side, or the whole image back to a freshly
// opened file. Tone and geometry go only with the full reset.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"
#include "app/workflows/repair/RepairWrites.h"

#include "detection/DetectionEngine.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/GuardedDelete.h"
#include "storage/EditsIndex.h"
#include "storage/RepairCache.h"
#include "storage/SessionStore.h"
#include "platform/MainPhase.h"
#include "rawdng/DNGRepair.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <langinfo.h>
#include <locale.h>

namespace derodedo {

namespace {

// Upper bound that clearEdits keeps on the undo stack when it adds its own entry.
constexpr std::size_t undoDepth = 50;
const char* const dontAsk = "Don't ask again";

std::string fileClause(std::size_t n) {
    return std::string("The ") + (n == 1 ? "file itself is" : "files themselves are") +
           " not touched, and anything you have already exported is safe.";
}

// Expects p of at least 1: a count of 0 would take the plural branch and speak of 0 images. Both
// reset dialogs test p before they append it.
std::string withdrawalParagraph(std::size_t p) {
    const std::string tail =
        " will be withdrawn too\u2014resetting means you did not want that work, so the model should not learn from it. "
        "Anything already uploaded cannot be recalled.";
    return p == 1 ? "The correction saved for training from this image" + tail
                  : "The corrections saved for training from " + ViewFacet::grouped(static_cast<std::int64_t>(p)) + " of these images" + tail;
}

// Starts with a space because it is appended straight to a finished status line; with nothing
// withdrawn it adds nothing at all.
std::string withdrawalSentence(std::size_t p) {
    if (p == 0) return "";
    return p == 1 ? " 1 unsent training contribution withdrawn."
                  : " " + std::to_string(p) + " unsent training contributions withdrawn.";
}

// Blocks the caller until the patch being written under this key has landed. With no write running
// it returns without waiting, so the log line appears just when there is something to wait for.
void awaitRepairWrites(const ImageDoc& doc, const std::string& key) {
    if (RepairWrites::running(key) == 0) return;
    dlog("reset: waiting for the repair of " + doc.name() + " being written");
    RepairWrites::await(key);
}

// Clears the repair in memory only, along with what was remembered about how it was made. The
// files are a separate step: dropStoredRepair for a revert, dropStoredWork for a reset. Clearing
// one without the other would leave the document and its stored work disagreeing.
void dropRepair(ImageDoc& doc) {
    doc.cleanedImage = nullptr;
    doc.markRepairChanged();
    doc.hasRepair = false;
    doc.repairLostReason.reset();
    doc.lostRepairURL.reset();
    doc.repairUsedDetection.reset();
    doc.repairLacksDetection = false;
    doc.repairVersion.reset();
    doc.repairThreshold.reset();
}

}  // namespace

// The C library's numeric conventions, not a C++ locale's: numpunct<char>
// keeps one byte of the separator, which cuts a multibyte one (a narrow
// no-break space) into invalid UTF-8.
std::string ViewFacet::grouped(std::int64_t n) {
    // A locale object of its own, read from the environment through the empty name, leaves the
    // process-wide C locale as it is.
    locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (!numeric) {
        // An environment naming a locale that is not installed: plain digits.
        return std::to_string(n);
    }
    // Both strings are copied here because the pointers returned belong to the locale object,
    // which is freed before they are used.
    const std::string separator = ::nl_langinfo_l(THOUSANDS_SEP, numeric);
    const std::string grouping = ::nl_langinfo_l(GROUPING, numeric);
    ::freelocale(numeric);
    return grouped(n, separator, grouping);
}

// Works on the digits as text. For -1234567 with a comma and a grouping of one byte 3, the cuts
// are 3 and 6 digits from the right, giving 1,234,567 with the minus put back in front. With
// grouping bytes 3 and 2, 12345678 is cut at 3, 5 and 7 and becomes 1,23,45,678.
std::string ViewFacet::grouped(std::int64_t n, std::string_view separator, std::string_view grouping) {
    // The minus is cut off the text rather than the number negated, since the smallest 64-bit
    // value has no positive counterpart.
    const std::string digits = n < 0 ? std::to_string(n).substr(1) : std::to_string(n);
    std::string out;
    if (separator.empty() || grouping.empty()) {
        out = digits;
    } else {
        // Group sizes from the right; the last one repeats, and CHAR_MAX or
        // a size of 0 or less ends the grouping.
        std::vector<std::size_t> cuts;  // digits counted from the right
        // Here at is the distance from the right reached so far and g the next grouping byte to
        // read. Once the bytes run out, size keeps its last value, which is what repeats the last
        // group.
        std::size_t at = 0, g = 0;
        int size = 0;
        while (true) {
            if (g < grouping.size()) {
                const int c = static_cast<unsigned char>(grouping[g]);
                // Leaving before size is assigned means a size is at least 1 whenever it is added,
                // so at grows on each round and the loop ends. Bytes above 127 would be negative
                // as signed chars and end the grouping too.
                if (c == CHAR_MAX || c <= 0 || c > 127) break;
                size = c;
                ++g;
            }
            at += static_cast<std::size_t>(size);
            // A cut at the full length is refused as well, or 123 would come out with a separator
            // in front of it.
            if (at >= digits.size()) break;
            cuts.push_back(at);
        }
        std::size_t from = 0;
        // The cuts were collected from the right, so they are walked backwards to write the text
        // from the left. For seven digits, cut 6 ends the first piece at index 1 and cut 3 ends
        // the second at index 4; the rest follows after the loop.
        for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
            const std::size_t end = digits.size() - *it;
            out.append(digits, from, end - from);
            out += separator;
            from = end;
        }
        out.append(digits, from, std::string::npos);
    }
    return n < 0 ? "-" + out : out;
}

void ViewFacet::dropRawView(const std::filesystem::path& url) {
    guarded::removeStoreFile(DNGRepair::viewFile(url));
    self().rearmLook(url);
}

// Takes the healed pixels out of the undo history but keeps the steps that also stand for marks.
// Reroll entries go entirely, while stroke and repair-mark entries stay and lose their heal. Both
// stacks are treated alike, so neither undo nor redo can bring back a patch made for the repair
// that was dropped.
void ViewFacet::purgeRepairPatches(ImageDoc& doc) {
    auto purge = [](std::vector<ImageDoc::UndoEntry>& stack) {
        std::erase_if(stack, [](const ImageDoc::UndoEntry& e) { return std::holds_alternative<ImageDoc::Undo::Reroll>(e); });
        for (auto& e : stack) {
            if (auto* st = std::get_if<ImageDoc::Undo::Stroke>(&e)) st->heal.reset();
            if (auto* rm = std::get_if<ImageDoc::Undo::RepairMark>(&e)) rm->heal.reset();
        }
    };
    purge(doc.undoStack);
    purge(doc.redoStack);
    doc.rerollAttempts.clear();
    doc.healAttempts.clear();
}

// The same condition revertRepair tests first, so a true answer means the call will go ahead or
// ask.
bool ViewFacet::canRevertRepair() const {
    auto doc = self().current();
    return doc && doc->hasRepair.get();
}

// Keeps the marks and the detection and drops the repair with its touch-ups. It asks first when
// hand-healed pixels would be lost, since a new repair cannot rebuild those.
void ViewFacet::revertRepair() {
    auto& s = self();
    auto doc = s.current();
    if (!doc || !doc->hasRepair.get()) return;
    // The live touch-ups are held in an 8-bit and a 16-bit collection; the larger one gives the
    // count for the question and for the status line.
    const auto h = static_cast<std::int64_t>(std::max(doc->liveTouch8.size(), doc->liveTouch16.size()));
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The document is captured itself, not looked up again, so the answer applies to the image
    // that was asked about even if another one has been selected by then.
    auto revert = [weak, doc, h] {
        auto st = weak.lock();
        if (!st) return;
        // Memory comes first: dropStoredRepair needs a document that holds no repair, so that a
        // staged patch finishing while it waits is not placed.
        dropRepair(*doc);
        // The stored repair goes too, or the next launch would attach it again.
        dropStoredRepair(doc);
        purgeRepairPatches(*doc);
        doc->clearTouchUps();
        st->scheduleOverlayRefresh("revert repair", __LINE__);
        doc->clonePinned.clear();
        doc->repairFromLedgerOnly = true;
        st->persistLedger(doc);
        ++doc->repairEpoch;
        st->showCleaned = false;
        st->statusMessage = h > 0 ? "Repair reverted: " + doc->name() + ". Mask kept, " + grouped(h) +
                                        " healed px discarded; \u2318R re-applies."
                                  : "Repair reverted: " + doc->name() + ". Mask kept; \u2318R re-applies.";
        st->scheduleSessionSave();
    };
    // With no healed pixels there is nothing the user could not get back by repairing again, so
    // the revert runs without a question.
    if (h == 0) return revert();
    Alert alert;
    alert.message = "Revert repair and discard your heal strokes?";
    alert.informativeText = "This repair includes " + grouped(h) +
                            " hand-healed pixels. \u2318R can rebuild the repair, but not the heals. Your marks and "
                            "detection stay.";
    alert.buttons = {"Revert and Discard Heals", "Cancel"};
    s.alerts().present(alert, [revert](const AlertAnswer& a) {
        if (a.button == 0) revert();
    });
}

// Removes the detection from memory and from the store and leaves the user mask untouched. The
// action is built once and runs either directly, when the user has silenced the question, or from
// the dialog's first button.
void ViewFacet::clearDetection() {
    auto& s = self();
    auto doc = s.current();
    if (!doc || !doc->hasDetection.get()) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto clear = [weak, doc] {
        auto st = weak.lock();
        if (!st) return;
        // The map, the vetoed marks and the display copy go together with the hasDetection flag. A
        // flag left standing without a map would make startLoad ask the store for a map that is
        // deleted below.
        doc->setProbMap(ImageDoc::ProbMap{});
        doc->vetoed = std::vector<VetoedMark>{};
        doc->detachRepairMarkUndo();
        doc->quietPx.clear();
        doc->displayProb.reset();
        doc->hasDetection = false;
        doc->repairLacksDetection = false;
        doc->detectModel.reset();
        ++doc->maskVersion;
        dlog("maskversion: " + doc->name() + " " + std::to_string(doc->maskVersion) + " (clear detection)");
        // Map writes queued before the clear land first, or one landing after
        // the file went would bring the detection back at the next launch.
        WriteBackFacet::markWrites().drain();
        SessionStore::deleteProb(SessionStore::key(doc->url));
        st->statusMessage = "Detection cleared\u2014brush edits kept";
        st->scheduleOverlayRefresh("clear detection", __LINE__);
        st->scheduleSessionSave();
    };
    if (prefs().typedBool("hushClearDetection")) return clear();
    Alert alert;
    alert.message = "Clear this image's detection?";
    alert.informativeText =
        "Your marks and heals made by hand stay. The detection can't be brought back; Detect has to run again.";
    alert.buttons = {"Clear Detection", "Cancel"};
    alert.suppressionCheckbox = dontAsk;
    s.alerts().present(alert, [weak, clear, name = doc->name()](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st) return;
        if (a.suppressed) st->settings().write("hushClearDetection", true);
        dlog("cleardetect: " + name + " -> " + (a.button == 0 ? "cleared" : "canceled"));
        if (a.button == 0) clear();
    });
}

// Clears the brush mask as one undoable step, without asking. With no mask it returns early, which
// keeps an empty entry out of the undo stack and leaves the redo stack intact.
void ViewFacet::clearEdits() {
    auto& s = self();
    auto doc = s.current();
    if (!doc || !doc->userMask) return;
    ++doc->maskVersion;
    dlog("maskversion: " + doc->name() + " " + std::to_string(doc->maskVersion) + " (clear edits)");
    // Makes room for one more entry. At 50 entries, 50 - 50 + 1 drops the single oldest, and the
    // push below brings the stack back to 50; a longer stack is trimmed to the same length.
    if (doc->undoStack.size() >= undoDepth)
        doc->undoStack.erase(doc->undoStack.begin(),
                             doc->undoStack.begin() + static_cast<std::ptrdiff_t>(doc->undoStack.size() - undoDepth + 1));
    // The entry must take the mask and its display copy before they are reset further down, or
    // undo would have nothing to restore.
    doc->undoStack.push_back(ImageDoc::Undo::Clear{doc->userMask, doc->displayUser});
    doc->redoStack.clear();
    s.objectWillChange();
    doc->userMask.reset();
    doc->displayUser.reset();
    doc->hasEdits = false;
    doc->editsCommitted = true;
    doc->clearTouchUps();
    // A document that still has its repair keeps the flag as it was; without one the flag is set
    // before the ledger is persisted.
    if (!doc->hasRepair.get()) doc->repairFromLedgerOnly = true;
    s.persistLedger(doc);
    s.scheduleOverlayRefresh("clear edits", __LINE__);
    s.persistMask(doc);
}

// The selection as far as it is in view, else the image on screen. With neither, the set is empty
// and the resets end at their check for no targets.
std::set<std::string> ViewFacet::selectionOrCurrent() const {
    const auto& s = self();
    auto ids = s.selectionInView();
    if (ids.empty() && s.currentID.get()) ids.insert(*s.currentID.get());
    return ids;
}

void ViewFacet::resetSelection() { resetDocs(selectionOrCurrent()); }
void ViewFacet::resetVadeSelection() { resetVadeDocs(selectionOrCurrent()); }

// Follows the order of the document list, not of the ids. Ids that no longer have a document drop
// out, so the result can be shorter than the set. The references keep the documents alive while a
// dialog waits.
std::vector<DocRef> ViewFacet::targetsOf(const std::set<std::string>& ids) const {
    std::vector<DocRef> out;
    for (const auto& d : self().docs.get())
        if (ids.contains(d->id)) out.push_back(d);
    return out;
}

// Cancels the running repair only if it works on one of these images; a repair of another image
// goes on.
void ViewFacet::cancelRepairOf(const std::set<std::string>& ids) {
    auto& s = self();
    const auto& repairing = s.repairingDocID.get();
    if (!repairing || !ids.contains(*repairing)) return;
    // The placeholder stays in the log line if the image being repaired has already left the list.
    std::string name = "?";
    for (const auto& d : s.docs.get())
        if (d->id == *repairing) name = d->name();
    dlog("reset: canceling the in-flight repair of " + name);
    s.cancelRepair();
}

// Shows the current image's own threshold, which resetVadeWork has set to the default by then;
// called before that, it would publish the old value. The view goes back to the unrepaired
// picture.
void ViewFacet::followDefaultSensitivity() {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    {
        RaisedFlag guard(s.switching);
        s.threshold = doc->threshold;
    }
    s.showCleaned = false;
}

// Mark writes already queued for the image (with the index records they
// make) and its repair patch being written land before its files go and its
// record is dropped: a stroke or a repair flush just before a reset cannot
// bring the work back. A staged patch finishing now is not placed: the reset
// takes the document's repair, and placing asks for it.
void ViewFacet::dropStoredWork(const DocRef& doc) {
    const std::string key = SessionStore::key(doc->url);
    WriteBackFacet::markWrites().drain();
    awaitRepairWrites(*doc, key);
    SessionStore::deletePayloads(key, true);
    EditsIndex::drop(key);
}

// The image's stored repair (its patch, the copy kept aside and a cached
// automatic repair) once the patch being written has landed. The document
// must hold no repair any more, so a staged patch is not placed after this.
void ViewFacet::dropStoredRepair(const DocRef& doc) {
    const std::string key = SessionStore::key(doc->url);
    awaitRepairWrites(*doc, key);
    RepairCache::remove(key);
}

// Brings one document back to having no spot work, first in the store and then in memory. Tone,
// crop and rotation are not touched here; resetDocs clears those itself. It refreshes no view and
// schedules no session save: both callers do that once, after their loop over the images.
void ViewFacet::resetVadeWork(const DocRef& doc) {
    dropStoredWork(doc);
    auto& d = *doc;
    d.setProbMap(ImageDoc::ProbMap{});
    d.vetoed = std::vector<VetoedMark>{};
    d.detachRepairMarkUndo();
    d.quietPx.clear();
    d.examined.reset();
    d.reopenedForDetect.clear();
    d.displayProb.reset();
    d.hasDetection = false;
    d.detectModel.reset();
    double t = prefs().realOr("defaultSensitivity", 0.5);
    // Needs its own test, because std::max returns its first argument when a comparison with NaN
    // is false, and the NaN would pass the floor.
    if (std::isnan(t)) t = 0.5;
    // A preference below the detection floor is raised to it; a higher one is taken as it is.
    d.threshold = std::max(t, static_cast<double>(DetectionEngine::thresholdFloor));
    d.userMask.reset();
    d.displayUser.reset();
    d.hasEdits = false;
    d.editsCommitted = true;
    ++d.maskVersion;
    dlog("maskversion: " + d.name() + " " + std::to_string(d.maskVersion) + " (reset spot work)");
    // Unlike clearEdits, a reset leaves nothing to undo: the entries refer to marks and heals that
    // are gone, and the dialogs say that it cannot be undone.
    d.undoStack.clear();
    d.redoStack.clear();
    d.openStroke.reset();
    d.rerollAttempts.clear();
    d.healAttempts.clear();
    dropRepair(d);
    ++d.repairEpoch;
    d.clearTouchUps();
    d.ledgerW = 0;
    d.ledgerH = 0;
    d.repairFromLedgerOnly = true;
    d.pendingLedgerRebuild = false;
    d.pendingReheal = false;
    d.reconstructing = false;
}

// Makes raw files decode again after a reset; other files are skipped. The image on screen is
// reloaded, while the others just lose their pixels and are loaded when they are next selected.
void ViewFacet::freshRawViews(const std::vector<DocRef>& docs) {
    auto& s = self();
    bool reloadOpen = false;
    for (const auto& d : docs) {
        if (!ScanImage::isRaw(d->url)) continue;
        // The stored view goes before the thumbnail is made and before the reload, so neither can
        // pick up the old one.
        s.dropRawView(d->url);
        d->rawCropPlaced = false;
        dlog("reset: " + d->name() + " raw view dropped, decoded again");
        if (s.currentID.get() == d->id)
            reloadOpen = true;
        else
            d->evictPixels();
        d->dropRawThumbnail();
        d->makeThumbnail();
    }
    // Done after the loop, when the other raw images have been handled too. At most one document
    // is on screen, so one reload is enough.
    if (reloadOpen) s.reloadFromDisk();
}

// The part of a reset that leaves tone and geometry alone. resetDocs follows the same order with
// its own extra steps, so a change to the sequence here usually concerns that one too.
void ViewFacet::startVadeOver(const std::vector<DocRef>& docs) {
    auto& s = self();
    std::set<std::string> ids;
    for (const auto& d : docs) ids.insert(d->id);
    // The repair is canceled before the loop, because resetVadeWork waits for a patch still being
    // written and then deletes the stored files.
    cancelRepairOf(ids);
    for (const auto& d : docs) {
        s.discardCorrection(d->url);
        resetVadeWork(d);
    }
    freshRawViews(docs);
    if (!docs.empty()) Usage::bump("reset.any", static_cast<std::int64_t>(docs.size()));
    // Counted again once the corrections have been discarded; earlier, the number would still
    // include them.
    s.correctionCount = s.correctionStoreCount();
    if (s.currentID.get() && ids.contains(*s.currentID.get())) followDefaultSensitivity();
    s.overlayImage = nullptr;
    s.scheduleOverlayRefresh("vade reset", __LINE__);
    s.scheduleAdjustedRefresh("vade reset", __LINE__);
    ++s.vadeResetTick;
    bump(s.cleanedTick);
    s.objectWillChange();
    s.scheduleSessionSave();
}

// Resets the images completely. The targets are fixed when the question is asked, so a change of
// selection while the dialog is open does not change which images are reset.
void ViewFacet::resetDocs(const std::set<std::string>& ids) {
    auto& s = self();
    const auto targets = targetsOf(ids);
    if (targets.empty()) return;
    const std::size_t n = targets.size();
    std::size_t p = 0;
    // Adds one for each image whose correction is still waiting to be sent. It is counted up front
    // because the reset discards those corrections and the status line reports the number
    // afterwards.
    for (const auto& d : targets) p += s.correctionIsPending(d->url);
    const std::string name = targets.front()->name();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto reset = [weak, targets, ids, n, p, name] {
        auto st = weak.lock();
        if (!st) return;
        st->cancelRepairOf(ids);
        for (const auto& d : targets) {
            st->discardCorrection(d->url);
            st->resetVadeWork(d);
            // What the full reset takes beyond resetVadeWork. It happens before freshRawViews, so
            // the new thumbnails and the reload start from the cleared values.
            d->sourceKind = 0;
            d->fineOverride = 0;
            d->rotation = 0;
            d->adjust = AdjustmentState{};
            d->cropRect = std::nullopt;
            d->straighten = 0.0;
            d->cropTouched = false;
        }
        st->freshRawViews(targets);
        if (n > 0) Usage::bump("reset.any", static_cast<std::int64_t>(n));
        st->correctionCount = st->correctionStoreCount();
        if (st->currentID.get() && ids.contains(*st->currentID.get())) st->followDefaultSensitivity();
        st->overlayImage = nullptr;
        st->scheduleOverlayRefresh("reset", __LINE__);
        st->scheduleAdjustedRefresh("reset", __LINE__);
        st->objectWillChange();
        st->scheduleSessionSave();
        bump(st->filmstripRevealTick);
        st->statusMessage = (n == 1 ? "Reset " + name + "\u2014back to freshly opened."
                                    : "Reset " + std::to_string(n) + " images\u2014back to freshly opened.") +
                            withdrawalSentence(p);
    };
    // The silenced warning counts only while no training contribution would be withdrawn. With p
    // at 1 the dialog appears even for a user who chose not to be asked.
    if (prefs().typedBool("suppressResetWarning") && p == 0) return reset();
    Alert alert;
    alert.message = n == 1 ? "Reset " + name + "?" : "Reset " + grouped(static_cast<std::int64_t>(n)) + " images?";
    alert.informativeText =
        std::string("The detection, your brush edits, the repair and its touch-ups, tone adjustments, crop and "
                    "straighten all go, and Sensitivity and rotation go back to their defaults\u2014the same state as "
                    "opening ") +
        (n == 1 ? "the file" : "these files") + " fresh. This cannot be undone.\n\n" + fileClause(n);
    if (p >= 1) alert.informativeText += "\n\n" + withdrawalParagraph(p);
    alert.buttons = {"Reset", "Cancel"};
    alert.suppressionCheckbox = dontAsk;
    s.alerts().present(alert, [weak, reset](const AlertAnswer& a) {
        auto st = weak.lock();
        // Cancel leaves before the checkbox is looked at, so a canceled reset does not silence the
        // next question.
        if (!st || a.button != 0) return;
        if (a.suppressed) st->settings().write("suppressResetWarning", true);
        reset();
    });
}

// Like resetDocs, but hands the work to startVadeOver and keeps tone, crop, straighten and
// rotation. Its silenced warning is stored under a separate key, so turning off one question
// leaves the other in place.
void ViewFacet::resetVadeDocs(const std::set<std::string>& ids) {
    auto& s = self();
    const auto targets = targetsOf(ids);
    if (targets.empty()) return;
    const std::size_t n = targets.size();
    std::size_t p = 0;
    for (const auto& d : targets) p += s.correctionIsPending(d->url);
    const std::string name = targets.front()->name();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto reset = [weak, targets, n, p, name] {
        auto st = weak.lock();
        if (!st) return;
        st->startVadeOver(targets);
        bump(st->filmstripRevealTick);
        st->statusMessage = (n == 1 ? "Vade work reset: " + name + ". Tone and crop kept."
                                    : "Vade work reset on " + std::to_string(n) + " images\u2014tone and crop kept.") +
                            withdrawalSentence(p);
    };
    // As with the full reset, pending contributions bring the question back despite the stored
    // choice.
    if (prefs().typedBool("suppressResetVadeWarning") && p == 0) return reset();
    Alert alert;
    alert.message = n == 1 ? "Start over on Vade for " + name + "?"
                           : "Start over on Vade for " + grouped(static_cast<std::int64_t>(n)) + " images?";
    alert.informativeText =
        "The detection, your brush edits, the repair and its touch-ups go, and Sensitivity returns to its default. "
        "Tone, crop, straighten and rotation are kept exactly as they are. This cannot be undone.\n\n" +
        fileClause(n);
    if (p >= 1) alert.informativeText += "\n\n" + withdrawalParagraph(p);
    alert.buttons = {"Reset Vade Work", "Cancel"};
    alert.suppressionCheckbox = dontAsk;
    s.alerts().present(alert, [weak, reset](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || a.button != 0) return;
        if (a.suppressed) st->settings().write("suppressResetVadeWarning", true);
        reset();
    });
}

}  // namespace derodedo
