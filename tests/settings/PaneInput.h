#pragma once
// The user's hand on a pane's controls: a check box clicked on its box, a
// pop-up's choice clicked in its open list.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

namespace derodedo::testing {

inline void tickBox(QCheckBox* box) {
    ASSERT_NE(box, nullptr);
    QStyleOptionButton o;
    o.initFrom(box);
    const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &o, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, r.center());
}

// `settle` turns the loops between opening the list and clicking in it.
template <class Settle>
void pickChoice(QComboBox* popUp, const QString& label, Settle settle) {
    const int i = popUp->findText(label);
    ASSERT_GE(i, 0) << label.toStdString();
    popUp->showPopup();
    settle();
    QAbstractItemView* list = popUp->view();
    const QModelIndex item = list->model()->index(i, 0);
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    settle();
}

}  // namespace derodedo::testing
