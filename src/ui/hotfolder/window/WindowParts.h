#pragma once
// Small pieces the Hot Folder window's regions share: the rounded well
// behind its fields and notes, hairline dividers, the small section
// headings and the monospaced callout of file names.

#include <QColor>
#include <QFont>

class QFrame;
class QLabel;
class QPainter;
class QWidget;

namespace derodedo::ui::hotwindow {

// A 5-point rounded well over the whole widget, outlined in `border` (the
// palette's hairline when invalid).
void paintWell(QWidget* widget, QColor border = {});
QFrame* divider(QWidget* parent, bool vertical = false);
// Caption 2, semibold, 0.9 letter spacing, dimmed: group titles and headings.
QLabel* sectionHeading(const char* text, QWidget* parent);
QFont monoCallout();

}  // namespace derodedo::ui::hotwindow
