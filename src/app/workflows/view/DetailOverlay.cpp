// The detail overlay: at high zoom on a large image, the marks of the
// visible region (plus a margin) drawn at about one cell per screen pixel,
// with the 256-cell tiles that changed since the last build.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace derodedo {

namespace {

// Builds the overlay image in turns between the main thread and background tasks.
// scheduleDetailOverlayRefresh decides on the main thread whether a build is needed and copies its
// input into a snapshot; a background task sorts the pixels into cells and paints them. The main
// thread then hands over the previous build's bytes, a second task finds the changed tiles, and a
// last main-thread step publishes everything together. Both main-thread steps check the ticket and
// the current image, so an outdated build is dropped.
constexpr std::int64_t kCellLimit = 32'000'000;
constexpr std::int64_t kTile = 256;

// Names a build's grid size and origin. Only builds with equal text have their cells in the same
// places and can be compared byte by byte.
std::string geometryText(std::int64_t cols, std::int64_t rows, std::int64_t x0, std::int64_t y0) {
    return std::to_string(cols) + "x" + std::to_string(rows) + "@" + std::to_string(x0) + "," + std::to_string(y0);
}

// Shared edges count as inside.
bool contains(const gfx::Rect& outer, const gfx::Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

}  // namespace

// Joins the inputs that change how the marks look. Seventeen significant digits tell any two
// different double values apart, so even the smallest move of the threshold gives a new key.
std::string OverlayFacet::detailKey(const ImageDoc& doc) const {
    const auto& s = self();
    char t[32];
    std::snprintf(t, sizeof t, "%.17g", doc.threshold);
    return doc.id + "|" + std::to_string(doc.maskVersion) + "|" + t + "|" +
           (s.showFenceSitters.get() ? "true" : "false") + "|" + std::to_string(s.overlayColorChoice.get());
}

// Finds how many image pixels share one cell along each side. A backing scale of 2 at 25% zoom
// gives f = 0.5 and k = 2. The test for f below 0.01 also keeps a zoom of 0 out of the division.
// The loop then coarsens cells until they fit kCellLimit: a region of 10000 × 8000 at k = 1 has 80
// million cells, at k = 2 only 20 million.
std::int64_t OverlayFacet::poolingFactor(double backingScale, double zoomPercent, std::int64_t regionW,
                                         std::int64_t regionH) {
    const double f = backingScale * zoomPercent / 100.0;
    std::int64_t k = f < 0.01 ? 100 : std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(1.0 / f)));
    while ((regionW / k) * (regionH / k) > kCellLimit) ++k;
    return k;
}

// No value means the two builds cannot be compared; an empty list means they were compared and are
// equal. Callers must keep the two apart.
std::optional<std::vector<gfx::Rect>> OverlayFacet::changedTiles(const std::vector<std::uint8_t>& before,
                                                                 const std::vector<std::uint8_t>& after,
                                                                 std::int64_t cols, std::int64_t rows) {
    if (before.size() != after.size() || after.size() != static_cast<std::size_t>(cols * rows * 4)) return std::nullopt;
    std::vector<gfx::Rect> out;
    for (std::int64_t ty = 0; ty * kTile < rows; ++ty)
        for (std::int64_t tx = 0; tx * kTile < cols; ++tx) {
            const std::int64_t x = tx * kTile, y = ty * kTile;
            // Tiles at the right and bottom are cut to what is left: 600 columns give widths of
            // 256, 256 and 88.
            const std::int64_t w = std::min(kTile, cols - x), h = std::min(kTile, rows - y);
            bool differs = false;
            // Compares the tile's own stretch of each row, four bytes to a cell, and stops at the
            // first row that differs.
            for (std::int64_t r = y; r < y + h && !differs; ++r) {
                const std::size_t at = static_cast<std::size_t>((r * cols + x) * 4);
                differs = std::memcmp(before.data() + at, after.data() + at, static_cast<std::size_t>(w * 4)) != 0;
            }
            if (differs)
                out.push_back({static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
                               static_cast<double>(h)});
        }
    return out;
}

// Bytes and key describe the same build and go together. An empty key matches no geometry text, so
// the next build is published without a list of changed tiles.
void OverlayFacet::forgetOverlayDiff() {
    auto& s = self();
    s.lastOverlayBytes.clear();
    s.lastOverlayKey.clear();
}

void OverlayFacet::clearDetailOverlay() {
    auto& s = self();
    // Cancelled first, so that a build still under way does not bring the overlay back after it is
    // removed.
    s.detailTask.cancel();
    if (s.detailOverlay.get()) s.detailOverlay = std::nullopt;
    forgetOverlayDiff();
}

void OverlayFacet::scheduleDetailOverlayRefresh() {
    auto& s = self();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // A call that is not admitted does no work here; the callback it leaves behind runs the whole
    // method again, with the state as it is by then.
    if (!s.detailKick.admit([weak] {
            if (auto st = weak.lock()) st->scheduleDetailOverlayRefresh();
        }))
        return;
    if (!s.showOverlay.get()) return forgetOverlayDiff();
    auto doc = s.current();
    if (!doc || doc->displayScale < 2 || doc->width < 1 || doc->height < 1) return clearDetailOverlay();
    auto prob = doc->probMap();
    if (!prob && !doc->userMask && doc->leveledPx.empty() && doc->orphanPx.empty()) return clearDetailOverlay();

    const gfx::Rect v = s.canvasViewport.get();
    if (v.width <= 0 || v.height <= 0) {
        if (s.detailOverlay.get()) s.detailOverlay = std::nullopt;
        return forgetOverlayDiff();
    }
    // Adds 30% of the view on each side, cut to the image. A view 1000 pixels wide at x = 2000 is
    // built from 1700 to 3300, so short pans stay within the built region and need no new build.
    const double gx = v.width * 0.3, gy = v.height * 0.3;
    const std::int64_t x0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(v.x - gx)));
    const std::int64_t y0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(v.y - gy)));
    const std::int64_t x1 = std::min(doc->width, static_cast<std::int64_t>(std::ceil(v.x + v.width + gx)));
    const std::int64_t y1 = std::min(doc->height, static_cast<std::int64_t>(std::ceil(v.y + v.height + gy)));
    const std::int64_t rw = x1 - x0, rh = y1 - y0;
    if (rw < 1 || rh < 1) return clearDetailOverlay();

    const double backing = s.ui().backingScale ? s.ui().backingScale() : 2.0;
    const std::int64_t k = poolingFactor(backing, s.zoomPercent.get(), rw, rh);
    const bool hasRepair = doc->hasRepair.get();
    // The pooling factor and the lengths of the pixel lists join the key, so a change in any of
    // them forces a rebuild even when the view has not moved.
    const std::string key = detailKey(*doc) + "|k" + std::to_string(k) + "|l" + std::to_string(doc->leveledPx.size()) +
                            "|o" + std::to_string(doc->orphanPx.size()) + "|q" + std::to_string(doc->quietPx.size()) +
                            "|c" + std::to_string(doc->bridgedPixels.size() + doc->absorbedPixels.size());
    // Both must hold: the built region still covers the bare view, without the margin, and the
    // marks and zoom are those it was built from.
    if (s.detailOverlay.get() && contains(s.detailOverlay.get()->rect, v) && s.detailBuiltKey == key) return;
    if (s.detailBuiltKey != key)
        dlog("detailrebuild: " + std::string(s.detailBuiltKey.empty() ? "forced" : "marks or zoom changed") +
             ", pool " + std::to_string(k));

    // Holds all the background task needs, filled on the main thread, so the task does not reach
    // into the live document while the user edits it.
    struct Snapshot {
        std::string id, key;
        std::int64_t x0, y0, w, h, k, cols, rows, width;
        ImageDoc::ProbMap prob;
        std::optional<std::vector<std::uint8_t>> user;
        float threshold;
        std::optional<float> fenceBelow;
        Colors colors;
        std::vector<std::int64_t> leveled, orphans, quiet, reach;
    };
    auto snap = std::make_shared<Snapshot>();
    snap->id = doc->id;
    snap->key = key;
    snap->x0 = x0;
    snap->y0 = y0;
    snap->w = rw;
    snap->h = rh;
    snap->k = k;
    // Rounded up, so that pixels left over at the right and bottom edge get a cell: 1001 pixels at
    // k = 2 make 501 columns.
    snap->cols = (rw + k - 1) / k;
    snap->rows = (rh + k - 1) / k;
    snap->width = doc->width;
    snap->prob = prob;
    snap->user = doc->userMask;
    snap->threshold = static_cast<float>(doc->threshold);
    // The lower bound of the fence band is 0.35 of the threshold, kept between 0.02 and 0.1: a
    // threshold of 0.2 gives 0.07, and 0.5 gives 0.1 instead of 0.175. Without a value no fence
    // cells are marked.
    if (s.showFenceSitters.get())
        snap->fenceBelow = static_cast<float>(std::min(0.1, std::max(0.02, 0.35 * doc->threshold)));
    snap->colors = overlayColors(doc.get());
    snap->leveled.assign(doc->leveledPx.begin(), doc->leveledPx.end());
    if (hasRepair) snap->orphans = doc->orphanPx;
    snap->quiet.assign(doc->quietPx.begin(), doc->quietPx.end());
    if (hasRepair) {
        auto reach = doc->drawnReach();
        snap->reach.assign(reach.begin(), reach.end());
    }

    auto ticket = s.detailTask.start();
    std::weak_ptr<AppState> weakState = s.weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [snap, ticket, weakState] {
        const auto t0 = std::chrono::steady_clock::now();
        const std::int64_t cols = snap->cols, rows = snap->rows, K = snap->k;
        const std::size_t cells = static_cast<std::size_t>(cols * rows);
        std::vector<std::uint8_t> marks(cells, 0), fence(cells, 0), orphans(cells, 0), quiet(cells, 0),
            reach(cells, 0);
        // The loops below index by full image rows, so a map that ends before the region's last
        // row is treated as absent instead of being read past its end. The user mask gets the same
        // test.
        const float* prob = snap->prob && static_cast<std::int64_t>(snap->prob->size()) >= snap->width * (snap->y0 + snap->h)
                                ? snap->prob->data()
                                : nullptr;
        const std::uint8_t* user =
            snap->user && static_cast<std::int64_t>(snap->user->size()) >= snap->width * (snap->y0 + snap->h)
                ? snap->user->data()
                : nullptr;
        // Maps an image pixel to its cell, and holds only for pixels inside the region. With x0 =
        // 100 and K = 4, x = 107 falls in column 1.
        auto cellAt = [&](std::int64_t x, std::int64_t y) {
            return static_cast<std::size_t>(((y - snap->y0) / K) * cols + (x - snap->x0) / K);
        };
        auto byte = [&](std::int64_t p) -> std::uint8_t {
            return user && p >= 0 && p < static_cast<std::int64_t>(snap->user->size()) ? user[p] : 0;
        };
        for (std::int64_t y = snap->y0; y < snap->y0 + snap->h; ++y) {
            // Looking at the ticket every 64 rows lets an outdated build stop early at little
            // cost.
            if ((y - snap->y0) % 64 == 0 && ticket.cancelled()) return;
            const std::int64_t row = y * snap->width;
            for (std::int64_t x = snap->x0; x < snap->x0 + snap->w; ++x) {
                const std::int64_t p = row + x;
                const std::uint8_t u = user ? user[p] : 0;
                // The user mask outranks the probability: 2 keeps the pixel out of both marks and
                // fence, 1 marks it at any probability, and 0 leaves it to the threshold. A single
                // marked pixel fills its cell, so thin marks survive pooling.
                if (u == 2) continue;
                const float v = prob ? prob[p] : 0.0f;
                if (u == 1 || v > snap->threshold)
                    marks[cellAt(x, y)] = 1;
                else if (snap->fenceBelow && v > *snap->fenceBelow)
                    fence[cellAt(x, y)] = 1;
            }
        }
        // Splits a pixel index into column and row and tests it against the region. Negative
        // indexes go first, because their remainder would be no valid column. x and y are set even
        // when the answer is false, so they count only after true.
        auto inRegion = [&](std::int64_t p, std::int64_t& x, std::int64_t& y) {
            if (p < 0) return false;
            x = p % snap->width;
            y = p / snap->width;
            return x >= snap->x0 && y >= snap->y0 && x < snap->x0 + snap->w && y < snap->y0 + snap->h;
        };
        std::int64_t x = 0, y = 0;
        for (auto p : snap->leveled)
            if (byte(p) != 2 && inRegion(p, x, y)) marks[cellAt(x, y)] = 1;
        for (auto p : snap->orphans)
            if (inRegion(p, x, y)) orphans[cellAt(x, y)] = 1;
        // Quiet pixels need a user mask value of 0, whereas the leveled and reach lists give way
        // only to a 2.
        for (auto p : snap->quiet)
            if (byte(p) == 0 && inRegion(p, x, y)) quiet[cellAt(x, y)] = 1;
        for (auto p : snap->reach)
            if (byte(p) != 2 && inRegion(p, x, y)) reach[cellAt(x, y)] = 1;
        if (ticket.cancelled()) return;

        auto bytes = std::make_shared<std::vector<std::uint8_t>>(cells * 4, 0);
        auto put = [&](std::size_t i, const RGB& c, std::uint8_t a) {
            std::uint8_t* q = bytes->data() + i * 4;
            q[0] = c.r;
            q[1] = c.g;
            q[2] = c.b;
            q[3] = a;
        };
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < cols; ++c) {
                const std::size_t i = static_cast<std::size_t>(r * cols + c);
                // The order of the branches is the order of precedence: a cell that is both marked
                // and quiet is drawn as marked, and orphans show only where nothing else does.
                if (marks[i]) {
                    put(i, snap->colors.mask, 180);
                } else if (quiet[i]) {
                    // A quiet cell with quiet neighbours on all four sides is painted faintly, the
                    // rest strongly, which draws an outline. The row and column tests come first
                    // so that no neighbour outside the grid is read; cells on the grid's edge
                    // therefore count as outline.
                    const bool inner = r > 0 && c > 0 && r < rows - 1 && c < cols - 1 && quiet[i - 1] && quiet[i + 1] &&
                                       quiet[i - static_cast<std::size_t>(cols)] &&
                                       quiet[i + static_cast<std::size_t>(cols)];
                    put(i, snap->colors.mask, inner ? 60 : 220);
                } else if (reach[i]) {
                    put(i, snap->colors.mask, 110);
                } else if (fence[i]) {
                    put(i, snap->colors.fence, 130);
                } else if (orphans[i]) {
                    put(i, orphanColor, 200);
                }
            }
        auto image = ScanImage::makeCGImage(*bytes, static_cast<std::size_t>(cols), static_cast<std::size_t>(rows));
        if (!image || ticket.cancelled()) return;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms > 40)
            dlog("detail overlay: " + std::to_string(snap->w) + "x" + std::to_string(snap->h) + " region, " +
                 std::to_string(cols) + "x" + std::to_string(rows) + " cells, pool " + std::to_string(K) + " in " +
                 std::to_string(static_cast<long>(ms)) + " ms");

        // The previous build's bytes live on the main thread: fetch them,
        // compare off it, publish on it.
        mainloop::post([weakState, ticket, snap, image, bytes] {
            auto st = weakState.lock();
            if (!st || !st->detailTask.holds(ticket) || st->currentID.get() != snap->id) return;
            // Moved out instead of copied, then cleared to leave a definite empty state. A build
            // that gets here before this one publishes finds no key and skips the comparison.
            auto before = std::make_shared<std::vector<std::uint8_t>>(std::move(st->lastOverlayBytes));
            std::string beforeKey = std::move(st->lastOverlayKey);
            st->lastOverlayBytes.clear();
            st->lastOverlayKey.clear();
            const std::string geometry = geometryText(snap->cols, snap->rows, snap->x0, snap->y0);
            dispatch::async(dispatch::Priority::userInitiated, [weakState, ticket, snap, image, bytes, before,
                                                                beforeKey, geometry] {
                std::optional<std::vector<gfx::Rect>> changed;
                // With another geometry the result stays without a value, which stands for not
                // known, not for nothing changed.
                if (beforeKey == geometry) changed = changedTiles(*before, *bytes, snap->cols, snap->rows);
                mainloop::post([weakState, ticket, snap, image, bytes, changed, geometry] {
                    auto st = weakState.lock();
                    // Checked again, because a newer build or another image may have come in
                    // during the comparison.
                    if (!st || !st->detailTask.holds(ticket) || st->currentID.get() != snap->id) return;
                    // Set only on publishing, so a build dropped on the way leaves the old key and
                    // the next refresh still sees that work is due.
                    st->detailBuiltKey = snap->key;
                    st->lastOverlayBytes = std::move(*bytes);
                    st->lastOverlayKey = geometry;
                    if (changed) {
                        // Rounded up like the tile loops: 600 × 300 cells make 3 × 2 = 6 tiles.
                        const std::int64_t tiles = ((snap->cols + kTile - 1) / kTile) * ((snap->rows + kTile - 1) / kTile);
                        dlog("detail overlay: " + std::to_string(changed->size()) + " of " + std::to_string(tiles) +
                             " tiles changed");
                    }
                    // In image pixels, not cells; the next refresh tests the view against this
                    // rectangle. The changed tiles beside it are in cells.
                    gfx::Rect region{static_cast<double>(snap->x0), static_cast<double>(snap->y0),
                                     static_cast<double>(snap->w), static_cast<double>(snap->h)};
                    st->detailOverlay = DetailOverlay{image, region, changed};
                });
            });
        });
    });
}

}  // namespace derodedo
