// Repair All and Repair + Export All on small real scans with the test
// detector and the classical fills: lanes, admission under the budget,
// adoption, skipped marks carried over, cancelling.

#include "SessionFixture.h"

#include "app/workflows/repair/BatchFrame.h"
#include "app/workflows/detect/BatchVetoes.h"
#include "contribute/CorrectionStore.h"
#include "detection/DetectionEngine.h"
#include "storage/RepairCache.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

namespace fs = std::filesystem;

std::shared_ptr<DetectionEngine> testDetector() {
    return std::make_shared<DetectionEngine>(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt");
}

class BatchRunsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        store->set("secondWaveAtDetect", false);
        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = [] { return testDetector(); };
        s = AppState::make(*store, std::move(env));
        loop.settle();
        s->batchHooks.makeLaneEngine = [this](const DetectionEngine&) {
            ++laneEngines;
            return testDetector();
        };
    }
    void TearDown() override {
        SessionTest::TearDown();
        clearKnob("DERODEDO_REPAIR_LANES");
    }
    std::vector<DocRef> openScans(int n) {
        std::vector<fs::path> files;
        for (int i = 0; i < n; ++i) files.push_back(writeScan("R" + std::to_string(i) + ".tif", 64, 48, {{20, 20}, {40, 30}}));
        s->add(files);
        EXPECT_TRUE(pump([&] { return s->docs->size() == static_cast<std::size_t>(n); }));
        return s->docs.get();
    }
    void repairAll() {
        s->repairAllFilmstrip();
        ASSERT_TRUE(pump([&] { return !s->batchRunning.get() && s->statusMessage->find("Repair") != std::string::npos; }));
        drain();
    }
    int laneEngines = 0;
};

TEST(RepairLanes, KnobCandidatesAndMachine) {
    struct Case {
        const char* knob;
        std::int64_t candidates, machine, lanes;
    };
    const Case cases[] = {
        {"0", 8, 3, 1}, {"-2", 8, 3, 1}, {"1", 8, 3, 1}, {"9", 8, 3, 6}, {"9", 4, 3, 4},
        {"x", 8, 3, 3}, {nullptr, 8, 3, 3}, {nullptr, 2, 3, 2}, {nullptr, 8, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BatchRunsFacet::repairLanes(c.candidates, c.knob, c.machine), c.lanes) << (c.knob ? c.knob : "unset");
}

TEST(RepairLanes, BudgetIsSignedWithAFloor) {
    constexpr std::int64_t GiB = 1LL << 30;
    EXPECT_EQ(BatchRunsFacet::repairBudget(100 * GiB, 5 * GiB), 45 * GiB - 5 * GiB);
    // More resident than 45 % of memory: the floor, never a wrapped figure.
    EXPECT_EQ(BatchRunsFacet::repairBudget(8 * GiB, 6 * GiB), 2 * GiB);
}

// The recycled blocks a run keeps are resident beside its frames: what is
// kept never goes beyond what the frames' estimates leave of the budget.
TEST(RepairLanes, AdmissionAndTheKeptBlocksStayWithinTheBudget) {
    constexpr std::int64_t GiB = 1LL << 30, MiB = 1LL << 20;
    struct Case {
        std::int64_t budget, inFlight, cost, running;
        bool admitted;
    };
    const Case cases[] = {
        {10 * GiB, 0, 40 * GiB, 0, true},            // alone, however large
        {10 * GiB, 6 * GiB, 4 * GiB, 2, true},       // fits exactly
        {10 * GiB, 6 * GiB, 4 * GiB + 1, 2, false},  // one byte over
        {2 * GiB, GiB, GiB + 1, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BatchRunsFacet::admitsFrame(c.budget, c.inFlight, c.cost, c.running), c.admitted)
            << c.inFlight << " + " << c.cost;
    for (std::int64_t budget : {2 * GiB, 10 * GiB})
        for (std::int64_t inFlight : {std::int64_t{0}, budget / 2, budget - 100 * MiB, budget, 3 * budget}) {
            const std::int64_t kept = BatchRunsFacet::keptLimit(budget, inFlight);
            EXPECT_GE(kept, 0);
            EXPECT_LE(kept, GiB);
            EXPECT_LE(inFlight + kept, std::max(budget, inFlight)) << budget << " " << inFlight;
        }
    EXPECT_EQ(BatchRunsFacet::keptLimit(10 * GiB, 9 * GiB + 512 * MiB), 512 * MiB);
}

TEST(BatchVetoesStore, TakeEmptiesAndPutReplaces) {
    EXPECT_TRUE(BatchVetoes::take("never").empty());
    VetoedMark m;
    m.box = {1, 2, 3, 4};
    BatchVetoes::put("a", {m, m});
    BatchVetoes::put("a", {m});
    EXPECT_EQ(BatchVetoes::take("a").size(), 1u);
    EXPECT_TRUE(BatchVetoes::take("a").empty());
}

TEST(BatchFrameMask, ThresholdPaintAndEraseRules) {
    const int w = 9, h = 9;
    std::vector<float> map(w * h, 0.0f);
    map[4 * w + 4] = 0.5f;  // exactly the threshold: not masked
    std::optional<std::vector<std::uint8_t>> user(std::vector<std::uint8_t>(w * h, 0));
    (*user)[1 * w + 1] = 1;  // painted: masked whatever its value
    (*user)[1 * w + 3] = 2;  // erased: stays clear though the dilation reaches it
    const auto mask = BatchFrame::repairMask(map, user, 0.5f, w, h).mask;
    EXPECT_EQ(mask[4 * w + 4], 0);
    EXPECT_EQ(mask[1 * w + 1], 1);
    EXPECT_EQ(mask[1 * w + 2], 1);
    EXPECT_EQ(mask[1 * w + 3], 0);
}

TEST_F(BatchRunsTest, VetoesKeepTheUsersAnswersWhereTheyOverlap) {
    auto doc = openScans(1)[0];
    VetoedMark old;
    old.box = {10, 10, 19, 19};
    old.confirmed = true;
    doc->vetoed = {old};
    VetoedMark near, far;
    near.box = {12, 12, 21, 21};
    far.box = {16, 16, 25, 25};
    BatchVetoes::put(doc->id, {near, far});
    s->adoptBatchVetoes(doc);
    ASSERT_EQ(doc->vetoed->size(), 2u);
    EXPECT_EQ(doc->vetoed.get()[0].confirmed, true);
    EXPECT_NE(doc->vetoed.get()[1].confirmed, true);
    EXPECT_TRUE(log.contains("verifier: 2 skipped mark(s) kept from the batch detection of R0.tif"));
    s->adoptBatchVetoes(doc);  // nothing parked: the list empties
    EXPECT_TRUE(doc->vetoed->empty());
}

TEST_F(BatchRunsTest, RepairAllInLanesAdoptsEveryFrame) {
    setKnob("DERODEDO_REPAIR_LANES", "3");
    auto docs = openScans(4);
    // One frame was detected before and keeps its own sensitivity.
    std::vector<float> map(64 * 48, 0.0f);
    for (int y = 19; y <= 21; ++y)
        for (int x = 19; x <= 21; ++x) map[y * 64 + x] = 0.95f;
    docs[1]->setProbMap(map);
    docs[1]->hasDetection = true;
    docs[1]->threshold = 0.8;
    s->stickySensitivity = false;
    s->defaultSensitivity = 0.4;
    alerts->script.push_back(answer(0));  // Detect then Repair
    repairAll();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "3 of 4 images have no detection yet.");
    EXPECT_NE(alerts->shown[0].informativeText.find("(40%)"), std::string::npos);
    EXPECT_EQ(laneEngines, 2);
    EXPECT_EQ(s->repairAllLanesUsed, 3);
    EXPECT_LE(s->repairAllPeakInFlight, 3);
    for (const auto& d : docs) {
        EXPECT_TRUE(d->hasRepair.get()) << d->name();
        EXPECT_TRUE(d->repairOnDisk) << d->name();
        EXPECT_EQ(d->repairEpoch, 1) << d->name();
    }
    EXPECT_TRUE(docs[0]->hasDetection.get());
    EXPECT_NEAR(docs[0]->threshold, 0.4, 1e-6);
    EXPECT_DOUBLE_EQ(docs[1]->threshold, 0.8);
    EXPECT_EQ(s->statusMessage->rfind("Repaired 4\u2014review, then Export. Heaviest: ", 0), 0u);
    EXPECT_FALSE(s->repairAllCtx);
    EXPECT_FALSE(s->batchRunning.get());
    // Everything is current now: nothing starts.
    s->repairAllFilmstrip();
    EXPECT_EQ(s->statusMessage.get(), "Everything already holds a current repair.");
    // Asked for four of which one wants a repair: the run counts one, and
    // says what it left.
    docs[2]->hasRepair = false;
    s->selectedIDs = std::set<std::string>{docs[0]->id, docs[1]->id, docs[2]->id, docs[3]->id};
    s->repairAllFilmstrip();
    EXPECT_EQ(s->batchTotal.get(), 1);
    EXPECT_EQ(s->statusMessage.get(),
              "Repairing 1 image; 3 images already held a current repair and were left as they are.");
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get(); }));
    drain();
    EXPECT_EQ(s->statusMessage->rfind("Repaired 1", 0), 0u) << s->statusMessage.get();
    EXPECT_TRUE(s->statusMessage->ends_with(" \u00b7 3 images already held a current repair and were left as they are"))
        << s->statusMessage.get();
}

// A "batch-repairs" that is a link to a folder of the user's: the run's
// clearing of each frame's older cached copy takes nothing there, even a
// file under a frame's own cache name.
TEST_F(BatchRunsTest, RepairAllDeletesNothingThroughALinkedCacheFolder) {
    auto docs = openScans(2);
    const fs::path user = dir.path() / "user";
    fs::create_directories(user);
    auto userFile = [&](const DocRef& d) { return user / (SessionStore::key(d->url) + ".tif"); };
    for (const auto& d : docs) std::ofstream(userFile(d)) << "the user's";
    fs::create_directory_symlink(user, RepairCache::directory());
    alerts->script.push_back(answer(0));  // Detect then Repair
    repairAll();
    for (const auto& d : docs) {
        EXPECT_TRUE(d->repairOnDisk) << d->name();
        EXPECT_TRUE(fs::exists(userFile(d))) << d->name();
    }
}

// A file cut short fails once, is marked in the filmstrip as damaged, and the
// runs after it leave it out instead of counting it FAILED every time.
TEST_F(BatchRunsTest, ADamagedFileFailsOnceAndIsLeftOutAfter) {
    auto docs = openScans(3);
    const auto cut = docs[2]->url;
    fs::resize_file(cut, 200);  // the flat test scan packs small: cut into its pixels
    ASSERT_THROW(ScanImage::load(cut), std::exception);
    alerts->script.push_back(answer(0));  // Detect then Repair
    repairAll();
    EXPECT_NE(s->statusMessage->find("1 FAILED: R2.tif"), std::string::npos) << s->statusMessage.get() << log.text();
    EXPECT_TRUE(docs[2]->loadFailed.get());
    EXPECT_EQ(docs[2]->loadTrouble, ImageDoc::LoadTrouble::damaged);

    // The others want repairing again: the next run takes them and passes the damaged one over.
    for (const auto& d : {docs[0], docs[1]}) d->hasRepair = false;
    repairAll();
    EXPECT_EQ(s->statusMessage->find("FAILED"), std::string::npos) << s->statusMessage.get();
    EXPECT_TRUE(log.contains("repairAll: 1 unreadable file(s) left out"));
    EXPECT_EQ(s->statusMessage->rfind("Repaired 2", 0), 0u) << s->statusMessage.get();
    EXPECT_TRUE(s->statusMessage->ends_with(" \u00b7 1 image that could not be read was left out"))
        << s->statusMessage.get();
    // Detect All says the same of what it did not reach, also when it
    // found nothing else to do.
    s->detectAll();
    EXPECT_EQ(s->statusMessage.get(), "Nothing to detect \u00b7 1 image that could not be read was left out");
    docs[1]->hasDetection = false;
    s->detectAll();
    ASSERT_TRUE(pump([&] { return docs[1]->hasDetection.get() && !s->detecting.get() && s->detectTotal.get() == 0; }));
    EXPECT_EQ(s->statusMessage.get(), "Detect All finished (1 image) \u00b7 1 image that could not be read was left out "
                                      "\u00b7 1 image that already had a detection was left as it is");
}

// Of several images asked for, the one left without a detection is named;
// alone in the roll, it is "this image".
TEST_F(BatchRunsTest, TheOneUndetectedImageOfSeveralIsNamed) {
    auto ask = [&] {
        alerts->shown.clear();
        alerts->script.push_back(answer(1));  // Cancel
        s->repairAllFilmstrip();
        EXPECT_TRUE(pump([&] { return !alerts->shown.empty(); }));
        EXPECT_FALSE(s->batchRunning.get());
        return alerts->shown.empty() ? std::string() : alerts->shown[0].message;
    };
    openScans(1);
    EXPECT_EQ(ask(), "This image has no detection yet.");

    auto docs = openScans(3);
    ASSERT_EQ(docs.size(), 3u);
    for (int i : {0, 1}) {
        docs[i]->hasDetection = true;
        docs[i]->hasRepair = true;
        docs[i]->repairVersion = docs[i]->maskVersion;
        docs[i]->repairThreshold = docs[i]->threshold;
    }
    for (const std::set<std::string>& selected :
         {std::set<std::string>{docs[0]->id, docs[1]->id, docs[2]->id}, std::set<std::string>{}}) {
        s->selectedIDs = selected;
        EXPECT_EQ(ask(), "\u201cR2.tif\u201d has no detection yet.") << selected.size();
        EXPECT_EQ(alerts->shown[0].informativeText.rfind("Repair All can detect it first", 0), 0u);
    }
}

// A hand heal on a detected image heals the stroke, not the detection's
// marks: the image is not called repaired, and Repair All repairs its marks
// and keeps the heal.
TEST_F(BatchRunsTest, HandHealsOnADetectedImageLeaveItToRepairAll) {
    auto docs = openScans(1);
    auto doc = docs[0];
    s->select(doc->id);
    ASSERT_TRUE(pump([&] { return doc->scan && !s->loadingImage.get(); }));
    std::vector<float> map(64 * 48, 0.0f);
    for (int y = 19; y <= 21; ++y)
        for (int x = 19; x <= 21; ++x) map[y * 64 + x] = 0.95f;  // the speck at (40, 30) went unseen
    doc->setProbMap(map);
    doc->hasDetection = true;
    doc->threshold = 0.5;
    doc->userMask = std::vector<std::uint8_t>(64 * 48, 0);
    LiveHealFacet::Changes changed;
    for (int y = 28; y <= 32; ++y)
        for (int x = 38; x <= 42; ++x) {
            changed.push_back({y * 64 + x, 0});
            (*doc->userMask)[y * 64 + x] = 1;
        }
    doc->maskVersion += 1;
    doc->hasEdits = true;
    s->maybeLiveHeal(doc, changed, 1);
    ASSERT_TRUE(pump([&] { return !s->liveHealing->contains(doc->id); }));
    auto red = [&](int x, int y) { return (*ScanImage::from(doc->cleanedImage).rgba)[(y * 64 + x) * 4]; };
    ASSERT_TRUE(doc->hasRepair.get());
    EXPECT_NEAR(red(40, 30), 128, 12);  // healed by hand
    EXPECT_EQ(red(20, 20), 20);          // detected, not yet repaired
    EXPECT_TRUE(doc->repairIsStale());
    EXPECT_FALSE(s->repairCurrentOrPromised(*doc));

    repairAll();
    EXPECT_EQ(s->statusMessage->rfind("Repaired 1", 0), 0u) << s->statusMessage.get();
    const auto picture = doc->ensureCleaned();
    ASSERT_TRUE(picture);
    const auto repaired = ScanImage::from(picture);
    EXPECT_NEAR((*repaired.rgba)[(20 * 64 + 20) * 4], 128, 12);
    EXPECT_NEAR((*repaired.rgba)[(30 * 64 + 40) * 4], 128, 12);  // the hand heal stays
    EXPECT_FALSE(doc->repairIsStale());
    EXPECT_FALSE(doc->repairFromLedgerOnly);
}

// A black blot on a lip, brushed and healed live, with a speck detected
// elsewhere: whichever repair follows (Repair, Repair All), the accepted
// heal is part of the picture. Nothing round it is filled again (a fresh
// fill of the brushed mark grows over the dark lip and refills it), and the
// heal itself comes back to the pixel. A brush wide enough to reach over
// the lip's edges is healed as far as the blot, the lip beside it kept; the
// brushed lip the heal left as it is stays so too.
class HandHealKept : public BatchRunsTest, public ::testing::WithParamInterface<std::tuple<bool, double>> {};

TEST_P(HandHealKept, NoLaterRepairFillsAnAcceptedHandHealAgain) {
    const auto [all, brush] = GetParam();
    // The test detector would take the lip itself for a mark on its second look.
    s->secondPass = false;
    const int W = 96, H = 72;
    auto grain = [](int x, int y) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        return static_cast<int>(h % 9u) - 4;
    };
    std::vector<std::uint16_t> px(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double lip = std::hypot((x - 56) / 22.0, (y - 40) / 8.0);
            int grey = (lip <= 1 ? 105 : 190) + grain(x, y);
            if (std::hypot(x - 62, y - 41) <= 3) grey = 20;    // the blot on the lip
            if (std::abs(x - 15) <= 1 && std::abs(y - 15) <= 1) grey = 20;  // a detected speck
            for (int c = 0; c < 3; ++c) px[(static_cast<std::size_t>(y) * W + x) * 4 + c] = static_cast<std::uint16_t>(grey * 257);
        }
    s->add({writeScan16("lip.tif", px, W, H)});
    ASSERT_TRUE(pump([&] { return s->docs->size() == 1; }));
    auto doc = s->docs.get()[0];
    s->select(doc->id);
    ASSERT_TRUE(pump([&] { return doc->scan && !s->loadingImage.get(); }));
    std::vector<float> map(static_cast<std::size_t>(W) * H, 0.0f);
    for (int y = 14; y <= 16; ++y)
        for (int x = 14; x <= 16; ++x) map[y * W + x] = 0.95f;
    doc->setProbMap(map);
    doc->hasDetection = true;
    doc->threshold = 0.5;
    doc->userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H, 0);
    LiveHealFacet::Changes changed;
    for (int y = 36; y <= 46; ++y)
        for (int x = 57; x <= 67; ++x)
            if (std::hypot(x - 62, y - 41) <= brush) {
                changed.push_back({y * W + x, 0});
                (*doc->userMask)[y * W + x] = 1;
            }
    doc->maskVersion += 1;
    doc->hasEdits = true;
    s->maybeLiveHeal(doc, changed, 1);
    ASSERT_TRUE(pump([&] { return !s->liveHealing->contains(doc->id); }));
    ASSERT_FALSE(doc->liveTouch16.empty());
    const ScanImage healed = ScanImage::from(doc->cleanedImage);
    ASSERT_TRUE(healed.rgba16);
    auto grey16 = [W](const ScanImage& im, int x, int y) { return (*im.rgba16)[(static_cast<std::size_t>(y) * W + x) * 4 + 1]; };
    ASSERT_GT(grey16(healed, 62, 41), 70 * 257) << "the live heal left the blot";

    if (all) {
        repairAll();
    } else {
        s->applyInpaint();
        ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
        drain();
    }
    const auto picture = doc->ensureCleaned();
    ASSERT_TRUE(picture);
    const ScanImage repaired = ScanImage::from(picture);
    ASSERT_TRUE(repaired.rgba16);
    EXPECT_GT(grey16(repaired, 15, 15), 150 * 257) << "the detected speck stayed";
    int changedPx = 0;
    for (int y = 24; y < 58; ++y)
        for (int x = 30; x < 90; ++x)
            changedPx += grey16(repaired, x, y) != grey16(healed, x, y);
    EXPECT_EQ(changedPx, 0) << "px round the hand heal filled again";
}

INSTANTIATE_TEST_SUITE_P(Roads, HandHealKept, ::testing::Combine(::testing::Bool(), ::testing::Values(4.5, 9.0)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "RepairAll" : "Repair") +
                                    (std::get<1>(info.param) > 5 ? "WideBrush" : "");
                         });

// While the user contributes, a frame's hand fixes become a training sample
// in the run; a frame without any teaches nothing.
TEST_F(BatchRunsTest, RepairAllSavesTheHandFixesOfFramesAsTrainingSamples) {
    setKnob("DERODEDO_REPAIR_LANES", "2");
    auto docs = openScans(2);
    std::vector<std::uint8_t> marks(64 * 48, 0);
    for (int x = 5; x < 12; ++x) marks[10 * 64 + x] = 1;
    docs[0]->userMask = marks;
    docs[0]->hasEdits = true;
    s->contributeTrainingData = true;
    alerts->script.push_back(answer(0));  // Detect then Repair
    repairAll();
    EXPECT_EQ(CorrectionStore::count(), 1);
    EXPECT_TRUE(CorrectionStore::isPending(docs[0]->url));
    EXPECT_FALSE(CorrectionStore::isPending(docs[1]->url));
}

TEST_F(BatchRunsTest, ABudgetOfOneFrameRunsThemOneAtATime) {
    setKnob("DERODEDO_REPAIR_LANES", "3");
    auto docs = openScans(3);
    s->batchHooks.physicalMemory = [] { return std::int64_t{0}; };  // the 2 GiB floor
    s->batchHooks.estimatedBytes = [](const fs::path&) { return std::int64_t{1} << 31; };
    repairAll();
    EXPECT_EQ(s->repairAllLanesUsed, 3);
    EXPECT_EQ(s->repairAllPeakInFlight, 1);
    for (const auto& d : docs) EXPECT_TRUE(d->hasRepair.get());
}

TEST_F(BatchRunsTest, CancelKeepsWhatWasAdopted) {
    setKnob("DERODEDO_REPAIR_LANES", "1");
    auto docs = openScans(3);
    auto stop = s->batchDone.sink([&](const std::int64_t& done) {
        if (done == 1) s->cancelBatch();
    });
    repairAll();
    EXPECT_EQ(s->statusMessage.get(), "Repair All canceled after 1.");
    EXPECT_TRUE(docs[0]->hasRepair.get());
    EXPECT_FALSE(docs[2]->hasRepair.get());
}

TEST_F(BatchRunsTest, RepairAndExportAllReusesSavedRepairsAndRepairsTheRest) {
    auto docs = openScans(2);
    s->repairAllFilmstrip(false);
    ASSERT_TRUE(pump([&] { return s->statusMessage->rfind("Repaired", 0) == 0; }));
    drain();
    // A fresh roll state: the first frame holds a saved repair, the second
    // frame is made new again.
    ASSERT_TRUE(docs[0]->hasRepair.get());
    docs[1]->hasRepair = false;
    docs[1]->hasDetection = false;
    docs[1]->setProbMap(nullptr);
    docs[1]->repairOnDisk = false;
    fs::create_directories(dir.path() / "Out");
    s->exportFixedFolder = dir.path() / "Out";
    s->exportDestination = ExportDestination::folder;
    s->batchFilmstrip();
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get() && s->statusMessage->find("Batch") == 0; }));
    drain();
    EXPECT_EQ(s->statusMessage.get(), "Batch done: 2 exported \u2192 Out");
    EXPECT_TRUE(fs::exists(dir.path() / "Out" / "R0_cleaned.tif"));
    EXPECT_TRUE(fs::exists(dir.path() / "Out" / "R1_cleaned.tif"));
    EXPECT_TRUE(docs[1]->hasRepair.get());
    EXPECT_TRUE(docs[1]->hasDetection.get());
    EXPECT_EQ(docs[1]->exportedURL(), dir.path() / "Out" / "R1_cleaned.tif");
    // Again, stopped as the second frame starts: that frame is finished,
    // and the names taken by the first run are never written over.
    auto stop = s->batchDone.sink([&](const std::int64_t& done) {
        if (done == 1) s->cancelBatch();
    });
    s->batchFilmstrip();
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get() && s->statusMessage->find("Batch canceled") == 0; }));
    drain();
    EXPECT_EQ(s->statusMessage.get(), "Batch canceled after 2 images\u2014files so far are in Out");
    EXPECT_TRUE(fs::exists(dir.path() / "Out" / "R0_cleaned-1.tif"));
    EXPECT_TRUE(fs::exists(dir.path() / "Out" / "R1_cleaned-1.tif"));
}

}  // namespace
