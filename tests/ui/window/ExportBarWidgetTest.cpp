// The export bar's real widgets over a real state: the summary in its
// forms, the main button's three forms and titles, the progress group and
// the Sync button in the middle slot, and what is disabled without an image.

#include "BarsFixture.h"

#include "ui/inspector/InspectorWidgets.h"
#include "ui/kit/TourAnchors.h"
#include "ui/window/BarParts.h"
#include "ui/window/ExportBar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

using ExportBarWidgetTest = BarsTest;

TEST_F(ExportBarWidgetTest, SummaryForms) {
    auto s = make();
    auto* bar = place(new ExportBar(s, &host));
    showHost();
    s->exportDestination = ExportDestination::beside;
    s->exportFormat = OutputFormat(OutputFormat::tiff);
    turn();
    const std::string tail = " \u00b7 " + OutputFormat(OutputFormat::tiff).label() + " \u00b7 " + s->exportNameExample();
    EXPECT_EQ(bar->summary->text().toStdString(), "\u2192 Same location as the originals" + tail);
    EXPECT_FALSE(bar->summary->isEnabled());  // no image

    s->exportDestination = ExportDestination::ask;
    s->exportFixedFolder = std::nullopt;
    turn();
    EXPECT_EQ(bar->summary->text().toStdString(), "\u2192 Choose a folder" + tail);
    s->exportFixedFolder = std::optional<std::filesystem::path>(dir / "Exports");
    turn();
    EXPECT_EQ(bar->summary->text().toStdString(), "\u2192 Exports" + tail);
    s->exportDestination = ExportDestination::folder;
    turn();
    EXPECT_EQ(bar->summary->text().toStdString(), "\u2192 Exports" + tail);

    s->overwriteMode = true;
    turn();
    EXPECT_EQ(bar->summary->text(), "Overwrite Mode: Export replaces the originals. Click here to export a copy.");
    EXPECT_LE(bar->summary->width(), 360);
}

// Held to its width, a long summary is cut in the middle; its tip then holds
// it whole below what the summary is for, and only then.
TEST_F(ExportBarWidgetTest, ACutSummaryCanBeReadWholeInItsTip) {
    auto s = make();
    auto* bar = place(new ExportBar(s, &host));
    showHost();
    const QString purpose = "Where the next export goes and what it is called. Click to change it.";
    s->exportDestination = ExportDestination::folder;
    s->exportFixedFolder = std::optional<std::filesystem::path>(dir / "Exports");
    turn();
    EXPECT_EQ(bar->summary->toolTip(), purpose);
    s->exportFixedFolder = std::optional<std::filesystem::path>(dir / "Scans of the summer at the lake, second roll");
    turn();
    const QString whole = bar->summary->text();
    ASSERT_GT(bar->summary->fontMetrics().horizontalAdvance(whole), bar->summary->width()) << "not cut";
    EXPECT_EQ(bar->summary->toolTip(), purpose + "\n\n" + whole);
    s->exportFixedFolder = std::optional<std::filesystem::path>(dir / "Exports");
    turn();
    EXPECT_EQ(bar->summary->toolTip(), purpose);
}

// A summary too wide for its room loses the parts between its ends whole,
// never a cut inside a word ("S…as original"); only when the ends alone do
// not fit is it cut in the middle.
TEST_F(ExportBarWidgetTest, ACutSummaryKeepsItsEndsWhole) {
    const QFontMetrics fm(QApplication::font());
    const QString whole = QString::fromUtf8("\u2192 Same location as the originals \u00B7 Same as original \u00B7 "
                                            "roll_cleaned.tif");
    const QString ends = QString::fromUtf8("\u2192 Same location as the originals \u00B7 \u2026 \u00B7 roll_cleaned.tif");
    EXPECT_EQ(cutSummary(whole, fm, fm.horizontalAdvance(whole)), whole);
    EXPECT_EQ(cutSummary(whole, fm, fm.horizontalAdvance(whole) - 1), ends);
    EXPECT_EQ(cutSummary(whole, fm, fm.horizontalAdvance(ends)), ends);
    const int narrow = fm.horizontalAdvance(ends) - 1;
    const QString cut = cutSummary(whole, fm, narrow);
    EXPECT_NE(cut, ends);
    EXPECT_LE(fm.horizontalAdvance(cut), narrow);
}

TEST_F(ExportBarWidgetTest, MainButtonForms) {
    auto s = make();
    auto* bar = place(new ExportBar(s, &host));
    showHost();
    turn();
    EXPECT_TRUE(bar->exportButton->isVisible());
    EXPECT_FALSE(bar->exportButton->isEnabled());  // no image
    EXPECT_EQ(tourAnchor("export"), bar->exportButton);
    EXPECT_FALSE(bar->cancelRoundTrip->isVisible());

    auto docs = addDocs(*s, 5);
    s->currentID = docs[0]->id;
    const struct {
        bool overwrite;
        int selected;
        const char* title;
    } rows[] = {
        {false, 1, "Export\u2026"},          {false, 2, "Export 2\u2026"},    {false, 5, "Export All\u2026"},
        {true, 1, "Save (Overwrite)\u2026"}, {true, 2, "Overwrite 2\u2026"}, {true, 5, "Overwrite All\u2026"},
    };
    for (const auto& r : rows) {
        std::set<std::string> sel;
        for (int i = 0; i < r.selected; ++i) sel.insert(docs[std::size_t(i)]->id);
        s->selectedIDs = sel;
        s->overwriteMode = r.overwrite;
        turn();
        QPushButton* shown = r.overwrite ? bar->overwrite : bar->exportButton;
        QPushButton* hidden = r.overwrite ? bar->exportButton : bar->overwrite;
        EXPECT_TRUE(shown->isVisible());
        EXPECT_TRUE(shown->isEnabled());
        EXPECT_FALSE(hidden->isVisible());
        EXPECT_EQ(shown->text(), QString::fromUtf8(r.title)) << r.selected;
    }

    // A current image whose file could not be read: no export is offered.
    s->selectedIDs = std::set<std::string>{docs[0]->id};
    s->overwriteMode = false;
    docs[0]->loadFailed = true;
    turn();
    EXPECT_FALSE(bar->exportButton->isEnabled());
    EXPECT_FALSE(bar->summary->isEnabled());
    docs[0]->loadFailed = false;

    // An image a host handed over: the round-trip form, even in Overwrite Mode.
    docs[0]->viaOpenEvent = true;
    s->overwriteMode = true;
    turn();
    EXPECT_TRUE(bar->cancelRoundTrip->isVisible());
    EXPECT_TRUE(bar->exportCopy->isVisible());
    EXPECT_TRUE(bar->saveReturn->isVisible());
    EXPECT_FALSE(bar->overwrite->isVisible());
    EXPECT_FALSE(bar->exportButton->isVisible());
    EXPECT_TRUE(bar->cancelRoundTrip->isEnabled());
    EXPECT_TRUE(bar->exportCopy->isEnabled());
    EXPECT_FALSE(bar->saveReturn->isEnabled());  // nothing repaired yet
}

TEST_F(ExportBarWidgetTest, MiddleSlotProgressOrSync) {
    auto s = make();
    auto docs = addDocs(*s, 5);
    s->currentID = docs[0]->id;
    auto* bar = place(new ExportBar(s, &host));
    showHost();
    turn();
    EXPECT_FALSE(bar->progress->isVisible());
    EXPECT_FALSE(bar->sync->isVisible());

    s->selectedIDs = std::set<std::string>{docs[0]->id, docs[1]->id, docs[2]->id};
    turn();
    ASSERT_TRUE(bar->sync->isVisible());
    EXPECT_EQ(bar->sync->text(), "Sync 3\u2026");
    EXPECT_TRUE(bar->sync->toolTip().startsWith("Push this image's settings onto the other 2 selected"));
    QTest::mouseClick(bar->sync, Qt::LeftButton);
    EXPECT_TRUE(s->showSyncSheet.get());
    s->showSyncSheet = false;

    // Export runs show progress; auto-rotate and repair runs do not.
    const struct {
        bool running, rotate, repair, returning, progress;
    } rows[] = {
        {true, false, false, false, true},  {true, true, false, false, false},
        {true, false, true, false, false},  {false, false, false, true, true},
        {false, false, false, false, false},
    };
    for (const auto& r : rows) {
        s->batchRunning = r.running;
        s->batchIsRotate = r.rotate;
        s->batchIsRepair = r.repair;
        s->returnBar = r.returning;
        s->batchDone = 1;
        s->batchTotal = 4;
        s->batchProgress = std::string("Exporting b.tif");
        turn();
        EXPECT_EQ(bar->progress->isVisible(), r.progress);
        EXPECT_EQ(bar->sync->isVisible(), !r.progress);
        if (r.progress) {
            EXPECT_EQ(bar->progressCount->text(), "1 of 4");
            EXPECT_EQ(bar->progressText->fullText(), "Exporting b.tif");
        }
    }
}

}  // namespace
