// The tool strip's real widgets: choosing a tool by click and by Return, the
// highlight (none for Re-heal), labels on and off, what shows without and
// with an image, the DEV pill, and the before chip held and released.

#include "BarsFixture.h"

#include "ui/kit/TourAnchors.h"
#include "ui/window/BarParts.h"
#include "ui/window/BeforeChip.h"
#include "ui/window/ToolStrip.h"

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

using ToolStripWidgetTest = BarsTest;

// A click or key press writes the tool into the state at once, while the highlight follows on the
// next turn of the loop. The highlight is read through the accessible description, which is
// non-empty on the chosen tool's button and empty on the others checked.
TEST_F(ToolStripWidgetTest, ToolChoiceByClickAndReturn) {
    auto s = make();
    auto* strip = place(new ToolStrip(s, &host));
    showHost();
    // Hand is chosen first so that the later click on clone has a highlight to take away, not just
    // one to add.
    s->tool = Tool::hand;
    turn();

    // Re-heal has no button; every other tool has one, under its tour anchor.
    EXPECT_EQ(strip->toolButton(Tool::reroll), nullptr);
    for (Tool t : allTools()) {
        if (t == Tool::reroll) continue;
        ASSERT_NE(strip->toolButton(t), nullptr);
        EXPECT_EQ(tourAnchor("tool-" + rawValue(t)), strip->toolButton(t));
    }
    EXPECT_TRUE(strip->toolButton(Tool::lint)->toolTip().startsWith("Lasso\u2014Dedu Rariv (L), the dust lasso: "));
    EXPECT_EQ(strip->toolButton(Tool::hand)->accessibleName(), "Hand, H");

    QTest::mouseClick(strip->toolButton(Tool::clone), Qt::LeftButton);
    EXPECT_EQ(s->tool.get(), Tool::clone);
    turn();
    EXPECT_FALSE(strip->toolButton(Tool::clone)->accessibleDescription().isEmpty());
    EXPECT_TRUE(strip->toolButton(Tool::hand)->accessibleDescription().isEmpty());

    strip->toolButton(Tool::crop)->setFocus();
    QTest::keyClick(strip->toolButton(Tool::crop), Qt::Key_Return);
    EXPECT_EQ(s->tool.get(), Tool::crop);

    // With no button of its own, this tool must leave the whole strip without a highlight; a
    // leftover one on crop, the tool chosen just before, would fail here.
    s->tool = Tool::reroll;
    turn();
    // The lookup gives null for Re-heal, so the loop tests the pointer before reading the
    // description.
    for (Tool t : allTools())
        if (auto* b = strip->toolButton(t)) { EXPECT_TRUE(b->accessibleDescription().isEmpty()) << rawValue(t); }
}

TEST_F(ToolStripWidgetTest, LabelsOnAndOff) {
    auto s = make();
    auto* strip = place(new ToolStrip(s, &host));
    showHost();
    turn();
    const int withLabels = strip->toolButton(Tool::hand)->width();
    EXPECT_GE(withLabels, 40);
    EXPECT_GT(strip->toolButton(Tool::hand)->height(), 22);

    // The label setting is written to the user defaults, not to a field of the state, so the
    // change has to be announced by hand before the strip lays its buttons out again.
    UserDefaults::standard().set("showToolLabels", false);
    s->objectWillChange();  // as the menu's toggle does
    turn();
    EXPECT_EQ(strip->toolButton(Tool::hand)->width(), 26);
    EXPECT_EQ(strip->toolButton(Tool::hand)->height(), 22);
    EXPECT_EQ(strip->toolButton(Tool::add)->width(), 26);
}

TEST_F(ToolStripWidgetTest, WithoutAndWithAnImage) {
    auto s = make();
    auto* strip = place(new ToolStrip(s, &host));
    showHost();
    // Switched on while the list is still empty, to tell the two rules apart: this setting makes
    // the button visible, and having images makes it enabled.
    s->autoRotateEnabled = true;
    turn();
    EXPECT_FALSE(strip->rotateLeftButton()->isEnabled());
    EXPECT_FALSE(strip->rotateRightButton()->isEnabled());
    EXPECT_TRUE(strip->fitButton()->isEnabled());
    EXPECT_TRUE(strip->helpButton()->isEnabled());
    EXPECT_FALSE(strip->folderChip()->isVisible());
    EXPECT_FALSE(strip->beforeChip()->isVisible());
    EXPECT_TRUE(strip->autoRotateButton()->isVisible());
    EXPECT_FALSE(strip->autoRotateButton()->isEnabled());  // no images
    EXPECT_EQ(strip->autoRotateButton()->text(), "Auto-Rotate All");
    EXPECT_FALSE(strip->devPill()->isVisible());

    auto docs = addDocs(*s, 3);
    // The middle image becomes current; the repair set further down must be on this same one for
    // the chip to appear.
    s->currentID = docs[1]->id;
    turn();
    EXPECT_TRUE(strip->rotateLeftButton()->isEnabled());
    EXPECT_TRUE(strip->folderChip()->isVisible());
    EXPECT_TRUE(strip->autoRotateButton()->isEnabled());
    // The whole folder path, then the sentence on its own line.
    EXPECT_TRUE(strip->folderChip()->toolTip().startsWith(QString::fromStdString(dir.path().string()) + "\n") ||
                strip->folderChip()->toolTip().startsWith("~"));
    // The folder path can be of any length, so the chip's width has an upper bound and the tooltip
    // carries the text in full.
    EXPECT_LE(strip->folderChip()->width(), 420);
    EXPECT_FALSE(strip->beforeChip()->isVisible());
    // A repair arriving on the current image brings the chip (the image's
    // own change, not the state's).
    docs[1]->hasRepair = true;
    turn();
    EXPECT_TRUE(strip->beforeChip()->isVisible());

    // Images are still present, so the running batch alone is what disables the button.
    s->batchRunning = true;
    turn();
    EXPECT_FALSE(strip->autoRotateButton()->isEnabled());

    QTest::mouseClick(strip->helpButton(), Qt::LeftButton);
    EXPECT_TRUE(s->showHelp.get());
}

TEST_F(ToolStripWidgetTest, DevPillFlipsCaptureTwice) {
    // Both settings are stored before the state is made. The image test above sets neither and
    // finds the pill hidden.
    store->set("devDirectMode", true);
    store->set("devCorpusPath", (dir / "corpus").string());
    auto s = make();
    auto* strip = place(new ToolStrip(s, &host));
    showHost();
    turn();
    ASSERT_TRUE(strip->devPill()->isVisible());
    // The starting value is read, not assumed, so the checks hold whether capture begins on or
    // off: each click must give the opposite of what came before.
    const bool first = s->devCaptureEnabled.get();
    EXPECT_EQ(strip->devPill()->text(), first ? "DEV" : "DEV \u23f8");
    QTest::mouseClick(strip->devPill(), Qt::LeftButton);
    turn();
    EXPECT_EQ(s->devCaptureEnabled.get(), !first);
    EXPECT_EQ(strip->devPill()->text(), !first ? "DEV" : "DEV \u23f8");
    QTest::mouseClick(strip->devPill(), Qt::LeftButton);
    EXPECT_EQ(s->devCaptureEnabled.get(), first);
}

TEST_F(ToolStripWidgetTest, BeforeChipShowsTheScanWhileHeld) {
    auto s = make();
    // Image and repair are in place before the strip is built, so the chip has to show from the
    // first turn, without a change arriving later.
    auto docs = addDocs(*s, 1);
    s->currentID = docs[0]->id;
    docs[0]->hasRepair = true;
    auto* strip = place(new ToolStrip(s, &host));
    showHost();
    turn();
    BeforeChip* chip = strip->beforeChip();
    ASSERT_TRUE(chip->isVisible());

    // Both starting views matter. From true, the press switches to the scan and the release
    // switches back. From false, the scan is already showing, and the release must leave it so
    // instead of turning the cleaned view on.
    for (bool shown : {true, false}) {
        s->showCleaned = shown;
        turn();
        QTest::mousePress(chip, Qt::LeftButton, {}, chip->rect().center());
        EXPECT_FALSE(s->showCleaned.get());
        // The saved view may itself be false, so being held is judged by whether the optional has
        // a value, never by the value inside it.
        ASSERT_TRUE(s->beforeHeld.get().has_value());
        EXPECT_EQ(*s->beforeHeld.get(), shown);
        EXPECT_TRUE(chip->held());
        // Off the chip with the button down: still the scan.
        QTest::mouseMove(chip, chip->rect().center() + QPoint(300, 40));
        // Redrawing the strip in the middle of a hold must not end it.
        turn();
        EXPECT_FALSE(s->showCleaned.get());
        // The release lands outside the chip's rectangle and must still restore the view, or the
        // scan would stay up after the button is let go.
        QTest::mouseRelease(chip, Qt::LeftButton, {}, chip->rect().center() + QPoint(300, 40));
        EXPECT_EQ(s->showCleaned.get(), shown);
        EXPECT_FALSE(s->beforeHeld.get().has_value());
    }
}

TEST_F(ToolStripWidgetTest, BeforeChipSteps) {
    auto s = make();
    s->showCleaned = true;
    BeforeChip::press(*s);
    // By now showCleaned is already false. Saving it again would replace the stored true with
    // false, and the release would then leave the scan showing.
    BeforeChip::press(*s);  // a second change while held keeps the first saved view
    EXPECT_EQ(s->beforeHeld.get(), std::optional<bool>(true));
    EXPECT_FALSE(s->showCleaned.get());
    BeforeChip::release(*s);
    EXPECT_TRUE(s->showCleaned.get());
    // A release with nothing held changes nothing.
    s->showCleaned = false;
    // The earlier release emptied beforeHeld. Had the old true survived there, this call would
    // turn the cleaned view back on.
    BeforeChip::release(*s);
    EXPECT_FALSE(s->showCleaned.get());
    EXPECT_FALSE(s->beforeHeld.get().has_value());
}

TEST_F(ToolStripWidgetTest, BeforeChipTakenAwayMidHoldEndsTheHold) {
    auto s = make();
    auto docs = addDocs(*s, 1);
    s->currentID = docs[0]->id;
    docs[0]->hasRepair = true;
    s->showCleaned = true;
    auto* strip = place(new ToolStrip(s, &host));
    showHost();
    turn();
    QTest::mousePress(strip->beforeChip(), Qt::LeftButton, {}, strip->beforeChip()->rect().center());
    EXPECT_FALSE(s->showCleaned.get());
    // No mouse release is sent in this test. Losing the repair hides the chip, and that alone must
    // restore the saved view and clear beforeHeld, just as a release does.
    docs[0]->hasRepair = false;
    turn();
    EXPECT_FALSE(strip->beforeChip()->isVisible());
    EXPECT_TRUE(s->showCleaned.get());
    EXPECT_FALSE(s->beforeHeld.get().has_value());
}

}  // namespace
