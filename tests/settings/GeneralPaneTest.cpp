// The General pane beside the real main window: what it shows with nothing
// stored, each control storing its key at once (read back from the file the
// next launch reads) and the application following, and the two
// full-screen keys followed when written elsewhere.

#include "PaneInput.h"
#include "SettingsFixture.h"
#include "settings/GeneralPane.h"
#include "settings/Panes.h"
#include "settings/Stepper.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/FillScreen.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::settings;
using derodedo::testing::SettingsWindowTest;

namespace {

// Drives a live General pane with real clicks and key presses, then compares up to three places:
// the pane's widgets, the state and the settings file as parsed from disk. A test gets its pane
// from general() and acts through tick, pick or click, which turn the event loop before anything
// is checked. The state and the theme read different stores, so SetUp installs a hook that carries
// the palette from one to the other, and TearDown removes what the hook left behind.
class GeneralPaneTest : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        // The application's store is the one its theme reads; here the state
        // has its own, so the theme is told what the state stored.
        s->ui().refreshTheme = [this] {
            // With no palette stored, safelight is written, so the theme does not keep an earlier
            // choice. The write precedes the refresh because the refresh reads this store.
            UserDefaults::standard().set("chromeStyle", store->text("chromeStyle").value_or("safelight"));
            ThemeStore::shared().refresh();
        };
    }
    void TearDown() override {
        // This store and the theme are shared by the whole process, so a palette left here would
        // reach later tests. The key goes first and the refresh then picks up its absence.
        UserDefaults::standard().remove("chromeStyle");
        ThemeStore::shared().refresh();
        SettingsWindowTest::TearDown();
    }
    // The fixture owns the pane, and a second call destroys the first one, so pointers from an
    // earlier call go stale. A pane of the wrong type records a failure and returns null.
    GeneralPane* general() {
        auto* p = qobject_cast<GeneralPane*>(showPane(makeGeneralPane));
        EXPECT_NE(p, nullptr);
        return p;
    }
    void tick(QCheckBox* box) {
        derodedo::testing::tickBox(box);
        turn();
    }
    // The loop is turned twice, once after the list opens so its rows can be clicked, and once
    // after the click so the choice takes effect.
    void pick(QComboBox* popUp, const QString& label) {
        derodedo::testing::pickChoice(popUp, label, [this] { turn(); });
    }
    // An entry without text keeps its place as an empty string, so the comparison also covers
    // where it stands.
    static QStringList choices(QComboBox* popUp) {
        QStringList out;
        for (int i = 0; i < popUp->count(); ++i) out << popUp->itemText(i);
        return out;
    }
};

}  // namespace

TEST_F(GeneralPaneTest, WithNothingStoredItShowsTheDefaults) {
    GeneralPane* p = general();
    EXPECT_EQ(p->palettePopUp->currentText(), "Safelight (Default)");
    EXPECT_EQ(choices(p->palettePopUp),
              (QStringList{"Safelight (Default)", "Neutral", "Ortho", "Redozoze", "", "Daylight (light interface)"}));
    EXPECT_LE(p->palettePopUp->width(), 280);
    EXPECT_FALSE(p->nonNativeBox->isChecked());
    EXPECT_FALSE(p->titleBarBox->isChecked());
    EXPECT_FALSE(p->titleBarBox->isEnabled());
    EXPECT_TRUE(p->restoreBox->isChecked());
    EXPECT_EQ(p->historyStepper->value(), 12);
    EXPECT_EQ(p->historyLabel->text(), "Remember 12 past sessions");
    EXPECT_TRUE(p->browserBox->isChecked());
    EXPECT_TRUE(p->warnBox->isChecked());
    // The full-screen caption speaks of this platform's keys.
    EXPECT_NE(byText<QLabel>(p, "Enter Full Screen (F11) then fills the display where the window is, so a second "
                                "display and switching windows work as usual. The menu bar appears when you point at "
                                "the top of the screen, and Exit Full Screen stays in the status line. Also in the "
                                "View menu."),
              nullptr);
}

TEST_F(GeneralPaneTest, EachBoxStoresItsKeyAtOnceAndTheStateFollows) {
    GeneralPane* p = general();
    tick(p->nonNativeBox);  // the title-bar box needs it on
    // stored is the value expected after one click, hence the opposite of the starting value:
    // restoreBox starts checked and must store false. An empty state means that only the file is
    // compared.
    struct Case {
        QCheckBox* box;
        const char* key;
        bool stored;
        std::function<bool()> state;
    };
    // Order matters. The first case clicks a box already turned on above, so it stores false and
    // disables the title-bar box; the loop must turn it on again before the second case.
    const Case cases[] = {
        {p->nonNativeBox, "fillScreenNonNative", false, {}},
        {p->titleBarBox, "fillScreenTitleBar", true, {}},
        {p->restoreBox, "restoreSessionOnLaunch", false, [&] { return s->restoreSessionOnLaunch.get(); }},
        {p->browserBox, "sessionBrowserAtLaunch", false, [&] { return s->sessionBrowserAtLaunch.get(); }},
        // The warning is on while the sheet is not suppressed.
        {p->warnBox, "suppressMissingSheet", true, [&] { return s->suppressMissingSheet.get(); }},
    };
    for (const Case& c : cases) {
        if (c.box == p->titleBarBox) tick(p->nonNativeBox);  // on again
        tick(c.box);
        // A key missing from the file reads as null, which equals neither true nor false, so an
        // unwritten setting fails here.
        EXPECT_EQ(defaultsFile()[c.key], c.stored) << c.key;
        if (c.state) {
            EXPECT_EQ(c.state(), c.stored) << c.key;
        }
    }
    // A second click must write false explicitly; a removed key would not pass.
    tick(p->warnBox);
    EXPECT_EQ(defaultsFile()["suppressMissingSheet"], false);
    EXPECT_FALSE(s->suppressMissingSheet.get());
}

TEST_F(GeneralPaneTest, ThePaletteReThemesTheWholeInterfaceAtOnce) {
    GeneralPane* p = general();
    derodedoChrome(pane.get());  // as inside the Settings window
    pick(p->palettePopUp, "Daylight (light interface)");
    EXPECT_EQ(defaultsFile()["chromeStyle"], "daylight");
    EXPECT_EQ(s->chromeStyle.get(), "daylight");
    EXPECT_EQ(window->content()->palette().color(QPalette::Window), Theme::daylight().panel);
    EXPECT_EQ(paletteOf(p->palettePopUp), Theme::daylight());
    EXPECT_EQ(p->palettePopUp->currentText(), "Daylight (light interface)");

    pick(p->palettePopUp, "Ortho");
    // The label and the stored value differ: Ortho is kept as studio.
    EXPECT_EQ(defaultsFile()["chromeStyle"], "studio");
    EXPECT_EQ(window->content()->palette().color(QPalette::Window), Theme::studio().panel);
}

TEST_F(GeneralPaneTest, APaletteItDoesNotOfferSelectsNothingAndStaysStored) {
    // Set before the pane is built, so the pane meets an unknown value while loading.
    s->chromeStyle = "ember";
    GeneralPane* p = general();
    EXPECT_EQ(p->palettePopUp->currentIndex(), -1);
    EXPECT_EQ(p->palettePopUp->currentText(), "");
    // Storing another setting must not write the empty selection over the palette.
    tick(p->restoreBox);
    EXPECT_EQ(defaultsFile()["chromeStyle"], "ember");
}

TEST_F(GeneralPaneTest, TheTitleBarBoxIsDisabledWhileNonNativeIsOffAndKeepsItsValue) {
    GeneralPane* p = general();
    tick(p->nonNativeBox);
    ASSERT_TRUE(p->titleBarBox->isEnabled());
    tick(p->titleBarBox);
    ASSERT_EQ(defaultsFile()["fillScreenTitleBar"], true);

    tick(p->nonNativeBox);
    EXPECT_FALSE(p->titleBarBox->isEnabled());
    EXPECT_TRUE(p->titleBarBox->isChecked());
    // Had the click got through, the box would be unchecked and the file would read false.
    tick(p->titleBarBox);  // disabled: nothing happens
    EXPECT_EQ(defaultsFile()["fillScreenTitleBar"], true);

    tick(p->nonNativeBox);
    EXPECT_TRUE(p->titleBarBox->isEnabled());
    EXPECT_TRUE(p->titleBarBox->isChecked());
}

// These writes bypass the pane's controls, so the widgets can be checked only after the loop has
// turned.
TEST_F(GeneralPaneTest, TheFullScreenKeysFollowWritesMadeElsewhere) {
    GeneralPane* p = general();
    // As the View menu's Use Non-Native Full Screen writes it.
    store->set(ui::FillScreen::nonNativeKey, true);
    turn();
    EXPECT_TRUE(p->nonNativeBox->isChecked());
    EXPECT_TRUE(p->titleBarBox->isEnabled());
    store->set(ui::FillScreen::titleBarKey, true);
    turn();
    EXPECT_TRUE(p->titleBarBox->isChecked());
    // And the state's own settings when set from elsewhere.
    s->sessionHistoryCount = 3;
    turn();
    EXPECT_EQ(p->historyLabel->text(), "Remember 3 past sessions");
}

TEST_F(GeneralPaneTest, TheHistoryStepperStopsAtItsEndsAndSpeaksInTheSingularAtOne) {
    GeneralPane* p = general();
    Stepper* stepper = p->historyStepper;
    auto press = [&](QToolButton* arrow, int times) {
        for (int i = 0; i < times; ++i) click(arrow);
    };
    struct Case {
        QToolButton* arrow;
        int times;
        std::int64_t count;
        const char* label;
    };
    // The cases run on from one another, starting at the default 12: 12 - 11 = 1, then 0, still 0,
    // then 2, and 2 + 25 stops at 20.
    for (const Case& c : {Case{stepper->downArrow(), 11, 1, "Remember 1 past session"},
                          Case{stepper->downArrow(), 1, 0, "Remember 0 past sessions"},
                          Case{stepper->downArrow(), 1, 0, "Remember 0 past sessions"},
                          Case{stepper->upArrow(), 2, 2, "Remember 2 past sessions"},
                          Case{stepper->upArrow(), 25, 20, "Remember 20 past sessions"}}) {
        press(c.arrow, c.times);
        EXPECT_EQ(s->sessionHistoryCount.get(), c.count);
        EXPECT_EQ(defaultsFile()["sessionHistoryCount"], c.count);
        EXPECT_EQ(p->historyLabel->text(), c.label);
    }
    EXPECT_FALSE(stepper->upArrow()->isEnabled());
    // The keys step too.
    stepper->setFocus();
    QTest::keyClick(stepper, Qt::Key_Down);
    turn();
    // One step down from the upper end, 20 - 1 = 19, which also enables the up arrow again.
    EXPECT_EQ(s->sessionHistoryCount.get(), 19);
    EXPECT_TRUE(stepper->upArrow()->isEnabled());
}
