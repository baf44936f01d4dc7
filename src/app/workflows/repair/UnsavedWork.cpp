// Work the store could not take (a full disk): kept in memory, shown on the
// status line and on the image's cell, written again with the next change
// and at quit, where quitting asks before it is dropped.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"

namespace derodedo {

namespace {


// Everything one image's unsaved pieces need, copied on the main thread.
struct Pieces {
    std::string id, key;
    std::int64_t w = 0, h = 0;
    std::set<std::string> what;
    ImageDoc::ProbMap map;
    // The generation of the map copied here, so that a finished write is credited to that map and
    // not to one made since.
    std::optional<std::int64_t> generation;
    std::optional<std::vector<std::uint8_t>> maskRuns, seen;
    RepairPixelPatch ledger;
    ImageDoc::PixelSet leveled, bridged, absorbed;
};

// Copies only the pieces named in the document's unsaved list. The rest stay empty, and
// writePieces does not look at them.
Pieces copyPieces(ImageDoc& doc) {
    Pieces p;
    p.id = doc.id;
    p.key = SessionStore::key(doc.url);
    p.w = doc.width;
    p.h = doc.height;
    for (const auto& [what, why] : doc.unsaved.get()) p.what.insert(what);
    if (p.what.contains(WriteBackFacet::unsavedMap)) {
        p.map = doc.probMap();
        if (p.map) p.generation = doc.probGeneration(p.map);
    }
    if (p.what.contains(WriteBackFacet::unsavedMarks) && doc.userMask) p.maskRuns = EditsPayload::rleEncode(*doc.userMask);
    if (p.what.contains(WriteBackFacet::unsavedReview) && doc.examined) p.seen = doc.examined;
    if (p.what.contains(WriteBackFacet::unsavedLedger)) {
        p.ledger = doc.touchUpPatch();
        p.leveled = doc.leveledPx;
    }
    // Taken for either piece, because writePieces saves the claims along with the ledger and along
    // with the repair.
    if (p.what.contains(WriteBackFacet::unsavedLedger) || p.what.contains(WriteBackFacet::unsavedRepair)) {
        p.bridged = doc.bridgedPixels;
        p.absorbed = doc.absorbedPixels;
    }
    return p;
}

// Each piece written again: none where it reached the store, else why not.
using Outcome = std::map<std::string, std::optional<std::string>>;

// Runs on the mark-writes queue in both modes of rewriteUnsaved and works from the copy alone,
// never from the document. A name that matches no branch gets no outcome and so stays listed as
// unsaved.
Outcome writePieces(const Pieces& p) {
    Outcome out;
    auto result = [&](const std::string& what, bool ok) {
        out[what] = ok ? std::nullopt : std::optional<std::string>(SessionStore::lastWriteFailure());
    };
    // A piece the image no longer holds (marks cleared, map dropped) has
    // nothing left to save.
    for (const auto& what : p.what) {
        if (what == WriteBackFacet::unsavedMap) {
            result(what, !p.map || SessionStore::saveProb(*p.map, p.w, p.h, p.key));
        } else if (what == WriteBackFacet::unsavedMarks) {
            result(what, !p.maskRuns || SessionStore::saveMaskRuns(*p.maskRuns, p.key));
        } else if (what == WriteBackFacet::unsavedReview) {
            result(what, !p.seen || SessionStore::saveSeen(*p.seen, p.key));
        } else if (what == WriteBackFacet::unsavedLedger) {
            // Ledger, leveled pixels and claims count as one piece. The first failure skips the
            // rest, and the whole set is written again next time.
            const bool ledger = SessionStore::saveLedger(p.ledger, p.key, p.w, p.h);
            const bool leveled = ledger && SessionStore::saveLeveled(p.leveled, p.key, p.w, p.h);
            result(what, leveled && SessionStore::saveClaims(p.bridged, p.absorbed, p.key, p.w, p.h));
        } else if (what == WriteBackFacet::unsavedRepair) {
            // The claims here; the patch itself by the repair flush.
            result(what, SessionStore::saveClaims(p.bridged, p.absorbed, p.key, p.w, p.h));
        }
    }
    return out;
}

}  // namespace

// Queues the map behind the writes already asked for and reports back on the main loop. The
// document is carried by id, so one closed in the meantime is simply not updated.
void WriteBackFacet::writeMap(const DocRef& doc, const ImageDoc::ProbMap& map,
                              std::optional<ImageDoc::PixelSet> quiet) {
    if (!doc || !map) return;
    auto& s = self();
    const auto generation = doc->probGeneration(map);
    // Held by the queued write and then by the posted callback, so it lives until the outcome has
    // been noted on the main thread.
    auto guard = std::make_shared<InFlight>(inFlight_);
    markWrites().async([weak = s.weak_from_this(), id = doc->id, map, w = doc->width, h = doc->height,
                        key = SessionStore::key(doc->url), quiet = std::move(quiet), generation, saved = onSaved,
                        guard] {
        const bool written = SessionStore::saveProb(*map, w, h, key);
        // Read before the quiet pixels are written, so that a failure there is not reported as the
        // map's.
        const std::string why = written ? std::string() : SessionStore::lastWriteFailure();
        if (quiet) SessionStore::saveQuiet(*quiet, key, w, h);
        if (written && saved) saved(SavedNote{SavedNote::Kind::prob, key, std::nullopt, 0});
        mainloop::post([weak, id, generation, why, guard] {
            auto st = weak.lock();
            if (!st) return;
            if (!why.empty()) return st->noteUnsaved(id, unsavedMap, why);
            st->probSaved(id, generation);
            st->noteSavedAgain(id, unsavedMap);
        });
    });
}

void WriteBackFacet::noteUnsaved(const std::string& id, const std::string& what, const std::string& why) {
    auto& s = self();
    DocRef doc = s.openDoc(id);
    if (!doc) return;
    const std::string reason = why.empty() ? "the disk did not take it" : why;
    // Must be read before the entry is set below, or no failure would ever count as new.
    const bool fresh = !doc->unsaved->contains(what);
    doc->unsaved.modify([&](auto& m) { m[what] = reason; });
    dlog("unsaved: " + doc->name() + "\u2014" + what + " not on disk (" + reason + "); kept in memory");
    const std::string text = "Could not save the " + what + " of " + doc->name() + "\u2014" + reason +
                             ". It is still open and is saved again with your next change.";
    // Each new failure is told; the same one again at most every 20 s. The
    // cell keeps showing it meanwhile.
    const double now = mainloop::now();
    // A failure told at 100 s and met again at 110 s is silent, and at 121 s it is told again. A
    // changed reason changes the text and is told at once, but the beep sounds only for a piece
    // that was not yet listed.
    if (fresh || text != lastUnsavedText_ || now - s.lastSaveFailureAt > 20.0) {
        s.lastSaveFailureAt = now;
        lastUnsavedText_ = text;
        s.statusMessage = text;
        if (fresh && s.ui().beep) s.ui().beep();
    }
    // The manifest must not promise what the store lacks.
    s.scheduleSessionSave();
}

// Called after ordinary successful writes too. It does nothing unless the piece was listed as
// unsaved, so normal saving leaves the status line alone.
void WriteBackFacet::noteSavedAgain(const std::string& id, const std::string& what) {
    auto& s = self();
    DocRef doc = s.openDoc(id);
    if (!doc || !doc->unsaved->contains(what)) return;
    doc->unsaved.modify([&](auto& m) { m.erase(what); });
    dlog("unsaved: " + doc->name() + "\u2014" + what + " now on disk");
    // Replaces the status only while it still shows the last failure text, so a later message from
    // elsewhere is not overwritten.
    if (s.statusMessage.get() == lastUnsavedText_) s.statusMessage = doc->name() + ": " + what + " saved.";
    s.scheduleSessionSave();
}

std::vector<DocRef> WriteBackFacet::docsWithUnsavedWork() const {
    std::vector<DocRef> out;
    for (const auto& d : self().docs.get())
        if (!d->unsaved->empty()) out.push_back(d);
    return out;
}

// With wait, the pieces are written before this returns; without it, they are only queued. The
// persist methods call it before queueing their own writes, so on the serial queue the newer data
// lands last.
void WriteBackFacet::rewriteUnsaved(bool wait) {
    auto& s = self();
    const auto pending = docsWithUnsavedWork();
    if (pending.empty()) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    for (const auto& doc : pending) {
        Pieces pieces = copyPieces(*doc);
        // Shared by both modes and meant for the main thread, since it changes document state.
        // Each piece is judged alone: one may be cleared while another of the same image stays
        // unsaved.
        auto apply = [weak, id = doc->id, generation = pieces.generation](const Outcome& outcome) {
            auto st = weak.lock();
            if (!st) return;
            for (const auto& [what, why] : outcome) {
                if (why) {
                    st->noteUnsaved(id, what, *why);
                    continue;
                }
                if (what == unsavedMap) st->probSaved(id, generation);
                // A repair is saved once its patch is in place too.
                if (what == unsavedRepair)
                    if (auto d = st->openDoc(id); d && !d->repairOnDisk && d->cleanedImage) {
                        // Skips noteSavedAgain, so the piece stays listed until stageAndPlace has
                        // put the patch in place and clears it. Without this, written claims alone
                        // would pass for a saved repair.
                        st->flushRepairToDisk(d);
                        continue;
                    }
                st->noteSavedAgain(id, what);
            }
        };
        if (wait) {
            Outcome outcome;
            // The queue is serial, so writes queued earlier finish first. The lambda can borrow
            // the locals because sync returns only after it has run.
            markWrites().sync([&] { outcome = writePieces(pieces); });
            apply(outcome);
        } else {
            auto guard = std::make_shared<InFlight>(inFlight_);
            markWrites().async([pieces = std::move(pieces), apply, guard] {
                Outcome outcome = writePieces(pieces);
                mainloop::post([apply, outcome = std::move(outcome), guard] { apply(outcome); });
            });
        }
    }
}

}  // namespace derodedo
