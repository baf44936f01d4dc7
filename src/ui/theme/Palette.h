#pragma once
// The interface colours: five fixed palettes, and the one the "chromeStyle"
// setting names. Every window draws its surfaces, lines, text and controls
// from one palette; views find theirs with paletteOf() (ThemeStore.h).

#include <QColor>

#include <optional>
#include <string>

namespace derodedo {

enum class ColorScheme { light, dark };

struct Palette {
    QColor panel;       // window and sheet background
    QColor panelDeep;   // deeper surfaces inside a panel (plot grounds)
    QColor well;        // recessed surfaces: number fields, picture frames
    QColor hairline;    // thin lines and borders
    QColor text;        // primary text; the focus ring
    QColor secondary;   // dimmed text
    QColor mark = QColor::fromRgbF(0.5, 0.5, 0.5);  // a slider's neutral tick
    QColor accent;      // slider fill and knob, primary button, a checkbox that is on
    QColor accentDeep;
    QColor onAccent;    // text and symbols on the accent
    QColor buttonFill;  // standard buttons, a checkbox that is off
    ColorScheme scheme = ColorScheme::dark;

    bool operator==(const Palette&) const = default;
};

namespace Theme {

// Copies of the fixed palettes, built once.
Palette redozoze();
Palette studio();
Palette instrument();
Palette daylight();
Palette safelight();

// The orange of the safelight accent and of the main window's tool strip,
// which does not change with the theme.
QColor brand();

// The palette a stored "chromeStyle" value names; exact spelling, anything
// unknown (or nothing stored) is safelight.
Palette named(const std::optional<std::string>& chromeStyle);
// The palette the setting names now (reads the settings at every call, so
// call it when the theme changes, not per frame).
Palette current();

// One colour of the current palette each.
QColor panel();
QColor panelDeep();
QColor well();
QColor hairline();
QColor text();
QColor secondary();
QColor brass();  // the current accent

}  // namespace Theme

}  // namespace derodedo
