// Translation of built texts with a table of the test's own: exact keys,
// templates by their literal length, numbered placeholders, values that
// are keys themselves, the table chosen by language, and alerts.

#include "app/shell/RuntimeL10n.h"

#include "app/state/Alerts.h"
#include "platform/UserDefaults.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace derodedo;
using namespace derodedo::shell;

TEST(RuntimeL10nTest, SplittingFormatKeys) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Quitting\u2026 saving repair %lld of %lld", {"Quitting\u2026 saving repair ", " of ", ""}},
        {"100% done", {"100% done"}},  // "%" before a space begins nothing
        {"%lld%%", {"", "%"}},
        {"Repairing %@\u2014one at a time", {"Repairing ", "\u2014one at a time"}},
        {"%1$@ and %2$@", {"", " and ", ""}},
        {"ends with %", {"ends with %"}},
        {"%x %@", {"%x ", ""}},
    };
    for (const auto& [key, pieces] : cases) EXPECT_EQ(Translator::splitTemplate(key), pieces) << key;
}

TEST(RuntimeL10nTest, TranslatesFinishedStrings) {
    Translator t({
        {"Repair canceled.", "Reparatur abgebrochen."},
        {"Quitting\u2026 saving repair %lld of %lld", "Beenden\u2026 Reparatur %lld von %lld"},
        {"Repairing %@", "Repariere %@"},
        {"Repairing %@\u2014one repair runs at a time.", "%@ wird repariert\u2014eine nach der anderen."},
        {"an image", "ein Bild"},
        {"%lld of %lld", "%2$lld \u2190 %1$lld, %3$@!"},
        {"Saved %@", "Gespeichert: %.2f"},
        {"100% done", "fertig"},
        {"%lld%%", "%lld %%"},
        {"Repairing %@ now", "Repariere %@ jetzt"},
    });
    const std::vector<std::pair<std::string, std::string>> cases = {
        // An exact key wins over a template that would also match.
        {"Repair canceled.", "Reparatur abgebrochen."},
        {"Quitting\u2026 saving repair 3 of 12", "Beenden\u2026 Reparatur 3 von 12"},
        // The longer template wins; an inserted value that is a key is translated.
        {"Repairing an image\u2014one repair runs at a time.", "ein Bild wird repariert\u2014eine nach der anderen."},
        {"Repairing a.tif now", "Repariere a.tif jetzt"},
        // Only a placeholder at the end: the value is the whole rest.
        {"Repairing roll 4.tif", "Repariere roll 4.tif"},
        // Numbered placeholders; a number past the values inserts nothing.
        {"3 of 12", "12 \u2190 3, !"},
        // A precision receives the captured text unchanged.
        {"Saved x.tif", "Gespeichert: x.tif"},
        // "%" followed by a space: an exact key only; no letter: never a template.
        {"100% done", "fertig"},
        {"7%", "7%"},
        {"Nothing like it", "Nothing like it"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(t.tr(in), out) << in;
}

// A translator's slip in a placeholder number inserts nothing there and
// never stops the text from showing.
TEST(RuntimeL10nTest, AMalformedPlaceholderInsertsNothing) {
    Translator t({
        {"Repairing %@", "%99999999999999999999999999$@ repariert"},
        {"Saved %@", "%0$@gespeichert %1$@"},
        {"%lld of %lld", "%18446744073709551616$lld|%2$lld"},
    });
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Repairing a.tif", " repariert"},
        {"Saved b.tif", "gespeichert b.tif"},
        {"3 of 12", "|12"},
    };
    for (const auto& [in, out] : cases) {
        std::string got;
        EXPECT_NO_THROW(got = t.tr(in)) << in;
        EXPECT_EQ(got, out) << in;
    }
}

TEST(RuntimeL10nTest, EnglishAndMissingTablesLeaveTextsAlone) {
    derodedo::testing::TempDir dir;
    {
        std::ofstream(dir / "de.json") << R"({"Open\u2026": "\u00d6ffnen\u2026"})";
        std::ofstream(dir / "fr.json") << R"({"Open": 3})";
    }
    const std::string folder = dir.path().string();
    EXPECT_TRUE(RuntimeL10n::tableFor({"en-GB", "de-DE"}, folder).empty());
    EXPECT_EQ(RuntimeL10n::tableFor({"de-DE", "en"}, folder).at("Open\u2026"), "\u00d6ffnen\u2026");
    EXPECT_EQ(RuntimeL10n::tableFor({"de"}, folder).size(), 1u);
    EXPECT_TRUE(RuntimeL10n::tableFor({"fr"}, folder).empty());  // not strings to strings
    EXPECT_TRUE(RuntimeL10n::tableFor({"it"}, folder).empty());
    EXPECT_TRUE(RuntimeL10n::tableFor({"../de"}, folder).empty());
    EXPECT_TRUE(RuntimeL10n::tableFor({}, folder).empty());
}

TEST(RuntimeL10nTest, AlertsAreTranslatedJustBeforeShowingAndHarvestedInDeveloperMode) {
    derodedo::testing::LogCapture log;
    RuntimeL10n::install(std::make_shared<Translator>(std::map<std::string, std::string>{
        {"Quit with unfinished work?", "Mit offener Arbeit beenden?"},
        {"Quit Anyway", "Trotzdem beenden"},
        {"Derodedo is still repairing %@.", "Derodedo repariert noch %@."},
    }));
    Alert a;
    a.message = "Derodedo is still repairing a.tif.";
    a.informativeText = "Two\nlines";
    a.buttons = {"Quit Anyway", "Keep Repairing", ""};
    RuntimeL10n::localizedForDisplay(a);
    EXPECT_EQ(a.message, "Derodedo repariert noch a.tif.");
    EXPECT_EQ(a.informativeText, "Two\nlines");
    EXPECT_EQ(a.buttons, (std::vector<std::string>{"Trotzdem beenden", "Keep Repairing", ""}));
    EXPECT_FALSE(log.contains("l10n seen:"));

    UserDefaults::standard().set("devDirectMode", true);
    RuntimeL10n::tr("Two\nlines");
    RuntimeL10n::tr("Two\nlines");
    RuntimeL10n::tr("42");
    UserDefaults::standard().remove("devDirectMode");
    EXPECT_EQ(log.count("l10n seen: Two\\nlines"), 1u);
    EXPECT_FALSE(log.contains("l10n seen: 42"));
    RuntimeL10n::install(nullptr);
    EXPECT_EQ(RuntimeL10n::tr("Quit Anyway"), "Quit Anyway");
}
