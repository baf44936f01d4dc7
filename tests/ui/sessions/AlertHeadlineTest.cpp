// The message box's headline on the real box over a window 1280 wide: every
// line of the longest questions is shown whole.

#include "ui/sessions/QtAlerts.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace derodedo;

namespace {

TEST(AlertHeadlineTest, LongQuestionsShowEveryWord) {
    QWidget window;
    window.resize(1280, 800);
    window.show();
    ui::QtAlertService boxes([&] { return &window; });
    for (const char* headline : {"Remove originals from the Hot Folder after they are repaired?",
                                 "Start watching and OVERWRITE originals?",
                                 "Add color to a black-and-white scan?"}) {
        SCOPED_TRACE(headline);
        Alert alert;
        alert.message = headline;
        alert.informativeText = "While this is on, each scan dropped into \u201cIn\u201d goes to the Trash once its "
                                "repaired copy is in Out and has been read back.";
        alert.buttons = {"Remove Originals", "Cancel"};
        boxes.present(alert, [](const AlertAnswer&) {});
        QMessageBox* box = boxes.showing();
        ASSERT_NE(box, nullptr);
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        // Each line the label breaks its text into fits its width, and all
        // the lines fit its height.
        const QFontMetrics fm(label->font());
        const QRect need = fm.boundingRect(QRect(0, 0, label->width(), 1 << 16),
                                           label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
        EXPECT_LE(need.width(), label->width()) << "wraps " << label->wordWrap();
        EXPECT_LE(need.height(), label->height()) << "wraps " << label->wordWrap();
        // It asks for the room of its one line (up to a width past which the
        // box wraps it), so a box that leaves it unwrapped never cuts it:
        // on a screen wider than this test's the box wraps only past 500.
        EXPECT_GE(label->minimumWidth(), std::min(600, fm.horizontalAdvance(label->text())));
        box->close();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
}

}  // namespace
