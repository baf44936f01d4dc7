// The repaired pixels export needs, and why they could not be had.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <filesystem>
#include <system_error>

namespace derodedo {

// Gets the repaired picture an export needs and, when there is none, finds words for the reason.
// The picture is sought in falling order of ease: the normal load, a second load after freeing
// memory, then a rebuild from the touch-up patch over the scan. Pixel work runs on a worker, while
// the document is read and changed on the main thread. The explanation is made afterwards by
// examining the repair file, from missing to too small to undecodable.
std::string BrushFacet::repairReadFailure(const DocRef& doc) const {
    const auto& url = doc->cleanedURL();
    if (!url)
        return doc->repairOnDisk ? "the saved repair could not be composed onto this image (the scan could not be "
                                   "read, or it is not the size the repair was made at)"
                                 : "no repair file was ever written for this image";
    std::error_code ec;
    if (!std::filesystem::exists(*url, ec)) return "the repair file is gone (" + url->filename().string() + ")";
    const auto size = std::filesystem::file_size(*url, ec);
    // Any size up to 4095 bytes is reported as truncated. If the size cannot be read, this test is
    // passed over and the decode below decides.
    if (!ec && size <= 4095) return "the repair file is empty or truncated (" + std::to_string(size) + " bytes)";
    // The file decodes by itself, so the failure must lie in fitting it to this image.
    if (ImageDoc::decodeCleaned(*url))
        return "the repair does not match this image (different size, bit depth or color profile)";
    return "the repair file could not be opened\u2014damaged, or not enough free memory to decode it";
}

void BrushFacet::ensureCleanedForExport(const DocRef& doc, std::function<void(gfx::ImageRef)> done) {
    std::weak_ptr<AppState> weak = self().shared_from_this();
    doc->ensureCleanedAsync([weak, doc, done](gfx::ImageRef image) {
        auto st = weak.lock();
        if (!st) return done(nullptr);
        if (image) return done(image);
        // The last resort, tried only while the document is marked for a rebuild. An empty patch
        // ends it, since laying nothing over the scan would pass the original off as a repair.
        auto rebuild = [weak, doc, done] {
            auto s = weak.lock();
            if (!s || !doc->pendingLedgerRebuild) return done(nullptr);
            try {
                doc->ensureScan();
            } catch (...) {
                return done(nullptr);
            }
            auto patch = doc->touchUpPatch();
            if (patch.isEmpty()) return done(nullptr);
            // The worker gets its own ScanImage and patch, so it need not read the document while
            // the main thread goes on using it.
            ScanImage scan = *doc->scan;
            // Taken together with the patch. The finished picture is stamped with this version, so
            // a mask change made during the compositing is not credited to it.
            const std::int64_t version = doc->maskVersion;
            dispatch::async(dispatch::Priority::userInitiated, [weak, doc, done, scan = std::move(scan),
                                                                patch = std::move(patch), version] {
                gfx::ImageRef base;
                // The 16-bit pixels are preferred; the 8-bit ones serve only when no 16-bit image
                // could be made.
                if (scan.rgba16) base = ScanImage::makeCGImage16(*scan.rgba16, scan.width, scan.height, scan.colorSpace);
                if (!base && scan.rgba) base = ScanImage::makeCGImage(*scan.rgba, scan.width, scan.height, scan.colorSpace);
                gfx::ImageRef image;
                if (base)
                    if (auto laid = RepairFacet::compositePatch(base, patch)) image = laid->image;
                mainloop::post([weak, doc, done, image, version] {
                    auto s = weak.lock();
                    // The document changes only on success, so a failed rebuild leaves its pending
                    // mark set for a later attempt. The callback is called either way, because the
                    // export waits for it.
                    if (s && image) {
                        doc->pendingLedgerRebuild = false;
                        doc->cleanedImage = image;
                        doc->hasRepair = true;
                        doc->repairLostReason.reset();
                        doc->repairVersion = version;
                        doc->repairThreshold = doc->threshold;
                        ++doc->repairEpoch;
                        doc->objectWillChange();
                        if (s->devMode() && s->currentID.get() == doc->id) s->auditOrphans(std::nullopt, false);
                    }
                    done(image);
                });
            });
        };
        std::error_code ec;
        if (!doc->cleanedImage && doc->cleanedURL() && std::filesystem::exists(*doc->cleanedURL(), ec)) {
            // Memory is freed before the second attempt, as the first decode may have failed for
            // want of it. Only a repair file that still exists earns this retry; otherwise the
            // rebuild starts at once.
            st->shedMemory(false);
            doc->ensureCleanedAsync([doc, done, rebuild](gfx::ImageRef again) {
                if (!again) return rebuild();
                dlog("exportretry: " + doc->name() + " decoded on the second attempt\u2014first failure was transient");
                done(again);
            });
            return;
        }
        rebuild();
    });
}

}  // namespace derodedo
