// Tone and geometry set from one gesture or command: the neutral pick, the
// removal of a shadow cast, the resets of the tone panel's sections, and the
// straighten line with the crop that follows it.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "tone/Adjustments.h"

#include <cmath>
#include <cstdio>

namespace derodedo {

namespace {

// Sets tone and geometry on the current image. The neutral pick and the shadow cast removal copy
// what they need on the main loop, measure in the background, and post the result back, where it
// is dropped if another image is current by then. Their results and the panel resets go through
// commitAdjust. Straightening ends in setStraightenAngle, which carries the crop from the old
// canvas to the new one about their common centre.
constexpr double kMaxSamplePixels = 1'000'000;
constexpr int kSampleSide = 1024;

// The arguments go through C varargs, so a std::string has to be passed as c_str(). Text beyond
// 319 characters is cut off.
std::string fmt(const char* f, auto... v) {
    char buf[320];
    std::snprintf(buf, sizeof buf, f, v...);
    return buf;
}

}  // namespace

void CloneCropFacet::beginNeutralPick() {
    auto& s = self();
    auto doc = s.current();
    if (!doc || doc->isNeutral()) return;
    s.pickingNeutral = true;
    s.statusMessage =
        "Drag a box over something that should be gray, such as a wall, a gray card, or pavement. Esc cancels.";
}

// Does nothing when no pick is under way, so the status message of another command stays.
void CloneCropFacet::cancelNeutralPick() {
    auto& s = self();
    if (!s.pickingNeutral.get()) return;
    s.pickingNeutral = false;
    s.statusMessage = "Neutral sample canceled.";
}

void CloneCropFacet::neutralize(const gfx::Rect& rect) {
    auto& s = self();
    // The pick mode ends before any early return, whether or not the image can be measured.
    s.pickingNeutral = false;
    auto doc = s.current();
    if (!doc || doc->isNeutral()) return;
    auto source = s.toneSource(doc);
    const AdjustmentState state = doc->adjust;
    const std::string id = doc->id, name = doc->name();
    // Rounds outward to whole pixels: a box from 10.4 with width 5.2 covers 10 to 16.
    const double fx0 = std::floor(rect.x), fy0 = std::floor(rect.y);
    const double fx1 = std::ceil(rect.x + rect.width), fy1 = std::ceil(rect.y + rect.height);
    s.statusMessage = "Measuring the sample\u2026";
    std::weak_ptr<AppState> weak = s.shared_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, source, state, id, name, fx0, fy0, fx1, fy1] {
        std::optional<Adjustments::NeutralFit> fit;
        std::optional<Adjustments::NeutralMissReport> miss;
        int bx = 0, by = 0, bw = 0, bh = 0;
        // Converting NaN or infinity to int below would be undefined, so such a box is treated as
        // having no pixels.
        if (source && std::isfinite(fx0) && std::isfinite(fy0) && std::isfinite(fx1) && std::isfinite(fy1)) {
            // The box is clipped to the picture; what is left may be empty.
            const double x0 = std::max(0.0, fx0), y0 = std::max(0.0, fy0);
            const double x1 = std::min(static_cast<double>(source->width()), fx1);
            const double y1 = std::min(static_cast<double>(source->height()), fy1);
            bx = static_cast<int>(x0), by = static_cast<int>(y0);
            // A box wholly outside the picture comes out with a negative extent, which becomes 0:
            // from 1200 on a 1000 pixel wide picture gives width 0.
            bw = static_cast<int>(std::max(0.0, x1 - x0)), bh = static_cast<int>(std::max(0.0, y1 - y0));
            auto crop = CloneCropFacet::cropping(source, bx, by, bw, bh);
            // The product is formed in double because it could overflow an int. A 2000 x 1500
            // sample is 3,000,000 pixels and is reduced before it is read.
            if (crop && static_cast<double>(bw) * bh > kMaxSamplePixels) crop = ViewFacet::downscale(crop, kSampleSide);
            if (crop)
                if (auto bytes = ViewFacet::rgbaBytes(*crop)) {
                    fit = Adjustments::neutralFit(state, *bytes);
                    // The reason for a failure is worked out only when there is no fit. With no
                    // pixels at all both stay empty.
                    if (!fit) miss = Adjustments::neutralMiss(state, *bytes);
                }
        }
        mainloop::post([weak, fit, miss, state, id, name, bx, by, bw, bh] {
            auto st = weak.lock();
            // The user may have switched images during the measurement; the values belong to the
            // old one and must not be applied to the new one.
            if (!st || st->currentID.get() != id) return;
            if (fit) {
                dlog(fmt("neutral: %s box %dx%d at %d,%d, cast %.2f -> %.2f levels at luma %.0f, warmth %.0f tint "
                         "%.0f, %d px%s",
                         name.c_str(), bw, bh, bx, by, fit->before, fit->after, fit->level, fit->warmth, fit->tint,
                         fit->pixels, fit->mostlyClipped ? ", mostly clipped" : ""));
                // A small cast alone is not enough: the fit must also leave both sliders where
                // they are, otherwise the new values are committed.
                if (fit->before < 1 && fit->warmth == state.warmth && fit->tint == state.tint) {
                    st->statusMessage = "That area already reads neutral.";
                    return;
                }
                const float warmth = fit->warmth, tint = fit->tint;
                st->commitAdjust([&](AdjustmentState& a) {
                    a.warmth = warmth;
                    a.tint = tint;
                });
                // The first match wins, so a strongly colored sample gets this warning even if it
                // was also mostly clipped or not fully cancelled.
                if (fit->before > 40)
                    st->statusMessage = "Set Warmth and Tint from the sample, but it was strongly colored and may not "
                                        "have been neutral. Undo if it looks wrong.";
                else if (fit->mostlyClipped)
                    st->statusMessage = "Set Warmth and Tint from the sample. Most of it was near black or white, so "
                                        "the reading is rough.";
                else if (fit->after > 3)
                    st->statusMessage =
                        "Reduced the cast in the sample. It is stronger than Warmth and Tint can fully cancel.";
                else
                    st->statusMessage = "Set Warmth and Tint so the sample reads neutral.";
                return;
            }
            if (miss)
                dlog(fmt("neutral: %s box %dx%d at %d,%d unusable: %d near white, %d near black, %d read", name.c_str(),
                         bw, bh, bx, by, miss->bright, miss->dark, miss->seen));
            else
                dlog(fmt("neutral: %s box %dx%d at %d,%d: no pixels read", name.c_str(), bw, bh, bx, by));
            using Miss = Adjustments::NeutralMiss;
            // Without a miss report, as when no pixels were read, the message falls through to the
            // one about size.
            if (miss && miss->reason == Miss::tooBright)
                st->statusMessage = "That area is too bright to read: most of it is near white, where there is no "
                                    "color left to measure. Try a patch of midtone gray.";
            else if (miss && miss->reason == Miss::tooDark)
                st->statusMessage = "That area is too dark to read: most of it is near black, where there is no "
                                    "color left to measure. Try a patch of midtone gray.";
            else
                st->statusMessage = "That area is too small to read. Try a larger patch of midtone gray.";
        });
    });
}

// Works like neutralize, but measures a reduced copy of the whole picture instead of a box. A
// missing source or unreadable pixels end in the same message as too little shadow.
void CloneCropFacet::removeShadowCast() {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    auto source = s.toneSource(doc);
    const AdjustmentState state = doc->adjust;
    const std::string id = doc->id, name = doc->name();
    s.statusMessage = "Measuring the shadows\u2026";
    std::weak_ptr<AppState> weak = s.shared_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, source, state, id, name] {
        std::optional<Adjustments::ShadowCast> cast;
        if (auto small = source ? ViewFacet::downscale(source, kSampleSide) : nullptr)
            if (auto bytes = ViewFacet::rgbaBytes(*small)) cast = Adjustments::shadowCast(state, *bytes);
        mainloop::post([weak, cast, id, name] {
            auto st = weak.lock();
            if (!st || st->currentID.get() != id) return;
            if (!cast) {
                st->statusMessage = "Remove Color Cast: there is too little shadow in this image to measure.";
                return;
            }
            dlog(fmt("shadowcast: %s cast %.2f -> %.2f levels, hue %.1f strength %.1f, %d px", name.c_str(),
                     cast->before, cast->after, cast->hue, cast->strength, cast->pixels));
            // Both the measured cast and the correction must be large enough to matter; otherwise
            // the settings are left alone and no edit is committed.
            if (cast->before >= 1 && cast->strength >= 0.5f) {
                const float hue = cast->hue, strength = cast->strength;
                st->commitAdjust([&](AdjustmentState& a) {
                    a.splitShadowHue = hue;
                    a.splitShadowSat = strength;
                });
                // A strength of 100 or more is reported as a reduction only, because the shadow
                // tone has then reached its limit.
                st->statusMessage = strength < 100 ? "Removed the color cast in the shadows."
                                                   : "Reduced the color cast in the shadows. It is stronger than the "
                                                     "shadow tone can fully cancel.";
            } else {
                st->statusMessage = "The shadows are already neutral.";
            }
        });
    });
}

void CloneCropFacet::resetLevels() {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    std::vector<bool> owned(4, false);
    // Ownership is read before the edit, while levels and curves are still as they were. Channels
    // that levels does not own keep their curves, and index 0 is never marked, so its curve stays
    // too.
    for (int c = 1; c <= 3; ++c) owned[static_cast<std::size_t>(c)] = doc->levelsOwnsChannel(c);
    s.commitAdjust([&](AdjustmentState& a) {
        a.blackPoint = 0;
        a.whitePoint = 255;
        a.gamma = 1;
        for (std::size_t c = 1; c <= 3 && c < a.curves.size(); ++c)
            if (owned[c]) a.curves[c].clear();
    });
}

void CloneCropFacet::resetLight() {
    self().commitAdjust([](AdjustmentState& a) {
        a.exposure = a.contrast = a.whites = a.blacks = a.highlights = a.shadows = 0;
    });
}

void CloneCropFacet::resetColor() {
    self().commitAdjust([](AdjustmentState& a) {
        // Saturation is neutral at 1, unlike the other three, which are neutral at 0.
        a.saturation = 1;
        a.vibrance = a.warmth = a.tint = 0;
    });
}

void CloneCropFacet::resetSplit() {
    self().commitAdjust([](AdjustmentState& a) {
        // The hues return to the defaults of a fresh AdjustmentState, so this reset follows if
        // those defaults change. Only strengths and balance are set to 0.
        const AdjustmentState defaults;
        a.splitShadowHue = defaults.splitShadowHue;
        a.splitHighlightHue = defaults.splitHighlightHue;
        a.splitShadowSat = a.splitHighlightSat = a.splitBalance = 0;
    });
}

void CloneCropFacet::resetCurve(int channel) {
    self().commitAdjust([channel](AdjustmentState& a) {
        // A channel outside the curve list is ignored, as an index past the end would be
        // undefined.
        if (channel >= 0 && static_cast<std::size_t>(channel) < a.curves.size())
            a.curves[static_cast<std::size_t>(channel)].clear();
    });
}

void CloneCropFacet::resetAllCurves() {
    // Replaces the whole list, so there are four empty curves afterwards, whatever its length was.
    self().commitAdjust([](AdjustmentState& a) { a.curves = std::vector<AdjustmentState::Curve>(4); });
}

// Folds the direction into -45 to 45 degrees, the lean from the nearest axis. A line at 3 degrees
// gives 3 whichever end it starts from, since -177 + 180 is 3 as well. A line at 88 is taken as
// nearly upright and gives -2.
double CloneCropFacet::lineAngle(Point from, Point to) {
    double a = std::atan2(to.y - from.y, to.x - from.x) * 180 / M_PI;
    if (a > 90) a -= 180;
    if (a <= -90) a += 180;
    if (a > 45) a -= 90;
    if (a < -45) a += 90;
    return a;
}

void CloneCropFacet::setStraighten(Point from, Point to) {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    // A drag this short has no usable direction. It returns before straightenActive is lowered, so
    // the tool stays ready for another line.
    if (std::fabs(to.x - from.x) <= 1 && std::fabs(to.y - from.y) <= 1) return;
    // The line's lean is taken off the angle already set: at 2 degrees, a line leaning by 3 gives
    // -1.
    setStraightenAngle(doc->straighten.get() - lineAngle(from, to));
    s.straightenActive = false;
}

void CloneCropFacet::setStraightenAngle(double degrees) {
    auto& s = self();
    auto doc = s.current();
    // NaN has to be refused here, because clamp would let it through.
    if (!doc || !std::isfinite(degrees)) return;
    const double x = std::clamp(degrees, -45.0, 45.0);
    // Nothing is marked as touched or saved for a change this small.
    if (std::fabs(x - doc->straighten.get()) <= 1e-4) return;
    doc->cropTouched = true;
    auto level = [&] {
        doc->straighten = 0.0;
        s.statusMessage = "Level.";
        s.scheduleSessionSave();
        s.objectWillChange();
        doc->objectWillChange();
    };
    // A crop that exists only because of straightening goes away with the angle. A crop the user
    // made stays and is refitted below.
    if (x == 0 && doc->cropFromStraighten.get()) {
        doc->cropRect = std::nullopt;
        doc->cropFromStraighten = false;
        return level();
    }
    // Must be read before the new angle is stored, because the crop's fractions refer to this
    // canvas.
    const auto old = doc->straightenedSize();
    gfx::Rect r;
    if (auto crop = doc->cropRect.get()) {
        // The box is held as an offset from the canvas centre, the point shared by both canvases.
        // A left edge at 0.25 of 1000 is -250, and on a canvas 1100 wide it becomes 300.
        r = {crop->x * old.width - old.width / 2, crop->y * old.height - old.height / 2, crop->width * old.width,
             crop->height * old.height};
    } else if (x == 0) {
        return level();
    } else {
        r = {-static_cast<double>(doc->width) / 2, -static_cast<double>(doc->height) / 2,
             static_cast<double>(doc->width), static_cast<double>(doc->height)};
        // Marks the box as made here from the full picture, so that returning to 0 removes it.
        doc->cropFromStraighten = true;
    }
    doc->straighten = x;
    const auto now = doc->straightenedSize();
    r.x += now.width / 2;
    r.y += now.height / 2;
    const double ratio = s.resolvedCropRatio(doc);
    if (ratio > 0) {
        const double area = r.width * r.height;
        const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
        // Keeps the area while applying the locked ratio: 240,000 square pixels at ratio 1.5 give
        // 600 x 400. The result is then brought inside the new canvas.
        const double w = std::sqrt(ratio) * std::sqrt(area), h = w / ratio;
        r = CropFacet::ratioBoxInside({cx - w / 2, cy - h / 2, w, h}, ratio, now);
    }
    // Runs after the new angle is stored, and the result is divided by the new canvas size, the
    // one later readers multiply by.
    r = doc->cropFittedToPhoto(r);
    doc->cropRect = gfx::Rect{r.x / now.width, r.y / now.height, r.width / now.width, r.height / now.height};
    s.statusMessage = x == 0 ? std::string("Level.") : fmt("Straighten %+.1f\u00B0.", x);
    s.scheduleSessionSave();
    s.objectWillChange();
    doc->objectWillChange();
}

void CloneCropFacet::resetStraighten() {
    auto doc = self().current();
    if (doc && doc->straighten.get() != 0) setStraightenAngle(0);
}

}  // namespace derodedo
