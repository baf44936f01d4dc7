// Filmstrip and grid pictures: made in the background through the thumbnail
// gate, with the file's orientation and, for raw scans, their crop; results
// of a superseded raw request are dropped.

#include "document/ImageDoc.h"

#include "platform/DebugLog.h"
#include "document/RawThumbnails.h"
#include "document/ThumbnailGate.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "platform/graphics/ImageFile.h"
#include "platform/graphics/ImageThumbnail.h"
#include "platform/RepairLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace derodedo {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// `format` must hold exactly one conversion that takes a double. The text is cut to 63 characters
// to fit the buffer.
std::string formatted(const char* format, double a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

}  // namespace

// Turns an EXIF orientation into clockwise degrees: 3 gives 180, 6 gives 90, 8 gives 270.
// Everything else, the mirrored orientations included, counts as 0.
void ImageDoc::applyOrientation(int orientation) {
    const int e = orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
    // A rotation equal to the file's own turn is cleared, so the same turn is not held in both
    // fields. With orientation 6 and rotation 90, rotation becomes 0 and exifRotation 90; a
    // rotation of 180 would stay.
    if ((orientation == 3 || orientation == 6 || orientation == 8) && rotation.get() == e) rotation = 0;
    exifRotation = e;
}

namespace {
// How often a file still arriving is looked at again.
constexpr double kArrivingRetry = 2.0;
}  // namespace

// Records a failure, and loadFailed then keeps makeThumbnail from starting again. Only a file
// still arriving gets a timed retry; if that attempt also ends in `arriving`, it comes back here
// and sets the next timer, so the tries repeat until the outcome changes.
void ImageDoc::thumbnailFailed(LoadTrouble trouble, int maxDim) {
    loadTrouble = trouble;
    loadFailed = true;
    if (trouble != LoadTrouble::arriving) return;
    // Held weakly so that a waiting timer does not keep a closed document alive.
    std::weak_ptr<ImageDoc> weak = weak_from_this();
    mainloop::postAfter(kArrivingRetry, [weak, maxDim] {
        auto self = weak.lock();
        // The state may have changed during the wait; the retry goes ahead only if the same kind
        // of failure still stands.
        if (!self || !self->loadFailed.get() || self->loadTrouble != LoadTrouble::arriving) return;
        self->loadTrouble = LoadTrouble::unknown;
        // Must be cleared before the call below, which returns at once while loadFailed is set.
        self->loadFailed = false;
        self->makeThumbnail(maxDim);
    });
}

// Starts one background request and returns without a picture; the result is posted to the main
// loop, where the document's fields are written. A thumbnail already held, an earlier failure or a
// request under way makes the call do nothing, so it can be repeated on redraws.
void ImageDoc::makeThumbnail(int maxDim) {
    if (thumbnail.get() || loadFailed.get() || thumbInFlight) return;
    const bool raw = ScanImage::isRaw(url);
    std::shared_ptr<const RawThumbnails::Provider> provider;
    if (raw) {
        // Raw pictures come from the raw subsystem. Without it there is no
        // way to make one: said once, and not asked again on every redraw.
        provider = RawThumbnails::current();
        if (!provider) {
            dlog("thumb: FAILED " + name() + ": no raw thumbnail provider is installed");
            loadFailed = true;
            return;
        }
    }
    thumbInFlight = true;
    // Counts requests, not successes. The log is thinned to the 3rd, 10th, 50th and each multiple
    // of 100.
    const std::int64_t n = ++thumbDecodes;
    if (n == 3 || n == 10 || n == 50 || n % 100 == 0)
        dlog("thumb: " + name() + " decoded " + std::to_string(n) + " times this run " +
             "(evicted and asked for again)");

    const Clock::time_point start = Clock::now();
    // Remembered so that a raw result can tell whether dropRawThumbnail or refreshRawThumbnail has
    // run since.
    const std::int64_t epoch = rawThumbEpoch;
    auto self = shared_from_this();
    const std::filesystem::path file = url;
    dispatch::async(dispatch::Priority::utility, [self, file, start, maxDim, epoch, raw, provider] {
        // The host's render is tried first and outside the gate. If it gives no picture, the raw
        // goes on to the gated path below.
        if (raw && provider->hostRenderThumbnail) {
            if (gfx::ImageRef picture = provider->hostRenderThumbnail(file, maxDim)) {
                const double took = secondsSince(start);
                mainloop::post([self, picture, took, epoch] {
                    // A stale result leaves thumbInFlight alone: whoever raised the epoch has
                    // already cleared it, and it may now belong to a newer request.
                    if (epoch != self->rawThumbEpoch) return;
                    self->thumbInFlight = false;
                    self->thumbnail = picture;
                    self->exifRotation = 0;
                    // The divisor is at least 1, and the ratio is held between 0.4 and 2.5: 300 by
                    // 200 gives 1.5, while 300 by 100 gives 3.0 and is cut to 2.5.
                    const double h = picture->height() < 2 ? 1.0 : static_cast<double>(picture->height());
                    const double aspect = std::clamp(static_cast<double>(picture->width()) / h, 0.4, 2.5);
                    const auto& current = self->headerAspect.get();
                    // Tiny differences from rounding are ignored: 1.500 is not replaced by 1.503.
                    if (!current || std::fabs(*current - aspect) > 0.005) self->headerAspect = aspect;
                    if (took > 1)
                        dlog("thumb: " + self->name() + formatted(" from the host's render in %.1f s", took));
                });
                return;
            }
        }

        ThumbnailGate::shared().run([self, file, start, maxDim, epoch, raw, provider] {
            const Clock::time_point decodeStart = Clock::now();
            // Counted from the request, so it includes the dispatch queue and, for a raw, a host
            // render that gave nothing.
            const double waited = std::chrono::duration<double>(decodeStart - start).count();
            const std::string docName = file.filename().string();
            if (raw) {
                std::optional<RawThumbnails::RawThumb> result;
                if (provider->rawThumbnail) result = provider->rawThumbnail(file, maxDim);
                // A raw that is there and does not read is damaged, as any
                // other picture would be; only a file that is gone is missing.
                const LoadTrouble trouble = result ? LoadTrouble::unknown : troubleWith(file);
                mainloop::post([self, result, epoch, trouble, maxDim] {
                    if (epoch != self->rawThumbEpoch) return;
                    self->thumbInFlight = false;
                    if (result) {
                        self->thumbnail = result->picture;
                        // The file's crop is only a starting value: it never replaces a crop
                        // already set or one marked as touched. Its straighten angle comes with it
                        // or not at all.
                        if (!self->cropRect.get() && !self->cropTouched.get() && result->crop) {
                            self->cropRect = result->crop;
                            self->straighten = result->straighten;
                        }
                        self->applyOrientation(result->orientation);
                    } else {
                        dlog("thumb: FAILED " + self->name() + ": the raw could not be read");
                        self->thumbnailFailed(trouble, maxDim);
                    }
                });
            } else {
                const gfx::ThumbnailOutcome outcome = gfx::makeThumbnail(file, maxDim);
                if (!outcome.image) {
                    if (!outcome.opened) {
                        // The error_code form keeps a failing check from throwing on the worker.
                        std::error_code ec;
                        const bool exists = std::filesystem::exists(file, ec);
                        dlog("thumb: FAILED " + docName + ": file could not be opened " + "(exists: " +
                             (exists ? "true" : "false") + ")");
                    } else {
                        dlog("thumb: FAILED " + docName + ": no thumbnail: " + gfx::noThumbnailReason(outcome));
                    }
                    const LoadTrouble trouble = troubleWith(file);
                    mainloop::post([self, trouble, maxDim] {
                        self->thumbInFlight = false;
                        self->thumbnailFailed(trouble, maxDim);
                    });
                } else {
                    const auto readStart = Clock::now();
                    // 1 means upright, and stands when the file states no orientation.
                    int orientation = 1;
                    if (auto properties = gfx::readImageProperties(file); properties && properties->orientation)
                        orientation = *properties->orientation;
                    RepairLog::phaseLog("thumb-exif", readStart);
                    mainloop::post([self, picture = outcome.image, orientation] {
                        self->thumbInFlight = false;
                        self->thumbnail = picture;
                        self->applyOrientation(orientation);
                    });
                }
            }
            const double decoded = secondsSince(decodeStart);
            if (waited > 5 || decoded > 3) {
                char buf[96];
                std::snprintf(buf, sizeof buf, " waited %.1f s in the gate, decoded in %.1f s", waited, decoded);
                dlog("thumb: " + docName + buf);
            }
        });
    });
}

// Raising the epoch makes raw results still under way stale. They return before clearing
// thumbInFlight, so it is cleared here; otherwise makeThumbnail would stay blocked.
void ImageDoc::dropRawThumbnail() {
    ++rawThumbEpoch;
    thumbInFlight = false;
    thumbnail = nullptr;
}

// Makes the thumbnail from a scan already loaded instead of reading the file. The old thumbnail
// stays up until the new one arrives, and also when none can be made.
void ImageDoc::refreshRawThumbnail(const ScanImage& fromScan, int maxDim) {
    const std::int64_t epoch = ++rawThumbEpoch;
    thumbInFlight = false;
    auto provider = RawThumbnails::current();
    if (!provider || !provider->rawStripPicture) return;
    auto self = shared_from_this();
    // The worker gets its own ScanImage, since the caller's reference may end before it runs.
    dispatch::async(dispatch::Priority::userInitiated, [self, copy = fromScan, maxDim, epoch, provider] {
        gfx::ImageRef picture = provider->rawStripPicture(copy, maxDim);
        mainloop::post([self, picture, epoch] {
            if (epoch != self->rawThumbEpoch || !picture) return;
            self->thumbnail = picture;
            char cell[32] = "-";
            if (const auto& a = self->headerAspect.get()) std::snprintf(cell, sizeof cell, "%.3f", *a);
            char crop[96] = "none";
            if (const auto& c = self->cropRect.get())
                std::snprintf(crop, sizeof crop, "%.2f,%.2f %.2fx%.2f", c->x, c->y, c->width, c->height);
            dlog("thumb: " + self->name() + " strip picture " + std::to_string(picture->width()) + "x" +
                 std::to_string(picture->height()) + ", cell " + cell + ", crop " + crop + ", straighten " +
                 formatted("%.2f", self->straighten.get()));
        });
    });
}

}  // namespace derodedo
