// The welcome pages over a real state: the buttons and dots of each page,
// Return and Escape, the paragraphs read as Markdown only with starred
// spans, the contribute checkbox's two keys, replicas that take no clicks,
// and every page drawn at 1x and 2x.

#include "SheetFixture.h"

#include "onboarding/WelcomeView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextBlock>
#include <QWindow>

using namespace derodedo;
using namespace derodedo::testing;
using onboarding::WelcomeView;

namespace {

class WelcomeViewTest : public SheetTest<WelcomeView> {
protected:
    // showWelcome is raised first, so a later check that it is down proves the dismissal lowered
    // it. Calling this again replaces the earlier view with a fresh one on page 0, over the same
    // state and store.
    void open() {
        s->showWelcome = true;
        view = std::make_unique<WelcomeView>(s);
        view->show();
        turn();
    }
};

TEST_F(WelcomeViewTest, ButtonsAndDotsOfEveryPage) {
    open();
    EXPECT_EQ(view->size(), QSize(560, 500));
    // Pages count from 0 to 6: page 0 has Skip but no Back, pages 1 to 5 have both, and page 6 has
    // Back alone with the other primary text.
    for (int page = 0; page < WelcomeView::pageCount; ++page) {
        view->setPage(page);
        turn();
        SCOPED_TRACE(page);
        EXPECT_EQ(view->skipButton()->isVisible(), page <= 5);
        EXPECT_EQ(view->backButton()->isVisible(), page >= 1);
        EXPECT_EQ(view->primaryButton()->text().toStdString(), page == 6 ? "Start Retouching" : "Continue");
        EXPECT_EQ(view->dots()->count(), 7);
        EXPECT_EQ(view->dots()->current(), page);
    }
}

TEST_F(WelcomeViewTest, ReturnMovesOnAndEveryWayOutIsDismissWelcome) {
    open();
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(view->page(), 1);
    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    EXPECT_EQ(view->page(), 0);
    // Page 6 is the last, so Return there leaves the sheet instead of turning a page.
    view->setPage(6);
    QTest::keyClick(view.get(), Qt::Key_Return);
    turn();
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(s->showWelcome.get());
    EXPECT_TRUE(store->boolean("hasSeenWelcome"));

    for (int way = 0; way < 2; ++way) {
        // The exit before this one left the key true; without the reset, the check below would
        // pass even if this way out stored nothing.
        store->set("hasSeenWelcome", false);
        open();
        // A middle page, where Skip is still shown, so both ways out can be tried from the same
        // place.
        view->setPage(3);
        if (way == 0)
            QTest::keyClick(view.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(view->skipButton(), Qt::LeftButton);
        turn();
        EXPECT_FALSE(view->isVisible()) << way;
        EXPECT_FALSE(s->showWelcome.get()) << way;
        EXPECT_TRUE(store->boolean("hasSeenWelcome")) << way;
        // Nothing starts afterwards.
        EXPECT_FALSE(s->tourStep.get()) << way;
        EXPECT_TRUE(s->docs->empty()) << way;
    }
}

// The repair page speaks of the inpainting model only when Repair has one;
// none ships with these tests.
TEST_F(WelcomeViewTest, TheRepairPageSaysOnlyWhatRepairWillDo) {
    // Set before open(), so the failed load is already known when the view is built.
    s->lamaLoadFailed = true;
    open();
    QStringList texts;
    // findChildren also returns labels on pages not showing, so no page has to be turned to.
    // Joining with line breaks keeps a phrase from matching across two labels.
    for (QLabel* l : view->findChildren<QLabel*>()) texts << l->text();
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains("long fibers and scratches are filled along their length from the film beside them"));
    EXPECT_FALSE(all.contains("reconstructs texture"));
}

TEST_F(WelcomeViewTest, OnlyParagraphsWithStarsAreMarkdown) {
    open();
    const auto brush = view->detailLabels(3);
    ASSERT_EQ(brush.size(), 3u);
    EXPECT_EQ(brush[0]->textFormat(), Qt::PlainText);
    EXPECT_TRUE(brush[0]->text().contains("[ and ]"));
    const auto exporting = view->detailLabels(5);
    ASSERT_EQ(exporting.size(), 3u);
    EXPECT_EQ(exporting[0]->textFormat(), Qt::MarkdownText);
    EXPECT_EQ(exporting[2]->textFormat(), Qt::PlainText);
    // Drawn, the starred spans are bold and the stars are gone.
    QTextDocument doc;
    // The label only holds the Markdown source, so the same text is parsed here to look at the
    // result. A fragment is a run of one character format, which makes the first one the opening
    // bold span.
    doc.setMarkdown(exporting[0]->text());
    EXPECT_FALSE(doc.toPlainText().contains("**"));
    const QTextBlock first = doc.begin();
    ASSERT_TRUE(first.isValid());
    EXPECT_GE(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(first.begin().fragment().text().startsWith("Derodedo lives inside Photoshop"));
    // This platform's words, not the Mac's.
    EXPECT_TRUE(view->detailLabels(6)[0]->text().contains("leaves this computer"));
}

TEST_F(WelcomeViewTest, TheCheckboxStoresBothKeysOnlyWhenTouched) {
    open();
    view->setPage(6);
    turn();
    // An empty optional means the key was never written, which differs from a stored false: merely
    // showing the page must leave both keys absent.
    EXPECT_FALSE(store->storedBool("contributeAsked").has_value());
    EXPECT_FALSE(store->storedBool("contributeTrainingData").has_value());
    view->close();
    open();
    view->setPage(6);
    ASSERT_FALSE(view->contributeBox()->isChecked());
    // Two clicks tick the box and untick it again. The choice ends as false but must still be
    // stored, and asked stays true; an empty optional would not equal false below.
    QTest::mouseClick(view->contributeBox(), Qt::LeftButton);
    QTest::mouseClick(view->contributeBox(), Qt::LeftButton);
    turn();
    EXPECT_EQ(store->storedBool("contributeTrainingData"), false);
    EXPECT_EQ(store->storedBool("contributeAsked"), true);
}

TEST_F(WelcomeViewTest, ReplicasTakeNoClicks) {
    open();
    for (int page : {2, 4, 5}) {
        view->setPage(page);
        turn();
        const auto replicas = view->replicas(page);
        ASSERT_FALSE(replicas.empty()) << page;
        for (QWidget* r : replicas) {
            int pressed = 0;
            if (auto* b = qobject_cast<QPushButton*>(r))
                QObject::connect(b, &QPushButton::pressed, [&pressed] { ++pressed; });
            // The press goes to the window at the replica's mapped centre, so Qt itself picks the
            // receiver. Sent straight to the replica, it would skip that choice and prove nothing
            // about real clicks.
            const QPoint at = r->mapTo(view.get(), r->rect().center());
            QTest::mousePress(view->windowHandle(), Qt::LeftButton, {}, at);
            // Looked at between press and release, as a release would lift a button that had gone
            // down.
            if (auto* b = qobject_cast<QPushButton*>(r)) {
                EXPECT_FALSE(b->isDown()) << page;
            }
            QTest::mouseRelease(view->windowHandle(), Qt::LeftButton, {}, at);
            EXPECT_EQ(pressed, 0) << page;
            EXPECT_FALSE(r->hasFocus()) << page;
        }
    }
    // No click reached the view's own controls either: it is still open, on the last page the loop
    // set.
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->page(), 5);
}

TEST_F(WelcomeViewTest, Screenshots) {
    open();
    const QString dir = DERODEDO_PNG_DIR;
    QDir().mkpath(dir);
    for (int page = 0; page < WelcomeView::pageCount; ++page) {
        view->setPage(page);
        turn();
        for (double dpr : {1.0, 2.0}) {
            // The pixmap is sized in device pixels, 1120 by 1000 at 2x, and the ratio set on it
            // lets the view render in its own 560 by 500 units.
            QPixmap shot(view->size() * dpr);
            shot.setDevicePixelRatio(dpr);
            view->render(&shot);
            const QString file = QString("%1/welcome-%2-%3x.png").arg(dir).arg(page).arg(int(dpr));
            EXPECT_TRUE(shot.save(file)) << file.toStdString();
        }
    }
}

}  // namespace
