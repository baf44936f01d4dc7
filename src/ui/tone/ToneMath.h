#pragma once
// The arithmetic and texts of the tone panel's controls, kept apart from
// the widgets so that a table can check them: value rounding and the
// slider's scales, the readout's format, filter, commit and nudge, the Tab
// order of the readouts, the Levels channel bounds, the curve editor's
// point lists, the panel's summary lines and the read-outs' small figures.
// No Qt here.

#include "tone/AdjustmentState.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace derodedo {

enum class ToneSection;

namespace tonemath {

// ---- Values -------------------------------------------------------------

struct ValueRange {
    float lo = 0;
    float hi = 1;
};

// round(v · 10^decimals) / 10^decimals, half away from zero, in floats.
float rounded(float value, int decimals);
// Where a value sits on a row's slider: itself on a linear row, 0…1 along
// a logarithmic one.
double sliderPosition(float value, ValueRange range, bool log);
float valueAt(double position, ValueRange range, bool log);
// The ends of a row's slider track.
ValueRange trackRange(ValueRange range, bool log);
// The value a scrub of `dx` points writes, the drag having begun at `start`:
// 220 points sweep the whole track. Rounded to the row's decimals.
float scrubbed(float start, double dx, ValueRange range, bool log, int decimals);
inline constexpr double scrubSpan = 220;

// ---- Readout ------------------------------------------------------------

// printf's "%.<decimals>f" in the C locale.
std::string formatted(float value, int decimals);
// Keeps digits, the first point and a leading minus.
std::string filtered(std::string_view text);
// The whole text as a C-locale number; nothing for "", "-", ".", "-.".
std::optional<float> parsed(std::string_view text);
// The value a closing field commits: nothing when the text does not parse
// or the clamped, rounded number equals what is shown.
std::optional<float> closingValue(std::string_view text, float shown, ValueRange range, int decimals);
// One arrow step from the text (or the shown value when it does not parse).
float nudged(std::string_view text, float shown, float steps, ValueRange range, int decimals);

// ---- The readouts' Tab order ----------------------------------------------

struct FieldRect {
    double x = 0, y = 0, width = 0, height = 0;
};
struct PlacedField {
    std::uint64_t key = 0;
    FieldRect rect;
};
// Readouts whose top edges lie within 2 points read left to right; the rest
// top to bottom. Unregistered or flat readouts have no place.
std::vector<std::uint64_t> readingOrder(std::vector<PlacedField> fields);
struct RingStep {
    std::uint64_t target = 0;
    int from = 0, to = 0, count = 0;  // 1-based positions, for the log
};
std::optional<RingStep> ringStep(const std::vector<PlacedField>& fields, std::uint64_t from, bool back);

// ---- Levels channel bounds --------------------------------------------------

// The bound a channel row shows (black 0 / white 255 without a pair).
float channelBound(const AdjustmentState& state, int channel, bool black);
// Writes one end of a channel's pair; a pair at both neutral ends is stored
// as an empty list.
void setChannelBound(AdjustmentState& state, int channel, bool black, float value);
// The channel's rows show: Levels owns it and it holds a point.
bool channelRowsShown(const AdjustmentState& state, int channel);

// ---- Curves ----------------------------------------------------------------

using Curve = AdjustmentState::Curve;
// The shown points: the stored list, or the identity pair when untouched.
Curve shownPoints(const AdjustmentState& state, int channel);
// Where a click on the empty plot inserts: before the first point to its
// right (after any at the same x).
std::size_t insertIndex(const Curve& points, float x);
// Without the point at `index` when it is interior and the curve keeps two;
// nothing when the point may not go.
std::optional<Curve> withoutPoint(const Curve& points, std::size_t index);
// Stores a channel's new list: the identity pair as an empty list, and a
// short curves list padded rather than replaced.
void writeCurve(AdjustmentState& state, int channel, const Curve& points);
// A pointer position in a plot of `width` × `height` as a point of the unit
// square (clamped).
AdjustmentState::CurvePoint plotPoint(double px, double py, double width, double height);

// ---- Panel texts ------------------------------------------------------------

// "no adjustments", "adjusted", or "adjusted · light, curves".
std::string summary(const AdjustmentState& state);
// The hidden sections that still change the image, in raw-value order.
std::vector<ToneSection> hiddenButActive(const std::set<ToneSection>& hidden, const AdjustmentState& state);
// "Curves and Light are hidden but still applied."
std::string hiddenButActiveLine(const std::vector<std::string>& labels);
// The clip menu's label: "no clip" below 0.005, else "0.10%".
std::string clipLabel(double clipPercent);

// ---- Read-outs ----------------------------------------------------------------

struct Lamp {
    bool lit = false;
    std::string tooltip;
};
Lamp clipLamp(double share, bool shadow);

// One vectorscope cell as drawn; nothing when it is empty or falls outside
// the circle at this zoom.
struct ScopeCell {
    double x = 0, y = 0;  // centre
    double size = 0;      // side (before the half point that closes seams)
    double hue = 0, saturation = 0, alpha = 0;
};
std::optional<ScopeCell> scopeCell(int row, int column, float count, double peakLogDivisor, double width,
                                   double height, bool zoom);
// ln(max(peak, 1) + 1).
double scopeDivisor(const std::vector<float>& bins);

// ---- Sync Settings ------------------------------------------------------------

// "From “a.tif” to 2 other images."
std::string syncFromLine(const std::string& name, std::size_t targets);
bool syncEnabled(std::int64_t options, std::size_t targets);

}  // namespace tonemath

}  // namespace derodedo
