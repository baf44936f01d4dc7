// The touch-up ledger: hand fixes of repaired pixels kept per image so a
// fresh fill gets them back, with what each fix displaced so undo brings
// back the earlier hand fix rather than the plain fill.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "repair/core/TouchUps.h"

#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <unordered_map>

namespace derodedo {

// Patches laid by applyPixelPatch can be entered by recordTouchUps in two maps, one per bit depth,
// from pixel index to the latest hand-fixed colour, and in a list of records of the colours they
// covered. removeTouchUps walks this back and finds the record by the patch's shape, so a patch
// has to be removed with the contents it was recorded with. relayTouchUps lays a ledger over a new
// fill, and validateRestoredLedger drops one made for another image size. stamps stands apart: it
// turns a set of pixels into circles.
std::vector<std::int64_t> RepairFacet::ledgerShape(const RepairPixelPatch& patch) {
    std::int64_t first = -1, last = -1;
    if (!patch.p8.empty()) {
        first = patch.p8.front().index;
        last = patch.p8.back().index;
    } else if (!patch.p16.empty()) {
        first = patch.p16.front().index;
        last = patch.p16.back().index;
    }
    // Two counts and the end indices stand in for the whole patch, so comparing shapes stays
    // cheap. An 8-bit patch of pixels 40, 41, 57 gives {3, 0, 40, 57}; an empty patch gives {0, 0,
    // -1, -1}.
    return {static_cast<std::int64_t>(patch.p8.size()), static_cast<std::int64_t>(patch.p16.size()), first, last};
}

// Indices run row by row: at width 100, index 1205 is x 5, y 12. Negative indices are passed over,
// and a patch with no others has no bounds.
std::optional<gfx::Rect> RepairFacet::patchBounds(const RepairPixelPatch& patch, std::int64_t width) {
    if (patch.isEmpty() || width < 1) return std::nullopt;
    std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    auto take = [&](std::int64_t i) {
        if (i < 0) return;
        const std::int64_t x = i % width, y = i / width;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    };
    for (const auto& e : patch.p8) take(e.index);
    for (const auto& e : patch.p16) take(e.index);
    if (x1 < x0) return std::nullopt;
    // Both corners are inclusive, hence the + 1: columns 5 to 7 make a width of 3.
    return gfx::Rect{static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(x1 - x0 + 1),
                     static_cast<double>(y1 - y0 + 1)};
}

// The displaced colours are read before the maps are overwritten, or the record would hold the new
// fix instead of the earlier one. A record is pushed even when nothing was displaced, so each
// recorded patch has its own to be found by.
void RepairFacet::recordTouchUps(const DocRef& doc, const RepairPixelPatch& patch) {
    ImageDoc::LedgerDisplaced record;
    record.shape = ledgerShape(patch);
    for (const auto& e : patch.p8)
        if (auto it = doc->liveTouch8.find(e.index); it != doc->liveTouch8.end())
            record.d8.push_back({e.index, it->second[0], it->second[1], it->second[2]});
    for (const auto& e : patch.p16)
        if (auto it = doc->liveTouch16.find(e.index); it != doc->liveTouch16.end())
            record.d16.push_back({e.index, it->second[0], it->second[1], it->second[2]});
    doc->ledgerDisplaced.push_back(std::move(record));
    // The oldest records go first. Undoing a patch whose record is gone takes its pixels out of
    // the ledger altogether.
    if (doc->ledgerDisplaced.size() > displacedLimit)
        doc->ledgerDisplaced.erase(doc->ledgerDisplaced.begin(),
                                   doc->ledgerDisplaced.end() - static_cast<std::ptrdiff_t>(displacedLimit));
    for (const auto& e : patch.p8) doc->liveTouch8[e.index] = {e.r, e.g, e.b};
    for (const auto& e : patch.p16) doc->liveTouch16[e.index] = {e.r, e.g, e.b};
    self().persistLedger(doc);
}

void RepairFacet::removeTouchUps(const DocRef& doc, const RepairPixelPatch& patch) {
    const auto shape = ledgerShape(patch);
    std::unordered_map<std::int64_t, ImageDoc::RGB8> back8;
    std::unordered_map<std::int64_t, ImageDoc::RGB16> back16;
    // Searched from the newest, since the same pixels may have been fixed several times with equal
    // shapes and undo takes back the latest.
    for (auto it = doc->ledgerDisplaced.rbegin(); it != doc->ledgerDisplaced.rend(); ++it)
        if (it->shape == shape) {
            for (const auto& e : it->d8) back8[e.index] = {e.r, e.g, e.b};
            for (const auto& e : it->d16) back16[e.index] = {e.r, e.g, e.b};
            // base() of a reverse iterator points one past its element, so next(it).base() is the
            // element itself. The erase spoils the iterators, so the loop has to end here.
            doc->ledgerDisplaced.erase(std::next(it).base());
            break;
        }
    std::int64_t restored = 0;
    for (const auto& e : patch.p8) {
        if (auto b = back8.find(e.index); b != back8.end()) {
            doc->liveTouch8[e.index] = b->second;
            ++restored;
        } else {
            doc->liveTouch8.erase(e.index);
        }
    }
    for (const auto& e : patch.p16) {
        if (auto b = back16.find(e.index); b != back16.end())
            doc->liveTouch16[e.index] = b->second;
        else
            doc->liveTouch16.erase(e.index);
    }
    if (restored > 0)
        dlog("undo: " + std::to_string(restored) + " px go back to an earlier hand edit in the touch-up ledger");
    self().persistLedger(doc);
}

// Returns the patch that would put the covered pixels back, or nothing, with the image unchanged,
// when there is no cleaned image or the patch can't be laid. Undo passes false for recordInLedger,
// so that pixels put back are not entered as new hand fixes; redo passes true.
std::optional<RepairPixelPatch> RepairFacet::applyPixelPatch(const DocRef& doc, const RepairPixelPatch& patch,
                                                             bool recordInLedger) {
    auto& s = self();
    auto cleaned = doc->ensureCleaned();
    if (!cleaned) return std::nullopt;
    auto laid = RepairPatch::composite(cleaned, patch);
    if (!laid) return std::nullopt;
    doc->cleanedImage = laid->image;
    doc->markRepairChanged();
    s.scheduleRepairFlush(doc);
    if (auto rect = patchBounds(patch, doc->width)) s.noteCleanedDirty(*rect, doc->id);
    bump(s.cleanedTick);
    s.scheduleAdjustedRefresh(__FILE__, __LINE__);
    if (recordInLedger) recordTouchUps(doc, patch);
    doc->repairEpoch += 1;
    return laid->undo;
}

void RepairFacet::relayTouchUps(const RepairPixelPatch& patch, std::int64_t ledgerW, std::int64_t ledgerH,
                                std::vector<std::uint8_t>& into, std::vector<std::uint16_t>* out16, int width,
                                int height, const std::string& context) {
    if (patch.isEmpty()) return;
    // Pixel indices only mean the same place at the same size: index 1205 is row 12 at width 100
    // but row 6 at width 200. A ledger width of 0 skips this check.
    if (ledgerW != 0 && !(ledgerW == width && ledgerH == height)) {
        dlog("relay (" + context + "): ledger " + std::to_string(ledgerW) + "x" + std::to_string(ledgerH) +
             " vs frame " + std::to_string(width) + "x" + std::to_string(height) + "\u2014skipped");
        return;
    }
    const std::int64_t count = Inpainter::layTouchUps(patch, into, out16, width, height);
    if (count >= 1) dlog("relay (" + context + "): " + std::to_string(count) + " touch-up px re-laid on the fresh fill");
}

void RepairFacet::validateRestoredLedger(const DocRef& doc) {
    if (doc->ledgerW == 0 && doc->ledgerH == 0) return;
    // An unknown size proves no mismatch, so the ledger is kept and no check is made.
    if (doc->width <= 0 || doc->height <= 0) {
        dlog("ledger: " + doc->name() + " size not known yet\u2014ledger check deferred");
        return;
    }
    if (doc->ledgerW == doc->width && doc->ledgerH == doc->height) return;
    dlog("ledger: " + doc->name() + " dims " + std::to_string(doc->ledgerW) + "\u00d7" + std::to_string(doc->ledgerH) +
         " \u2260 file " + std::to_string(doc->width) + "\u00d7" + std::to_string(doc->height) +
         "\u2014dropping stale ledger");
    doc->clearTouchUps();
    doc->pendingLedgerRebuild = false;
    doc->pendingReheal = false;
    self().persistLedger(doc);
}

// Flood-fills the pixels into groups joined by their sides, not corners, and gives each a circle
// at the centre of its bounding box with the area of the group. Nine pixels in a 3 by 3 block get
// a radius of about 1.69; a lone pixel would get 0.56 and is raised to 1.5.
Stamps RepairFacet::stamps(const std::vector<std::int64_t>& covering, std::int64_t width) {
    Stamps out;
    if (covering.empty() || width < 1) return out;
    std::unordered_set<std::int64_t> in(covering.begin(), covering.end()), seen;
    std::vector<std::int64_t> stack;
    for (auto start : covering) {
        if (seen.contains(start)) continue;
        seen.insert(start);
        stack.assign(1, start);
        std::int64_t n = 0, x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        while (!stack.empty()) {
            const auto p = stack.back();
            stack.pop_back();
            const std::int64_t x = p % width, y = p / width;
            ++n;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            const std::int64_t next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (const auto& q : next) {
                // Without the column check the right neighbour of the last pixel in a row would be
                // the first pixel of the next row. No height is needed, as the set lookup rejects
                // rows below the covering.
                if (q[0] < 0 || q[0] >= width || q[1] < 0) continue;
                const std::int64_t k = q[1] * width + q[0];
                if (in.contains(k) && !seen.contains(k)) {
                    // Marked when pushed, not when popped, so a pixel reached from two sides is
                    // counted once.
                    seen.insert(k);
                    stack.push_back(k);
                }
            }
        }
        out.push_back(Stamp{Point{(x0 + x1) / 2.0, (y0 + y1) / 2.0},
                            std::max(1.5, std::sqrt(static_cast<double>(n) / M_PI))});
        if (out.size() >= 400) break;
    }
    return out;
}

}  // namespace derodedo
