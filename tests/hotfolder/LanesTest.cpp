// The lanes: memory admission, files open in the application, held files,
// output names claimed by two lanes, and scans too large for the machine.

#include "HotFolderRig.h"

namespace derodedo {
namespace {

using testing::Rig;
using testing::writeFile;
using Outcome = HotFolderEngine::Outcome;
namespace fs = std::filesystem;
constexpr std::int64_t GiB = 1024LL * 1024 * 1024;

// Runs the lanes once over `files` and waits for the run to end.
std::vector<std::pair<fs::path, HotFolderEngine::ProcessResult>> runOnce(Rig& rig, const std::vector<fs::path>& files) {
    std::vector<std::pair<fs::path, HotFolderEngine::ProcessResult>> done;
    bool finished = false;
    rig.engine->runOnce = true;
    rig.engine->runLanes(
        files, rig.in, rig.out, testing::standInDetector(), nullptr,
        [&](const fs::path& url, const HotFolderEngine::ProcessResult& r) { done.push_back({url, r}); },
        [&] { finished = true; });
    EXPECT_TRUE(rig.until([&] { return finished; }));
    rig.engine->runOnce = false;
    return done;
}

// A pipeline that takes its time, so overlaps would show.
HotFolderEngine::ProcessResult slowDeliver(const HotFolderEngine::Job& job, HotFolderEngine::LaneContext& ctx) {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    return Rig::deliver(job, ctx);
}

TEST(HotFolderLanes, TheBudgetAdmitsWhatFits) {
    Rig rig;
    rig.body = slowDeliver;
    rig.engine->laneCountOverride = [] { return 3; };
    rig.engine->makeLaneDetector = [] { return testing::standInDetector(); };
    rig.engine->memoryOverride = [] { return 4 * GiB; };  // budget: 2 GiB
    rig.engine->estimateOverride = [](const fs::path&) { return static_cast<std::int64_t>(1.5 * GiB); };
    std::vector<fs::path> files;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) {
        writeFile(rig.in / n, testing::wholeJPEG());
        files.push_back(rig.in / n);
    }
    testing::LogCapture log;
    auto done = runOnce(rig, files);
    EXPECT_EQ(done.size(), 3u);
    EXPECT_EQ(rig.mostRunning.load(), 1) << "a second 1.5 GB file waits for the first";
    EXPECT_TRUE(log.contains("hotfolder: 3 lanes for 3 frame(s), memory budget 2 GB"));

    // Small files run side by side.
    rig.mostRunning = 0;
    rig.engine->estimateOverride = [](const fs::path&) { return std::int64_t{1000}; };
    files.clear();
    for (const char* n : {"d.jpg", "e.jpg", "f.jpg"}) {
        writeFile(rig.in / n, testing::wholeJPEG());
        files.push_back(rig.in / n);
    }
    runOnce(rig, files);
    EXPECT_GE(rig.mostRunning.load(), 2);
}

TEST(HotFolderLanes, TooLargeForTheMachineFailsUnloaded) {
    Rig rig;
    rig.engine->memoryOverride = [] { return 8 * GiB; };
    rig.engine->estimateOverride = [](const fs::path&) { return 9 * GiB; };
    writeFile(rig.in / "huge.tif", "x");
    auto done = runOnce(rig, {rig.in / "huge.tif"});
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second.outcome, Outcome::failed);
    EXPECT_EQ(done[0].second.reason, "The scan is too large to repair on this computer.");
    EXPECT_EQ(rig.seen(), 0u) << "nothing was loaded";
}

TEST(HotFolderLanes, OpenFilesAreLeftAndHeldFilesListedOnce) {
    Rig rig;
    rig.watch();
    // The watch's own first pass finds an empty folder and counts no open
    // files; it must end before the runs below, or it can land after them.
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    rig.engine->isOpenInSession = [&](const fs::path& p) { return p.filename() == "open.jpg"; };
    rig.body = [](const HotFolderEngine::Job& job, HotFolderEngine::LaneContext& ctx) {
        if (job.source.filename() == "held.jpg") return HotFolderEngine::ProcessResult::only(Outcome::deferred);
        return Rig::deliver(job, ctx);
    };
    for (const char* n : {"open.jpg", "held.jpg", "ok.jpg"}) writeFile(rig.in / n, testing::wholeJPEG());
    testing::LogCapture log;
    std::vector<fs::path> done;
    for (int round = 0; round < 2; ++round) {
        bool finished = false;
        rig.engine->runLanes(
            {rig.in / "open.jpg", rig.in / "held.jpg"}, rig.in, rig.out, testing::standInDetector(), nullptr,
            [&](const fs::path& url, const HotFolderEngine::ProcessResult&) { done.push_back(url); },
            [&] { finished = true; });
        ASSERT_TRUE(rig.until([&] { return finished; }));
    }
    EXPECT_TRUE(done.empty()) << "held and open files are not recorded";
    EXPECT_EQ(rig.engine->openInApp.get(), 1);
    EXPECT_EQ(rig.engine->heldNow.get(), std::vector<fs::path>{rig.in / "held.jpg"});
    EXPECT_EQ(log.count("open.jpg is open in Derodedo; left for a later pass"), 1u);
}

TEST(HotFolderLanes, TwoSourcesOfOneNameGetTwoOutputs) {
    Rig rig;
    rig.body = slowDeliver;
    rig.engine->laneCountOverride = [] { return 2; };
    rig.engine->makeLaneDetector = [] { return testing::standInDetector(); };
    rig.engine->exportFormat = OutputFormat::jpeg;
    writeFile(rig.in / "a.tif", "x");
    writeFile(rig.in / "a.png", "x");
    // An output of the same name that the engine did not write stays.
    writeFile(rig.out / "a.jpg", "someone else's");
    testing::LogCapture log;
    auto done = runOnce(rig, {rig.in / "a.tif", rig.in / "a.png"});
    ASSERT_EQ(done.size(), 2u);
    std::set<fs::path> outs = {*done[0].second.writtenTo, *done[1].second.writtenTo};
    EXPECT_EQ(outs, (std::set<fs::path>{rig.out / "a-1.jpg", rig.out / "a-2.jpg"}));
    EXPECT_TRUE(log.contains("a.jpg belongs to a file Derodedo did not write—writing a-1.jpg instead"));
    std::ifstream kept(rig.out / "a.jpg");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              "someone else's");
}


// The one-shot run over a folder ends by handing every frame's outcome over
// once; the closure that ends it is torn down as it finishes, so the outcomes
// must outlive it.
TEST(HotFolderLanes, ARunOverAFolderHandsEveryOutcomeOverOnce) {
    Rig rig;
    for (const char* n : {"a.jpg", "b.jpg"}) writeFile(rig.in / n, testing::wholeJPEG());
    std::vector<HotFolderEngine::Finished> calls;
    rig.engine->processAllOnce(rig.in, rig.out, testing::standInDetector(), nullptr,
                               [&](HotFolderEngine::Finished f) { calls.push_back(std::move(f)); });
    EXPECT_TRUE(rig.until([&] { return !calls.empty(); }));
    rig.advance(10);
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, outcome] : calls[0]) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_FALSE(rig.engine->runOnce);
}

}  // namespace
}  // namespace derodedo
