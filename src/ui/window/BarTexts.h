#pragma once
// The texts the window's bars build from the state: the tool strip's labels
// and tooltips, the clone readout, the status bar's numbers, the watching
// chip's account and the export bar's summary and button titles. Pure
// functions, so the rules can be checked without a window.

#include "app/state/Tool.h"

#include <cstdint>
#include <optional>
#include <string>

namespace derodedo {
class AppState;
}

namespace derodedo::ui::bars {

// ---- Tool strip.
// "Brush" for Add, "Lasso" for Dedu Rariv, the tool's id for the rest
// (a key of the string tables).
std::string toolLabel(Tool tool);
// The long Scratch text (a key of the string tables) or, verbatim, the id
// and the key letter: "Hand (H)", after the label where the button shows
// another name: "Lasso—Dedu Rariv (L)".
std::string toolTip(Tool tool);
bool toolTipLocalized(Tool tool);
// "Hand, H".
std::string toolAccessibleName(Tool tool);
// "Auto-Rotate All" without a scope, else "Auto-Rotate 3".
std::string autoRotateTitle(std::optional<std::int64_t> scope);

// ---- Option bars.
// A fraction as a whole percentage ("25%"), halves away from zero. A value
// outside the slider's range (or not a number, from a hand-edited settings
// file) is first held to the range, so the conversion to an integer stays
// defined.
std::string percentText(double fraction, double lo, double hi);

// ---- Status bar.
// One decimal below 10 %, none from 10 % up (9.96 gives 10.0%).
std::string zoomText(double percent);
// "masked 0.125%".
std::string maskedText(double percent);
// Batch progress: the total a bar takes (below 2, 1).
double progressTotal(std::int64_t total);

// ---- Watching chip.
struct WatchingCounts {
    std::string folderName;  // empty when no In folder is set
    std::int64_t done = 0;
    std::int64_t openHere = 0;
    std::int64_t toReview = 0;
};
std::string watchingLabel(const WatchingCounts& counts);

// ---- Export bar.
// The summary of where the next export goes (the destination words looked
// up, arrow and separators not).
std::string exportSummary(const AppState& state);

enum class ExportForm { roundTrip, overwrite, export_ };
ExportForm exportForm(bool currentViaOpenEvent, bool overwriteMode);
// The main button's title: M selected in view, D open. The test "M below 2"
// comes first, so one open image selected reads singular.
std::string exportTitle(bool overwrite, std::int64_t selected, std::int64_t open);

// A text with "%lld" placeholders: the key looked up, then each placeholder
// filled with the next number in turn.
std::string counted(const std::string& key, std::int64_t a);
std::string counted(const std::string& key, std::int64_t a, std::int64_t b);

}  // namespace derodedo::ui::bars

namespace derodedo::ui::bars {

// The crop's size in whole pixels, fractions dropped: "1234 × 800".
std::string cropSizeText(double width, double height);
// The straighten angle with its sign and one decimal: "+3.0°".
std::string angleText(double degrees);

}  // namespace derodedo::ui::bars
