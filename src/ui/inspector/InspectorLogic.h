#pragma once
// What each part of the inspector shows, worked out from the state alone:
// titles, enabled and shown flags, readouts and the slider mappings. The
// widgets set themselves from these on every refresh, so the rules live in
// one place and are tested without a window.

#include "app/state/AppState.h"
#include "hotfolder/HotFolderEngine.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace derodedo::ui {

// Stored settings of the inspector.
namespace inspectorKeys {
inline constexpr const char* vadeExpanded = "vadeExpanded";
inline constexpr const char* showDetect = "vadeShowDetect";
inline constexpr const char* showBrush = "vadeShowBrush";
inline constexpr const char* showRepair = "vadeShowRepair";
inline constexpr const char* hotFolderBelowTone = "hotFolderBelowTone";
inline constexpr const char* healFeather = "healFeather";
inline constexpr const char* showOverlay = "showOverlay";
}  // namespace inspectorKeys

// ---- Progress.
enum class BusyKind { detect, repair };
// The whole percentage, truncated and not clamped ("150%" for 1.5).
std::string percentReadout(double value);
// The share of the bar filled: the value within 0…1.
double barFill(double value);
// A repair that has not reached 1 % shows the sweep and its prep clock.
bool showsPrepClock(BusyKind kind, double value);
// "healing… 1:05": whole seconds since the start, minutes unpadded.
std::string clockText(const std::string& prefix, double elapsedSeconds);
// The sweeping segment: its left edge for a bar `width` wide at a monotonic
// time, all segments in step; and its width.
double sweepSegmentWidth(double width);
double sweepSegmentX(double width, double monotonicSeconds);
inline constexpr double sweepPeriod = 1.4;
inline constexpr double healedLingerSeconds = 1.2;

// The heal row's three states. `observe` takes every value of `healing` the
// row sees and says when a drop to 0 starts the "healed" linger; the row
// ends it when its single-shot wait fires with `healing` still 0.
class HealRowLogic {
public:
    enum class State { empty, healing, lingering };
    bool observe(int healing);
    void lingerEnded(int healing);
    State state(int healing) const;

private:
    std::optional<int> last_;
    bool lingering_ = false;
};

// ---- Frame.
std::optional<std::int64_t> multiSelected(const AppState& s);
std::string staleDetectionTip(const AppState& s);

// ---- Detect.
struct DetectView {
    bool showsProgress = false;
    std::optional<std::string> queuePosition;  // "· 3 of 5"
    std::string primaryTitle;
    std::string primaryTip;
    bool primaryEnabled = false;
    bool primaryDetectsAll = false;
    std::string bulkTitle;
    std::string bulkTip;
    bool bulkEnabled = false;
    bool fineShown = false;
    bool fineOn = false;
    bool fineEnabled = false;
    bool polarityShown = false;
    int polarity = 0;  // 0 negative, 1 positive
    bool polarityEnabled = false;
    double sensitivity = 0;  // 1 − threshold
    std::string sensitivityText;
    bool sensitivityEnabled = false;
    std::string fenceTip;
    double opacityPercent = 0;
    std::string opacityText;
    bool opacityEnabled = false;
    std::string maskedText;
    std::optional<DetectionSummary> summary;
};
DetectView detectView(const AppState& s);
// The full-resolution override a change of the checkbox records: none where
// the image follows its default.
int fineOverrideFor(bool wanted, bool byDefault);
inline constexpr double sensitivityFloor = 0.05;

// ---- Brush.
struct BrushView {
    bool toolIsBrush = false;
    double sizePosition = 0;  // 0…1
    std::string sizeText;
    double hardnessPosition = 0;  // 0…8
    std::string hardnessText;
    bool hardnessTextVisible = false;
    bool clearEnabled = false;
};
BrushView brushView(const AppState& s, int healFeather);
double sizeSliderPosition(double radius, double ceiling);
double radiusForSliderPosition(double position, double ceiling);
double hardnessSliderPosition(int healFeather);
int featherForSliderPosition(double position);

// ---- Repair.
enum class RepairForm { batch, repairing, commit, buttons };
struct RepairView {
    RepairForm form = RepairForm::buttons;
    double batchValue = 0;
    double batchTotal = 1;
    std::string batchPosition;  // "1 of 4"
    std::string batchLine;
    std::string commitTitle;
    bool commitEnabled = false;
    bool multi = false;
    std::string mainTitle;
    std::string mainTip;
    bool mainEnabled = false;
    std::string secondTitle;
    bool secondEnabled = false;
    bool staleDetection = false;
    bool staleRepair = false;
    bool previewChecked = false;
    bool previewEnabled = false;
    bool revertEnabled = false;
};
RepairView repairView(const AppState& s);

// ---- Hot folder.
struct HotFolderView {
    bool folderHint = false;  // no In folder: the line explains the feature
    std::string folderLine;
    bool startShown = false;
    std::string startTitle;
    std::string startIcon;
    std::string windowTitle;
    bool statusShown = false;
    bool statusWarning = false;
    std::string status;
    bool failedShown = false, reviewShown = false, skippedShown = false;
};
HotFolderView hotFolderView(const HotFolderEngine& hot);
std::string moveSectionTitle(bool belowTone);
// The per-image note of the skipped chip: "2 skipped · 14:05".
std::string skippedFileLine(const HotFolderEngine& hot, const std::filesystem::path& url,
                            const std::function<std::string(double)>& when);
// The listed time of an image, formatted; none when it has none.
std::optional<std::string> listedLine(const HotFolderEngine& hot, const std::filesystem::path& url,
                                      const std::function<std::string(double)>& when);

}  // namespace derodedo::ui
