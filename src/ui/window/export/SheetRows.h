#pragma once
// The export sheet's two shapes: a titled box of rows, and a row with its
// caption in the label column.

#include <QString>

class QLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace derodedo::ui::exportsheet {

constexpr int labelWidth = 104;

// A box titled `title` whose rows go into the returned layout.
QWidget* box(const QString& title, QVBoxLayout*& rows, QWidget* parent);
// A row: `caption` (may be empty) in the label column, then `content`.
QWidget* row(const QString& caption, QLayout* content, QWidget* parent);
QWidget* row(const QString& caption, QWidget* content, QWidget* parent);
// A caption in the dim text style.
QLabel* dimLabel(const QString& text, QWidget* parent);

}  // namespace derodedo::ui::exportsheet
