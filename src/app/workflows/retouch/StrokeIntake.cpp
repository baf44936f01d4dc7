// Strokes from the canvas: Add and Erase paint the hand marks while the
// stroke is drawn; every other brush tool collects stamps and hands them to
// its owner at mouse-up. Also the Space pan guard's pending loop and the
// undo and redo predicates.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/DebugLog.h"
#include "platform/MainPhase.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace derodedo {

namespace {

// Round half away from zero, as the brush radius is rounded everywhere.
int roundAway(double r) { return static_cast<int>(std::lround(r)); }

std::vector<ViewFacet::Stamp> examined(const std::vector<Point>& points, double r) {
    std::vector<ViewFacet::Stamp> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back({p, r});
    return out;
}

void append(Stamps& to, const std::vector<Point>& points, double r) {
    for (const auto& p : points) to.push_back({p, r});
}

// The click that picks the clone source: Alt, and Ctrl too, since many
// window managers keep Alt-click for moving windows.
bool sourceClickNow(const AppState& s) {
    // A live modifier query, once installed, decides alone; the stored optionHeld flag is read
    // only when there is none.
    if (s.ui().currentModifiers) {
        const KeyModifiers m = s.ui().currentModifiers();
        return m.option || m.command;
    }
    return s.optionHeld.get();
}

// With no button query installed this reads as not pressed, so a pending loop is then free to
// resolve.
bool mouseDown(const AppState& s) { return s.ui().pressedMouseButtons && s.ui().pressedMouseButtons() != 0; }

}  // namespace

// Paints discs of one value (1 for Add, 2 for Erase) into the full-size mask and the reduced
// display mask together. The old value of each pixel it changes goes into the document's open
// stroke, from which commitStroke builds the undo step.
void BrushFacet::paintMask(ImageDoc& doc, const std::vector<Point>& points, double radius, std::uint8_t value) {
    const std::int64_t W = doc.width, H = doc.height;
    if (W < 1 || H < 1) return;
    if (!doc.userMask) {
        doc.userMask.emplace(static_cast<std::size_t>(W * H), 0);
        doc.displayUser.emplace(static_cast<std::size_t>(doc.displayW * doc.displayH), 0);
    }
    if (!doc.displayUser) doc.displayUser.emplace(static_cast<std::size_t>(doc.displayW * doc.displayH), 0);
    // The first call of a drag opens the stroke and fixes its value; later calls add to the same
    // record until commitStroke takes it.
    if (!doc.openStroke) doc.openStroke = ImageDoc::OpenStroke{value, {}, {}};
    auto& open = *doc.openStroke;
    auto& mask = *doc.userMask;
    auto& disp = *doc.displayUser;
    // The radius is rounded but the centres below are truncated: radius 2.5 becomes 3, while x =
    // 10.9 lands on column 10. A scale of at least 1 keeps the divisions below defined.
    const std::int64_t R = roundAway(radius), scale = std::max<std::int64_t>(doc.displayScale, 1);
    for (const auto& p : points) {
        // Casting NaN or infinity to an integer is undefined in C++, so such points are dropped
        // before the cast.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        const std::int64_t cx = static_cast<std::int64_t>(p.x), cy = static_cast<std::int64_t>(p.y);
        // Clipping the box to the image keeps every index inside the mask. With H = 100, cy = 98
        // and R = 5 the rows run from 93 to 99; a disc wholly outside gives r0 > r1 and paints
        // nothing.
        const std::int64_t r0 = std::max<std::int64_t>(0, cy - R), r1 = std::min(H - 1, cy + R);
        const std::int64_t c0 = std::max<std::int64_t>(0, cx - R), c1 = std::min(W - 1, cx + R);
        for (std::int64_t row = r0; row <= r1; ++row)
            for (std::int64_t col = c0; col <= c1; ++col) {
                if ((row - cy) * (row - cy) + (col - cx) * (col - cx) > R * R) continue;
                const std::int64_t i = row * W + col;
                // Only real changes are recorded, so overlapping stamps of one value list a pixel
                // once, with its value from before the stroke. The length of open.full is
                // therefore the count of newly changed pixels, which commitStroke relies on.
                if (mask[static_cast<std::size_t>(i)] != value) {
                    open.full.push_back({i, mask[static_cast<std::size_t>(i)]});
                    mask[static_cast<std::size_t>(i)] = value;
                }
                // Several mask pixels share one display pixel: with scale 4 and displayW 250, row
                // 10 and column 21 map to 2 * 250 + 5 = 505. The first of them to be painted sets
                // it for the whole block.
                const std::int64_t d = (row / scale) * doc.displayW + col / scale;
                if (d >= 0 && d < static_cast<std::int64_t>(disp.size()) && disp[static_cast<std::size_t>(d)] != value) {
                    open.display.push_back({d, disp[static_cast<std::size_t>(d)]});
                    disp[static_cast<std::size_t>(d)] = value;
                }
            }
    }
    doc.hasEdits = true;
}

// Called repeatedly during a drag. Add and Erase change the masks at once; the other tools only
// gather stamps, and nothing is resolved until strokeEnded.
void BrushFacet::stroke(const std::vector<Point>& points, std::optional<double> radius) {
    auto& s = self();
    s.toolUsedSinceSelect = true;
    auto doc = s.current();
    const Tool tool = s.tool.get();
    if (!doc || !isBrush(tool) || !doc->scan) return;
    const double r = radius.value_or(s.brushRadiusInUse());
    // Noted before the busy check, so film brushed over during a repair still counts as examined
    // even though the stroke itself is refused.
    if (tool != Tool::line) s.noteExamined(examined(points, r));
    if (doc->reconstructing || (s.inpainting.get() && s.repairingDocID.get() == doc->id)) {
        s.statusMessage = "Repairing\u2014the brush wakes when it finishes.";
        return;
    }
    switch (tool) {
    case Tool::smart: append(s.smartStamps, points, r); return;
    case Tool::lint: append(s.lintStamps, points, r); return;
    case Tool::reroll: append(s.rerollStamps, points, r); return;
    case Tool::line: append(s.lineStamps, points, r); return;
    case Tool::clone:
        // Tested on every call, so dragging with the modifier held keeps moving the source to the
        // newest point and collects no clone stamps.
        if (sourceClickNow(s)) {
            if (!points.empty()) s.setCloneSource(points.back());
        } else if (!s.cloneSource.get()) {
            s.statusMessage = "Clone: \u2318-click (or \u2325-click) the film you want to copy FROM first, then paint.";
        } else {
            append(s.cloneStamps, points, r);
        }
        return;
    case Tool::add:
    case Tool::erase:
        // The heal this drag ends in will want a frame to write into: it is
        // copied while the hand draws. An erase heals only a repair.
        if (!doc->openStroke && (tool == Tool::add || doc->hasRepair.get())) s.prepareHealFrame(doc);
        append(s.lastStrokeStamps, points, r);
        // This call opens the stroke, so the frame request above has to come before it: on later
        // calls of the same drag openStroke is set and no second request goes out.
        paintMask(*doc, points, r, tool == Tool::add ? 1 : 2);
        return;
    default: return;
    }
}

// The tool selected at mouse-up, not the one the drag began with, decides which stamps are handed
// over.
void BrushFacet::strokeEnded() {
    auto& s = self();
    MainPhase::enter("stroke end");
    const Tool tool = s.tool.get();
    if (tool == Tool::smart && !s.smartStamps.empty()) {
        // The exchange empties the list before the resolver runs, so the same stamps cannot be
        // handed over again by a later mouse-up.
        s.smartResolve(std::exchange(s.smartStamps, {}));
    } else if (tool == Tool::lint) {
        Stamps stamps = std::exchange(s.lintStamps, {});
        s.lastLintStamps = stamps;
        s.scheduleOverlayRefresh("StrokeIntake", __LINE__);
        if (!stamps.empty()) {
            // While a sweep is running the loop is queued with the current document's id, so it
            // stays tied to that document if the selection changes; with no current document
            // nothing is queued.
            if (s.lintWorking.get()) {
                if (auto id = s.currentID.get()) s.queuedLintLoops.push_back({*id, stamps});
                s.objectWillChange();
                s.statusMessage = "Dedu Rariv: queued\u2014finishing the last loop first.";
                dlog("lint: loop queued behind the running sweep (" + std::to_string(stamps.size()) + " stamps, " +
                     std::to_string(s.queuedLintLoops.size()) + " waiting)");
            } else {
                s.lintResolve(stamps, s.lintAskModel.get());
            }
        }
    } else {
        // Lasso stamps can be left over when the tool changed before mouse-up. If kept, they would
        // join the next loop drawn.
        if (!s.lintStamps.empty()) {
            dlog("stroke: " + std::to_string(s.lintStamps.size()) + " lasso stamps abandoned under " + rawValue(tool) +
                 "\u2014cleared");
            s.lintStamps.clear();
            s.scheduleOverlayRefresh("StrokeIntake", __LINE__);
        }
        if (tool == Tool::clone) {
            Stamps stamps = std::exchange(s.cloneStamps, {});
            if (!stamps.empty()) s.cloneResolve(stamps);
        } else if (tool == Tool::reroll) {
            Stamps stamps = std::exchange(s.rerollStamps, {});
            s.scheduleOverlayRefresh("StrokeIntake", __LINE__);
            if (!stamps.empty()) s.rerollResolve(stamps, std::nullopt);
        } else if (tool == Tool::line) {
            Stamps stamps = std::exchange(s.lineStamps, {});
            s.scheduleOverlayRefresh("StrokeIntake", __LINE__);
            if (!stamps.empty()) s.lineResolve(stamps);
        } else {
            // The overlay's refresh copies the whole image's marks on this
            // thread: the stroke's heal starts first, since the hand waits
            // on the heal and not on the overlay.
            auto doc = s.current();
            // There is no open stroke when the drag was refused or painted nothing; the leftover
            // stamps are then dropped so they cannot count towards the next stroke.
            if (doc && doc->openStroke)
                commitStroke(doc);
            else
                s.lastStrokeStamps.clear();
            s.scheduleOverlayRefresh("StrokeIntake", __LINE__);
        }
    }

    // Handled after the stroke is finished, because switching to the hand earlier would change the
    // tool the branches above choose by.
    if (s.spaceAskedMidStroke) {
        s.spaceAskedMidStroke = false;
        std::optional<bool> held = s.ui().keyHeld ? s.ui().keyHeld(keycode::space) : std::nullopt;
        // An unknown key state counts as released. A tool already saved is not overwritten, so the
        // tool to return to is not lost.
        if (held.value_or(false) && !s.toolBeforeSpace && s.tool.get() != Tool::hand) {
            s.toolBeforeSpace = s.tool.get();
            dlog("space: asked mid-stroke, honored at mouse-up (saved " + rawValue(*s.toolBeforeSpace) + ")");
            s.tool = Tool::hand;
            s.startSpaceWatchdog();
        }
    }
}

// Closes the open stroke, which must exist. An Add over a repaired document is first measured
// against older marks: drawn mostly over them it asks for a different repair and stops there,
// otherwise it becomes an undo step followed by a heal.
void BrushFacet::commitStroke(const DocRef& doc) {
    auto& s = self();
    // Taken out and reset first, so every path below, the early return included, leaves the
    // document without an open stroke.
    ImageDoc::OpenStroke open = std::move(*doc->openStroke);
    doc->openStroke.reset();
    const std::uint8_t value = open.value;
    if (value == 2) {
        dlog("erase: " + doc->name() + " cleared " + std::to_string(open.full.size()) + " mask px, " +
             std::to_string(open.display.size()) + " display px");
        Usage::bump("erase.strokes");
    }
    if (doc->userMask && doc->displayUser && !open.full.empty()) checkMaskVisible(*doc, open.full);

    bool redraw = false, repeat = false;
    ImageDoc::MaskBytes reopen;
    if (value == 1 && doc->hasRepair.get() && !s.lastStrokeStamps.empty()) {
        // The mask already holds 1 for this stroke's own pixels, so this set is what tells them
        // from marks that were there before.
        std::unordered_set<std::int64_t> fresh;
        fresh.reserve(open.full.size());
        for (const auto& [i, _] : open.full) fresh.insert(i);
        std::unordered_set<std::int64_t> met;
        std::int64_t F = 0, A = 0;
        const std::int64_t W = doc->width, H = doc->height;
        for (const auto& st : s.lastStrokeStamps) {
            const std::int64_t R = std::max(1, roundAway(st.r));
            const std::int64_t cx = static_cast<std::int64_t>(st.p.x), cy = static_cast<std::int64_t>(st.p.y);
            for (std::int64_t row = std::max<std::int64_t>(0, cy - R); row <= std::min(H - 1, cy + R); ++row)
                for (std::int64_t col = std::max<std::int64_t>(0, cx - R); col <= std::min(W - 1, cx + R); ++col) {
                    if ((row - cy) * (row - cy) + (col - cx) * (col - cx) > R * R) continue;
                    const std::int64_t i = row * W + col;
                    // Stamps along a drag overlap heavily; without this each shared pixel would be
                    // counted once per stamp.
                    if (!met.insert(i).second) continue;
                    ++F;
                    if (doc->userMask && (*doc->userMask)[static_cast<std::size_t>(i)] == 1 && !fresh.contains(i)) {
                        ++A;
                        // Pinned pixels still count as already marked in A, but they are kept out
                        // of the set that rejoins the heal.
                        if (!doc->clonePinned.contains(i)) reopen.push_back({i, 1});
                    }
                }
        }
        const auto N = static_cast<std::int64_t>(open.full.size());
        const std::string counts = std::to_string(F) + ", already-marked " + std::to_string(A) + ", added " +
                                   std::to_string(N);
        dlog("brushstroke: foot " + counts);
        const double elapsed = mainloop::now() - s.lastRerollAt;
        // A redraw lies wholly on old marks: F = 50, A = 50, N = 0 qualifies, while a foot under 6
        // pixels is too small to count.
        redraw = F >= 6 && A == F && N == 0;
        // The second route needs new pixels under 5% of the old ones: with A = 1000, N = 49
        // repeats and N = 50 does not. When N is 0 it holds from A = 41 up, so the 1.2 delay and
        // the inpainting test decide only for redraws of 6 to 40 pixels.
        repeat = (redraw && elapsed > 1.2 && !s.inpainting.get()) || (A >= 41 && A * 0.05 > N);
        const std::string trio = std::to_string(F) + ", marked " + std::to_string(A) + ", new " + std::to_string(N);
        if (!repeat && A >= 41 && A * 0.2 > N) dlog("brushretry: foot " + trio);
        if (repeat) {
            s.lastRerollAt = mainloop::now();
            dlog("brushrepeat: foot " + trio + " -> reroll");
            s.statusMessage = "Still marked here\u2014trying a different repair.";
            // The pixels this stroke did mark stay marked with no step of
            // their own, so they are saved all the same.
            if (N > 0) s.persistMask(doc);
            // This path pushes no undo step, and the exchange does the clearing that the early
            // return skips.
            s.rerollResolve(std::exchange(s.lastStrokeStamps, {}), std::nullopt);
            return;
        }
    }
    // An erase with stamps commits even when it changed no pixel; an Add that changed nothing
    // leaves the undo stack and mask version alone.
    const bool commit = !open.full.empty() || !open.display.empty() || (value == 2 && !s.lastStrokeStamps.empty());
    if (commit) {
        ++doc->maskVersion;
        dlog("maskversion: " + doc->name() + " " + std::to_string(doc->maskVersion) + " (stroke ended)");
        s.scheduleDetailOverlayRefresh();
        // Copied because the next line moves open.full into the undo step, and the heal still
        // needs the list.
        ImageDoc::MaskBytes full = open.full;
        pushTrimmed(*doc, ImageDoc::Undo::Stroke{value, std::move(open.full), std::move(open.display), std::nullopt});
        doc->editsCommitted = false;
        s.objectWillChange();
        // The heal starts before the marks are copied out for their writer:
        // the hand waits on the heal, not on the write.
        if (!reopen.empty()) {
            dlog("reopen: " + std::to_string(reopen.size()) + " already-marked px under the stroke join the heal");
            ImageDoc::PixelSet reopened;
            for (const auto& [i, _] : reopen) reopened.insert(i);
            ImageDoc::MaskBytes changed = std::move(reopen);
            // No pixel appears twice here: reopen was built only from pixels outside the stroke's
            // fresh set, which holds the same pixels as full.
            changed.insert(changed.end(), full.begin(), full.end());
            s.maybeLiveHeal(doc, changed, value, false, redraw, reopened, std::nullopt, std::nullopt);
        } else {
            s.maybeLiveHeal(doc, full, value, false, redraw, {}, std::nullopt, std::nullopt);
        }
        s.persistMask(doc);
    }
    s.lastStrokeStamps.clear();
}

// A diagnostic that only logs. It needs a non-empty list, since the smallest and largest entries
// are dereferenced, and both masks present.
void BrushFacet::checkMaskVisible(const ImageDoc& doc, const ImageDoc::MaskBytes& full) {
    const std::int64_t W = doc.width, H = doc.height;
    // Indices grow row by row, so the extremes give the first and last rows. With W = 100, 205 and
    // 710 are rows 2 and 7, columns 5 and 10; the margin of 32 then gives rows 0 to 39 and columns
    // 0 to 42, if the image is that large.
    auto [lo, hi] = std::minmax_element(full.begin(), full.end(),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::int64_t a = lo->first, b = hi->first;
    const std::int64_t ya = a / W, yb = b / W, xa = a % W, xb = b % W;
    const std::int64_t y0 = std::max<std::int64_t>(0, ya - 32), y1 = std::min(H - 1, yb + 32);
    const std::int64_t x0 = std::max<std::int64_t>(0, std::min(xa, xb) - 32), x1 = std::min(W - 1, std::max(xa, xb) + 32);
    const std::int64_t scale = std::max<std::int64_t>(doc.displayScale, 1);
    const auto& mask = *doc.userMask;
    const auto& disp = *doc.displayUser;
    std::int64_t I = 0, K = 0;
    for (std::int64_t y = y0; y <= y1; ++y)
        for (std::int64_t x = x0; x <= x1; ++x) {
            if (mask[static_cast<std::size_t>(y * W + x)] != 1) continue;
            ++I;
            const std::int64_t d = (y / scale) * doc.displayW + x / scale;
            // A mark whose display index falls outside the buffer counts as not shown, the same as
            // one whose display pixel holds another value.
            if (d < 0 || d >= static_cast<std::int64_t>(disp.size()) || disp[static_cast<std::size_t>(d)] != 1) ++K;
        }
    if (K >= 1)
        dlog("maskvisible: " + std::to_string(K) + " of " + std::to_string(I) +
             " marked px have no display pixel\u2014IN THE MASK, NOT ON SCREEN (scale " + std::to_string(scale) + ")");
}

// Does for a loop interrupted by a pan what strokeEnded does at mouse-up. With the button still
// down it leaves the stamps alone, as the drag can still go on and end there.
void BrushFacet::resolvePendingLoopAfterSpace() {
    auto& s = self();
    if (s.tool.get() != Tool::lint || s.lintStamps.empty() || mouseDown(s)) return;
    Stamps stamps = std::exchange(s.lintStamps, {});
    s.lastLintStamps = stamps;
    s.scheduleOverlayRefresh("StrokeIntake", __LINE__);
    dlog("lint: resolving the loop the space pan left pending (" + std::to_string(stamps.size()) + " stamps)");
    if (s.lintWorking.get()) {
        if (auto id = s.currentID.get()) s.queuedLintLoops.push_back({*id, stamps});
        s.objectWillChange();
    } else {
        s.lintResolve(stamps, s.lintAskModel.get());
    }
}

bool BrushFacet::lintScoringHere() const {
    const auto& s = self();
    return s.lintWorking.get() && s.lintDocID == s.currentID.get();
}

bool BrushFacet::lintWaitingHere() const {
    const auto& s = self();
    const auto& id = s.currentID.get();
    // The id is tested before it is dereferenced, so with no current document the answer is false.
    return std::any_of(s.queuedLintLoops.begin(), s.queuedLintLoops.end(),
                       [&](const QueuedLoop& l) { return id && l.doc == *id; });
}

// Undo is also offered with an empty stack while a lint sweep is running or queued for the current
// document.
bool BrushFacet::canUndo() const {
    auto doc = self().current();
    return (doc && !doc->undoStack.empty()) || lintScoringHere() || lintWaitingHere();
}

bool BrushFacet::canRedo() const {
    auto doc = self().current();
    return doc && !doc->redoStack.empty();
}

// Every new step goes through the same trimming: past undoLimit the oldest one is dropped, and
// redo is emptied because its steps no longer follow from the present state.
void BrushFacet::pushTrimmed(ImageDoc& doc, ImageDoc::UndoEntry entry) {
    doc.undoStack.push_back(std::move(entry));
    if (doc.undoStack.size() > undoLimit) doc.undoStack.erase(doc.undoStack.begin());
    doc.redoStack.clear();
}

// A cheap key made of the pixel count and the first entry in list order, not the lowest index. An
// empty list gives 0 and -1, which no real pixel index can equal; different strokes may share a
// key.
StrokeFingerprint BrushFacet::fingerprint(const ImageDoc::MaskBytes& full) {
    return {static_cast<std::int64_t>(full.size()), full.empty() ? -1 : full.front().first};
}

}  // namespace derodedo
