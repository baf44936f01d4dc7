// The Sync Settings sheet in the main window: its lines, the stored
// choices, Select All then Cancel, and Sync.

#include "PanelFixture.h"

#include "ui/tone/SyncSettingsSheet.h"
#include "ui/window/SheetPresenter.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace derodedo::testing {
namespace {

// Adds a way to open the sheet to the panel fixture, so both tests use the same main window and
// session as the panel tests.
class SyncSheetTest : public PanelTest {
protected:
    // Sets the session flag and lets the window present the sheet, as no dialog is created here.
    // The result is null when no sheet came up, so callers assert on it, and each opening needs a
    // new call.
    ui::SyncSettingsSheet* raise() {
        s->showSyncSheet = true;
        settle();
        QDialog* d = view->sheets()->currentSheet();
        return d ? d->findChild<ui::SyncSettingsSheet*>() : nullptr;
    }
};

TEST_F(SyncSheetTest, ChoicesPersistAndCancelCopiesNothing) {
    open({colourScan("a.tif"), colourScan("b.tif"), colourScan("c.tif")});
    selectAndWait(docNamed("b.tif"));
    settle();
    auto* sheet = raise();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->fromLine()->text(), "From \u201cb.tif\u201d to 2 other images.");
    EXPECT_EQ(sheet->scopeLine()->text(), "Nothing multi-selected, so this acts on every open image.");
    // First run: Levels, Curves and Color.
    EXPECT_EQ(s->syncOptions->rawValue, 14);
    EXPECT_TRUE(sheet->box(SyncOptions::levels)->isChecked());
    EXPECT_FALSE(sheet->box(SyncOptions::crop)->isChecked());
    EXPECT_TRUE(sheet->levelsChoice(false)->isVisible());

    QTest::mouseClick(sheet->button("None"), Qt::LeftButton);
    settle();
    // With no bit set there is nothing to copy, so Sync is disabled until a box is checked again.
    EXPECT_FALSE(sheet->button("Sync")->isEnabled());
    EXPECT_FALSE(sheet->levelsChoice(false)->isVisible());
    QTest::mouseClick(sheet->box(SyncOptions::levels), Qt::LeftButton);
    settle();
    EXPECT_TRUE(sheet->button("Sync")->isEnabled());
    QTest::mouseClick(sheet->levelsChoice(true), Qt::LeftButton);
    settle();
    EXPECT_TRUE(s->syncLevelsAuto.get());
    EXPECT_TRUE(sheet->levelsNote()->text().startsWith("Each image is read on its own"));

    QTest::mouseClick(sheet->button("Select All"), Qt::LeftButton);
    s->current()->adjust.exposure = 1;  // not a sync option either way
    QTest::mouseClick(sheet->button("Cancel"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(s->showSyncSheet.get());
    EXPECT_EQ(view->sheets()->currentSheet(), nullptr);
    // An empty undo stack on another image shows that Cancel wrote nothing to it.
    EXPECT_EQ(docNamed("a.tif")->undoStack.size(), 0u);
    // The next opening (and the next launch) shows all six on.
    EXPECT_EQ(s->syncOptions->rawValue, 63);
    // All six bits give 1 + 2 + 4 + 8 + 16 + 32 = 63. The choice is stored although the sheet was
    // canceled.
    EXPECT_EQ(store->storedInteger("syncOptions"), 63);
    sheet = raise();
    ASSERT_TRUE(sheet);
    for (std::int64_t o : {1, 2, 4, 8, 16, 32}) EXPECT_TRUE(sheet->box(o)->isChecked()) << o;
    QTest::keyClick(view->sheets()->currentSheet(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(s->showSyncSheet.get());
}

// Sets one Color and one Levels value on the source but checks only Color, so the other image
// shows both what is copied and what is not.
TEST_F(SyncSheetTest, SyncCopiesTheChosenSettings) {
    open({colourScan("a.tif"), colourScan("b.tif")});
    s->commitAdjust([](AdjustmentState& a) {
        a.saturation = 0.5f;
        a.blackPoint = 12;
    });
    settle();
    auto* sheet = raise();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->fromLine()->text(), "From \u201ca.tif\u201d to 1 other image.");
    QTest::mouseClick(sheet->button("None"), Qt::LeftButton);
    settle();
    QTest::mouseClick(sheet->box(SyncOptions::color), Qt::LeftButton);
    settle();
    // Return on the dialog has to act like a click on Sync.
    QTest::keyClick(view->sheets()->currentSheet(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(s->showSyncSheet.get());
    const auto& b = docNamed("b.tif")->adjust;
    EXPECT_EQ(b.saturation, 0.5f);
    // Levels was not checked, so the source's 12 must not arrive here.
    EXPECT_EQ(b.blackPoint, 0);
}

}  // namespace
}  // namespace derodedo::testing
