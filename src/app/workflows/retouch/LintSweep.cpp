// The Dedu Rariv sweep of a circled patch: the loop's box and region, the
// size limits, the source pixels, the optional local model vote, the speck
// search (one call or tiles on the pool), stale results, the sweep record
// and the queue of loops finished meanwhile.

#include "app/state/AppState.h"

#include "detection/DetectionEngine.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace derodedo {

namespace {

// Searches the patch inside a drawn loop for specks without blocking the main thread. The stroke
// is first measured and held against the size limits, then drawn into a byte map of its box,
// paired with source pixels and given a generation and a cancel ticket. The search runs on the
// pool, in one call or over tiles, after an optional model vote, and posts its result back to the
// main loop. There the result is dropped if its generation is out of date; otherwise it is
// recorded and passed to applyLint. One shared Sweep object carries the data all the way, and
// loops that wait in the queue start one at a time as sweeps end.
constexpr int kMargin = 40;
// Both limits apply to the box around the stroke with its margin, in millions of pixels, not to
// the circled area: above the first the user is asked, above the second the sweep is refused.
constexpr double kConfirmMP = 24, kRefuseMP = 64;
// Neighbouring tiles share 1536 - 1488 = 48 pixels, so a speck up to 48 pixels wide that crosses a
// seam still lies whole in one of them.
constexpr int kTile = 1536, kTileStep = 1488;
constexpr std::int64_t kOneTileArea = static_cast<std::int64_t>(kTile) * kTile;
constexpr std::size_t kRecordStamps = 400, kRecordPixels = 400'000;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundAway(double r) { return static_cast<int>(std::lround(r)); }

// Text beyond 255 characters is cut off. The arguments pass through C varargs unchecked, so each
// must have exactly the type its format asks for; callers cast 64-bit counts to int for %d.
std::string fmt(const char* f, auto... v) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, v...);
    return buf;
}

// Counts the processors this thread may run on, which can be fewer than the machine has. If the
// query fails the answer is 1.
int activeProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// Bresenham between two points, every point clamped into the box.
void line(std::vector<std::uint8_t>& region, int cw, int ch, int ax, int ay, int bx, int by) {
    const int dx = std::abs(bx - ax), dy = std::abs(by - ay);
    const int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    int err = dx - dy, x = ax, y = ay;
    while (true) {
        // Only the written position is clamped; x and y run on unclamped, so the slope holds and
        // the loop still reaches its end point. The box must be at least 1 by 1, which lintRegion
        // checks first.
        region[static_cast<std::size_t>(std::clamp(y, 0, ch - 1)) * cw + std::clamp(x, 0, cw - 1)] = 1;
        if (x == bx && y == by) break;
        // Taken once for both tests, because the first one changes err. From (0,0) to (3,1), err
        // starts at 2 and the points are (0,0), (1,0), (2,1) and (3,1); the middle step moves both
        // ways at once.
        const int e = 2 * err;
        if (e >= -dy) err -= dy, x += sx;
        if (e <= dx) err += dx, y += sy;
    }
}

}  // namespace

// Everything one sweep carries from its start to its result.
struct BrushFacet::Sweep {
    // Compared with lintEpoch to tell whether this sweep still counts.
    std::int64_t generation = 0;
    std::string docID, docName;
    Stamps stamps;
    // The box in image pixels. The region below has one byte for each of its cw * ch pixels, row
    // by row, with 1 for inside.
    int x0 = 0, y0 = 0, cw = 0, ch = 0;
    std::vector<std::uint8_t> region;
    std::int64_t area = 0;
    bool fromCleaned = false;
    std::int64_t imageWidth = 0;
    bool askModel = false;
    bool singleTarget = false;
    // The source: the scan's own bytes, or a private crop of the repaired side.
    std::shared_ptr<const std::vector<std::uint8_t>> source;
    // Row length of the source in pixels, and where the box begins in it: x0, y0 in the whole
    // scan, 0, 0 in a crop.
    int srcW = 0, baseX = 0, baseY = 0;
    // Inputs of the vote, taken on the main thread.
    std::shared_ptr<DetectionEngine> film;
    int kind = 1;
    bool cameraScan = false, slide = false;
    gfx::ColorSpaceRef space;
    ImageDoc::ProbMap globalMap;
    std::int64_t imageHeight = 0;
    std::vector<LintTile> tiles;
    int width = 1;
    // The workers hold copies of this ticket and ask it whether to go on.
    TaskHandle::Ticket ticket;
    // One per sweep: the tiles share it, and it is read once after the search.
    LintRoller::Sweep engineSweep;
};

// The area below which a loop may count as aimed at one mark. A stored integer comes first, then
// stored text, then the environment, then 4000; text that does not parse falls through to the next
// source.
std::int64_t BrushFacet::lintSingleMax() const {
    const auto& store = prefs().store();
    if (auto v = store.storedInteger("DERODEDO_LINTSINGLEMAX")) return *v;
    if (auto t = store.text("DERODEDO_LINTSINGLEMAX"))
        if (auto v = LintRoller::parseInteger(*t)) return *v;
    if (const char* env = std::getenv("DERODEDO_LINTSINGLEMAX"))
        if (auto v = LintRoller::parseInteger(env)) return *v;
    return 4000;
}

// Draws the stroke as discs joined by lines, closes it, and fills what it encloses. Positions are
// moved into box coordinates, and parts outside the box are cut off or pressed to its edge.
std::vector<std::uint8_t> BrushFacet::lintRegion(const Stamps& stamps, int x0, int y0, int cw, int ch) {
    std::vector<std::uint8_t> region(static_cast<std::size_t>(cw) * ch, 0);
    if (cw < 1 || ch < 1) return region;
    // Eight or more stamps are treated as a drawn outline, with thin discs of radius 2 whatever
    // the brush size. Fewer keep their own radius, at least 2, so a single click with radius 12
    // covers a disc of 12.
    const bool many = stamps.size() >= 8;
    for (const auto& st : stamps) {
        const int d = many ? 2 : std::max(2, roundAway(st.r));
        const int x = static_cast<int>(st.p.x) - x0, y = static_cast<int>(st.p.y) - y0;
        for (int row = std::max(0, y - d); row <= std::min(ch - 1, y + d); ++row)
            for (int col = std::max(0, x - d); col <= std::min(cw - 1, x + d); ++col)
                if ((col - x) * (col - x) + (row - y) * (row - y) <= d * d)
                    region[static_cast<std::size_t>(row) * cw + col] = 1;
    }
    std::vector<std::pair<int, int>> pts;
    for (const auto& st : stamps) pts.push_back({static_cast<int>(st.p.x) - x0, static_cast<int>(st.p.y) - y0});
    // Back to the start, so that the outline is closed and there is something to fill. Two points
    // stay a plain line.
    if (pts.size() >= 3) pts.push_back(pts.front());
    for (std::size_t i = 1; i < pts.size(); ++i)
        line(region, cw, ch, pts[i - 1].first, pts[i - 1].second, pts[i].first, pts[i].second);
    // Whatever the outline encloses is inside.
    LintRoller::fillHoles(region, cw, ch);
    return region;
}

// Splits a large box into overlapping tiles, row by row, and leaves out those the region does not
// touch.
std::vector<BrushFacet::LintTile> BrushFacet::lintTiles(int cw, int ch, std::span<const std::uint8_t> region) {
    if (cw < 1 || ch < 1) return {};
    // The test is on area, not on sides: a box of 4000 by 500 is 2,000,000 pixels, under the
    // 2,359,296 of one tile, and stays whole.
    if (static_cast<std::int64_t>(cw) * ch <= kOneTileArea) return {{0, 0, cw, ch}};
    auto holdsRegion = [&](const LintTile& t) {
        for (int y = t.y; y < t.y + t.h; ++y) {
            const auto* row = region.data() + static_cast<std::size_t>(y) * cw;
            if (std::any_of(row + t.x, row + t.x + t.w, [](std::uint8_t f) { return f != 0; })) return true;
        }
        return false;
    };
    std::vector<LintTile> tiles;
    // The loops end after the tile that reaches the edge, and that tile may be smaller. A width of
    // 3000 gives tiles at 0 (1536 wide) and 1488 (1512 wide).
    for (int y = 0;; y += kTileStep) {
        const int h = std::min(kTile, ch - y);
        for (int x = 0;; x += kTileStep) {
            const LintTile t{x, y, std::min(kTile, cw - x), h};
            if (holdsRegion(t)) tiles.push_back(t);
            if (x + t.w >= cw) break;
        }
        if (y + h >= ch) break;
    }
    return tiles;
}

// Searches one tile. Region and vote are cut down to the tile's own rows, while the pixels stay in
// place and are reached through the shifted base, so found indices refer to the whole source and
// need no shift when tiles are merged. The index comes back with the result to name its slot.
std::pair<std::size_t, std::optional<LintRoller::Found>> BrushFacet::lintTileSearch(
    std::size_t index, const LintTile& tile, std::span<const std::uint8_t> rgba, int srcW, int baseX, int baseY,
    int cw, std::span<const std::uint8_t> sealed, const std::vector<float>* modelVote,
    const LintRoller::ShouldContinue& shouldContinue, LintRoller::Sweep* sweep) {
    // Asked before any copying, so a canceled sweep does not pay for the buffers.
    if (shouldContinue && !shouldContinue()) return {index, std::nullopt};
    std::vector<std::uint8_t> region(static_cast<std::size_t>(tile.w) * tile.h);
    std::optional<std::vector<float>> vote;
    if (modelVote) vote.emplace(region.size());
    for (int i = 0; i < tile.h; ++i) {
        const std::size_t from = static_cast<std::size_t>(tile.y + i) * cw + tile.x;
        std::copy_n(sealed.begin() + static_cast<std::ptrdiff_t>(from), tile.w,
                    region.begin() + static_cast<std::ptrdiff_t>(i) * tile.w);
        if (vote)
            std::copy_n(modelVote->begin() + static_cast<std::ptrdiff_t>(from), tile.w,
                        vote->begin() + static_cast<std::ptrdiff_t>(i) * tile.w);
    }
    return {index,
            LintRoller::find(rgba, srcW, baseX + tile.x, baseY + tile.y, tile.w, tile.h, region,
                             {.prob = vote ? &*vote : nullptr, .shouldContinue = shouldContinue, .sweep = sweep})};
}

// Measures the stroke's box and decides whether to sweep at once, ask first or refuse.
void BrushFacet::lintResolve(const Stamps& stamps, bool askModel) {
    auto& s = self();
    auto doc = s.current();
    if (!doc || !doc->scan || stamps.empty()) return;
    std::vector<ViewFacet::Stamp> seen;
    for (const auto& st : stamps) seen.push_back({st.p, st.r});
    s.noteExamined(seen);
    const int W = static_cast<int>(doc->width), H = static_cast<int>(doc->height);
    int minX = W, minY = H, maxX = 0, maxY = 0;
    for (const auto& st : stamps) {
        const int x = static_cast<int>(st.p.x), y = static_cast<int>(st.p.y), r = roundAway(st.r);
        minX = std::min(minX, x - r), maxX = std::max(maxX, x + r);
        minY = std::min(minY, y - r), maxY = std::max(maxY, y + r);
    }
    // The margin is added outside the stamp radius and then cut at the image edge. A stamp at x =
    // 100 with radius 10 gives 50 to 150, so cw is 101.
    const int x0 = std::max(0, minX - kMargin), x1 = std::min(maxX + kMargin, W - 1);
    const int y0 = std::max(0, minY - kMargin), y1 = std::min(maxY + kMargin, H - 1);
    // Each side needs at least 10 pixels. This also catches a stroke wholly off the image, whose
    // box comes out inverted.
    if (!(x0 + 8 < x1 && y0 + 8 < y1)) return;
    const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    const double mp = static_cast<double>(cw) * ch / 1e6;
    if (mp > kRefuseMP) {
        s.statusMessage = "Dedu Rariv: that area is too big\u2014circle a smaller patch (or run Detect).";
        bump(s.lintDoneTick);
        return;
    }
    // The answer to the alert can come much later, so only weak references are kept, and the sweep
    // starts only if the same image is still current and has its scan.
    auto go = [weak = std::weak_ptr<AppState>(s.shared_from_this()), docRef = std::weak_ptr<ImageDoc>(doc), stamps,
               askModel, x0, y0, cw, ch] {
        auto st = weak.lock();
        auto d = docRef.lock();
        if (!st || !d || st->current() != d || !d->scan) return;
        auto sweep = std::make_shared<Sweep>();
        sweep->stamps = stamps;
        sweep->x0 = x0, sweep->y0 = y0, sweep->cw = cw, sweep->ch = ch;
        sweep->askModel = askModel;
        st->startSweep(d, sweep);
    };
    if (mp > kConfirmMP) {
        // Whole megapixels, rounded down: 30.7 is shown as 30.
        const auto n = static_cast<std::int64_t>(mp);
        const auto m = static_cast<std::int64_t>(static_cast<double>(W) * H / 1e6);
        Alert a;
        a.style = Alert::Style::warning;
        a.message = "Sweep " + std::to_string(n) + " megapixels?";
        a.informativeText = "This selection covers " + std::to_string(n) + " MP of a " + std::to_string(m) +
                            " MP image\u2014the search could take a few minutes. You'll see its progress in the "
                            "status line and can cancel from the Dedu Rariv bar. Several smaller sweeps finish in "
                            "seconds each and show results as you go.";
        a.buttons = {"Sweep It", "Cancel"};
        s.alerts().present(a, [go](const AlertAnswer& ans) {
            // Button 0 is the first in the list, "Sweep It"; any other answer starts nothing.
            if (ans.button == 0) go();
        });
        return;
    }
    go();
}

// Prepares all the search needs while still on the main thread, then starts it directly or once
// the detector has answered.
void BrushFacet::startSweep(const DocRef& doc, const std::shared_ptr<Sweep>& sw) {
    auto& s = self();
    const int W = static_cast<int>(doc->width), H = static_cast<int>(doc->height);
    sw->region = lintRegion(sw->stamps, sw->x0, sw->y0, sw->cw, sw->ch);
    {
        const auto& first = sw->stamps.front();
        // Follows the radius rule of lintRegion, so the log shows the size really drawn.
        const int R = sw->stamps.size() < 8 ? std::max(2, roundAway(first.r)) : 2;
        auto pt = [](const Stamp& st) {
            return "(" + std::to_string(static_cast<int>(st.p.x)) + "," + std::to_string(static_cast<int>(st.p.y)) +
                   ")";
        };
        auto top = std::min_element(sw->stamps.begin(), sw->stamps.end(),
                                    [](const Stamp& a, const Stamp& b) { return a.p.y < b.p.y; });
        auto bottom = std::max_element(sw->stamps.begin(), sw->stamps.end(),
                                       [](const Stamp& a, const Stamp& b) { return a.p.y < b.p.y; });
        // max_element gives the last of equals; the first is wanted.
        bottom = std::find_if(sw->stamps.begin(), sw->stamps.end(),
                              [&](const Stamp& a) { return a.p.y == bottom->p.y; });
        // From three stamps on the outline is closed, so its last point is its first.
        const Stamp& last = sw->stamps.size() >= 3 ? first : sw->stamps.back();
        dlog("lintpath: " + std::to_string(sw->stamps.size()) + " pt(s) r=" + std::to_string(R) + " first " +
             pt(first) + " last " + pt(last) + " top " + pt(*top) + " bottom " + pt(*bottom));
    }
    if (doc->examined) {
        const std::int64_t ew = doc->examinedW();
        auto& ex = *doc->examined;
        for (int row = 0; row < sw->ch; ++row)
            for (int col = 0; col < sw->cw; ++col) {
                if (!sw->region[static_cast<std::size_t>(row) * sw->cw + col]) continue;
                // Image pixel to cell of the coarser examined map: both coordinates are divided
                // before the row is multiplied out. Many pixels hit the same cell and simply write
                // 255 again.
                const std::int64_t cell = (sw->y0 + row) / ImageDoc::examinedScale * ew +
                                          (sw->x0 + col) / ImageDoc::examinedScale;
                if (cell >= 0 && cell < static_cast<std::int64_t>(ex.size())) ex[static_cast<std::size_t>(cell)] = 255;
            }
        s.refreshCoverage();
    }

    // The repaired side is searched where it is shown, from a crop of the box.
    if (s.showCleaned.get() && doc->hasRepair.get())
        if (auto cleaned = doc->ensureCleaned())
            if (auto crop = CloneCropFacet::cropping(cleaned, sw->x0, sw->y0, sw->cw, sw->ch))
                if (auto px = CloneCropFacet::readPixels(*crop, static_cast<std::size_t>(sw->cw),
                                                         static_cast<std::size_t>(sw->ch))) {
                    // The sweep owns this crop, so later repairs do not change the pixels under a
                    // running search. If any step of this chain yields nothing, the scan is used
                    // instead.
                    sw->source = std::make_shared<const std::vector<std::uint8_t>>(std::move(*px));
                    sw->srcW = sw->cw, sw->baseX = 0, sw->baseY = 0;
                    sw->fromCleaned = true;
                }
    if (!sw->fromCleaned) {
        // A scan whose bytes fall short of its size is not searched.
        if (!doc->scan->rgba || doc->scan->rgba->size() < static_cast<std::size_t>(W) * H * 4) return;
        sw->source = doc->scan->rgba;
        sw->srcW = W, sw->baseX = sw->x0, sw->baseY = sw->y0;
    }
    dlog(std::string("lintsource: ") + (sw->fromCleaned ? "cleaned" : "original"));

    sw->area = std::count(sw->region.begin(), sw->region.end(), std::uint8_t{1});
    const double e = LintRoller::loopElongation(std::span<const std::uint8_t>(sw->region), sw->cw);
    const double L = LintRoller::longLoopRatio();
    // A ratio limit of 0 or less turns this test off. With a limit of 4, a loop of 3000 pixels
    // that is 6 times as long as wide is swept for every mark, although its area is below 4000.
    const bool elongated = L > 0 && e > L;
    const bool below = sw->area < lintSingleMax();
    sw->singleTarget = below && !elongated;
    if (below && elongated)
        dlog(fmt("lintloop: %d px but %.1fx as long as wide -- a line of marks, swept wide", static_cast<int>(sw->area),
                 e));
    s.lintWasSingleTarget = sw->singleTarget;
    s.lintLastRegionArea = sw->area;

    // From here on the results of any earlier sweep are stale.
    sw->generation = s.lintEpoch.next();
    s.lintWorking = true;
    s.lintDocID = doc->id;
    s.statusMessage = "Dedu Rariv: looking\u2026";
    sw->docID = doc->id;
    sw->docName = doc->name();
    sw->imageWidth = W;
    sw->imageHeight = H;
    sw->tiles = lintTiles(sw->cw, sw->ch, sw->region);
    if (sw->area > 0) {
        int rx0 = sw->cw, rx1 = -1, ry0 = sw->ch, ry1 = -1;
        for (int row = 0; row < sw->ch; ++row)
            for (int col = 0; col < sw->cw; ++col)
                if (sw->region[static_cast<std::size_t>(row) * sw->cw + col])
                    rx0 = std::min(rx0, col), rx1 = std::max(rx1, col), ry0 = std::min(ry0, row),
                    ry1 = std::max(ry1, row);
        dlog("lintloop: " + sw->docName + " encloses x " + std::to_string(sw->x0 + rx0) + "-" +
             std::to_string(sw->x0 + rx1) + " y " + std::to_string(sw->y0 + ry0) + "-" + std::to_string(sw->y0 + ry1) +
             " (" + std::to_string(sw->area) + " px)");
    }
    // At most 8 workers, and no more than there are tiles: 16 processors and 5 tiles give 5, one
    // processor and 12 tiles give 2. An empty tile list would give 0, which the next line lifts to
    // 1.
    sw->width = static_cast<int>(std::min<std::size_t>(
        {std::size_t{8}, static_cast<std::size_t>(std::max(2, activeProcessors())), sw->tiles.size()}));
    sw->width = std::max(sw->width, 1);
    // Must come before runSearch, which copies the ticket. cancelLint reaches the search through
    // the same handle.
    sw->ticket = s.lintSearch.start();
    if (sw->tiles.size() > 1)
        dlog("lint: tiled sweep, " + std::to_string(sw->tiles.size()) + " tiles over " + std::to_string(sw->cw) + "x" +
             std::to_string(sw->ch) + ", " + std::to_string(sw->width) + " at a time");

    if (sw->askModel) {
        sw->space = doc->scan->colorSpace;
        sw->globalMap = doc->probMap();
        sw->slide = DetectionFacet::detectsAsSlide(doc->url);
        sw->kind = s.effectiveKind(*doc);
        // The detector may still be loading: the search waits for it, and
        // the vote itself runs with the search, off the main thread.
        std::weak_ptr<AppState> weak = s.shared_from_this();
        s.ensureEngineAsync([weak, sw, doc](std::shared_ptr<DetectionEngine> engine, std::exception_ptr) {
            auto st = weak.lock();
            // The sweep may have been canceled or replaced while the detector was loading.
            if (!st || !st->lintEpoch.isCurrent(sw->generation)) return;
            // Can be null if no detector could be had; runSearch then tries the global map and
            // otherwise searches without a vote.
            sw->film = std::move(engine);
            if (sw->film) sw->cameraScan = st->cameraScan(doc);
            st->runSearch(sw);
        });
    } else {
        runSearch(sw);
    }
}

// Runs the vote and the search on the pool. The sweep is held by shared pointer and the app state
// only weakly, so a running search does not keep the app alive.
void BrushFacet::runSearch(const std::shared_ptr<Sweep>& sw) {
    std::weak_ptr<AppState> weak = self().shared_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, sw] {
        const auto ticket = sw->ticket;
        LintRoller::ShouldContinue going = [ticket] { return !ticket.cancelled(); };
        std::optional<std::vector<float>> vote;
        const auto& src = *sw->source;
        if (sw->askModel) {
            if (sw->film) {
                try {
                    std::vector<std::uint8_t> boxCopy;
                    std::span<const std::uint8_t> input = src;
                    // The detector takes rows exactly cw pixels long. A crop already has them;
                    // from the scan each row is copied, starting at pixel (y0 + i) * srcW + x0,
                    // times 4 bytes.
                    if (!sw->fromCleaned) {
                        boxCopy.resize(static_cast<std::size_t>(sw->cw) * sw->ch * 4);
                        for (int i = 0; i < sw->ch; ++i)
                            std::copy_n(src.begin() + ((static_cast<std::ptrdiff_t>(sw->y0) + i) * sw->srcW + sw->x0) * 4,
                                        sw->cw * 4, boxCopy.begin() + static_cast<std::ptrdiff_t>(i) * sw->cw * 4);
                        input = boxCopy;
                    }
                    DetectionFacet::MapRequest r;
                    r.kind = sw->kind;
                    r.film = sw->film.get();
                    r.cameraScan = sw->cameraScan;
                    r.rgba = input;
                    r.w = sw->cw, r.h = sw->ch;
                    r.space = sw->space;
                    r.fine = std::nullopt;
                    r.slide = sw->slide;
                    // The vote always runs to its end; a cancel takes effect in the search after
                    // it.
                    r.shouldContinue = [] { return true; };
                    r.progress = [](double) {};
                    // The longer side of the whole image, not of the box.
                    r.pictureSide = static_cast<int>(std::max(sw->imageWidth, sw->imageHeight));
                    vote = DetectionFacet::detectMap(r);
                    const float peak = vote->empty() ? 0.f : *std::max_element(vote->begin(), vote->end());
                    dlog(fmt("lintmodel: local detect over %dx%d, peak %.3f", sw->cw, sw->ch, peak));
                    // A vote of another size would not line up with the region, so it is dropped.
                    if (vote->size() != static_cast<std::size_t>(sw->cw) * sw->ch) vote.reset();
                } catch (...) {
                    // A failed detection costs the sweep only its vote; the global map or a plain
                    // search takes over.
                    vote.reset();
                }
            }
            // Used only if it covers the full image pixel for pixel, because the box is cut out by
            // image coordinates.
            if (!vote && sw->globalMap &&
                sw->globalMap->size() == static_cast<std::size_t>(sw->imageWidth * sw->imageHeight)) {
                vote.emplace(static_cast<std::size_t>(sw->cw) * sw->ch);
                for (int i = 0; i < sw->ch; ++i)
                    std::copy_n(sw->globalMap->begin() +
                                    (static_cast<std::ptrdiff_t>(sw->y0) + i) * sw->imageWidth + sw->x0,
                                sw->cw, vote->begin() + static_cast<std::ptrdiff_t>(i) * sw->cw);
                dlog("lintmodel: local detect unavailable, using the global map");
            }
        }
        auto report = [weak, sw](std::optional<LintRoller::Found> find) {
            // The result is acted on only on the main loop. The lambda is mutable so that the
            // found pixels can be moved on, not copied.
            mainloop::post([weak, sw, find = std::move(find)]() mutable {
                if (auto st = weak.lock()) st->lintFinished(sw, std::move(find));
            });
        };
        if (sw->tiles.size() <= 1) {
            report(LintRoller::find(src, sw->srcW, sw->baseX, sw->baseY, sw->cw, sw->ch, sw->region,
                                    {.prob = vote ? &*vote : nullptr,
                                     .singleTarget = sw->singleTarget,
                                     .shouldContinue = going,
                                     .sweep = &sw->engineSweep}));
            return;
        }
        // Tiles in order on `width` workers; each worker takes the next tile
        // when its last one is done, so a cancel stops further tiles.
        struct Run {
            // One slot per tile, sized before the workers start. Each worker writes only the slots
            // of tiles it took, so no lock is needed.
            std::vector<std::optional<LintRoller::Found>> finds;
            std::atomic<std::size_t> next{0};
            std::atomic<std::size_t> done{0};
            std::atomic<int> workers{0};
            std::optional<std::vector<float>> vote;
        };
        auto run = std::make_shared<Run>();
        run->finds.resize(sw->tiles.size());
        run->vote = std::move(vote);
        run->workers = sw->width;
        auto finish = [sw, run, report, ticket] {
            if (ticket.cancelled()) return report(std::nullopt);
            // Overlapping tiles can find the same pixel; the set keeps it once and leaves the
            // merged indices sorted.
            std::set<int> merged;
            int count = 0;
            double weighted = 0;
            for (const auto& f : run->finds) {
                if (!f) continue;
                merged.insert(f->indices.begin(), f->indices.end());
                count += f->count;
                weighted += f->sigma * f->count;
            }
            if (merged.empty()) return report(std::nullopt);
            LintRoller::Found out;
            out.indices.assign(merged.begin(), merged.end());
            out.count = count;
            // Mean sigma weighted by marks: 3 marks at 8 and 1 at 4 give 28 / 4 = 7. The lower
            // bound of 1 avoids a division by zero.
            out.sigma = weighted / (count < 2 ? 1 : count);
            report(std::move(out));
        };
        for (int w = 0; w < sw->width; ++w)
            dispatch::async(dispatch::Priority::userInitiated, [weak, sw, run, going, finish, ticket] {
                while (true) {
                    // Each number is handed out once, so no two workers search the same tile.
                    const std::size_t i = run->next.fetch_add(1);
                    if (i >= sw->tiles.size() || ticket.cancelled()) break;
                    auto [index, find] =
                        lintTileSearch(i, sw->tiles[i], *sw->source, sw->srcW, sw->baseX, sw->baseY, sw->cw,
                                       sw->region, run->vote ? &*run->vote : nullptr, going, &sw->engineSweep);
                    run->finds[index] = std::move(find);
                    const std::size_t done = run->done.fetch_add(1) + 1;
                    mainloop::post([weak, sw, done] {
                        auto st = weak.lock();
                        // A progress text posted before a cancel must not overwrite the message
                        // that followed it.
                        if (!st || !st->lintEpoch.isCurrent(sw->generation)) return;
                        std::string text = "Dedu Rariv: looking\u2026 " + std::to_string(done) + " of " +
                                           std::to_string(sw->tiles.size());
                        if (!st->queuedLintLoops.empty())
                            text += " (" + std::to_string(st->queuedLintLoops.size()) + " more queued)";
                        st->statusMessage = text;
                    });
                }
                // fetch_sub returns the count before it, so only the last worker sees 1 and
                // merges, after all slots are written. Workers stopped by a cancel count down too,
                // so a result is reported either way.
                if (run->workers.fetch_sub(1) == 1) finish();
            });
    });
}

// Takes a result on the main loop. The cancel time is logged first, since a canceled sweep is
// stale and leaves at the next check.
void BrushFacet::lintFinished(const std::shared_ptr<Sweep>& sw, std::optional<LintRoller::Found> find) {
    auto& s = self();
    if (s.lintCancelPressed) {
        const auto ms = static_cast<std::int64_t>((mainloop::now() - *s.lintCancelPressed) * 1000);
        dlog("lintcancel: task stopped " + std::to_string(ms) + " ms after the press");
        s.lintCancelPressed.reset();
    }
    if (!s.lintEpoch.isCurrent(sw->generation)) {
        dlog("lint: stale sweep " + std::to_string(sw->generation) + " finished, ignored");
        return;
    }
    // Only after the stale check, or an old sweep would throw away the handle of the one now
    // running.
    s.lintSearch = TaskHandle{};
    if (find && sw->fromCleaned)
        for (auto& i : find->indices)
            i = static_cast<int>((sw->y0 + i / sw->cw) * sw->imageWidth + sw->x0 + i % sw->cw);
    s.lintWorking = false;
    // lintWorking has to be false by now, or nothing would be taken from the queue. It also comes
    // before the image check, so a result for an image no longer shown does not hold up the next
    // loop.
    drainQueuedLoop();
    auto doc = s.current();
    if (!doc || doc->id != sw->docID) return;

    CorrectionSweep rec;
    const std::size_t n = sw->stamps.size();
    // Thins a long path to at most 400 stamps: 1000 gives a step of 3 and keeps 334, while 400 or
    // fewer are all kept.
    const std::size_t k = n > kRecordStamps ? n / kRecordStamps + 1 : 1;
    for (std::size_t i = 0; i < n; i += k) rec.stamps.push_back({sw->stamps[i].p.x, sw->stamps[i].p.y, sw->stamps[i].r});
    rec.x0 = sw->x0, rec.y0 = sw->y0, rec.w = sw->cw, rec.h = sw->ch;
    rec.askModel = sw->askModel;
    rec.sigma = find ? find->sigma : 0;
    rec.proposedPixels = find ? static_cast<int>(find->indices.size()) : 0;
    // Only the first 400,000 pixels are kept, while proposedPixels above holds the full count. A
    // sweep that found nothing is recorded as well, with zeros.
    if (find)
        rec.pixels.assign(find->indices.begin(),
                          find->indices.begin() + static_cast<std::ptrdiff_t>(std::min(find->indices.size(), kRecordPixels)));
    auto& list = s.lintSweeps[sw->docID];
    list.push_back(std::move(rec));
    dlog("sweep: recorded #" + std::to_string(list.size()) + " " + std::to_string(sw->cw) + "x" +
         std::to_string(sw->ch) + " path=" + std::to_string(list.back().stamps.size()) +
         " proposed=" + std::to_string(list.back().proposedPixels) + "px model=" + (sw->askModel ? "true" : "false"));

    LiveHeal::LoopClip clip{sw->x0, sw->y0, sw->cw, sw->ch, sw->region};
    // Passes this sweep's own aim and area, as the shared fields may already belong to the queued
    // loop started above.
    applyLint(find, clip, sw->engineSweep.hitSizeCeiling(), sw->singleTarget, sw->area);
}

// Starts the oldest waiting loop drawn on the current image and discards those before it that
// belong to another. The rest wait until that sweep finishes and calls this again.
void BrushFacet::drainQueuedLoop() {
    auto& s = self();
    if (s.lintWorking.get()) return;
    const auto id = s.currentID.get();
    if (!id) return;
    while (!s.queuedLintLoops.empty()) {
        // Moved out before the erase, which would destroy it in place.
        QueuedLoop loop = std::move(s.queuedLintLoops.front());
        s.queuedLintLoops.erase(s.queuedLintLoops.begin());
        if (loop.doc != *id) {
            dlog("lint: dropped a queued loop (" + std::to_string(loop.stamps.size()) +
                 " stamps)\u2014it was drawn on another image");
            continue;
        }
        dlog("lint: running the queued loop (" + std::to_string(loop.stamps.size()) + " stamps, " +
             std::to_string(s.queuedLintLoops.size()) + " still waiting)");
        // The model setting is read now, not when the loop was drawn.
        lintResolve(loop.stamps, s.lintAskModel.get());
        return;
    }
}

}  // namespace derodedo
