/*
 * Marks a root widget as wearing the chrome, paints it and the text tones inside it from the
 * store's palette, and repeats that whenever the palette changes.
 */
#include "ui/theme/Chrome.h"

#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QWidget>

namespace derodedo {

namespace {

constexpr const char* kChrome = "derodedoChrome";

void apply(QWidget* root, const Palette& palette) {
    root->setPalette(qtPalette(palette));
    root->setAutoFillBackground(true);
    refreshTextTone(root);
    for (QWidget* w : root->findChildren<QWidget*>()) refreshTextTone(w);
    root->update();
}

}  // namespace

void derodedoChrome(QWidget* root, bool buttons) {
    // Read before the mark is set below; otherwise the root would never be connected. A second
    // call connects nothing more, so one change of palette applies once.
    const bool first = !wearsChrome(root);
    root->setProperty(kChrome, true);
    optionalButtonVoice(root, buttons);
    ThemeStore& store = ThemeStore::shared();
    apply(root, store.palette());
    if (first)
        QObject::connect(&store, &ThemeStore::paletteChanged, root,
                         [root](const Palette& palette) { apply(root, palette); });
}

bool wearsChrome(const QWidget* widget) { return widget && widget->property(kChrome).toBool(); }

}  // namespace derodedo
