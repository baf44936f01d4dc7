// The inspector's hot-folder lines over a real engine: the folder line, the
// start and window buttons, the status line's look, the chips and the
// skipped chip's per-image notes.

#include "HotFolderRig.h"

#include "ui/inspector/InspectorLogic.h"

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

// Walks one engine through the set-up in the order a user would: nothing chosen, In only, In with
// overwriting, both folders. The view is a snapshot, so it is taken anew after each change.
TEST(HotFolderLinesTest, FolderLineButtonsAndStatus) {
    Rig rig;
    auto& hot = *rig.engine;
    auto v = hotFolderView(hot);
    EXPECT_TRUE(v.folderHint);
    EXPECT_EQ(v.folderLine, "Pick a folder and every scan dropped into it is repaired and exported on its own.");
    EXPECT_FALSE(v.startShown);
    EXPECT_EQ(v.windowTitle, "Set Up Hot Folder\u2026");
    EXPECT_FALSE(v.statusShown);  // idle and not watching

    hot.inputFolder = rig.in;
    v = hotFolderView(hot);
    // Only the folder's last name is shown, and a dash stands where no Out is chosen yet.
    EXPECT_EQ(v.folderLine, "In \u2192 \u2014");
    EXPECT_FALSE(v.startShown);
    EXPECT_EQ(v.windowTitle, "Hot Folder Window\u2026");
    hot.overwriteOriginals = true;  // the destination shown is In, yet no Out: no start
    v = hotFolderView(hot);
    EXPECT_EQ(v.folderLine, "In \u2192 In");
    EXPECT_FALSE(v.startShown);

    hot.outputFolder = rig.out;
    // Overwriting wins over a chosen Out: the line names Out only once the switch is off again.
    EXPECT_EQ(hotFolderView(hot).folderLine, "In \u2192 In");
    hot.overwriteOriginals = false;
    v = hotFolderView(hot);
    EXPECT_EQ(v.folderLine, "In \u2192 Out");
    EXPECT_TRUE(v.startShown);
    EXPECT_EQ(v.startTitle, "Start Watching");
    EXPECT_EQ(v.startIcon, "play.circle");

    // Status: hidden only when idle and not watching; red only while
    // watching with a folder missing.
    struct Case {
        bool running;
        const char* line;
        bool missing;
        bool shown, warning;
    } cases[] = {
        {false, "Idle", false, false, false},  {false, "Stopped after 3 images", false, true, false},
        {false, "Idle", true, false, false},   {true, "Idle", false, true, false},
        {true, "Watching", true, true, true},  {false, "Out folder missing", true, true, false},
    };
    // Each row sets all three inputs, so nothing carries over from the row before.
    for (const auto& c : cases) {
        // Only the flag is set; the engine is not started, so no watching interferes with the
        // table.
        hot.isRunning = c.running;
        hot.statusLine = std::string(c.line);
        hot.missingFolderLine = c.missing ? std::optional<std::string>("The Out folder is gone") : std::nullopt;
        v = hotFolderView(hot);
        EXPECT_EQ(v.statusShown, c.shown) << c.running << c.line << c.missing;
        EXPECT_EQ(v.statusWarning, c.warning) << c.running << c.line << c.missing;
    }
    hot.isRunning = true;
    EXPECT_EQ(hotFolderView(hot).startTitle, "Stop Watching");
    EXPECT_EQ(hotFolderView(hot).startIcon, "stop.circle");
    hot.isRunning = false;

    EXPECT_EQ(moveSectionTitle(false), "Move Hot Folder Below Tone");
    EXPECT_EQ(moveSectionTitle(true), "Move Hot Folder Above Tone");
}

// The lists are filled by hand, so the chips are tested without any file being processed.
TEST(HotFolderLinesTest, ChipsAndSkippedNotes) {
    Rig rig;
    auto& hot = *rig.engine;
    const auto a = rig.in / "a.tif", b = rig.in / "b.tif";
    auto v = hotFolderView(hot);
    EXPECT_FALSE(v.failedShown || v.reviewShown || v.skippedShown);
    hot.failedFiles = std::vector<std::filesystem::path>{a, b};
    // These files bring up the skipped chip, not the review chip, which stays hidden.
    hot.lookFiles = std::vector<std::filesystem::path>{a, b};
    v = hotFolderView(hot);
    EXPECT_TRUE(v.failedShown);
    EXPECT_FALSE(v.reviewShown);
    EXPECT_TRUE(v.skippedShown);

    // Only a has a skipped count, while both have a time, so b's line must leave out the count and
    // the separator.
    hot.skippedPerFile = std::map<std::filesystem::path, int>{{a, 2}};
    hot.listedAt = std::map<std::filesystem::path, double>{{a, 100}, {b, 200}};
    // A fixed formatter, 100 becoming "t100", keeps locale and time zone out of the expected text.
    auto when = [](double t) { return "t" + std::to_string(int(t)); };
    EXPECT_EQ(skippedFileLine(hot, a, when), "2 skipped \u00b7 t100");
    EXPECT_EQ(skippedFileLine(hot, b, when), "t200");
    EXPECT_EQ(skippedFileLine(hot, rig.in / "c.tif", when), "");
    EXPECT_EQ(listedLine(hot, a, when), "t100");
    // For a file that is not listed this gives no value at all, where skippedFileLine gives an
    // empty text.
    EXPECT_FALSE(listedLine(hot, rig.in / "c.tif", when));

    // Dismissing the failed chip empties the list the engine keeps.
    hot.clearFailed();
    EXPECT_FALSE(hotFolderView(hot).failedShown);
}

}  // namespace
