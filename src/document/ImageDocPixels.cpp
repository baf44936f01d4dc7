// The two large pictures of a document — the decoded scan and the repaired
// picture — loaded on demand, dropped under memory pressure, and checked
// against the scan before a repaired picture from disk is used.

#include "document/ImageDoc.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/GuardedDelete.h"
#include "platform/graphics/ImageFile.h"
#include "storage/RepairPatch.h"

#include <cstdlib>
#include <system_error>

namespace derodedo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the scan

const ScanImage& ImageDoc::ensureScan() {
    if (scan) return *scan;
    ScanImage loaded = ScanImage::load(url);
    scan = std::move(loaded);
    loadedFingerprint = SessionStore::fingerprint(url);
    width = static_cast<std::int64_t>(scan->width);
    height = static_cast<std::int64_t>(scan->height);
    return *scan;
}

// ---------------------------------------------------------------- the repaired picture

bool ImageDoc::acceptsAsRepair(const gfx::Image& image) {
    if (width < 1 || height < 1) return true;
    const bool sizeMatches =
        static_cast<std::int64_t>(image.width()) == width && static_cast<std::int64_t>(image.height()) == height;
    if (scan) {
        cleanedEncodingChecked = true;
        if (sizeMatches && scan->repairEncodingMatches(image)) return true;
    } else if (sizeMatches) {
        return true;  // the encoding is checked once a scan is loaded
    }

    dlog("acceptsAsRepair: refused " + name() + "—" + (sizeMatches ? "encoding differs" : "geometry differs"));
    setCleanedURL(std::nullopt);
    if (repairFromLedgerOnly && (!liveTouch8.empty() || !liveTouch16.empty())) {
        pendingLedgerRebuild = true;
        dlog("acceptsAsRepair: " + name() + " will rebuild from its ledger " + "(" +
             std::to_string(liveTouch8.size() + liveTouch16.size()) + " px)");
        return false;
    }
    if (hasRepair.get()) {
        repairLostReason =
            sizeMatches ? "its saved repair was written in a different color profile or bit depth, so it could not be "
                          "reused"
                        : "its saved repair was a different size than the image, so it could not be reused";
        hasRepair = false;
        if (repairFromLedgerOnly)
            dlog("acceptsAsRepair: " + name() + " had no ledger to rebuild " + "from—no repair to claim");
    }
    return false;
}

gfx::ImageRef ImageDoc::ensureCleaned() {
    if (cleanedImage) {
        if (cleanedEncodingChecked || !scan) return cleanedImage;
        if (!acceptsAsRepair(*cleanedImage)) {
            cleanedImage = nullptr;
            return nullptr;
        }
        return cleanedImage;
    }
    if (cleanedURL_) {
        gfx::ImageRef picture = decodeCleaned(*cleanedURL_);
        if (picture && acceptsAsRepair(*picture)) {
            cleanedImage = picture;
            return picture;
        }
        return nullptr;
    }
    if (repairOnDisk) {
        try {
            ensureScan();
        } catch (...) {
            return nullptr;
        }
        const RepairPatch::Composed c = RepairPatch::composed(*scan, SessionStore::key(url), touchUpPatch(), name());
        if (c.kind == RepairPatch::Composed::Kind::image) {
            cleanedImage = c.image;
            return c.image;
        }
        if (c.kind != RepairPatch::Composed::Kind::otherSize)
            dropUnreadableStoredRepair(c.kind == RepairPatch::Composed::Kind::missing);
        return nullptr;
    }
    return nullptr;
}

void ImageDoc::dropUnreadableStoredRepair(bool damaged) {
    if (!repairOnDisk) return;
    const std::string key = SessionStore::key(url);
    const fs::path patch = SessionStore::repairURL(key);
    std::error_code ec;
    // A damaged file is kept aside for a look, out of the way of the next
    // repair's file and of the next launch, which would trip over it again.
    if (damaged && fs::exists(patch, ec)) {
        fs::path aside = patch;
        aside += ".damaged";
        guarded::removeStoreFile(aside);
        fs::rename(patch, aside, ec);
    }
    repairOnDisk = false;
    cleanedImage = nullptr;
    // The hand work (marks, touch-ups and their ledger) stays; only the
    // picture the patch held is gone.
    if (hasRepair.get()) {
        repairLostReason = damaged ? "its saved repair is damaged, so it could not be used"
                                   : "its saved repair could not be laid over the scan";
        hasRepair = false;
    }
    dlog("repairpatch: " + name() + "\u2014" + (damaged ? "the saved repair could not be read" : "the saved repair could not be laid") +
         "; the frame shows unrepaired");
}

void ImageDoc::ensureCleanedAsync(std::function<void(gfx::ImageRef)> completion) {
    if (!completion) completion = [](gfx::ImageRef) {};
    if (cleanedImage || (!cleanedURL_ && !repairOnDisk)) {
        completion(ensureCleaned());
        return;
    }
    auto self = shared_from_this();
    // A repair that changed while it was read (a heal laid over the picture
    // a synchronous read made, a revert) is no longer the one read: the
    // newer picture stays and is the answer.
    const std::int64_t epoch = repairEpoch;
    auto superseded = [epoch](const ImageDoc& doc) { return doc.cleanedImage || doc.repairEpoch != epoch; };
    if (cleanedURL_) {
        dispatch::async(dispatch::Priority::userInitiated,
                        [self, file = *cleanedURL_, superseded, completion = std::move(completion)]() mutable {
                            gfx::ImageRef picture = decodeCleaned(file);
                            mainloop::post([self, picture, superseded, completion = std::move(completion)] {
                                if (superseded(*self)) return completion(self->cleanedImage);
                                gfx::ImageRef result;
                                if (picture && self->acceptsAsRepair(*picture)) {
                                    self->cleanedImage = picture;
                                    result = picture;
                                }
                                completion(result);
                            });
                        });
        return;
    }

    // The stored patch: only copies go to the worker.
    std::optional<ScanImage> scanCopy = scan;
    const std::string key = SessionStore::key(url);
    RepairPixelPatch ledger = touchUpPatch();
    const std::string docName = name();
    const fs::path file = url;
    dispatch::async(dispatch::Priority::userInitiated, [self, scanCopy = std::move(scanCopy), key,
                                                        ledger = std::move(ledger), docName, file, superseded,
                                                        completion = std::move(completion)]() mutable {
        std::optional<RepairPatch::Composed> composed;
        try {
            if (!scanCopy) scanCopy = ScanImage::load(file);
            composed = RepairPatch::composed(*scanCopy, key, ledger, docName);
        } catch (...) {
            composed.reset();
        }
        mainloop::post([self, composed = std::move(composed), key, superseded, completion = std::move(completion)] {
            if (superseded(*self)) return completion(self->cleanedImage);
            if (!composed) {
                completion(nullptr);
                return;
            }
            switch (composed->kind) {
            case RepairPatch::Composed::Kind::image:
                self->cleanedImage = composed->image;
                completion(composed->image);
                return;
            case RepairPatch::Composed::Kind::otherSize: {
                // Not this picture's repair: set it aside under a name that
                // says which size it was made for.
                const fs::path patch = SessionStore::repairURL(key);
                fs::path aside = patch;
                aside += ".stale-" + std::to_string(composed->width) + "x" + std::to_string(composed->height);
                guarded::removeStoreFile(aside);
                std::error_code ec;
                fs::rename(patch, aside, ec);
                self->repairOnDisk = false;
                dlog("repairpatch: " + self->name() + "—set aside as " + aside.filename().string() +
                     "; the frame shows unrepaired");
                completion(nullptr);
                return;
            }
            case RepairPatch::Composed::Kind::missing:
            case RepairPatch::Composed::Kind::failed:
                // The document was not changed meanwhile (superseded above),
                // so the patch it claims is the one that failed.
                self->dropUnreadableStoredRepair(composed->kind == RepairPatch::Composed::Kind::missing);
                break;
            }
            completion(nullptr);
        });
    });
}

gfx::ImageRef ImageDoc::decodeCleaned(const fs::path& url) {
    gfx::ImageRef decoded = gfx::decodeImageFile(url);
    if (!decoded) return nullptr;
    return materialize(*decoded);
}

gfx::ImageRef ImageDoc::materialize(const gfx::Image& image) {
    gfx::ColorSpaceRef space = image.colorSpace();
    if (!space || space->model() != gfx::ColorModel::rgb) space = gfx::ColorSpace::sRGB();
    const bool deep = image.bitsPerComponent() >= 9;
    const gfx::PixelFormat format = deep ? gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast,
                                                            gfx::ByteOrder::little16}
                                         : gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast,
                                                            gfx::ByteOrder::defaultOrder};
    const std::size_t w = image.width(), h = image.height();
    if (w == 0 || h == 0) return nullptr;
    const std::size_t rowBytes = w * format.bitsPerPixel / 8;
    if (h > SIZE_MAX / rowBytes) return nullptr;
    const std::size_t bytes = rowBytes * h;
    // Zeroed pages straight from the system: the draw composites onto them,
    // and the picture owns the block without a second copy.
    std::shared_ptr<std::uint8_t> block(static_cast<std::uint8_t*>(std::calloc(bytes, 1)), std::free);
    if (!block) return nullptr;
    auto ctx = gfx::BitmapContext::createOver(block.get(), w, h, rowBytes, format, space);
    if (!ctx) return nullptr;
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->drawWhole(image, gfx::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
    ctx.reset();
    const std::uint8_t* data = block.get();
    return gfx::Image::create(w, h, rowBytes, format, space, std::move(block), data, bytes);
}

void ImageDoc::markRepairChanged() {
    setCleanedURL(std::nullopt);
    repairOnDisk = false;
}

// ---------------------------------------------------------------- eviction and sizes

bool ImageDoc::cleanedIsRecoverable() const {
    if (cleanedURL_) {
        std::error_code ec;
        if (!fs::is_regular_file(*cleanedURL_, ec)) return false;
        return cleanedStamp_ && cleanedStamp_->size && SessionStore::fingerprint(*cleanedURL_) == *cleanedStamp_;
    }
    if (repairOnDisk) return !SessionStore::repairPatchProblem(SessionStore::key(url), width, height);
    return false;
}

void ImageDoc::evictPixels() {
    scan.reset();
    // The picture in memory goes only when a saved form can make it again;
    // otherwise it is the only copy of the repair.
    if (cleanedImage && cleanedIsRecoverable()) cleanedImage = nullptr;
    const std::int64_t freed = evictMapsIfSaved();
    if (freed > 0)
        dlog("probmap: " + name() + " map out of memory with its pixels (" + std::to_string(freed / 1048576) + " MB)");
}

std::int64_t ImageDoc::pixelBytes() const {
    std::int64_t total = 0;
    if (scan) {
        if (scan->rgba) total += static_cast<std::int64_t>(scan->rgba->size());
        if (scan->rgba16) total += 2 * static_cast<std::int64_t>(scan->rgba16->size());
        if (!scan->displaySharesPixels && scan->cgImage)
            total += static_cast<std::int64_t>(scan->cgImage->bytesPerRow() * scan->cgImage->height());
    }
    if (cleanedImage) total += static_cast<std::int64_t>(cleanedImage->bytesPerRow() * cleanedImage->height());
    return total;
}

std::int64_t ImageDoc::thumbnailBytes() const {
    const gfx::ImageRef& t = thumbnail.get();
    return t ? static_cast<std::int64_t>(t->bytesPerRow() * t->height()) : 0;
}

}  // namespace derodedo
