// The palettes by name and the store that follows the setting.

#include "LogCapture.h"
#include "app/state/UIHooks.h"
#include "platform/UserDefaults.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using derodedo::testing::eventDeadlineMs;

using namespace derodedo;
using derodedo::testing::LogCapture;

namespace {

// Checks the palettes by name and by field, then follows the chromeStyle setting to the places
// that use it. Two routes are covered: the convenience colours answer from the setting at once,
// while the store, the application's palette and chromed windows change when refresh() is called.
// Stored holds a setting for the length of a test. The store outlives the tests and keeps its last
// palette, so tests that look at it refresh after writing the setting, directly or through the
// hook. rgb() builds the expected colours, which are compared for equality, without a tolerance.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

// Sets the style for a scope. The destructor also runs when an ASSERT leaves the test early, so
// the setting doesn't leak into the next one. It removes the value and doesn't put back an earlier
// one, so these can't be nested.
struct Stored {
    explicit Stored(const char* style) {
        // Null means no setting at all, which is a different case from storing an empty string.
        if (style)
            UserDefaults::standard().set("chromeStyle", style);
        else
            UserDefaults::standard().remove("chromeStyle");
    }
    ~Stored() { UserDefaults::standard().remove("chromeStyle"); }
};

}  // namespace

TEST(PaletteTest, TheSettingNamesAPaletteByItsExactSpelling) {
    struct Case {
        // nullopt stands for a setting that was never stored, apart from the empty string, which
        // has its own row.
        std::optional<std::string> stored;
        Palette expected;
    };
    // Names match by case and in full: "Redozoze", "Daylight" and the unknown "ember" all fall
    // back to safelight, as does having no setting.
    const Case cases[] = {
        {std::nullopt, Theme::safelight()},     {"studio", Theme::studio()},
        {"redozoze", Theme::redozoze()},        {"safelight", Theme::safelight()},
        {"ember", Theme::safelight()},          {"daylight", Theme::daylight()},
        {"instrument", Theme::instrument()},    {"Redozoze", Theme::safelight()},
        {"", Theme::safelight()},               {"Daylight", Theme::safelight()},
    };
    for (const auto& c : cases) EXPECT_EQ(Theme::named(c.stored), c.expected) << c.stored.value_or("(none)");
    // The palettes are told apart at all.
    EXPECT_NE(Theme::safelight(), Theme::instrument());
}

TEST(PaletteTest, FieldsAsTheTableGivesThem) {
    struct Case {
        const char* name;
        Palette palette;
        QColor panel, text, accent, onAccent, buttonFill;
        ColorScheme scheme;
    };
    // The numbers are written out here and not read from Theme, so a changed colour in a palette
    // fails until this table is changed with it.
    const Case cases[] = {
        {"redozoze", Theme::redozoze(), rgb(0.169, 0.153, 0.141), rgb(0.855, 0.824, 0.761), rgb(0.761, 0.627, 0.396),
         rgb(0.957, 0.918, 0.839), rgb(0.212, 0.188, 0.157), ColorScheme::dark},
        {"studio", Theme::studio(), rgb(0.196, 0.196, 0.196), rgb(0.839, 0.839, 0.839), rgb(0.290, 0.565, 0.851),
         rgb(1, 1, 1), rgb(0.247, 0.247, 0.247), ColorScheme::dark},
        {"instrument", Theme::instrument(), rgb(0.149, 0.157, 0.169), rgb(0.851, 0.863, 0.878),
         rgb(0.682, 0.714, 0.749), rgb(0.090, 0.094, 0.102), rgb(0.192, 0.204, 0.224), ColorScheme::dark},
        {"daylight", Theme::daylight(), rgb(0.953, 0.949, 0.941), rgb(0.129, 0.133, 0.141), rgb(0.706, 0.298, 0.020),
         rgb(1, 1, 1), rgb(0.878, 0.875, 0.867), ColorScheme::light},
        {"safelight", Theme::safelight(), rgb(0.149, 0.157, 0.169), rgb(0.851, 0.863, 0.878),
         rgb(0.898, 0.412, 0.035), rgb(1.0, 0.953, 0.910), rgb(0.192, 0.204, 0.224), ColorScheme::dark},
    };
    for (const auto& c : cases) {
        // Adds the palette's name to a failure, since the comparisons below read the same for
        // every row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.palette.panel, c.panel);
        EXPECT_EQ(c.palette.text, c.text);
        EXPECT_EQ(c.palette.accent, c.accent);
        EXPECT_EQ(c.palette.onAccent, c.onAccent);
        EXPECT_EQ(c.palette.buttonFill, c.buttonFill);
        EXPECT_EQ(c.palette.scheme, c.scheme);
    }
    EXPECT_EQ(Theme::safelight().accent, Theme::brand());
    // Instrument and safelight share every neutral.
    const Palette i = Theme::instrument(), s = Theme::safelight();
    // Compared as one tuple. accent and onAccent are left out because those are where the two
    // palettes differ.
    EXPECT_EQ(std::tie(i.panel, i.panelDeep, i.well, i.hairline, i.text, i.secondary, i.mark, i.buttonFill),
              std::tie(s.panel, s.panelDeep, s.well, s.hairline, s.text, s.secondary, s.mark, s.buttonFill));
}

TEST(PaletteTest, ConvenienceColoursReadTheSettingEachTime) {
    Stored studio("studio");
    EXPECT_EQ(Theme::brass(), rgb(0.290, 0.565, 0.851));
    // No refresh() follows, yet the next reads have to give daylight: these functions may not keep
    // a palette from an earlier call.
    UserDefaults::standard().set("chromeStyle", "daylight");
    EXPECT_EQ(Theme::panel(), rgb(0.953, 0.949, 0.941));
    EXPECT_EQ(Theme::secondary(), rgb(0.310, 0.318, 0.333));
}

TEST(PaletteTest, TextStylesResolveInTheWidgetsPalette) {
    Stored daylight("daylight");
    // Done before the window gets its chrome, so that the label below resolves in daylight.
    ThemeStore::shared().refresh();
    QWidget window;
    derodedoChrome(&window);
    auto* label = new QLabel("Dim", &window);
    setTextStyle(label, TextStyle::caption, TextTone::dim);
    // The label itself is set in the dim tone, but bodyText() still answers with the palette's
    // full text colour: it asks which palette the widget is in, not how the label is styled.
    EXPECT_EQ(bodyText(label), rgb(0.129, 0.133, 0.141));
    EXPECT_EQ(dimText(label), rgb(0.310, 0.318, 0.333));
    // setTextStyle() writes the resolved colour into the label's own palette, where QLabel takes
    // its text colour from.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), rgb(0.310, 0.318, 0.333));
    // The size has to be set in pixels: QFont::pixelSize() gives -1 for a font sized in points.
    EXPECT_EQ(label->font().pixelSize(), 10);
    // Outside any chrome: safelight, whatever the setting says.
    QLabel loose("Loose");
    EXPECT_EQ(bodyText(&loose), Theme::safelight().text);
}

TEST(PaletteTest, RefreshPublishesEvenTheSamePaletteAndSwitchesTheAppearance) {
    // Opened before the first refresh, so that the lines for both switches land in it.
    LogCapture log;
    Stored redozoze("redozoze");
    ThemeStore& store = ThemeStore::shared();
    QSignalSpy spy(&store, &ThemeStore::paletteChanged);
    store.refresh();
    EXPECT_EQ(store.palette(), Theme::redozoze());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightnessF(), 0.5);
    store.refresh();
    // One signal per refresh, though the second changed nothing. The spy is read before the switch
    // to daylight, which would add a third.
    EXPECT_EQ(spy.count(), 2);

    UserDefaults::standard().set("chromeStyle", "daylight");
    store.refresh();
    EXPECT_EQ(store.palette(), Theme::daylight());
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightnessF(), 0.5);
    // Each switch is logged once it has reached the windows, on a timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains("palette light app=Light windows="); }, eventDeadlineMs))
        << log.text();
    // The dark switch came first but can be looked for last, since the check only asks whether the
    // text is in the log.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains("palette dark app="); }, eventDeadlineMs)) << log.text();
}

TEST(PaletteTest, ChromedWindowsFollowAChangeOfThemeInPlace) {
    Stored safelight("safelight");
    ThemeStore::shared().refresh();
    QWidget window;
    derodedoChrome(&window);
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::safelight().panel);
    EXPECT_EQ(window.palette().color(QPalette::Highlight), Theme::safelight().accent);
    // Makes Qt fill the widget with its Window colour before it paints, which is how the panel
    // colour gets on screen.
    EXPECT_TRUE(window.autoFillBackground());
    UserDefaults::standard().set("chromeStyle", "daylight");
    ThemeStore::shared().refresh();
    // The same window, with no second call to derodedoChrome(): the refresh alone has to recolour
    // it.
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::daylight().panel);
    EXPECT_EQ(paletteOf(&window), Theme::daylight());
    // A separate window over it wears its own chrome or none.
    QWidget sheet(&window, Qt::Dialog);
    // The sheet has the daylight window as its parent, but Qt::Dialog makes it a window of its
    // own, and the search for a chrome stops there. With none of its own it gets safelight.
    EXPECT_EQ(paletteOf(&sheet), Theme::safelight());
}

TEST(PaletteTest, TheStatesThemeHookRefreshesTheStore) {
    UIHooks hooks;
    setThemeHook(hooks);
    // An ASSERT, because the hook is called below and has to be set by then.
    ASSERT_TRUE(hooks.refreshTheme);
    Stored instrument("instrument");
    // The setting was stored after the hook was installed, so the hook has to read it when called,
    // not when set.
    hooks.refreshTheme();
    EXPECT_EQ(ThemeStore::shared().palette(), Theme::instrument());
}
