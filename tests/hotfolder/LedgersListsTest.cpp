// Ledgers, review lists, the quality log and the recent frames: what
// `record` leaves behind and what survives a relaunch.

#include "HotFolderRig.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace derodedo {
namespace {

using testing::Rig;
using testing::writeFile;
using Outcome = HotFolderEngine::Outcome;
using Result = HotFolderEngine::ProcessResult;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison or a JSON parse error in the caller.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The recent frame's marks picture goes through a temporary file of its own
// in the session's temporary folder (TMPDIR), never one of its choosing, and
// leaves nothing there.
TEST(HotFolderLedgers, TheMarksPictureIsMadeInTheSessionsTemporaryFolder) {
    testing::TempDir tmp;
    const std::vector<std::uint8_t> rgba(16 * 8 * 4, 200);
    {
        // The inner scope ends this setting before TMPDIR is pointed elsewhere below. The folder
        // is checked while still set, right after the call, so a leftover temporary would be seen.
        testing::ScopedEnv at("TMPDIR", tmp.path().string());
        EXPECT_TRUE(HotFolderEngine::marksJPEG(rgba, 16, 8));
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    }
    // With TMPDIR naming a folder that does not exist, the call has to fail. A fallback to some
    // other folder would still return a picture.
    testing::ScopedEnv missing("TMPDIR", (tmp.path() / "missing").string());
    EXPECT_FALSE(HotFolderEngine::marksJPEG(rgba, 16, 8)) << "made outside TMPDIR";
}

// In is the user's folder: a link planted as the quality log leads the
// line nowhere, and the file it names stays as it was.
TEST(HotFolderLedgers, TheQualityLogIsNeverWrittenThroughALink) {
    Rig rig;
    const auto user = rig.dir / "notes.txt";
    writeFile(user, "the user's");
    // Creating the link throws if its folder is missing, so the folder that qcDir names must exist
    // by now.
    std::filesystem::create_symlink(user, HotFolderEngine::qcDir(rig.in) / "log.csv");
    HotFolderEngine::appendQCLog(rig.in, "a.tif", 0.01, "repaired");
    EXPECT_EQ(read(user), "the user's");
}

TEST(HotFolderLedgers, RecordFillsLedgersAndLists) {
    Rig rig;
    rig.watch();  // reads the ledgers, so they may be written
    auto& e = *rig.engine;
    writeFile(rig.in / "a.tif", "aaaa");
    Result repaired;
    repaired.outcome = Outcome::repaired;
    repaired.writtenTo = rig.out / "a.tif";
    repaired.leftAlone = 3;
    repaired.leftBoxes = {{0.1, 0.2, 0.3, 0.4}};
    e.record(rig.in / "a.tif", repaired);
    EXPECT_EQ(e.processedCount.get(), 1);
    EXPECT_EQ(e.lookFiles.get(), std::vector<std::filesystem::path>{rig.out / "a.tif"});
    EXPECT_EQ(e.skippedTotal(), 3);
    ASSERT_TRUE(e.processed.count((rig.in / "a.tif").string()));
    // The stamp starts with the file's size, 4 bytes for "aaaa". A reverse search held to position
    // 0 is a starts-with test. The assertion above matters because indexing a missing key would
    // quietly insert an empty stamp.
    EXPECT_EQ(e.processed[(rig.in / "a.tif").string()].rfind("4-", 0), 0u);
    // An owner line has three fields split by tabs: the source, a middle field that is empty here,
    // and the time in seconds. The comparison below covers the time too, so recording the output
    // again must not renew it.
    const std::string owner = e.outputOwners[(rig.out / "a.tif").string()];
    EXPECT_EQ(owner.rfind((rig.in / "a.tif").string() + "\t\t", 0), 0u);
    // Recording the same output again for the same source keeps the line.
    e.record(rig.in / "a.tif", repaired);
    EXPECT_EQ(e.outputOwners[(rig.out / "a.tif").string()], owner);
    // A clean repair of the same output leaves the look list.
    repaired.leftAlone = 0;
    // The result still carries its box from before; a count of zero is enough to take the output
    // off the look list.
    e.record(rig.in / "a.tif", repaired);
    EXPECT_TRUE(e.lookFiles->empty());
    EXPECT_EQ(e.skippedTotal(), 0);
    // A moved source leaves no ledger entry; a failure lists its reason and
    // a later success clears it.
    e.record(rig.in / "b.tif", Result::only(Outcome::failed, "no"));
    EXPECT_EQ(e.failReason->at(rig.in / "b.tif"), "no");
    Result moved;
    moved.outcome = Outcome::flagged;
    // From here the frame is known by its new place: the flagged list and the frame lookup use the
    // moved path, while the failure is cleared under the source path.
    moved.movedTo = rig.in / "_needs_review" / "b.tif";
    e.record(rig.in / "b.tif", moved);
    EXPECT_TRUE(e.failedFiles->empty());
    EXPECT_FALSE(e.failReason->count(rig.in / "b.tif"));
    EXPECT_EQ(e.flaggedFiles.get(), std::vector<std::filesystem::path>{rig.in / "_needs_review" / "b.tif"});
    EXPECT_EQ(e.frame(rig.in / "_needs_review" / "b.tif")->outcome, Outcome::flagged);
    // a.tif was recorded three times before b.tif, so the lookup by output path must give the
    // latest of those frames, not the first.
    EXPECT_EQ(e.frame(rig.out / "a.tif")->id, 3);
    // The state file may be read only after this wait, since recording does not itself guarantee
    // that the write has ended.
    HotFolderEngine::waitForLedgerWrites();
    auto state = nlohmann::json::parse(read(rig.store / "hotfolder-state.json"));
    EXPECT_TRUE(state.contains((rig.in / "a.tif").string()));
    EXPECT_FALSE(state.contains((rig.in / "b.tif").string()));
}

TEST(HotFolderLedgers, OverwriteStampsAndCapsOfRecentFrames) {
    Rig rig;
    rig.watch();
    auto& e = *rig.engine;
    e.overwriteOriginals = true;
    writeFile(rig.in / "o.tif", "12345");
    Result r;
    r.outcome = Outcome::repaired;
    r.writtenTo = rig.in / "o.tif";
    e.record(rig.in / "o.tif", r);
    const std::string stamp = e.processed[(rig.in / "o.tif").string()];
    // The suffix marks an output written over its own source. Had no entry been made, the stamp
    // would be empty and substr would throw.
    EXPECT_EQ(stamp.substr(stamp.size() - 3), "|ow");
    // With o.tif this makes 306 records, past both caps. Deferred frames count as recent too, and
    // the newest stands first, so f304 leads and the oldest drop out.
    for (int i = 0; i < 305; ++i) e.record(rig.in / ("f" + std::to_string(i) + ".tif"), Result::only(Outcome::deferred));
    EXPECT_EQ(e.recentFrames->size(), 300u);
    EXPECT_EQ(e.recentActivity->size(), 30u);
    EXPECT_EQ(e.recentFrames->front().name, "f304.tif");
}

TEST(HotFolderLedgers, OwnersOlderThan45DaysAreDropped) {
    const std::int64_t now = 2'000'000'000, day = 86'400;
    // The third field decides: an entry 44 days old stays and one of 46 days goes. An empty middle
    // field does no harm, but a time that is not a number, or an empty line, drops the entry.
    const std::map<std::string, std::string> all = {
        {"/o/44", "/s\t1|2\t" + std::to_string(now - 44 * day)},
        {"/o/46", "/s\t1|2\t" + std::to_string(now - 46 * day)},
        {"/o/short", "/s\t\t" + std::to_string(now - day)},
        {"/o/word", "/s\tx\tsoon"},
        {"/o/empty", ""},
    };
    const auto kept = HotFolderEngine::freshOwners(all, now);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept.count("/o/44"));
    EXPECT_TRUE(kept.count("/o/short"));
}

TEST(HotFolderLedgers, QualityLogLines) {
    // The share is a fraction, written as a percentage with four decimals: 0.0123 becomes 1.2300%.
    EXPECT_EQ(HotFolderEngine::qcLine("T", "a.tif", 0.0123, "repaired"), "T,a.tif,1.2300%,repaired\n");
    EXPECT_EQ(HotFolderEngine::qcLine("T", "a,b.tif", 0, "x"), "T,\"a,b.tif\",0.0000%,x\n");
    // A quote in the name makes the whole field quoted and is itself doubled, as CSV readers
    // expect.
    EXPECT_EQ(HotFolderEngine::qcLine("T", "say \"hi\".tif", 0, "x"), "T,\"say \"\"hi\"\".tif\",0.0000%,x\n");
    // A reason with commas stays one column.
    EXPECT_EQ(HotFolderEngine::qcLine("T", "b.tif", 0, "ERROR it is not a TIFF, JPEG, PNG or DNG image"),
              "T,b.tif,0.0000%,\"ERROR it is not a TIFF, JPEG, PNG or DNG image\"\n");
    testing::TempDir dir;
    // The first call has to make both the _qc folder and the header; the second may only append
    // its line.
    HotFolderEngine::appendQCLog(dir.path(), "one.tif", 0.5, "FLAGGED");
    HotFolderEngine::appendQCLog(dir.path(), "two.tif", 0, "repaired");
    const std::string log = read(dir / "_qc" / "log.csv");
    EXPECT_EQ(log.rfind("timestamp,file,masked%,action\n", 0), 0u);
    // Starting at 1 skips the header found at position 0, so any hit would be a second one.
    EXPECT_EQ(log.find("timestamp", 1), std::string::npos) << "one header";
    EXPECT_NE(log.find(",one.tif,50.0000%,FLAGGED\n"), std::string::npos);
    EXPECT_NE(log.find("Z,two.tif,0.0000%,repaired\n"), std::string::npos);
}

TEST(HotFolderLedgers, StampsAreShortestDecimals) {
    // A stamp is the size, a dash and the time. Whole seconds keep their ".0", and a fraction gets
    // just the digits it needs.
    EXPECT_EQ(HotFolderEngine::ledgerStamp(2048, 1700000000.0), "2048-1700000000.0");
    EXPECT_EQ(HotFolderEngine::ledgerStamp(1, 1700000000.25), "1-1700000000.25");
    EXPECT_EQ(HotFolderEngine::shortestDecimal(0.1), "0.1");
}

TEST(HotFolderLists, SaveAndRestoreAcrossALaunch) {
    // The override is static and outlasts the Rig, so it is set before the Rig makes its engine
    // and reset at the end, or later tests would run with it.
    HotFolderEngine::keepsListsOverride = true;
    Rig rig;
    writeFile(rig.in / "f.tif", "x");
    writeFile(rig.out / "l.tif", "x");
    {
        auto& e = *rig.engine;
        e.record(rig.in / "f.tif", Result::only(Outcome::failed, "why"));
        Result look;
        look.outcome = Outcome::repaired;
        look.writtenTo = rig.out / "l.tif";
        look.leftAlone = 2;
        look.leftBoxes = {{0.5, 0.5, 0.1, 0.1}};
        e.record(rig.in / "l.tif", look);
        Result gone;
        gone.outcome = Outcome::flagged;
        // This file is never created. The entry is still saved, as the JSON below shows, and is
        // dropped only when the lists are restored.
        gone.movedTo = rig.in / "vanished.tif";
        e.record(rig.in / "vanished.tif", gone);
    }
    HotFolderEngine::waitForLedgerWrites();
    const auto saved = nlohmann::json::parse(read(rig.store / "hotfolder-lists.json"));
    ASSERT_EQ(saved["failed"].size(), 1u);
    EXPECT_EQ(saved["failed"][0]["reason"], "why");
    // Entries carry only the keys that apply to them: a reason for failures, a skipped count for
    // the look list.
    EXPECT_FALSE(saved["failed"][0].contains("skipped"));
    EXPECT_EQ(saved["look"][0]["skipped"], 2);
    EXPECT_FALSE(saved["flagged"][0].contains("reason"));

    // A second engine over the same store stands in for the relaunch. Its lists may not be filled
    // as soon as it is made, hence the wait for both.
    auto again = std::make_shared<HotFolderEngine>([] { return HotFolderEngine::Engines{}; });
    ASSERT_TRUE(rig.until([&] { return again->failedFiles->size() == 1 && again->lookFiles->size() == 1; }));
    EXPECT_TRUE(again->flaggedFiles->empty()) << "an entry whose file is gone is dropped";
    EXPECT_EQ(again->failReason->at(rig.in / "f.tif"), "why");
    // The total comes back from the saved skipped count, not from the picture, and clearing the
    // look list must bring it to zero as well.
    EXPECT_EQ(again->skippedTotal(), 2);
    again->clearLook();
    EXPECT_EQ(again->skippedTotal(), 0);
    HotFolderEngine::waitForLedgerWrites();
    HotFolderEngine::keepsListsOverride.reset();
}

TEST(HotFolderLists, AFileMissingAKeyIsIgnoredWhole) {
    HotFolderEngine::keepsListsOverride = true;
    Rig rig;
    writeFile(rig.in / "f.tif", "x");
    // The "look" key is absent. The failed entry names a file that exists, so it cannot have been
    // dropped for being gone.
    writeFile(rig.store / "hotfolder-lists.json",
              "{\"failed\":[{\"path\":\"" + (rig.in / "f.tif").string() + "\",\"at\":1}],\"flagged\":[]}");
    auto e = std::make_shared<HotFolderEngine>([] { return HotFolderEngine::Engines{}; });
    // The condition is never true, so this just lets the loop run for 0.2 seconds. An empty list
    // checked at once would prove nothing, as a restore might still be under way.
    rig.until([] { return false; }, 0.2);
    EXPECT_TRUE(e->failedFiles->empty());
    HotFolderEngine::keepsListsOverride.reset();
}

TEST(HotFolderLists, PutFirstMovesAndCaps) {
    std::vector<std::filesystem::path> list;
    // 1001 paths go in, each at the front, so /f0 is pushed off the back and /f1 becomes the last.
    for (int i = 0; i < 1001; ++i) HotFolderEngine::putFirst("/f" + std::to_string(i), list);
    EXPECT_EQ(list.size(), 1000u);
    EXPECT_EQ(list.front(), "/f1000");
    EXPECT_EQ(list.back(), "/f1");
    // A path already listed moves to the front instead of being added twice.
    HotFolderEngine::putFirst("/f500", list);
    EXPECT_EQ(list.front(), "/f500");
    EXPECT_EQ(std::count(list.begin(), list.end(), std::filesystem::path("/f500")), 1);
}

TEST(HotFolderPace, SecondsLeftFromFinishTimes) {
    Rig rig;
    auto& e = *rig.engine;
    testing::LogCapture log;
    // Two finishes 30 seconds apart give 30 seconds a frame, so 4 waiting frames need 120 seconds.
    e.finishTimes = {0, 30};
    e.waitingCount = 4;
    e.notePace(0);
    EXPECT_EQ(e.secondsLeft.get(), 120);
    EXPECT_TRUE(log.contains("hotfolder: 4 waiting, 0 in work, 30.0 s a frame -> 120 s left"));
    // The argument is the number of frames in work, which count in full: 4 waiting and 1 in work
    // make 5 times 30, or 150.
    e.notePace(1);
    EXPECT_EQ(e.secondsLeft.get(), 150);
    e.waitingCount = 0;
    e.notePace(0);
    EXPECT_FALSE(e.secondsLeft.get());
    EXPECT_TRUE(log.contains("-> done"));
    // Equal finish times give no pace to reckon with, so there is no estimate even though 3 frames
    // wait.
    e.finishTimes = {5, 5};
    e.waitingCount = 3;
    e.notePace(0);
    EXPECT_FALSE(e.secondsLeft.get());
}

}  // namespace
}  // namespace derodedo
