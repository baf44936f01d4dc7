// The Editing pane beside the real main window: each control stores its key,
// and the heal edge stays one value between the pane and the inspector.

#include "SettingsFixture.h"

#include "settings/EditingPane.h"
#include "settings/Panes.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ThemeStore.h"
#include "ui/inspector/InspectorView.h"
#include "ui/theme/AccentSlider.h"

#include <QLabel>

using namespace derodedo;
using namespace derodedo::testing;
using settings::EditingPane;

namespace {

class EditingPaneTest : public SettingsWindowTest {
protected:
    EditingPane* open() {
        auto* p = dynamic_cast<EditingPane*>(showPane(settings::makeEditingPane));
        EXPECT_NE(p, nullptr);
        // As inside the Settings window: its chrome, and as tall as the
        // content needs at this width.
        derodedoChrome(p);
        p->setFixedHeight(p->heightForWidth(p->width()));
        turn();
        return p;
    }
    // Presses and lets go on the slider where it shows `v`.
    void dragTo(AccentSlider* slider, double v) {
        const auto r = slider->range();
        const double x = AccentSlider::knob / 2 + (v - r.lo) / (r.hi - r.lo) * slider->usable();
        const QPoint at(static_cast<int>(std::lround(x)), slider->height() / 2);
        QTest::mousePress(slider, Qt::LeftButton, {}, at);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
        turn();
    }
    ui::BrushSection* inspectorBrush() { return window->content()->inspector()->brush(); }
    static bool readoutInvisible(QLabel* l) { return !l->isVisible(); }
};

TEST_F(EditingPaneTest, AFreshInstallShowsTheDefaultsAndEveryToggleStoresItsKey) {
    EditingPane* p = open();
    struct Row {
        QCheckBox* box;
        const char* key;
        bool fresh;
    };
    const Row rows[] = {
        {p->penPressure, "penPressureBrush", true}, {p->separateSizes, "separateBrushSizes", true},
        {p->hideMarks, "hideMarksOnRepair", false}, {p->secondPass, "secondPass", true},
        {p->reheal, "rehealLongMarks", true},       {p->autoClean, "autoCleanOnOpen", false},
    };
    EXPECT_EQ(p->healEdge->value(), 8.0);
    EXPECT_TRUE(readoutInvisible(p->healReadout));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(r.box->isChecked(), r.fresh);
        EXPECT_TRUE(r.box->isVisible() && r.box->isEnabled());
        click(r.box);
        EXPECT_EQ(r.box->isChecked(), !r.fresh);
        EXPECT_EQ(defaultsFile().value(r.key, nlohmann::json()), nlohmann::json(!r.fresh));
        click(r.box);
        EXPECT_EQ(defaultsFile().value(r.key, nlohmann::json()), nlohmann::json(r.fresh));
    }
    // The state took the ones it owns.
    click(p->hideMarks);
    EXPECT_TRUE(s->hideMarksOnRepair.get());
    click(p->autoClean);
    EXPECT_TRUE(s->autoCleanOnOpen.get());
}

TEST_F(EditingPaneTest, TheHealEdgeStoresEightLessTheRoundedKnobAndTheInspectorFollows) {
    EditingPane* p = open();
    struct Case {
        double knob;
        std::int64_t stored;
        const char* readout;
    };
    // The knob snaps to whole steps, halves away from zero.
    for (const Case& c : {Case{7, 1, "1 px soft"}, Case{0, 8, "8 px soft"}, Case{3.5, 4, "4 px soft"},
                          Case{5.4, 3, "3 px soft"}, Case{8, 0, "1 px soft"}}) {
        SCOPED_TRACE(c.knob);
        dragTo(p->healEdge, c.knob);
        EXPECT_EQ(defaultsFile().value("healFeather", nlohmann::json()), nlohmann::json(c.stored));
        EXPECT_EQ(p->healReadout->text().toStdString(), c.readout);
        EXPECT_EQ(readoutInvisible(p->healReadout), c.stored == 0);
        // The inspector binds the same key.
        EXPECT_TRUE(until([&] { return inspectorBrush()->hardnessValue->text() == p->healReadout->text(); }));
        EXPECT_EQ(inspectorBrush()->hardness->value(), 8.0 - static_cast<double>(c.stored));
    }
}

TEST_F(EditingPaneTest, AHardEdgeHidesTheReadoutButKeepsItsPlace) {
    EditingPane* p = open();
    auto place = [&] { return std::pair(p->healReadout->geometry(), p->healEdge->geometry()); };
    dragTo(p->healEdge, 0);
    ASSERT_FALSE(readoutInvisible(p->healReadout));
    const auto soft = place();
    dragTo(p->healEdge, 8);
    EXPECT_TRUE(readoutInvisible(p->healReadout));
    EXPECT_EQ(place(), soft);
}

TEST_F(EditingPaneTest, WritesMadeElsewhereShowInThePane) {
    EditingPane* p = open();
    // The inspector's hardness slider, the bracket keys and an engine's
    // setting written by another window.
    store->set("healFeather", std::int64_t{5});
    store->set("rehealLongMarks", false);
    EXPECT_TRUE(until([&] { return p->healReadout->text() == "5 px soft"; }));
    EXPECT_EQ(p->healEdge->value(), 3.0);
    EXPECT_FALSE(p->reheal->isChecked());
    s->secondPass = false;
    turn();
    EXPECT_FALSE(p->secondPass->isChecked());
}

TEST_F(EditingPaneTest, Screenshots) {
    EditingPane* p = open();
    shoot(p, "editing");
}

}  // namespace
