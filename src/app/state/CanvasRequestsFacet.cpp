/*
 * Loads the clone, sync, crop and export settings, stores their changes, and runs the before chip.
 * A change to the crop ratio, its flip or the custom sides also reshapes the crop. Older stored
 * values are brought into the present form while the fields are being read.
 */
#include "app/state/AppState.h"

namespace derodedo {

// Returns -1 when nothing is stored. Values up to 1 pass unchanged, which includes -1 and
// cropRatioCustom (-2).
double CanvasRequestsFacet::readCropRatio(const Settings& s) {
    auto stored = s.real("cropRatio");
    if (!stored) return -1;
    // For example, a stored 1.5 becomes about 0.667 with the flip flag set, while a square 1.0
    // stays as it is.
    if (*stored > 1) {
        // A shape stored long over short becomes short over long with the
        // flip flag. The turned ratio is stored too: left as it was, the
        // next launch would turn it again and set the flag the user may
        // have cleared meanwhile.
        double turned = 1.0 / *stored;
        // Written before cropRatioFlipped is built: that field is declared after cropRatio, so its
        // initializer already reads this true.
        s.write("cropRatioFlipped", true);
        s.write("cropRatio", turned);
        return turned;
    }
    return *stored;
}

namespace {
SyncOptions readSyncOptions(const Settings& s) {
    SyncOptions o{s.intOr("syncOptions", SyncOptions::levels | SyncOptions::curves | SyncOptions::color)};
    // Clears the detector bit even if it was stored, so syncing the detector has to be chosen anew
    // after each launch.
    o.rawValue &= ~SyncOptions::detector;
    return o;
}
}  // namespace

CanvasRequestsFacet::CanvasRequestsFacet(ObservableObject& o, const Settings& s)
    : centerRequest(o, 0),
      viewRequest(o, 0),
      rawPolarityTick(o, 0),
      beforeHeld(o),
      cloneSoftness(o, s.realOr("cloneSoftness", 0.25)),
      cloneOpacity(o, s.realOr("cloneOpacity", 1.0)),
      cloneMatchTone(o, s.typedBool("cloneMatchTone")),
      cloneSource(o),
      cloneOffset(o),
      pickingNeutral(o, false),
      hideMarksOnRepair(o, s.typedBool("hideMarksOnRepair")),
      straightenActive(o, false),
      syncLevelsAuto(o, s.typedBool("syncLevelsAuto")),
      syncOptions(o, readSyncOptions(s)),
      showSyncSheet(o, false),
      cropRatio(o, readCropRatio(s)),
      cropAutoFrame(o, s.typedBool("cropAutoFrame")),
      cropRatioFlipped(o, s.typedBool("cropRatioFlipped")),
      cropCustomW(o, s.realOr("cropCustomW", 16)),
      cropCustomH(o, s.realOr("cropCustomH", 9)),
      exportRotated(o, s.boolOr("exportRotated", true)),
      toneClipboard(o) {
    // The write comes before the reshape. Pass reshape as true only for fields that define the
    // crop's shape.
    auto real = [this](Published<double>& field, const char* key, bool reshape) {
        field.didSet([this, &field, key, reshape](const double&) {
            prefs().write(key, field.get());
            if (reshape) self().reshapeCropToLockedRatio();
        });
    };
    auto flag = [this](Published<bool>& field, const char* key, bool reshape) {
        field.didSet([this, &field, key, reshape](const bool&) {
            prefs().write(key, field.get());
            if (reshape) self().reshapeCropToLockedRatio();
        });
    };
    real(cloneSoftness, "cloneSoftness", false);
    real(cloneOpacity, "cloneOpacity", false);
    flag(cloneMatchTone, "cloneMatchTone", false);
    flag(hideMarksOnRepair, "hideMarksOnRepair", false);
    flag(syncLevelsAuto, "syncLevelsAuto", false);
    syncOptions.didSet([this](const SyncOptions&) { prefs().write("syncOptions", syncOptions->rawValue); });
    real(cropRatio, "cropRatio", true);
    flag(cropAutoFrame, "cropAutoFrame", false);
    flag(cropRatioFlipped, "cropRatioFlipped", true);
    real(cropCustomW, "cropCustomW", true);
    real(cropCustomH, "cropCustomH", true);
    flag(exportRotated, "exportRotated", false);
}

void CanvasRequestsFacet::beforeChipPressed() {
    // Tests whether a value is held, not whether it is true. A second press before the release
    // would otherwise save the false set below and lose the user's own choice.
    if (beforeHeld.get()) return;
    beforeHeld = self().showCleaned.get();
    self().showCleaned = false;
}

void CanvasRequestsFacet::beforeChipReleased() {
    // With showCleaned true before the press, the press shows false and the release brings true
    // back; if it was false, it stays false. A release without a press changes nothing in
    // showCleaned.
    if (auto held = beforeHeld.get()) self().showCleaned = *held;
    beforeHeld = std::nullopt;
}

}  // namespace derodedo
