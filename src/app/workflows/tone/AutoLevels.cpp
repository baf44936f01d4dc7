// Auto levels, on the current image and as a batch.

#include "app/state/AppState.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "tone/Adjustments.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace derodedo {

namespace {

// Swift's own text of a double: the shortest that reads back the same.
std::string shortest(double v) {
    // The shortest form of a double takes at most 24 characters, so the conversion can't run out
    // of room and its error code needs no check.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero; the end pointer it returns sets the length.
    return std::string(buf, r.ptr);
}

// With these caps every channel keeps a range of at least 15 levels.
std::pair<int, int> channelBounds(const std::vector<std::int64_t>& h, std::int64_t clip) {
    // These stand when no running sum ever passes `clip`, as with an empty histogram: the channel
    // then counts as full range.
    int lo = 0, hi = 255;
    std::int64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += h[static_cast<std::size_t>(i)];
        // Strictly greater, so up to `clip` samples may fall below the bound. With 10 samples in
        // each of the lowest levels and a clip of 25, the sums run 10, 20, 30 and lo becomes 2;
        // with a clip of 0 it is the first level in use.
        if (sum > clip) {
            lo = std::min(i, 120);
            break;
        }
    }
    sum = 0;
    for (int i = 255; i >= 0; --i) {
        sum += h[static_cast<std::size_t>(i)];
        if (sum > clip) {
            // A channel with all its samples at level 10 gives lo 10 and hi 135 here, not a range
            // of zero width.
            hi = std::max(i, 135);
            break;
        }
    }
    return {lo, hi};
}

// The curve that maps lo to black and hi to white, in 0 to 1 coordinates: 51 and 204 give the
// points (0.2, 0) and (0.8, 1). The full range gives an empty curve rather than two points that
// change nothing.
AdjustmentState::Curve straightCurve(int lo, int hi) {
    if (lo == 0 && hi == 255) return {};
    return {{static_cast<float>(lo / 255.0), 0.f}, {static_cast<float>(hi / 255.0), 1.f}};
}

}  // namespace

// Measures the untoned picture, so earlier tone settings don't shift the bounds, then writes
// either one black and white point or a curve for each colour channel. `p` is the percentage of
// pixels that may clip at each end.
void AutoLevelsFacet::autoLevels(double p, bool perChannel) {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    gfx::ImageRef src;
    // The repaired picture counts only while it is the one shown; if it can't be had, the scan
    // below stands in.
    if (s.showCleaned.get() && doc->holdsRepair()) src = doc->ensureCleaned();
    if (!src && doc->scan) src = doc->scan->cgImage;
    std::optional<Adjustments::Histograms> hist;
    if (src) hist = Adjustments::histogram(*src);
    if (!src || !hist) {
        dlog("autolevels: no histogram (src nil or context failed)");
        s.statusMessage = "Auto Levels: could not read this image.";
        return;
    }
    std::int64_t total = 0;
    for (auto v : hist->luma) total += v;
    dlog("autolevels: " + std::to_string(src->width()) + "x" + std::to_string(src->height()) +
         " total=" + std::to_string(total) + " clip=" + shortest(p) + " perChannel=" + (perChannel ? "true" : "false") +
         " luma[0]=" + std::to_string(hist->luma[0]) + " luma[255]=" + std::to_string(hist->luma[255]) +
         " r0=" + std::to_string(hist->r[0]) + " r255=" + std::to_string(hist->r[255]));
    if (total < 1) return;

    // A neutral image takes the single pair of bounds even when per channel was asked for.
    if (!perChannel || doc->isNeutral()) {
        auto bounds = Adjustments::autoLevelsBounds(*hist, p);
        if (!bounds) {
            s.statusMessage = "Auto Levels: this image has too little range to stretch safely.";
            return;
        }
        // Copied before the commit, so that the comparison below can tell a real change from a
        // write of the same values.
        const AdjustmentState before = doc->adjust;
        s.commitAdjust([&](AdjustmentState& a) {
            a.blackPoint = bounds->black;
            a.whitePoint = bounds->white;
        });
        const int black = static_cast<int>(bounds->black), white = static_cast<int>(bounds->white);
        if (doc->adjust == before) {
            s.statusMessage = p == 0 ? "Auto Levels did nothing: this image already reaches 0 and 255, so nothing can "
                                       "be stretched without clipping. Raise the clip amount to move it."
                                     : "Auto Levels: already using the full range.";
        } else if (p != 0) {
            char line[128];
            std::snprintf(line, sizeof line, "Auto Levels: %d–%d at %.2f%% clip.", black, white, p);
            s.statusMessage = line;
        } else {
            s.statusMessage = "Auto Levels: " + std::to_string(black) + "–" + std::to_string(white) +
                              ", nothing clipped.";
        }
        return;
    }

    // The percentage becomes a pixel count shared by the three channels: 0.1 % of 2,000,000 pixels
    // lets 2,000 go at each end.
    const std::int64_t clip = std::llround(p * static_cast<double>(total) / 100.0);
    const auto [rl, rh] = channelBounds(hist->r, clip);
    const auto [gl, gh] = channelBounds(hist->g, clip);
    const auto [bl, bh] = channelBounds(hist->b, clip);
    const AdjustmentState before = doc->adjust;
    s.commitAdjust([&](AdjustmentState& a) {
        // Indices 1 to 3 are written below, so a shorter list is first replaced by four empty
        // curves. In a full list curve 0 keeps its value.
        if (a.curves.size() < 4) a.curves = std::vector<AdjustmentState::Curve>(4);
        // The points go back to full range because the channel curves do the whole stretch; an
        // older pair left in place would stretch the picture a second time.
        a.blackPoint = 0;
        a.whitePoint = 255;
        a.curves[1] = straightCurve(rl, rh);
        a.curves[2] = straightCurve(gl, gh);
        a.curves[3] = straightCurve(bl, bh);
    });
    if (doc->adjust == before) {
        s.statusMessage = p == 0 ? "Auto Levels did nothing: every channel already reaches 0 and 255, so nothing can "
                                   "be stretched without clipping. Raise the clip amount to move it."
                                 : "Auto Levels: every channel already uses the full range.";
        return;
    }
    auto pair = [](int lo, int hi) { return std::to_string(lo) + "–" + std::to_string(hi); };
    s.statusMessage = "Auto Levels per channel: R " + pair(rl, rh) + ", G " + pair(gl, gh) + ", B " + pair(bl, bh) + ".";
}

namespace {

// One batch run, stepped on the main thread between its background waits.
struct AutoLevelsRun {
    // Weak, so a batch waiting on the pool doesn't keep the application state alive; each stage on
    // the main thread locks it again and quietly stops if it is gone.
    std::weak_ptr<AppState> state;
    std::vector<DocRef> targets;
    double clip = 0.1;
    TaskHandle::Ticket ticket;
    std::size_t index = 0;
    int set = 0;
    int unchanged = 0;  // no scan to read, or no bounds

    static void step(const std::shared_ptr<AutoLevelsRun>& run);
    static void measure(const std::shared_ptr<AutoLevelsRun>& run, const DocRef& doc, gfx::ImageRef source);
    static void next(const std::shared_ptr<AutoLevelsRun>& run);
    static void finish(const std::shared_ptr<AutoLevelsRun>& run);
};

bool stillOpen(AppState& s, const DocRef& doc) {
    for (const auto& d : s.docs.get())
        if (d == doc) return true;
    return false;
}

// Starts one image and returns; the work continues through measure and next, which calls back here
// for the following image.
void AutoLevelsRun::step(const std::shared_ptr<AutoLevelsRun>& run) {
    auto s = run->state.lock();
    if (!s) return;
    // Tested before the target is indexed. A cancel during a measurement takes effect here, after
    // that image has received its bounds.
    if (run->index >= run->targets.size() || run->ticket.cancelled()) return finish(run);
    const DocRef doc = run->targets[run->index];
    s->batchDone = static_cast<std::int64_t>(run->index);
    s->batchProgress = doc->name();
    // Serves both images without a repair and those whose repaired picture could not be made. It
    // captures by value because it may run after step has returned.
    auto fromScan = [run, doc] {
        auto s = run->state.lock();
        if (!s) return;
        if (doc->scan && doc->scan->cgImage) return measure(run, doc, doc->scan->cgImage);
        dispatch::async(dispatch::Priority::userInitiated, [run, doc] {
            std::optional<ScanImage> loaded;
            // A load that throws leaves `loaded` empty, and the image is then counted as
            // unreadable while the batch goes on.
            try {
                loaded = ScanImage::load(doc->url);
            } catch (...) {
            }
            mainloop::post([run, doc, loaded = std::move(loaded)] {
                auto s = run->state.lock();
                if (!s) return;
                // Asked again because the user may have stopped the batch or closed the image
                // while the file was loading.
                if (run->ticket.cancelled() || !stillOpen(*s, doc)) return finish(run);
                if (!loaded || !loaded->cgImage) {
                    ++run->unchanged;
                    return next(run);
                }
                doc->scan = *loaded;
                s->adoptRawView(*loaded, doc);
                if (doc->width == 0 || doc->height == 0) {
                    doc->width = static_cast<std::int64_t>(loaded->width);
                    doc->height = static_cast<std::int64_t>(loaded->height);
                }
                measure(run, doc, doc->scan->cgImage);
            });
        });
    };
    if (doc->holdsRepair()) {
        doc->ensureCleanedAsync([run, doc, fromScan](gfx::ImageRef cleaned) {
            if (cleaned) return measure(run, doc, cleaned);
            fromScan();
        });
    } else {
        fromScan();
    }
}

// Only the histogram work runs on the pool; the document and the counters are changed back on the
// main thread.
void AutoLevelsRun::measure(const std::shared_ptr<AutoLevelsRun>& run, const DocRef& doc, gfx::ImageRef source) {
    dispatch::async(dispatch::Priority::userInitiated, [run, doc, source] {
        auto bounds = Adjustments::autoLevelsBounds(*source, run->clip);
        mainloop::post([run, doc, bounds] {
            auto s = run->state.lock();
            if (!s) return;
            if (!bounds) {
                ++run->unchanged;
            } else if (!(bounds->black == doc->adjust.blackPoint && bounds->white == doc->adjust.whitePoint)) {
                // Must come before the new points are written, since it stores the settings that
                // undo brings back.
                doc->undoStack.push_back(ImageDoc::Undo::Tone{doc->adjust});
                doc->redoStack.clear();
                s->objectWillChange();
                doc->adjust.blackPoint = bounds->black;
                doc->adjust.whitePoint = bounds->white;
                doc->adjust.normalize();
                doc->objectWillChange();
                ++run->set;
            }
            next(run);
        });
    });
}

// Each path from step to here passes through a posted main-thread task, so a long batch doesn't
// deepen the call stack.
void AutoLevelsRun::next(const std::shared_ptr<AutoLevelsRun>& run) {
    auto s = run->state.lock();
    if (!s) return;
    s->evictBeyondLRU();
    s->batchDone = static_cast<std::int64_t>(run->index + 1);
    ++run->index;
    step(run);
}

void AutoLevelsRun::finish(const std::shared_ptr<AutoLevelsRun>& run) {
    auto s = run->state.lock();
    if (!s) return;
    s->batchRunning = false;
    s->batchProgress = std::string();
    s->batchDone = 0;
    s->batchTotal = 0;
    s->scheduleSessionSave();
    // The run writes the tone settings straight into the documents, so the preview is refreshed
    // once here for the whole batch.
    s->scheduleAdjustedRefresh("AutoLevels", __LINE__);
    s->objectWillChange();
    if (run->ticket.cancelled()) {
        s->statusMessage = "Auto Levels stopped: " + std::to_string(run->set) + " image(s) set.";
    } else {
        std::string text = "Auto Levels: " + std::to_string(run->set) + " image(s) set";
        if (run->unchanged >= 1) text += ", " + std::to_string(run->unchanged) + " already full range";
        s->statusMessage = text + ".";
    }
}

}  // namespace

void AutoLevelsFacet::autoLevels(const std::vector<DocRef>& targets, double clipPercent) {
    auto& s = self();
    if (s.batchRunning.get() || targets.empty()) return;
    // Set before the first step is posted, so a second call made in between returns at the test
    // above.
    s.batchRunning = true;
    s.batchDone = 0;
    s.batchTotal = static_cast<std::int64_t>(targets.size());
    auto run = std::make_shared<AutoLevelsRun>();
    run->state = s.weak_from_this();
    run->targets = targets;
    run->clip = clipPercent;
    run->ticket = s.batchTask.start();
    mainloop::post([run] { AutoLevelsRun::step(run); });
}

void AutoLevelsFacet::autoLevelsAll(double clipPercent) { autoLevels(self().batchTargets(), clipPercent); }

}  // namespace derodedo
