// The colours of the overlay: six named choices of a mark and a fence
// colour, "Auto" turning cyan on red-heavy images, the violet of unclaimed
// pixels, and the key that steps through them.

#include "app/state/AppState.h"

#include <algorithm>

namespace derodedo {

// The order matters: overlayColorChoice is an index into these rows, with Auto at 0, and
// overlayColors finds "Cyan" by its name. Adding a row also means changing the clamp to 5 there
// and the modulus 6 in cycleOverlayColor.
const std::vector<OverlayFacet::PaletteRow>& OverlayFacet::overlayPalette() {
    static const std::vector<PaletteRow> rows{
        {"Auto", {190, 63, 0}, {0, 200, 255}},   {"Brand", {190, 63, 0}, {0, 200, 255}},
        {"Red", {255, 0, 0}, {0, 200, 255}},     {"Cyan", {0, 210, 255}, {190, 0, 150}},
        {"Green", {0, 230, 70}, {190, 0, 150}},  {"White", {255, 255, 255}, {255, 170, 0}},
    };
    return rows;
}

OverlayFacet::Colors OverlayFacet::overlayColors(const ImageDoc* doc) const {
    const auto& rows = overlayPalette();
    // A stored choice out of range still gives a row: 9 is read as 5 (White), -3 as 0 (Auto).
    const std::int64_t choice = std::clamp<std::int64_t>(self().overlayColorChoice.get(), 0, 5);
    // Only Auto gives way to a red-heavy image; a colour picked by name, Brand included, stays.
    // Without a document Auto keeps its own row.
    if (choice == 0 && doc && doc->redClash)
        for (const auto& r : rows)
            if (r.name == "Cyan") return {r.mask, r.fence};
    const auto& row = rows[static_cast<std::size_t>(choice)];
    return {row.mask, row.fence};
}

// Matches exact values, so a fence colour changed in the palette must change here too, or the
// fallback words appear. Auto on a red-heavy image gives "Magenta".
std::string OverlayFacet::fenceColorName(const ImageDoc* doc) const {
    const RGB f = overlayColors(doc).fence;
    if (f == RGB{0, 200, 255}) return "Teal";
    if (f == RGB{190, 0, 150}) return "Magenta";
    if (f == RGB{255, 170, 0}) return "Amber";
    return "The second color";
}

std::string OverlayFacet::markColorName(const ImageDoc* doc) const {
    const RGB m = overlayColors(doc).mask;
    if (m == RGB{190, 63, 0}) return "orange";
    if (m == RGB{255, 0, 0}) return "red";
    if (m == RGB{0, 210, 255}) return "cyan";
    if (m == RGB{0, 230, 70}) return "green";
    if (m == RGB{255, 255, 255}) return "white";
    return "the mark color";
}

// The alpha is fixed at 180 of 255, about 0.71, and the colour parts are not multiplied by it.
std::array<double, 4> OverlayFacet::overlayTint() const {
    auto doc = self().current();
    const RGB m = overlayColors(doc.get()).mask;
    return {m.r / 255.0, m.g / 255.0, m.b / 255.0, 180.0 / 255.0};
}

void OverlayFacet::cycleOverlayColor() {
    auto& s = self();
    // A negative choice would leave a negative remainder, and the cast below would turn that into
    // a huge index.
    const std::int64_t stored = std::max<std::int64_t>(0, s.overlayColorChoice.get());
    const std::int64_t next = (stored + 1) % 6;
    s.overlayColorChoice = next;
    std::string name = overlayPalette()[static_cast<std::size_t>(next)].name;
    if (next == 0) {
        auto doc = s.current();
        name += doc && doc->redClash ? " (cyan for this image)" : " (orange)";
    }
    s.statusMessage = "Overlay color: " + name;
    s.scheduleOverlayRefresh("OverlayColors", __LINE__);
}

void OverlayFacet::revealRepair() {
    auto& s = self();
    // While wantsScanShown is set, the view stays as it is.
    if (s.wantsScanShown) return;
    s.showCleaned = true;
}

}  // namespace derodedo
