/*
 * Builds five colour tables, one per function-local static, and hands out copies of them. named()
 * turns a stored name into one of the five, and current() feeds it the "chromeStyle" setting as it
 * stands at the moment of the call. The single-colour getters at the end all go through current(),
 * so each call reads the setting and copies a whole palette to return one field. Code that needs
 * several colours does better to take one current() and read them from it. The choice is not
 * cached here and no change is announced.
 */
#include "ui/theme/Palette.h"

#include "platform/UserDefaults.h"

namespace derodedo::Theme {

namespace {

// Channels run from 0 to 1. Alpha is not passed and stays at 1, so the colours made here are
// opaque.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

const Palette& redozozeOnce() {
    // A designated initialiser has to follow the order in which Palette declares its fields, and a
    // field left out takes its default there. No scheme is given here, so this palette is dark.
    static const Palette p{
        .panel = rgb(0.169, 0.153, 0.141),
        .panelDeep = rgb(0.141, 0.125, 0.098),
        .well = rgb(0.125, 0.110, 0.090),
        .hairline = rgb(0.271, 0.239, 0.192),
        .text = rgb(0.855, 0.824, 0.761),
        .secondary = rgb(0.733, 0.698, 0.631),
        .mark = rgb(0.588, 0.549, 0.478),
        .accent = rgb(0.761, 0.627, 0.396),
        .accentDeep = rgb(0.424, 0.341, 0.188),
        .onAccent = rgb(0.957, 0.918, 0.839),
        .buttonFill = rgb(0.212, 0.188, 0.157),
    };
    return p;
}

const Palette& studioOnce() {
    static const Palette p{
        .panel = rgb(0.196, 0.196, 0.196),
        .panelDeep = rgb(0.165, 0.165, 0.165),
        .well = rgb(0.149, 0.149, 0.149),
        .hairline = rgb(0.290, 0.290, 0.290),
        .text = rgb(0.839, 0.839, 0.839),
        .secondary = rgb(0.753, 0.753, 0.753),
        .mark = rgb(0.604, 0.604, 0.604),
        .accent = rgb(0.290, 0.565, 0.851),
        .accentDeep = rgb(0.227, 0.431, 0.647),
        .onAccent = rgb(1.0, 1.0, 1.0),
        .buttonFill = rgb(0.247, 0.247, 0.247),
    };
    return p;
}

// Instrument and safelight share every neutral; only the accent family
// differs (instrument's accent is a light grey with near-black on it).
const Palette& instrumentOnce() {
    // accentDeep is lighter than accent here (0.851 against 0.682 in red) and equal to text, so
    // drawing code can't count on the deep accent being the darker one.
    static const Palette p{
        .panel = rgb(0.149, 0.157, 0.169),
        .panelDeep = rgb(0.122, 0.129, 0.141),
        .well = rgb(0.110, 0.118, 0.129),
        .hairline = rgb(0.239, 0.255, 0.278),
        .text = rgb(0.851, 0.863, 0.878),
        .secondary = rgb(0.686, 0.702, 0.722),
        .mark = rgb(0.545, 0.565, 0.588),
        .accent = rgb(0.682, 0.714, 0.749),
        .accentDeep = rgb(0.851, 0.863, 0.878),
        .onAccent = rgb(0.090, 0.094, 0.102),
        .buttonFill = rgb(0.192, 0.204, 0.224),
    };
    return p;
}

const Palette& daylightOnce() {
    // The one palette that names its scheme. Without that last field it would count as dark, and
    // the application would get the dark platform look behind light panels.
    static const Palette p{
        .panel = rgb(0.953, 0.949, 0.941),
        .panelDeep = rgb(0.902, 0.898, 0.890),
        .well = rgb(0.855, 0.851, 0.843),
        .hairline = rgb(0.749, 0.745, 0.737),
        .text = rgb(0.129, 0.133, 0.141),
        .secondary = rgb(0.310, 0.318, 0.333),
        .mark = rgb(0.376, 0.388, 0.404),
        .accent = rgb(0.706, 0.298, 0.020),
        .accentDeep = rgb(0.565, 0.235, 0.016),
        .onAccent = rgb(1.0, 1.0, 1.0),
        .buttonFill = rgb(0.878, 0.875, 0.867),
        .scheme = ColorScheme::light,
    };
    return p;
}

const Palette& safelightOnce() {
    // The accent comes from brand(), whose own static is built during this call if nothing has
    // asked for it yet, so the two can't be initialised in the wrong order.
    static const Palette p{
        .panel = rgb(0.149, 0.157, 0.169),
        .panelDeep = rgb(0.122, 0.129, 0.141),
        .well = rgb(0.110, 0.118, 0.129),
        .hairline = rgb(0.239, 0.255, 0.278),
        .text = rgb(0.851, 0.863, 0.878),
        .secondary = rgb(0.686, 0.702, 0.722),
        .mark = rgb(0.545, 0.565, 0.588),
        .accent = brand(),
        .accentDeep = rgb(0.761, 0.337, 0.027),
        .onAccent = rgb(1.0, 0.953, 0.910),
        .buttonFill = rgb(0.192, 0.204, 0.224),
    };
    return p;
}

}  // namespace

Palette redozoze() { return redozozeOnce(); }
Palette studio() { return studioOnce(); }
Palette instrument() { return instrumentOnce(); }
Palette daylight() { return daylightOnce(); }
Palette safelight() { return safelightOnce(); }

QColor brand() {
    static const QColor c = rgb(0.898, 0.412, 0.035);
    return c;
}

// The comparison minds case: "studio" gives the grey palette, while "Studio" falls through to
// safelight.
Palette named(const std::optional<std::string>& chromeStyle) {
    if (!chromeStyle) return safelight();
    const std::string& s = *chromeStyle;
    if (s == "studio") return studio();
    if (s == "redozoze") return redozoze();
    if (s == "daylight") return daylight();
    if (s == "instrument") return instrument();
    // "safelight", its old name "ember", and anything unknown.
    return safelight();
}

Palette current() { return named(UserDefaults::standard().text("chromeStyle")); }

QColor panel() { return current().panel; }
QColor panelDeep() { return current().panelDeep; }
QColor well() { return current().well; }
QColor hairline() { return current().hairline; }
QColor text() { return current().text; }
QColor secondary() { return current().secondary; }
QColor brass() { return current().accent; }

}  // namespace derodedo::Theme
