// The Hot Folder window's texts and rules as tables: the time left, the
// folder and waiting lines, the watched-folder summary, the locks of the
// setup column, the sensitivity readout, numbers in a German locale, the
// growth of the window and its key filter.

#include "ui/hotfolder/window/WindowTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace derodedo;
using namespace derodedo::ui::hotwindow;
using After = HotFolderEngine::AfterRepair;

namespace {

// The tests give literal values to free functions and compare the text, flag or rectangle that
// comes back; no window or running engine is involved. Locale, screen area and key events are
// passed in as arguments, so the results do not depend on the machine. In the tables a failing
// case is named by the value streamed after the check.
TEST(HotWindowTexts, TimeLeftRoundsMinutesHalfUpAndSplitsHours) {
    // Seconds are rounded to minutes before hours are split off: 3569 is 59.48 minutes and stays
    // 59, while 3570 is 59.5, becomes 60 and reads as 1 hr, never as 60 min. Anything below 60
    // seconds is caught before rounding, or 59 would become 1 min. Zero minutes after the hours
    // are left out, as for 7200.
    const std::pair<double, const char*> cases[] = {
        {0, "under a minute left"},       {59, "under a minute left"},    {60, "about 1 min left"},
        {89, "about 1 min left"},         {90, "about 2 min left"},       {3569, "about 59 min left"},
        {3570, "about 1 hr left"},        {5400, "about 1 hr 30 min left"}, {7200, "about 2 hr left"},
        {7260, "about 2 hr 1 min left"},
    };
    for (const auto& [s, want] : cases) EXPECT_EQ(timeLeft(s).toStdString(), want) << s;
}

TEST(HotWindowTexts, WaitingLineShowsAnEstimateOnlyWhenFinite) {
    // Neither value can be turned into whole minutes, so the estimate is dropped and the count
    // stays.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int waiting;
        std::optional<double> left;
        // No value means no line at all, which is what zero or a negative count gives.
        std::optional<std::string> want;
    } cases[] = {
        {0, 150.0, std::nullopt},
        {-1, std::nullopt, std::nullopt},
        {3, std::nullopt, "3 waiting"},
        {3, 150.0, "3 waiting \u00b7 about 3 min left"},
        {3, inf, "3 waiting"},
        {3, nan, "3 waiting"},
        {1, 10.0, "1 waiting \u00b7 under a minute left"},
    };
    for (const auto& c : cases) {
        auto got = waitingLine(c.waiting, c.left);
        // Presence is checked first and the text only when both exist, so a mismatch is reported
        // without reading an empty optional.
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.waiting;
        if (got && c.want) { EXPECT_EQ(got->toStdString(), *c.want); }
    }
}

TEST(HotWindowTexts, FolderLineNamesTheTarget) {
    using P = std::filesystem::path;
    // With overwrite on, the In folder is its own target and out is ignored. "/scans/In/" must
    // still read "In", although the last component of a path ending in a slash is empty in
    // std::filesystem.
    struct Case {
        Folder in, out;
        bool overwrite;
        std::string want;
    } cases[] = {
        {std::nullopt, P("/o"), false,
         "Pick a folder and every scan dropped into it is repaired and exported on its own."},
        {P("/scans/In"), std::nullopt, false, "In  \u2192  \u2014"},
        {P("/scans/In/"), P("/x/Out"), false, "In  \u2192  Out"},
        {P("/scans/In"), P("/x/Out"), true, "In  \u2192  In"},
        {P("/scans/In"), std::nullopt, true, "In  \u2192  In"},
    };
    for (const auto& c : cases) EXPECT_EQ(folderLine(c.in, c.out, c.overwrite).toStdString(), c.want) << c.want;
}

TEST(HotWindowTexts, WatchSummaryFoldsFilesOnlyEntriesAndCounts) {
    using L = std::vector<std::string>;
    // An entry ending in "/." is the folder's own files and folds into the folder's name, so "Roll
    // 1" and "Roll 1/." make one. Up to two folders are named by their last part, in sorted order;
    // three are only counted.
    struct Case {
        std::optional<L> list;
        std::string want;
    } cases[] = {
        {std::nullopt, "Watching every folder in In"},
        {L{}, "Only files directly in In"},
        {L{"Roll 1", "Roll 1/."}, "Roll 1"},
        {L{"B/Scans", "A"}, "A, Scans"},
        {L{"z", "y/.", "x"}, "3 folders"},
        {L{"a/b/c/."}, "c"},
    };
    for (const auto& c : cases) EXPECT_EQ(watchSummary(c.list).toStdString(), c.want) << c.want;
}

TEST(HotWindowTexts, SensitivityRoundsHalvesAwayFromZero) {
    // Sensitivity is the threshold turned round, (1 - t) x 100. 0.625 is exact in binary and gives
    // a true half, 37.5, which must become 38.
    const std::pair<float, int> cases[] = {{0.6f, 40}, {0.625f, 38}, {0.95f, 5}, {0.05f, 95}, {0.5f, 50}};
    for (const auto& [t, want] : cases) EXPECT_EQ(sensitivityPercent(t), want) << t;
}

TEST(HotWindowTexts, SuffixHelpCarriesTheExample) {
    // The suffix goes between the stem and the extension; an empty one leaves the name unchanged.
    EXPECT_TRUE(suffixTip("_cleaned").contains("E012.tif becomes E012_cleaned.tif."));
    EXPECT_TRUE(suffixTip("").contains("E012.tif becomes E012.tif."));
}

TEST(HotWindowTexts, ClipChoicesInOrder) {
    std::vector<double> values;
    for (const auto& o : clipOptions()) values.push_back(o.value);
    EXPECT_EQ(values, (std::vector<double>{0, 0.05, 0.1, 0.25, 0.5, 1.0}));
    // Relies on the order checked just above: index 2 is the value 0.1.
    EXPECT_EQ(clipOptions()[2].title, "0.10%\u2014common default");
}

TEST(HotWindowTexts, SetupLocksFollowWatchingTheOriginalsAndTheSecondLook) {
    SetupInputs idle;
    // Only the In folder is set; the other inputs keep their defaults, under which the controls
    // checked next are all open.
    idle.hasInput = true;
    const SetupEnables open = setupEnables(idle);
    EXPECT_TRUE(open.chooseFolders && open.afterChoice && open.saveQC && open.sensitivity && open.secondLook &&
                open.reviewLimit && open.picture && open.output && open.enlarge && open.suffix && open.resume);

    SetupInputs watching = idle;
    watching.running = true;
    const SetupEnables w = setupEnables(watching);
    // Joined with "or", so a single control left open while watching fails the check.
    EXPECT_FALSE(w.chooseFolders || w.afterChoice || w.removeEmptied || w.saveQC || w.sensitivity || w.secondLook ||
                 w.reviewHeavy || w.reviewLimit || w.picture || w.output || w.enlarge || w.suffix);
    EXPECT_TRUE(w.showQC);     // never locked
    EXPECT_TRUE(w.openQCLog);  // only the In folder decides
    EXPECT_TRUE(w.resume);     // only the originals decide

    struct Case {
        const char* what;
        SetupInputs in;
        // A pointer to member lets each row name the one flag it checks, whatever else its inputs
        // change.
        bool SetupEnables::*field;
        bool want;
    };
    // Copies the idle inputs and applies one change, so a case differs from the open state only in
    // what it names.
    auto with = [&](auto change) {
        SetupInputs i = idle;
        change(i);
        return i;
    };
    const Case cases[] = {
        {"no In locks the log", with([](SetupInputs& i) { i.hasInput = false; }), &SetupEnables::openQCLog, false},
        {"review off locks the limit", with([](SetupInputs& i) { i.reviewHeavy = false; }),
         &SetupEnables::reviewLimit, false},
        {"no model locks the second look", with([](SetupInputs& i) { i.verifierAvailable = false; }),
         &SetupEnables::secondLook, false},
        {"crashes lock the second look", with([](SetupInputs& i) { i.offAfterCrashes = true; }),
         &SetupEnables::secondLook, false},
        {"removing locks enlarge", with([](SetupInputs& i) { i.after = After::remove; }), &SetupEnables::enlarge,
         false},
        {"removing keeps the suffix", with([](SetupInputs& i) { i.after = After::remove; }), &SetupEnables::suffix,
         true},
        {"overwriting locks the suffix", with([](SetupInputs& i) { i.after = After::replace; }),
         &SetupEnables::suffix, false},
        {"overwriting locks resume", with([](SetupInputs& i) { i.after = After::replace; }), &SetupEnables::resume,
         false},
        {"resume shows on while kept", with([](SetupInputs& i) { i.resumeOnLaunch = true; }),
         &SetupEnables::resumeShowsOn, true},
        {"resume shows off while removing",
         with([](SetupInputs& i) {
             // The stored wish stays true while the originals are being removed; only what the box
             // shows turns off.
             i.resumeOnLaunch = true;
             i.after = After::remove;
         }),
         &SetupEnables::resumeShowsOn, false},
    };
    for (const auto& c : cases) EXPECT_EQ(setupEnables(c.in).*c.field, c.want) << c.what;
}

TEST(HotWindowTexts, NumbersInTheUsersLocale) {
    const QLocale de(QLocale::German, QLocale::Germany), en(QLocale::English, QLocale::UnitedStates);
    // At most two decimals are shown and trailing zeros are dropped: 0.125 becomes 0.13, and 300
    // stays 300. The separator comes from the locale.
    const std::tuple<double, const QLocale*, const char*> shown[] = {
        {1.5, &de, "1,5"}, {1.5, &en, "1.5"}, {300, &de, "300"}, {0.125, &en, "0.13"},
        {8, &en, "8"},     {2.25, &de, "2,25"}, {0.1, &de, "0,1"},
    };
    for (const auto& [v, loc, want] : shown) EXPECT_EQ(formatNumber(v, *loc).toStdString(), want) << want;
    EXPECT_EQ(readNumber("2,25", de), 2.25);
    // Spaces around the number are ignored.
    EXPECT_EQ(readNumber(" 40 ", en), 40.0);
    EXPECT_FALSE(readNumber("abc", en));
    EXPECT_FALSE(readNumber("", de));
    // A word for infinity is refused like any other text, so no setting can become infinite.
    EXPECT_FALSE(readNumber("inf", en));
}

// The arguments are the shortfall, the screen's height and the window's height. The result is the
// smaller of shortfall + 2 and the room left: 302 against 200 gives 200, and 302 against 500 gives
// 302.
TEST(HotWindowTexts, GrowthTakesTheShortfallWithinTheScreen) {
    // 300 short on a screen 200 taller than the window: all of it.
    EXPECT_EQ(growth(300, 1160, 960), 200);
    // With 500 to spare: the shortfall and 2.
    EXPECT_EQ(growth(300, 1460, 960), 302);
    // A window already taller than the screen does not grow.
    EXPECT_LE(growth(300, 900, 960), 0);

    // QRect's bottom is inclusive, 25 + 1400 - 1 = 1424. From y 100 a height of 1262 ends at 1361
    // and fits. From y 300 it would end at 1561, so the top moves to 1425 - 1262 = 163.
    const QRect avail(0, 25, 1920, 1400);  // y 25 … 1424
    // The top edge stays while the bottom fits.
    EXPECT_EQ(grownFrame(QRect(100, 100, 1320, 960), avail, 302), QRect(100, 100, 1320, 1262));
    // Otherwise the window moves up, never above the visible area.
    EXPECT_EQ(grownFrame(QRect(100, 300, 1320, 960), avail, 302), QRect(100, 163, 1320, 1262));
    // Growing by 440 gives 1400, exactly the visible height, so the top lands on 25.
    EXPECT_EQ(grownFrame(QRect(100, 300, 1320, 960), avail, 440), QRect(100, 25, 1320, 1400));
    // With no growth the frame comes back untouched, even though its top lies above the visible
    // area.
    EXPECT_EQ(grownFrame(QRect(1, 2, 3, 4), avail, 0), QRect(1, 2, 3, 4));
}

// By default the key has no characters, no command modifier and no focused field, so each case
// states only what matters to it.
KeyEvent key(std::uint16_t code, std::optional<std::string> chars = std::nullopt, bool command = false,
             KeyFocus focus = KeyFocus::none) {
    KeyEvent e;
    e.code = code;
    e.characters = std::move(chars);
    e.modifiers.command = command;
    e.focus = focus;
    return e;
}

TEST(HotWindowTexts, KeyFilter) {
    // Focus in a text field is decided first: key 51 types there but removes the selected rows
    // elsewhere. Code 0 serves both for "a" and for an unknown key, so the characters tell them
    // apart. With command held, "w" and "W" both pass, while "s", "o" or no characters at all are
    // consumed.
    struct Case {
        const char* what;
        KeyEvent e;
        KeyVerdict want;
    } cases[] = {
        {"Delete in a field types", key(51, std::nullopt, false, KeyFocus::text), KeyVerdict::pass},
        {"a letter in a field types", key(0, "a", false, KeyFocus::text), KeyVerdict::pass},
        {"Ctrl+S in a field passes", key(1, "s", true, KeyFocus::text), KeyVerdict::pass},
        {"Backspace removes", key(51), KeyVerdict::removeSelected},
        {"Delete removes", key(117), KeyVerdict::removeSelected},
        {"Ctrl+Delete removes", key(117, std::nullopt, true), KeyVerdict::removeSelected},
        {"Return", key(36), KeyVerdict::pass},
        {"Tab", key(48), KeyVerdict::pass},
        {"Space", key(49, " "), KeyVerdict::pass},
        {"Escape", key(53), KeyVerdict::pass},
        {"Enter", key(76), KeyVerdict::pass},
        {"Home", key(115), KeyVerdict::pass},
        {"PgUp", key(116), KeyVerdict::pass},
        {"End", key(119), KeyVerdict::pass},
        {"PgDn", key(121), KeyVerdict::pass},
        {"Ctrl+Down", key(125, std::nullopt, true), KeyVerdict::pass},
        {"Left", key(123), KeyVerdict::pass},
        {"a plain letter", key(0, "a"), KeyVerdict::consume},
        {"a digit", key(18, "1"), KeyVerdict::consume},
        {"F5 (unknown key)", key(0), KeyVerdict::consume},
        {"Ctrl+W", key(13, "w", true), KeyVerdict::pass},
        {"Ctrl+Shift+W", key(13, "W", true), KeyVerdict::pass},
        {"Ctrl+Q", key(12, "q", true), KeyVerdict::pass},
        {"Ctrl+`", key(50, "`", true), KeyVerdict::pass},
        {"Ctrl+,", key(43, ",", true), KeyVerdict::pass},
        {"Ctrl+.", key(47, ".", true), KeyVerdict::pass},
        {"Ctrl+A", key(0, "a", true), KeyVerdict::pass},
        {"Ctrl+S", key(1, "s", true), KeyVerdict::consume},
        {"Ctrl+O", key(31, "o", true), KeyVerdict::consume},
        {"Ctrl with no characters", key(0, std::nullopt, true), KeyVerdict::consume},
    };
    for (const auto& c : cases) EXPECT_EQ(keyVerdict(c.e), c.want) << c.what;
}

}  // namespace
