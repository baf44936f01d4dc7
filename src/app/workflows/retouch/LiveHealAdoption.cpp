// A finished heal made part of the repaired picture on the main thread:
// checked against the document as it is now, swapped in, recorded in the
// touch-up ledger and on the stroke's undo step, reported; and whatever
// happened, the image's next waiting stroke started.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"
#include "app/workflows/retouch/LiveHealRequest.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace derodedo {

namespace {

using Clock = std::chrono::steady_clock;

// Named steps that took long, for the log line of a slow adoption.
class Laps {
public:
    // A lap under `floorMs` is not listed, but the clock still moves on, so each lap measures its
    // own step alone: with a floor of 25, steps of 10 and 40 ms leave only the second, as 40 ms.
    Laps(Clock::time_point start, long long floorMs) : last_(start), floor_(floorMs) {}
    void lap(const std::string& name) {
        const auto now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
        if (ms >= floor_) laps_.push_back(name + " " + std::to_string(ms) + " ms");
        last_ = now;
    }
    // Gives something like " (realize 40 ms, ledger 31 ms)", or an empty string when no step
    // reached the floor, so it can be appended to a log line as it is.
    std::string suffix() const {
        if (laps_.empty()) return {};
        std::string out = " (";
        for (std::size_t i = 0; i < laps_.size(); ++i) out += (i ? ", " : "") + laps_[i];
        return out + ")";
    }

private:
    Clock::time_point last_;
    long long floor_;
    std::vector<std::string> laps_;
};

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Null when no open image has the id, which is how a heal learns that its image was closed while
// it ran.
DocRef openDoc(const AppState& s, const std::string& id) {
    for (const auto& d : s.docs.get())
        if (d->id == id) return d;
    return nullptr;
}

}  // namespace

// Runs in a fixed order: the image leaves `liveHealing` first, the result is adopted or dropped,
// and the queue is drained last. The drain returns at once while the image is still listed there,
// so removing the id later would leave the waiting strokes unstarted.
void LiveHealFacet::adoptHeal(const std::shared_ptr<HealRequest>& rq, const std::shared_ptr<HealResult>& res) {
    auto& s = self();
    const auto start = Clock::now();
    Laps block(start, 25);
    if (rq->isMark) s.cacheLama(res->engine, rq->cachedEngine != nullptr);
    block.lap("cache lama");
    s.liveHealing.modify([&](auto& ids) { ids.erase(rq->id); });

    // Null when the heal made no picture or its image is closed; the whole adoption is then
    // skipped and only the drain at the end remains.
    auto doc = res->composite ? openDoc(s, rq->id) : nullptr;
    // The epoch rises when a heal is adopted and when a running one is cancelled. A heal started
    // at epoch 4 and cancelled finds 5 here and is dropped, and the freshness promise that counted
    // on it goes too.
    if (doc && doc->repairEpoch != rq->startEpoch) {
        dlog("healapply: base replaced while healing (epoch " + std::to_string(doc->repairEpoch) + " vs " +
             std::to_string(rq->startEpoch) + ")\u2014dropped");
        doc->liveFreshThrough = std::nullopt;
        doc = nullptr;
    }
    if (doc) {
        // Unlike the epoch, a newer mask version does not reject the result: the later strokes
        // wait in the queue and are healed on top of this picture.
        if (doc->maskVersion != rq->target)
            dlog("healapply: mask moved " + std::to_string(rq->target) + " -> " + std::to_string(doc->maskVersion) +
                 " by later strokes while healing\u2014composite still valid, adopting");
        dlog("healapply: composite adopted, " + std::to_string(res->count) + " px");
        const auto t = Clock::now();
        Laps after(t, 30);
        // The posted call can run only once the main thread is free again, so its delay includes
        // the rest of this adoption.
        mainloop::post([t] {
            if (const auto ms = msSince(t); ms >= 100)
                dlog("healsettle: " + std::to_string(ms) + " ms before the main thread was free");
        });
        // The screen's own commit is the window's to report; without one
        // there is nothing to time.
        if (s.ui().afterNextPaint)
            s.ui().afterNextPaint([t] {
                if (const auto ms = msSince(t); ms >= 100)
                    dlog("healcommit: " + std::to_string(ms) + " ms to the end of the CA commit");
            });
        Usage::bump("heal.live");
        Usage::bump("heal.px", res->count);
        // Reading the composite out once puts the cost of realizing it
        // inside the heal's own timing.
        if (ContributeFacet::realizeComposite()) (void)ViewFacet::rgbaBytes(*res->composite);
        block.lap("realize");
        if (ContributeFacet::diffDump() && doc->cleanedImage)
            ContributeFacet::dumpCleanedDiff(doc->cleanedImage, res->composite, rq->pixels, doc->width);

        doc->cleanedImage = res->composite;
        // The picture just replaced is the next heal's first spare frame: it
        // differs from the new one only where this heal wrote. Spares this
        // heal found held stay behind it, now differing where it wrote too.
        if (res->frame) {
            // Order matters here: the replaced picture goes in first, so the cap cuts off the
            // older spares and not the most recent one.
            std::vector<SpareFrame> spares;
            if (rq->baseFrame) spares.push_back({std::move(rq->baseFrame), res->written});
            for (auto& f : res->unused) {
                if (spares.size() >= spareFrames) break;
                // The list is appended to without removing duplicates: a spare behind at 5 and 9,
                // after a heal that wrote 9 and 12, holds 5, 9, 9, 12.
                f.behind.insert(f.behind.end(), res->written.begin(), res->written.end());
                spares.push_back(std::move(f));
            }
            // Replaces the whole record, so a copy still pending from the former picture is not
            // carried over to this one.
            frames_ = HealFrames{doc->id, res->composite, res->frame.bytes, std::move(spares)};
        }
        // The result gives up its own hold on the frames now, not when the last owner of the
        // shared result goes.
        res->frame = {};
        res->unused.clear();
        // The next stroke's heal will want a frame too: copied now, while
        // the hand moves to it, rather than as that stroke ends.
        const Tool tool = s.tool.get();
        // A copy is started only if no spare was kept, the image is the one on screen and the tool
        // in hand draws strokes.
        if (frames_.spares.empty() && s.currentID.get() == doc->id &&
            (tool == Tool::add || tool == Tool::erase || tool == Tool::smart))
            prepareHealFrame(doc);
        after.lap("cleaned image set");
        block.lap("cleaned image");
        doc->markRepairChanged();
        s.scheduleRepairFlush(doc);
        s.scheduleAdjustedRefresh(__FILE__, __LINE__);
        after.lap("adjusted refresh");
        block.lap("adjusted refresh");
        // From here on, a result started at the former epoch fails the check at the top.
        doc->repairEpoch += 1;
        doc->hasRepair = true;
        if (rq->fresh) {
            // The version never goes back: with 7 recorded, a target of 6 leaves 7, while an unset
            // version simply takes the target.
            doc->repairVersion = doc->repairVersion ? std::max(*doc->repairVersion, rq->target) : rq->target;
            doc->repairThreshold = rq->threshold;
        }
        // The promise is cleared once the picture has caught up with it. Promised through 9, a
        // repair at version 9 clears it; one at 8 leaves it standing for the strokes still queued.
        if (doc->liveFreshThrough) {
            if ((doc->repairVersion && *doc->repairVersion >= *doc->liveFreshThrough) ||
                (!doc->repairVersion && *doc->liveFreshThrough < 0))
                doc->liveFreshThrough = std::nullopt;
        }
        // Called a second time because the version, the threshold and the promise may have changed
        // since the first call.
        doc->markRepairChanged();
        s.recordTouchUps(doc, res->after);
        after.lap("ledger");

        // Turns erased pixels (2) back to unmarked (0), but only where the mask still says 2: a
        // pixel marked again while the heal ran keeps its new mark.
        std::int64_t reclaimed = 0;
        if (doc->userMask)
            for (int i : res->reclaim)
                if (i >= 0 && static_cast<std::size_t>(i) < doc->userMask->size() && (*doc->userMask)[i] == 2) {
                    (*doc->userMask)[i] = 0;
                    ++reclaimed;
                }
        if (reclaimed > 0) {
            s.persistMask(doc);
            s.scheduleOverlayRefresh(__FILE__, __LINE__);
            dlog("reclaim: " + std::to_string(reclaimed) + " erasures cleared to unmarked");
        }
        if (s.devMode() && s.currentID.get() == doc->id)
            s.auditOrphans(gfx::Rect{static_cast<double>(rq->x0), static_cast<double>(rq->y0),
                                     static_cast<double>(rq->cw), static_cast<double>(rq->ch)},
                           false);
        if (!rq->reopened.empty()) logReopenedChange(res->before, res->after, rq->reopened);

        // Finds the undo step this heal belongs to by pixel count and first index, so a stroke of
        // 120 pixels starting at 5030 is (120, 5030) and an empty one (0, -1). The search runs
        // from the newest step back and stops at the first match; without one, no step receives
        // the pixels.
        if (res->count <= undoPixelLimit && rq->fingerprint) {
            const auto [c, f] = *rq->fingerprint;
            auto matches = [c, f](const ImageDoc::MaskBytes& full) {
                return static_cast<std::int64_t>(full.size()) == c && (full.empty() ? -1 : full.front().first) == f;
            };
            for (auto it = doc->undoStack.rbegin(); it != doc->undoStack.rend(); ++it) {
                if (auto* st = std::get_if<ImageDoc::Undo::Stroke>(&*it); st && matches(st->full)) {
                    st->heal = ImageDoc::Heal{res->before, res->after};
                    break;
                }
                if (auto* rm = std::get_if<ImageDoc::Undo::RepairMark>(&*it); rm && matches(rm->full)) {
                    rm->heal = ImageDoc::Heal{res->before, res->after};
                    break;
                }
            }
        }
        s.revealRepair();
        // The heal's crop describes the whole change only if the heal started from a cleaned
        // picture.
        if (rq->cleanedAtStart)
            s.noteCleanedDirty(gfx::Rect{static_cast<double>(rq->x0), static_cast<double>(rq->y0),
                                         static_cast<double>(rq->cw), static_cast<double>(rq->ch)},
                               doc->id);
        else
            dlog("healdone: base was the scan\u2014full tile rebuild, no dirty rect");
        bump(s.cleanedTick);
        s.objectWillChange();
        doc->objectWillChange();

        const std::string count = std::to_string(res->count);
        std::string status = rq->isMark ? "Live heal: " + count + " px \u00B7 " + rq->name
                                        : "Live heal: restored " + count + " px \u00B7 " + rq->name;
        // A lint line still on display is kept and extended; if another message has replaced it,
        // the plain heal status is shown.
        if (s.lintStatusLine && *s.lintStatusLine == s.statusMessage.get())
            status = *s.lintStatusLine + " \u00B7 healed " + count + " px";
        s.statusMessage = status;
        if (const auto ms = msSince(t); ms >= 60)
            dlog("healafter: " + std::to_string(ms) + " ms on the main actor after adoption" + after.suffix());
    }

    // Looked up afresh because `doc` is null after a dropped result, and the strokes waiting
    // behind it must start all the same.
    if (auto open = openDoc(s, rq->id)) drainHealQueue(open);
    if (const auto ms = msSince(start); ms >= 60)
        dlog("healblock: " + std::to_string(ms) + " ms on the main actor" + block.suffix());
}

// Joins the two patches by pixel index and logs how far the reopened pixels moved in brightness.
// Changes no state.
void LiveHealFacet::logReopenedChange(const RepairPixelPatch& before, const RepairPixelPatch& after,
                                      const std::unordered_set<std::int64_t>& reopened) {
    // The depth of `after` decides which list is read from both patches. Dividing 16-bit values by
    // 257 maps 65535 to 255, so both depths report in 8-bit levels.
    const bool deep = !after.p16.empty();
    std::unordered_map<std::int64_t, float> was;
    auto luma8 = [](float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; };
    if (deep) {
        for (const auto& e : before.p16)
            if (reopened.contains(e.index)) was[e.index] = luma8(e.r, e.g, e.b) / 257.0f;
    } else {
        for (const auto& e : before.p8)
            if (reopened.contains(e.index)) was[e.index] = luma8(e.r, e.g, e.b);
    }
    std::vector<float> d;
    if (deep) {
        // A pixel without an earlier value is left out, since there is nothing to compare it with.
        for (const auto& e : after.p16)
            if (auto w = was.find(e.index); w != was.end()) d.push_back(luma8(e.r, e.g, e.b) / 257.0f - w->second);
    } else {
        for (const auto& e : after.p8)
            if (auto w = was.find(e.index); w != was.end()) d.push_back(luma8(e.r, e.g, e.b) - w->second);
    }
    // Returning here also keeps the divisions by `n` and the percentile index below from meeting
    // an empty list.
    if (d.empty()) {
        dlog("reopenchange: " + std::to_string(reopened.size()) + " reopened px, none rewritten");
        return;
    }
    const std::size_t n = d.size();
    std::vector<float> mag(n);
    double sumAbs = 0, sum = 0;
    int moved = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mag[i] = std::fabs(d[i]);
        sumAbs += mag[i], sum += d[i];
        if (mag[i] > 2) ++moved;
    }
    std::sort(mag.begin(), mag.end());
    // Needs the sorted order from the line above. Ten values give 9.5, cut to index 9; a single
    // value gives index 0.
    const float p95 = mag[std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * 0.95))];
    char line[200];
    std::snprintf(line, sizeof line,
                  "reopenchange: %d of %d reopened px rewritten, %d moved >2 levels; |d| mean %.1f p95 %.1f, signed "
                  "%+.1f",
                  static_cast<int>(n), static_cast<int>(reopened.size()), moved, sumAbs / n, p95, sum / n);
    dlog(line);
}

}  // namespace derodedo
