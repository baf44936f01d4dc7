/*
 * Turns the app state, the hot-folder engine and the stored heal feather into plain view values:
 * titles, flags, readouts and slider positions. The view functions read their inputs anew on every
 * call and write nothing back, so a widget may call them on any refresh. The slider mappings come
 * in pairs, one from value to position and one back. HealRowLogic is the part that keeps state: it
 * has to see the healing counts through observe before its state can tell a finished heal from an
 * idle row.
 */
#include "ui/inspector/InspectorLogic.h"

#include "detection/DetectionEngine.h"
#include "imaging/ScanImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo::ui {

namespace {

// fmt needs exactly one conversion for a double. A result longer than 63 characters is cut by
// snprintf, not written past the buffer.
std::string format1(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string lastComponent(const std::filesystem::path& p) {
    // A trailing slash leaves an empty file name, so "/scans/in/" first steps up to "/scans/in"
    // and gives "in". A bare root has no name to give and comes back whole as "/".
    auto n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path()) n = n.parent_path();
    const auto name = n.filename().string();
    return name.empty() ? n.string() : name;
}

}  // namespace

// ---- Progress.

std::string percentReadout(double value) {
    const double v = value * 100;
    if (!std::isfinite(v)) return "0%";
    // Truncation keeps 0.999 at "99%", so 100 shows only once the value gets there. The clamp
    // comes before the cast because a double outside the range of long long has no defined
    // conversion.
    return std::to_string(static_cast<long long>(std::trunc(std::clamp(v, -1e15, 1e15)))) + "%";
}

double barFill(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

bool showsPrepClock(BusyKind kind, double value) { return kind == BusyKind::repair && value < 0.01; }

std::string clockText(const std::string& prefix, double elapsedSeconds) {
    // Negative and non-finite times count as 0. For 65.9 the cast gives 65, then 65 / 60 = 1 and
    // 65 % 60 = 5, padded to "05".
    const long long s = std::isfinite(elapsedSeconds) ? std::max(0LL, static_cast<long long>(elapsedSeconds)) : 0;
    char sec[8];
    std::snprintf(sec, sizeof sec, "%02lld", s % 60);
    return prefix + std::to_string(s / 60) + ":" + sec;
}

double sweepSegmentWidth(double width) { return 0.28 * width; }

double sweepSegmentX(double width, double monotonicSeconds) {
    const double phase = std::fmod(std::max(0.0, monotonicSeconds), sweepPeriod);
    const double w = sweepSegmentWidth(width);
    // The travel is the bar plus the segment, so the segment starts wholly off the left edge, ends
    // wholly off the right, and its jump back is not seen. For width 100 the segment is 28 wide: x
    // is -28 at phase 0 and 0.5 * 128 - 28 = 36 halfway, at 0.7 s.
    return phase / sweepPeriod * (w + width) - w;
}

bool HealRowLogic::observe(int healing) {
    // last_ is unset before the first call, so a row that starts at 0 does not linger. 2 then 0 is
    // a drop; 2 then 1 is not, nor is 0 then 0.
    const bool dropped = last_ && *last_ != healing && healing == 0;
    last_ = healing;
    if (dropped) lingering_ = true;
    return dropped;
}

void HealRowLogic::lingerEnded(int healing) {
    // A heal that began during the wait keeps the flag set; state puts healing first, so the flag
    // does not show until the count is 0 again.
    if (healing == 0) lingering_ = false;
}

HealRowLogic::State HealRowLogic::state(int healing) const {
    if (healing >= 1) return State::healing;
    return lingering_ ? State::lingering : State::empty;
}

// ---- Frame.

std::optional<std::int64_t> multiSelected(const AppState& s) {
    const auto n = static_cast<std::int64_t>(s.selectionInView().size());
    if (n >= 2) return n;
    return std::nullopt;
}

// A bulk button's count: the images the run will work on (the unreadable
// left out), in the button's words.
std::string imagesCount(const AppState& s, std::int64_t inScope) {
    const std::int64_t n = s.bulkWorkCount().value_or(inScope);
    return std::to_string(n) + (n == 1 ? " Image" : " Images");
}

std::string staleDetectionTip(const AppState& s) {
    const auto cur = s.current();
    const std::string model = cur && cur->detectModel ? *cur->detectModel : std::string("an earlier model");
    return "This detection was made by " + model + "; the current model is " + DetectionEngine::resolvedModel() +
           ". Re-detecting replaces the detection and keeps your brush edits\u2014only Reset discards those.";
}

// ---- Detect.

int fineOverrideFor(bool wanted, bool byDefault) {
    // Only a departure from the default is recorded: with the default on, unchecking gives 2 and
    // checking again gives 0.
    if (wanted == byDefault) return 0;
    return wanted ? 1 : 2;
}

DetectView detectView(const AppState& s) {
    DetectView v;
    const auto cur = s.current();
    const auto multi = multiSelected(s);
    const auto bulk = s.bulkScopeCount();

    v.showsProgress = s.detecting.get();
    // detectDone counts finished images, so the one at work is one further: 2 done of 5 reads "3
    // of 5". A lone detection gets no position.
    if (s.detectTotal.get() >= 2)
        v.queuePosition = "\u00b7 " + std::to_string(s.detectDone.get() + 1) + " of " + std::to_string(s.detectTotal.get());

    if (multi)
        v.primaryTitle = "Detect " + imagesCount(s, *multi);
    else
        v.primaryTitle = bulk ? "Detect Dust" : "Detect Dust (\u2318D)";
    v.primaryDetectsAll = multi.has_value();
    v.primaryTip = multi ? "Detect every selected image" : "Detect dust on this image";
    // A current image whose file could not be read has nothing to detect on.
    v.primaryEnabled = cur && (multi ? !s.batchRunning.get() && !s.detecting.get() : !cur->loadFailed.get());

    v.bulkTitle = multi || !bulk ? std::string("All") : imagesCount(s, *bulk);
    // Without a selection the run takes only the images shown with no
    // detection: with none left it would do nothing, so it is not offered.
    const auto targets = s.batchTargets();
    // An unreadable image has no detection either; without the loadFailed test it alone would keep
    // the button enabled.
    const bool work = std::any_of(targets.begin(), targets.end(),
                                  [](const DocRef& d) { return !d->loadFailed.get() && !d->hasDetection.get(); });
    v.bulkEnabled = !s.docs->empty() && !s.batchRunning.get() && !multi && work;
    v.bulkTip = !s.docs->empty() && !multi && !work
                    ? "Every image shown already has a detection. Select images to detect them again."
                    : "Detect the images shown that have no detection yet";

    if (cur && std::max(cur->width, cur->height) > DetectionEngine::detectEngageAbove && s.showFineToggle.get()) {
        v.fineShown = true;
        v.fineOn = cur->fineChoice().value_or(s.fineDefault(*cur));
        v.fineEnabled = !s.detecting.get();
    }
    if (cur && ScanImage::isRaw(cur->url)) {
        v.polarityShown = true;
        // The same numbers are the button ids in DetectSection's polarity group.
        v.polarity = s.currentShowsPositive() ? 1 : 0;
        v.polarityEnabled =
            !s.detecting.get() && !s.inpainting.get() && !s.batchRunning.get() && !s.loadingImage.get();
    }

    v.sensitivity = 1 - s.threshold.get();
    v.sensitivityText = std::to_string(std::lround(v.sensitivity * 100)) + "%";
    v.sensitivityEnabled = cur && cur->hasDetection.get();

    v.fenceTip = s.fenceColorName(cur.get()) +
                 " = the model half-sees it: above Rerez Orev's floor, below the Sensitivity slider. One W stroke "
                 "marks it.";
    v.opacityPercent = s.overlayOpacity.get() * 100;
    v.opacityText = format1("%.0f%%", v.opacityPercent);
    v.opacityEnabled = s.showOverlay.get();
    v.maskedText = format1("%.3f%%", s.maskedPercent.get());
    v.summary = s.detectionSummary.get();
    return v;
}

// ---- Brush.

double sizeSliderPosition(double radius, double ceiling) {
    // The scale is logarithmic, giving small brushes more of the slider: with ceiling 100, radius
    // 10 sits at log 10 / log 100 = 0.5. The ceiling is taken as at least 2 because log 1 = 0
    // would be the divisor.
    const double m = std::max(ceiling, 2.0);
    const double r = std::max(std::min(radius, m), 1.0);
    return std::clamp(std::log(r) / std::log(m), 0.0, 1.0);
}

double radiusForSliderPosition(double position, double ceiling) {
    const double t = std::clamp(position, 0.0, 1.0);
    // Rounds to half pixels, never under 1: with ceiling 100, t = 0.25 gives 3.16, which doubles
    // and rounds to 6, so 3.
    return std::max(std::round(2 * std::pow(ceiling, t)) / 2, 1.0);
}

double hardnessSliderPosition(int healFeather) { return 8.0 - healFeather; }

int featherForSliderPosition(double position) {
    // Hardness runs against the feather: position 5.4 rounds to 5 and gives feather 3, and the
    // hard end, 8, gives 0.
    return 8 - static_cast<int>(std::round(std::clamp(position, 0.0, 8.0)));
}

BrushView brushView(const AppState& s, int healFeather) {
    BrushView v;
    const double m = s.brushRadiusMax();
    v.toolIsBrush = isBrush(s.tool.get());
    v.sizePosition = sizeSliderPosition(s.brushRadius.get(), m);
    v.sizeText = format1("%.0f px", std::min(s.brushRadius.get(), m));
    v.hardnessPosition = std::clamp(hardnessSliderPosition(healFeather), 0.0, 8.0);
    // At feather 0 the text still reads "1 px soft" but is flagged invisible, so the label keeps
    // its room.
    v.hardnessText = std::to_string(std::max(healFeather, 1)) + " px soft";
    v.hardnessTextVisible = healFeather != 0;
    const auto cur = s.current();
    v.clearEnabled = cur && cur->hasEdits;
    return v;
}

// ---- Repair.

RepairView repairView(const AppState& s) {
    RepairView v;
    const auto cur = s.current();
    const auto multi = multiSelected(s);
    const auto bulk = s.bulkScopeCount();
    const std::optional<std::string> curID = cur ? std::optional(cur->id) : std::nullopt;

    // The order decides: a repair batch hides everything else, then a repair of the current image,
    // and only then does the Option key offer the commit. A repair running on another image leaves
    // the buttons in place.
    if (s.batchRunning.get() && s.batchIsRepair.get())
        v.form = RepairForm::batch;
    else if (s.inpainting.get() && s.repairingDocID.get() == curID)
        v.form = RepairForm::repairing;
    else if (s.optionHeld.get())
        v.form = RepairForm::commit;
    else
        v.form = RepairForm::buttons;

    v.batchValue = static_cast<double>(s.batchDone.get());
    // At least 1, since RepairSection::refresh divides by it even when no batch runs and the total
    // may be 0.
    v.batchTotal = static_cast<double>(std::max<std::int64_t>(s.batchTotal.get(), 1));
    v.batchPosition = std::to_string(s.batchDone.get() + 1) + " of " + std::to_string(s.batchTotal.get());
    v.batchLine = s.batchProgress.get();

    const bool committing = s.committingCorrections.get();
    v.commitTitle = committing ? std::string("Committing\u2026")
                               : "Commit " + std::to_string(std::max<std::size_t>(s.selectionInView().size(), 1)) +
                                     " for Training";
    v.commitEnabled = !committing;

    v.multi = multi.has_value();
    if (multi)
        v.mainTitle = "Repair " + imagesCount(s, *multi);
    else
        v.mainTitle = bulk ? "Repair" : "Repair (\u2318R)";
    const bool bulkFree = !s.docs->empty() && !s.batchRunning.get() && !s.detecting.get();
    v.mainEnabled = multi ? bulkFree : s.canApply();
    v.mainTip = multi ? "Repair every selected image. If some have no detection yet, you choose: detect them first, "
                        "or skip them. Nothing is written until you export."
                      : "Hold \u2325 to commit the selection's corrections for training instead (no repair, no files).";
    v.secondTitle = multi || !bulk ? std::string("All") : imagesCount(s, *bulk);
    v.secondEnabled = bulkFree && !multi;

    v.staleDetection = cur && cur->detectionIsStale();
    v.staleRepair = cur && cur->repairIsStale();
    v.previewChecked = s.showCleaned.get();
    v.previewEnabled = cur && cur->hasRepair.get();
    v.revertEnabled = s.canRevertRepair();
    return v;
}

// ---- Hot folder.

HotFolderView hotFolderView(const HotFolderEngine& hot) {
    HotFolderView v;
    const auto& in = hot.inputFolder.get();
    const auto& out = hot.outputFolder.get();
    if (!in) {
        v.folderHint = true;
        v.folderLine = "Pick a folder and every scan dropped into it is repaired and exported on its own.";
    } else {
        // With originals overwritten the results land in the In folder, so its name stands on both
        // sides of the arrow; a dash marks an Out folder not yet chosen.
        const std::string dest =
            hot.overwriteOriginals.get() ? lastComponent(*in) : out ? lastComponent(*out) : std::string("\u2014");
        v.folderLine = lastComponent(*in) + " \u2192 " + dest;
    }
    v.startShown = in && out;
    v.startTitle = hot.isRunning.get() ? "Stop Watching" : "Start Watching";
    v.startIcon = hot.isRunning.get() ? "stop.circle" : "play.circle";
    v.windowTitle = in ? "Hot Folder Window\u2026" : "Set Up Hot Folder\u2026";
    v.status = hot.statusLine.get();
    // After a stop, a status other than "Idle" stays readable; the warning below needs a running
    // watch.
    v.statusShown = hot.isRunning.get() || v.status != "Idle";
    v.statusWarning = hot.isRunning.get() && hot.missingFolderLine->has_value();
    v.failedShown = !hot.failedFiles->empty();
    v.reviewShown = !hot.flaggedFiles->empty();
    v.skippedShown = !hot.lookFiles->empty();
    return v;
}

std::string moveSectionTitle(bool belowTone) {
    // The title names where the section would go, not where it is.
    return belowTone ? "Move Hot Folder Above Tone" : "Move Hot Folder Below Tone";
}

std::optional<std::string> listedLine(const HotFolderEngine& hot, const std::filesystem::path& url,
                                      const std::function<std::string(double)>& when) {
    auto it = hot.listedAt->find(url);
    if (it == hot.listedAt->end() || !when) return std::nullopt;
    return when(it->second);
}

std::string skippedFileLine(const HotFolderEngine& hot, const std::filesystem::path& url,
                            const std::function<std::string(double)>& when) {
    std::string line;
    // Either half may be absent: the line can be "2 skipped · 14:05", "2 skipped", "14:05" or
    // empty.
    if (auto it = hot.skippedPerFile->find(url); it != hot.skippedPerFile->end())
        line = std::to_string(it->second) + " skipped";
    if (auto t = listedLine(hot, url, when)) line += (line.empty() ? "" : " \u00b7 ") + *t;
    return line;
}

}  // namespace derodedo::ui
