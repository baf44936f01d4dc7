// The contribute question over a real state: its opening sentence, Return,
// Escape and Not Now, and offscreen renderings at 1x and 2x for a person to
// look at.

#include "StateFixture.h"

#include "ui/contribute/ContributeAskView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

// Runs the contribute question against a real AppState and checks what each way of answering
// leaves in the state and in the store. A test calls open() with its two counts, sends a key or a
// click to the view, lets the loop settle and then reads the results. The sentence test needs no
// state and stands outside the fixture.
class ContributeAskViewTest : public StateTest {
protected:
    std::shared_ptr<AppState> s;
    std::unique_ptr<ContributeAskView> view;

    void SetUp() override { s = make(); }
    void TearDown() override {
        // The view goes first, then whatever was handed to deleteLater() is deleted at once
        // instead of staying queued beyond this test.
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // May be called again within one test: the state is kept, the flag is raised anew and a new
    // view replaces the old one.
    void open(long long added, long long erased) {
        s->contributeAskAdded = added;
        s->contributeAskErased = erased;
        s->showContributeAsk = true;
        view = std::make_unique<ContributeAskView>(s);
        view->show();
        QCoreApplication::processEvents();
        loop.settle();
    }
};

// These cases turn on which counts are above zero, not on their size: 10000 erased still gives the
// plain sentence.
TEST(ContributeAskTexts, OpeningSentenceFollowsTheCounts) {
    EXPECT_EQ(ContributeAskView::openingSentence(3, 2).toStdString(),
              "You marked dust the model missed, and cleared marks it got wrong.");
    EXPECT_EQ(ContributeAskView::openingSentence(3, 0).toStdString(), "You marked dust the model missed.");
    EXPECT_EQ(ContributeAskView::openingSentence(0, 10000).toStdString(), "You cleared marks the model got wrong.");
    EXPECT_EQ(ContributeAskView::openingSentence(0, 0).toStdString(), "You corrected this image.");
}

TEST_F(ContributeAskViewTest, ReturnOptsIn) {
    open(600, 0);
    EXPECT_TRUE(view->questionLabel()->text().startsWith("You marked dust the model missed. That's exactly"));
    // The key goes to the view itself, not to a button.
    QTest::keyClick(view.get(), Qt::Key_Return);
    loop.settle();
    EXPECT_TRUE(s->contributeTrainingData.get());
    EXPECT_FALSE(s->showContributeAsk.get());
    EXPECT_TRUE(store->boolean("contributeAsked"));
    EXPECT_FALSE(view->isVisible());
}

TEST_F(ContributeAskViewTest, EscapeAndNotNowDecline) {
    // Both passes share one state, so open() has to raise the question again for the second.
    for (int way = 0; way < 2; ++way) {
        open(0, 900);
        if (way == 0)
            QTest::keyClick(view.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(view->notNowButton(), Qt::LeftButton);
        loop.settle();
        EXPECT_FALSE(s->contributeTrainingData.get()) << way;
        EXPECT_FALSE(s->showContributeAsk.get()) << way;
        EXPECT_TRUE(store->boolean("contributeAsked")) << way;
        EXPECT_FALSE(view->isVisible()) << way;
    }
}

TEST_F(ContributeAskViewTest, Renderings) {
    open(600, 40);
    const QString dirPath = DERODEDO_PNG_DIR;
    // QPixmap::save() creates no directories, so the path has to exist first.
    QDir().mkpath(dirPath);
    for (double dpr : {1.0, 2.0}) {
        QPixmap shot(QSize(int(view->width() * dpr), int(view->height() * dpr)));
        // With the ratio set, the view paints in its own units and fills the pixmap: 460 wide
        // becomes 920 pixels at 2x. Without it, the 2x picture would be drawn at half scale in one
        // corner.
        shot.setDevicePixelRatio(dpr);
        view->render(&shot);
        const QString file = QString("%1/contribute-ask-%2x.png").arg(dirPath).arg(int(dpr));
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
    }
    EXPECT_EQ(view->width(), 460);
}

}  // namespace
