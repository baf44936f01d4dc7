// The end of a Dedu Rariv sweep: nothing found, everything already marked
// (re-healed with another donor), or new marks as one undo step healed
// inside the loop; and the cancel of a running sweep.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cstdio>

namespace derodedo {

// Turns the outcome of a finished sweep into marks on the current image, or ends a sweep on the
// user's order. A result passes through the full-size mask and the smaller display grid together,
// then becomes one undo step, is saved, redrawn and handed to the live heal along with the loop it
// came from. If every found pixel was marked before, no undo step is made and the old spots are
// healed again. Each way out, cancel included, bumps the done tick.
void BrushFacet::applyLint(const std::optional<LintRoller::Found>& find, const std::optional<LiveHeal::LoopClip>& clip,
                           bool hitSizeCeiling, std::optional<bool> singleTarget,
                           std::optional<std::int64_t> regionArea) {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return bump(s.lintDoneTick);
    if (!find) {
        dlog("lint: NOTHING found\u2014gate refused the sweep");
        s.statusMessage = hitSizeCeiling ? "Dedu Rariv: that mark is wider than the lasso can measure\u2014use "
                                           "Clone (S) or a brush stroke."
                                         : "Dedu Rariv: nothing here\u2014the film reads clean.";
        return bump(s.lintDoneTick);
    }
    const std::int64_t W = doc->width, H = doc->height;
    const std::int64_t n = W * H;
    if (!doc->userMask) {
        doc->userMask.emplace(static_cast<std::size_t>(n), 0);
        doc->displayUser.emplace(static_cast<std::size_t>(doc->displayW * doc->displayH), 0);
    }
    if (!doc->displayUser) doc->displayUser.emplace(static_cast<std::size_t>(doc->displayW * doc->displayH), 0);
    auto& mask = *doc->userMask;
    auto& disp = *doc->displayUser;
    const std::int64_t scale = std::max<std::int64_t>(doc->displayScale, 1);

    // Collected before the next loop writes any 1, since afterwards old and new marks would look
    // the same.
    std::vector<std::int64_t> already;
    ImageDoc::MaskBytes full, display;
    for (int p : find->indices)
        if (p >= 0 && p < n && mask[static_cast<std::size_t>(p)] == 1) already.push_back(p);
    for (int p : find->indices) {
        if (p < 0 || p >= n || mask[static_cast<std::size_t>(p)] == 1) continue;
        // The pair keeps the value from before the write, which the undo step needs. An index that
        // occurs twice is skipped the second time, because its mask byte is 1 by then, so the old
        // value is never replaced by the new one.
        full.push_back({p, mask[static_cast<std::size_t>(p)]});
        mask[static_cast<std::size_t>(p)] = 1;
        // Maps a full-size index to its display cell. With W 6000 and scale 4, p = 60009 is row
        // 10, column 9, and lands in cell row 2, column 2. Up to 16 pixels share that cell, so it
        // is stored for undo just once.
        const std::int64_t d = (p / W / scale) * doc->displayW + (p % W) / scale;
        if (d < static_cast<std::int64_t>(disp.size()) && disp[static_cast<std::size_t>(d)] != 1) {
            display.push_back({d, disp[static_cast<std::size_t>(d)]});
            disp[static_cast<std::size_t>(d)] = 1;
        }
    }

    if (full.empty()) {
        dlog("lint: all " + std::to_string(find->indices.size()) + " px already marked -> reroll");
        s.statusMessage = "Already marked here\u2014re-healing with a different donor.";
        std::vector<std::int64_t> found(find->indices.begin(), find->indices.end());
        Stamps stamps = RepairFacet::stamps(found, W);
        // Without stamps from the found pixels, the stamps kept from the last sweep stand in.
        if (stamps.empty()) stamps = s.lastLintStamps;
        if (!stamps.empty()) s.rerollResolve(stamps, clip);
        return bump(s.lintDoneTick);
    }

    // Check counts for the log: marks inside the found extent (plus 64)
    // that the overlay would not show.
    {
        // The extent starts inverted so that the first valid pixel sets all four sides. One is
        // sure to exist, as an empty list of new marks has returned above.
        std::int64_t xa = W, xb = -1, ya = H, yb = -1;
        for (int p : find->indices) {
            if (p < 0 || p >= n) continue;
            xa = std::min<std::int64_t>(xa, p % W), xb = std::max<std::int64_t>(xb, p % W);
            ya = std::min<std::int64_t>(ya, p / W), yb = std::max<std::int64_t>(yb, p / W);
        }
        std::int64_t k = 0, l = 0;
        for (std::int64_t y = std::max<std::int64_t>(0, ya - 64); y <= std::min(H - 1, yb + 64); ++y)
            for (std::int64_t x = std::max<std::int64_t>(0, xa - 64); x <= std::min(W - 1, xb + 64); ++x) {
                if (mask[static_cast<std::size_t>(y * W + x)] != 1) continue;
                ++k;
                const std::int64_t d = (y / scale) * doc->displayW + x / scale;
                if (d >= static_cast<std::int64_t>(disp.size()) || disp[static_cast<std::size_t>(d)] != 1) ++l;
            }
        const auto j = std::count(mask.begin(), mask.end(), std::uint8_t{1});
        Usage::bump("lint.sweeps");
        dlog("lint: " + std::to_string(already.size()) + " px found but already marked");
        dlog("lint: TOTAL " + std::to_string(j) + " marks, added " + std::to_string(full.size()) + ", in-crop " +
             std::to_string(k) + ", invisible " + std::to_string(l) + ", scale " + std::to_string(scale));
    }

    doc->hasEdits = true;
    ++doc->maskVersion;
    dlog("maskversion: " + doc->name() + " " + std::to_string(doc->maskVersion) + " (lasso sweep applied)");
    // Count and copy are both taken before the list is moved into the undo step below.
    const std::size_t m = full.size();
    ImageDoc::MaskBytes changed;
    ImageDoc::PixelSet reopened;
    if (!already.empty()) {
        dlog("lint: " + std::to_string(already.size()) + " px found but already marked join the heal with the " +
             std::to_string(m) + " added");
        // Old marks go to the heal with 1 as their former value and are also listed as reopened.
        // They stay out of the undo step, so undoing this sweep leaves them marked.
        for (auto p : already) changed.push_back({p, 1}), reopened.insert(p);
    }
    changed.insert(changed.end(), full.begin(), full.end());
    pushTrimmed(*doc, ImageDoc::Undo::Stroke{1, std::move(full), std::move(display), std::nullopt});
    s.objectWillChange();
    doc->editsCommitted = false;
    s.persistMask(doc);
    s.scheduleOverlayRefresh("LintResult", __LINE__);
    s.maybeLiveHeal(doc, changed, 1, true, false, reopened, std::nullopt, clip);

    char line[128];
    std::snprintf(line, sizeof line, "lasso: %d marks, %d px, %.1f sigma", find->count, static_cast<int>(m),
                  find->sigma);
    dlog(line);
    // The caller's values win over the shared fields, because lintFinished may already have
    // started a queued loop that overwrote those fields with its own.
    const bool single = singleTarget.value_or(s.lintWasSingleTarget);
    const std::int64_t area = regionArea.value_or(s.lintLastRegionArea);
    const std::string mode = single ? "tight sweep\u2014best mark only" : "wide sweep\u2014every mark";
    const std::string tail = mode + " (" + std::to_string(area) + " px circled)";
    s.statusMessage = find->count == 1 ? "1 mark \u00B7 " + tail : std::to_string(find->count) + " marks \u00B7 " + tail;
    s.lintStatusLine = s.statusMessage.get();
    bump(s.lintDoneTick);
}

// Stops the running sweep from two sides: the search is told to end, and the epoch moves on so
// that a result already on its way is ignored as stale. Queued loops are dropped too, so none
// starts in its place. The time of the press stays stored until lintFinished logs how long the
// task took to stop.
void BrushFacet::cancelLint() {
    auto& s = self();
    s.lintCancelPressed = mainloop::now();
    dlog("lintcancel: requested");
    s.lintSearch.cancel();
    s.queuedLintLoops.clear();
    s.lintEpoch.bump();
    s.lintWorking = false;
    bump(s.lintDoneTick);
    s.statusMessage = "Dedu Rariv: canceled\u2014nothing marked.";
}

}  // namespace derodedo
