// Crop commands and the locked crop ratio.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace derodedo {

namespace {

// Edits the current image's crop, which is stored as fractions of the straightened canvas, not as
// pixels. Resetting, auto-framing and reshaping each work out a pixel box and pass it to setCrop,
// which does the conversion, while clearCrop removes the box together with the straighten angle.
// The locked ratio is resolved in the scan's stored orientation, so the caption inverts it again
// for a picture shown on its side. The two turn helpers supply that orientation from the sum of
// the EXIF and user rotations.
int normalizedTurn(const ImageDoc& d) {
    return (((d.exifRotation.get() + d.rotation.get()) % 360) + 360) % 360;
}

bool shownTurned(const ImageDoc& d) {
    const int t = normalizedTurn(d);
    return t == 90 || t == 270;
}

}  // namespace

// A missing or tiny box goes to clearCrop, which also sets the straighten angle back to 0.
void CropFacet::setCrop(std::optional<gfx::Rect> rect, bool userDrawn) {
    auto& s = self();
    auto doc = s.current();
    if (!doc || doc->width <= 0 || doc->height <= 0) return;
    if (!rect || rect->width < 8 || rect->height < 8) {
        clearCrop();
        return;
    }
    const auto S = doc->straightenedSize();
    // On a 4000 x 3000 canvas, a box at (1000, 750) of 2000 x 1500 is stored as 0.25, 0.25, 0.5,
    // 0.5.
    doc->cropRect = gfx::Rect{rect->x / S.width, rect->y / S.height, rect->width / S.width, rect->height / S.height};
    // The box no longer comes from straightening, so a later return to 0 degrees keeps it instead
    // of deleting it.
    doc->cropFromStraighten = false;
    if (userDrawn) {
        // Usage is counted only while cropTouched is still false, so dragging the same crop again
        // adds nothing.
        if (!doc->cropTouched.get()) Usage::bump("crop.used");
        doc->cropTouched = true;
    }
    if (auto px = doc->cropPixels())
        s.statusMessage = "Crop " + std::to_string(static_cast<std::int64_t>(px->width)) + " × " +
                          std::to_string(static_cast<std::int64_t>(px->height)) + " px.";
    s.scheduleSessionSave();
    s.objectWillChange();
    doc->objectWillChange();
}

void CropFacet::clearCrop() {
    auto& s = self();
    auto doc = s.current();
    if (!doc || (!doc->cropRect.get() && doc->straighten.get() == 0)) return;
    // Read before the angle is zeroed below, since the message depends on it.
    const bool level = doc->straighten.get() == 0;
    doc->cropRect = std::nullopt;
    doc->cropFromStraighten = false;
    doc->straighten = 0.0;
    s.statusMessage = level ? "Crop cleared." : "Crop and rotation cleared.";
    s.scheduleSessionSave();
    s.objectWillChange();
    doc->objectWillChange();
}

void CropFacet::resetCropToFullFrame() {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    // Clearing first zeroes the angle, so the full frame is set on a level canvas. Outside the
    // crop tool the image is left with no crop at all.
    clearCrop();
    if (s.tool.get() == Tool::crop && doc->width > 0 && doc->height > 0) {
        setCrop(gfx::Rect{0, 0, static_cast<double>(doc->width), static_cast<double>(doc->height)}, false);
        s.statusMessage = "Crop reset to the whole image.";
    }
}

// Frames only an image that has no crop and whose crop was never touched, so a crop the user
// cleared does not come back by itself.
void CropFacet::maybeAutoFrameCrop() {
    auto& s = self();
    if (!s.cropAutoFrame.get() || s.tool.get() != Tool::crop) return;
    auto doc = s.current();
    if (!doc || doc->cropTouched.get() || doc->cropRect.get() || doc->width <= 0 || doc->height <= 0) return;
    setCrop(gfx::Rect{0, 0, static_cast<double>(doc->width), static_cast<double>(doc->height)}, false);
}

double CropFacet::resolvedCropRatio(const DocRef& doc) const {
    const auto& s = self();
    const double ratio = s.cropRatio.get();
    if (ratio == 0) return 0;
    // Without a picture there is no orientation to adapt to: a positive ratio is returned as it
    // stands, and the negative codes give 0.
    if (!doc || doc->width < 1 || doc->height < 1) return ratio > 0 ? ratio : 0;
    const bool turned = shownTurned(*doc);
    const double w = static_cast<double>(turned ? doc->height : doc->width);
    const double h = static_cast<double>(turned ? doc->width : doc->height);
    // The image's own proportions are already in stored orientation, so neither the flip nor the
    // turn applies.
    if (ratio == -1) return static_cast<double>(doc->width) / static_cast<double>(doc->height);
    double r = ratio;
    if (ratio == CanvasRequestsFacet::cropRatioCustom) {
        if (!(s.cropCustomW.get() > 0) || !(s.cropCustomH.get() > 0)) return 0;
        r = s.cropCustomW.get() / s.cropCustomH.get();
    }
    if (!(r > 0)) return 0;
    // Only the shape counts, not which way round it was given: 0.8 and 1.25 both give p = 0.8. A
    // scan stored as 3000 x 2000 and shown turned by 90 is 2000 x 3000 on screen, so d is 0.8; the
    // last inversion makes it 1.25 for the stored orientation.
    const double p = std::min(r, 1 / r);
    double d = h <= w ? 1 / p : p;
    if (s.cropRatioFlipped.get()) d = 1 / d;
    if (turned) d = 1 / d;
    return d;
}

bool CropFacet::cropRatioFlippable() const {
    const auto& s = self();
    if (s.cropRatio.get() == CanvasRequestsFacet::cropRatioCustom) return s.cropCustomW.get() != s.cropCustomH.get();
    return s.cropRatio.get() > 0 && s.cropRatio.get() != 1;
}

void CropFacet::reshapeCropToLockedRatio() {
    auto& s = self();
    auto doc = s.current();
    if (!doc || !doc->cropRect.get() || doc->width <= 0 || doc->height <= 0) return;
    const double r = resolvedCropRatio(doc);
    if (!(r > 0)) return;
    const auto S = doc->straightenedSize();
    const auto& c = *doc->cropRect.get();
    const gfx::Rect px{c.x * S.width, c.y * S.height, c.width * S.width, c.height * S.height};
    const double area = px.width * px.height;
    if (!(area > 0)) return;
    // Keeps the crop's area and centre while its shape changes: 800 x 200 at ratio 1 becomes 400 x
    // 400.
    const double w = std::sqrt(area * r);
    const double midX = px.x + px.width / 2, midY = px.y + px.height / 2;
    const gfx::Rect box{midX - w / 2, midY - w / (2 * r), w, w / r};
    setCrop(doc->cropFittedToPhoto(ratioBoxInside(box, r, S)), true);
}

// Expects rect to have the ratio already; only a box that is too small makes it shrink. With ratio
// 1.5, a 900 x 600 rect in a 600 x 1000 box first gets height 400, then width 600.
gfx::Rect CropFacet::ratioBoxInside(const gfx::Rect& rect, double ratio, Size2D box) {
    if (!(ratio > 0) || !(box.width > 0) || !(box.height > 0)) return rect;
    double w = rect.width, h = rect.height;
    const double midX = rect.x + rect.width / 2, midY = rect.y + rect.height / 2;
    if (box.width < w) h = box.width / ratio;
    double width, height;
    if (box.height < h) {
        width = ratio * box.height;
        height = box.height;
    } else {
        width = std::min(w, box.width);
        height = h;
    }
    const double x = std::min(std::max(box.width - width, 0.0), std::max(midX - width / 2, 0.0));
    const double y = std::min(std::max(box.height - height, 0.0), std::max(midY - height / 2, 0.0));
    return {x, y, width, height};
}

std::string CropFacet::ratioNumber(double x) {
    // The bound keeps the cast within the range of long long; larger, fractional and non-finite
    // values go to to_chars.
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15)
        return std::to_string(static_cast<long long>(x));
    char buf[64];
    // "%g" without the locale: six significant digits, trailing zeros dropped.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

std::optional<std::string> CropFacet::cropRatioLabel(const DocRef& doc) const {
    const auto& s = self();
    const double ratio = s.cropRatio.get();
    const bool turned = doc && shownTurned(*doc);
    if (ratio > 0) {
        double r = resolvedCropRatio(doc);
        if (!(r > 0)) return std::nullopt;
        // Either way round gives the same key: 1.5 and 0.667 both round to 67. Ratios without a
        // name here get no caption.
        const long named = std::lround(100 * std::min(ratio, 1 / ratio));
        int small, large;
        if (named == 80) small = 4, large = 5;
        else if (named == 67) small = 2, large = 3;
        else if (named == 100) small = 1, large = 1;
        else return std::nullopt;
        if (turned) r = 1 / r;
        return r >= 1 ? std::to_string(large) + ":" + std::to_string(small)
                      : std::to_string(small) + ":" + std::to_string(large);
    }
    if (ratio == CanvasRequestsFacet::cropRatioCustom) {
        const double cw = s.cropCustomW.get(), ch = s.cropCustomH.get();
        if (!(cw > 0) || !(ch > 0)) return std::nullopt;
        // The two numbers are sorted by size, then the resolved ratio decides which comes first: 9
        // and 16 read 16:9 when the shown crop is wide.
        const bool wShort = cw <= ch;
        const std::string shortText = ratioNumber(wShort ? cw : ch), longText = ratioNumber(wShort ? ch : cw);
        double r = resolvedCropRatio(doc);
        if (turned && r != 0) r = 1 / r;
        return r >= 1 ? longText + ":" + shortText : shortText + ":" + longText;
    }
    return std::nullopt;
}

// The reverse of setCrop's conversion: fractions back to pixels of the straightened canvas.
std::optional<gfx::Rect> CropFacet::cropViewRect(const DocRef& doc) const {
    if (!doc || doc->width <= 0 || doc->height <= 0 || !doc->cropRect.get()) return std::nullopt;
    const auto S = doc->straightenedSize();
    const auto& c = *doc->cropRect.get();
    return gfx::Rect{c.x * S.width, c.y * S.height, c.width * S.width, c.height * S.height};
}

bool CropFacet::hasCrop() const {
    auto doc = self().current();
    return doc && doc->cropPixels().has_value();
}

}  // namespace derodedo
