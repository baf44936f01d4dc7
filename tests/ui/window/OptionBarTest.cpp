// The option bar of the active tool over a real state: which bar shows for
// which tool (none and no height for the rest), the crop bar's items and
// custom ratio fields committed by Return and by leaving them, the Dedu
// Rariv bar's caption and Cancel, the clone bar's readouts and Reset.

#include "BarsFixture.h"

#include "ui/theme/AccentSlider.h"
#include "ui/window/BarParts.h"
#include "ui/window/CropBar.h"
#include "ui/window/OptionBar.h"
#include "ui/window/RatioField.h"
#include "ui/window/ToolOptionBars.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

using OptionBarWidgetTest = BarsTest;

// These tests put a real bar in the host window, write to the state and call turn() before reading
// what the widgets show. Clicks and keys go the other way, from a widget into the state, and
// several checks read the state straight after them with no turn() between. A bar lives for its
// whole test, so each step starts from what the last one left. The order of the steps is therefore
// part of what is tested.
TEST_F(OptionBarWidgetTest, OneBarPerToolAndNoneForTheRest) {
    auto s = make();
    auto* bar = place(new OptionBar(s, &host));
    // The stretch takes the column's spare height, so the bar's height comes from what it asks for
    // and not from filling the host.
    column->addStretch(1);
    showHost();
    // The rows run in order on one bar, so each also tests the change from the row before: crop to
    // lint swaps two bars, hand to add stays at none, and the second lint row brings a bar back
    // after none.
    const struct {
        Tool tool;
        QWidget* shown;
    } rows[] = {
        {Tool::crop, bar->cropBar()}, {Tool::lint, bar->lintBar()}, {Tool::clone, bar->cloneBar()},
        {Tool::hand, nullptr},        {Tool::add, nullptr},         {Tool::lint, bar->lintBar()},
        {Tool::hand, nullptr},
    };
    for (const auto& r : rows) {
        s->tool = r.tool;
        turn();
        EXPECT_EQ(bar->activeBar(), r.shown) << rawValue(r.tool);
        EXPECT_EQ(bar->isVisible(), r.shown != nullptr);
        if (r.shown) {
            EXPECT_GT(bar->height(), 0);
        } else {
            EXPECT_EQ(bar->height(), 0);
        }
    }
}

TEST_F(OptionBarWidgetTest, CropBarDefaultsCustomAndAngle) {
    auto s = make();
    auto docs = addDocs(*s, 1, 4000, 3000);
    // The image is wider than it is tall, so the turn button hidden below belongs to "Original"
    // and not to a square shape.
    s->currentID = docs[0]->id;
    s->tool = Tool::crop;
    auto* bar = place(new OptionBar(s, &host));
    showHost();
    turn();
    CropBar* crop = bar->cropBar();
    ASSERT_TRUE(crop->isVisible());
    EXPECT_EQ(crop->ratio->currentText(), "Original");
    EXPECT_FALSE(crop->customGroup->isVisible());
    EXPECT_FALSE(crop->turnOver->isVisible());
    EXPECT_FALSE(crop->autoFrame->isChecked());
    EXPECT_EQ(crop->size->text(), "drag on the image");
    EXPECT_FALSE(crop->angleGroup->isVisible());

    // "Custom…" from the pop-up: the pair shows, and 16 : 9 can be turned.
    const int custom = crop->ratio->findData(AppState::cropRatioCustom);
    // findData gives -1 when no entry carries the value, and the test stops here before using that
    // as a row.
    ASSERT_GE(custom, 0);
    // Setting the index from code does not send activated, which Qt keeps for a choice made by the
    // user, so the next line sends it by hand.
    crop->ratio->setCurrentIndex(custom);
    Q_EMIT crop->ratio->activated(custom);
    turn();
    EXPECT_EQ(s->cropRatio.get(), AppState::cropRatioCustom);
    EXPECT_TRUE(crop->customGroup->isVisible());
    EXPECT_EQ(crop->customW->text(), "16");
    EXPECT_EQ(crop->customH->text(), "9");
    EXPECT_TRUE(crop->turnOver->isVisible());
    EXPECT_EQ(crop->customW->accessibleName(), "Custom aspect ratio width");

    // Selecting the whole text first makes the typed "1" replace it instead of joining the old
    // digits. The pair goes from 16 : 9 to 1 : 9 and then to 1 : 1.
    for (auto* field : {crop->customW, crop->customH}) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "1");
        QTest::keyClick(field, Qt::Key_Return);
    }
    turn();
    EXPECT_EQ(s->cropCustomW.get(), 1.0);
    EXPECT_EQ(s->cropCustomH.get(), 1.0);
    // A 1 : 1 shape turned over is itself, so there is nothing for the button to do.
    EXPECT_FALSE(crop->turnOver->isVisible());

    const int square = crop->ratio->findData(1.0);
    // The combo's own index is not moved first here: the row sent with the signal carries the
    // choice.
    Q_EMIT crop->ratio->activated(square);
    turn();
    EXPECT_FALSE(crop->customGroup->isVisible());
    EXPECT_FALSE(crop->turnOver->isVisible());
    // The entries hold their ratio as data. 0.8 turned over is 1.25, a different shape, so the
    // turn button comes back.
    Q_EMIT crop->ratio->activated(crop->ratio->findData(0.8));
    turn();
    EXPECT_TRUE(crop->turnOver->isVisible());
    EXPECT_FALSE(crop->turnOver->text().isEmpty());

    docs[0]->straighten = -0.5;
    turn();
    EXPECT_TRUE(crop->angleGroup->isVisible());
    EXPECT_EQ(crop->angle->text(), "-0.5\u00b0");

    // The flag is read right after each click, with no turn() between: the first click sets it and
    // the second takes it back.
    QTest::mouseClick(crop->straighten, Qt::LeftButton);
    EXPECT_TRUE(s->straightenActive.get());
    QTest::mouseClick(crop->straighten, Qt::LeftButton);
    EXPECT_FALSE(s->straightenActive.get());
}

// Each row: the bound value, what is typed over the whole text, how it is
// committed, the value after and the text shown after.
TEST_F(OptionBarWidgetTest, RatioFieldCommits) {
    auto s = make();
    auto* w = new QWidget(&host);
    place(w);
    auto* other = place(new QLineEdit(&host));
    showHost();
    double value = 16;
    // The field reads and writes the local value through these two functions, so no state takes
    // part. They hold it by reference, and the loops below can change it behind the field's back.
    auto* field = new RatioField([&] { return value; }, [&](double v) { value = v; }, "width", w);
    // The host is already on screen, and a child added to a visible parent stays hidden until it
    // is shown.
    field->show();
    enum class By { returnKey, focusOut };
    // A comma counts as the decimal point, and a second point is dropped, so "3.5.2" gives 3.52.
    // An empty text, a zero or a text without digits leaves the bound 16. The last row is above
    // the signed 64-bit range, about 9.2e18, and must still be shown in plain digits.
    const struct {
        double bound;
        const char* typed;
        By by;
        double after;
        const char* shown;
    } rows[] = {
        {16, "1,5", By::returnKey, 1.5, "1.5"},
        {16, "007", By::returnKey, 7, "7"},
        {16, "5", By::focusOut, 5, "5"},
        {16, "", By::returnKey, 16, "16"},
        {16, "0", By::returnKey, 16, "16"},
        {16, "3.5.2", By::returnKey, 3.52, "3.52"},
        {16, "a-b", By::focusOut, 16, "16"},
        {2.5, "10000000000000000000", By::returnKey, 1e19, "10000000000000000000"},
    };
    for (const auto& r : rows) {
        value = r.bound;
        // The refresh comes before the typing, since a field being edited keeps its text.
        field->refresh();
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        field->selectAll();
        // An empty string has no keys to send, so Backspace clears the selected text instead.
        if (*r.typed) QTest::keyClicks(field, r.typed);
        else QTest::keyClick(field, Qt::Key_Backspace);
        if (r.by == By::returnKey) QTest::keyClick(field, Qt::Key_Return);
        else other->setFocus();
        // Return gives up the focus too, so both ways of committing end the edit.
        EXPECT_FALSE(field->hasFocus());
        EXPECT_EQ(value, r.after) << r.typed;
        EXPECT_EQ(field->text().toStdString(), r.shown) << r.typed;
    }

    // Values the old "%g" text broke survive a visit without typing.
    for (double bound : {1e6, 1000000.5, 0.00001234, 2.0 / 3.0}) {
        // Leaving the field may store the number its text shows, so the first visit may move the
        // value by 1e-5 of its size, which is 10 for 1e6. After that the value and the text must
        // hold still.
        value = bound;
        field->refresh();
        const QString before = field->text();
        field->setFocus();
        other->setFocus();
        const double once = value;
        field->setFocus();
        other->setFocus();
        EXPECT_EQ(value, once) << bound;  // a second visit changes nothing more
        EXPECT_NEAR(value, bound, bound * 1e-5) << bound;
        EXPECT_EQ(field->text(), before) << bound;
    }

    // While edited, a change from elsewhere leaves the typing alone; the
    // next commit decides.
    value = 16;
    field->refresh();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "4");
    // The three numbers tell the outcomes apart: 16 was shown, 21 arrives during the edit and 4 is
    // typed. Return writes 4 over the 21.
    value = 21;
    field->refresh();
    EXPECT_EQ(field->text(), "4");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(value, 4);
}

TEST_F(OptionBarWidgetTest, LintBarCaptionAndCancel) {
    auto s = make();
    s->tool = Tool::lint;
    auto* bar = place(new OptionBar(s, &host));
    showHost();
    turn();
    LintBar* lint = bar->lintBar();
    EXPECT_EQ(lint->mode->text(), "statistics only\u2014steady across model updates");
    EXPECT_FALSE(lint->cancel->isVisible());
    lint->askModel->click();
    EXPECT_TRUE(s->lintAskModel.get());
    turn();
    EXPECT_EQ(lint->mode->text(), "statistics + the model's vote");
    // No run stands behind the flag: raising it is enough to show Cancel, and the click must lower
    // it again.
    s->lintWorking = true;
    turn();
    EXPECT_TRUE(lint->cancel->isVisible());
    QTest::mouseClick(lint->cancel, Qt::LeftButton);
    turn();
    EXPECT_FALSE(s->lintWorking.get());
    EXPECT_FALSE(lint->cancel->isVisible());
}

TEST_F(OptionBarWidgetTest, CloneBarReadoutsAndReset) {
    auto s = make();
    s->tool = Tool::clone;
    // These are the three values Reset returns to at the end. While the settings hold them, Reset
    // stays hidden.
    s->cloneSoftness = 0.25;
    s->cloneOpacity = 1.0;
    s->cloneMatchTone = false;
    auto* bar = place(new OptionBar(s, &host));
    showHost();
    turn();
    CloneBar* clone = bar->cloneBar();
    EXPECT_EQ(clone->softnessReadout->text(), "25%");
    EXPECT_EQ(clone->opacityReadout->text(), "100%");
    EXPECT_FALSE(clone->reset->isVisible());

    // The opacity slider's left end is 5 % exactly.
    QTest::mousePress(clone->opacity, Qt::LeftButton, {}, QPoint(0, clone->opacity->height() / 2));
    QTest::mouseRelease(clone->opacity, Qt::LeftButton, {}, QPoint(0, clone->opacity->height() / 2));
    turn();
    // The comparison is exact, so the slider has to give its end value itself and not a sum that
    // only comes close to 0.05.
    EXPECT_EQ(s->cloneOpacity.get(), 0.05);
    EXPECT_EQ(clone->opacityReadout->text(), "5%");
    EXPECT_TRUE(clone->reset->isVisible());

    s->cloneSoftness = 0.125;
    turn();
    // 0.125 is 12.5 %, and the half goes up to 13; rounding to the even number would give 12.
    EXPECT_EQ(clone->softnessReadout->text(), "13%");
    // A stored value no slider can reach reads at the slider's end.
    s->cloneSoftness = 1e300;
    turn();
    EXPECT_EQ(clone->softnessReadout->text(), "100%");

    // Now all three settings are off their defaults: softness is 1e300, opacity 0.05 and tone
    // matching on. One click on Reset has to bring back each of them.
    clone->matchTone->click();
    EXPECT_TRUE(s->cloneMatchTone.get());
    QTest::mouseClick(clone->reset, Qt::LeftButton);
    turn();
    EXPECT_EQ(s->cloneSoftness.get(), 0.25);
    EXPECT_EQ(s->cloneOpacity.get(), 1.0);
    EXPECT_FALSE(s->cloneMatchTone.get());
    EXPECT_FALSE(clone->matchTone->isChecked());
    EXPECT_FALSE(clone->reset->isVisible());
    EXPECT_EQ(clone->softnessReadout->text(), "25%");
}

}  // namespace
