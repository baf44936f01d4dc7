// What the batch runs leave in memory over a roll: the image shown keeps its
// pixels, map and display grid; every other image gives them up once they
// are safe in the store, and has them back when it is shown again.

#include "DarkDetector.h"

#include <functional>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

namespace fs = std::filesystem;

class RollMemoryTest : public DarkDetectorTest {
protected:
    // Opens a roll of scans with a speck each, the first shown; the
    // detector of every extra lane is a dark detector too.
    std::vector<DocRef> openRoll(const std::string& prefix, std::int64_t lanes) {
        drain();
        makeDarkState();
        s->laneHooks.laneCount = [lanes] { return lanes; };
        s->batchHooks.laneCount = [lanes] { return lanes; };
        s->laneHooks.makeLaneEngine = [](const DetectionEngine&) { return darkDetector(); };
        s->batchHooks.makeLaneEngine = [](const DetectionEngine&) { return darkDetector(); };
        std::vector<fs::path> files;
        for (int i = 0; i < 4; ++i) files.push_back(writeScan(prefix + std::to_string(i) + ".tif", 64, 48));
        openAndSelect(files);
        return s->docs.get();
    }
};

}  // namespace

TEST_F(RollMemoryTest, BatchRunsKeepOnlyTheShownImageInMemory) {
    const auto detectAll = [this] {
        s->detectAll();
        ASSERT_TRUE(pump([&] { return s->detectTotal.get() == 0 && !s->detecting.get(); }));
    };
    const auto repairAll = [this] {
        s->repairAllFilmstrip(false);
        ASSERT_TRUE(pump([&] { return s->statusMessage->rfind("Repaired", 0) == 0; }));
    };
    const auto repairExportAll = [this] {
        fs::create_directories(dir.path() / "Out");
        s->exportFixedFolder = dir.path() / "Out";
        s->exportDestination = ExportDestination::folder;
        s->batchFilmstrip();
        ASSERT_TRUE(pump([&] { return s->statusMessage->rfind("Batch done", 0) == 0; }));
    };
    struct Case {
        const char* run;
        std::int64_t lanes;
        std::function<void()> start;
        bool repairs;
    };
    const Case cases[] = {{"Detect All", 1, detectAll, false},
                          {"Detect All", 2, detectAll, false},
                          {"Repair All", 1, repairAll, true},
                          {"Repair All", 2, repairAll, true},
                          {"Repair + Export All", 1, repairExportAll, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.run) + " in " + std::to_string(c.lanes) + " lane(s)");
        const auto docs = openRoll("roll" + std::to_string(n++) + "-", c.lanes);
        c.start();
        drain();
        const DocRef shown = s->current();
        ASSERT_EQ(shown, docs[0]);
        EXPECT_TRUE(shown->scan);
        EXPECT_TRUE(shown->probInMemory());
        EXPECT_TRUE(shown->displayProb);
        for (const auto& d : docs) {
            ASSERT_TRUE(d->hasDetection.get()) << d->name();
            if (d == shown) continue;
            EXPECT_FALSE(d->scan) << d->name();
            EXPECT_FALSE(d->probInMemory()) << d->name();
            EXPECT_TRUE(d->hasProbMap()) << d->name();  // in the store, read back when asked
            EXPECT_FALSE(d->displayProb) << d->name();
            if (c.repairs) {
                EXPECT_TRUE(d->hasRepair.get()) << d->name();
                EXPECT_FALSE(d->cleanedImage) << d->name();
            }
        }
        // Shown again, from its file, or with its pixels or its map read
        // back meanwhile by other work, an image has its marks to show.
        const std::pair<DocRef, std::function<void()>> shownAgain[] = {
            {docs[1], [] {}}, {docs[2], [&] { docs[2]->ensureScan(); }}, {docs[3], [&] { docs[3]->probMap(); }}};
        for (const auto& [d, before] : shownAgain) {
            before();
            selectAndWait(d);
            EXPECT_TRUE(d->probInMemory()) << d->name();
            ASSERT_TRUE(d->displayProb) << d->name();
            EXPECT_GT(*std::max_element(d->displayProb->begin(), d->displayProb->end()), 0.9f) << d->name();
        }
    }
}
