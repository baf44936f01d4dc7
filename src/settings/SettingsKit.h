#pragma once
// What every Settings pane is built from: the section heading, the caption
// under a control, the standard pane body and its divider, and the texts
// that carry counts, sizes and dates. Every fixed text goes through
// shown(), so the panes speak this platform's words in the user's
// language.

#include <QCheckBox>
#include <QDateTime>
#include <QString>
#include <QVBoxLayout>

#include <cstdint>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace derodedo::settings {

// A fixed text of a pane: translated, then in this platform's words.
QString shown(const char* key);
QString shown(const QString& text);

// The heading of a section ("INTERFACE", "CACHE"): caption font, dim text,
// 1 point of letter spacing.
QLabel* sectionHeader(const QString& title, QWidget* parent);

// The explanation under a control: caption font, dim text, wrapped onto as
// many lines as it needs across the full width of the pane.
QLabel* caption(const QString& text, QWidget* parent);

// The standard pane body on `pane`: a top-aligned column, 10 points between
// items, 20 points of margin on every side.
QVBoxLayout* paneBody(QWidget* pane);

// A divider between sections with `space` points above and below it.
QWidget* addDivider(QVBoxLayout* body, QWidget* parent, int space = 4);

// A check box whose label wraps where the column is narrow. An ampersand in
// the label is the text's own ("Save & Return"), never a shortcut mark.
QCheckBox* checkBox(const QString& text, QWidget* parent);

// A check box with a fixed text added to `body`; each click hands its new
// state to `write`.
template <class Write>
QCheckBox* toggle(QVBoxLayout* body, QWidget* pane, const char* text, Write write) {
    QCheckBox* box = checkBox(shown(text), pane);
    QObject::connect(box, &QCheckBox::clicked, pane, write);
    body->addWidget(box);
    return box;
}

// The names of a slider's two ends, under it.
QHBoxLayout* sliderEnds(const QString& low, const QString& high, QWidget* parent);

// The one plural helper: "1 image", "3 images" (the noun translated).
QString counted(std::int64_t n, const char* singular, const char* plural);

// A byte count in decimal units ("2.4 MB").
QString sizeText(std::int64_t bytes);

// A moment as the user's locale writes a medium date and a short time.
QString dateText(const QDateTime& when);

}  // namespace derodedo::settings
