// Offscreen renderings of a roll of generated frames in a vertical strip, a
// horizontal strip and the grid, at 1x and 2x, with the open image, a
// selection, badges, a turned frame, a cropped frame, a missing file, a
// frame whose work the store did not take and a frame still waiting for its
// thumbnail. They land in the build's test-png
// folder for a person to look at; the test checks only that they were drawn.

#include "FilmstripFixture.h"

#include "ui/theme/ControlStyles.h"
#include "ui/window/FilmstripView.h"
#include "ui/window/GridCell.h"
#include "ui/window/GridView.h"
#include "TestSupport.h"

#include <QPainter>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

class FilmstripScreenshotsTest : public FilmstripTest {
protected:
    std::vector<DocRef> dressedRoll(AppState& s) {
        auto docs = roll(s, 14);
        s.currentID = docs[1]->id;
        s.selectedIDs = std::set<std::string>{docs[1]->id, docs[2]->id, docs[3]->id};
        docs[0]->hasDetection = true;
        docs[1]->hasDetection = true;
        docs[1]->hasEdits = true;
        docs[2]->hasRepair = true;
        docs[4]->repairLostReason = std::string("scan changed");
        docs[5]->returnedToHost = true;
        docs[5]->hasRepair = true;
        docs[6]->rotation = 90;
        docs[7]->cropRect = gfx::Rect{0.1, 0.1, 0.5, 0.8};
        docs[8]->thumbnail = nullptr;
        docs[8]->loadFailed = true;
        docs[9]->thumbnail = nullptr;
        docs[9]->thumbInFlight = true;  // waiting: the placeholder with its spinner
        docs[10]->straighten = 4.0;
        docs[10]->cropRect = gfx::Rect{0.05, 0.05, 0.9, 0.9};
        docs[11]->hasDetection = true;
        docs[11]->unsaved = std::map<std::string, std::string>{{"detection map", "No space left on device"}};
        return docs;
    }

    // `pictures`: made in the background, so a first rendering asks for
    // them and the one saved is drawn once they have all landed.
    void save(QWidget& w, const QString& name, qreal dpr, const CellPictures* pictures = nullptr) {
        QImage img(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        if (pictures) {
            w.render(&img);
            for (const auto end = std::chrono::steady_clock::now() + eventDeadline; pictures->pending() > 0 && std::chrono::steady_clock::now() < end;) {
                QTest::qWait(10);
                turn(1);
            }
            EXPECT_EQ(pictures->pending(), 0u) << name.toStdString();
        }
        img.fill(Qt::black);
        w.render(&img);
        const QString path = pngDir() + "/" + name + (dpr > 1 ? "@2x" : "") + ".png";
        ASSERT_TRUE(img.save(path)) << path.toStdString();
        // Something besides the background was drawn.
        const QColor corner = img.pixelColor(1, 1);
        bool varied = false;
        for (int y = 0; y < img.height() && !varied; y += 7)
            for (int x = 0; x < img.width() && !varied; x += 7) varied = img.pixelColor(x, y) != corner;
        EXPECT_TRUE(varied) << path.toStdString();
    }
};

}  // namespace

TEST_F(FilmstripScreenshotsTest, RollInAVerticalStripAHorizontalStripAndTheGrid) {
    auto s = make();
    dressedRoll(*s);
    s->filmstripSize = 150.0;
    loop.settle();
    for (qreal dpr : {1.0, 2.0}) {
        {
            FilmstripView v(s, false);
            v.resize(150, 900);
            v.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
            turn();
            save(v, "filmstrip-vertical", dpr);
        }
        {
            s->filmstripSize = 160.0;
            FilmstripView v(s, true);
            v.resize(1400, 160);
            v.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
            turn();
            save(v, "filmstrip-horizontal", dpr);
            s->filmstripSize = 150.0;
        }
        {
            s->gridMode = true;
            s->gridCellSize = 200.0;
            s->filmstripFilter = std::string();
            GridView g(s);
            g.resize(1100, 700);
            g.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
            turn();
            // The pointer over the second frame: its turn buttons show.
            g.cell()->setHoverRow(1);
            save(g, "grid", dpr, &g.cell()->pictures());
        }
    }
}
