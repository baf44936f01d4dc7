// Undo and redo of every retouch step on a real state, with the heal of a
// stroke laid, waiting or running, back to byte-identical repaired pixels.

#include "RetouchFixture.h"

#include <gtest/gtest.h>

namespace derodedo::testing {
namespace {

class UndoRedoTest : public RetouchTest {
protected:
    // A repaired image whose repair is current: the scan itself.
    DocRef repaired(int w = 64, int h = 48) {
        auto doc = openScan(w, h);
        doc->cleanedImage = doc->scan->cgImage;
        doc->hasRepair = true;
        doc->repairVersion = doc->maskVersion;
        doc->repairThreshold = doc->threshold;
        blockHeals(doc);  // heals wait; the tests lay or drop them
        return doc;
    }
    std::vector<std::uint8_t> cleanedBytes(const DocRef& doc) { return *ViewFacet::rgbaBytes(*doc->ensureCleaned()); }

    // The heal the live heal would lay for the newest stroke: its pixels
    // turned to `v`, attached to the entry as it adopts.
    void healNewest(const DocRef& doc, std::uint8_t v) {
        auto& st = std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back());
        RepairPixelPatch after;
        for (const auto& [i, _] : st.full) after.p8.push_back({i, v, v, v});
        auto before = s->applyPixelPatch(doc, after);
        ASSERT_TRUE(before);
        st.heal = ImageDoc::Heal{*before, after};
        doc->repairVersion = doc->maskVersion;
    }
};

TEST_F(UndoRedoTest, AHealedStrokeGoesAndComesBackWithItsPixels) {
    auto doc = repaired();
    const auto original = cleanedBytes(doc);
    s->tool = Tool::add;
    drag({{20, 20}}, 2);
    healNewest(doc, 200);
    const auto healedBytes = cleanedBytes(doc);
    ASSERT_NE(healedBytes, original);
    EXPECT_EQ(doc->liveTouch8.size(), 13u);

    s->undoStroke();
    EXPECT_EQ(cleanedBytes(doc), original);
    EXPECT_TRUE(doc->liveTouch8.empty());
    EXPECT_EQ(s->statusMessage.get(), "Undid the last stroke and its heal.");
    EXPECT_EQ(used("undo.strokes"), 1u);
    EXPECT_EQ(used("undo.ofHeal"), 1u);
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);
    EXPECT_FALSE(doc->repairIsStale());
    EXPECT_EQ((*doc->userMask)[20 * 64 + 20], 0);

    s->redoStroke();
    EXPECT_EQ(cleanedBytes(doc), healedBytes);
    EXPECT_EQ(doc->liveTouch8.size(), 13u);
    EXPECT_EQ((*doc->userMask)[20 * 64 + 20], 1);
    EXPECT_EQ(s->statusMessage.get(), "Redid the last stroke and its heal.");
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);
    EXPECT_EQ(used("redo.strokes"), 1u);
}

TEST_F(UndoRedoTest, AWaitingHealLeavesTheQueueAndARunningOneIsStopped) {
    auto doc = repaired();
    s->tool = Tool::add;
    drag({{10, 10}}, 1);
    drag({{30, 30}}, 1);
    // The second waits behind the first, which is running.
    const auto fp1 = BrushFacet::fingerprint(std::get<ImageDoc::Undo::Stroke>(doc->undoStack[0]).full);
    const auto fp2 = BrushFacet::fingerprint(std::get<ImageDoc::Undo::Stroke>(doc->undoStack[1]).full);
    s->liveHealing.modify([&](auto& ids) { ids.insert(doc->id); });
    s->liveHealFP[doc->id] = fp1;
    auto cancel = std::make_shared<LiveHeal::Cancel>();
    s->liveHealCancels[doc->id] = cancel;
    s->queuedHeals[doc->id] = {QueuedStroke{{}, 1, false, StrokeFingerprint{99, 99}, {}},
                               QueuedStroke{{}, 1, false, fp2, {}}};
    doc->repairVersion = doc->maskVersion;  // the heals promise the repair

    s->undoStroke();
    ASSERT_EQ(s->queuedHeals[doc->id].size(), 1u);
    EXPECT_EQ(s->queuedHeals[doc->id][0].fp, (StrokeFingerprint{99, 99}));
    EXPECT_TRUE(log.contains("undo: its heal was waiting\u2014dropped from the queue"));
    EXPECT_EQ(s->statusMessage.get(), "Undid the last stroke.");
    EXPECT_FALSE(cancel->isSet());

    const auto epoch = doc->repairEpoch;
    s->undoStroke();
    EXPECT_TRUE(cancel->isSet());
    EXPECT_EQ(doc->repairEpoch, epoch + 1);
    EXPECT_TRUE(log.contains("undo: its heal was running\u2014fill stopped"));
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);  // not reported stale
}

TEST_F(UndoRedoTest, AnUnhealedStrokeRevertsAloneAndRedoHealsItAgain) {
    auto doc = repaired();
    // A stroke whose heal never came (none running, none waiting).
    doc->userMask.emplace(64 * 48, 0);
    doc->displayUser.emplace(doc->displayW * doc->displayH, 0);
    ImageDoc::MaskBytes full;
    for (std::int64_t i : {10, 11, 12, 13, 14}) full.push_back({i, 0}), (*doc->userMask)[static_cast<std::size_t>(i)] = 1;
    doc->undoStack.push_back(ImageDoc::Undo::Stroke{1, full, {}, std::nullopt});
    doc->hasEdits = true;
    s->undoStroke();
    EXPECT_TRUE(log.contains("undo: stroke of 5 px had NO heal attached"));
    EXPECT_EQ((*doc->userMask)[12], 0);
    EXPECT_NE(doc->repairVersion, doc->maskVersion);
    EXPECT_EQ(s->statusMessage.get(), "Undid the last stroke. Undo doesn't take back a Repair: the repaired picture stays until you "
                                          "repair again (\u2318R) or revert the repair (\u21E7\u2318R).");
    s->redoStroke();
    EXPECT_EQ(s->statusMessage.get(), "Redid the last stroke\u2014healing it.");
    EXPECT_EQ(healRequests(doc, 5, 1, false), 1u);
    // Without a repair a redo only marks.
    doc->hasRepair = false;
    s->undoStroke();
    s->redoStroke();
    EXPECT_EQ(s->statusMessage.get(), "Redid the last stroke.");
    EXPECT_EQ(healRequests(doc, 5, 1, false), 0u);  // the undo dropped the waiting one
}

// A whole-image Repair takes a healed stroke's fill over and the stroke's
// step loses its pixels: undo then takes the mark back and leaves the fill,
// and says so, with the repair out of date, rather than "Undid the last
// stroke." over a picture that did not change.
TEST_F(UndoRedoTest, UndoAfterARepairSaysTheFillStaysAndTheRepairIsOutOfDate) {
    auto doc = repaired();
    s->tool = Tool::add;
    drag({{20, 20}}, 2);
    healNewest(doc, 200);
    // What a finished Repair does: the heals it waited for are done, and
    // the steps before it lose their pixels.
    s->queuedHeals.erase(doc->id);
    RepairFacet::purgeRepairPatches(*doc);
    doc->repairFromLedgerOnly = false;
    doc->repairVersion = doc->maskVersion;
    ASSERT_FALSE(doc->repairIsStale());
    const auto repairedBytes = cleanedBytes(doc);

    s->undoStroke();
    EXPECT_EQ((*doc->userMask)[20 * 64 + 20], 0);
    EXPECT_EQ(cleanedBytes(doc), repairedBytes);
    EXPECT_TRUE(doc->repairIsStale());  // the inspector's "Repair is out of date" shows
    EXPECT_EQ(s->statusMessage.get(), "Undid the last stroke. Undo doesn't take back a Repair: the repaired picture stays until you "
                                          "repair again (\u2318R) or revert the repair (\u21E7\u2318R).");
    // Without a repair an undo of a mark says only that.
    doc->hasRepair = false;
    s->redoStroke();
    s->undoStroke();
    EXPECT_EQ(s->statusMessage.get(), "Undid the last stroke.");
}

TEST_F(UndoRedoTest, AStrokeListingAPixelTwiceUndoesToItsFirstValue) {
    auto doc = openScan();
    doc->userMask.emplace(64 * 48, 0);
    doc->displayUser.emplace(doc->displayW * doc->displayH, 0);
    (*doc->userMask)[5] = 2;
    (*doc->userMask)[6] = 1;
    doc->undoStack.push_back(ImageDoc::Undo::Stroke{1, {{5, 2}, {6, 1}, {5, 0}}, {}, std::nullopt});
    s->undoStroke();
    EXPECT_EQ((*doc->userMask)[5], 2);
}

TEST_F(UndoRedoTest, ToneRotationAndClearStepsTradeTheirValues) {
    auto doc = openScan();
    AdjustmentState a, b;
    a.exposure = 0.5f;
    b.exposure = 1.25f;
    b.curves[2] = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
    doc->adjust = b;
    doc->undoStack.push_back(ImageDoc::Undo::Tone{a});
    s->undoStroke();
    EXPECT_EQ(doc->adjust, a);
    s->redoStroke();
    EXPECT_EQ(doc->adjust, b);

    doc->rotation = 90;
    doc->undoStack.push_back(ImageDoc::Undo::Rotation{0});
    const auto fits = s->fitRequest.get();
    s->undoStroke();
    EXPECT_EQ(doc->rotation.get(), 0);
    EXPECT_EQ(s->fitRequest.get(), fits + 1);
    s->redoStroke();
    EXPECT_EQ(doc->rotation.get(), 90);

    std::vector<std::uint8_t> mask(64 * 48, 0), display(doc->displayW * doc->displayH, 0);
    mask[3] = display[3] = 1;
    doc->undoStack.push_back(ImageDoc::Undo::Clear{mask, display});
    s->undoStroke();
    EXPECT_EQ(doc->userMask, mask);
    EXPECT_TRUE(doc->hasEdits);
    s->redoStroke();
    EXPECT_FALSE(doc->userMask);
    EXPECT_EQ(s->statusMessage.get(), "Redid the last stroke.");
}

TEST_F(UndoRedoTest, RepairThisMarkAnswersAreWithdrawnAndGivenAgain) {
    auto doc = openScan();
    std::vector<float> map(64 * 48, 0.1f);
    doc->setProbMap(map);
    VetoedMark mark;
    mark.px = {100, 101};
    mark.sc = {255, 128};
    mark.confirmed = false;
    mark.laidRim = std::vector<std::int32_t>{102};
    doc->vetoed = std::vector<VetoedMark>{mark};
    // As Repair This Mark left it: the map raised, the pixels and a rim marked.
    map[100] = 1.0f;
    map[101] = 128 / 255.0f;
    doc->setProbMap(map);
    doc->userMask.emplace(64 * 48, 0);
    doc->displayUser.emplace(doc->displayW * doc->displayH, 0);
    for (int i : {100, 101, 102}) (*doc->userMask)[static_cast<std::size_t>(i)] = 1;
    doc->undoStack.push_back(ImageDoc::Undo::RepairMark{0, {{100, 0.1f}, {101, 0.1f}}, {{100, 0}, {101, 0}, {102, 0}},
                                                        {}, std::nullopt});
    s->undoStroke();
    EXPECT_EQ(s->statusMessage.get(), "Undid Repair This Mark\u2014the mark is skipped again.");
    EXPECT_FALSE(doc->vetoed.get()[0].confirmed);
    EXPECT_FALSE(doc->vetoed.get()[0].laidRim);
    EXPECT_FLOAT_EQ((*doc->probMap())[100], 0.1f);
    EXPECT_EQ((*doc->userMask)[102], 0);
    EXPECT_TRUE(doc->verdictsUnsent);

    s->redoStroke();
    EXPECT_EQ(doc->vetoed.get()[0].confirmed, false);
    EXPECT_EQ(doc->vetoed.get()[0].laidRim, (std::vector<std::int32_t>{102}));
    EXPECT_FLOAT_EQ((*doc->probMap())[100], 1.0f);
    EXPECT_FLOAT_EQ((*doc->probMap())[101], 128 / 255.0f);
    EXPECT_EQ((*doc->userMask)[102], 1);
    EXPECT_EQ(s->statusMessage.get(), "Redid Repair This Mark.");
    EXPECT_TRUE(log.contains("undo: Repair This Mark redone on mark 0 of scan.tif"));
    // A mark index that does not fit changes nothing.
    s->setRepairMarkAnswer(doc, 5, false, {{100, 0.0f}});
    EXPECT_FLOAT_EQ((*doc->probMap())[100], 1.0f);
}

TEST_F(UndoRedoTest, SkippingTheLassoUndoesTheNewestStepWhileTheLoopRuns) {
    auto doc = openScan();
    s->tool = Tool::add;
    drag({{10, 10}}, 1);
    s->lintWorking = true;
    s->lintDocID = doc->id;
    s->undoStroke(true);
    EXPECT_TRUE(doc->undoStack.empty());
    EXPECT_TRUE(s->lintWorking.get());
    // Without the skip, undo takes the loop back first.
    s->undoStroke();
    EXPECT_FALSE(s->lintWorking.get());
    EXPECT_EQ(s->statusMessage.get(), "Dedu Rariv: loop taken back.");
    EXPECT_EQ(doc->redoStack.size(), 1u);
    s->lintWorking = false;
    // Nothing left: logged, nothing else.
    s->undoStroke();
    EXPECT_TRUE(log.contains("undo: nothing to undo"));
}

}  // namespace
}  // namespace derodedo::testing
