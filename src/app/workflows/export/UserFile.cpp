// The one writer of user files, the turn an export applies and the pixel
// size an image needs before it is named or exported.

#include "app/state/AppState.h"

#include "app/workflows/opening/Handoff.h"
#include "hotfolder/HandExports.h"
#include "imaging/OutputFormat.h"
#include "imaging/PictureGeometry.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "rawdng/DNGRepair.h"
#include "tone/Adjustments.h"

#include <cmath>
#include <cstdio>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Below this the straighten angle is noise from the canvas, never applied.
constexpr double straightenEpsilon = 0.001;

// The picture's own pixels inside a whole-pixel rectangle, sharing its bytes.
gfx::ImageRef cutOut(const gfx::ImageRef& image, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    const std::size_t bitsPerPixel = image->bitsPerPixel();
    if (bitsPerPixel % 8 != 0 || w <= 0 || h <= 0 || x < 0 || y < 0) return nullptr;
    if (static_cast<std::size_t>(x + w) > image->width() || static_cast<std::size_t>(y + h) > image->height())
        return nullptr;
    const std::size_t offset =
        static_cast<std::size_t>(y) * image->bytesPerRow() + static_cast<std::size_t>(x) * bitsPerPixel / 8;
    if (offset >= image->byteCount()) return nullptr;
    std::shared_ptr<const void> owner = image;
    return gfx::Image::create(static_cast<std::size_t>(w), static_cast<std::size_t>(h), image->bytesPerRow(),
                              image->format(), image->colorSpace(), std::move(owner), image->bytes() + offset,
                              image->byteCount() - offset, image->shouldInterpolate());
}

gfx::ImageRef cropped(const gfx::ImageRef& picture, const gfx::Rect& crop) {
    const double W = static_cast<double>(picture->width()), H = static_cast<double>(picture->height());
    // The crop within the picture, shrunk inward to whole pixels.
    const double x0 = std::max(crop.x, 0.0), y0 = std::max(crop.y, 0.0);
    const double x1 = std::min(crop.x + crop.width, W), y1 = std::min(crop.y + crop.height, H);
    const double left = std::ceil(x0), top = std::ceil(y0);
    const double width = std::floor(x1) - left, height = std::floor(y1) - top;
    gfx::ImageRef out;
    if (std::isfinite(left) && std::isfinite(top) && std::isfinite(width) && std::isfinite(height) && x1 > x0 &&
        y1 > y0)
        out = cutOut(picture, static_cast<std::int64_t>(left), static_cast<std::int64_t>(top),
                     static_cast<std::int64_t>(width), static_cast<std::int64_t>(height));
    if (!out) {
        char line[200];
        std::snprintf(line, sizeof line, "export: crop REFUSED (%g, %g, %g, %g) on %zux%zu", left, top, width, height,
                      picture->width(), picture->height());
        dlog(line);
        return picture;
    }
    return out;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

fs::path ExportFacet::writeUserFile(const gfx::ImageRef& picture, const fs::path& to, const UserFileArgs& a) {
    if (a.keepRaw && a.sourceURL && ScanImage::isRaw(*a.sourceURL) && RawExportFormat::current() == RawExportFormat::dng) {
        fs::path dest = to;
        const bool renamed = lowercaseExtension(to) != "dng";
        if (renamed) dest.replace_extension("dng");
        // The save panel asked about the name it was given, not about the
        // DNG beside it; a run's names are never written over either.
        std::error_code ec;
        if ((renamed || !a.replace) && fs::exists(dest, ec))
            throw DustError::save(dest.filename().string() + " already exists\u2014nothing was written");
        // The crop a host handed over with the file keeps the repair inside it.
        DNGRepair::render(*a.sourceURL, picture, dest, Handoff::crop(*a.sourceURL));
        return dest;
    }

    gfx::ImageRef image = picture;
    if (!a.adjust.isIdentity()) {
        image = Adjustments::renderForExport(image, a.adjust);
        if (!image) throw DustError::save("tone render failed\u2014nothing was written");
    }
    const bool straightened = std::abs(a.straighten) > straightenEpsilon;
    if (straightened) {
        image = PictureGeometry::rotatedArbitrary(image, a.straighten);
        if (!image) throw DustError::save("straighten failed\u2014nothing was written");
    }
    if (a.crop) image = cropped(image, *a.crop);
    if (a.turn != 0) {
        image = PictureGeometry::rotated(image, a.turn);
        if (!image) throw DustError::save("rotation failed\u2014nothing was written");
    }
    const bool reoriented = a.turn != 0 || straightened;

    std::optional<int> dpi;
    // A file written over its own source keeps its pixel size and resolution.
    const bool inPlace = a.sourceURL && sameFile(*a.sourceURL, to);
    if (a.printSize && !inPlace) std::tie(image, dpi) = ScanImage::applying(a.printSize, image);

    // A raw file's properties are never copied into a picture file.
    std::optional<fs::path> metadataSource;
    if (a.sourceURL && !ScanImage::isRaw(*a.sourceURL)) metadataSource = a.sourceURL;
    ScanImage::write(image, to, metadataSource, a.grayProfile, reoriented ? std::optional<int>(1) : std::nullopt,
                     a.detectionModel, dpi, a.replace);
    HandExports::record(to);
    return to;
}

int ExportFacet::exportTurn(const ImageDoc& doc) const {
    const int o = doc.scan ? doc.scan->exifOrientation : 1;
    // Mirrored files keep their orientation tag: a turn cannot express them.
    if (o == 2 || o == 4 || o == 5 || o == 7) return 0;
    auto wrap = [](int d) { return ((d % 360) + 360) % 360; };
    if (self().exportRotated.get()) return wrap(doc.exifRotation.get() + doc.rotation.get());
    if (ScanImage::isRaw(doc.url)) return wrap(doc.exifRotation.get());
    return 0;
}

void ExportFacet::hydrateDimensionsIfNeeded(const DocRef& doc) {
    if (doc->width != 0) return;
    try {
        doc->ensureScan();
    } catch (...) {
        return;
    }
    doc->width = static_cast<std::int64_t>(doc->scan->width);
    doc->height = static_cast<std::int64_t>(doc->scan->height);
    const int r = ImageDoc::rotationForEXIF(doc->scan->exifOrientation);
    // The user's turn equal to the file's own was the file's: not twice.
    if (r != 0 && doc->rotation.get() == r) doc->rotation = 0;
    doc->exifRotation = r;
}

}  // namespace derodedo
