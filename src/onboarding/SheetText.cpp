#include "onboarding/SheetText.h"

#include "ui/kit/Display.h"
#include "ui/kit/Translate.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace derodedo::onboarding {

QString shown(const std::string& key) { return ui::displayed(ui::localized(key)); }

QLabel* wrappedLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    setTextStyle(l, style, tone);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* fitToWidth(QLabel* label, int width) {
    // A label's height for a width is never less than its minimum height:
    // free it before measuring, or it could only grow as its text changes.
    label->setMinimumHeight(0);
    label->setMaximumHeight(QWIDGETSIZE_MAX);
    const int h = label->text().isEmpty() ? 0 : label->heightForWidth(width);
    label->setFixedHeight(std::max(h, 0));
    return label;
}

QHBoxLayout* flatRow(QWidget* parent, int spacing) {
    auto* h = new QHBoxLayout(parent);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    return h;
}

}  // namespace derodedo::onboarding
