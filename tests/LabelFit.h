#pragma once
// Whether the labels of a view show their whole text: for the screenshot
// tests, which then assert what their pictures show.

#include "ui/inspector/InspectorWidgets.h"

#include <QFontMetricsF>
#include <QLayout>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace derodedo::testing {

// Where a label's text does not fit the room it is drawn in: the label is
// narrower than its text, or an ancestor cuts it off. Labels that wrap are
// judged only by their ancestors; one that elides by design, only when a
// stretch in its row still had room to give it.
inline std::vector<std::string> cutLabels(QWidget* top) {
    std::vector<std::string> cut;
    for (QLabel* l : top->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(top) || l->text().isEmpty() || l->textFormat() == Qt::RichText ||
            Qt::mightBeRichText(l->text()) || !l->pixmap().isNull())
            continue;
        const QRect box(l->mapTo(top, QPoint(0, 0)), l->size());
        // Scrolled out of its panel's view: not drawn, nothing to judge.
        bool outOfView = false;
        for (QWidget* p = l->parentWidget(); p && p != top; p = p->parentWidget())
            if (qobject_cast<QScrollArea*>(p) &&
                !QRect(p->mapTo(top, QPoint(0, 0)), p->size()).intersects(box.adjusted(0, 1, 0, -1)))
                outOfView = true;
        if (outOfView) continue;
        const QString name = l->objectName().isEmpty() ? l->text() : l->objectName() + ": " + l->text();
        const int room = l->contentsRect().width() - 2 * l->margin() - std::max(0, l->indent());
        auto* elided = dynamic_cast<ui::ElidedLabel*>(l);
        const QString text = elided ? elided->fullText() : l->text();
        const int need = int(std::ceil(QFontMetricsF(l->font()).horizontalAdvance(text)));
        // A label that elides by design may when its row has no room left:
        // it is cut with room to spare when a stretch beside it has some.
        bool spare = !elided;
        if (elided && l->parentWidget() && l->parentWidget()->layout()) {
            QLayout* row = l->parentWidget()->layout();
            for (int i = 0; i < row->count(); ++i)
                if (row->itemAt(i)->spacerItem() && row->itemAt(i)->geometry().width() >= 1) spare = true;
        }
        if (!l->wordWrap() && need > room && spare)
            cut.push_back(name.toStdString() + " (" + std::to_string(need) + " > " + std::to_string(room) + ")");
        // Every ancestor holds the whole label across.
        for (QWidget* p = l->parentWidget(); p && p != top; p = p->parentWidget()) {
            if (qobject_cast<QScrollArea*>(p)) break;  // the viewport scrolls it up and down
            const QRect pr(p->mapTo(top, QPoint(0, 0)), p->size());
            if (box.left() < pr.left() || box.right() > pr.right()) {
                cut.push_back(name.toStdString() + " cut off by its " + p->metaObject()->className());
                break;
            }
        }
    }
    return cut;
}

}  // namespace derodedo::testing
