#include "app/state/Alerts.h"

#include <gtest/gtest.h>

using namespace derodedo;

TEST(AlertsTest, KeyGlyphsReadAsThisPlatformsKeyNames) {
    struct Case {
        std::string in, out;
    };
    for (const auto& c : {Case{"Open scans to begin (\u2318O)\u2014or drop files here",
                               "Open scans to begin (Ctrl+O)\u2014or drop files here"},
                          Case{"Settings (\u2318,).", "Settings (Ctrl+,)."},
                          Case{"Clone: \u2325-click the film", "Clone: Alt-click the film"},
                          Case{"\u21E7\u2318Z redoes", "Shift+Ctrl+Z redoes"}, Case{"trailing \u2318", "trailing Ctrl"},
                          Case{"\u2303-click", "Ctrl-click"},
                          Case{"no glyphs", "no glyphs"},
                          Case{"Show All in Finder", "Show All in your file manager"},
                          Case{"this only decides whether the Finder shows it.",
                               "this only decides whether your file manager shows it."},
                          Case{"paste into Finder's Go", "paste into your file manager's Go"},
                          Case{"It never leaves this Mac unless", "It never leaves this computer unless"},
                          Case{"This Mac keeps", "This computer keeps"},
                          Case{"PathFinder and this Macintosh stay", "PathFinder and this Macintosh stay"},
                          Case{"\u2318O, drag, Finder\u2014are", "Ctrl+O, drag, your file manager\u2014are"}})
        EXPECT_EQ(displayText(c.in), c.out);
}

TEST(AlertsTest, AScriptAnswersInOrderThenWithTheDefault) {
    ScriptedAlerts alerts;
    alerts.script.push_back({1, true, {}});
    std::vector<int> buttons;
    Alert a{"Detect everywhere?", "", {"Detect Everywhere", "Skip Examined Film", "Cancel"}, "Remember my choice", {}, {}};
    alerts.present(a, [&](const AlertAnswer& r) {
        buttons.push_back(r.button);
        EXPECT_TRUE(r.suppressed);
    });
    alerts.present(a, [&](const AlertAnswer& r) { buttons.push_back(r.button); });
    EXPECT_EQ(buttons, (std::vector<int>{1, 0}));
    EXPECT_EQ(alerts.shown.size(), 2u);
}
