#pragma once
// Text pieces the tour's card and the two sheets share.

#include "ui/theme/TextStyles.h"

#include <QString>

#include <string>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace derodedo::onboarding {

// A fixed text of the interface: translated, in this platform's words.
QString shown(const std::string& key);

// A wrapped plain-text label in a text style that takes no selection.
QLabel* wrappedLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent);

// Gives a wrapped label the height its text needs at `width` (none when it
// is empty): nested layouts in a fixed-width card or sheet do not ask for
// it by themselves. Safe to call again after the text changes.
QLabel* fitToWidth(QLabel* label, int width);

// A row without margins on `parent`, `spacing` apart.
QHBoxLayout* flatRow(QWidget* parent, int spacing);

}  // namespace derodedo::onboarding
