#pragma once
// The palette in force, shared by every window. The application state asks
// it to read the setting again after storing a new "chromeStyle"; windows
// wearing the chrome follow its changes at once.

#include "ui/theme/Palette.h"

#include <QObject>
#include <QPalette>

class QWidget;

namespace derodedo {

class ThemeStore final : public QObject {
    Q_OBJECT
public:
    // Built on first use (from the setting, applying its appearance) and
    // kept for the whole run.
    static ThemeStore& shared();

    const Palette& palette() const { return palette_; }

    // Reads the setting again and applies the application's appearance.
    // Announces the palette even when it did not change.
    void refresh();

    // Gives the application the light or dark platform look of a palette's
    // scheme (only when it changes), and logs what the windows wear half a
    // second later.
    static void applyAppAppearance(const Palette& palette);

Q_SIGNALS:
    void paletteChanged(const derodedo::Palette& palette);

private:
    ThemeStore();
    Palette palette_;
};

// The Qt palette of a window that wears `palette`: the accent is the
// highlight, so Qt's own controls take it as their tint.
QPalette qtPalette(const Palette& palette);

// The palette a widget draws with: the store's inside a window that wears
// the chrome, safelight anywhere else.
Palette paletteOf(const QWidget* widget);

}  // namespace derodedo
