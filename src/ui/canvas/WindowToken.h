#pragma once
// The opaque token by which the state knows a window (its canvas window,
// the key window of a key event): one per top-level widget, kept on the
// widget, so every part of the interface hands the state the same token.

#include "app/state/StateTypes.h"

class QWidget;

namespace derodedo::ui {

// The token of the top-level window holding `widget`; null for none.
UIToken windowToken(QWidget* widget);

}  // namespace derodedo::ui
