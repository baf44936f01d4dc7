// The check before an export that every saved repair still fits its scan,
// the one alert about those that do not, the re-repair list it leaves, and
// the report of frames an export wrote without their repair.

#include "app/state/AppState.h"

#include "imaging/ScanImage.h"
#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Cap for each reason's bullet list in the alert, not for the alert as a whole: 12 names under one
// reason print 10 bullets and then "and 2 more".
constexpr std::size_t namesPerGroup = 10;

// Changes only a leading ASCII a-z. Reasons are kept in lower case because the log and the text
// report place them mid-line after a name; the alert uses them as headings.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

bool hasTouchUps(const ImageDoc& d) { return !d.liveTouch8.empty() || !d.liveTouch16.empty(); }

}  // namespace

// Returns nullopt when there is nothing to report, otherwise a lower-case reason. The order of the
// tests matters: a frame that claims a repair is judged on that repair alone, and the pending
// states count only for frames without one. The last branch for a claimed repair reads its file on
// the calling thread, which is why resolveLostRepairs diverts those frames to a background job.
std::optional<std::string> ExportRunFacet::lostRepairProblem(const ImageDoc& doc) const {
    const auto& s = self();
    if (doc.hasRepair.get()) {
        // Pixels or touch-ups held in memory settle the matter, so a missing file behind them is
        // not a loss.
        if (doc.cleanedImage || hasTouchUps(doc)) return std::nullopt;
        if (!doc.cleanedURL()) {
            if (!doc.repairOnDisk) return "no repair file was ever written for this image";
            return SessionStore::repairPatchProblem(SessionStore::key(doc.url), doc.width, doc.height);
        }
        return SavedRepairCheck::problem(*doc.cleanedURL(), doc.url);
    }
    // Set by an earlier check, possibly through markRepairLost, which also clears hasRepair.
    // Without this test such a frame could pass the next export as if it had never been repaired.
    if (doc.repairLostReason) return doc.repairLostReason;
    if (doc.reconstructing || (s.inpainting.get() && s.repairingDocID.get() == doc.id))
        return "its repair is still being restored\u2014wait for it to finish, then export";
    if (doc.pendingLedgerRebuild || !doc.pendingReheal) return std::nullopt;
    if (!doc.hasDetection.get() && !doc.hasEdits) return std::nullopt;
    return "its repair was never saved as a file and has to be re-applied\u2014open the image, or use Repair";
}

// Answers through reply: nullopt means the user stopped the export, otherwise the images to write
// plus the ids to write as originals. With no repair file to read, everything up to the alert
// happens before this returns. If AppState is gone by a later stage, reply is not called.
void ExportRunFacet::resolveLostRepairs(std::vector<DocRef> images,
                                        std::function<void(std::optional<Checked>)> reply) {
    auto& s = self();
    // Shared because the first pass, the callback after the reads and the alert's answer use the
    // same list. The background job only carries the pointer and adds nothing to it.
    auto lost = std::make_shared<std::vector<std::pair<DocRef, std::string>>>();
    std::vector<std::pair<DocRef, fs::path>> toRead;
    for (const auto& d : images) {
        if (d->hasRepair.get() && !d->cleanedImage && !hasTouchUps(*d) && d->cleanedURL())
            toRead.emplace_back(d, *d->cleanedURL());
        else if (auto why = lostRepairProblem(*d))
            lost->emplace_back(d, *why);
    }
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // After the reads (if any): order, record, ask.
    auto decide = [weak, images, lost, reply] {
        auto st = weak.lock();
        if (!st) return;
        // Frames found in the first pass precede those found by reading files, so export order has
        // to be restored. For images A, B, C where C fails at once and A fails on reading, the
        // list arrives as C, A and is sorted by positions 2, 0 into A, C. A duplicate id keeps its
        // first position.
        std::map<std::string, std::size_t> position;
        for (std::size_t k = 0; k < images.size(); ++k) position.try_emplace(images[k]->id, k);
        std::stable_sort(lost->begin(), lost->end(),
                         [&](const auto& a, const auto& b) { return position[a.first->id] < position[b.first->id]; });
        if (lost->empty()) return reply(Checked{images, {}});
        // A frame still claiming a repair loses that claim; one merely waiting to be re-healed
        // just gets the reason stored, and a reason already there is left alone.
        for (const auto& [doc, why] : *lost) {
            if (doc->hasRepair.get())
                st->markRepairLost(doc, why);
            else if (!doc->repairLostReason && doc->pendingReheal)
                doc->repairLostReason = why;
        }
        st->scheduleSessionSave();

        Alert alert;
        alert.style = Alert::Style::warning;
        alert.message = lost->size() == 1 ? lost->front().first->name() + " needs to be repaired again."
                                          : std::to_string(lost->size()) + " images need to be repaired again.";
        // A vector rather than a map, so reasons appear in the order they are first met and names
        // stay in export order.
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        for (const auto& [doc, why] : *lost) {
            auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == why; });
            if (g == groups.end()) g = groups.insert(groups.end(), {why, {}});
            g->second.push_back(doc->name());
        }
        std::string text;
        for (const auto& [why, names] : groups) {
            if (!text.empty()) text += "\n\n";
            text += capitalised(why) + ":\n";
            for (std::size_t k = 0; k < names.size() && k < namesPerGroup; ++k)
                text += (k ? "\n" : "") + std::string("\u2022 ") + names[k];
            if (names.size() > namesPerGroup)
                text += "\n\u2026and " + std::to_string(names.size() - namesPerGroup) + " more";
        }
        alert.informativeText = "Their saved repairs can't be used:\n\n" + text +
                                "\n\nStop and Show Them cancels the export and shows only these images.";
        // Decides what button 1 means: "Export Originals" when offered, "Skip Them" when not. The
        // answer handler captures this value instead of working it out again, so a setting changed
        // while the alert is open cannot shift the meaning.
        const bool offerOriginals = !(st->overwriteMode.get() && !st->forceExportDialog);
        alert.buttons = {"Stop and Show Them"};
        if (offerOriginals) alert.buttons.push_back("Export Originals");
        alert.buttons.push_back("Skip Them");
        st->alerts().present(alert, [weak, images, lost, reply, offerOriginals](const AlertAnswer& a) {
            auto st = weak.lock();
            if (!st) return;
            const std::string count = std::to_string(lost->size());
            if (a.button == 0) {
                std::vector<std::string> ids;
                for (const auto& l : *lost) ids.push_back(l.first->id);
                st->showReRepair(ids);
                st->statusMessage = lost->size() == 1
                                        ? "Export canceled\u2014nothing was written. Repair the image shown, then "
                                          "export again."
                                        : "Export canceled\u2014nothing was written. Repair the " + count +
                                              " images shown, then export again.";
                dlog("exportcheck: stopped\u2014" + count + " frame(s) to re-repair");
                return reply(std::nullopt);
            }
            std::set<std::string> lostIDs;
            for (const auto& l : *lost) lostIDs.insert(l.first->id);
            if (a.button == 1 && offerOriginals) {
                dlog("exportcheck: " + count + " frame(s) will export as originals");
                return reply(Checked{images, lostIDs});
            }
            dlog("exportcheck: " + count + " frame(s) skipped");
            // The second field stays empty here because every lost frame has been dropped. The
            // kept list can be empty too, if all images were lost.
            std::vector<DocRef> kept;
            for (const auto& d : images)
                if (!lostIDs.contains(d->id)) kept.push_back(d);
            reply(Checked{kept, {}});
        });
    };
    if (toRead.empty()) return decide();

    // Stays true until the reads are back on the main loop, and is cleared just before decide, so
    // it is already false when the alert appears.
    s.exportChecking = true;
    const std::string before = s.statusMessage.get();
    const std::string checking = "Checking " + std::to_string(toRead.size()) + " saved repairs\u2026";
    if (toRead.size() >= 2) s.statusMessage = checking;
    // Paths are copied out beforehand so the background loop works on them alone and does not
    // touch the documents.
    std::vector<std::pair<fs::path, fs::path>> pairs;
    for (const auto& [doc, repair] : toRead) pairs.emplace_back(repair, doc->url);
    const auto started = std::chrono::steady_clock::now();
    dispatch::async(dispatch::Priority::userInitiated, [weak, pairs, toRead, lost, before, checking, started, decide] {
        std::vector<std::optional<std::string>> reasons;
        // Good files push a nullopt as well, which keeps reasons[k] matched to toRead[k].
        for (const auto& [repair, source] : pairs) reasons.push_back(SavedRepairCheck::problem(repair, source));
        mainloop::post([weak, reasons, toRead, lost, before, checking, started, decide] {
            auto st = weak.lock();
            if (!st) return;
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count();
            dlog("exportcheck: read " + std::to_string(toRead.size()) +
                 " saved repair header(s) off the main actor in " + std::to_string(ms) + " ms");
            // Puts the old message back only if ours is still showing; anything written during the
            // reads is kept.
            if (st->statusMessage.get() == checking) st->statusMessage = before;
            for (std::size_t k = 0; k < toRead.size(); ++k) {
                const auto& [doc, repair] = toRead[k];
                // A repair redone while the files were read is not reported.
                if (reasons[k] && doc->hasRepair.get() && !doc->cleanedImage && doc->cleanedURL() == repair)
                    lost->emplace_back(doc, *reasons[k]);
            }
            st->exportChecking = false;
            decide();
        });
    });
}

void ExportRunFacet::markRepairLost(const DocRef& doc, const std::string& why) {
    dlog("exportcheck: " + doc->name() + "\u2014" + why);
    std::error_code ec;
    // Remembers the path only when the file is missing. One that exists but was rejected leaves
    // this empty. The error code keeps exists from throwing, and a failed lookup counts as
    // missing.
    doc->lostRepairURL = doc->cleanedURL() && !fs::exists(*doc->cleanedURL(), ec) ? doc->cleanedURL() : std::nullopt;
    doc->markRepairChanged();
    doc->cleanedImage = nullptr;
    doc->repairLostReason = why;
    // From here reRepairLeft counts the frame if it is listed, and lostRepairProblem answers with
    // the stored reason.
    doc->hasRepair = false;
}

// Every path runs then once, if set: immediately, or after the alert is answered. An empty list
// writes no report.
void ExportRunFacet::reportLostRepairs(const std::vector<Lost>& lost, const fs::path& dest, bool alert,
                                       std::function<void()> then) {
    auto& s = self();
    if (lost.empty()) {
        if (then) then();
        return;
    }
    std::string lines;
    for (const auto& [name, why] : lost) lines += (lines.empty() ? "" : "\n") + name + ": " + why;
    // Written before the alert is considered, so a silenced warning still leaves the list in the
    // destination folder.
    atomicfile::write(dest / "exported-unrepaired.txt",
                      std::to_string(lost.size()) + " file(s) were exported WITHOUT their repair:\n\n" + lines + "\n");
    if (!alert || s.settings().typedBool("suppressLostRepairAlert")) {
        if (then) then();
        return;
    }
    Alert a;
    a.style = Alert::Style::warning;
    a.message = lost.size() == 1 ? "1 file was exported without its repair."
                                 : std::to_string(lost.size()) + " files were exported without their repairs.";
    a.informativeText = "These images were repaired, but the repair could not be read back, so the original was "
                        "written instead \u2014 the picture with its dust still on it.\n\n" +
                        lines + "\n\nRe-repair them (\u2318R) and export again. The list is also in "
                                "exported-unrepaired.txt.";
    a.suppressionCheckbox = "Don't warn me again";
    a.buttons = {"OK"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(a, [weak, then](const AlertAnswer& answer) {
        // Only storing the preference needs AppState; the continuation runs even if it has gone.
        if (auto st = weak.lock(); st && answer.suppressed) st->settings().write("suppressLostRepairAlert", true);
        if (then) then();
    });
}

// Moves the selection to the first listed frame only when the current one is not listed. An empty
// list still turns the filter on but leaves the selection alone.
void ExportRunFacet::showReRepair(const std::vector<std::string>& ids) {
    auto& s = self();
    s.reRepairIDs = ids;
    s.reRepairFilterOn = true;
    if (!ids.empty() && (!s.currentID.get() || std::find(ids.begin(), ids.end(), *s.currentID.get()) == ids.end()))
        s.select(ids.front(), false);
}

// Results follow the order of docs, not of the stored ids, and ids with no matching document drop
// out.
std::vector<DocRef> ExportRunFacet::reRepairDocs() const {
    const auto& s = self();
    const auto& ids = s.reRepairIDs.get();
    std::vector<DocRef> out;
    for (const auto& d : s.docs.get())
        if (std::find(ids.begin(), ids.end(), d->id) != ids.end()) out.push_back(d);
    return out;
}

// Repaired frames stay on the list and are just not counted: 5 listed with 2 repaired gives 3.
std::int64_t ExportRunFacet::reRepairLeft() const {
    std::int64_t n = 0;
    for (const auto& d : reRepairDocs())
        if (!d->hasRepair.get()) ++n;
    return n;
}

}  // namespace derodedo
