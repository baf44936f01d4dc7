/*
 * Composes the texts that the window's bars show, from plain values or from AppState, and holds no
 * state of its own. Most translated texts take one path: tr() looks up the key, then fill() puts
 * the numbers into the result, with counted() joining the two steps. Lookup has to come first,
 * because the tables are asked for the key with its placeholders still in it. Percentages and
 * angles are formatted directly, without a lookup.
 */
#include "ui/window/BarTexts.h"

#include "app/state/AppState.h"
#include "ui/kit/Translate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo::ui::bars {

namespace {

std::string tr(const std::string& key) { return localized(key).toStdString(); }

std::string fill(std::string text, std::initializer_list<std::int64_t> values) {
    static const std::string ph = "%lld";
    std::size_t at = 0;
    for (std::int64_t v : values) {
        at = text.find(ph, at);
        if (at == std::string::npos) break;
        const std::string n = std::to_string(v);
        text.replace(at, ph.size(), n);
        at += n.size();
    }
    return text;
}

const char* const kScratchTip =
    "Scratch (K)\u2014draw along a fine scratch to heal it with the grain kept. The tool follows the scratch "
    "past your stroke. Use the brush for gouges.";

// The tool's name says nothing of what it does; its first showing says it.
const char* const kLassoTip =
    "Lasso\u2014Dedu Rariv (L), the dust lasso: loop a patch of fine dust Detect missed, or click one speck, "
    "and what stands out inside is found and repaired at once.";

}  // namespace

std::string toolLabel(Tool tool) {
    switch (tool) {
        case Tool::add: return "Brush";
        case Tool::lint: return "Lasso";
        default: return rawValue(tool);
    }
}

// Names the tools for which toolTip() returns a fixed sentence instead of composing one from name
// and key; the two functions have to change together.
bool toolTipLocalized(Tool tool) { return tool == Tool::line || tool == Tool::lint; }

std::string toolTip(Tool tool) {
    if (tool == Tool::line) return kScratchTip;
    if (tool == Tool::lint) return kLassoTip;
    const std::string named = rawValue(tool) + " (" + toolKey(tool) + ")";
    // A button labelled other than the tool's name (Lasso for the Dedu Rariv
    // that the option bar and the texts name) says both, so the two meet.
    const std::string label = toolLabel(tool);
    return label == rawValue(tool) ? named : label + "\u2014" + named;
}

std::string toolAccessibleName(Tool tool) { return rawValue(tool) + ", " + toolKey(tool); }

std::string autoRotateTitle(std::optional<std::int64_t> scope) {
    // No scope means all; a scope of 0 is still a count and is shown as a number.
    if (!scope) return tr("Auto-Rotate All");
    return counted("Auto-Rotate %lld", *scope);
}

std::string percentText(double fraction, double lo, double hi) {
    // NaN is caught first because clamp() would let it through to llround(), which has no defined
    // result for it. lo must not exceed hi. A fraction of 0.256 within the limits gives "26%".
    double v = std::isnan(fraction) ? lo : std::clamp(fraction, lo, hi);
    return std::to_string(std::llround(v * 100)) + "%";
}

std::string zoomText(double percent) {
    char buf[64];
    std::snprintf(buf, sizeof buf, percent < 10 ? "%.1f%%" : "%.0f%%", percent);
    return buf;
}

std::string maskedText(double percent) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "masked %.3f%%", percent);
    return buf;
}

// Never returns less than 1, even for a zero or negative total, so a caller can divide by it.
double progressTotal(std::int64_t total) { return total >= 2 ? double(total) : 1.0; }

std::string watchingLabel(const WatchingCounts& c) {
    // Each piece is one text of the tables; the folder name goes in whole.
    std::string s = tr("Watching %@ \u00b7 %lld done");
    if (auto at = s.find("%@"); at != std::string::npos) s.replace(at, 2, c.folderName);
    s = fill(s, {c.done});
    if (c.openHere >= 1) s += counted(" \u00b7 %lld open here, left for you", c.openHere);
    if (c.toReview >= 1) s += counted(" \u00b7 %lld to review", c.toReview);
    return s;
}

std::string exportSummary(const AppState& state) {
    if (state.overwriteMode.get()) return tr("Overwrite Mode: Export replaces the originals. Click here to export a copy.");
    std::string where;
    if (state.exportDestination.get() == ExportDestination::beside) {
        where = tr("Same location as the originals");
    } else if (const auto& folder = state.exportFixedFolder.get(); folder && !folder->empty()) {
        auto name = folder->filename();
        // A path with a trailing separator has an empty filename: for "/photos/out/" the parent is
        // "/photos/out", which yields "out".
        if (name.empty()) name = folder->parent_path().filename();
        where = name.string();
    } else {
        where = tr("Choose a folder");
    }
    return "\u2192 " + where + " \u00b7 " + state.exportFormat.get().label() + " \u00b7 " + state.exportNameExample();
}

ExportForm exportForm(bool currentViaOpenEvent, bool overwriteMode) {
    // A document that came through an open event takes the round trip even in overwrite mode.
    if (currentViaOpenEvent) return ExportForm::roundTrip;
    return overwriteMode ? ExportForm::overwrite : ExportForm::export_;
}

std::string exportTitle(bool overwrite, std::int64_t selected, std::int64_t open) {
    // Zero and one selected share the plain title. From two on, the selection is compared with the
    // open count: 3 of 3 says all, 3 of 5 shows the number.
    if (selected < 2) return tr(overwrite ? "Save (Overwrite)\u2026" : "Export\u2026");
    if (selected == open) return tr(overwrite ? "Overwrite All\u2026" : "Export All\u2026");
    return counted(overwrite ? "Overwrite %lld\u2026" : "Export %lld\u2026", selected);
}

std::string counted(const std::string& key, std::int64_t a) { return fill(tr(key), {a}); }
std::string counted(const std::string& key, std::int64_t a, std::int64_t b) { return fill(tr(key), {a, b}); }

}  // namespace derodedo::ui::bars

namespace derodedo::ui::bars {

namespace {

// Drops the fraction; sizes that are not numbers or do not fit a 64-bit
// integer are held at its ends instead of converting out of range.
std::int64_t wholePixels(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    // The limit lies just below the largest 64-bit integer, about 9.22e18, so the cast stays in
    // range; infinity ends here too.
    if (v >= 9.2e18) return std::int64_t(9.2e18);
    return std::int64_t(v);
}

}  // namespace

std::string cropSizeText(double width, double height) {
    return counted("%lld \u00d7 %lld", wholePixels(width), wholePixels(height));
}

std::string angleText(double degrees) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.1f\u00b0", degrees);
    return buf;
}

}  // namespace derodedo::ui::bars
