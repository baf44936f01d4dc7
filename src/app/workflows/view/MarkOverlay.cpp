// The mark overlay of the current image: throttled refreshes, the
// composition off the main thread on the display grid (or the exact brush
// mask when there is no detection), the marked share and the summary.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainPhase.h"
#include "tone/MarkSummary.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace derodedo {

namespace {

// "roll.tif: 102 marks at 73%—review, then Repair.", the sensitivity as
// the inspector's slider shows it.
std::string marksAtSensitivity(const std::string& name, std::size_t marks, float threshold) {
    const std::string counted = marks == 0   ? std::string("no marks")
                                : marks == 1 ? std::string("1 mark")
                                             : std::to_string(marks) + " marks";
    // Sensitivity runs against the threshold: 0.27 is shown as 73%, and a lower threshold gives a
    // higher figure.
    return name + ": " + counted + " at " + std::to_string(std::lround((1 - threshold) * 100)) +
           "%\u2014review, then Repair.";
}

RefreshCounter& overlayRate() {
    static RefreshCounter counter("overlay refresh");
    return counter;
}

using Cell = std::array<std::uint8_t, 4>;

// The cell is overwritten, not blended, so the order of the calls decides what is seen. The cell
// index is not checked here; callers pass only cells inside the raster.
void paint(std::vector<std::uint8_t>& raster, std::size_t cell, const OverlayFacet::RGB& c, std::uint8_t alpha) {
    std::uint8_t* p = raster.data() + cell * 4;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = alpha;
}

// The raster cell of a full-resolution pixel index; none outside.
std::optional<std::size_t> cellOf(std::int64_t p, std::int64_t fullWidth, std::int64_t scale, std::int64_t w,
                                  std::int64_t h) {
    // Callers must make sure fullWidth is above 0, since it is a divisor.
    if (p < 0) return std::nullopt;
    const std::int64_t col = (p % fullWidth) / scale, row = (p / fullWidth) / scale;
    if (col >= w || row >= h) return std::nullopt;
    // Pixel 12345 of a picture 100 wide lies at column 45, row 123. At scale 3 that is cell column
    // 15, row 41, and on a grid 34 wide index 41 * 34 + 15 = 1409.
    return static_cast<std::size_t>(row * w + col);
}

std::vector<std::int64_t> listed(const ImageDoc::PixelSet& set) { return {set.begin(), set.end()}; }

}  // namespace

// The layers go on from weakest to strongest claim: reach, quiet regions, orphans, leveled pixels,
// then detections and hand marks, each replacing what lies under it. An empty result means there
// was no size or the work was cancelled.
std::vector<std::uint8_t> OverlayFacet::overlayRaster(const OverlayInput& in, const std::function<bool()>& cancelled) {
    const std::int64_t w = in.width, h = in.height;
    if (w < 1 || h < 1) return {};
    const std::size_t cells = static_cast<std::size_t>(w * h);
    std::vector<std::uint8_t> raster(cells * 4, 0);
    const std::int64_t s = std::max<std::int64_t>(1, in.leveledScale);
    // Without the full width a pixel index cannot be turned into a cell, so only the probability
    // and mark grids are drawn.
    if (in.fullWidth > 0) {
        for (auto p : in.reach)
            if (auto c = cellOf(p, in.fullWidth, s, w, h)) paint(raster, *c, in.mask, 110);
        if (!in.quiet.empty()) {
            // A quiet region shows as a strong outline around a faint inside.
            std::vector<bool> quiet(cells, false);
            for (auto p : in.quiet)
                if (auto c = cellOf(p, in.fullWidth, s, w, h)) quiet[*c] = true;
            for (std::int64_t y = 0; y < h; ++y)
                for (std::int64_t x = 0; x < w; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * w + x);
                    if (!quiet[i]) continue;
                    // Cells on the raster's border count as outline, and testing for them first
                    // keeps the neighbour lookups inside the array. A quiet block of 5 by 5 cells
                    // away from the border shows 16 strong cells around 9 faint ones.
                    const bool inner = x > 0 && y > 0 && x < w - 1 && y < h - 1 && quiet[i - 1] && quiet[i + 1] &&
                                       quiet[i - static_cast<std::size_t>(w)] &&
                                       quiet[i + static_cast<std::size_t>(w)];
                    paint(raster, i, in.mask, inner ? 60 : 220);
                }
        }
        for (auto p : in.orphans)
            if (auto c = cellOf(p, in.fullWidth, s, w, h)) paint(raster, *c, orphanColor, 200);
        for (auto p : in.leveled)
            if (auto c = cellOf(p, in.fullWidth, s, w, h)) paint(raster, *c, in.mask, 180);
    }
    // A grid with fewer values than cells is treated as absent rather than read past its end.
    const bool hasProb = in.prob.size() >= cells;
    const bool hasUser = in.user.size() >= cells;
    for (std::size_t i = 0; i < cells; ++i) {
        // Cancellation is polled once in 262,144 cells, the first included, which keeps the check
        // cheap. A half-painted raster is thrown away.
        if ((i & 0x3FFFF) == 0 && cancelled && cancelled()) return {};
        const std::uint8_t u = hasUser ? in.user[i] : 0;
        // A 2 is a detection erased by hand. Nothing is painted for it here, but a layer drawn
        // earlier on that cell stays.
        if (u == 2) continue;
        const float p = hasProb ? in.prob[i] : 0.0f;
        // A hand mark needs no probability behind it. A detection must lie above the threshold, so
        // a value equal to it is not marked; with a threshold of 0.5 and a fence of 0.1, values
        // above 0.1 up to 0.5 take the fence colour.
        if (u == 1 || p > in.threshold)
            paint(raster, i, in.mask, 180);
        else if (in.fenceBelow && p > *in.fenceBelow)
            paint(raster, i, in.fenceColor, 130);
    }
    if (cancelled && cancelled()) return {};
    return raster;
}

gfx::ImageRef OverlayFacet::makeOverlay(const OverlayInput& in, const std::function<bool()>& cancelled) {
    auto raster = overlayRaster(in, cancelled);
    if (raster.empty()) return nullptr;
    auto image = ScanImage::makeCGImage(raster, static_cast<std::size_t>(in.width), static_cast<std::size_t>(in.height));
    // One more look at the cancellation saves the conversion for display when the result is no
    // longer wanted.
    if (!image || (cancelled && cancelled())) return nullptr;
    return ScanImage::displayReady(image, gfx::ColorSpace::sRGB());
}

void OverlayFacet::scheduleOverlayRefresh(const std::string& caller, int line) {
    auto& s = self();
    overlayRate().hit(caller, line);
    MainPhase::enter("overlay refresh");
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // A call that is not admitted ends here. The closure handed over repeats it under its own
    // name, with the line of the original caller, and does nothing if the app has gone by then.
    if (!s.overlayKick.admit([weak, line] {
            if (auto st = weak.lock()) st->scheduleOverlayRefresh("overlay retry", line);
        }))
        return;
    // This stands before the early returns below, so the detail overlay is refreshed even when the
    // current image has nothing to show.
    scheduleDetailOverlayRefresh();

    auto doc = s.current();
    auto nothingMarked = [&s] {
        // The running task is cancelled before the fields are emptied, or its late result could
        // put the old overlay back.
        s.overlayTask.cancel();
        s.overlayImage = nullptr;
        s.maskedPercent = 0.0;
        s.detectionSummary = std::nullopt;
    };
    if (!doc) {
        nothingMarked();
        return;
    }
    const bool hasRepair = doc->hasRepair.get();
    // Bridged and absorbed pixels count only with a repair, as the snapshot takes the reach only
    // then.
    const bool showable = doc->displayProb || doc->displayUser || !doc->leveledPx.empty() || !doc->orphanPx.empty() ||
                          !doc->quietPx.empty() ||
                          (hasRepair && (!doc->bridgedPixels.empty() || !doc->absorbedPixels.empty()));
    if (!showable) {
        nothingMarked();
        return;
    }

    // The snapshot: plain copies the task owns.
    struct Snapshot {
        std::string id;
        float threshold = 0.5f;
        std::optional<float> fenceBelow;
        Colors colors;
        bool exact = false;
        std::int64_t gridW = 0, gridH = 0, gridScale = 1;
        std::vector<float> gridProb;
        std::vector<std::uint8_t> gridUser;
        bool hasDisplayProb = false, hasDisplayUser = false;
        std::vector<std::int64_t> leveled, orphans, quiet, reach;
        std::int64_t width = 0, height = 0;
        // The probability map is shared rather than copied, and the snapshot keeps it alive if the
        // document takes a new one meanwhile.
        ImageDoc::ProbMap fullProb;
        std::shared_ptr<const std::vector<std::uint8_t>> fullUser;
    };
    auto snap = std::make_shared<Snapshot>();
    snap->id = doc->id;
    const double t = doc->threshold;
    snap->threshold = static_cast<float>(t);
    // The lower fence is 0.35 of the threshold, held between 0.02 and 0.1: a threshold of 0.2
    // gives 0.07, 0.5 would give 0.175 and is held to 0.1, and 0.04 would give 0.014 and is raised
    // to 0.02.
    if (s.showFenceSitters.get()) snap->fenceBelow = static_cast<float>(std::min(0.1, std::max(0.02, 0.35 * t)));
    snap->colors = overlayColors(doc.get());
    snap->width = doc->width;
    snap->height = doc->height;
    // Marks without any detection grid are drawn pixel for pixel up to 16 million pixels: 4000 by
    // 4000 just qualifies, while 6000 by 4000 goes by the display grid.
    if (!doc->displayProb && doc->userMask && doc->width * doc->height <= 16'000'000) {
        dlog("overlay: exact full-res mask (no detections)");
        snap->exact = true;
        snap->gridW = doc->width;
        snap->gridH = doc->height;
        // Each cell is one pixel here, so the pixel sets need the scale 1 too, not the document's.
        snap->gridScale = 1;
        snap->fullUser = copyMarks(*doc->userMask);
    } else {
        snap->gridW = doc->displayW;
        snap->gridH = doc->displayH;
        snap->gridScale = doc->displayScale;
        if (doc->displayProb) {
            // The grid is copied because the document may replace its own while the task is still
            // reading.
            snap->gridProb = *doc->displayProb;
            snap->hasDisplayProb = true;
        }
        if (doc->displayUser) {
            snap->gridUser = *doc->displayUser;
            snap->hasDisplayUser = true;
        }
        // The full marks go along beside their grid: the picture is drawn from the grid, but the
        // share and the summary are counted from these when they can be.
        if (doc->userMask) snap->fullUser = copyMarks(*doc->userMask);
    }
    snap->leveled = listed(doc->leveledPx);
    if (hasRepair) snap->orphans = doc->orphanPx;
    snap->quiet = listed(doc->quietPx);
    if (hasRepair) snap->reach = listed(doc->drawnReach());
    snap->fullProb = doc->probMap();

    // The new ticket replaces that of an earlier refresh, whose result is then refused when it
    // reaches the main thread.
    auto ticket = s.overlayTask.start();
    scheduleDetailOverlayRefresh();
    std::weak_ptr<AppState> weakState = s.weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [snap, ticket, weakState] {
        auto cancelled = [&ticket] { return ticket.cancelled(); };
        OverlayInput in;
        in.width = snap->gridW;
        in.height = snap->gridH;
        in.threshold = snap->threshold;
        in.fenceBelow = snap->fenceBelow;
        in.mask = snap->colors.mask;
        in.fenceColor = snap->colors.fence;
        if (snap->exact) {
            // The probability stays empty in this mode, so overlayRaster() draws the hand marks
            // and the pixel sets alone.
            in.user = *snap->fullUser;
        } else {
            in.prob = snap->gridProb;
            in.user = snap->gridUser;
        }
        in.leveled = snap->leveled;
        in.leveledScale = snap->gridScale;
        in.fullWidth = snap->width;
        in.orphans = snap->orphans;
        in.quiet = snap->quiet;
        in.reach = snap->reach;
        gfx::ImageRef image = makeOverlay(in, cancelled);
        // Returning here leaves the overlay, share and summary on screen as they were.
        if (!image || cancelled()) return;

        // The marked share: at full resolution when the full maps are there
        // and agree, else on the display grid.
        const std::int64_t n = snap->width * snap->height;
        const std::size_t un = static_cast<std::size_t>(std::max<std::int64_t>(0, n));
        const bool fullProb = snap->fullProb && snap->fullProb->size() == un;
        const bool fullUser = snap->fullUser && snap->fullUser->size() == un;
        const bool noProb = !snap->fullProb && !snap->hasDisplayProb;
        // A full map with no marks, or with marks of matching size, is counted in full, and so are
        // matching marks when there is no detection at all. If only the detection's grid is in
        // memory the count uses the grid, or its detections would drop out of the share.
        const bool fullMaps = n >= 1 && ((fullProb && (!snap->fullUser || fullUser)) || (noProb && fullUser));
        double share = 0;
        if (fullMaps) {
            const auto t0 = std::chrono::steady_clock::now();
            const float* p = fullProb ? snap->fullProb->data() : nullptr;
            const std::uint8_t* u = fullUser ? snap->fullUser->data() : nullptr;
            // Bands of 256 rows counted in parallel: on a 24-megapixel scan
            // one thread alone held the overlay back by tens of milliseconds.
            const std::size_t chunk = static_cast<std::size_t>(std::max<std::int64_t>(1, snap->width)) * 256;
            const std::size_t bands = (un + chunk - 1) / chunk;
            // Each band writes only its own slot, so the counting needs no lock.
            std::vector<std::size_t> counts(bands, 0);
            const float threshold = snap->threshold;
            dispatch::concurrentPerform(bands, [&](std::size_t band) {
                // A band skipped this way leaves 0 in its slot; the check after the loop discards
                // the whole count before it can be used.
                if (cancelled()) return;
                const std::size_t start = band * chunk, end = std::min(un, start + chunk);
                // Branch-free per map present, so each loop runs in vector
                // lanes: a marked pixel is a hand mark, or a detection above
                // the threshold the hand did not erase.
                std::size_t c = 0;
                if (u && p) {
                    for (std::size_t i = start; i < end; ++i)
                        c += static_cast<std::size_t>((u[i] == 1) | ((u[i] != 2) & (p[i] > threshold)));
                } else if (u) {
                    for (std::size_t i = start; i < end; ++i) c += static_cast<std::size_t>(u[i] == 1);
                } else if (p) {
                    for (std::size_t i = start; i < end; ++i) c += static_cast<std::size_t>(p[i] > threshold);
                }
                counts[band] = c;
            });
            if (cancelled()) return;
            std::size_t count = 0;
            for (auto c : counts) count += c;
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms > 40)
                dlog("maskedcount: full-resolution count of " + std::to_string(snap->width) + "x" +
                     std::to_string(snap->height) + " in " + std::to_string(static_cast<long>(ms)) + " ms");
            share = static_cast<double>(count) * 100.0 / static_cast<double>(un);
        } else {
            // A cell counts whole even if one pixel of its block is marked: at scale 3 a lone
            // pixel weighs as nine. The share on the grid can therefore come out higher than at
            // full resolution.
            const std::size_t cells = snap->hasDisplayProb ? snap->gridProb.size() : snap->gridUser.size();
            std::size_t count = 0;
            for (std::size_t i = 0; i < cells; ++i) {
                const std::uint8_t b = i < snap->gridUser.size() ? snap->gridUser[i] : 0;
                const float v = i < snap->gridProb.size() ? snap->gridProb[i] : 0.0f;
                if (b == 1 || (b != 2 && v > snap->threshold)) ++count;
            }
            share = cells ? static_cast<double>(count) * 100.0 / static_cast<double>(cells) : 0;
        }

        // The summary counts at full resolution when the full maps are there,
        // as the status line counts after Detect and the second look: marks a
        // pixel apart are two there, and the display grid would join them.
        std::optional<MarkCount> count;
        // The last argument is the scale of the data counted: 1 for full-size maps, the grid's own
        // scale for pooled ones.
        if (snap->exact)
            count = countMarks(std::nullopt, std::span<const std::uint8_t>(*snap->fullUser),
                               static_cast<std::size_t>(snap->width), static_cast<std::size_t>(snap->height),
                               snap->threshold, 1);
        else if (fullMaps)
            count = countMarks(fullProb ? std::optional<std::span<const float>>(*snap->fullProb) : std::nullopt,
                               fullUser ? std::optional<std::span<const std::uint8_t>>(*snap->fullUser) : std::nullopt,
                               static_cast<std::size_t>(snap->width), static_cast<std::size_t>(snap->height),
                               snap->threshold, 1);
        else
            count = countMarks(snap->hasDisplayProb ? std::optional<std::span<const float>>(snap->gridProb)
                                                    : std::nullopt,
                               snap->hasDisplayUser ? std::optional<std::span<const std::uint8_t>>(snap->gridUser)
                                                    : std::nullopt,
                               static_cast<std::size_t>(snap->gridW), static_cast<std::size_t>(snap->gridH),
                               snap->threshold, static_cast<double>(snap->gridScale));
        const std::optional<MarkSummary> summary = count ? std::optional(describeMarks(*count)) : std::nullopt;
        // The copy goes back for the next refresh now rather than when this
        // one ends.
        snap->fullUser.reset();
        if (cancelled()) return;
        mainloop::post([weakState, ticket, image, share, summary, count, id = snap->id, thr = snap->threshold] {
            auto st = weakState.lock();
            // The result is dropped if the app is gone, a newer refresh has taken the handle or
            // another image has become current since the snapshot.
            if (!st || !st->overlayTask.holds(ticket) || st->currentID.get() != id) return;
            // Image, share and summary are set together, so what is shown comes from one snapshot.
            st->overlayImage = image;
            st->maskedPercent = share;
            st->detectionSummary =
                summary ? std::optional<DetectionSummary>(DetectionSummary{summary->line, summary->detail}) : std::nullopt;
            // The status line's count of these marks follows the sensitivity.
            if (count && st->marksToldAtOther(id, thr))
                if (auto doc = st->openDoc(id))
                    st->tellMarks(id, marksAtSensitivity(doc->name(), count->total, thr), thr);
        });
    });
}

std::shared_ptr<const std::vector<std::uint8_t>> OverlayFacet::copyMarks(const std::vector<std::uint8_t>& marks) {
    // A count of 1 means this facet alone holds the buffer, so no task can be reading it while it
    // is overwritten.
    if (markCopy_ && markCopy_.use_count() == 1) {
        // The last task let go with a release; see its reads done.
        std::atomic_thread_fence(std::memory_order_acquire);
        // The buffer keeps its capacity, so marks of the same size or smaller are copied without a
        // new allocation.
        markCopy_->assign(marks.begin(), marks.end());
    } else {
        // Still read by a refresh that has not finished: it keeps that copy.
        markCopy_ = std::make_shared<std::vector<std::uint8_t>>(marks);
    }
    // Callers receive it as const; the writing is done in this method alone.
    return markCopy_;
}

gfx::ImageRef OverlayFacet::toneSource(const DocRef& doc) {
    auto& s = self();
    if (!doc) return nullptr;
    // When the repaired picture is wanted but not in memory, the code falls through to the scan,
    // so the caller has something to work with while the other is fetched.
    if (s.showCleaned.get() && doc->hasRepair.get()) {
        if (doc->cleanedImage) return doc->cleanedImage;
        // Warming is asked for only if a repaired file is known and this document is not being
        // warmed already, so repeated calls do not pile up requests.
        if (doc->cleanedURL() && !s.warmingCleaned.contains(doc->id)) s.warmCleaned();
    }
    return doc->scan ? doc->scan->cgImage : nullptr;
}

}  // namespace derodedo
