/*
 * Checks displayText, which rewrites key glyphs, computer names and a file's place into this
 * platform's wording, and ScriptedAlerts, which answers alerts from a queue. The wording tests run
 * tables of input and expected output through one loop. EnvVar pins HOME and XDG_DATA_HOME for the
 * path test, since the expected place depends on both, and puts the old values back when it goes
 * out of scope.
 */
#include "app/state/Alerts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace derodedo;

namespace {

// Sets (or, given none, unsets) an environment variable for its lifetime.
class EnvVar {
public:
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // returned. old_ stays empty if the variable was not set, so the destructor can tell unset
    // from set to an empty string.
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Held as a bare pointer and read again in the destructor, so the name must outlive the
    // object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(AlertsTest, KeyGlyphsReadAsThisPlatformsKeyNames) {
    struct Case {
        std::string in, out;
    };
    // A glyph before a key joins it with a plus, one before a hyphen or at the end does not.
    // Glyphs keep their order, and an article before Finder goes with it, so "the Finder" gives
    // "your file manager".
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

TEST(AlertsTest, TheOriginalPlatformsNamesForTheComputerAndItsSystemReadAsThisOnes) {
    struct Case {
        std::string in, out;
    };
    // The rewrite of macOS depends on its phrase: "your macOS version" becomes "your system
    // version", but "the macOS default" becomes "the desktop's default".
    for (const auto& c : {
             Case{"Your scans stay on your Mac", "Your scans stay on your computer"},
             Case{"Your Mac keeps them", "Your computer keeps them"},
             Case{"the name of your Mac, so repeats", "the name of your computer, so repeats"},
             Case{"your macOS version, how much memory this Mac has",
                  "your system version, how much memory this computer has"},
             Case{"wherever you saved last (the macOS default).", "wherever you saved last (the desktop's default)."},
             // Only the whole words change.
             Case{"your Macintosh and macOS versions", "your Macintosh and macOS versions"},
         })
        EXPECT_EQ(displayText(c.in), c.out) << c.in;
}

TEST(AlertsTest, TheUsageFilesPlaceReadsAsWhereItIsHere) {
    struct Case {
        std::optional<std::string> dataHome;
        std::string place;
    };
    EnvVar home("HOME", "/home/ana");
    // /home/anabel begins with the characters of /home/ana but lies outside it, so the tilde may
    // replace HOME only at a path boundary. An unset data home falls back to .local/share under
    // HOME.
    for (const auto& c : {Case{std::nullopt, "~/.local/share/Derodedo/usage.json"},
                          Case{"/home/ana/data", "~/data/Derodedo/usage.json"},
                          Case{"/home/anabel", "/home/anabel/Derodedo/usage.json"},
                          Case{"/srv/shared", "/srv/shared/Derodedo/usage.json"}}) {
        EnvVar data("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(displayText("These numbers live on this Mac (Application Support \u25B8 Derodedo \u25B8 usage.json) "
                              "and show what the app has done for you."),
                  "These numbers live on this computer (" + c.place + ") and show what the app has done for you.");
        EXPECT_EQ(displayText("Delete ~/Library/Application Support/Derodedo/usage.json to start over."),
                  "Delete " + c.place + " to start over.");
    }
}

TEST(AlertsTest, AScriptAnswersInOrderThenWithTheDefault) {
    ScriptedAlerts alerts;
    // One answer for two alerts: the first takes button 1 with suppression on, the second finds
    // the queue empty and gets button 0.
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
