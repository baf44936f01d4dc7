// The status bar's real widgets over a real state: the items that come and
// go with the state, the one-to-one pill (click, hover, press), the spots
// slider's exact ends, and the watching chip with its window hook.

#include "BarsFixture.h"

#include "hotfolder/HotFolderEngine.h"
#include "ui/inspector/HotFolderSection.h"
#include "ui/inspector/InspectorWidgets.h"
#include "ui/theme/AccentSlider.h"
#include "ui/window/BarParts.h"
#include "ui/window/StatusBar.h"
#include "ui/window/StatusPillButton.h"
#include "ui/window/WatchingChip.h"

#include <QLabel>
#include <QPushButton>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

using StatusBarWidgetTest = BarsTest;

// The tests set values on a real state, let the status bar catch up with turn() and then read its
// items. Clicks on the pill, the slider and the close buttons are checked by what they write back
// to the state. Items are kept as members and shown or hidden, so the same bar can be followed
// through a whole series of changes. This first test relies on that: each block adds to the state
// left by the one before.
TEST_F(StatusBarWidgetTest, ItemsFollowTheState) {
    auto s = make();
    auto* bar = place(new StatusBar(s, &host));
    showHost();
    // One decimal is kept after rounding, so 9.96 becomes 10.0 and not 10.
    s->zoomPercent = 9.96;
    s->statusMessage = std::string("Detected 12 marks.");
    turn();
    EXPECT_EQ(bar->height(), 28);
    EXPECT_EQ(bar->zoom->text(), "10.0%");
    EXPECT_EQ(bar->status->fullText(), "Detected 12 marks.");
    EXPECT_FALSE(bar->masked->isVisible());  // no image
    EXPECT_TRUE(bar->actualSize->isVisible());
    EXPECT_FALSE(bar->selected->isVisible());
    EXPECT_FALSE(bar->watching->isVisible());
    EXPECT_FALSE(bar->spots->isVisible());
    EXPECT_FALSE(bar->rotateResult->isVisible());
    EXPECT_FALSE(bar->rotateStop->isVisible());

    auto docs = addDocs(*s, 3);
    s->currentID = docs[0]->id;
    s->selectedIDs = std::set<std::string>{docs[0]->id};
    turn();
    EXPECT_FALSE(bar->masked->isVisible());  // no detection, no hand edits
    docs[0]->hasDetection = true;
    // Zero is a valid reading once there is a detection: the item shows 0.000% instead of hiding.
    s->maskedPercent = 0;
    turn();
    EXPECT_TRUE(bar->masked->isVisible());
    EXPECT_EQ(bar->masked->text(), "masked 0.000%");
    s->selectedIDs = std::set<std::string>{docs[0]->id, docs[2]->id};
    turn();
    EXPECT_TRUE(bar->selected->isVisible());
    EXPECT_EQ(bar->selected->text(), "2 selected");

    // A summary set while any batch runs waits for its end.
    s->batchRunning = true;
    // The two batch flags have separate parts: batchRunning alone holds the summary back, and the
    // Stop button needs batchIsRotate as well.
    s->autoRotateSummary = std::optional<std::string>("Turned 3 of 12 images upright.");
    turn();
    EXPECT_FALSE(bar->rotateResult->isVisible());
    EXPECT_FALSE(bar->rotateStop->isVisible());  // not an auto-rotate
    s->batchIsRotate = true;
    // A batch that has not counted its images yet still shows its numbers, as 0 of 0.
    s->batchDone = 0;
    s->batchTotal = 0;
    turn();
    EXPECT_TRUE(bar->rotateStop->isVisible());
    EXPECT_EQ(bar->rotateCount->text(), "0 of 0");
    EXPECT_EQ(bar->rotateStop->accessibleName(), "Stop Auto-Rotate");
    // The summary is not set again. The one stored during the batch has to appear once the flags
    // go down.
    s->batchRunning = false;
    s->batchIsRotate = false;
    turn();
    EXPECT_TRUE(bar->rotateResult->isVisible());
    QTest::mouseClick(bar->rotateDismiss, Qt::LeftButton);
    EXPECT_FALSE(s->autoRotateSummary.get().has_value());
}

// In the viewer column of a window 1280 wide the key hints step aside for a
// status line that would otherwise be cut, and come back with a short one.
TEST_F(StatusBarWidgetTest, TheHintsGiveWayToAStatusLineThatNeedsTheirRoom) {
    auto s = make();
    auto* bar = place(new StatusBar(s, &host));
    host.resize(900, 120);
    showHost();
    auto docs = addDocs(*s, 1);
    s->currentID = docs[0]->id;
    docs[0]->hasDetection = true;
    s->zoomPercent = 38;
    struct Case {
        std::string message;
        bool hints;
    };
    // The order long, short, long makes the hints go, come back and go again on the same bar, so a
    // layout that only works the first time would fail.
    for (const Case& c : {Case{"SampleScan.jpg: 200 marks found\u2014review, then Repair.", false},
                          Case{"Restored session: 6 images", true},
                          Case{"SampleScan.jpg: 14 more marks found on a second look\u2014review, then Repair.", false}}) {
        SCOPED_TRACE(c.message);
        s->statusMessage = c.message;
        turn();
        EXPECT_EQ(bar->hints->isVisible(), c.hints);
        // The status line has the room of its whole text.
        EXPECT_GE(bar->status->width(), bar->status->fontMetrics().horizontalAdvance(bar->status->fullText()));
        // The tip is there only for a line that is cut, so it stays empty while the whole text
        // fits.
        EXPECT_TRUE(bar->status->toolTip().isEmpty());
    }
    // A line longer than its room is cut in the middle; its tip reads whole.
    const std::string longer =
        "Restored session: 2 images \u00B7 not saved when Derodedo last quit (No space left on device)\u2014F1.tif: "
        "brush marks, heal ledger; F2.tif: detection map, repair \u00B7 the session list could not be saved when "
        "Derodedo last quit (No space left on device), so this is the one saved before";
    s->statusMessage = longer;
    turn();
    EXPECT_EQ(bar->status->toolTip().toStdString(), longer);
    // A short line after the cut one must also take the old tip away.
    s->statusMessage = std::string("Restored session: 2 images");
    turn();
    EXPECT_TRUE(bar->status->toolTip().isEmpty());
}

TEST_F(StatusBarWidgetTest, SpotsSliderEndsAndClose) {
    auto s = make();
    auto* bar = place(new StatusBar(s, &host));
    showHost();
    s->visualizeSpots = true;
    turn();
    ASSERT_TRUE(bar->spots->isVisible());
    AccentSlider* slider = bar->spotsSlider;
    // The two presses are at the first and the last pixel inside the slider, 0 and width - 1. They
    // must give 1.5 and 8.0 exactly, and the state is read without a turn().
    const int y = slider->height() / 2;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(0, y));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(0, y));
    EXPECT_EQ(s->spotsThreshold.get(), 1.5);
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, y));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, y));
    EXPECT_EQ(s->spotsThreshold.get(), 8.0);
    QTest::mouseClick(bar->spotsClose, Qt::LeftButton);
    EXPECT_FALSE(s->visualizeSpots.get());
    turn();
    EXPECT_FALSE(bar->spots->isVisible());
}

TEST_F(StatusBarWidgetTest, PillClickHoverAndPress) {
    auto s = make();
    auto* bar = place(new StatusBar(s, &host));
    showHost();
    turn();
    // Only a change in the request is checked, not its value: a click has to leave it different
    // from before.
    const auto before = s->actualSizeRequest.get();
    StatusPillButton* pill = bar->actualSize;
    EXPECT_EQ(pill->text(), "1:1");
    EXPECT_EQ(pill->toolTip().contains("Actual Size"), true);
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
    EXPECT_NE(s->actualSizeRequest.get(), before);

    EXPECT_EQ(pill->outlineOpacity(), 0.45);
    // Enter and leave are sent by hand, so the hover checks do not depend on where the real
    // pointer is. The outline goes from 0.45 to 0.8 while the pointer is over the pill.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), pill->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(pill, &enter);
    EXPECT_TRUE(pill->hover());
    EXPECT_EQ(pill->outlineOpacity(), 0.8);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(pill, &leave);
    EXPECT_FALSE(pill->hover());
    // The fill is there only while the button is held: 0.25 after the press and 0 after the
    // release.
    QTest::mousePress(pill, Qt::LeftButton, {}, pill->rect().center());
    EXPECT_EQ(pill->pressFillOpacity(), 0.25);
    QTest::mouseRelease(pill, Qt::LeftButton, {}, pill->rect().center());
    EXPECT_EQ(pill->pressFillOpacity(), 0);
}

TEST_F(StatusBarWidgetTest, WatchingChipShowsWhileWatchingAndOpensTheWindow) {
    auto s = make();
    auto* bar = place(new StatusBar(s, &host));
    showHost();
    turn();
    auto& hot = *s->hotFolder;
    EXPECT_FALSE(bar->watching->isVisible());
    // The fields are set directly and no folder is watched. The chip shows the last part of the
    // path only.
    hot.inputFolder = dir / "Scans In";
    hot.processedCount = 0;
    hot.isRunning = true;
    turn();
    ASSERT_TRUE(bar->watching->isVisible());
    EXPECT_EQ(bar->watching->text(), "Watching Scans In \u00b7 0 done");
    hot.openInApp = 2;
    // The two extra parts were absent while their counts were zero, although "0 done" is shown
    // even at zero. The three flagged files give "3 to review".
    hot.flaggedFiles = std::vector<std::filesystem::path>{dir / "a.tif", dir / "b.tif", dir / "c.tif"};
    turn();
    EXPECT_EQ(bar->watching->text(),
              "Watching Scans In \u00b7 0 done \u00b7 2 open here, left for you \u00b7 3 to review");

    int opened = 0;
    // The hook is shared through a static function and the replacement refers to the local
    // counter. It is put back right after the clicks, before the check, so it cannot outlive
    // opened.
    auto saved = HotFolderSection::openWindow();
    HotFolderSection::openWindow() = [&] { ++opened; };
    QTest::mouseClick(bar->watching, Qt::LeftButton);
    QTest::mouseClick(bar->watching, Qt::LeftButton);
    HotFolderSection::openWindow() = saved;
    EXPECT_EQ(opened, 2);  // the hook brings the one window forward

    // The folder and the counts are still set here, so isRunning alone must hide the chip.
    hot.isRunning = false;
    turn();
    EXPECT_FALSE(bar->watching->isVisible());
    hot.inputFolder = std::nullopt;
    hot.openInApp = 0;
    hot.flaggedFiles = {};
}

}  // namespace
