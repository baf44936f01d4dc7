#pragma once
// Clone stamping into the repaired image with soft edge, opacity and tone
// match; the neutral pick and the removal of a shadow cast; the tone
// resets of the panel's sections; the straighten line and angle.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/state/StateTypes.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace derodedo {

class CloneCropFacet : public Facet<CloneCropFacet> {
public:
    // ---- Clone.
    void setCloneSource(Point p);
    void clearCloneSource();
    void cloneResolve(const Stamps& stamps);
    // The whole picture drawn, unscaled and uninterpolated, into width ×
    // height RGBA bytes (premultiplied alpha last) in its own space.
    static std::optional<std::vector<std::uint8_t>> readPixels(const gfx::Image& image, std::size_t width,
                                                               std::size_t height);
    // The rectangle (x0, y0, w, h) of a picture as a picture sharing its
    // bytes; null when it does not lie inside or the layout is packed below
    // a byte.
    static gfx::ImageRef cropping(const gfx::ImageRef& image, std::int64_t x0, std::int64_t y0, std::int64_t w,
                                  std::int64_t h);

    // ---- Neutral pick and shadow cast.
    void beginNeutralPick();
    void cancelNeutralPick();
    void neutralize(const gfx::Rect& rect);
    void removeShadowCast();

    // ---- Tone resets.
    void resetLevels();
    void resetLight();
    void resetColor();
    void resetSplit();
    void resetCurve(int channel);
    void resetAllCurves();

    // ---- Straighten.
    static constexpr bool straightenLineEnabled = true;
    void setStraighten(Point from, Point to);
    void setStraightenAngle(double degrees);
    void resetStraighten();
    // The drawn line's angle folded into [-45, 45] (a line may follow a
    // horizontal or a vertical).
    static double lineAngle(Point from, Point to);
};

}  // namespace derodedo
