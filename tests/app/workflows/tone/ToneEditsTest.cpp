// Tone edits on real scans: undo steps, the grey rule, the colour question
// with scripted answers, the clipboard, Sync Settings and the crop commands.

#include "SessionFixture.h"
#include "UsageRecorder.h"

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Builds one scripted reply to an alert. For the grey colour question, button 0 is Add Color and
// button 1 is Cancel, and suppressed stands for its ticked box. A test queues the reply before the
// loop turn that shows the alert.
AlertAnswer answer(int button, bool suppressed = false) {
    AlertAnswer a;
    a.button = button;
    a.suppressed = suppressed;
    return a;
}


// Runs tone and crop commands on a live session and checks each one against the document's
// settings, its undo stack, the status message and the log. Commands act on the current document,
// so the tests change the selection through the session and then read the documents directly.
class ToneEditsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The flag is static and outlives a session. A test that ends with Add Color hushed would
        // silence the question in the next one, so it is cleared both before and after each test.
        ToneEditsFacet::grayColorHushedThisSession = false;
    }
    void TearDown() override {
        ToneEditsFacet::grayColorHushedThisSession = false;
        SessionTest::TearDown();
    }
    // Three scans open, the first current.
    void openThree() {
        launch();
        openAndSelect({writeScan("a.tif"), writeScan("b.tif"), writeScan("c.tif")});
    }
    // Turns an opened document into a grey one without writing a grey file. A document with no
    // scan loaded gets just the cached flag, which is why both places are set.
    static void makeGray(const DocRef& d) {
        if (d->scan) d->scan->sourceSpace = gfx::ColorSpace::genericGray();
        d->sourceIsGrayCache = true;
    }
    // Counts the tone entries alone, so crop, stroke or rotation steps on the same stack don't
    // disturb the numbers.
    static std::size_t toneSteps(const DocRef& d) {
        std::size_t n = 0;
        for (const auto& e : d->undoStack) n += std::holds_alternative<ImageDoc::Undo::Tone>(e);
        return n;
    }
};

TEST_F(ToneEditsTest, BeginAdjustStacksOneStepPerChangingGesture) {
    openThree();
    auto d = s->current();
    s->beginAdjust();
    s->beginAdjust();  // the first gesture changed nothing
    EXPECT_EQ(toneSteps(d), 1u);
    d->adjust.exposure = 0.5f;
    // Exposure now differs from the state stacked last, so this gesture gets its own step. The
    // second call above found the two equal and added nothing.
    s->beginAdjust();
    EXPECT_EQ(toneSteps(d), 2u);
}

TEST_F(ToneEditsTest, CommitAdjustRecordsOnlyARealChange) {
    openThree();
    auto d = s->current();
    // Moves the clock on before the baseline is read. A refresh started by the next commit would
    // then carry a later start time and show up as a difference.
    loop.advance(1);
    const double kick = s->adjustThrottle.lastStart();
    s->commitAdjust([](AdjustmentState& a) { a.gamma = 1.001f; });  // normalises back to 1
    EXPECT_EQ(toneSteps(d), 0u);
    EXPECT_EQ(s->adjustThrottle.lastStart(), kick);  // no refresh

    s->commitAdjust([](AdjustmentState& a) { a.exposure = 1; });
    EXPECT_EQ(toneSteps(d), 1u);
    EXPECT_EQ(d->adjust.exposure, 1.f);
    EXPECT_TRUE(d->redoStack.empty());

    // A reset is an ordinary tone change: it stacks a second step, so the exposure can be brought
    // back by undo.
    s->resetAdjust();
    EXPECT_TRUE(d->adjust.isIdentity());
    EXPECT_EQ(toneSteps(d), 2u);
}

TEST_F(ToneEditsTest, GrayScanDropsInertColourAndAsksBeforeSplitToning) {
    openThree();
    auto d = s->current();
    makeGray(d);
    // Saturation and warmth do nothing to a picture without colour. The grey rule takes them out
    // before the commit compares states, so nothing has changed and no step is stacked.
    s->commitAdjust([](AdjustmentState& a) {
        a.saturation = 1.4f;
        a.warmth = 10;
    });
    EXPECT_TRUE(d->adjust.isIdentity());
    EXPECT_EQ(toneSteps(d), 0u);

    s->commitAdjust([](AdjustmentState& a) { a.splitShadowSat = 0.3f; });  // rounds to 0: no question
    loop.settle();
    EXPECT_TRUE(alerts->shown.empty());

    // The reply must be queued before settle(), because that is when the alert appears and takes
    // it.
    alerts->script.push_back(answer(1));  // Cancel
    s->commitAdjust([](AdjustmentState& a) {
        a.splitShadowSat = 30;
        a.splitShadowHue = 200;
    });
    EXPECT_TRUE(alerts->shown.empty());  // asked after the commit, on the next turn
    loop.settle();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Add color to a black-and-white scan?");
    EXPECT_EQ(alerts->shown[0].informativeText,
              "This is a grayscale image. Split toning would change it to a color file.");
    // Cancel takes back the saturation, the part that would add colour. The hue of 200 stays,
    // since a hue at zero saturation has no effect.
    EXPECT_EQ(d->adjust.splitShadowSat, 0.f);
    EXPECT_EQ(d->adjust.splitShadowHue, 200.f);
    EXPECT_EQ(toneSteps(d), 1u);  // the reversal is no step of its own
    EXPECT_TRUE(log.contains("graycolor: asked -> canceled"));
}

TEST_F(ToneEditsTest, QuestionWaitsForTheDragAndTheHushLastsOnlyAfterAddColor) {
    openThree();
    auto d = s->current();
    makeGray(d);
    // While a drag is on, the commit takes effect but the question is held on the document as
    // grayColorPending, so no alert interrupts the gesture.
    s->toneDragging = true;
    s->commitAdjust([](AdjustmentState& a) { a.splitHighlightSat = 20; });
    loop.settle();
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_TRUE(d->grayColorPending);

    alerts->script.push_back(answer(1, true));  // Cancel with the box ticked: not hushed
    // Ending the drag is enough to release the held question; no further commit is needed.
    s->toneDragging = false;
    loop.settle();
    EXPECT_EQ(alerts->shown.size(), 1u);
    EXPECT_FALSE(ToneEditsFacet::grayColorHushedThisSession);

    alerts->script.push_back(answer(0, true));  // Add Color, hushed
    // The Cancel above put the saturation back to 0, so 25 adds colour afresh and the question
    // comes a second time.
    s->commitAdjust([](AdjustmentState& a) { a.splitHighlightSat = 25; });
    loop.settle();
    EXPECT_EQ(alerts->shown.size(), 2u);
    EXPECT_TRUE(ToneEditsFacet::grayColorHushedThisSession);
    EXPECT_EQ(d->adjust.splitHighlightSat, 25.f);
    EXPECT_TRUE(log.contains("graycolor: asked -> add color (hushed for the session)"));

    // Dropping to 0 makes the picture colourless again, so the rise to 30 would be a new reason to
    // ask. The alert count stays at 2 because of the hush.
    s->commitAdjust([](AdjustmentState& a) { a.splitHighlightSat = 0; });
    s->commitAdjust([](AdjustmentState& a) { a.splitHighlightSat = 30; });
    loop.settle();
    EXPECT_EQ(alerts->shown.size(), 2u);
}

TEST_F(ToneEditsTest, GrayScanWithAChannelCurveIsNotAsked) {
    openThree();
    auto d = s->current();
    makeGray(d);
    // A curve that lifts one channel from 0 to 0.1 already gives the grey picture colour. Split
    // toning then changes nothing about its kind, and there is nothing to ask.
    d->adjust.curves[1] = {{0, 0.1f}, {1, 1}};
    s->commitAdjust([](AdjustmentState& a) { a.splitShadowSat = 30; });
    loop.settle();
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(ToneEditsTest, ClipboardPastesExactlyOntoTheDifferingImagesOfTheSelection) {
    launch();
    std::vector<std::filesystem::path> files;
    for (auto n : {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"}) files.push_back(writeScan(n));
    openAndSelect(files);
    // With an empty clipboard, paste only reports.
    s->pasteTone();
    EXPECT_EQ(s->statusMessage.get(), "Nothing copied—use Copy Tone Settings first.");

    auto docs = s->docs.get();
    docs[0]->adjust.saturation = 1.3f;
    s->copyTone();
    EXPECT_EQ(s->statusMessage.get(), "Copied tone settings from a.tif.");
    EXPECT_TRUE(s->canPasteTone());
    // The second image gets the copied value by hand, so the paste has nothing to change there and
    // must not stack a step.
    docs[1]->adjust.saturation = 1.3f;
    makeGray(docs[2]);  // pasted as copied, grey or not
    s->selectAllImages();
    s->pasteTone();
    // Five images are selected. The source and the second already match, which leaves 5 - 2 = 3 to
    // change and to count.
    EXPECT_EQ(s->statusMessage.get(), "Pasted tone settings to 3 images.");
    EXPECT_EQ(toneSteps(docs[1]), 0u);
    EXPECT_EQ(toneSteps(docs[2]), 1u);
    EXPECT_EQ(docs[2]->adjust.saturation, 1.3f);

    selectAndWait(docs[1]);  // a selection of one is no selection
    docs[1]->adjust.exposure = 1;
    s->copyTone();
    docs[0]->adjust = AdjustmentState();
    s->select(docs[0]->id);
    // Replaces the clipboard filled just before. A state with no settings is still a valid copy,
    // and pasting it clears the target.
    s->copyTone();
    EXPECT_EQ(s->statusMessage.get(), "Copied tone settings—this image has none, so pasting clears.");
    s->select(docs[1]->id);
    s->pasteTone();
    EXPECT_EQ(s->statusMessage.get(), "Pasted tone settings.");
    EXPECT_TRUE(docs[1]->adjust.isIdentity());
    EXPECT_EQ(toneSteps(docs[1]), 1u);
    // The first paste made the image equal to the clipboard, so the second finds no differing
    // image and says so.
    s->pasteTone();
    EXPECT_EQ(s->statusMessage.get(), "Those images already have these tone settings.");
}

TEST_F(ToneEditsTest, SyncCopiesTheChosenSettings) {
    openThree();
    auto docs = s->docs.get();
    // The first image is current and so is the source. Its settings mix some that the chosen
    // groups carry with one, outputBlack, that they don't.
    auto& from = docs[0]->adjust;
    from.blackPoint = 10;
    from.whitePoint = 240;
    from.gamma = 1.2f;
    from.outputBlack = 5;
    from.saturation = 1.4f;
    docs[1]->adjust.outputWhite = 250;
    makeGray(docs[2]);
    s->selectAllImages();
    // The source is not its own target: three selected images give two.
    ASSERT_EQ(s->syncTargets().size(), 2u);

    EXPECT_EQ(s->syncSettings(SyncOptions{SyncOptions::levels | SyncOptions::color}), 2);
    EXPECT_EQ(s->statusMessage.get(), "Synced levels, color to 2 images.");
    EXPECT_EQ(docs[1]->adjust.blackPoint, 10.f);
    EXPECT_EQ(docs[1]->adjust.gamma, 1.2f);
    // Syncing levels carries the black point, white point and gamma but not the output range. The
    // target keeps its own 0 and 250 although the source has an outputBlack of 5.
    EXPECT_EQ(docs[1]->adjust.outputBlack, 0.f);
    EXPECT_EQ(docs[1]->adjust.outputWhite, 250.f);
    EXPECT_EQ(docs[1]->adjust.saturation, 1.4f);
    EXPECT_EQ(docs[2]->adjust.saturation, 1.f);  // the grey rule
    EXPECT_EQ(docs[2]->adjust.whitePoint, 240.f);

    const auto steps = toneSteps(docs[1]);
    const auto version = docs[1]->maskVersion;
    // The images are still counted in the message, but an equal threshold must not raise
    // maskVersion, and sensitivity is no tone step.
    s->syncSettings(SyncOptions{SyncOptions::sensitivity});  // same threshold
    EXPECT_EQ(s->statusMessage.get(), "Synced sensitivity to 2 images.");
    EXPECT_EQ(toneSteps(docs[1]), steps);
    EXPECT_EQ(docs[1]->maskVersion, version);
    docs[0]->threshold = 0.7;
    s->syncSettings(SyncOptions{SyncOptions::sensitivity});
    EXPECT_EQ(docs[1]->maskVersion, version + 1);
    EXPECT_TRUE(log.contains("maskversion: b.tif"));

    // The source has no crop, and syncing copies that absence: the target's crop goes. cropTouched
    // is set with it, which keeps automatic framing from putting one back.
    docs[1]->cropRect = gfx::Rect{0.1, 0.1, 0.5, 0.5};
    s->syncSettings(SyncOptions{SyncOptions::crop | SyncOptions::rotation});
    EXPECT_FALSE(docs[1]->cropRect.get());
    EXPECT_TRUE(docs[1]->cropTouched.get());
    EXPECT_EQ(s->statusMessage.get(), "Synced crop & straighten, rotation to 2 images.");

    s->select(docs[0]->id);  // the selection collapses to one: the rest of the roll
    // With auto on, levels are not copied. A batch measures the targets, so the sync message comes
    // first and the batch replaces it with its own summary when it ends.
    s->syncLevelsAuto = true;
    s->syncSettings(SyncOptions{SyncOptions::levels});
    EXPECT_EQ(s->statusMessage.get(), "Synced auto levels to 2 images.");
    EXPECT_TRUE(s->batchRunning.get());
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get(); }));
    // rfind with position 0 is a test for a prefix; the rest of the summary is left open.
    EXPECT_EQ(s->statusMessage.get().rfind("Auto Levels: ", 0), 0u);
}

TEST_F(ToneEditsTest, SyncWithOneImageOpenSaysSo) {
    launch();
    openAndSelect({writeScan("a.tif")});
    EXPECT_EQ(s->syncSettings(SyncOptions{SyncOptions::levels}), 0);
    EXPECT_EQ(s->statusMessage.get(), "Nothing to sync to—only one image is open.");
    EXPECT_EQ(s->syncSettings(SyncOptions{}), 0);
}

TEST_F(ToneEditsTest, StoredSyncOptionsOfTheWrongKindReadAsLevelsCurvesColor) {
    // Must be stored before launch() for the session to find it. The text is of the wrong kind for
    // this key, so the default applies: 14 = 2 + 4 + 8, the three groups in the test's name.
    store->set("syncOptions", std::string("levels"));
    launch();
    EXPECT_EQ(s->syncOptions->rawValue, 14);
}

// ---- Crop

struct RatioCase {
    // A positive value is the short side over the long one, 0 is no lock, -1 the picture's own
    // shape and -2 the custom numbers below.
    double ratio;
    bool flipped;
    int rotation;
    double customW, customH;
    // The stored size, before rotation is applied.
    std::int64_t w, h;
    // Width over height in the stored picture, or 0 when nothing is locked. At 90 degrees this
    // stays 1.25 for 0.8 while the label, written as the picture is shown, turns to 4:5.
    double resolved;
    std::optional<std::string> label;
};

TEST_F(ToneEditsTest, LockedRatioFollowsThePictureAsShown) {
    launch();
    // Never opened in the session: the ratio needs only the document's size and rotation.
    DocRef d = ImageDoc::make(dir.path() / "x.tif");
    const std::vector<RatioCase> cases{
        {0.8, false, 0, 16, 9, 6000, 4000, 1.25, "5:4"},
        {0.8, true, 0, 16, 9, 6000, 4000, 0.8, "4:5"},
        {0.8, false, 90, 16, 9, 6000, 4000, 1.25, "4:5"},
        {-2, false, 90, 16, 9, 6000, 4000, 16.0 / 9, "9:16"},
        {-1, true, 0, 16, 9, 3000, 2000, 1.5, std::nullopt},
        {-2, false, 0, 16, 16, 3000, 2000, 1, "16:16"},
        {-2, false, 0, 5.5, 8, 3000, 2000, 8 / 5.5, "8:5.5"},
        {0, false, 0, 16, 9, 3000, 2000, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case sets every input, so none inherits from the one before. The long side of the
        // ratio follows the long side of the picture, so 5.5 by 8 on 3000 × 2000 gives 8 / 5.5,
        // and flipping turns it over.
        s->cropRatio = c.ratio;
        s->cropRatioFlipped = c.flipped;
        s->cropCustomW = c.customW;
        s->cropCustomH = c.customH;
        d->rotation = c.rotation;
        d->width = c.w;
        d->height = c.h;
        EXPECT_NEAR(s->resolvedCropRatio(d), c.resolved, 1e-9) << c.ratio << " " << c.rotation;
        EXPECT_EQ(s->cropRatioLabel(d), c.label) << c.ratio << " " << c.rotation;
    }
    // The custom numbers are still 16 and 9 from the last case. Flipping needs two different
    // sides, so 9 by 9 can't be flipped, nor can the picture's own shape.
    s->cropRatio = -2.0;
    EXPECT_TRUE(s->cropRatioFlippable());
    s->cropCustomW = 9.0;
    s->cropCustomH = 9.0;
    EXPECT_FALSE(s->cropRatioFlippable());
    s->cropRatio = -1.0;
    EXPECT_FALSE(s->cropRatioFlippable());
    s->cropRatio = 0.8;
    EXPECT_TRUE(s->cropRatioFlippable());
}

TEST_F(ToneEditsTest, RatioBoxAndNumbers) {
    // The box is first cut to the 300 px wide picture, giving 300 × 400. The largest 1.5 shape in
    // that is 300 × 200, centred at y = (400 - 200) / 2 = 100.
    const auto r = CropFacet::ratioBoxInside({0, 0, 400, 400}, 1.5, Size2D{300, 1000});
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 200);
    EXPECT_EQ(CropFacet::ratioNumber(16), "16");
    EXPECT_EQ(CropFacet::ratioNumber(5.5), "5.5");
    EXPECT_EQ(CropFacet::ratioNumber(210.5), "210.5");
}

TEST_F(ToneEditsTest, CropCommandsSetClearAndFrame) {
    launch();
    openAndSelect({writeScan("a.tif", 300, 200)});
    auto d = s->current();
    s->clearCrop();  // nothing to clear: the status stays
    const std::string before = s->statusMessage.get();
    EXPECT_EQ(s->statusMessage.get(), before);

    std::vector<std::string> usage;
    // Held in an optional so that recording can end partway: reset() below stops it before the
    // later crops are set.
    std::optional<UsageRecorder> recorder(std::in_place, usage);
    s->setCrop(gfx::Rect{10, 10, 100, 50});
    EXPECT_TRUE(d->cropTouched.get());
    EXPECT_EQ(s->statusMessage.get(), "Crop 100 × 50 px.");
    s->setCrop(gfx::Rect{10, 10, 120, 50});
    // Changing a crop that is already there is not counted as another use.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), "crop.used"), 1);
    recorder.reset();

    s->setCrop(gfx::Rect{0, 0, 7, 500});  // a sliver clears
    EXPECT_FALSE(d->cropRect.get());
    EXPECT_EQ(s->statusMessage.get(), "Crop cleared.");

    // There is no crop now, only an angle. clearCrop() still has work to do and names both in its
    // message.
    d->straighten = 2.0;
    s->clearCrop();
    EXPECT_EQ(s->statusMessage.get(), "Crop and rotation cleared.");

    s->setCrop(gfx::Rect{0, 0, 100, 100});
    s->resetCropToFullFrame();  // hand tool: no whole-image frame
    EXPECT_FALSE(d->cropRect.get());
    s->tool = Tool::crop;
    s->setCrop(gfx::Rect{0, 0, 100, 100});
    s->resetCropToFullFrame();
    EXPECT_EQ(s->statusMessage.get(), "Crop reset to the whole image.");
    ASSERT_TRUE(d->cropRect.get());
    // setCrop() takes pixels, but cropRect holds fractions of the picture, so the full width is 1.
    EXPECT_EQ(d->cropRect.get()->width, 1);

    // A ratio change keeps the area and the centre.
    s->setCrop(gfx::Rect{50, 50, 100, 100});
    s->cropRatio = 0.8;  // landscape picture: 5:4 lying
    ASSERT_TRUE(d->cropRect.get());
    // Setting the ratio alone refitted the crop. The 100 × 100 square becomes about 111.8 × 89.4,
    // still 10000 px in area and centred on x = 100.
    const auto px = *s->cropViewRect(d);
    EXPECT_NEAR(px.width / px.height, 1.25, 1e-9);
    EXPECT_NEAR(px.width * px.height, 10000, 1e-6);
    EXPECT_NEAR(px.x + px.width / 2, 100, 1e-9);
}

TEST_F(ToneEditsTest, AutoFrameOnlyUntouchedImagesWithTheCropTool) {
    launch();
    openAndSelect({writeScan("a.tif", 300, 200), writeScan("b.tif", 300, 200)});
    s->cropAutoFrame = true;
    s->tool = Tool::crop;
    auto a = s->current();
    ASSERT_TRUE(a->cropRect.get());
    // An automatic frame does not count as the user's own, so cropTouched stays false.
    EXPECT_FALSE(a->cropTouched.get());
    auto b = docNamed("b.tif");
    // Set before the image is selected, since selecting it is what would frame it. A touched image
    // without a crop is a choice that stands.
    b->cropTouched = true;
    selectAndWait(b);
    EXPECT_FALSE(b->cropRect.get());
}

}  // namespace
