// The user's answers to marks the second look skipped: "not dust" (with the
// detection marks joined to it erased), "repair it" (laid as a brush mark
// and repaired on a crop, or by the next Repair), and taking the "not dust"
// answers back.

#include "app/state/AppState.h"
#include "app/workflows/retouch/LocalFill.h"

#include "imaging/EditsPayload.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/core/MaskOps.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace derodedo {

namespace {

// Writes the document's whole list of skipped marks, so it must follow the change it is meant to
// store.
void saveVetoed(const ImageDoc& doc) {
    SessionStore::saveVetoedInOrder(doc.vetoed.get(), doc.width, doc.height, SessionStore::key(doc.url));
}

// Gives a document without hand marks empty full and display masks.
void ensureMasks(ImageDoc& doc) {
    if (doc.userMask) return;
    doc.userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(doc.width * doc.height), 0);
    doc.displayUser = std::vector<std::uint8_t>(static_cast<std::size_t>(doc.displayW * doc.displayH), 0);
}

// Short form for the log: 0.5 is printed as "0.5", where std::to_string would give "0.500000".
std::string floatText(float f) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(f));
    return b;
}

}  // namespace

// True means the answer was refused and the user told why; the caller must then change nothing. A
// repair running on another image doesn't stand in the way.
bool LiveHealFacet::refuseVerdictWhileRepairing(const ImageDoc& doc) {
    auto& s = self();
    if (!s.inpainting.get() || s.repairingDocID.get() != doc.id) return false;
    s.statusMessage = "Repairing " + doc.name() + "\u2014answer the ring when the repair finishes.";
    return true;
}

// Takes an answer for a mark that has none yet. The test on confirmed asks whether there is a
// value, so a mark already answered "repair it" (false) is turned away as well.
void LiveHealFacet::confirmSkipped(std::size_t index) {
    auto& s = self();
    auto doc = s.current();
    if (!doc || index >= doc->vetoed->size() || doc->vetoed.get()[index].confirmed) return;
    if (refuseVerdictWhileRepairing(*doc)) return;
    doc->vetoed.modify([&](auto& marks) { marks[index].confirmed = true; });
    doc->verdictsUnsent = true;
    // A repair of this mark that was undone may still wait on the redo stack. It becomes a plain
    // brush stroke with the same pixels: redoing it no longer touches the mark's answer or the
    // map.
    for (auto& e : doc->redoStack)
        if (auto* rm = std::get_if<ImageDoc::Undo::RepairMark>(&e); rm && rm->k == static_cast<std::int64_t>(index))
            e = ImageDoc::Undo::Stroke{1, rm->full, rm->display, rm->heal};
    saveVetoed(*doc);
    dlog("verifier: a skipped mark confirmed as picture on " + doc->name());
    // Zero covers several cases: no usable map, no joined marks, or too many joined pixels. In
    // each of them the answer itself stands.
    const auto n = eraseJoinedMarks(doc, doc->vetoed.get()[index]);
    s.statusMessage = n == 0 ? doc->name() + ": marked as not dust. It stays skipped."
                             : doc->name() + ": marked as not dust, with the marks joined to it. \u2318Z brings those back.";
    s.scheduleOverlayRefresh(__FILE__, __LINE__);
}

// Starts from the detected pixels near the skipped mark, follows them through touching pixels over
// the whole image, and sets them to erased (2) as one undoable stroke. Returns the number of
// pixels erased.
std::int64_t LiveHealFacet::eraseJoinedMarks(const DocRef& doc, const VetoedMark& mark) {
    auto& s = self();
    const std::int64_t W = doc->width, H = doc->height;
    auto map = doc->probMap();
    if (!map || static_cast<std::int64_t>(map->size()) != W * H || mark.box.size() != 4 || mark.px.empty()) {
        dlog("verifier: joined-mark erase skipped on " + doc->name() + ": no detection map, or the mark has no pixels");
        return 0;
    }
    constexpr int reach = 24;
    // The box holds inclusive left, top, right and bottom edges. It is widened by the reach and
    // clipped to the image: a box from x 10 to 30 in an image 1000 wide gives 0 to 54, so cw is
    // 55.
    const std::int64_t cx0 = std::max<std::int64_t>(0, mark.box[0] - reach), cx1 = std::min(W - 1, mark.box[2] + reach);
    const std::int64_t cy0 = std::max<std::int64_t>(0, mark.box[1] - reach), cy1 = std::min(H - 1, mark.box[3] + reach);
    if (cx1 < cx0 || cy1 < cy0) return 0;
    const int cw = static_cast<int>(cx1 - cx0 + 1), ch = static_cast<int>(cy1 - cy0 + 1);
    Inpainter::Mask grown(static_cast<std::size_t>(cw) * ch, 0);
    for (std::int32_t p : mark.px) {
        const std::int64_t x = p % W, y = p / W;
        if (p >= 0 && x >= cx0 && x <= cx1 && y >= cy0 && y <= cy1)
            grown[static_cast<std::size_t>((y - cy0) * cw + (x - cx0))] = 1;
    }
    // Growing the mark's own shape, not its box, decides what is near. Working on the crop avoids
    // a pass over the full image.
    grown = Inpainter::dilate(grown, cw, ch, reach);
    const float T = static_cast<float>(doc->threshold);
    const auto* user = doc->userMask && static_cast<std::int64_t>(doc->userMask->size()) == W * H ? &*doc->userMask
                                                                                                 : nullptr;
    // A pixel can be taken if it is above the threshold and has no hand mark. Brushed and erased
    // pixels both stop the spread, so the user's own strokes are kept.
    auto free = [&](std::int64_t i) { return (*map)[static_cast<std::size_t>(i)] > T && (!user || (*user)[i] == 0); };
    std::unordered_set<std::int64_t> set;
    std::vector<std::int64_t> stack;
    std::int64_t over = 0, brushed = 0;
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            if (!grown[static_cast<std::size_t>(r) * cw + c]) continue;
            const std::int64_t i = (cy0 + r) * W + (cx0 + c);
            if ((*map)[static_cast<std::size_t>(i)] > T) {
                // These two counts serve the log line below, which tells whether nothing was
                // detected nearby or it was all brushed or erased already.
                ++over;
                if (user && (*user)[i] != 0) ++brushed;
            }
            // Each free pixel within reach is a start, so a mark needn't touch the skipped one to
            // be joined to it. The insert result keeps a pixel from being stacked twice.
            if (free(i) && set.insert(i).second) stack.push_back(i);
        }
    if (set.empty()) {
        dlog("verifier: no marks joined to the skipped mark on " + doc->name() + " (box [" +
             std::to_string(mark.box[0]) + ", " + std::to_string(mark.box[1]) + ", " + std::to_string(mark.box[2]) +
             ", " + std::to_string(mark.box[3]) + "], " + std::to_string(mark.px.size()) + " px, threshold " +
             floatText(T) + ", " + std::to_string(over) + " px over it within " + std::to_string(reach) + " px, " +
             std::to_string(brushed) + " of them brushed)");
        return 0;
    }
    // The limit grows with the mark: 50 pixels allow 1000, while 15,000 would allow 300,000 and
    // are held to 200,000. It keeps a small answer from erasing a large connected area.
    const std::int64_t cap = std::min<std::int64_t>(20 * static_cast<std::int64_t>(mark.px.size()), 200000);
    while (!stack.empty()) {
        if (static_cast<std::int64_t>(set.size()) > cap) break;
        const std::int64_t i = stack.back();
        stack.pop_back();
        const std::int64_t x = i % W, y = i / W;
        // Spreads to all eight neighbours in image coordinates, so a long scratch is followed
        // beyond the crop it started in.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (!dx && !dy) continue;
                const std::int64_t X = x + dx, Y = y + dy;
                // Tested on x and y before the index is formed; otherwise a step off the right
                // edge would land on the next row.
                if (X < 0 || Y < 0 || X >= W || Y >= H) continue;
                const std::int64_t j = Y * W + X;
                if (free(j) && set.insert(j).second) stack.push_back(j);
            }
    }
    // Past the limit the set is incomplete, so nothing is erased rather than a part. No mask has
    // been changed up to here.
    if (static_cast<std::int64_t>(set.size()) > cap) {
        dlog("verifier: joined marks past the cap (" + std::to_string(cap) + " px) beside the skipped mark on " +
             doc->name() + "; none erased");
        return 0;
    }
    ensureMasks(*doc);
    auto& um = *doc->userMask;
    // Without a display mask of the expected size, the full mask alone is changed.
    auto* du = doc->displayUser &&
                       static_cast<std::int64_t>(doc->displayUser->size()) == doc->displayW * doc->displayH &&
                       doc->displayScale > 0
                   ? &*doc->displayUser
                   : nullptr;
    std::vector<std::int64_t> order(set.begin(), set.end());
    // A hash set has no useful order; sorting makes the undo record run through the image from top
    // to bottom.
    std::sort(order.begin(), order.end());
    ImageDoc::MaskBytes full, display;
    full.reserve(order.size());
    std::unordered_set<std::int64_t> seenDisplay;
    for (std::int64_t i : order) {
        // The old value must be noted before it is overwritten, as undo puts it back from here.
        full.push_back({i, um[static_cast<std::size_t>(i)]});
        um[static_cast<std::size_t>(i)] = 2;
        if (!du) continue;
        // Many full pixels fall on one display pixel. With a scale of 4 and a display width of
        // 500, x 10 and y 9 give column 2, row 2 and index 1002.
        const std::int64_t dx = (i % W) / doc->displayScale, dy = (i / W) / doc->displayScale;
        if (dx >= doc->displayW || dy >= doc->displayH) continue;
        const std::int64_t d = dy * doc->displayW + dx;
        // A display pixel is recorded once, with its value before this stroke. Recording it again
        // would store the 2 just written, and undo would leave it erased.
        if ((*du)[static_cast<std::size_t>(d)] == 2 || !seenDisplay.insert(d).second) continue;
        display.push_back({d, (*du)[static_cast<std::size_t>(d)]});
        (*du)[static_cast<std::size_t>(d)] = 2;
    }
    dlog("verifier: " + std::to_string(order.size()) + " px of marks joined to the skipped mark erased with it on " +
         doc->name());
    doc->hasEdits = true;
    // Also makes a second wave still running drop its finds, since they were made from the marks
    // before this.
    doc->maskVersion += 1;
    s.scheduleDetailOverlayRefresh();
    // The entry holds the erased pixels, not the answer: undo brings the marks back while the
    // skipped mark stays "not dust". resetSkippedAnswers takes back the answer.
    LocalFill::pushUndo(*doc, ImageDoc::UndoEntry{ImageDoc::Undo::Stroke{2, full, display, std::nullopt}});
    doc->editsCommitted = false;
    s.objectWillChange();
    s.persistMask(doc);
    maybeLiveHeal(doc, full, 2);
    return static_cast<std::int64_t>(order.size());
}

// Raises the map to the mark's own scores, lays a brush mark over it with a margin, and records
// both in one undo entry. Unlike confirmSkipped, it accepts a mark already answered "not dust", so
// that answer can be changed.
void LiveHealFacet::repairSkipped(std::size_t index) {
    auto& s = self();
    auto doc = s.current();
    if (!doc || index >= doc->vetoed->size()) return;
    const std::int64_t W = doc->width, H = doc->height;
    auto held = doc->probMap();
    if (!held || static_cast<std::int64_t>(held->size()) != W * H) return;
    if (refuseVerdictWhileRepairing(*doc)) return;
    // Must be asked before the map and mask change below; repairMarkCrop needs to know how the
    // repair stood before this answer.
    const bool wasCurrent = repairCurrentOrPromised(*doc);
    // An unanswered mark doesn't compare equal to false, so this stops just a repeated "repair
    // it".
    if (doc->vetoed.get()[index].confirmed == false) return;
    doc->vetoed.modify([&](auto& marks) { marks[index].confirmed = false; });
    const VetoedMark mark = doc->vetoed.get()[index];

    auto map = std::make_shared<std::vector<float>>(*held);
    std::vector<std::pair<std::int64_t, float>> prob;
    for (std::size_t j = 0; j < mark.px.size(); ++j) {
        const std::int64_t p = mark.px[j];
        // Scores are matched to pixels by position. A pixel without a score, or outside the image,
        // is left out of the map.
        if (p < 0 || p >= W * H || j >= mark.sc.size()) continue;
        // Scores are bytes: 204 becomes 0.8 before the conversion to the stored form.
        const float sc = EditsPayload::probAsStored(static_cast<float>(mark.sc[j]) / 255.0f);
        // The map is raised where it is lower, and the old value is kept for undo. Higher values
        // stay and need no record.
        if ((*map)[static_cast<std::size_t>(p)] < sc) {
            prob.push_back({p, (*map)[static_cast<std::size_t>(p)]});
            (*map)[static_cast<std::size_t>(p)] = sc;
        }
    }
    std::shared_ptr<const std::vector<float>> stored = map;
    doc->setProbMap(stored);

    ImageDoc::MaskBytes full, display;
    std::vector<std::int64_t> laid;
    // The bounds come from the pixels themselves. If none lies in the image, maxX stays at -1 and
    // no brush mark is laid.
    std::int64_t minX = W, maxX = -1, minY = H, maxY = -1;
    for (std::int32_t p : mark.px) {
        if (p < 0 || p >= W * H) continue;
        minX = std::min<std::int64_t>(minX, p % W), maxX = std::max<std::int64_t>(maxX, p % W);
        minY = std::min<std::int64_t>(minY, p / W), maxY = std::max<std::int64_t>(maxY, p / W);
    }
    if (maxX >= 0) {
        // A margin of 5 leaves room for growing by 4: pixels from x 100 to 102 give a crop from 95
        // to 107, and the grown mark fills 96 to 106 at most. At the image edge both are cut off.
        const std::int64_t x0 = std::max<std::int64_t>(0, minX - 5), x1 = std::min(W - 1, maxX + 5);
        const std::int64_t y0 = std::max<std::int64_t>(0, minY - 5), y1 = std::min(H - 1, maxY + 5);
        const int cw = static_cast<int>(x1 - x0 + 1), ch = static_cast<int>(y1 - y0 + 1);
        Inpainter::Mask crop(static_cast<std::size_t>(cw) * ch, 0);
        for (std::int32_t p : mark.px)
            if (p >= 0 && p < W * H) crop[static_cast<std::size_t>((p / W - y0) * cw + (p % W - x0))] = 1;
        crop = Inpainter::dilate(crop, cw, ch, 4);
        ensureMasks(*doc);
        auto& um = *doc->userMask;
        auto* du = doc->displayUser && doc->displayScale > 0 &&
                           static_cast<std::int64_t>(doc->displayUser->size()) == doc->displayW * doc->displayH
                       ? &*doc->displayUser
                       : nullptr;
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                if (!crop[static_cast<std::size_t>(r) * cw + c]) continue;
                const std::int64_t i = (y0 + r) * W + (x0 + c);
                // Earlier hand marks stay, erased ones included. Since just the untouched pixels
                // are recorded, undo can't remove an older stroke.
                if (um[static_cast<std::size_t>(i)] != 0) continue;
                full.push_back({i, 0});
                um[static_cast<std::size_t>(i)] = 1;
                laid.push_back(i);
                if (!du) continue;
                const std::int64_t dx = (x0 + c) / doc->displayScale, dy = (y0 + r) / doc->displayScale;
                if (dx >= doc->displayW || dy >= doc->displayH) continue;
                const std::int64_t d = dy * doc->displayW + dx;
                // Leaves older display marks alone, and also passes over a display pixel this loop
                // has already set, so it is recorded once.
                if ((*du)[static_cast<std::size_t>(d)] != 0) continue;
                display.push_back({d, 0});
                (*du)[static_cast<std::size_t>(d)] = 1;
            }
        if (!laid.empty()) {
            doc->hasEdits = true;
            s.persistMask(doc);
        }
    }
    // The rim is what growing added around the mark's own pixels. It is stored with the mark, so
    // this has to happen before saveVetoed below.
    std::unordered_set<std::int64_t> own(mark.px.begin(), mark.px.end());
    std::vector<std::int32_t> rim;
    for (std::int64_t i : laid)
        if (!own.contains(i)) rim.push_back(static_cast<std::int32_t>(i));
    doc->vetoed.modify([&](auto& marks) { marks[index].laidRim = rim; });
    // Pushed even when no pixel was laid, because the answer and perhaps the map have changed and
    // must be undone together.
    LocalFill::pushUndo(*doc, ImageDoc::UndoEntry{ImageDoc::Undo::RepairMark{static_cast<std::int64_t>(index), prob,
                                                                             full, display, std::nullopt}});
    doc->maskVersion += 1;
    doc->verdictsUnsent = true;
    s.buildDisplayProb(*doc);
    s.scheduleOverlayRefresh(__FILE__, __LINE__);
    s.detailTask.cancel();
    s.detailBuiltKey.clear();
    s.scheduleDetailOverlayRefresh();
    saveVetoed(*doc);
    saveRepairMarkProb(doc, stored);
    dlog("verifier: a skipped mark (" + std::to_string(mark.px.size()) + " px) put back by hand on " + doc->name() +
         ", " + std::to_string(laid.size()) + " px laid as a brush mark");
    // An image that already has a repair is brought up to date at once, if no repair is running.
    // Laid pixels need just their crop; with none laid, the pixels were hand-marked before, and
    // the full repair runs instead. In other cases the mark waits for the next Repair.
    if (doc->hasRepair.get() && s.canApply() && !s.inpainting.get()) {
        s.statusMessage = doc->name() + ": repairing the mark the second look skipped\u2026";
        if (!laid.empty())
            repairMarkCrop(doc, static_cast<std::int64_t>(index), laid, wasCurrent);
        else
            s.applyInpaint(true);
    } else {
        s.statusMessage = doc->name() + ": the skipped mark is marked for repair.";
    }
}

// Clears the "not dust" answers alone; marks answered "repair it" keep theirs. Detection marks
// erased along with an answer stay erased, as the masks aren't touched here.
void LiveHealFacet::resetSkippedAnswers() {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    std::int64_t count = 0;
    doc->vetoed.modify([&](auto& marks) {
        for (auto& m : marks)
            if (m.confirmed == true) {
                m.confirmed.reset();
                ++count;
            }
    });
    if (count == 0) return;
    saveVetoed(*doc);
    // The rings are drawn on the overlay, so it is switched on for the user to see what the
    // message speaks of.
    if (!s.showOverlay.get()) s.showOverlay = true;
    dlog("verifier: " + std::to_string(count) + " 'not dust' answer(s) taken back on " + doc->name());
    s.statusMessage = count == 1 ? doc->name() + ": 1 skipped mark is ringed again."
                                 : doc->name() + ": " + std::to_string(count) + " skipped marks are ringed again.";
    s.scheduleOverlayRefresh(__FILE__, __LINE__);
}

void LiveHealFacet::saveRepairMarkProb(const DocRef& doc, const std::shared_ptr<const std::vector<float>>& map) {
    auto& s = self();
    if (!doc || !map) return;
    // The image's one serial writer: a map of an answer, of its undo and of
    // a detection land in the order they were asked for.
    s.writeMap(doc, map);
}

}  // namespace derodedo
