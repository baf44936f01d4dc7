// Watching: a file is taken once it holds still, is whole and no writer
// holds it; done files, failures and incomplete files are each handled once.

#include "HotFolderRig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "Scratch.h"

using derodedo::testing::scratchRemoveAll;

namespace derodedo {
namespace {

using testing::Rig;
using testing::wholeJPEG;
using testing::writeFile;
using Outcome = HotFolderEngine::Outcome;

// One more pass: the five-second wait, then the pass itself.
void nextPass(Rig& rig) {
    const auto before = rig.engine->passCount;
    rig.advance(5.5);
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount > before; })) << "no pass ran";
}

// bad.jpg in a watched folder whose every file fails, until its failure is
// on record.
void watchAFailingFile(Rig& rig) {
    rig.body = [](const HotFolderEngine::Job&, HotFolderEngine::LaneContext&) {
        return HotFolderEngine::ProcessResult::only(Outcome::failed, "bad");
    };
    writeFile(rig.in / "bad.jpg", wholeJPEG());
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    nextPass(rig);
    ASSERT_TRUE(rig.until([&] { return rig.engine->failedFiles->size() == 1; }));
}

TEST(WatchPass, TakesAFileOnceItHoldsStillAndIsWhole) {
    Rig rig;
    writeFile(rig.in / "a.jpg", wholeJPEG());
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    EXPECT_EQ(rig.seen(), 0u) << "the first sighting only starts the wait";
    EXPECT_EQ(rig.engine->pending.size(), 1u);
    nextPass(rig);
    ASSERT_TRUE(rig.until([&] { return rig.seen() == 1; }));
    ASSERT_TRUE(rig.until([&] { return rig.engine->processedCount.get() == 1; }));
    EXPECT_TRUE(std::filesystem::exists(rig.out / "a.jpg"));
    EXPECT_TRUE(std::filesystem::exists(rig.in / "_completed" / "a.jpg"));
    EXPECT_EQ(rig.engine->statusLine.get(), "Watching—1 repaired");
    nextPass(rig);
    EXPECT_EQ(rig.seen(), 1u) << "the archived original is not taken again";
}

TEST(WatchPass, AGrowingFileRestartsItsWait) {
    Rig rig;
    writeFile(rig.in / "g.jpg", wholeJPEG());
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    writeFile(rig.in / "g.jpg", wholeJPEG(200));
    nextPass(rig);
    EXPECT_EQ(rig.seen(), 0u);
    nextPass(rig);
    EXPECT_TRUE(rig.until([&] { return rig.seen() == 1; }));
}

TEST(WatchPass, AnIncompleteFileWaitsThenFailsOnce) {
    Rig rig;
    testing::LogCapture log;
    std::string cut = wholeJPEG(100);
    cut.resize(90);  // no end-of-image marker yet
    writeFile(rig.in / "cut.jpg", cut);
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    for (int i = 0; i < 3; ++i) nextPass(rig);
    EXPECT_EQ(rig.seen(), 0u);
    EXPECT_EQ(log.count("cut.jpg holds still but is not whole yet; waiting"), 1u);
    rig.advance(600);
    nextPass(rig);
    ASSERT_TRUE(rig.until([&] { return rig.engine->failedFiles->size() == 1; }));
    EXPECT_EQ(rig.engine->failReason->at(rig.in / "cut.jpg"), "The file stopped arriving before it was whole.");
    for (int i = 0; i < 3; ++i) nextPass(rig);
    EXPECT_EQ(rig.seen(), 0u);
    EXPECT_EQ(log.count("reported as failed"), 1u);
    std::ifstream qc(rig.in / "_qc" / "log.csv");
    std::string all((std::istreambuf_iterator<char>(qc)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.rfind("timestamp,file,masked%,action\n", 0), 0u);
    EXPECT_NE(all.find(",cut.jpg,0.0000%,FAILED incomplete file: it stopped arriving before it was whole\n"),
              std::string::npos);
}

// The wait is the file's own: one that stopped arriving eleven minutes ago
// (before this Start, or before this launch) fails at its first judging,
// not after another ten minutes of watching.
TEST(WatchPass, AFileThatStoppedArrivingLongAgoFailsWithoutAnotherWait) {
    Rig rig;
    std::string cut = wholeJPEG(100);
    cut.resize(90);
    writeFile(rig.in / "old.jpg", cut);
    std::filesystem::last_write_time(rig.in / "old.jpg",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(11));
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    nextPass(rig);
    ASSERT_TRUE(rig.until([&] { return rig.engine->failedFiles->size() == 1; }));
    EXPECT_EQ(rig.engine->failReason->at(rig.in / "old.jpg"), "The file stopped arriving before it was whole.");
    EXPECT_EQ(rig.seen(), 0u);
}

TEST(WatchPass, AFailedFileIsNotRetriedEveryPass) {
    Rig rig;
    testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(watchAFailingFile(rig));
    for (int i = 0; i < 4; ++i) nextPass(rig);
    EXPECT_EQ(rig.seen(), 1u) << "a failure stays failed while the file is unchanged";
    EXPECT_EQ(log.count("bad.jpg matched a stale ledger entry"), 0u) << "it is not processed, nor said to be";
    // Dismissing the failure lets the file be taken again.
    rig.engine->dismissFailed(rig.in / "bad.jpg");
    for (int i = 0; i < 2; ++i) nextPass(rig);
    EXPECT_TRUE(rig.until([&] { return rig.seen() == 2; }));
    EXPECT_EQ(log.count("bad.jpg matched a stale ledger entry"), 1u);
}

// Watching again (a Stop and Start, a relaunch) takes no unchanged failure
// again either: it would only fail once more and add to the quality log.
// A changed file is taken afresh.
TEST(WatchPass, AFailureStaysFailedAcrossAStopAndStart) {
    Rig rig;
    testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(watchAFailingFile(rig));
    for (int start = 0; start < 3; ++start) {
        rig.engine->stop();
        rig.settle();
        rig.watch();
        for (int i = 0; i < 2; ++i) nextPass(rig);
    }
    EXPECT_EQ(rig.seen(), 1u);
    EXPECT_EQ(log.count("bad.jpg matched a stale ledger entry"), 0u);
    writeFile(rig.in / "bad.jpg", wholeJPEG(80));
    for (int i = 0; i < 3; ++i) nextPass(rig);
    EXPECT_TRUE(rig.until([&] { return rig.seen() == 2; }));
}

// A delivered original that could not go to the Trash stays in In, and the
// passes after say where it was to go, also once the setting has changed.
TEST(WatchPass, AnOriginalThatCouldNotGoToTheTrashIsNamedSo) {
    Rig rig;
    testing::LogCapture log;
    rig.engine->setAfterRepair(HotFolderEngine::AfterRepair::remove);
    rig.body = [](const HotFolderEngine::Job& job, HotFolderEngine::LaneContext& ctx) {
        ctx.claimOutput(job.output);
        writeFile(job.output, wholeJPEG());
        HotFolderEngine::ProcessResult r;
        r.outcome = Outcome::repaired;
        r.writtenTo = job.output;
        r.reason = "Original kept in In: the Trash refused it";
        return r;
    };
    writeFile(rig.in / "kept.jpg", wholeJPEG());
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    nextPass(rig);
    ASSERT_TRUE(rig.until([&] { return rig.engine->processedCount.get() == 1; }));
    rig.engine->setAfterRepair(HotFolderEngine::AfterRepair::keep);
    for (int i = 0; i < 2; ++i) nextPass(rig);
    EXPECT_EQ(rig.seen(), 1u);
    EXPECT_EQ(log.count("hotfolder: skipping kept.jpg—already processed and its move to the Trash failed; still in IN"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("_completed failed"), 0u);
}

TEST(WatchPass, AFileHeldOpenForWritingWaits) {
    Rig rig;
    writeFile(rig.in / "open.jpg", wholeJPEG());
    const int fd = ::open((rig.in / "open.jpg").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    for (int i = 0; i < 3; ++i) nextPass(rig);
    const bool leases = rig.seen() == 0;
    ::close(fd);
    if (!leases) GTEST_SKIP() << "no leases or inotify verdict on this file system";
    for (int i = 0; i < 2; ++i) nextPass(rig);
    EXPECT_TRUE(rig.until([&] { return rig.seen() == 1; }));
}

TEST(WatchPass, ProcessedFilesFollowTheLedgerRules) {
    Rig rig;
    // Overwrite mode: a processed file whose stamp ends "|ow" is passed over.
    writeFile(rig.in / "ow.jpg", wholeJPEG());
    struct stat st;
    ::stat((rig.in / "ow.jpg").c_str(), &st);
    const double mtime = st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
    // A stale entry: processed, but no output and no moved-aside copy.
    writeFile(rig.in / "stale.jpg", wholeJPEG());
    struct stat st2;
    ::stat((rig.in / "stale.jpg").c_str(), &st2);
    const double mtime2 = st2.st_mtim.tv_sec + st2.st_mtim.tv_nsec / 1e9;
    {
        std::ofstream f(rig.store / "hotfolder-state.json");
        f << "{\"" << (rig.in / "ow.jpg").string() << "\":\"" << HotFolderEngine::ledgerStamp(st.st_size, mtime)
          << "|ow\",\"" << (rig.in / "stale.jpg").string() << "\":\""
          << HotFolderEngine::ledgerStamp(st2.st_size, mtime2) << "\"}";
    }
    testing::LogCapture log;
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    nextPass(rig);
    ASSERT_TRUE(rig.until([&] { return rig.seen() == 1; }));
    EXPECT_EQ(rig.processed[0].filename(), "stale.jpg");
}

TEST(WatchPass, StatusNamesTheFirstFailures) {
    Rig rig;
    rig.engine->inputFolder = rig.in;
    rig.engine->outputFolder = rig.out;
    for (const char* n : {"c.tif", "b.tif", "a.tif"})
        rig.engine->record(rig.in / n, HotFolderEngine::ProcessResult::only(Outcome::failed, "x"));
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    EXPECT_EQ(rig.engine->statusLine.get(), "Watching—0 repaired, 3 FAILED: a.tif, b.tif…");
}

TEST(WatchPass, AMissingInFolderStopsThePassWithItsLine) {
    Rig rig;
    rig.watch();
    ASSERT_TRUE(rig.until([&] { return rig.engine->passCount >= 1; }));
    scratchRemoveAll(rig.in);
    nextPass(rig);
    EXPECT_EQ(rig.engine->statusLine.get(), "Can’t find the In folder “In”. Choose it again, or put it back.");
    std::filesystem::create_directories(rig.in);
    nextPass(rig);
    EXPECT_FALSE(rig.engine->missingFolderLine.get());
}

}  // namespace
}  // namespace derodedo
