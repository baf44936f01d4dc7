// Detect and its guard, the detection of one frame and its landing, and
// Detect All's lanes, driven on the real state with a detector that marks
// dark pixels.

#include "DarkDetector.h"

#include "app/workflows/contribute/Usage.h"
#include "platform/DustError.h"

#include <gtest/gtest.h>

namespace derodedo::testing {
namespace {

class DetectionTest : public SessionTest {
protected:
    std::shared_ptr<AppState> start(bool withDetector = true) {
        AppEnvironment env = environment();
        env.alerts = alerts;
        if (withDetector)
            env.makeDetector = [this] {
                ++detectorLoads;
                return std::make_shared<DetectionEngine>(std::make_shared<DarkNet>(), "dark.pt");
            };
        else
            env.makeDetector = [this]() -> std::shared_ptr<DetectionEngine> {
                ++detectorLoads;
                throw DustError::model();
            };
        // The second wave has tests of its own.
        store->set("secondWaveAtDetect", false);
        s = AppState::make(*store, std::move(env));
        loop.settle();
        return s;
    }
    bool hushed() const { return s->settings().typedBool("hushDetectOverHandWork"); }
    void detectAndSettle() {
        s->runDetection();
        // Until the summary has replaced the landing's own status.
        ASSERT_TRUE(pump([&] {
            return !s->detecting.get() && s->writesInFlight() == 0 &&
                   s->statusMessage->find("detection done") == std::string::npos;
        }));
        drain();
    }
    // A hand mask with one added mark and, when asked, one erased pixel.
    static void handWork(ImageDoc& d, bool added, bool erased) {
        d.userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(d.width * d.height), 0);
        if (added) (*d.userMask)[5] = 1;
        if (erased) (*d.userMask)[7] = 2;
        d.displayUser = d.userMask;
    }
    std::atomic<int> detectorLoads{0};
    static std::int64_t detectRuns() {
        const auto& c = Usage::shared().counters.get();
        const auto it = c.find("detect.runs");
        return it == c.end() ? 0 : it->second;
    }
};

TEST_F(DetectionTest, DetectLandsTheMapSavesItAndSummarisesTheMarks) {
    start();
    openAndSelect({writeScan("roll1.tif", 64, 48, {{20, 20}, {40, 30}})});
    auto doc = s->current();
    const auto before = doc->maskVersion;
    detectAndSettle();
    EXPECT_TRUE(doc->hasDetection.get());
    EXPECT_EQ(doc->maskVersion, before + 1);
    ASSERT_TRUE(doc->probMap());
    EXPECT_GT((*doc->probMap())[20 * 64 + 20], 0.5f);
    EXPECT_EQ(s->statusMessage.get(), "roll1.tif: 2 marks found\u2014review, then Repair.");
    EXPECT_EQ(log.count("detect: roll1.tif map replaced"), 1u);
    // The saved map is the one held, so the document may evict it.
    EXPECT_GT(doc->evictProbIfSaved(), 0);
}

// The status line counts the marks as the inspector does: specks touching
// at a corner are one mark, drawn and counted as one.
TEST_F(DetectionTest, TheStatusCountsTheMarksTheInspectorShows) {
    start();
    openAndSelect({writeScan("corner.tif", 64, 48, {{20, 20}, {23, 23}, {44, 30}})});
    detectAndSettle();
    EXPECT_EQ(s->statusMessage.get(), "corner.tif: 2 marks found\u2014review, then Repair.");
    // The overlay's refresh waits out its debounce on the loop's clock.
    ASSERT_TRUE(pump([&] {
        loop.advance(0.05);
        const auto summary = s->detectionSummary.get();
        return summary && summary->line.rfind("2 marks", 0) == 0;
    }));
}

// A detection reads the same once its map has been saved and read back, as
// after a relaunch: a score just over the sensitivity does not mark a speck
// that the saved map, at its own precision, leaves unmarked.
TEST_F(DetectionTest, TheMapReadsTheSameAfterItIsSavedAndReadBack) {
    AppEnvironment env = environment();
    env.alerts = alerts;
    // A dark speck in the left half scores just over the sensitivity of 0.5,
    // one in the right half well over it.
    env.makeDetector = [] {
        auto net = std::make_shared<DarkNet>([](int x, int width) { return x < width / 2 ? 0.5002f : 0.52f; });
        return std::make_shared<DetectionEngine>(net, "near.pt");
    };
    store->set("secondWaveAtDetect", false);
    s = AppState::make(*store, std::move(env));
    loop.settle();
    openAndSelect({writeScan("near.tif", 64, 48, {{12, 20}, {44, 30}})});
    auto doc = s->current();
    doc->threshold = 0.5;
    detectAndSettle();
    const std::string landed = s->statusMessage.get();
    auto marked = [&] {
        const auto map = doc->probMap();
        std::vector<std::size_t> at;
        for (std::size_t i = 0; map && i < map->size(); ++i)
            if ((*map)[i] > 0.5f) at.push_back(i);
        return at;
    };
    const auto held = marked();
    ASSERT_FALSE(held.empty());
    ASSERT_GT(doc->evictProbIfSaved(), 0);
    EXPECT_EQ(marked(), held);
    EXPECT_EQ(landed, "near.tif: 1 mark found\u2014review, then Repair.");
}

TEST_F(DetectionTest, NothingFoundAndAMissingDetectorAreSaidPlainly) {
    start(false);
    openAndSelect({writeScan("clean.tif", 64, 48, {})});
    s->runDetection();
    ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
    EXPECT_EQ(s->statusMessage.get(), DustError::model().what());
    EXPECT_FALSE(s->current()->hasDetection.get());
    s->runDetection();  // tries the load again
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && detectorLoads == 2; }));
}

TEST_F(DetectionTest, CallersArrivingDuringALoadShareIt) {
    start();
    std::vector<std::shared_ptr<DetectionEngine>> got;
    for (int i = 0; i < 3; ++i) s->ensureEngineAsync([&](auto engine, auto) { got.push_back(engine); });
    ASSERT_TRUE(pump([&] { return got.size() == 3; }));
    EXPECT_EQ(detectorLoads, 1);
    EXPECT_EQ(got[0], got[2]);
    EXPECT_EQ(got[0], s->engine);
}

TEST_F(DetectionTest, CleanFrameSaysNothingFound) {
    start();
    openAndSelect({writeScan("clean.tif", 64, 48, {})});
    detectAndSettle();
    EXPECT_EQ(s->statusMessage.get(), "clean.tif: nothing found at this sensitivity.");
}

// A strip thinner than the detector reads is not said to be clean: its
// speck is not marked, and the status says why.
TEST_F(DetectionTest, AStripTooThinForTheDetectorSaysWhyNothingIsMarked) {
    start();
    openAndSelect({writeScan("strip.tif", 64, 10, {{20, 5}})});
    detectAndSettle();
    EXPECT_EQ(s->statusMessage.get(),
              "strip.tif is 10 px thin; the detector reads pictures at least 16 px on each side.");
}

// The guard: which alert shows, what each answer stores, whether Detect runs.
TEST_F(DetectionTest, GuardAnswersCheckboxesAndHush) {
    struct Case {
        const char* what;
        bool everywhere;
        bool erased;
        AlertAnswer answer;
        bool detects;
        bool hushAfter;
        bool skipAfter;
        bool erasesCleared;
    };
    const Case cases[] = {
        {"skip, remembered", false, false, {1, true}, true, true, true, false},
        {"cancel, remembered", false, false, {2, true}, false, false, false, false},
        {"everywhere, erase box on", false, true, {0, false, {true}}, true, false, false, true},
        {"skip, erase box off", false, true, {1, false, {false}}, true, false, false, false},
        {"Everywhere alert, cancel, don't ask", true, false, {1, true}, false, true, false, false},
        {"Everywhere alert, detect, erase box on", true, true, {0, false, {true}}, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->remove("hushDetectOverHandWork");
        store->remove("detectSkipsExamined");
        start();
        openAndSelect({writeScan(std::string("g") + std::to_string(&c - cases) + ".tif")});
        auto doc = s->current();
        handWork(*doc, true, c.erased);
        alerts->shown.clear();
        alerts->script = {c.answer};
        s->runDetection(dispatch::Priority::userInitiated, false, c.everywhere);
        ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
        drain();
        ASSERT_EQ(alerts->shown.size(), 1u);
        const auto& shown = alerts->shown[0];
        EXPECT_EQ(shown.buttons.size(), c.everywhere ? 2u : 3u);
        EXPECT_EQ(shown.accessoryCheckboxes.size(), c.erased ? 1u : 0u);
        EXPECT_EQ(doc->hasDetection.get(), c.detects);
        EXPECT_EQ(hushed(), c.hushAfter);
        EXPECT_EQ(s->detectSkipsExamined.get(), c.skipAfter);
        EXPECT_EQ((*doc->userMask)[7] == 0, c.erasesCleared || !c.erased);
        s.reset();
        drain();
    }
}

TEST_F(DetectionTest, HushedOrConfirmedDetectNeverAsksAndOnlyEraseCountsAsWork) {
    start();
    openAndSelect({writeScan("w.tif")});
    auto doc = s->current();
    handWork(*doc, false, true);
    alerts->script = {AlertAnswer{2}};
    s->runDetection();
    ASSERT_EQ(alerts->shown.size(), 1u);  // erased pixels alone are hand work
    EXPECT_EQ(log.count("hand work present -> canceled"), 1u);
    s->runDetection(dispatch::Priority::userInitiated, true);
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && doc->hasDetection.get(); }));
    EXPECT_EQ(alerts->shown.size(), 1u);
    store->set("hushDetectOverHandWork", true);
    s->runDetection(dispatch::Priority::userInitiated, false, true);
    ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
    EXPECT_EQ(alerts->shown.size(), 1u);
    drain();
}

TEST_F(DetectionTest, ClearingErasesKeepsAnUndoStepAndReopensThePixels) {
    start();
    openAndSelect({writeScan("e.tif")});
    auto doc = s->current();
    handWork(*doc, true, true);
    (*doc->displayUser)[9] = 2;
    doc->redoStack.push_back(ImageDoc::Undo::Rotation{1});
    for (int i = 0; i < 50; ++i) doc->undoStack.push_back(ImageDoc::Undo::Rotation{i});
    const auto v = doc->maskVersion;
    EXPECT_EQ(s->clearEraseVetoes(doc), 1);
    EXPECT_EQ((*doc->userMask)[7], 0);
    EXPECT_EQ((*doc->userMask)[5], 1);
    EXPECT_EQ((*doc->displayUser)[7], 0);
    EXPECT_EQ((*doc->displayUser)[9], 0);
    EXPECT_EQ(doc->maskVersion, v + 1);
    EXPECT_EQ(doc->reopenedForDetect, std::vector<std::int64_t>{7});
    ASSERT_EQ(doc->undoStack.size(), 50u);
    const auto* stroke = std::get_if<ImageDoc::Undo::Stroke>(&doc->undoStack.back());
    ASSERT_TRUE(stroke);
    EXPECT_EQ(stroke->full, (ImageDoc::MaskBytes{{7, 2}}));
    EXPECT_EQ(stroke->display, (ImageDoc::MaskBytes{{7, 2}, {9, 2}}));
    EXPECT_TRUE(doc->redoStack.empty());
    EXPECT_EQ(s->clearEraseVetoes(doc), 0);  // nothing left to clear
    EXPECT_EQ(doc->maskVersion, v + 1);
    drain();
}

TEST_F(DetectionTest, SkipExaminedQuietsMarksOnFilmAlreadyLookedAt) {
    start();
    // Two specks: one in an examined cell, one where the user reopened.
    openAndSelect({writeScan("q.tif", 64, 48, {{20, 20}, {44, 36}})});
    auto doc = s->current();
    handWork(*doc, true, false);
    doc->examined = std::vector<std::uint8_t>(static_cast<std::size_t>(doc->examinedW() * doc->examinedH()), 0);
    auto examine = [&](int x, int y) { (*doc->examined)[(y / 8) * doc->examinedW() + x / 8] = 1; };
    for (int y = 19; y <= 21; ++y)
        for (int x = 19; x <= 21; ++x) examine(x, y), examine(x + 24, y + 16);
    for (int y = 35; y <= 37; ++y)
        for (int x = 43; x <= 45; ++x) doc->reopenedForDetect.push_back(y * 64 + x);
    s->detectSkipsExamined = true;
    store->set("hushDetectOverHandWork", true);
    detectAndSettle();
    EXPECT_EQ(doc->quietPx.size(), 9u);
    EXPECT_TRUE(doc->quietPx.contains(20 * 64 + 20));
    EXPECT_FLOAT_EQ((*doc->probMap())[20 * 64 + 20], 0.0f);
    EXPECT_GT((*doc->probMap())[36 * 64 + 44], 0.5f);
    EXPECT_TRUE(doc->reopenedForDetect.empty());
    EXPECT_EQ(log.count("detectquiet: q.tif 9 px kept quiet on examined film"), 1u);
    EXPECT_EQ(s->statusMessage.get(),
              "q.tif: 1 new mark, 1 kept quiet where you have worked (hollow)\u2014brush one to take it, or Detect "
              "Everywhere.");
}

TEST_F(DetectionTest, AnsweredSkippedMarksCarryToTheMarksTheyStillMatch) {
    // Driven through the landing's rule directly: the second look does not
    // skip marks here, so the answers are checked against marks the
    // detector will not produce; what must hold is that unmatched answers
    // are dropped and the map is left alone.
    start();
    openAndSelect({writeScan("v.tif")});
    auto doc = s->current();
    VetoedMark answered;
    answered.box = {0, 0, 3, 3};
    answered.px = {0};
    answered.sc = {255};
    answered.confirmed = false;
    doc->vetoed = std::vector<VetoedMark>{answered};
    detectAndSettle();
    EXPECT_TRUE(doc->vetoed->empty());
    EXPECT_EQ(log.count("verifier: 0 of 1 ring verdict(s) carried"), 1u);
}

TEST_F(DetectionTest, CancelledDetectionChangesNothingButTheReopenedList) {
    start();
    openAndSelect({writeScan("c.tif")});
    auto doc = s->current();
    doc->reopenedForDetect = {1, 2};
    const auto v = doc->maskVersion;
    s->runDetection();
    s->cancelDetection();
    ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
    EXPECT_EQ(s->statusMessage.get(), "Detection canceled: c.tif");
    EXPECT_EQ(doc->maskVersion, v);
    EXPECT_FALSE(doc->hasDetection.get());
    EXPECT_TRUE(doc->reopenedForDetect.empty());
}

TEST(DetectLanes, KnobOrMachineRuleAtLeastOne) {
    const struct {
        std::int64_t targets;
        const char* knob;
        std::int64_t machine, lanes;
    } cases[] = {{20, "12", 3, 6}, {20, "0", 3, 1}, {20, "-3", 3, 1}, {20, "4", 1, 4}, {2, "4", 1, 2},
                 {20, "2.5", 3, 3}, {20, " 2", 3, 3}, {20, "two", 3, 3}, {1, nullptr, 3, 1}, {5, nullptr, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(DetectionFacet::detectLanes(c.targets, c.knob, c.machine), c.lanes)
            << (c.knob ? c.knob : "unset") << " " << c.targets;
}

// Detect All with a fake lane body that finishes only when the test says.
class DetectAllTest : public DetectionTest {
protected:
    struct Started {
        std::string name;
        int lane;
        DetectionFacet::Done done;
    };
    void SetUp() override {
        DetectionTest::SetUp();
        clearKnob("DERODEDO_DETECT_LANES");
        start();
        std::vector<std::filesystem::path> files;
        for (char c = 'a'; c <= 'e'; ++c) files.push_back(writeScan(std::string(1, c) + ".tif"));
        s->add(files);
        // Frames start with no pixels in memory, so each costs its estimate.
        pump([&] { return !s->loadingImage.get(); });
        for (const auto& d : s->docs.get()) d->evictPixels();
        s->laneHooks.laneCount = [] { return 3; };
        s->laneHooks.physicalMemory = [] { return 10LL << 30; };  // a budget of 4.5 GiB
        s->laneHooks.estimatedBytes = [](const std::filesystem::path&) { return 2LL << 30; };
        s->laneHooks.makeLaneEngine = [](const DetectionEngine&) {
            return std::make_shared<DetectionEngine>(std::make_shared<DarkNet>(), "dark.pt");
        };
        s->laneHooks.detectLane = [this](const std::string& id, int lane, bool, DetectionFacet::Done done) {
            for (const auto& d : s->docs.get())
                if (d->id == id) started.push_back({d->name(), lane, std::move(done)});
        };
    }
    void finish(const std::string& name) {
        for (auto& st : started)
            if (st.name == name && st.done) {
                auto d = std::move(st.done);
                st.done = {};
                d();
            }
        pump([] { return true; });
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& st : started) out.push_back(st.name + "@" + std::to_string(st.lane));
        return out;
    }
    std::vector<Started> started;
};

TEST_F(DetectAllTest, BudgetHoldsBackTheQueueInOrder) {
    s->detectAll();
    // No frame starts before every lane has its detector: the wait says so.
    EXPECT_EQ(s->statusMessage.get().rfind("Detect All: loading detectors (", 0), 0u)
        << s->statusMessage.get();
    ASSERT_TRUE(pump([&] { return started.size() == 2; }));
    EXPECT_TRUE(s->detecting.get());
    EXPECT_EQ(s->detectLaneEngines.size(), 3u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.tif@0", "b.tif@1"}));  // c waits for memory, lane 2 free
    finish("b.tif");
    ASSERT_TRUE(pump([&] { return started.size() == 3; }));
    EXPECT_EQ(names().back(), "c.tif@2");  // the lane free longest
    finish("a.tif");
    ASSERT_TRUE(pump([&] { return started.size() == 4; }));
    EXPECT_EQ(names().back(), "d.tif@1");
    EXPECT_EQ(s->detectDone.get(), 2);
    for (const char* n : {"c.tif", "d.tif"}) finish(n);
    ASSERT_TRUE(pump([&] { return started.size() == 5; }));
    finish("e.tif");
    ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
    EXPECT_EQ(s->statusMessage.get(), "Detect All finished (5 images)");
    EXPECT_TRUE(s->detectLaneEngines.empty());
    EXPECT_EQ(s->detectTotal.get(), 0);
    EXPECT_EQ(log.count("detectAll: 3 lanes for 5 frame(s), budget 4 GB"), 1u);
}

TEST_F(DetectAllTest, ScansInMemoryCostNothingAndLanesAreReusedInTheOrderTheyFree) {
    s->laneHooks.estimatedBytes = [](const std::filesystem::path&) { return 1LL; };
    s->detectAll();
    ASSERT_TRUE(pump([&] { return started.size() == 3; }));
    finish("b.tif");
    finish("a.tif");
    ASSERT_TRUE(pump([&] { return started.size() == 5; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.tif@0", "b.tif@1", "c.tif@2", "d.tif@1", "e.tif@0"}));
    for (const char* n : {"c.tif", "d.tif", "e.tif"}) finish(n);
    ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
}

TEST_F(DetectAllTest, CancelStartsNothingNewAndCountsWhatReturns) {
    s->detectAll();
    ASSERT_TRUE(pump([&] { return started.size() == 2; }));
    s->cancelDetection();
    finish("a.tif");
    finish("b.tif");
    ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(s->statusMessage.get(), "Detect All stopped: 2 of 5 done.");
}

TEST_F(DetectAllTest, RefusedWhileBusyOrRepairAllRunsAndAsksOnceOverWork) {
    s->batchRunning = true;
    s->detectAll();
    EXPECT_EQ(s->statusMessage.get(), "Finish or cancel the running operation first");
    s->batchRunning = false;
    auto a = s->docs->front();
    a->width = 4, a->height = 4;
    handWork(*a, true, false);
    s->docs.get()[1]->hasEdits = true;
    alerts->script = {AlertAnswer{1, true}};
    s->detectAll();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].informativeText.substr(0, 2), "2 ");
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(hushed());
    s->detectAll();  // hushed: runs without asking
    EXPECT_EQ(alerts->shown.size(), 1u);
    ASSERT_TRUE(pump([&] { return started.size() == 2; }));
    s->cancelDetection();
    finish("a.tif");
    finish("b.tif");
    ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
}

TEST_F(DetectionTest, DetectAllOneLaneDetectsFramesWithoutDetection) {
    start();
    setKnob("DERODEDO_DETECT_LANES", "1");
    s->add({writeScan("p.tif"), writeScan("r.tif")});
    waitForLoads();  // the opening selects the first and loads it
    // The image on screen holds a detection; the one behind it is detected
    // (the on-screen image's own marks line would follow the run's line).
    s->docs.get()[0]->hasDetection = true;
    const std::int64_t runsBefore = detectRuns();
    s->detectAll();
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->detectTotal.get() == 0 && s->docs.get()[1]->hasDetection.get(); }));
    clearKnob("DERODEDO_DETECT_LANES");
    EXPECT_EQ(s->statusMessage.get(),
              "Detect All finished (1 image) \u00b7 1 image that already had a detection was left as it is");
    // Stats' "Images detected" counts each image a batch detects.
    EXPECT_EQ(detectRuns() - runsBefore, 1);
    EXPECT_EQ(log.count("detectAll: queue=1 of 2 (images with no detection)"), 1u);
    // Run again with every image detected, it has nothing to do and says so.
    s->statusMessage = "";
    s->detectAll();
    EXPECT_FALSE(s->detecting.get());
    EXPECT_EQ(s->statusMessage.get(), "Nothing to detect: every image shown already has a detection. Select images "
                                      "to detect them again.");
    EXPECT_EQ(detectRuns() - runsBefore, 1);
    drain();
}

// One frame after another, the bar follows the batch: it never falls back
// when the next frame starts, and it is full once, at the end.
TEST_F(DetectionTest, DetectAllOneLaneFillsTheBarOverTheWholeBatch) {
    start();
    setKnob("DERODEDO_DETECT_LANES", "1");
    s->add({writeScan("b1.tif"), writeScan("b2.tif"), writeScan("b3.tif")});
    waitForLoads();
    std::vector<double> fills;
    auto sink = s->busy->detect.sink([&](const double& v) { fills.push_back(v); });
    s->detectAll();
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->detectTotal.get() == 0; }));
    clearKnob("DERODEDO_DETECT_LANES");
    ASSERT_FALSE(fills.empty());
    for (std::size_t i = 1; i < fills.size(); ++i) EXPECT_GE(fills[i], fills[i - 1]) << i;
    EXPECT_DOUBLE_EQ(fills.front(), 0.0);
    EXPECT_DOUBLE_EQ(fills.back(), 1.0);
    EXPECT_EQ(std::count(fills.begin(), fills.end(), 1.0), 1);
    // Each frame starts at its share of the run.
    for (double share : {1.0 / 3, 2.0 / 3})
        EXPECT_NE(std::find_if(fills.begin(), fills.end(), [&](double v) { return std::abs(v - share) < 1e-9; }),
                  fills.end())
            << share;
    drain();
}

TEST_F(DetectionTest, DetectAllInRealLanesLandsEveryFrameAndEvictsTheOthers) {
    start();
    setKnob("DERODEDO_DETECT_LANES", "2");
    s->add({writeScan("l1.tif"), writeScan("l2.tif"), writeScan("l3.tif")});
    s->laneHooks.makeLaneEngine = [](const DetectionEngine&) {
        return std::make_shared<DetectionEngine>(std::make_shared<DarkNet>(), "dark.pt");
    };
    const std::int64_t runsBefore = detectRuns();
    s->detectAll();
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->detectTotal.get() == 0; }));
    clearKnob("DERODEDO_DETECT_LANES");
    EXPECT_EQ(detectRuns() - runsBefore, 3);
    for (const auto& d : s->docs.get()) {
        EXPECT_TRUE(d->hasDetection.get()) << d->name();
        EXPECT_EQ(d->scan.has_value(), s->currentID.get() == d->id) << d->name();
    }
    EXPECT_EQ(s->statusMessage.get(), "Detect All finished (3 images)");
    drain();
}

}  // namespace
}  // namespace derodedo::testing
