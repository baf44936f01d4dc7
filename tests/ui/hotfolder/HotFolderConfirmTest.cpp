// Starting and stopping the hot folder through its questions, answered from
// a script: overwriting is asked at every start, removal once per In folder,
// stopping never; and the mode chip's and skipped wording's cases.

#include "HotFolderRig.h"

#include "ui/hotfolder/HotFolderConfirm.h"
#include "ui/hotfolder/HotFolderModeChip.h"

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

// Drives HotFolderConfirm::toggleWatching() on a real engine while scripted answers stand in for
// the person. Each toggle() starts or stops the engine depending on its state, and `alerts`
// records every question shown. That record is never cleared, so the sizes the tests compare are
// running totals for the whole test. The last tests check alert texts, the mode chip and the
// skipped label directly.
class HotFolderConfirmTest : public ::testing::Test {
protected:
    Rig rig;
    ScriptedAlerts alerts;
    // Bound to the engine inside `rig`, so `rig` must be declared before it.
    HotFolderEngine& hot = *rig.engine;

    void SetUp() override {
        hot.inputFolder = rig.in;
        hot.outputFolder = rig.out;
        rig.settle();
    }
    // The answer is the index of a button: 0 is the first, which confirms, and 1 is Cancel. Called
    // without an answer, it adds nothing to the script, for steps where no question is expected.
    void toggle(std::optional<int> answer = std::nullopt) {
        if (answer) alerts.script.push_back(AlertAnswer{*answer});
        HotFolderConfirm::toggleWatching(rig.engine, alerts);
        rig.settle();
    }
};

TEST_F(HotFolderConfirmTest, OverwriteIsAskedAtEveryStartAndStopAsksNothing) {
    hot.setAfterRepair(HotFolderEngine::AfterRepair::replace);
    toggle(1);  // declined
    // Stops the test here if no alert was shown, since shown[0] is read below.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_FALSE(hot.isRunning.get());
    EXPECT_EQ(alerts.shown[0].message, "Start watching and OVERWRITE originals?");
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Start\u2014Overwrite Originals", "Cancel"}));
    EXPECT_TRUE(hot.overwriteOriginals.get());  // a refusal changes no setting

    toggle(0);
    EXPECT_TRUE(hot.isRunning.get());
    toggle();  // stop
    EXPECT_FALSE(hot.isRunning.get());
    // Two questions so far, the declined start and the accepted one; the stop added none.
    EXPECT_EQ(alerts.shown.size(), 2u);
    toggle(0);
    EXPECT_EQ(alerts.shown.size(), 3u);
    EXPECT_TRUE(hot.isRunning.get());
    hot.pause();
    rig.settle();
    toggle();  // a paused engine stops without a question too
    EXPECT_FALSE(hot.isRunning.get());
    EXPECT_EQ(alerts.shown.size(), 3u);
}

TEST_F(HotFolderConfirmTest, RemovalIsAskedOncePerInFolder) {
    hot.setAfterRepair(HotFolderEngine::AfterRepair::remove);
    toggle(1);
    EXPECT_FALSE(hot.isRunning.get());
    // A refusal is not remembered, so the next start asks again.
    EXPECT_FALSE(hot.removeConfirmedFor());
    toggle(0);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].message, "Remove originals from the Hot Folder after they are repaired?");
    EXPECT_TRUE(hot.isRunning.get());
    // The confirmation is kept as the normalised path text, so the expected value is put in the
    // same form.
    EXPECT_EQ(hot.removeConfirmedFor(), rig.in.lexically_normal().string());
    // The first of these two calls stops the engine and the second starts it again.
    toggle();
    toggle();  // same folder: no question
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_TRUE(hot.isRunning.get());
    // Stops the engine, so that the toggle after the folder change is a start and can ask.
    toggle();

    // Another In folder asks again; only the last one is remembered.
    const auto other = rig.dir / "In2";
    std::filesystem::create_directories(other);
    hot.inputFolder = other;
    rig.settle();
    toggle(0);
    EXPECT_EQ(alerts.shown.size(), 3u);
    EXPECT_EQ(hot.removeConfirmedFor(), other.lexically_normal().string());
}

// Sets the two switches directly instead of through setAfterRepair(). With both on, overwriting
// wins, in the question asked as well as in the chip.
TEST_F(HotFolderConfirmTest, OverwriteAndRemoveBothOnAsksOnlyTheOverwrite) {
    hot.removeOriginals = true;
    hot.overwriteOriginals = true;
    toggle(0);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Start watching and OVERWRITE originals?");
    EXPECT_EQ(modeChipLook(hot.afterRepair())->text, "OVERWRITING ORIGINALS");
}

TEST_F(HotFolderConfirmTest, AlertTextsNameTheFolderAndTheReviewSetting) {
    // The second argument says whether review is off: false ends the text at the stop sentence,
    // true adds the paragraph about review. Without a folder, the words "the In folder" take the
    // place of its name.
    const auto on = HotFolderConfirm::startOverwritingAlert(rig.in, false).informativeText;
    EXPECT_NE(on.find("\u201cIn\u201d"), std::string::npos);
    EXPECT_TRUE(on.ends_with("until you stop watching."));
    const auto off = HotFolderConfirm::startOverwritingAlert(std::nullopt, true).informativeText;
    EXPECT_NE(off.find("\u201cthe In folder\u201d"), std::string::npos);
    EXPECT_NE(off.find("\n\nSet very dusty images aside for review is off"), std::string::npos);

    // With review off, the start question carries the extra paragraph.
    hot.reviewHeavy = false;
    hot.setAfterRepair(HotFolderEngine::AfterRepair::replace);
    // Declining is enough here: the alert is recorded either way and the engine stays stopped.
    toggle(1);
    EXPECT_NE(alerts.shown.back().informativeText.find("review is off"), std::string::npos);

    EXPECT_TRUE(HotFolderConfirm::removeAlert(rig.in).informativeText.ends_with(
        "\n\nDrop copies here, not your only originals."));
    // An original no Trash takes stays; nothing promises a deletion.
    EXPECT_EQ(HotFolderConfirm::removeAlert(rig.in).informativeText.find("delete"), std::string::npos);
    EXPECT_EQ(HotFolderConfirm::overwriteAlert(rig.in).buttons.front(), "Overwrite Originals");
}

TEST_F(HotFolderConfirmTest, ModeChipAndSkippedWording) {
    using A = HotFolderEngine::AfterRepair;
    // Keeping originals has no chip at all, so the result is empty; the other modes give one that
    // can be dereferenced.
    EXPECT_FALSE(modeChipLook(A::keep));
    EXPECT_EQ(modeChipLook(A::remove)->text, "REMOVING ORIGINALS FROM IN");
    EXPECT_EQ(modeChipLook(A::remove)->fill, ModeChipLook::Fill::yellow);
    EXPECT_EQ(modeChipLook(A::replace)->fill, ModeChipLook::Fill::accent);

    const auto a = rig.in / "a.tif", b = rig.in / "b.tif", c = rig.in / "c.tif";
    // The number in the label is that of the files in `look`, not of the skips: 2 + 1 skips over
    // two files read "on 2 images". The skips decide the wording instead: a total of exactly one
    // gives "repair", while 0 takes the plural.
    struct Case {
        std::vector<std::filesystem::path> look;
        std::map<std::filesystem::path, int> per;
        const char* label;
    } cases[] = {
        {{a}, {{a, 1}}, "repair skipped on 1 image"},
        {{a, b}, {{a, 2}, {b, 1}}, "repairs skipped on 2 images"},
        {{a, b, c}, {{a, 3}, {b, 1}}, "repairs skipped on 3 images"},  // c without an entry counts 1
        {{a}, {{a, 0}}, "repairs skipped on 1 image"},
    };
    for (const auto& cs : cases) {
        // The label is worked out from these two engine fields, so both are replaced for each
        // case; the engine needn't be running.
        hot.lookFiles = cs.look;
        hot.skippedPerFile = cs.per;
        EXPECT_EQ(skippedLabel(hot), cs.label);
    }
}

}  // namespace
