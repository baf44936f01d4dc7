#pragma once
// The crop commands behind the crop tool and its bar: setting, clearing and
// framing the crop, the locked ratio resolved to the picture as shown, the
// reshape after a ratio change, and the bar's caption.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/graphics/BitmapContext.h"

#include <optional>
#include <string>

namespace derodedo {

class CropFacet : public Facet<CropFacet> {
public:
    // rect in pixels of the straightened canvas; a sliver under 8 pixels
    // clears the crop.
    void setCrop(std::optional<gfx::Rect> rect, bool userDrawn = true);
    void clearCrop();
    void resetCropToFullFrame();
    void maybeAutoFrameCrop();
    void reshapeCropToLockedRatio();

    // Width over height in the scan's stored orientation; 0 for no lock.
    double resolvedCropRatio(const DocRef& doc) const;
    bool cropRatioFlippable() const;
    std::optional<std::string> cropRatioLabel(const DocRef& doc) const;
    std::optional<gfx::Rect> cropViewRect(const DocRef& doc) const;
    bool hasCrop() const;

    // The largest box of `ratio` no larger than rect, centred where rect
    // was and shifted inside box.
    static gfx::Rect ratioBoxInside(const gfx::Rect& rect, double ratio, Size2D box);
    // 16 for a whole number, else "%g" (in the C locale).
    static std::string ratioNumber(double x);
};

}  // namespace derodedo
