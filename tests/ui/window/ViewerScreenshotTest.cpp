// Offscreen renderings of the window for a person to look at, at 1x and 2x:
// the canvas area's four states, a roll with the strip on each edge and in
// the grid, the overwrite banner and a peek open. The other owners' views
// may still be empty boxes here. The test checks only that each state took.

#include "ViewerFixture.h"

#include "ui/window/CanvasArea.h"
#include "ui/window/HiddenPanels.h"

#include <QDir>
#include <QEnterEvent>
#include <QPixmap>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

class ViewerScreenshotTest : public ViewerTest {
protected:
    void shoot(const QString& name) {
        const QString dirPath = DERODEDO_PNG_DIR;
        QDir().mkpath(dirPath);
        for (int dpr : {1, 2}) {
            QPixmap pm(view->size() * dpr);
            pm.setDevicePixelRatio(dpr);
            pm.fill(Qt::black);
            view->render(&pm);
            const QString file = dirPath + "/viewer-" + name + "@" + QString::number(dpr) + "x.png";
            EXPECT_TRUE(pm.save(file)) << file.toStdString();
        }
    }
};

}  // namespace

TEST_F(ViewerScreenshotTest, CanvasAreaStates) {
    auto s = make();
    auto& v = build(s, {1200, 760});
    shoot("empty");
    EXPECT_EQ(v.canvasArea()->shown(), CanvasAreaState::empty);

    s->restoringSession = true;
    settle();
    shoot("restoring");
    EXPECT_EQ(v.canvasArea()->shown(), CanvasAreaState::restoring);

    auto docs = addDocs(*s, 3, 3000, 2000);
    docs[0]->scan.reset();
    docs[0]->thumbnail = solidPicture(300, 200, 230, 160, 90);
    docs[0]->rotation = 90;
    s->currentID = docs[0]->id;
    s->loadingImage = true;
    settle();
    shoot("loading");
    EXPECT_EQ(v.canvasArea()->shown(), CanvasAreaState::loading);

    s->loadingImage = false;
    settle();
    shoot("unreadable");
    EXPECT_EQ(v.canvasArea()->shown(), CanvasAreaState::unreadable);
}

TEST_F(ViewerScreenshotTest, RollOnEachEdgeInTheGridWithTheBannerAndAPeek) {
    auto s = make();
    auto docs = addDocs(*s, 6, 900, 600);
    for (auto& d : docs) {
        d->scan->cgImage = solidPicture(900, 600, 120, 170, 220);
        d->thumbnail = solidPicture(150, 100, 120, 170, 220);
    }
    s->select(docs[0]->id);
    loop.settle();
    auto& v = build(s, {1200, 760});
    EXPECT_EQ(v.canvasArea()->shown(), CanvasAreaState::canvas);
    for (auto pos : filmstrip::allCases()) {
        s->filmstripPosition = pos;
        settle();
        shoot("strip-" + QString::fromStdString(filmstrip::rawValue(pos)));
    }
    s->filmstripPosition = FilmstripPosition::left;
    s->gridMode = true;
    settle();
    shoot("grid");
    s->overwriteMode = true;
    settle();
    shoot("grid-overwrite");
    s->gridMode = false;
    settle();
    shoot("overwrite");
    s->overwriteMode = false;
    s->panelsHidden = true;
    settle();
    shoot("panels-hidden");
    QWidget* tab = v.peek()->tab(PeekEdge::trailing);
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), tab->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(tab, &e);
    loop.advance(0.31);
    settle();
    ASSERT_TRUE(v.peek()->peekEdge());
    shoot("peek-inspector");
}
