// The five resets: what each clears and keeps in memory and in the store,
// their questions with the "Don't ask again" box and the withdrawal
// paragraph, and a mark write queued just before a reset.

#include "SessionFixture.h"

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Tests here open small scans, put work on them, run a reset and compare three places: the
// document's fields, the mask file and edits index in the store, and the alerts and status line.
// Store writes are queued, so drain() must come before checking that work was saved, or that
// nothing landed late.
class ResetTest : public SessionTest {
protected:
    // The names z0.tif, z1.tif and so on reappear in the expected messages. At 32 × 24, each scan
    // has 768 pixels.
    std::vector<DocRef> openFiles(int n) {
        std::vector<fs::path> files;
        for (int i = 0; i < n; ++i) files.push_back(writeScan("z" + std::to_string(i) + ".tif", 32, 24));
        openAndSelect(files);
        return s->docs.get();
    }
    // Detection, marks, a repair with touch-ups, tone and geometry, stored.
    void giveWork(const DocRef& d) {
        // Loaded first if need be, because the buffers below are sized from the document's width
        // and height.
        if (!d->scan) selectAndWait(d);
        const std::size_t n = static_cast<std::size_t>(d->width * d->height);
        d->setProbMap(std::vector<float>(n, 0.1f));
        d->hasDetection = true;
        d->quietPx = {3};
        // One byte a pixel, row by row: index 40 is column 8 of row 1 in a scan 32 wide.
        d->userMask = std::vector<std::uint8_t>(n, 0);
        (*d->userMask)[40] = 1;
        d->hasEdits = true;
        // The examined grid has dimensions of its own, so it must not be sized like the mask.
        d->examined = std::vector<std::uint8_t>(static_cast<std::size_t>(d->examinedW() * d->examinedH()), 255);
        d->hasRepair = true;
        d->liveTouch8[7] = {1, 2, 3};
        d->rotation = 90;
        d->adjust.exposure = 0.7f;
        d->straighten = 1.5;
        d->threshold = 0.8;
        d->undoStack.push_back(ImageDoc::Undo::Rotation{0});
        // This only queues the write; drain() lets it finish before the store is looked at.
        s->persistMask(d);
        drain();
        // Proves the work was stored. Otherwise the later checks that it is gone would pass on
        // work that was never there.
        ASSERT_TRUE(SessionStore::hasMaskFile(key(d)));
        ASSERT_TRUE(EditsIndex::has(d->url));
    }
    static std::string key(const DocRef& d) { return SessionStore::key(d->url); }
    // Button 0 goes ahead and 1 cancels; suppressed is the ticked box. Where a test scripts no
    // answer, the question is answered as if with 0.
    static AlertAnswer answer(int button, bool suppressed = false) {
        AlertAnswer a;
        a.button = button;
        a.suppressed = suppressed;
        return a;
    }
};

}  // namespace

TEST_F(ResetTest, AFullResetClearsEverythingAndAVadeResetKeepsToneAndGeometry) {
    // Set before launch so that the session starts with it. giveWork sets the threshold to 0.8, so
    // the 0.05 expected below shows that the reset replaced it.
    store->set("defaultSensitivity", 0.01);
    launch();
    auto docs = openFiles(2);
    giveWork(docs[0]);
    giveWork(docs[1]);
    // giveWork may have left the other image current. The session's own threshold is checked
    // below, and it follows the current image.
    selectAndWait(docs[0]);

    // Vade: the spot work goes, tone, rotation and straighten stay.
    const auto vade = s->vadeResetTick;
    s->resetVadeDocs({docs[0]->id});
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Start over on Vade for z0.tif?");
    EXPECT_EQ(alerts->shown[0].suppressionCheckbox, "Don't ask again");
    EXPECT_NE(alerts->shown[0].informativeText.find("\n\nThe file itself is not touched"), std::string::npos);
    auto& d = *docs[0];
    // Joined with "or", so a single leftover of the spot work fails the line.
    EXPECT_FALSE(d.hasDetection.get() || d.hasEdits || d.hasRepair.get() || d.userMask || d.examined || d.probMap());
    EXPECT_TRUE(d.liveTouch8.empty() && d.quietPx.empty() && d.undoStack.empty());
    EXPECT_EQ(d.rotation.get(), 90);
    EXPECT_FLOAT_EQ(d.adjust.exposure, 0.7f);
    EXPECT_DOUBLE_EQ(d.straighten.get(), 1.5);
    EXPECT_NEAR(d.threshold, 0.05, 1e-6);  // the stored 0.01 raised to the floor
    EXPECT_NEAR(s->threshold.get(), 0.05, 1e-6);
    EXPECT_EQ(s->vadeResetTick, vade + 1);
    EXPECT_EQ(s->statusMessage.get(), "Vade work reset: z0.tif. Tone and crop kept.");
    // Checked without drain(): the file and the index entry must be gone by the time the reset
    // returns.
    EXPECT_FALSE(SessionStore::hasMaskFile(key(docs[0])));
    EXPECT_FALSE(EditsIndex::has(docs[0]->url));
    EXPECT_TRUE(SessionStore::hasMaskFile(key(docs[1])));  // the other image's work stays

    // Full: tone and geometry go too; the vade counter stays.
    s->resetDocs({docs[1]->id});
    EXPECT_EQ(alerts->shown.back().message, "Reset z1.tif?");
    EXPECT_EQ(docs[1]->rotation.get(), 0);
    // Compared with a freshly built state, so the check follows the default if that changes.
    EXPECT_FLOAT_EQ(docs[1]->adjust.exposure, AdjustmentState{}.exposure);
    EXPECT_DOUBLE_EQ(docs[1]->straighten.get(), 0);
    EXPECT_FALSE(docs[1]->hasRepair.get());
    EXPECT_EQ(s->vadeResetTick, vade + 1);
    EXPECT_EQ(s->statusMessage.get(), "Reset z1.tif\u2014back to freshly opened.");
    EXPECT_FALSE(SessionStore::hasMaskFile(key(docs[1])));
    EXPECT_FALSE(EditsIndex::has(docs[1]->url));
    // Looked at again once the queue is empty, since a late write could put the entry back.
    drain();
    EXPECT_FALSE(EditsIndex::has(docs[1]->url));
}

TEST_F(ResetTest, SilencedResetsStillAskWhenContributionsWouldBeWithdrawn) {
    launch();
    auto docs = openFiles(5);
    std::set<std::string> all;
    for (const auto& d : docs) all.insert(d->id);

    // Cancel changes nothing; a ticked box on Cancel does not silence.
    docs[2]->rotation = 180;
    alerts->script.push_back(answer(1, true));
    s->resetDocs(all);
    EXPECT_EQ(docs[2]->rotation.get(), 180);
    EXPECT_FALSE(store->boolean("suppressResetWarning"));

    // The same ticked box now comes with the go-ahead button, and only this stores the setting.
    alerts->script.push_back(answer(0, true));
    s->resetDocs(all);
    EXPECT_TRUE(store->boolean("suppressResetWarning"));
    EXPECT_EQ(alerts->shown.back().message, "Reset 5 images?");
    EXPECT_EQ(s->statusMessage.get(), "Reset 5 images\u2014back to freshly opened.");

    // Silenced: at once, unless a contribution would be withdrawn.
    const auto asked = alerts->shown.size();
    s->resetDocs(all);
    EXPECT_EQ(alerts->shown.size(), asked);
    // One pending correction among the five targets is enough to bring the question back.
    pendCorrection(docs[3]->url);
    s->resetDocs(all);
    ASSERT_EQ(alerts->shown.size(), asked + 1);
    const std::string paragraph =
        "\n\nThe correction saved for training from this image will be withdrawn too\u2014resetting means you did not "
        "want that work, so the model should not learn from it. Anything already uploaded cannot be recalled.";
    const auto& text = alerts->shown.back().informativeText;
    // Only the end of the text is compared, so the wording before the paragraph is left open.
    EXPECT_EQ(text.substr(text.size() - paragraph.size()), paragraph);
    EXPECT_EQ(s->statusMessage.get(),
              "Reset 5 images\u2014back to freshly opened. 1 unsent training contribution withdrawn.");
    // The withdrawal must show in three places: the file's own entry, the store's total and the
    // count the session publishes.
    EXPECT_FALSE(CorrectionStore::isPending(docs[3]->url));
    EXPECT_EQ(CorrectionStore::count(), 0);
    EXPECT_EQ(s->correctionCount.get(), 0);

    // A repair running on a target is cancelled first.
    s->repairTask.start();
    // No repair is computed: the started task and this id are all that mark one as running on
    // z4.tif.
    s->repairingDocID = docs[4]->id;
    s->resetVadeDocs({docs[4]->id});
    EXPECT_TRUE(log.contains("reset: canceling the in-flight repair of z4.tif"));
    EXPECT_TRUE(log.contains("repaircancel: requested"));
    EXPECT_FALSE(s->repairingDocID.get());
    drain();
}

TEST_F(ResetTest, RevertClearDetectionAndClearEditsTakeBackOnePart) {
    launch();
    auto doc = openFiles(1)[0];
    giveWork(doc);
    // Keys 100 to 1332 add 1233 entries to the one giveWork left at key 7. A total above 999 also
    // exercises the digit grouping in the messages.
    for (int i = 0; i < 1233; ++i) doc->liveTouch8[100 + i] = {1, 1, 1};  // 1234 hand-healed pixels

    alerts->script.push_back(answer(1));
    s->revertRepair();
    EXPECT_TRUE(doc->hasRepair.get());
    EXPECT_EQ(alerts->shown.back().message, "Revert repair and discard your heal strokes?");
    EXPECT_EQ(alerts->shown.back().informativeText,
              "This repair includes " + ViewFacet::grouped(1234) +
                  " hand-healed pixels. \u2318R can rebuild the repair, but not the heals. Your marks and detection stay.");
    // Nothing is scripted this time, so the question is answered with the go-ahead.
    s->revertRepair();
    EXPECT_FALSE(doc->hasRepair.get());
    EXPECT_TRUE(doc->liveTouch8.empty());
    EXPECT_TRUE(doc->hasDetection.get() && doc->userMask);
    EXPECT_EQ(s->statusMessage.get(),
              "Repair reverted: z0.tif. Mask kept, " + ViewFacet::grouped(1234) + " healed px discarded; \u2318R re-applies.");
    // Switched back on by hand while the heal strokes stay empty, which leaves a repair with
    // nothing irreplaceable in it.
    doc->hasRepair = true;
    const auto asked = alerts->shown.size();
    s->revertRepair();  // no heals: no question
    EXPECT_EQ(alerts->shown.size(), asked);
    EXPECT_EQ(s->statusMessage.get(), "Repair reverted: z0.tif. Mask kept; \u2318R re-applies.");

    // Detection: "Don't ask again" with Cancel keeps it, and silences.
    SessionStore::saveProb(*doc->probMap(), doc->width, doc->height, key(doc));
    alerts->script.push_back(answer(1, true));
    s->clearDetection();
    EXPECT_TRUE(doc->hasDetection.get());
    // This differs from the full reset, where a ticked box on Cancel is ignored.
    EXPECT_TRUE(store->boolean("hushClearDetection"));
    EXPECT_TRUE(log.contains("cleardetect: z0.tif -> canceled"));
    s->clearDetection();
    // The one extra question is the cancelled one; the second call asked nothing.
    EXPECT_EQ(alerts->shown.size(), asked + 1);
    EXPECT_FALSE(doc->hasDetection.get());
    EXPECT_FALSE(doc->probMap());
    EXPECT_TRUE(doc->userMask);
    EXPECT_FALSE(SessionStore::hasProb(key(doc)));
    EXPECT_EQ(s->statusMessage.get(), "Detection cleared\u2014brush edits kept");

    // Edits: undoable, at most 50 steps.
    doc->undoStack.assign(50, ImageDoc::Undo::Rotation{0});
    // The oldest step gets a value of its own. Clearing adds a 51st step, so this 270 must drop
    // off and the next, a 0, becomes the front.
    doc->undoStack.front() = ImageDoc::Undo::Rotation{270};
    const auto mask = doc->userMask;
    s->clearEdits();
    EXPECT_FALSE(doc->userMask);
    ASSERT_EQ(doc->undoStack.size(), 50u);
    EXPECT_EQ(std::get<ImageDoc::Undo::Rotation>(doc->undoStack.front()).before, 0);
    // The undo step carries the whole mask as it was, which is what allows the clear to be taken
    // back.
    EXPECT_EQ(std::get<ImageDoc::Undo::Clear>(doc->undoStack.back()).userMask, mask);
    drain();
    EXPECT_FALSE(SessionStore::hasMaskFile(key(doc)));
}

TEST_F(ResetTest, AMarkWriteQueuedJustBeforeAResetDoesNotBringTheWorkBack) {
    // With the question silenced, the reset follows the queued write directly.
    store->set("suppressResetWarning", true);
    launch();
    auto doc = openFiles(1)[0];
    // Whether a late write wins depends on timing, so the sequence is repeated; the round number
    // is printed on failure.
    for (int round = 0; round < 5; ++round) {
        doc->userMask = std::vector<std::uint8_t>(32 * 24, 1);
        doc->hasEdits = true;
        s->persistMask(doc);  // queued, not yet written
        s->resetDocs({doc->id});
        // A write that outlived the reset would land here, before the checks.
        drain();
        EXPECT_FALSE(SessionStore::hasMaskFile(key(doc))) << round;
        EXPECT_FALSE(EditsIndex::has(doc->url)) << round;
    }
}
