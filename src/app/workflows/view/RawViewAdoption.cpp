// The facts of a raw file's display view carried into its document each time
// fresh pixels of it arrive.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo {

namespace {

std::string threeDecimals(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

}  // namespace

void LoadingFacet::adoptRawView(const ScanImage& scan, const DocRef& doc) {
    auto& s = self();
    if (ScanImage::isRaw(doc->url)) {
        // Set before the refresh. Only the open image asks for one, since the navigator draws the
        // current document.
        doc->rawPositive = scan.rawPositive;
        if (s.currentID.get() == doc->id) s.scheduleNavigatorRefresh();
    }
    if (scan.rawRenderView) {
        const int e = ImageDoc::rotationForEXIF(scan.exifOrientation);
        if (e != doc->exifRotation.get()) {
            dlog("thumb: " + doc->name() + " turn from the render, " + std::to_string(e) + " deg (was " +
                 std::to_string(doc->exifRotation.get()) + ")");
            doc->exifRotation = e;
        }
        // Guards the division below against an empty height.
        if (scan.width >= 1 && scan.height >= 1) {
            const double a =
                std::clamp(static_cast<double>(scan.width) / static_cast<double>(scan.height), 0.4, 2.5);
            const auto& old = doc->headerAspect.get();
            // Differences up to 0.005 are ignored, so 1.503 does not replace 1.500.
            if (!(old && std::fabs(*old - a) <= 0.005)) {
                dlog("thumb: " + doc->name() + " aspect " + threeDecimals(a) + " from the render (was " +
                     (old ? threeDecimals(*old) : std::string("nothing yet")) + ")");
                doc->headerAspect = a;
            }
        }
        // A crop or angle the user has not touched is cleared when the pixels come from a render.
        // With the crop empty, the code further down can still place the one the scan brings.
        if (!doc->cropTouched.get() && (doc->cropRect.get() || doc->straighten.get() != 0)) {
            doc->cropRect = std::nullopt;
            doc->straighten = 0.0;
            doc->rawCropPlaced = true;
            s.scheduleSessionSave();
        }
    }
    if (scan.rawPreviewChanged)
        s.statusMessage = doc->name() + " changed in your raw editor, so Derodedo made its view again.";

    // From here on a crop is placed, never over one the user has touched.
    if (!scan.rawCropOnFirstOpen || doc->cropTouched.get()) return;
    // An existing crop stays unless the preview changed, or the host supplies a crop and
    // rawCropPlaced is not yet set. That flag keeps a host crop from replacing the present one at
    // every load.
    if (doc->cropRect.get() && !scan.rawPreviewChanged && !(scan.rawCropIsFromHost && !doc->rawCropPlaced)) return;
    doc->cropRect = *scan.rawCropOnFirstOpen;
    doc->straighten = scan.rawStraightenOnFirstOpen;
    if (scan.rawCropFromRender) doc->rawCropPlaced = true;
    std::string line = "dng: " + doc->name() + " opens with " +
                       (scan.rawCropIsFromHost ? "the host's" : "Camera Raw's") + " crop";
    if (scan.rawStraightenOnFirstOpen != 0) {
        char angle[48];
        std::snprintf(angle, sizeof angle, ", straightened %.2f deg", scan.rawStraightenOnFirstOpen);
        line += angle;
    }
    dlog(line);
    s.scheduleSessionSave();
}

}  // namespace derodedo
