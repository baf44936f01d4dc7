// What the last run could not see to its end, told at the next launch: the
// work its quit could not save (kept beside the debug log, or in the runtime
// folder, since the store's own disk may have been full), with the brush
// marks it kept put back into the store; the detections it lost and the
// repairs a kill cut short, which are offered again; the repaired raws a
// kill cut short in their write, told, with what they left swept away.

#include "app/state/AppState.h"

#include "hotfolder/HandExports.h"
#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "rawdng/DNGRepair.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

const std::string dot = " \u00B7 ";

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// A note made to follow a summary ("… · not saved …"), standing alone.
std::string alone(std::string note) {
    if (note.rfind(dot, 0) == 0) note.erase(0, dot.size());
    if (!note.empty() && note[0] >= 'a' && note[0] <= 'z') note[0] = static_cast<char>(note[0] - 'a' + 'A');
    return note;
}

// Whether the copy a cut save was writing took its name before the end: a
// file there now that is not the one that stood there, and is a repaired
// copy of the raw.
bool copyWritten(const LastRun::Save& save) {
    struct stat st {};
    if (::lstat(save.to.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::pair<std::uint64_t, std::uint64_t> id{st.st_dev, st.st_ino};
    return save.replacing != id && DNGRepair::isRepairOf(save.to, save.source);
}

Alert unfinishedSavesAlert(const std::vector<LastRun::Save>& cut) {
    std::vector<std::string> names;
    for (const auto& save : cut) names.push_back(save.to.filename().string());
    Alert alert;
    alert.style = Alert::Style::informational;
    alert.buttons = {"OK"};
    if (cut.size() == 1) {
        const std::string raw = cut.front().source.filename().string();
        alert.message = "The save of " + names.front() + " did not finish.";
        alert.informativeText = "Derodedo ended while it wrote the repaired copy of " + raw + ": " + names.front() +
                                " did not get this repair, and " + raw + " is untouched. Open " + raw +
                                " again the way you did and choose Save & Return to write it.";
    } else {
        alert.message = "The saves of " + std::to_string(cut.size()) + " repaired raws did not finish.";
        alert.informativeText = "Derodedo ended while it wrote " + joined(names) +
                                ": they did not get these repairs, and the raws are untouched. Open each raw again "
                                "the way you did and choose Save & Return to write it.";
    }
    return alert;
}

}  // namespace

std::string SessionFacet::unsavedNote(const UnsavedPieces& unsaved, const std::optional<std::string>& manifest) {
    std::string text;
    if (!unsaved.empty()) {
        std::set<std::string> reasons;
        std::string pieces;
        for (const auto& [name, what] : unsaved) {
            std::string list;
            for (const auto& [piece, why] : what) {
                list += (list.empty() ? "" : ", ") + piece;
                reasons.insert(why);
            }
            pieces += (pieces.empty() ? "" : "; ") + name + ": " + list;
        }
        text += dot + "not saved when Derodedo last quit (" +
                (reasons.size() == 1 ? *reasons.begin() : std::string("the disk did not take it")) + ")\u2014" + pieces;
    }
    if (manifest)
        text += dot + "the session list could not be saved when Derodedo last quit (" + *manifest +
                "), so this is the one saved before";
    return text;
}

std::optional<LastRun::AtQuit> SessionFacet::takeLastQuit() { return std::exchange(lastQuit_, std::nullopt); }

std::vector<LastRun::Unsaved> SessionFacet::marksStillOutside() const {
    std::vector<LastRun::Unsaved> out;
    for (const auto& [key, kept] : marksOutside_) out.push_back(kept);
    return out;
}

void SessionFacet::bringBackKeptMarks(LastRun::AtQuit& lost) {
    for (auto& image : lost.images) {
        if (image.marks.empty()) continue;
        const std::string name = fs::path(image.path).filename().string();
        const std::string key = SessionStore::key(fs::path(image.path));
        if (!SessionStore::saveMaskRuns(image.marks, key)) {
            const std::string why = SessionStore::lastWriteFailure();
            dlog("restore: the brush marks of " + name + " kept at the last quit still find no room in the store (" +
                 why + "); they go onto the image as unsaved work");
            marksOutside_[key] = LastRun::Unsaved{image.path, {{WriteBackFacet::unsavedMarks, why}}, image.marks};
            continue;
        }
        dlog("restore: the brush marks of " + name + " kept at the last quit are back in the store");
        image.pieces.erase(WriteBackFacet::unsavedMarks);
        image.marks.clear();
        marksBack_.insert(key);
    }
    std::erase_if(lost.images, [](const LastRun::Unsaved& u) { return u.pieces.empty(); });
}

void SessionFacet::takeLastRun() {
    LastRun::AtQuit lost = LastRun::takeAtQuit();
    bringBackKeptMarks(lost);
    if (!lost.empty()) {
        dlog("restore: the last quit could not save the work of " + std::to_string(lost.images.size()) + " image(s)" +
             (lost.manifest ? " nor the session list" : ""));
        lastQuit_ = std::move(lost);
    }
    unfinishedRepairs_ = LastRun::takeUnfinishedRepairs();
    for (const auto& p : unfinishedRepairs_) dlog("restore: the repair of " + p.filename().string() + " did not finish");
}

void SessionFacet::tellUnfinishedSaves(std::vector<LastRun::Save> saves) {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    // Reading a copy back and listing a folder may be slow on a user's disk.
    dispatch::async(dispatch::Priority::utility, [weak, saves = std::move(saves)] {
        std::vector<LastRun::Save> cut;
        for (const auto& save : saves) {
            // Its writer ended, even when a restart since hides that from
            // its temporary's name: the temporary goes at once.
            atomicfile::SweepOptions sweep;
            if (!save.writer.empty()) sweep.endedWriters.insert(save.writer);
            atomicfile::removeStaleTemporaries(save.to.parent_path(), sweep);
            if (copyWritten(save)) {
                // Noted as the end of the save would have: a hot folder
                // watching there does not take it for a new scan.
                HandExports::record(save.to);
                dlog("restore: the save of " + save.to.filename().string() + " had finished when Derodedo ended");
                continue;
            }
            dlog("restore: the save of " + save.to.filename().string() + " did not finish; " +
                 save.source.filename().string() + " is untouched");
            cut.push_back(save);
        }
        if (cut.empty()) return;
        mainloop::post([weak, cut] {
            if (auto st = weak.lock()) st->alerts().present(unfinishedSavesAlert(cut), [](const AlertAnswer&) {});
        });
    });
}

void SessionFacet::tellLastRunUnrestored() {
    auto& s = self();
    std::string note;
    if (auto lost = takeLastQuit()) {
        UnsavedPieces pieces;
        for (const auto& image : lost->images) pieces.emplace_back(fs::path(image.path).filename().string(), image.pieces);
        note = unsavedNote(pieces, lost->manifest);
    }
    if (!unfinishedRepairs_.empty()) {
        std::vector<std::string> names;
        for (const auto& p : std::exchange(unfinishedRepairs_, {})) names.push_back(p.filename().string());
        note += dot + (names.size() == 1 ? "the repair of " : "the repairs of ") + joined(names) +
                " did not finish when Derodedo last ended";
    }
    if (note.empty()) return;
    const std::string now = s.statusMessage.get();
    s.statusMessage = now.empty() ? alone(note) : now + note;
}

void SessionFacet::offerLostDetections() {
    auto& s = self();
    std::vector<std::string> ids, names;
    for (const auto& id : std::exchange(lostDetections_, {}))
        if (auto d = s.openDoc(id); d && !d->loadFailed.get() && !d->hasRepair.get()) {
            ids.push_back(id);
            names.push_back(d->name());
        }
    if (ids.empty()) return;
    const bool one = ids.size() == 1;
    Alert alert;
    alert.message = one ? "The detection of " + names.front() + " was not kept when Derodedo last quit."
                        : "The detections of " + std::to_string(ids.size()) +
                              " images were not kept when Derodedo last quit.";
    alert.informativeText = one ? std::string("The disk was full. Your brush marks stay as they were. Detect and "
                                              "repair it again now?")
                                : "The disk was full: " + joined(names) +
                                      ". Your brush marks stay as they were. Detect and repair them again now?";
    alert.buttons = {"Detect and Repair", "Not Now"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(alert, [weak, ids, names](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || a.button != 0) return;
        std::vector<std::string> open;
        for (const auto& id : ids)
            if (st->openDoc(id)) open.push_back(id);
        if (open.empty()) return;
        dlog("restore: detecting and repairing again " + joined(names));
        st->select(open.front(), false);
        st->selectedIDs = std::set<std::string>(open.begin(), open.end());
        st->repairAllFilmstrip(false);
    });
}

void SessionFacet::offerUnfinishedRepairs() {
    auto& s = self();
    const auto paths = std::exchange(unfinishedRepairs_, {});
    std::vector<std::string> ids, names;
    for (const auto& p : paths)
        for (const auto& d : s.docs.get())
            // A repair the session lists is rebuilt by the restore itself.
            if (d->url == p && !d->loadFailed.get() && !d->pendingReheal) {
                ids.push_back(d->id);
                names.push_back(d->name());
                break;
            }
    if (ids.empty()) return;
    const bool one = ids.size() == 1;
    Alert alert;
    alert.message = one ? "The repair of " + names.front() + " did not finish."
                        : "The repairs of " + std::to_string(ids.size()) + " images did not finish.";
    alert.informativeText =
        one ? "Derodedo ended before the repair was saved. The image keeps its detection and your marks. Repair it "
              "again now?"
            : "Derodedo ended before their repairs were saved: " + joined(names) +
                  ". The images keep their detections and your marks. Repair them again now?";
    alert.buttons = {"Repair Now", "Not Now"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(alert, [weak, ids, names, one](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st) return;
        std::vector<std::string> open;
        for (const auto& id : ids)
            if (st->openDoc(id)) open.push_back(id);
        if (open.empty()) return;
        if (a.button != 0) {
            dlog("restore: unfinished repair(s) left for later");
            st->statusMessage = one ? "The repair of " + joined(names) +
                                          " did not finish\u2014select it and choose Repair to repair it again."
                                    : "The repairs of " + joined(names) +
                                          " did not finish\u2014select them and choose Repair All to repair them "
                                          "again.";
            return;
        }
        dlog("restore: repairing again " + joined(names));
        st->select(open.front(), false);
        if (open.size() > 1) {
            st->selectedIDs = std::set<std::string>(open.begin(), open.end());
            st->repairAllFilmstrip(false);
            return;
        }
        st->whenLoadEnds([weak, id = open.front()] {
            auto s2 = weak.lock();
            if (!s2) return;
            const auto doc = s2->current();
            if (!doc || doc->id != id) return;
            // A frame of a Repair All may have had its detection made by the
            // run that was cut short: the run is asked again for it alone,
            // and detects it first.
            if (!s2->canApply()) return s2->repairAllOf({doc});
            s2->applyInpaint(true);
        });
    });
}

}  // namespace derodedo
