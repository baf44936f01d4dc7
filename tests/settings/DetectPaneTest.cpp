// The Detect pane beside the real main window: each control stores its key,
// the sensitivity moves a never-detected image, and the second-look rows
// follow the model.

#include "SettingsFixture.h"

#include "detection/DetectionEngine.h"
#include "settings/DetectPane.h"
#include "settings/Panes.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ThemeStore.h"
#include "ui/inspector/InspectorView.h"
#include "ui/theme/AccentSlider.h"

#include <QLabel>

using namespace derodedo;
using namespace derodedo::testing;
using settings::DetectPane;
using settings::SecondLookModel;

namespace {

// Drives the Detect pane with synthetic clicks and presses, then checks each result in up to three
// places: the widget, the settings file read back from disk, and the application state behind the
// main window. The tests share one path: open() builds and lays out the pane, click() or pressAt()
// acts on it, and defaultsFile() or storedSensitivity() shows what was written. The slider runs
// opposite to the stored number, which is a threshold: further right stores less. Tests that need
// an image select it before opening the pane.
class DetectPaneTest : public SettingsWindowTest {
protected:
    // The default model is available and not switched off after crashes, so the second-look toggle
    // is shown and enabled unless a test passes something else.
    DetectPane* open(SecondLookModel model = {[] { return true; }, false}) {
        auto* p = dynamic_cast<DetectPane*>(
            showPane([&](const std::shared_ptr<AppState>& st, QWidget* parent) { return new DetectPane(st, parent, model); }));
        EXPECT_NE(p, nullptr);
        // As inside the Settings window: its chrome, and as tall as the
        // content needs at this width.
        derodedoChrome(p);
        // Measured after the chrome is applied, so any change it makes to the content's size is
        // counted.
        p->setFixedHeight(p->heightForWidth(p->width()));
        turn();
        return p;
    }
    // Presses and lets go at `x` across the slider (0 its left edge, 1 its right).
    void pressAt(AccentSlider* slider, double across) {
        // The last pixel is width - 1, so on a slider 201 pixels wide 0.25 lands on x = 50. Values
        // below 0 or above 1 give points beyond the ends.
        const QPoint at(static_cast<int>(std::lround(across * (slider->width() - 1))), slider->height() / 2);
        QTest::mousePress(slider, Qt::LeftButton, {}, at);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
        turn();
    }
    // A missing key reads as -1, which lies outside the slider's 0.05 to 0.95, so a press that
    // stored nothing cannot pass for a valid value.
    double storedSensitivity() { return defaultsFile().value("defaultSensitivity", -1.0); }
};

TEST_F(DetectPaneTest, AFreshInstallShowsTheDefaultsAndEveryToggleStoresOnlyItsKey) {
    DetectPane* p = open();
    struct Row {
        QCheckBox* box;
        const char* key;
        bool fresh;
    };
    const std::vector<Row> rows = {
        {p->detectOnSelect, "detectOnSelect", false}, {p->skipExamined, "detectSkipsExamined", false},
        {p->scannerLines, "removeScannerLines", false}, {p->midPass, "midPassDetect", true},
        {p->fine, "fineDetect", false},               {p->fineAuto, "fineAutoDetect", true},
        {p->fineToggle, "showFineToggle", false},     {p->verifier, "verifierEnabled", true},
    };
    EXPECT_DOUBLE_EQ(p->sensitivity->value(), 0.5);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(r.box->isChecked(), r.fresh);
        click(r.box);
        EXPECT_EQ(r.box->isChecked(), !r.fresh);
        const auto file = defaultsFile();
        // The fallback is JSON null, which equals neither true nor false, so a key that was never
        // written fails here even when false is expected.
        EXPECT_EQ(file.value(r.key, nlohmann::json()), nlohmann::json(!r.fresh));
        // Independent settings: the others keep their values.
        for (const Row& other : rows) {
            if (other.box == r.box) continue;
            EXPECT_EQ(other.box->isChecked(), other.fresh) << other.key;
        }
        // Back to the fresh value, because the inner loop of the next row expects it of this box.
        click(r.box);
        EXPECT_EQ(defaultsFile().value(r.key, nlohmann::json()), nlohmann::json(r.fresh));
    }
}

TEST_F(DetectPaneTest, TheSliderEndsStoreTheThresholdFloorAndNinetyFiveHundredths) {
    DetectPane* p = open();
    struct Case {
        double across;
        double stored;
    };
    // Right is "Maximum" sensitivity, the lowest threshold: the detector's
    // single-precision floor, widened.
    for (const Case& c : {Case{1.0, 0.05000000074505806}, Case{0.0, 0.95}, Case{1.5, 0.05000000074505806},
                          Case{-0.5, 0.95}}) {
        SCOPED_TRACE(c.across);
        pressAt(p->sensitivity, c.across);
        EXPECT_EQ(storedSensitivity(), c.stored);
        EXPECT_EQ(s->defaultSensitivity.get(), c.stored);
    }
}

TEST_F(DetectPaneTest, TheSliderMovesANeverDetectedImageUnlessTheSensitivityIsKept) {
    openAndSelect({writeScan("plain.tif")});
    // Only an image without a detection follows the slider; the next test covers the other kind.
    ASSERT_FALSE(s->current()->hasDetection.get());
    DetectPane* p = open();
    struct Case {
        bool sticky;
        double across;
    };
    for (const Case& c : {Case{true, 0.25}, Case{false, 0.75}, Case{false, 1.0}}) {
        SCOPED_TRACE(c.across);
        s->stickySensitivity = c.sticky;
        const double before = s->current()->threshold;
        pressAt(p->sensitivity, c.across);
        const double stored = storedSensitivity();
        // The press is placed across the full width while the knob travels a slightly shorter way,
        // hence the tolerance. At 0.25 the expected threshold is about 1 - (0.05 + 0.225) = 0.725,
        // at 0.75 about 0.275.
        EXPECT_NEAR(stored, 1 - (0.05 + c.across * (DetectionEngine::sensitivityCeiling - 0.05)), 0.02);
        if (c.sticky) {
            // The default is still stored when the sensitivity is kept; just the image stays as it
            // was.
            EXPECT_EQ(s->current()->threshold, before);
        } else {
            EXPECT_EQ(s->threshold.get(), stored);
            EXPECT_EQ(s->current()->threshold, stored);
        }
    }
}

TEST_F(DetectPaneTest, AnImageAlreadyDetectedKeepsItsOwnThreshold) {
    openAndSelect({writeScan("seen.tif")});
    s->runDetection();
    // Waits for the result as well as for the end of the run, since the detecting flag alone could
    // read false before the work begins.
    ASSERT_TRUE(until([&] { return !s->detecting.get() && s->current()->hasDetection.get(); }));
    const double own = s->current()->threshold;
    DetectPane* p = open();
    pressAt(p->sensitivity, 0.9);
    // Shows that the press did store a new default, without which the check below would prove
    // nothing.
    EXPECT_NE(storedSensitivity(), own);
    EXPECT_EQ(s->current()->threshold, own);
}

TEST_F(DetectPaneTest, TheFullResSwitchShowsTheCheckboxInTheInspector) {
    // Large enough for the full-resolution pass to apply.
    openAndSelect({writeScan("wide.tif", 4500, 24)});
    DetectPane* p = open();
    // This is the inspector's own checkbox in the main window, not the pane's box of the same
    // name. It starts hidden because showFineToggle is off on a fresh install.
    QCheckBox* fine = window->content()->inspector()->detect()->fine;
    EXPECT_FALSE(fine->isVisible());
    click(p->fineToggle);
    EXPECT_TRUE(until([&] { return fine->isVisible(); }));
    click(p->fineToggle);
    EXPECT_TRUE(until([&] { return !fine->isVisible(); }));
}

TEST_F(DetectPaneTest, TheSecondLookRowsFollowTheModel) {
    struct Case {
        const char* name;
        bool available;
        bool offAfterCrashes;
        bool noteShown;
        bool toggleShown;
        bool toggleEnabled;
    };
    // The toggle shows whenever a model is available, and the note needs both a model and the
    // crash flag. In the "no model" row the last value is never read, because a hidden toggle is
    // not clicked.
    for (const Case& c : {Case{"installed", true, false, false, true, true},
                          Case{"off after crashes", true, true, true, true, false},
                          Case{"no model", false, false, false, false, true},
                          Case{"no model, crashes counted", false, true, false, false, false}}) {
        SCOPED_TRACE(c.name);
        // The "installed" case leaves the setting on, so the stored value and the state are both
        // reset to give each case an unchecked box.
        store->set("verifierEnabled", false);
        s->verifierEnabled = false;
        DetectPane* p = open({[&] { return c.available; }, c.offAfterCrashes});
        EXPECT_EQ(p->offNote->isVisible(), c.noteShown);
        EXPECT_EQ(p->verifier->isVisible(), c.toggleShown);
        if (c.toggleShown) {
            EXPECT_EQ(p->verifier->isEnabled(), c.toggleEnabled);
            // Shows the stored value either way; a click on a disabled box changes nothing.
            EXPECT_FALSE(p->verifier->isChecked());
            click(p->verifier);
            EXPECT_EQ(p->verifier->isChecked(), c.toggleEnabled);
            // For the disabled box this expects the false written at the top of the loop, so the
            // ignored click must not have reached the file either.
            EXPECT_EQ(defaultsFile().value("verifierEnabled", nlohmann::json()), nlohmann::json(c.toggleEnabled));
        }
    }
}

TEST_F(DetectPaneTest, TheSecondLookTipNamesTheHotFoldersOwnSwitch) {
    DetectPane* p = open();
    const QString tip = p->verifier->toolTip();
    EXPECT_TRUE(tip.startsWith("A second model checks each large mark")) << tip.toStdString();
    EXPECT_TRUE(tip.endsWith("in Detect and Repair All; the Hot Folder has its own switch.")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("does not use it")) << tip.toStdString();
}

TEST_F(DetectPaneTest, TheOffNoteSpeaksOfThisComputer) {
    DetectPane* p = open({[] { return true; }, true});
    EXPECT_TRUE(p->offNote->text().startsWith("Off on this computer:")) << p->offNote->text().toStdString();
}

TEST_F(DetectPaneTest, Screenshots) {
    DetectPane* p = open();
    shoot(p, "detect");
}

}  // namespace
