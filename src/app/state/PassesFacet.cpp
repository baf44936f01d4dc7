/*
 * Loads the pass and session settings into observable fields and writes changes back under the
 * same keys. The constructor first fills the fields, then attaches the didSet hooks, so the
 * initial values are not written back. overwriteMode starts off whatever the settings hold, and no
 * hook here stores it. fineDefault() later reads two of these switches to decide for an image
 * nobody chose for.
 */
#include "app/state/AppState.h"

#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"
#include "platform/Notifications.h"

#include <algorithm>

namespace derodedo {

PassesFacet::PassesFacet(ObservableObject& o, const Settings& s)
    : restoringSession(o, false),
      removeScannerLines(o, s.boolOr("removeScannerLines", false)),
      secondPass(o, s.boolOr("secondPass", true)),
      midPassDetect(o, s.boolOr("midPassDetect", true)),
      fineDetect(o, s.typedBool("fineDetect")),
      fineAutoDetect(o, s.boolOr("fineAutoDetect", true)),
      verifierEnabled(o, s.boolOr(Verifier::defaultsKey, true)),
      showFineToggle(o, s.typedBool("showFineToggle")),
      detectSkipsExamined(o, s.typedBool("detectSkipsExamined")),
      sessionHistoryCount(o, s.intOr("sessionHistoryCount", 12)),
      missingCount(o, 0),
      missingPaths(o),
      showMissingSheet(o, false),
      suppressMissingSheet(o, s.typedBool("suppressMissingSheet")),
      canvasShade(o, canvasShadeFromRaw(s.textOr("canvasShade", "standard")).value_or(CanvasShade::standard)),
      autoRotateSummary(o),
      lintAskModel(o, s.boolOr("lintAskModel", false)),
      batchIsRotate(o, false),
      batchIsRepair(o, false),
      autoRotateEnabled(o, s.boolOr("autoRotateEnabled", true)),
      recentSessions(o),
      overwriteMode(o, false) {
    // Captures the field by reference, as it is a member and the hook must read its current value,
    // but the key by copy, because the string built from the literal ends with the call. The
    // hook's argument is the old value, hence field.get().
    auto flag = [this](Published<bool>& field, const std::string& key) {
        field.didSet([this, &field, key](const bool&) { prefs().write(key, field.get()); });
    };
    flag(removeScannerLines, "removeScannerLines");
    flag(secondPass, "secondPass");
    flag(midPassDetect, "midPassDetect");
    flag(fineDetect, "fineDetect");
    flag(fineAutoDetect, "fineAutoDetect");
    flag(verifierEnabled, Verifier::defaultsKey);
    flag(showFineToggle, "showFineToggle");
    flag(detectSkipsExamined, "detectSkipsExamined");
    flag(suppressMissingSheet, "suppressMissingSheet");
    flag(lintAskModel, "lintAskModel");
    flag(autoRotateEnabled, "autoRotateEnabled");
    sessionHistoryCount.didSet(
        [this](const std::int64_t&) { prefs().write("sessionHistoryCount", sessionHistoryCount.get()); });
    // Stores the shade before announcing it, so an observer that reads the setting on the
    // notification finds the new one.
    canvasShade.didSet([this](const CanvasShade&) {
        prefs().write("canvasShade", rawValue(canvasShade.get()));
        notifications::post(canvasShadeChanged);
    });
}

bool PassesFacet::fineDefault(const ImageDoc& doc) const {
    // The explicit switch wins over the automatic one. With it off and automatic on, the longer
    // side decides: a 4000 by 6000 image is judged by 6000, and a side exactly equal to
    // fineAutoEdge does not qualify.
    if (fineDetect.get()) return true;
    if (!fineAutoDetect.get()) return false;
    return std::max(doc.width, doc.height) > DetectionEngine::fineAutoEdge;
}

}  // namespace derodedo
