// The session manifest: one record per open image, the missing ones behind
// them, the session's name and how its current image was looked at, handed
// to the store's serial save queue with a generation so an older manifest
// never replaces a newer one.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainPhase.h"
#include "storage/EditsIndex.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace derodedo {

namespace {

// Reading file sizes and dates waits at most this long, in every save: a
// volume that does not answer must not hold up the save queue, the window
// or quitting.
constexpr double kStatDeadline = 2.0;

}  // namespace

void WriteBackFacet::scheduleSessionSave() {
    auto& s = self();
    MainPhase::enter("session save");
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.manifestSaveTask.schedule([weak] {
        if (auto st = weak.lock()) st->saveSessionManifest(false, std::nullopt);
    });
}

void WriteBackFacet::saveSessionManifestNow() { saveSessionManifest(true, std::nullopt); }

std::vector<std::shared_ptr<ImageDoc>> WriteBackFacet::sessionDocs() const {
    std::vector<std::shared_ptr<ImageDoc>> kept;
    for (const auto& d : self().docs.get())
        if (!d->isSample) kept.push_back(d);
    return kept;
}

std::size_t WriteBackFacet::sessionImageCount() const { return sessionDocs().size() + self().missingRecords.size(); }

void WriteBackFacet::flushSessionSave() {
    auto& s = self();
    s.manifestSaveTask.cancel();
    saveSessionManifest(true, kStatDeadline);
    for (const auto& doc : s.docs.get()) {
        if (doc->liveTouch8.empty() && doc->liveTouch16.empty()) continue;
        const std::int64_t w = doc->width >= 1 ? doc->width : doc->ledgerW;
        const std::int64_t h = doc->height >= 1 ? doc->height : doc->ledgerH;
        const std::string key = SessionStore::key(doc->url);
        if (w >= 1 && h >= 1) EditsIndex::record(doc->url, key, w, h, std::nullopt, doc->pixelHash, true);
        // After every ledger write already queued, so none of those lands
        // over this one.
        std::string why;
        markWrites().sync([patch = doc->touchUpPatch(), leveled = doc->leveledPx, key, w, h, &why] {
            if (!SessionStore::saveLedger(patch, key, w, h) || !SessionStore::saveLeveled(leveled, key, w, h))
                why = SessionStore::lastWriteFailure();
        });
        if (!why.empty())
            noteUnsaved(doc->id, unsavedLedger, why);
        else
            noteSavedAgain(doc->id, unsavedLedger);
    }
}

void WriteBackFacet::saveSessionManifest(bool sync, std::optional<double> quitDeadline) {
    MainPhase::mark("session manifest", [&] { saveSessionManifestBody(sync, quitDeadline); });
}

void WriteBackFacet::saveSessionManifestBody(bool sync, std::optional<double> quitDeadline) {
    auto& s = self();
    if (!s.persistSession) return;
    // Nothing is stored before the terms of use are accepted: a Quit at
    // them leaves no session behind.
    if (s.showTermsGate.get()) {
        dlog("session save: skipped\u2014the terms of use are not accepted yet");
        return;
    }
    const auto& docs = s.docs.get();
    if (!docs.empty() || !s.missingRecords.empty()) s.sessionHadContent = true;
    if (docs.empty() && s.missingRecords.empty() && !s.sessionHadContent) {
        auto stored = s.readStoredManifest();
        if (stored && !stored->docs.empty()) {
            dlog("session save: skipped\u2014nothing was opened this run; keeping the " +
                 std::to_string(stored->docs.size()) + "-image session on disk");
            return;
        }
    }
    if (!docs.empty()) {
        const std::string first = docs.front()->url.string();
        if (s.thumbBakedFor != first) {
            s.thumbBakedFor = first;
            auto guard = std::make_shared<InFlight>(inFlight_);
            dispatch::async(dispatch::Priority::utility, [source = docs.front()->url, guard] {
                SessionStore::bakeThumb(source, SessionStore::currentThumbURL());
            });
        }
    }
    SessionStore::Session session;
    for (const auto& d : sessionDocs()) session.docs.push_back(docRecord(*d, false));
    const std::size_t first = session.docs.size();
    if (auto doc = s.current()) session.currentPath = doc->url.string();
    if (const auto& label = s.sessionLabel.get()) {
        session.sessionLabel = *label;
        session.sessionLabelDocs.assign(s.sessionLabelDocs.begin(), s.sessionLabelDocs.end());
    }
    session.view = viewOfCurrent();
    session.docs.insert(session.docs.end(), s.missingRecords.begin(), s.missingRecords.end());
    const int generation = SessionStore::nextSaveGeneration();

    auto saved = onSaved;
    auto write = [session = std::move(session), first, generation, saved](double deadline) {
        SessionStore::Session stamped = SessionStore::statRecords(session, first, deadline);
        SessionStore::save(stamped, generation);
        if (saved) saved(SavedNote{SavedNote::Kind::manifest, "session", stamped, generation});
    };
    if (quitDeadline) {
        write(*quitDeadline);
    } else if (sync) {
        SessionStore::saveQueue().sync([&] { write(kStatDeadline); });
    } else {
        auto guard = std::make_shared<InFlight>(inFlight_);
        SessionStore::saveQueue().async([write, guard] { write(kStatDeadline); });
    }
}

std::optional<SessionStore::SessionView> WriteBackFacet::viewOfCurrent() const {
    const auto& s = self();
    // A fitted view is what every image opens at: nothing to keep.
    if (!s.current() || s.canvasAtFit) return std::nullopt;
    const auto& quad = s.canvasViewportQuad.get();
    const double zoom = s.zoomPercent.get();
    if (quad.empty() || !(zoom > 0) || !std::isfinite(zoom)) return std::nullopt;
    // The middle of the view, in the picture's pixels, turned or not.
    double x = 0, y = 0;
    for (const auto& p : quad) {
        x += p.x;
        y += p.y;
    }
    x /= static_cast<double>(quad.size());
    y /= static_cast<double>(quad.size());
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return SessionStore::SessionView{zoom, x, y};
}

SessionStore::DocRecord WriteBackFacet::docRecord(const ImageDoc& doc, bool stat) const {
    SessionStore::DocRecord r;
    r.path = doc.url.string();
    r.threshold = doc.threshold;
    // A map the store did not take is not promised: the next launch would
    // take it for one that aged out.
    r.hasDetection = doc.hasDetection.get() && !doc.unsaved->contains(unsavedMap);
    // What the store lacks is named, so the next launch can say so.
    if (!doc.unsaved->empty()) r.unsaved = doc.unsaved.get();
    r.detectModel = doc.detectModel;
    r.hasEdits = doc.hasEdits;
    if (doc.cleanedURL())
        r.cleanedPath = doc.cleanedURL()->string();
    else if (!doc.hasRepair.get() && doc.lostRepairURL)
        r.cleanedPath = doc.lostRepairURL->string();
    r.editsCommitted = doc.editsCommitted;
    r.rotation = doc.rotation.get();
    r.sourceKind = doc.sourceKind.get();
    r.fineOverride = doc.fineOverride.get();
    r.ledgerRepair = doc.repairFromLedgerOnly;
    r.usedDetection = doc.repairUsedDetection;
    r.repairThreshold = doc.repairThreshold;
    if (!doc.adjust.isIdentity()) r.adjust = OpaqueJSON(nlohmann::json(doc.adjust));
    if (const auto& c = doc.cropRect.get()) r.crop = std::vector<double>{c->x, c->y, c->width, c->height};
    if (doc.straighten.get() != 0) r.straighten = doc.straighten.get();
    if (doc.exportedURL()) r.exportedPath = doc.exportedURL()->string();
    if (doc.cleanedURL()) {
        // An image not decoded in this run has no size yet; a size of zero
        // would read at the next load as a repair of another size.
        if (doc.width >= 1 && doc.height >= 1) {
            r.cleanedW = doc.width;
            r.cleanedH = doc.height;
        }
        if (const auto& stamp = doc.cleanedStamp()) {
            r.cleanedSize = stamp->size;
            r.cleanedModified = stamp->modified;
        }
    }
    if (stat) {
        const auto fp = SessionStore::fingerprint(doc.url);
        r.fileSize = fp.size;
        r.fileModified = fp.modified;
        r.fileID = SessionStore::fileID(doc.url);
    }
    if (!doc.hasRepair.get() && doc.repairLostReason) r.repairLostReason = doc.repairLostReason;
    return r;
}

std::optional<bool> WriteBackFacet::fineFor(const ImageDoc& doc) const {
    if (!self().showFineToggle.get()) return std::nullopt;
    return doc.fineChoice();
}

}  // namespace derodedo
