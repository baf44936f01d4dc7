// The tone panel's arithmetic and texts.

#include "ui/tone/ToneMath.h"

#include "ui/tone/ToneLayout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace derodedo::tonemath {

// Holds the tone panel's calculations as functions without shared state: results depend on the
// arguments, and edits go into the AdjustmentState passed in. A drag runs from value to track
// position and back through valueAt(), then is rounded; typed text goes through parsed() before
// closingValue() or nudged() clamps and rounds it. The curve functions treat an empty list as the
// untouched identity pair, both when reading and when storing. The rest turns states and counts
// into short texts, lamps and vectorscope cells.
float rounded(float value, int decimals) {
    const float k = std::pow(10.0f, static_cast<float>(decimals));
    // Adding zero turns a rounded -0 into 0, which would otherwise read "-0".
    return std::round(value * k) / k + 0.0f;
}

// On a logarithmic row equal distances are equal ratios: in a range of 0.1 to 10 the value 1 sits
// at 0.5. Such a range needs a lo above zero and a different hi.
double sliderPosition(float value, ValueRange range, bool log) {
    if (!log) return value;
    // The floor of 0.0001 keeps the logarithm finite for a value of zero or less.
    return std::log(std::max(value, 0.0001f) / range.lo) / std::log(range.hi / range.lo);
}

// Inverse of sliderPosition(): position 0.5 in 0.1 to 10 gives 0.1 · 100^0.5 = 1.
float valueAt(double position, ValueRange range, bool log) {
    if (!log) return static_cast<float>(position);
    return range.lo * std::pow(range.hi / range.lo, static_cast<float>(position));
}

ValueRange trackRange(ValueRange range, bool log) { return log ? ValueRange{0, 1} : range; }

float scrubbed(float start, double dx, ValueRange range, bool log, int decimals) {
    const ValueRange track = trackRange(range, log);
    const double p0 = sliderPosition(start, range, log);
    // Counts dx from the start of the drag, so rounding does not add up over its moves. From 50 on
    // a linear 0 to 100 row, 22 points give 50 + 100 · 22 / 220 = 60.
    const double p = std::clamp(p0 + (track.hi - track.lo) * dx / scrubSpan, double(track.lo), double(track.hi));
    return rounded(valueAt(p, range, log), decimals);
}

std::string formatted(float value, int decimals) {
    // to_chars is the C locale's fixed notation whatever locale the
    // interface set for the process.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::max(decimals, 0));
    // A number too long for the buffer yields an empty string instead of a cut one.
    if (r.ec != std::errc()) return {};
    return std::string(buf, r.ptr);
}

// "-1.2.3a" becomes "-1.23". The minus counts as leading while nothing has been kept yet, so "a-5"
// becomes "-5".
std::string filtered(std::string_view text) {
    std::string out;
    bool point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            out += c;
        } else if (c == '.' && !point) {
            point = true;
            out += c;
        } else if (c == '-' && out.empty()) {
            out += c;
        }
    }
    return out;
}

std::optional<float> parsed(std::string_view text) {
    if (text.empty()) return std::nullopt;
    float v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    // The end pointer has to reach the end of the text, so "1.5x" is refused although 1.5 was
    // read. from_chars also accepts "inf" and "nan", which the last test rejects.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

namespace {

float clampRound(float v, ValueRange range, int decimals) {
    return rounded(std::min(range.hi, std::max(range.lo, v)), decimals);
}

}  // namespace

std::optional<float> closingValue(std::string_view text, float shown, ValueRange range, int decimals) {
    auto p = parsed(text);
    if (!p) return std::nullopt;
    const float v = clampRound(*p, range, decimals);
    // An exact comparison, which works when the shown value was rounded to the same decimals. With
    // a range of 0 to 100 and 100 shown, typing "250" commits nothing.
    if (v == shown) return std::nullopt;
    return v;
}

float nudged(std::string_view text, float shown, float steps, ValueRange range, int decimals) {
    const float base = parsed(text).value_or(shown);
    // One step is one unit of the last decimal: "1.20" with two decimals and one step gives 1.21.
    // Negative steps go down.
    return clampRound(base + steps * std::pow(10.0f, -static_cast<float>(decimals)), range, decimals);
}

std::vector<std::uint64_t> readingOrder(std::vector<PlacedField> fields) {
    // Written as a negation so that a height that is not a number is dropped too.
    std::erase_if(fields, [](const PlacedField& f) { return !(f.rect.height > 0); });
    std::stable_sort(fields.begin(), fields.end(), [](const PlacedField& a, const PlacedField& b) {
        // Tops at 100 and 101.5 count as one row and are ordered by x; tops at 100 and 103 are
        // ordered by y.
        if (std::abs(a.rect.y - b.rect.y) > 2) return a.rect.y < b.rect.y;
        return a.rect.x < b.rect.x;
    });
    std::vector<std::uint64_t> out;
    for (const auto& f : fields) out.push_back(f.key);
    return out;
}

std::optional<RingStep> ringStep(const std::vector<PlacedField>& fields, std::uint64_t from, bool back) {
    const auto order = readingOrder(fields);
    auto it = std::find(order.begin(), order.end(), from);
    if (it == order.end()) return std::nullopt;
    const int n = static_cast<int>(order.size());
    const int i = static_cast<int>(it - order.begin());
    // Adding n keeps the remainder from going negative: with three fields, back from index 0 gives
    // 2, and forward from 2 gives 0. A single field leads to itself.
    const int t = back ? (i + n - 1) % n : (i + 1) % n;
    return RingStep{order[static_cast<std::size_t>(t)], i + 1, t + 1, n};
}

float channelBound(const AdjustmentState& state, int channel, bool black) {
    const auto c = static_cast<std::size_t>(channel);
    // The first point is the black end and the second the white end, with x from 0 to 1 shown as 0
    // to 255. A negative channel turns into a huge index and gets the neutral bounds.
    if (c < state.curves.size() && state.curves[c].size() >= 2) return state.curves[c][black ? 0 : 1].x * 255;
    return black ? 0 : 255;
}

void setChannelBound(AdjustmentState& state, int channel, bool black, float value) {
    const auto c = static_cast<std::size_t>(channel);
    while (state.curves.size() <= c) state.curves.emplace_back();
    Curve list = state.curves[c];
    if (list.size() < 2) list = {{0, 0}, {1, 1}};
    // Only x moves and y stays: a value of 51 is stored as 0.2. The neutral ends 0 and 255 divide
    // to exactly 0 and 1, so the comparison below can be exact.
    list[black ? 0 : 1].x = value / 255;
    if (list[0].x == 0 && list[1].x == 1)
        state.curves[c].clear();
    else
        state.curves[c] = std::move(list);
}

bool channelRowsShown(const AdjustmentState& state, int channel) {
    const auto c = static_cast<std::size_t>(channel);
    // One or two points show the rows; an empty list or three points and more do not.
    return c < state.curves.size() && !state.curves[c].empty() && state.curves[c].size() < 3;
}

Curve shownPoints(const AdjustmentState& state, int channel) {
    const auto c = static_cast<std::size_t>(channel);
    if (channel >= 0 && c < state.curves.size() && !state.curves[c].empty()) return state.curves[c];
    return {{0, 0}, {1, 1}};
}

// Needs the points in ascending x. With x at 0, 0.5 and 1, a click at 0.5 gives index 2, behind
// the equal point.
std::size_t insertIndex(const Curve& points, float x) {
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i].x > x) return i;
    return points.size();
}

std::optional<Curve> withoutPoint(const Curve& points, std::size_t index) {
    // The first and last points have to stay. The test uses index + 1 because size() - 1 would
    // wrap on an empty list.
    if (points.size() <= 2 || index == 0 || index + 1 >= points.size()) return std::nullopt;
    Curve out = points;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(index));
    return out;
}

void writeCurve(AdjustmentState& state, int channel, const Curve& points) {
    if (channel < 0) return;
    // Padding keeps the curves a short list held; replacing it with four
    // empty lists would drop them.
    while (state.curves.size() < 4 || state.curves.size() <= static_cast<std::size_t>(channel))
        state.curves.emplace_back();
    const Curve identity{{0, 0}, {1, 1}};
    // Storing the identity pair as an empty list keeps a curve dragged back to neutral equal to
    // one never touched; shownPoints() turns it into the pair again.
    state.curves[static_cast<std::size_t>(channel)] = points == identity ? Curve{} : points;
}

AdjustmentState::CurvePoint plotPoint(double px, double py, double width, double height) {
    auto unit = [](double v) { return static_cast<float>(v > 0 ? std::min(v, 1.0) : 0.0); };
    // Pointer y grows downwards and curve y upwards, hence the flip: (25, 50) in a plot of 100 ×
    // 200 becomes (0.25, 0.75). A plot without width or height gives 0 on that axis.
    return {unit(width > 0 ? px / width : 0), unit(height > 0 ? 1 - py / height : 0)};
}

std::string summary(const AdjustmentState& a) {
    if (a.isIdentity()) return "no adjustments";
    std::vector<const char*> names;
    if (a.lightActive() || a.localToneActive()) names.push_back("light");
    if (a.levelsActive()) names.push_back("levels");
    if (a.curvesActive()) names.push_back("curves");
    if (a.colorActive()) names.push_back("color");
    if (a.splitActive()) names.push_back("split toning");
    // The state differs from identity, but none of the five tests claims the change.
    if (names.empty()) return "adjusted";
    std::string out = "adjusted \u00b7 ";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + std::string(names[i]);
    return out;
}

std::vector<ToneSection> hiddenButActive(const std::set<ToneSection>& hidden, const AdjustmentState& state) {
    std::vector<ToneSection> out;
    for (ToneSection s : hidden)
        if (toneSection::changesImage(s, state)) out.push_back(s);
    // The set iterates in enum order, which puts light before curves; sorting by token puts curves
    // first.
    std::sort(out.begin(), out.end(),
              [](ToneSection a, ToneSection b) { return toneSection::rawValue(a) < toneSection::rawValue(b); });
    return out;
}

std::string hiddenButActiveLine(const std::vector<std::string>& labels) {
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) out += (i ? " and " : "") + labels[i];
    return out + (labels.size() == 1 ? " is" : " are") + " hidden but still applied.";
}

std::string clipLabel(double clipPercent) {
    // Anything smaller would round to "0.00%".
    if (clipPercent < 0.005) return "no clip";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f%%", clipPercent);
    // A locale with a decimal comma still reads the menu's own way.
    std::replace(buf, buf + sizeof buf, ',', '.');
    return buf;
}

Lamp clipLamp(double share, bool shadow) {
    // The share is a fraction, so the lamp lights above 0.1%; 0.0123 reads as 1.23%. A share that
    // is not a number leaves it dark.
    if (!(share > 0.001)) return {false, shadow ? "No shadow clipping" : "No highlight clipping"};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s clipping: %.2f%% of the image", shadow ? "Shadow" : "Highlight", share * 100);
    std::replace(buf, buf + sizeof buf, ',', '.');
    return {true, buf};
}

double scopeDivisor(const std::vector<float>& bins) {
    float peak = 0;
    for (float v : bins) peak = std::max(peak, v);
    // With the peak held at 1 or more, the divisor is at least ln 2, so scopeCell() does not
    // divide by zero on empty bins.
    return std::log(std::max(static_cast<double>(peak), 1.0) + 1);
}

std::optional<ScopeCell> scopeCell(int row, int column, float count, double divisor, double width, double height,
                                   bool zoom) {
    constexpr int n = 160;
    if (!(count > 0)) return std::nullopt;
    const double z = zoom ? 2 : 1;
    const double cx = width / 2, cy = height / 2, radius = std::min(width, height) / 2 - 10;
    // Cell centres in -1 to 1: column 0 lies at -0.99375 and column 80 at 0.00625. t is flipped so
    // that row 0 is at the top.
    const double u = 2 * (column + 0.5) / n - 1, t = 1 - 2 * (row + 0.5) / n;
    const double x = cx + z * radius * u, y = cy - z * radius * t;
    // At double zoom, cells farther than half the radius from the centre drop out here.
    if (std::hypot(x - cx, y - cy) > radius) return std::nullopt;
    ScopeCell c;
    c.x = x;
    c.y = y;
    c.size = z * 2 * radius / n;
    // Logarithmic, so sparse cells stay visible: alpha starts just above 0.25 and reaches 1 at the
    // peak count the divisor was made from.
    c.alpha = std::min(std::log(count + 1.0) * 0.75 / divisor + 0.25, 1.0);
    // atan2 gives -180 to 180 degrees; adding 360 before the remainder makes it 0 to 360. Straight
    // down, -90 becomes 270 and a hue of 0.75.
    c.hue = std::fmod(std::atan2(t, u) * 180 / M_PI + 360, 360) / 360;
    // Grows with the distance from the centre and tops out at 0.6 from a third of the radius on; a
    // distance of 0.2 gives 0.36.
    c.saturation = std::min(3 * std::sqrt(u * u + t * t), 1.0) * 0.6;
    return c;
}

std::string syncFromLine(const std::string& name, std::size_t targets) {
    return "From \u201c" + name + "\u201d to " + std::to_string(targets) + " other image" + (targets == 1 ? "" : "s") +
           ".";
}

bool syncEnabled(std::int64_t options, std::size_t targets) {
    // Only these six bits enable the button, so a stored value of 64 alone leaves it disabled. A
    // new option row needs its bit here.
    constexpr std::int64_t rows = 1 | 2 | 4 | 8 | 16 | 32;
    return (options & rows) != 0 && targets > 0;
}

}  // namespace derodedo::tonemath
