// Loading a stored session: one fresh document per record whose file is
// there, with the stored work that still fits it; missing records set aside;
// pixels and repairs already decoded carried over; the current image
// selected and the outcome told on the status line.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "storage/RepairCache.h"
#include "tone/AdjustmentState.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// What a document open before the load already holds decoded.
struct Carried {
    ScanImage scan;
    gfx::ImageRef cleaned;
    std::optional<fs::path> cleanedURL;
    bool ledgerOnly = true;
    std::optional<double> repairThreshold;
};

std::string countText(std::size_t n, const char* one, const char* many) {
    return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
}

void fillLedger(ImageDoc& doc, const EditsPayload::DecodedPatch& ledger, const std::string& key) {
    for (const auto& e : ledger.patch.p8) doc.liveTouch8[e.index] = {e.r, e.g, e.b};
    for (const auto& e : ledger.patch.p16) doc.liveTouch16[e.index] = {e.r, e.g, e.b};
    doc.ledgerW = ledger.width;
    doc.ledgerH = ledger.height;
    doc.leveledPx = SessionStore::loadLeveled(key, ledger.width, ledger.height);
}

std::optional<AdjustmentState> toneOf(const SessionStore::DocRecord& rec) {
    if (!rec.adjust) return std::nullopt;
    try {
        return rec.adjust->value().get<AdjustmentState>().normalized();
    } catch (...) {
        return std::nullopt;  // a damaged tone record costs only the tone
    }
}

// Rotation, tone, crop, straighten, export link and sensitivity of a record.
void applySettings(ImageDoc& doc, const SessionStore::DocRecord& rec) {
    doc.rotation = static_cast<int>(rec.rotation.value_or(0));
    doc.sourceKind = static_cast<int>(rec.sourceKind.value_or(0));
    doc.fineOverride = static_cast<int>(rec.fineOverride.value_or(0));
    if (auto tone = toneOf(rec)) doc.adjust = *tone;
    if (rec.crop && rec.crop->size() == 4)
        doc.cropRect = gfx::Rect{(*rec.crop)[0], (*rec.crop)[1], (*rec.crop)[2], (*rec.crop)[3]};
    doc.straighten = doc.cropRect.get() && rec.straighten ? *rec.straighten : 0.0;
    if (rec.exportedPath) doc.setExportedURL(fs::path(*rec.exportedPath));
}

using Probe = SessionFacet::DocProbe;
using Record = SessionStore::DocRecord;

// What the load counts for its summary and its log.
struct Tally {
    int agedOut = 0, lostEdits = 0, changedStale = 0, changedCompared = 0;
    // Per image, what the last run could not save and why; and the images
    // whose detection map the store held all the same.
    SessionFacet::UnsavedPieces unsaved;
    std::vector<std::string> mapsTakenBack;
    // Why the last quit could not write the session list, when it could not.
    std::optional<std::string> manifestLost;
    // The keys whose brush marks the launch brought back from outside the
    // store, and the images that took them.
    std::set<std::string> marksBackKeys;
    std::vector<std::string> marksTakenBack;
    // The brush marks kept at the last quit that the store still has no
    // room for, by key: an image that loads takes its own.
    std::map<std::string, LastRun::Unsaved>* marksOutside = nullptr;
};

// One piece of an image's unsaved work is told no more.
void forgetPiece(SessionFacet::UnsavedPieces& unsaved, const std::string& name, const std::string& piece) {
    for (auto& [image, pieces] : unsaved)
        if (image == name) pieces.erase(piece);
    std::erase_if(unsaved, [](const auto& entry) { return entry.second.empty(); });
}

// What the last quit kept of its losses outside the store: told with what
// the manifest says of them, each image once.
void mergeLastQuit(Tally& tally, const LastRun::AtQuit& lost) {
    for (const auto& image : lost.images) {
        const std::string name = fs::path(image.path).filename().string();
        auto it = std::find_if(tally.unsaved.begin(), tally.unsaved.end(),
                               [&](const auto& entry) { return entry.first == name; });
        if (it == tally.unsaved.end())
            tally.unsaved.emplace_back(name, image.pieces);
        else
            it->second.insert(image.pieces.begin(), image.pieces.end());
    }
    tally.manifestLost = lost.manifest;
}

// A. What is decoded already and still matches its file moves over.
std::map<std::string, Carried> carriedOver(const std::vector<DocRef>& docs) {
    std::map<std::string, Carried> carried;
    for (const auto& doc : docs) {
        if (!doc->scan || !doc->loadedFingerprint) continue;
        if (SessionStore::fingerprint(doc->url) != *doc->loadedFingerprint) continue;
        Carried c;
        c.scan = *doc->scan;
        if (doc->hasRepair.get() && !doc->repairIsStale()) c.cleaned = doc->cleanedImage;
        c.cleanedURL = doc->cleanedURL();
        c.ledgerOnly = doc->repairFromLedgerOnly;
        c.repairThreshold = doc->repairThreshold;
        carried[doc->url.string()] = std::move(c);
    }
    return carried;
}

// A file changed since the session stored it: its work waits, parked until
// its pixels are compared where a pixel hash is on record, else cleared.
void markChanged(ImageDoc& doc, const Record& rec, const fs::path& url,
                 std::map<std::string, Record>& parkedRecords, Tally& tally) {
    doc.hasDetection = false;
    doc.hasEdits = false;
    doc.editsCommitted = true;
    // Nothing is deleted for a change of size or date alone (a
    // metadata edit changes both): the pixels decide at the load.
    auto record = EditsIndex::record(url);
    if (record && record->pixelHash) {
        doc.pixelMatch = record->pixelHash;
        parkedRecords[doc.id] = rec;
        ++tally.changedCompared;
        dlog("session load: CHANGED since stored\u2014" + rec.path + "; its pixels are compared when it loads");
    } else {
        doc.staleRecord = true;
        ++tally.changedStale;
        dlog("session load: CHANGED since stored\u2014" + rec.path);
    }
}

// The decoded pixels of a document open before the load, when there is one.
const Carried* carryPixels(ImageDoc& doc, const std::map<std::string, Carried>& carried, const Record& rec,
                           const fs::path& url) {
    const auto it = carried.find(rec.path);
    if (it == carried.end()) return nullptr;
    const Carried* reuse = &it->second;
    doc.scan = reuse->scan;
    doc.loadedFingerprint = SessionStore::fingerprint(url);
    doc.width = static_cast<std::int64_t>(reuse->scan.width);
    doc.height = static_cast<std::int64_t>(reuse->scan.height);
    dlog("session load: reused decoded pixels for " + doc.name());
    return reuse;
}

// Brush marks the store still has no room for go onto their image as work
// not yet saved, as marks a full disk refused in this run would be: written
// again with the next change, kept again at quit.
void takeMarksKeptOutside(ImageDoc& doc, const std::string& key, Tally& tally) {
    if (!tally.marksOutside) return;
    const auto it = tally.marksOutside->find(key);
    if (it == tally.marksOutside->end()) return;
    const auto& runs = it->second.marks;
    const std::int64_t count =
        EditsPayload::rleCount(runs, 0) + EditsPayload::rleCount(runs, 1) + EditsPayload::rleCount(runs, 2);
    auto mask = EditsPayload::rleDecode(runs, count);
    if (!mask) return;
    doc.userMask = std::move(*mask);
    doc.hasEdits = true;
    doc.editsCommitted = false;
    const std::string why = it->second.pieces.at(WriteBackFacet::unsavedMarks);
    doc.unsaved.modify([&](auto& m) { m[WriteBackFacet::unsavedMarks] = why; });
    tally.marksOutside->erase(it);
    dlog("session load: " + doc.name() + "\u2014the brush marks kept at the last quit are on the image, not yet in "
         "the store");
}

// Detection and brush edits as far as the store still holds them, and the
// record's settings.
void restoreDetectionAndEdits(ImageDoc& doc, const Probe& probe, const std::string& key, Tally& tally) {
    const auto& rec = probe.rec;
    if (rec.hasDetection) {
        doc.hasDetection = SessionStore::hasProb(key);
        if (!doc.hasDetection.get()) ++tally.agedOut;
    }
    if (rec.unsaved) {
        tally.unsaved.emplace_back(doc.name(), *rec.unsaved);
        // A map that did not reach the store at the last save may be there
        // all the same (an earlier one, or a write that landed after the
        // manifest): it is taken back rather than left unused.
        if (!rec.hasDetection && rec.unsaved->contains(WriteBackFacet::unsavedMap) && SessionStore::hasProb(key)) {
            doc.hasDetection = true;
            tally.mapsTakenBack.push_back(doc.name());
            dlog("session load: " + doc.name() + "\u2014its detection map was not saved at the last quit, but the "
                 "store holds one; taken back");
        }
    }
    doc.detectModel = rec.detectModel;
    doc.hasEdits = rec.hasEdits;
    doc.editsCommitted = rec.editsCommitted.value_or(!rec.hasEdits);
    if (rec.hasEdits && !probe.editsOnDisk) {
        doc.hasEdits = false;
        doc.editsCommitted = true;
        // Marks the last run could not save are told with the rest of it.
        if (!rec.unsaved || !rec.unsaved->contains(WriteBackFacet::unsavedMarks)) ++tally.lostEdits;
        dlog("session load: " + doc.name() + "\u2014the session lists brush edits, but none are on disk");
    }
    if (tally.marksBackKeys.contains(key) && SessionStore::hasMaskFile(key)) {
        doc.hasEdits = true;
        doc.editsCommitted = false;
        tally.marksTakenBack.push_back(doc.name());
        forgetPiece(tally.unsaved, doc.name(), WriteBackFacet::unsavedMarks);
    }
    takeMarksKeptOutside(doc, key, tally);
    applySettings(doc, rec);
}

// Whether the stored repair names a size the image does not have.
bool repairSizeDiffers(const ImageDoc& doc, const Record& rec) {
    // A stored size below one pixel was written for an image never
    // decoded in its run: no size is known, so none can differ.
    const bool sized = rec.cleanedW && rec.cleanedH && *rec.cleanedW >= 1 && *rec.cleanedH >= 1;
    if (sized && doc.width >= 1 && doc.height >= 1 && (doc.width != *rec.cleanedW || doc.height != *rec.cleanedH)) {
        dlog("session load: " + doc.name() + " names a repair at " + std::to_string(*rec.cleanedW) + "x" +
             std::to_string(*rec.cleanedH) + " for a image that is not that size\u2014ignoring it");
        return true;
    }
    return false;
}

// Why a stored repair file cannot be this image's repair any more.
std::string lostRepairReason(ImageDoc& doc, const Probe& probe, bool mismatch) {
    const auto& rec = probe.rec;
    const std::string file = fs::path(*rec.cleanedPath).filename().string();
    if (probe.cleanedExists && mismatch)
        return "its saved repair was a different size than the image, so it could not be reused";
    if (probe.cleanedExists && !rec.cleanedModified)
        return "its repair was an export (" + file +
               ") that may have been edited since, so Derodedo rebuilds the repair instead; the export "
               "itself is untouched";
    if (probe.cleanedExists)
        return "its saved repair file (" + file +
               ") was changed in another app after Derodedo wrote it, so it is no longer this image's "
               "repair; the file itself is untouched";
    if (mismatch) return "its saved repair was a different size than the image, so it could not be reused";
    doc.lostRepairURL = fs::path(*rec.cleanedPath);
    return "its saved repair file is missing\u2014moved, renamed or deleted";
}

// The stored repair: a patch in the store, a repair file that still fits,
// or the reason it is gone.
void restoreRepair(ImageDoc& doc, const Probe& probe, bool mismatch) {
    const auto& rec = probe.rec;
    if (probe.repairPatch) {
        doc.repairOnDisk = true;
        doc.hasRepair = true;
        doc.repairLostReason.reset();
        doc.repairVersion = doc.maskVersion;
        if (rec.cleanedPath) RepairCache::removeFile(fs::path(*rec.cleanedPath));
    } else if (rec.cleanedPath && probe.cleanedExists && !mismatch && !probe.cleanedEdited) {
        doc.setCleanedURL(fs::path(*rec.cleanedPath));
        doc.hasRepair = true;
        doc.repairLostReason.reset();
        doc.repairVersion = doc.maskVersion;
    } else if (rec.cleanedPath) {
        const std::string reason = lostRepairReason(doc, probe, mismatch);
        doc.repairLostReason = reason;
        dlog("session load: " + doc.name() + "\u2014" + reason + " (" + *rec.cleanedPath + ")");
    } else if (rec.repairLostReason) {
        doc.repairLostReason = rec.repairLostReason;
    }
}

// A repair on disk whose session said "not detected": the detection is
// adopted when it is on disk too, else Repair asks first.
void reconcileRepairDetection(ImageDoc& doc, const Probe& probe, const std::string& key, const fs::path& url) {
    const auto& rec = probe.rec;
    doc.repairFromLedgerOnly = rec.ledgerRepair.value_or(true);
    doc.repairUsedDetection = rec.usedDetection;
    if (!probe.repairPatch || doc.hasDetection.get()) return;
    if (SessionStore::hasProb(key)) {
        doc.hasDetection = true;
        doc.repairFromLedgerOnly = false;
        if (!doc.repairThreshold)
            if (auto record = EditsIndex::record(url)) doc.repairThreshold = EditsIndex::repairThreshold(*record);
        char at[32];
        if (doc.repairThreshold)
            std::snprintf(at, sizeof at, "%.2f", *doc.repairThreshold);
        else
            std::snprintf(at, sizeof at, "unknown");
        dlog("session load: " + doc.name() +
             "\u2014the session says not detected, but its repair and its detection are both on disk; "
             "detection adopted (repair run at " + at + ")");
    } else if (rec.usedDetection.value_or(true)) {
        doc.repairLacksDetection = true;
        dlog("session load: " + doc.name() + "\u2014a repair on disk and no detection for it; Repair will ask first");
    }
}

// The touch-up ledger and the claims, and what must be rebuilt from them.
void restoreLedger(ImageDoc& doc, const Probe& probe, const std::string& key) {
    if (probe.ledger) fillLedger(doc, *probe.ledger, key);
    std::tie(doc.bridgedPixels, doc.absorbedPixels) = SessionStore::loadClaims(key, doc.ledgerW, doc.ledgerH);
    if (!doc.cleanedURL() && !doc.repairOnDisk) {
        if (doc.repairFromLedgerOnly)
            doc.pendingLedgerRebuild = !doc.liveTouch8.empty() || !doc.liveTouch16.empty();
        else if (doc.hasDetection.get() || doc.hasEdits)
            doc.pendingReheal = true;
    }
}

// The repair of a document open before the load, when it is the one the
// record names; true when it was taken.
bool carryRepair(ImageDoc& doc, const Record& rec, const Carried* reuse) {
    if (!(reuse && reuse->cleaned &&
          (!rec.cleanedPath || (reuse->cleanedURL && reuse->cleanedURL->string() == *rec.cleanedPath))))
        return false;
    doc.cleanedImage = reuse->cleaned;
    doc.hasRepair = true;
    doc.repairLostReason.reset();
    doc.repairVersion = doc.maskVersion;
    doc.repairThreshold = reuse->repairThreshold;
    doc.repairFromLedgerOnly = reuse->ledgerOnly;
    doc.pendingLedgerRebuild = false;
    doc.pendingReheal = false;
    dlog("session load: reused the current repair for " + doc.name());
    return true;
}

// B. One document for a record whose file is there.
DocRef documentFor(const Probe& probe, const std::map<std::string, Carried>& carried,
                   std::map<std::string, Record>& parkedRecords, Tally& tally, std::vector<DocRef>& reusedRepairs) {
    const auto& rec = probe.rec;
    const fs::path url(rec.path);
    const std::string key = SessionStore::key(url);
    auto doc = ImageDoc::make(url);
    doc->threshold = std::max(rec.threshold, SensitivityFacet::floor());
    if (probe.changed) {
        markChanged(*doc, rec, url, parkedRecords, tally);
        return doc;
    }
    const Carried* reuse = carryPixels(*doc, carried, rec, url);
    restoreDetectionAndEdits(*doc, probe, key, tally);
    const bool mismatch = repairSizeDiffers(*doc, rec);
    doc->repairThreshold = rec.repairThreshold;
    restoreRepair(*doc, probe, mismatch);
    reconcileRepairDetection(*doc, probe, key, url);
    restoreLedger(*doc, probe, key);
    if (carryRepair(*doc, rec, reuse)) reusedRepairs.push_back(doc);
    return doc;
}

// The store keys of every record the session names, found or not.
std::set<std::string> sessionKeys(const std::vector<DocRef>& made, const std::vector<Record>& missing) {
    std::set<std::string> probeKeys;
    for (const auto& d : made) probeKeys.insert(SessionStore::key(d->url));
    for (const auto& r : missing) probeKeys.insert(SessionStore::key(fs::path(r.path)));
    return probeKeys;
}

// The new list: the loaded documents, then those open before that the
// session did not name.
std::vector<DocRef> mergedList(const std::vector<DocRef>& made, const std::vector<DocRef>& mergeList) {
    std::vector<DocRef> list = made;
    std::set<std::string> madePaths;
    for (const auto& d : made) madePaths.insert(d->url.string());
    for (const auto& d : mergeList)
        if (!madePaths.contains(d->url.string())) list.push_back(d);
    return list;
}

// The summary's notes on changed files and lost brush edits.
std::string changedNotes(const Tally& tally) {
    std::string text;
    if (tally.changedStale > 0)
        text += " \u00B7 " + countText(tally.changedStale, "file changed on disk", "files changed on disk") +
                "\u2014detection and edits cleared, re-detect to continue";
    if (tally.changedCompared > 0)
        text += " \u00B7 " +
                (tally.changedCompared == 1
                     ? std::string("1 file changed on disk\u2014its work comes back if its pixels are the same")
                     : std::to_string(tally.changedCompared) +
                           " files changed on disk\u2014their work comes back if their pixels are the same");
    if (tally.lostEdits > 0)
        text += " \u00B7 brush edits for " + std::to_string(tally.lostEdits) + " image" +
                (tally.lostEdits == 1 ? " are" : "s are") + " no longer on disk";
    return text;
}

// The summary's note on work the last run could not save (a quit by a
// signal asks no one), and the maps that came back from the store all the
// same.
std::string lastQuitNote(const Tally& tally) {
    std::string text = SessionFacet::unsavedNote(tally.unsaved, tally.manifestLost);
    std::string back;
    for (const auto& name : tally.mapsTakenBack) back += (back.empty() ? "" : ", ") + name;
    if (!back.empty()) text += " \u00B7 the detection map of " + back + " was still in the store and is back";
    std::string marks;
    for (const auto& name : tally.marksTakenBack) marks += (marks.empty() ? "" : ", ") + name;
    if (!marks.empty()) text += " \u00B7 the brush marks of " + marks + " were kept outside the store and are back";
    return text;
}

// The images whose detection or repair the last quit could not save and the
// store does not hold either: they are offered to be done again.
std::vector<std::string> lostDetectionsOf(const std::vector<DocRef>& made, const Tally& tally) {
    std::vector<std::string> ids;
    for (const auto& d : made) {
        if (d->hasDetection.get() || d->hasRepair.get()) continue;
        for (const auto& [name, pieces] : tally.unsaved)
            if (name == d->name() &&
                (pieces.contains(WriteBackFacet::unsavedMap) || pieces.contains(WriteBackFacet::unsavedRepair))) {
                ids.push_back(d->id);
                break;
            }
    }
    return ids;
}

// The summary's note on missing files; the missing-files sheet is offered.
std::string missingNote(AppState& s, const std::vector<Record>& kept) {
    if (kept.empty()) return {};
    std::string text = " \u00B7 " + std::to_string(kept.size()) + " missing (moved or drive not mounted)\u2014kept, not deleted";
    std::vector<std::string> paths;
    for (const auto& r : kept) paths.push_back(r.path);
    std::sort(paths.begin(), paths.end());
    s.missingPaths = paths;
    if (!s.suppressMissingSheet.get()) s.showMissingSheet = true;
    if (s.devMode()) {
        text += ": ";
        for (std::size_t i = 0; i < kept.size() && i < 6; ++i)
            text += (i ? ", " : "") + fs::path(kept[i].path).filename().string();
        if (kept.size() > 6) text += ", +" + std::to_string(kept.size() - 6) + " more";
    }
    return text;
}

std::string imagesText(const std::string& announce, std::size_t n) {
    return announce + ": " + countText(n, "image", "images");
}

// D, after a merge: the first of the documents open before is current. The
// files it could not find are told as after any load: a file opened at
// launch does not make the session's missing ones matter less.
void announceMerge(AppState& s, const std::string& announce, const std::vector<DocRef>& mergeList,
                   const std::vector<Record>& missing, const std::string& note) {
    const fs::path first = mergeList.front()->url;
    const std::string text = imagesText(announce, s.docs->size()) + note + missingNote(s, missing);
    s.pendingOpenSummary = text;
    for (const auto& d : s.docs.get())
        if (d->url == first) {
            s.select(d->id, false);
            break;
        }
    s.statusMessage = text;
}

// D, a session of its own: the stored current image is current again.
void announceSession(AppState& s, const SessionStore::Session& session, const std::string& announce,
                     const std::vector<DocRef>& made, const std::vector<Record>& kept, const Tally& tally) {
    DocRef current = made.front();
    if (session.currentPath)
        for (const auto& d : made)
            if (d->url.string() == *session.currentPath) {
                current = d;
                break;
            }
    std::string text = imagesText(announce, made.size());
    if (tally.agedOut > 0)
        dlog("session load: " + std::to_string(tally.agedOut) +
             " frame(s) recorded as detected whose map aged out\u2014shown as not detected");
    text += changedNotes(tally);
    text += lastQuitNote(tally);
    text += missingNote(s, kept);
    // The summary is set before the selection so that a selection that
    // settles at once (pixels carried over) shows it, not a stale one.
    s.pendingOpenSummary = text;
    s.select(current->id, false);
    s.statusMessage = text;
}

// D, nothing loaded: what could not be found, or an empty session.
void announceNothingLoaded(AppState& s, const std::vector<Record>& kept) {
    if (kept.size() == 1)
        s.statusMessage =
            "1 image couldn't be found\u2014moved, or on a drive that isn't mounted. Kept in the session; reconnect "
            "and relaunch.";
    else if (!kept.empty())
        s.statusMessage = std::to_string(kept.size()) +
                          " images couldn't be found\u2014moved, or on a drive that isn't mounted. Kept in the "
                          "session; reconnect and relaunch.";
    else
        s.statusMessage = "Session was empty.";
}

}  // namespace

void SessionFacet::load(const SessionStore::Session& session, const std::string& announce, bool mergeOpen,
                        const std::optional<Probes>& probesIn) {
    auto& s = self();
    const Probes probes = probesIn.value_or(Probes{});

    // A. What is decoded already and still matches its file moves over.
    const std::map<std::string, Carried> carried = carriedOver(s.docs.get());
    const std::vector<DocRef> mergeList = mergeOpen ? s.docs.get() : std::vector<DocRef>{};

    // B. One document per probe.
    const auto t0 = std::chrono::steady_clock::now();
    Tally tally;
    tally.marksBackKeys = std::exchange(marksBack_, {});
    tally.marksOutside = &marksOutside_;
    std::vector<Record> missing;
    std::vector<DocRef> made;
    std::vector<DocRef> reusedRepairs;
    for (const auto& probe : probes) {
        if (!probe.exists) {
            dlog("session load: MISSING " + probe.rec.path);
            missing.push_back(probe.rec);
            continue;
        }
        made.push_back(documentFor(probe, carried, parkedRecords, tally, reusedRepairs));
    }

    // C. Missing records, pruning, the new list. Every missing record stays
    // in the session, whatever folder it came from: only Forget drops one.
    s.missingRecords = missing;
    s.missingCount = static_cast<std::int64_t>(missing.size());
    dispatch::async(dispatch::Priority::utility,
                    [probeKeys = sessionKeys(made, missing)] { SessionStore::prunePayloads(probeKeys); });
    s.docs = mergedList(made, mergeList);
    // A repair moved over from a document that left is in memory only.
    for (const auto& d : reusedRepairs) s.scheduleRepairFlush(d);
    if (!mergeOpen) s.dismissReRepair();
    s.sampleFilmstripAspect();
    s.selectedIDs = {};
    s.currentID = std::nullopt;
    s.accessOrder.clear();
    s.overlayImage = nullptr;

    // D. The current image and the announcement, with what the last quit
    // lost (told by the first load of the run).
    if (auto lost = takeLastQuit()) mergeLastQuit(tally, *lost);
    lostDetections_ = lostDetectionsOf(made, tally);
    if (!mergeList.empty()) {
        announceMerge(s, announce, mergeList, missing, lastQuitNote(tally));
    } else if (!made.empty()) {
        announceSession(s, session, announce, made, missing, tally);
    } else {
        announceNothingLoaded(s, missing);
        if (const std::string note = lastQuitNote(tally); !note.empty()) s.statusMessage = s.statusMessage.get() + note;
    }
    s.phaseLog("build-docs", t0);
}

void SessionFacet::applyParkedRecord(const DocRef& doc) {
    auto parked = parkedRecords.find(doc->id);
    if (parked == parkedRecords.end()) return;
    const SessionStore::DocRecord rec = parked->second;
    parkedRecords.erase(parked);
    applySettings(*doc, rec);
    doc->detectModel = rec.detectModel;
    if (doc->hasDetection.get()) doc->threshold = std::max(rec.threshold, SensitivityFacet::floor());
    if (rec.repairThreshold && !doc->repairThreshold) doc->repairThreshold = rec.repairThreshold;
    dlog("session load: " + doc->name() + "\u2014same pixels after its change; its settings came back with its work");
}

void SessionFacet::reattachRepair(const DocRef& doc, const EditsIndex::Record& record) {
    if (doc->hasRepair.get() || doc->cleanedURL() || !doc->liveTouch8.empty() || !doc->liveTouch16.empty()) return;
    const std::string& key = record.key;
    if (auto ledger = SessionStore::loadLedger(key)) fillLedger(*doc, *ledger, key);
    const std::int64_t w = doc->ledgerW >= 1 ? doc->ledgerW : record.width;
    const std::int64_t h = doc->ledgerH >= 1 ? doc->ledgerH : record.height;
    if (w >= 1 && h >= 1) std::tie(doc->bridgedPixels, doc->absorbedPixels) = SessionStore::loadClaims(key, w, h);
    const std::size_t touches = doc->liveTouch8.size() + doc->liveTouch16.size();
    if (SessionStore::hasRepairPatch(key)) {
        doc->repairOnDisk = true;
        doc->hasRepair = true;
        doc->repairLostReason.reset();
        doc->repairVersion = doc->maskVersion;
        doc->repairThreshold = EditsIndex::repairThreshold(record);
        doc->repairFromLedgerOnly = false;
        if (record.isAutomatic()) doc->repairUsedDetection = true;
        if (!doc->hasDetection.get()) doc->repairLacksDetection = true;
    } else if (touches > 0) {
        doc->repairFromLedgerOnly = true;
        doc->pendingLedgerRebuild = true;
    }
    std::string line = "edits: " + doc->name() + " reopened with its work\u2014" +
                       (doc->hasDetection.get() ? "detection" : "no detection");
    if (doc->hasEdits) line += ", marks";
    if (touches > 0) line += ", " + std::to_string(touches) + " heal px";
    if (doc->repairOnDisk) line += ", repair";
    if (record.isAutomatic()) line += " (automatic)";
    dlog(line);
}

void SessionFacet::discardStaleWork(const DocRef& doc) {
    doc->staleRecord = false;
    const bool keepLedger = !doc->liveTouch8.empty() || !doc->liveTouch16.empty();
    SessionStore::discardStale(SessionStore::key(doc->url), doc->hasProbMap(), doc->repairOnDisk,
                               doc->userMask && doc->hasEdits, keepLedger, doc->examined.has_value());
    EditsIndex::resetForNewPixels(doc->url, doc->pixelHash);
    dlog("edits: " + doc->name() + "\u2014new work on changed pixels; the earlier work for this path was set aside");
}

}  // namespace derodedo
