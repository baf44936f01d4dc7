// Buttons, checkboxes and pop-ups in the palette's looks, on real widgets:
// which look a widget takes, how it answers keys and clicks, and what it
// draws in each state (read back from the rendered pixels).

#include "platform/UserDefaults.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace derodedo;

namespace {

// Puts buttons, checkboxes and a combo box through the theme's style functions and reads the
// outcome back as voices, check states and grabbed pixels. The fixture stores the studio style and
// refreshes the shared ThemeStore before a test body runs, because the expected colours are taken
// from Theme::studio(). The pixel tests put the chrome on a window, add the control, set its
// state, then compare one sampled pixel with a palette colour or a blend from mix(). distance()
// allows a few steps of rounding in that comparison. TearDown clears the setting but leaves the
// store as it is, so a later test that depends on the palette has to refresh for itself.
class ControlStylesTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::standard().set("chromeStyle", "studio");
        // Comes after the write: refresh() takes up the stored setting, so the other order would
        // leave an earlier test's palette in the store.
        ThemeStore::shared().refresh();
    }
    void TearDown() override { UserDefaults::standard().remove("chromeStyle"); }
};

// Channel distance between two colours.
int distance(QColor a, QColor b) {
    // The largest channel difference, not the sum, so a tolerance bounds each channel by itself:
    // (10, 20, 30) against (12, 20, 27) gives 3. Alpha is not compared.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// What a painter gives for `top` drawn at `opacity` over an opaque `under`. The weights add up to
// 1, so opacity 1 returns `top` and 0 returns `under`.
QColor mix(QColor top, QColor under, double opacity) {
    return QColor::fromRgbF(float(top.redF() * opacity + under.redF() * (1 - opacity)),
                            float(top.greenF() * opacity + under.greenF() * (1 - opacity)),
                            float(top.blueF() * opacity + under.blueF() * (1 - opacity)));
}

// The colour drawn at the face of a button away from its label and border.
QColor face(QPushButton& b) { return b.grab().toImage().pixelColor(5, b.height() / 2); }

}  // namespace

TEST_F(ControlStylesTest, ButtonsTakeTheirOpacityFromTheirState) {
    const Palette pal = Theme::studio();
    struct Case {
        ButtonVoice voice;
        bool pressed, enabled;
        double opacity;
    };
    // Pressed and disabled together give 0.4, the same as disabled alone: the disabled state wins.
    // Only the pressed opacity differs between the voices, 0.7 for standard and 0.75 for primary.
    const Case cases[] = {
        {ButtonVoice::standard, false, true, 1.0}, {ButtonVoice::standard, true, true, 0.7},
        {ButtonVoice::standard, false, false, 0.4}, {ButtonVoice::standard, true, false, 0.4},
        {ButtonVoice::primary, false, true, 1.0},  {ButtonVoice::primary, true, true, 0.75},
        {ButtonVoice::primary, false, false, 0.4}, {ButtonVoice::primary, true, false, 0.4},
    };
    for (const auto& c : cases) {
        QWidget window;
        derodedoChrome(&window);
        auto* b = new QPushButton("Export", &window);
        b->setFixedWidth(140);
        setButtonVoice(b, c.voice);
        // Sets the pressed look directly, with no mouse event and so no click.
        b->setDown(c.pressed);
        b->setEnabled(c.enabled);
        window.resize(160, 40);
        const QColor fill = c.voice == ButtonVoice::primary ? pal.accent : pal.buttonFill;
        const QColor seen = face(*b);
        // The panel is expected to show through the fill. For a pressed primary button the red
        // channel is 0.75 × 0.290 + 0.25 × 0.196 = 0.2665, about 68 of 255.
        EXPECT_LE(distance(seen, mix(fill, pal.panel, c.opacity)), 2)
            << int(c.voice) << " pressed " << c.pressed << " enabled " << c.enabled << " saw " << seen.name().toStdString();
    }
}

TEST_F(ControlStylesTest, TheChromeGivesButtonsTheirLookUnlessToldOtherwise) {
    QWidget sheet;
    derodedoChrome(&sheet);
    // Added after the chrome and given no voice, so the standard voice expected below shows that
    // the chrome reaches children that come later.
    auto* plain = new QPushButton("Cancel", &sheet);
    auto* main = new QPushButton("Export", &sheet);
    setButtonVoice(main, ButtonVoice::primary);
    auto* own = new QPushButton("Own", &sheet);
    setButtonVoice(own, ButtonVoice::own);
    EXPECT_EQ(buttonVoiceOf(plain), ButtonVoice::standard);
    EXPECT_EQ(buttonVoiceOf(main), ButtonVoice::primary);
    EXPECT_EQ(buttonVoiceOf(own), ButtonVoice::own);
    EXPECT_GE(plain->sizeHint().height(), 22 + 4);  // at least 22 high, with room for the ring

    QWidget content;
    // With false, buttons keep their own look unless a voice is set on them, as `named` has.
    derodedoChrome(&content, false);
    auto* keeps = new QPushButton("Detect", &content);
    auto* named = new QPushButton("Repair", &content);
    setButtonVoice(named, ButtonVoice::primary);
    EXPECT_EQ(buttonVoiceOf(keeps), ButtonVoice::own);
    EXPECT_EQ(buttonVoiceOf(named), ButtonVoice::primary);
    // The checkbox look comes with every chrome.
    auto* box = new QCheckBox("Auto", &content);
    EXPECT_TRUE(checkboxVoiceOf(box));

    // No parent and so no chrome: the look has to be asked for on the box itself.
    QCheckBox loose("Loose");
    EXPECT_FALSE(checkboxVoiceOf(&loose));
    useRedozozeCheckbox(&loose);
    EXPECT_TRUE(checkboxVoiceOf(&loose));
}

TEST_F(ControlStylesTest, ACheckboxFlipsOnSpaceReturnAndAClickAnywhereOnItsRow) {
    QDialog dialog;
    derodedoChrome(&dialog);
    auto* layout = new QVBoxLayout(&dialog);
    auto* box = new QCheckBox("Keep originals beside the repairs", &dialog);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    layout->addWidget(box);
    layout->addWidget(ok);
    int accepted = 0;
    QObject::connect(&dialog, &QDialog::accepted, [&] { ++accepted; });
    dialog.show();
    box->setFocus();

    // The box starts off, and each key has to turn it the other way: on, off, on. A key that is
    // ignored or counted twice therefore fails its own check.
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_TRUE(box->isChecked());
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(box->isChecked());
    // Key_Enter is the keypad's key, a separate code from Key_Return, so it needs its own check.
    QTest::keyClick(box, Qt::Key_Enter);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(accepted, 0);  // Return was the checkbox's, not the dialog's

    // The far end of the label answers too.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 3, box->height() / 2));
    EXPECT_FALSE(box->isChecked());

    box->setEnabled(false);
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The box is off by now, so a flip by the disabled box would show as checked.
    QApplication::sendEvent(box, &ret);
    EXPECT_FALSE(box->isChecked());
}

TEST_F(ControlStylesTest, ACheckboxDrawsTheAccentWhenOnAndAFortyPercentVeilWhenDisabled) {
    const Palette pal = Theme::studio();
    QWidget window;
    derodedoChrome(&window);
    auto* box = new QCheckBox("Auto", &window);
    // There is no layout here, so the box has to be brought to its size hint by hand before a
    // pixel is picked by its height.
    box->adjustSize();
    window.resize(100, 30);
    // Grabs afresh at each call, so one lambda reads the off, on and disabled states in turn.
    auto boxColour = [&] {
        // Inside the box, off its centre where the check mark lies.
        const QImage img = box->grab().toImage();
        return img.pixelColor(3, box->height() / 2 - 2);
    };
    EXPECT_LE(distance(boxColour(), pal.buttonFill), 3);
    box->setChecked(true);
    EXPECT_LE(distance(boxColour(), pal.accent), 3);
    box->setEnabled(false);
    // Still checked, so the veil lies over the accent: in blue 0.4 × 0.851 + 0.6 × 0.196 = 0.458,
    // about 117 of 255.
    EXPECT_LE(distance(boxColour(), mix(pal.accent, pal.panel, 0.4)), 3);
}

TEST_F(ControlStylesTest, ReturnActivatesRunsTheActionAndStopsThere) {
    QDialog dialog;
    auto* field = new QLineEdit(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    (new QVBoxLayout(&dialog))->addWidget(field);
    dialog.layout()->addWidget(ok);
    int runs = 0, accepted = 0;
    // The field stands in a plain dialog without chrome, so the action can't depend on one.
    returnActivates(field, [&] { ++runs; });
    QObject::connect(&dialog, &QDialog::accepted, [&] { ++accepted; });
    dialog.show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(accepted, 0);
}

TEST_F(ControlStylesTest, APopUpWearsItsBadgeAtTheTrailingEnd) {
    const Palette pal = Theme::studio();
    QWidget window;
    derodedoChrome(&window);
    auto* popup = new QComboBox(&window);
    popup->addItems({"TIFF", "JPEG", "PNG"});
    classicPopUp(popup);
    // Fixed keeps a layout from stretching the pop-up beyond its size hint.
    EXPECT_EQ(popup->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    popup->adjustSize();
    window.resize(200, 40);
    window.show();
    window.activateWindow();
    // The pixels are read only once the window is active; if that never comes, the test ends here
    // instead of comparing colours.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QImage img = popup->grab().toImage();
    // Between the badge's edge (3 in) and its chevron.
    const QColor seen = img.pixelColor(popup->width() - 3 - 3, popup->height() / 2 + 6);
    EXPECT_LE(distance(seen, pal.accent), 3) << seen.name().toStdString();
}
