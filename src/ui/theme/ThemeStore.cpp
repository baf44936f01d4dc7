/*
 * Keeps the palette in force and carries it over to Qt. The first shared() builds the store from
 * the setting and gives the application a light or dark platform look; refresh() reads the setting
 * again, tells the listeners, then does the same. appScheme() remembers the scheme last put on the
 * application, so a change between two dark palettes leaves the application's own palette alone.
 * Windows take their colours from qtPalette(), laid over that same platform look, and painting
 * code takes them from paletteOf().
 */
#include "ui/theme/ThemeStore.h"

#include "platform/DebugLog.h"
#include "ui/theme/Chrome.h"

#include <QApplication>
#include <QStyle>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace derodedo {

namespace {

// The scheme the application wears now; none before the first palette.
std::optional<ColorScheme>& appScheme() {
    static std::optional<ColorScheme> scheme;
    return scheme;
}

const char* schemeName(ColorScheme s) { return s == ColorScheme::light ? "Light" : "Dark"; }

// The platform's own neutral look for windows without the chrome (alerts,
// file dialogs): light is the style's standard palette, dark a grey one.
QPalette platformPalette(ColorScheme scheme) {
    QPalette p = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
    if (scheme == ColorScheme::light) return p;
    const QColor window(50, 50, 50), base(30, 30, 30), text(224, 224, 224), button(60, 60, 60);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    p.setColor(QPalette::Light, QColor(80, 80, 80));
    p.setColor(QPalette::Midlight, QColor(70, 70, 70));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(25, 25, 25));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(90, 160, 240));
    // setColor() without a group writes all groups, so the disabled greys have to come after the
    // general colours or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
    return p;
}

// Which look a window wears, judged from its background.
const char* windowScheme(const QWidget* w) {
    // Lightness is the mean of the largest and smallest channel. The daylight panel gives (0.953 +
    // 0.941) / 2 = 0.947, "Light"; the dark platform window gives 50 / 255, about 0.2, "Dark".
    return w->palette().color(QPalette::Window).lightnessF() > 0.5 ? "Light" : "Dark";
}

}  // namespace

ThemeStore& ThemeStore::shared() {
    static ThemeStore* store = new ThemeStore;  // lives until the process ends
    return *store;
}

ThemeStore::ThemeStore() : palette_(Theme::current()) { applyAppAppearance(palette_); }

void ThemeStore::refresh() {
    // The new palette is stored before the signal goes out, so a slot that calls paletteOf()
    // already gets the new colours.
    palette_ = Theme::current();
    Q_EMIT paletteChanged(palette_);
    applyAppAppearance(palette_);
}

void ThemeStore::applyAppAppearance(const Palette& palette) {
    // Without an application nothing is recorded either, so a later call still applies the scheme.
    if (!qApp) return;
    // An empty optional differs from both schemes, so the first call sets the palette. After that,
    // studio to redozoze (both dark) skips this, and studio to daylight runs it.
    if (appScheme() != palette.scheme) {
        appScheme() = palette.scheme;
        QApplication::setPalette(platformPalette(palette.scheme));
    }
    // Copied because the caller's palette may be gone when the timer fires. appScheme() is read at
    // that later moment, so after two quick theme changes the two values in the line can differ.
    const ColorScheme asked = palette.scheme;
    QTimer::singleShot(500, qApp, [asked] {
        std::string line = "appearance: " + QSysInfo::productType().toStdString() + " " +
                           QSysInfo::productVersion().toStdString() + " palette " +
                           (asked == ColorScheme::light ? "light" : "dark") +
                           " app=" + (appScheme() ? schemeName(*appScheme()) : "nil") + " windows=";
        bool first = true;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (!first) line += ", ";
            first = false;
            line += w->windowTitle().left(20).toStdString() + ":" + windowScheme(w);
        }
        dlog(line);
    });
}

QPalette qtPalette(const Palette& p) {
    QPalette q = platformPalette(p.scheme);
    q.setColor(QPalette::Window, p.panel);
    q.setColor(QPalette::WindowText, p.text);
    q.setColor(QPalette::Base, p.well);
    q.setColor(QPalette::AlternateBase, p.panelDeep);
    q.setColor(QPalette::Text, p.text);
    q.setColor(QPalette::Button, p.buttonFill);
    q.setColor(QPalette::ButtonText, p.text);
    q.setColor(QPalette::Highlight, p.accent);
    q.setColor(QPalette::HighlightedText, p.onAccent);
    q.setColor(QPalette::PlaceholderText, p.secondary);
    q.setColor(QPalette::ToolTipBase, p.panelDeep);
    q.setColor(QPalette::ToolTipText, p.text);
    q.setColor(QPalette::Link, p.accent);
    // lighter(130) raises the brightness by a factor of 1.3 and darker(130) divides it by 1.3,
    // which gives bevels that follow the palette's own lines and surfaces.
    q.setColor(QPalette::Light, p.hairline.lighter(130));
    q.setColor(QPalette::Midlight, p.hairline);
    q.setColor(QPalette::Mid, p.hairline);
    q.setColor(QPalette::Dark, p.panelDeep.darker(130));
    // Disabled text is the normal text at 40% opacity. It is set after the general roles for the
    // same reason as in platformPalette().
    QColor dim = p.text;
    dim.setAlphaF(0.4f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        q.setColor(QPalette::Disabled, role, dim);
    q.setColor(QPalette::Disabled, QPalette::Highlight, p.hairline);
    return q;
}

// Asks the widget and its ancestors up to and including its window. A null widget gets safelight.
// A widget without a parent is its own window, so it should be placed before its colours are read.
Palette paletteOf(const QWidget* widget) {
    // A window of its own (a sheet over the main window) wears its own
    // chrome or none: colours don't cross windows, as Qt's palettes don't.
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (wearsChrome(w)) return ThemeStore::shared().palette();
    return Theme::safelight();
}

}  // namespace derodedo
