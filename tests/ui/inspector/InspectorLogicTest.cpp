// What the inspector shows, as tables over a real state put into each case:
// titles and enables of Detect and Repair, the brush mappings, readouts,
// clocks, the heal row, and the hot folder's lines.

#include "StateFixture.h"

#include "detection/DetectionEngine.h"
#include "imaging/ModelResolution.h"
#include "ui/inspector/InspectorLogic.h"

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

// Gives each test a fresh state with no images. Tests set its fields directly and then ask for a
// view, which is worked out from the state at that moment; a view taken earlier does not change.
class InspectorLogicTest : public StateTest {
protected:
    std::shared_ptr<AppState> s;
    // Refers to the same images as the state, so a change made through it shows in the next view.
    std::vector<DocRef> docs;

    void SetUp() override { s = make(); }
    // Makes the first image both current and the only one selected, so n must be at least 1.
    // Settling the loop lets work queued by the change run before the test looks.
    void open(int n, std::int64_t w = 4000, std::int64_t h = 3000) {
        docs = addDocs(*s, n, w, h);
        s->currentID = docs.front()->id;
        s->selectedIDs = std::set<std::string>{docs.front()->id};
        loop.settle();
    }
    // Changes the selection but not the current image. n must not exceed the number of images
    // opened.
    void selectFirst(int n) {
        std::set<std::string> ids;
        for (int i = 0; i < n; ++i) ids.insert(docs[i]->id);
        s->selectedIDs = ids;
    }
};

TEST_F(InspectorLogicTest, ProgressReadoutsAndClocks) {
    // The percentage is cut, not rounded: 0.999 reads 99%, so 100% appears only when the work is
    // done. Values above 1 are not held back in the text, though the bar's fill is.
    const std::pair<double, const char*> readouts[] = {
        {0, "0%"}, {0.01, "1%"}, {0.97, "97%"}, {0.999, "99%"}, {1, "100%"}, {1.5, "150%"}};
    for (auto [v, text] : readouts) EXPECT_EQ(percentReadout(v), text) << v;
    EXPECT_EQ(barFill(1.5), 1.0);
    EXPECT_EQ(barFill(-0.2), 0.0);
    // The clock stands in while a repair is still below one percent, where the readout would stay
    // at 0%. Detection does not get it.
    EXPECT_TRUE(showsPrepClock(BusyKind::repair, 0.0));
    EXPECT_TRUE(showsPrepClock(BusyKind::repair, 0.0099));
    EXPECT_FALSE(showsPrepClock(BusyKind::repair, 0.01));
    EXPECT_FALSE(showsPrepClock(BusyKind::detect, 0.0));

    // Seconds are cut down, so 7.9 gives 0:07. Minutes do not turn into hours: 3665 seconds read
    // 61:05. A negative time counts as zero.
    const std::pair<double, const char*> clocks[] = {{0, "healing\u2026 0:00"},      {7.9, "healing\u2026 0:07"},
                                                     {59, "healing\u2026 0:59"},     {60, "healing\u2026 1:00"},
                                                     {65, "healing\u2026 1:05"},     {61 * 60 + 5, "healing\u2026 61:05"},
                                                     {-3, "healing\u2026 0:00"}};
    for (auto [secs, text] : clocks) EXPECT_EQ(clockText("healing\u2026 ", secs), text) << secs;
    EXPECT_EQ(clockText("prep\u2026 ", 65), "prep\u2026 1:05");

    // The segment enters at the leading edge and leaves at the trailing one
    // once a period; two bars at the same moment sit at the same phase.
    EXPECT_DOUBLE_EQ(sweepSegmentX(100, 0), -28);
    // Over a period of 1.4 the segment moves from -28 to 100, so it starts and ends just outside a
    // bar 100 wide.
    EXPECT_NEAR(sweepSegmentX(100, 1.4 - 1e-9), 100, 1e-6);
    // 0.7 plus three periods of 1.4 is 4.9, the same phase as 0.7, so the position depends on the
    // time alone and not on when a bar appeared.
    EXPECT_DOUBLE_EQ(sweepSegmentX(100, 0.7 + 1.4 * 3), sweepSegmentX(100, 0.7));
}

// observe() is told the number of heals on each change and returns true only when it falls to
// zero, which is the caller's sign to start the linger wait. lingerEnded() reports the end of that
// wait together with the number at that time.
TEST_F(InspectorLogicTest, HealRowLingersOnlyAfterADrop) {
    using S = HealRowLogic::State;
    {
        HealRowLogic row;  // first shown while nothing heals: no "healed"
        EXPECT_FALSE(row.observe(0));
        EXPECT_EQ(row.state(0), S::empty);
    }
    HealRowLogic row;
    EXPECT_FALSE(row.observe(1));
    EXPECT_EQ(row.state(1), S::healing);
    EXPECT_TRUE(row.observe(0));
    EXPECT_EQ(row.state(0), S::lingering);
    EXPECT_FALSE(row.observe(0));  // no new drop without a change
    // A heal that comes back within the linger shows at once...
    EXPECT_FALSE(row.observe(1));
    EXPECT_EQ(row.state(1), S::healing);
    // ...and the first wait's end, while it heals, hides nothing.
    row.lingerEnded(1);
    // The second drop starts a linger of its own, and only the end of a wait with nothing healing
    // empties the row.
    EXPECT_TRUE(row.observe(0));
    row.lingerEnded(0);
    EXPECT_EQ(row.state(0), S::empty);
}

// Covers the main button, which acts on the current image or the selection, and the bulk button,
// which acts on the images shown.
TEST_F(InspectorLogicTest, DetectTitlesAndEnables) {
    // No image at all.
    auto v = detectView(*s);
    EXPECT_FALSE(v.primaryEnabled);
    EXPECT_FALSE(v.bulkEnabled);
    EXPECT_FALSE(v.fineShown);
    EXPECT_FALSE(v.polarityShown);
    EXPECT_FALSE(v.sensitivityEnabled);
    // rfind from position 0 gives 0 only when the tip begins with that text. With no image, the
    // colour is asked for with a null one.
    EXPECT_EQ(v.fenceTip.rfind(s->fenceColorName(nullptr), 0), 0u);

    // Twelve images, all matching the ".tif" filter below, explain the "12 Images" titles.
    open(12);
    // One row is one situation. With a filter set, the main title drops its shortcut and the bulk
    // title counts the images instead of saying All. A running batch stops the main button only
    // when several images are selected, but stops the bulk button in either case.
    struct Case {
        const char* name;
        int selected;
        const char* filter;
        bool batch, detecting;
        const char* primary;
        bool primaryOn, detectsAll;
        const char* bulk;
        bool bulkOn;
    } cases[] = {
        {"one, no filter", 1, "", false, false, "Detect Dust (\u2318D)", true, false, "All", true},
        {"one, filtered", 1, ".tif", false, false, "Detect Dust", true, false, "12 Images", true},
        {"two selected", 2, "", false, false, "Detect 2 Images", true, true, "All", false},
        {"two, batch running", 2, "", true, false, "Detect 2 Images", false, true, "All", false},
        {"two, detecting", 2, "", false, true, "Detect 2 Images", false, true, "All", false},
        {"one, batch running", 1, "", true, false, "Detect Dust (\u2318D)", true, false, "All", false},
    };
    // Each row sets all four inputs, so the rows can be reordered or extended freely.
    for (const auto& c : cases) {
        selectFirst(c.selected);
        s->filmstripFilter = std::string(c.filter);
        s->batchRunning = c.batch;
        s->detecting = c.detecting;
        v = detectView(*s);
        EXPECT_EQ(v.primaryTitle, c.primary) << c.name;
        EXPECT_EQ(v.primaryEnabled, c.primaryOn) << c.name;
        EXPECT_EQ(v.primaryDetectsAll, c.detectsAll) << c.name;
        EXPECT_EQ(v.primaryTip, c.detectsAll ? "Detect every selected image" : "Detect dust on this image") << c.name;
        EXPECT_EQ(v.bulkTitle, c.bulk) << c.name;
        EXPECT_EQ(v.bulkEnabled, c.bulkOn) << c.name;
    }
    s->batchRunning = false;
    s->detecting = false;
    s->filmstripFilter = std::string();

    // Without a selection Detect All takes only the undetected images shown:
    // with every one detected (or unreadable) it is not offered, and says why.
    selectFirst(1);
    for (const auto& d : docs) d->hasDetection = true;
    // A single undetected image among the twelve is enough to keep Detect All on offer.
    docs.back()->hasDetection = false;
    v = detectView(*s);
    EXPECT_TRUE(v.bulkEnabled);
    EXPECT_EQ(v.bulkTip, "Detect the images shown that have no detection yet");
    // Now the only undetected image is unreadable, which leaves nothing to detect.
    docs.back()->loadFailed = true;
    v = detectView(*s);
    EXPECT_FALSE(v.bulkEnabled);
    EXPECT_EQ(v.bulkTip, "Every image shown already has a detection. Select images to detect them again.");
    docs.back()->loadFailed = false;
    docs.back()->hasDetection = true;
    EXPECT_FALSE(detectView(*s).bulkEnabled);
    // A file that could not be read offers no Detect of its own.
    docs.front()->loadFailed = true;
    EXPECT_FALSE(detectView(*s).primaryEnabled);
    docs.front()->loadFailed = false;
    // All three selected images have a detection already; unlike Detect All, the main button does
    // not mind.
    selectFirst(3);
    EXPECT_TRUE(detectView(*s).primaryEnabled) << "a selection detects again";

    // Queue position only for a run of two or more.
    s->detecting = true;
    s->detectDone = 0;
    s->detectTotal = 1;
    EXPECT_FALSE(detectView(*s).queuePosition);
    // Two done means the third is being worked on, so the position is detectDone plus one: "3 of
    // 5".
    s->detectDone = 2;
    s->detectTotal = 5;
    v = detectView(*s);
    EXPECT_TRUE(v.showsProgress);
    EXPECT_EQ(v.queuePosition, "\u00b7 3 of 5");
}

TEST_F(InspectorLogicTest, FullResCheckboxFollowsSizeSettingAndDefault) {
    open(1);
    auto& d = *docs.front();
    s->showFineToggle = true;
    // The checkbox depends on the longer side and appears only above 4400: 4400 itself is too
    // small, and a tall image counts like a wide one.
    for (auto [w, h, shown] : {std::tuple{4400, 3000, false}, {4401, 3000, true}, {3000, 4401, true}}) {
        d.width = w;
        d.height = h;
        EXPECT_EQ(detectView(*s).fineShown, shown) << w << "x" << h;
    }
    s->showFineToggle = false;
    EXPECT_FALSE(detectView(*s).fineShown);
    s->showFineToggle = true;

    // The default is asked for rather than written down, so the test holds whichever way it falls
    // for this image.
    const bool def = s->fineDefault(d);
    EXPECT_EQ(detectView(*s).fineOn, def);
    // An override of 1 means on and 2 means off; 0 means none. The one chosen here is the opposite
    // of the default.
    d.fineOverride = def ? 2 : 1;
    EXPECT_EQ(detectView(*s).fineOn, !def);
    s->detecting = true;
    EXPECT_FALSE(detectView(*s).fineEnabled);
    // Back to the default records no override.
    EXPECT_EQ(fineOverrideFor(def, def), 0);
    EXPECT_EQ(fineOverrideFor(true, false), 1);
    EXPECT_EQ(fineOverrideFor(false, true), 2);
}

TEST_F(InspectorLogicTest, SensitivityOverlayAndReadouts) {
    open(1);
    // Sensitivity is the threshold turned round: 1 - 0.35 gives 0.65, shown as 65%.
    s->threshold = 0.35;
    auto v = detectView(*s);
    EXPECT_EQ(v.sensitivityText, "65%");
    EXPECT_DOUBLE_EQ(v.sensitivity, 0.65);
    EXPECT_FALSE(v.sensitivityEnabled);  // no detection yet
    docs.front()->hasDetection = true;
    EXPECT_TRUE(detectView(*s).sensitivityEnabled);
    // The slider's range must not be upside down.
    EXPECT_GE(DetectionEngine::sensitivityCeiling, sensitivityFloor);

    s->overlayOpacity = 1.0;
    // Hiding the overlay disables the opacity slider but leaves its readout in place.
    s->showOverlay = false;
    // Three decimals, rounded: 1.23456 reads 1.235%.
    s->maskedPercent = 1.23456;
    v = detectView(*s);
    EXPECT_EQ(v.opacityText, "100%");
    EXPECT_FALSE(v.opacityEnabled);
    EXPECT_EQ(v.maskedText, "1.235%");
    EXPECT_FALSE(v.summary);
    s->detectionSummary = DetectionSummary{"412 marks", "the detail"};
    EXPECT_EQ(detectView(*s).summary->detail, "the detail");
}

// The image opened first is not a raw file and gets no picker. The raw one is then added beside it
// and made current.
TEST_F(InspectorLogicTest, RawPolarityPickerOnlyForRawAndDisabledByWork) {
    open(1);
    EXPECT_FALSE(detectView(*s).polarityShown);
    auto raw = ImageDoc::make(dir / "roll.dng");
    raw->width = 3000;
    raw->height = 2000;
    s->docs.modify([&](auto& d) { d.push_back(raw); });
    s->currentID = raw->id;
    auto v = detectView(*s);
    EXPECT_TRUE(v.polarityShown);
    // Choice 1 is positive and 0 is not; the expected value comes from the state, so the test does
    // not rely on which one a new raw file starts with.
    EXPECT_EQ(v.polarity, s->currentShowsPositive() ? 1 : 0);
    EXPECT_TRUE(v.polarityEnabled);
    // Each flag is raised alone and lowered again, so each is shown to disable the picker by
    // itself.
    for (auto* flag : {&s->detecting, &s->inpainting, &s->batchRunning, &s->loadingImage}) {
        *flag = true;
        EXPECT_FALSE(detectView(*s).polarityEnabled);
        *flag = false;
    }
}

TEST_F(InspectorLogicTest, BrushMappings) {
    // Ceilings by the longer side.
    EXPECT_EQ(s->brushRadiusMax(), 64);  // no image
    // The stored radius may exceed the ceiling. The view shows it held to 64 and the slider at its
    // end.
    s->brushRadius = 100;
    auto v = brushView(*s, 0);
    EXPECT_EQ(v.sizeText, "64 px");
    EXPECT_DOUBLE_EQ(v.sizePosition, 1.0);
    // A side of 2000 stays at the smallest ceiling and 40000 is held at 512. In between, 6000
    // gives 120, which is 2 percent of the side.
    for (auto [side, ceiling] : {std::pair{2000, 64.0}, {6000, 120.0}, {40000, 512.0}}) {
        open(1, side, side / 2);
        EXPECT_EQ(s->brushRadiusMax(), ceiling) << side;
        // Both the images and the current id are cleared, so the next round starts with one image
        // and no id of an image that is gone.
        s->docs = {};
        s->currentID = std::nullopt;
    }
    // The slider's ends and half-pixel steps; never below 1.
    EXPECT_DOUBLE_EQ(radiusForSliderPosition(1.0, 120), 120);
    EXPECT_DOUBLE_EQ(radiusForSliderPosition(0.0, 120), 1);
    // The scale is a power, ceiling to the position: 64 to the 0.5 is 8, not the 32 of a straight
    // scale, which leaves more of the travel for small brushes.
    EXPECT_DOUBLE_EQ(radiusForSliderPosition(0.5, 64), 8);
    // 64 to the 0.3 is about 3.48; doubled, rounded to 7 and halved it becomes 3.5.
    EXPECT_DOUBLE_EQ(radiusForSliderPosition(0.3, 64), std::round(2 * std::pow(64, 0.3)) / 2);
    // A radius below 1 would have a negative logarithm, so the position is held at 0.
    EXPECT_DOUBLE_EQ(sizeSliderPosition(0.4, 64), 0.0);
    // Going to a radius and back returns to the same position here because 8 already lies on a
    // half-pixel step.
    EXPECT_NEAR(sizeSliderPosition(radiusForSliderPosition(0.5, 64), 64), 0.5, 1e-12);

    // Hardness: position 8 − feather; 0 is hard and its text takes its place unseen.
    struct H {
        int feather;
        double position;
        const char* text;
        bool visible;
    } hard[] = {{0, 8, "1 px soft", false}, {1, 7, "1 px soft", true}, {8, 0, "8 px soft", true}};
    for (const auto& h : hard) {
        v = brushView(*s, h.feather);
        EXPECT_EQ(v.hardnessPosition, h.position) << h.feather;
        EXPECT_EQ(v.hardnessText, h.text) << h.feather;
        EXPECT_EQ(v.hardnessTextVisible, h.visible) << h.feather;
    }
    EXPECT_EQ(featherForSliderPosition(0), 8);
    EXPECT_EQ(featherForSliderPosition(8), 0);
    // The position is rounded first and then subtracted: 2.5 becomes 3, and 8 - 3 is 5. Rounding
    // the difference 5.5 would give 6.
    EXPECT_EQ(featherForSliderPosition(2.5), 5);  // halves away from zero

    // Tools and the clear button.
    for (auto [tool, brush] : {std::pair{Tool::hand, false}, {Tool::zoom, false}, {Tool::crop, false},
                               {Tool::add, true}, {Tool::smart, true}, {Tool::clone, true}}) {
        s->tool = tool;
        EXPECT_EQ(brushView(*s, 0).toolIsBrush, brush) << rawValue(tool);
    }
    // No image is current at this point, so there is nothing to clear.
    EXPECT_FALSE(brushView(*s, 0).clearEnabled);
    open(1);
    docs.front()->hasDetection = true;
    // A detection by itself is not something to clear; edits are needed.
    EXPECT_FALSE(brushView(*s, 0).clearEnabled);
    docs.front()->hasEdits = true;
    EXPECT_TRUE(brushView(*s, 0).clearEnabled);
}

// First which set of controls is shown, then the titles and enables inside each one.
TEST_F(InspectorLogicTest, RepairFormChoice) {
    open(12);
    docs[0]->hasDetection = true;
    // The rows also fix the priority: a repair batch comes before the held Option key, and a batch
    // that is not a repair leaves the usual buttons. A single repair shows its progress only while
    // its own image is current.
    struct Case {
        const char* name;
        bool batch, batchIsRepair, inpainting;
        int repairing;  // index of the image repaired, -1 none
        bool option;
        RepairForm form;
    } cases[] = {
        {"idle", false, false, false, -1, false, RepairForm::buttons},
        {"repair all", true, true, false, -1, false, RepairForm::batch},
        {"repair all wins over alt", true, true, false, -1, true, RepairForm::batch},
        {"export batch", true, false, false, -1, false, RepairForm::buttons},
        {"repair of the current", false, false, true, 0, false, RepairForm::repairing},
        {"repair of another", false, false, true, 1, false, RepairForm::buttons},
        {"alt held", false, false, false, -1, true, RepairForm::commit},
    };
    for (const auto& c : cases) {
        s->batchRunning = c.batch;
        s->batchIsRepair = c.batchIsRepair;
        s->inpainting = c.inpainting;
        // A row's -1 becomes an absent id. Image 0 is the current one, so 1 stands for a repair
        // going on elsewhere.
        s->repairingDocID = c.repairing < 0 ? std::nullopt : std::optional(docs[c.repairing]->id);
        s->optionHeld = c.option;
        EXPECT_EQ(repairView(*s).form, c.form) << c.name;
    }
    s->batchRunning = false;
    s->inpainting = false;
    s->optionHeld = false;

    // Two absent ids are equal: a repair with no current image shows its progress.
    s->currentID = std::nullopt;
    s->inpainting = true;
    s->repairingDocID = std::nullopt;
    EXPECT_EQ(repairView(*s).form, RepairForm::repairing);
    s->inpainting = false;
    s->currentID = docs[0]->id;

    // Titles and enables.
    auto v = repairView(*s);
    EXPECT_EQ(v.mainTitle, "Repair (\u2318R)");
    EXPECT_EQ(v.secondTitle, "All");
    EXPECT_TRUE(v.mainEnabled);
    EXPECT_TRUE(v.secondEnabled);
    // As with Detect, a filter removes the shortcut from the title and puts a count in the second
    // button.
    s->filmstripFilter = std::string(".tif");
    v = repairView(*s);
    EXPECT_EQ(v.mainTitle, "Repair");
    EXPECT_EQ(v.secondTitle, "12 Images");
    s->filmstripFilter = std::string();
    // With several selected, the main button covers the selection and the second one is turned
    // off.
    selectFirst(3);
    v = repairView(*s);
    EXPECT_TRUE(v.multi);
    EXPECT_EQ(v.mainTitle, "Repair 3 Images");
    EXPECT_EQ(v.secondTitle, "All");
    EXPECT_FALSE(v.secondEnabled);
    s->detecting = true;
    EXPECT_FALSE(repairView(*s).mainEnabled);
    selectFirst(1);
    v = repairView(*s);
    EXPECT_FALSE(v.secondEnabled);
    // For a single image the button follows the state's own rule, so it is compared with
    // canApply() instead of a fixed value.
    EXPECT_EQ(v.mainEnabled, s->canApply());
    s->detecting = false;

    // The commit form counts the selection in view, at least 1.
    s->optionHeld = true;
    EXPECT_EQ(repairView(*s).commitTitle, "Commit 1 for Training");
    // Even an empty selection leaves the current image to commit, so the count stays at 1.
    s->selectedIDs = std::set<std::string>{};
    EXPECT_EQ(repairView(*s).commitTitle, "Commit 1 for Training");
    selectFirst(3);
    EXPECT_EQ(repairView(*s).commitTitle, "Commit 3 for Training");
    s->committingCorrections = true;
    v = repairView(*s);
    EXPECT_EQ(v.commitTitle, "Committing\u2026");
    EXPECT_FALSE(v.commitEnabled);

    // Batch row: position and a total never below 1.
    s->batchDone = 0;
    s->batchTotal = 4;
    v = repairView(*s);
    EXPECT_EQ(v.batchPosition, "1 of 4");
    EXPECT_EQ(v.batchValue, 0);
    // A total of 0 is shown as 1, so the progress range is never empty.
    s->batchTotal = 0;
    EXPECT_EQ(repairView(*s).batchTotal, 1);
}

TEST_F(InspectorLogicTest, RepairNoticesAndPreview) {
    open(1);
    auto& d = *docs.front();
    // An image that was just opened has nothing to preview or revert and no notices.
    auto v = repairView(*s);
    EXPECT_FALSE(v.previewEnabled);
    EXPECT_FALSE(v.revertEnabled);
    EXPECT_FALSE(v.staleRepair);
    EXPECT_FALSE(v.staleDetection);

    // A detection by an older model than the one in use.
    d.hasDetection = true;
    d.detectModel = std::string("v-old");
    // The model in use is shared by the whole process. It is remembered here and put back below,
    // so other tests do not run with "v-new". Failed EXPECT checks do not leave the test, so the
    // restoring line is still reached.
    const auto was = DetectionEngine::resolvedModel();
    ModelResolution::setResolvedModel("v-new");
    EXPECT_TRUE(repairView(*s).staleDetection);
    EXPECT_NE(staleDetectionTip(*s).find("made by v-old; the current model is v-new."), std::string::npos);
    // Without a recorded model the detection is not called stale, but the tip still needs wording
    // that works without a name.
    d.detectModel.reset();
    EXPECT_FALSE(repairView(*s).staleDetection);
    EXPECT_NE(staleDetectionTip(*s).find("made by an earlier model;"), std::string::npos);
    ModelResolution::setResolvedModel(was);
    // The tip must also cope with having no current image to read a model from.
    s->currentID = std::nullopt;
    EXPECT_NE(staleDetectionTip(*s).find("an earlier model"), std::string::npos);
}

// The result is a count only from two upwards; none selected and one selected both give no value,
// so callers can use it as a yes or no as well.
TEST_F(InspectorLogicTest, MultiSelectedCountsFromTwo) {
    EXPECT_FALSE(multiSelected(*s));
    open(3);
    selectFirst(1);
    EXPECT_FALSE(multiSelected(*s));
    s->selectedIDs = std::set<std::string>{};
    EXPECT_FALSE(multiSelected(*s));
    selectFirst(2);
    EXPECT_EQ(multiSelected(*s), 2);
}

}  // namespace

#include "ui/inspector/ChipTime.h"

namespace {

// Time, now, locale and zone are all passed in, so the result does not depend on the machine's
// clock or settings.
TEST(ChipTimeTest, TodayGivesTheTimeYesterdayTheDateToo) {
    // 2026-12-15 14:05 UTC, seen at 18:00 the same day and the next.
    const double t = 1797343500;
    // Four hours less five minutes after 14:05 is 18:00; a full day later is 14:05 on the 16th.
    const double sameDay = t + 4 * 3600 - 300, nextDay = t + 24 * 3600;
    EXPECT_EQ(chipTime(t, sameDay, "en_GB", "UTC"), "14:05");
    EXPECT_EQ(chipTime(t, sameDay, "de_DE", "UTC"), "14:05");
    // Only the parts are looked for, because their order and punctuation come from locale data.
    const auto gb = chipTime(t, nextDay, "en_GB", "UTC");
    EXPECT_NE(gb.find("15"), std::string::npos) << gb;
    EXPECT_NE(gb.find("Dec"), std::string::npos) << gb;
    EXPECT_NE(gb.find("14:05"), std::string::npos) << gb;
    // A 12-hour locale keeps its own clock in both forms.
    const auto us = chipTime(t, nextDay, "en_US", "UTC");
    // "2:05" does not occur in "14:05", so this tells the 12-hour form from the 24-hour one.
    EXPECT_NE(us.find("2:05"), std::string::npos) << us;
    EXPECT_NE(us.find("PM"), std::string::npos) << us;
    EXPECT_EQ(chipTime(t, sameDay, "en_US", "UTC").find("Dec"), std::string::npos);
    // "Today" is the zone's day: 22:30 seen at 23:30 UTC is today there,
    // but yesterday in Berlin, where it is already past midnight.
    const double late = t + 8 * 3600 + 25 * 60, lateNow = late + 3600;
    // 14:05 plus 8 hours 25 minutes is 22:30. Berlin is an hour ahead of UTC in December, so there
    // the scan is at 23:30 on the 15th and now is 00:30 on the 16th, which brings in the date.
    EXPECT_EQ(chipTime(late, lateNow, "en_GB", "UTC"), "22:30");
    EXPECT_NE(chipTime(late, lateNow, "en_GB", "Europe/Berlin").find("Dec"), std::string::npos);
}

}  // namespace
