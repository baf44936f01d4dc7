// Settings with their keys, ranges and side effects, and the life cycle with
// the run flags that decide the launch resume.

#include "HotFolderRig.h"

#include <cmath>

namespace derodedo {
namespace {

using testing::Rig;
using Reach = HotFolderEngine::Reach;
using AfterRepair = HotFolderEngine::AfterRepair;

// The settings store is shared by every engine in the process and outlives each of them. The tests
// use it in both directions: they plant keys before an engine reads them, as an earlier run would
// have left them, and they read back what an engine wrote.
UserDefaults& defaults() { return UserDefaults::standard(); }

TEST(HotFolderSettings, ClampCleanAndStore) {
    Rig rig;
    auto& e = *rig.engine;
    // Assigning clamps at once, and the clamped value is also the one stored: 0.2 becomes 0.5 in
    // both places. At the other end 40 becomes 25.
    e.reviewPercent = 0.2;
    EXPECT_EQ(e.reviewPercent.get(), 0.5);
    EXPECT_EQ(defaults().storedReal("hotReviewPercent"), 0.5);
    e.reviewPercent = 40;
    EXPECT_EQ(e.reviewPercent.get(), 25);
    e.detectThreshold = 0.01f;
    EXPECT_FLOAT_EQ(e.detectThreshold.get(), 0.05f);
    struct Case {
        std::string in, out;
    };
    // Path separators, control characters and wildcards are dropped, and the rest is cut at 40
    // characters. In the last case 39 letters plus the accented e make 40, so only the z goes and
    // 42 bytes remain; a cut by bytes could part the accent from its letter.
    for (const Case& c : std::vector<Case>{{"a/b:c", "abc"},
                                           {std::string(50, 'x'), std::string(40, 'x')},
                                           {"line\nbreak\t*?", "linebreak"},
                                           // A letter with its combining accent is one character.
                                           {std::string(39, 'y') + "e\xCC\x81z", std::string(39, 'y') + "e\xCC\x81"}}) {
        e.nameSuffix = c.in;
        EXPECT_EQ(e.nameSuffix.get(), c.out) << c.in;
        EXPECT_EQ(defaults().text("hotNameSuffix"), c.out);
    }
    e.reviewHeavy = false;
    // With the review off the threshold is infinite, so no share of masked pixels can reach it.
    EXPECT_TRUE(std::isinf(e.flagThreshold()));
    e.reviewHeavy = true;
    e.reviewPercent = 2;
    // The setting is a percentage, the threshold a fraction: 2 becomes 0.02.
    EXPECT_DOUBLE_EQ(e.flagThreshold(), 0.02);
}

TEST(HotFolderSettings, FirstValuesDependOnAnEarlierInstallation) {
    {
        Rig rig;
        EXPECT_EQ(rig.engine->exportFormat.get().rawValue(), "auto");
        EXPECT_EQ(rig.engine->nameSuffix.get(), "");
        EXPECT_EQ(defaults().text("hotNameSuffix"), "");
        // The folders chosen on a first run make no earlier installation of
        // it: the next launch keeps the first run's format and suffix.
        defaults().set("hotIn", "/somewhere");
        // A second engine on the same store stands for the next launch.
        HotFolderEngine next([] { return HotFolderEngine::Engines{}; });
        EXPECT_EQ(next.exportFormat.get().rawValue(), "auto");
        EXPECT_EQ(next.nameSuffix.get(), "");
    }
    // With the store wiped, the In folder is all that is left to go by, and now it does mean an
    // earlier installation. The same key thus leads to other first values than in the block above.
    Rig::clearSettings();
    defaults().set("hotIn", "/somewhere");
    // Both keys must be in place before the engine is built, for the values checked below are
    // settled by then.
    defaults().set("hotRawPolarity", "negative");
    HotFolderEngine e([] { return HotFolderEngine::Engines{}; });
    EXPECT_EQ(e.exportFormat.get().rawValue(), "tiff");
    EXPECT_EQ(e.nameSuffix.get(), "_cleaned");
    EXPECT_EQ(defaults().text("hotExportFormat"), "tiff");
    // The stored "negative" is not taken over; the engine comes up with "auto".
    EXPECT_EQ(e.rawPolarity.get(), "auto");
    Rig::clearSettings();
}

TEST(HotFolderSettings, OverwriteAndRemoveExcludeEachOther) {
    Rig rig;
    auto& e = *rig.engine;
    e.overwriteOriginals = true;
    // The later choice wins: turning removal on turns overwriting off, in the store as well, so a
    // next launch cannot find both on.
    e.removeOriginals = true;
    EXPECT_EQ(e.afterRepair(), AfterRepair::remove);
    EXPECT_FALSE(defaults().boolean("hotOverwrite"));
    e.setAfterRepair(AfterRepair::keep);
    EXPECT_FALSE(e.overwriteOriginals.get());
    EXPECT_FALSE(e.removeOriginals.get());
    e.inputFolder = rig.in;
    e.removeOriginals = true;
    EXPECT_TRUE(e.removeNeedsConfirming());
    // The confirmation is kept for one path in its normalized form, not as a plain yes. Choosing
    // another In folder therefore asks again.
    e.setRemoveConfirmedFor(rig.in.lexically_normal().string());
    EXPECT_FALSE(e.removeNeedsConfirming());
    e.inputFolder = rig.out;
    EXPECT_TRUE(e.removeNeedsConfirming());
    EXPECT_EQ(HotFolderEngine::afterRepairFromRaw("remove"), AfterRepair::remove);
    // A raw name that matches no outcome gives an empty result, not a default.
    EXPECT_FALSE(HotFolderEngine::outcomeFromRaw("Repaired"));
}

TEST(HotFolderSettings, WatchedListsFollowTheInFolder) {
    Rig rig;
    auto& e = *rig.engine;
    e.inputFolder = rig.in;
    e.watchedFolders = std::vector<std::string>{"Roll1"};
    // Each In folder has its own list. Another folder starts with none, and coming back to the
    // first brings its list back.
    e.inputFolder = rig.out;
    EXPECT_FALSE(e.watchedFolders.get());
    e.inputFolder = rig.in;
    ASSERT_TRUE(e.watchedFolders.get());
    EXPECT_EQ(*e.watchedFolders.get(), std::vector<std::string>{"Roll1"});

    // A plain entry covers a folder and everything below it, while one ending in "/." covers only
    // the files directly inside.
    const std::vector<std::string> list = {"Roll1", "Roll2/.", "Roll3/A"};
    struct Case {
        std::string rel;
        Reach reach;
        bool files;
    };
    // An ancestor is a folder passed through on the way to a listed one. Roll3 is that for
    // Roll3/A, and its own files are not watched; Roll2 is one whose files are, through "Roll2/.",
    // though Roll2/X stays outside. The empty path is the In folder itself, whose own files count
    // even with no entry for them.
    for (const Case& c : std::vector<Case>{{"Roll1", Reach::watched, true},
                                           {"Roll1/X", Reach::watched, true},
                                           {"Roll2", Reach::ancestor, true},
                                           {"Roll3", Reach::ancestor, false},
                                           {"Roll2/X", Reach::outside, false},
                                           {"Roll3/B", Reach::outside, false},
                                           {"Roll4", Reach::outside, false},
                                           {"", Reach::ancestor, true}}) {
        EXPECT_EQ(HotFolderEngine::reach(c.rel, list), c.reach) << c.rel;
        EXPECT_EQ(HotFolderEngine::filesWatched(c.rel, list), c.files) << c.rel;
    }
    // This one entry shuts out every subfolder, whereas no list at all, as in the last check,
    // watches everything.
    const std::vector<std::string> filesOnly = {HotFolderEngine::filesOnly};
    EXPECT_EQ(HotFolderEngine::reach("Any", filesOnly), Reach::outside);
    EXPECT_EQ(HotFolderEngine::reach("Any", std::nullopt), Reach::watched);
}

TEST(HotFolderLifecycle, StartPauseStopAndRunFlags) {
    Rig rig;
    testing::LogCapture log;
    int started = 0;
    // The hook is global and holds a reference to a local counter, so it must be reset before the
    // test returns. The checks here are EXPECTs for that reason too: an ASSERT in between could
    // leave early with the hook still set.
    usageHook = [&](const std::string& e) { started += e == "hotfolder.started"; };
    auto& e = *rig.engine;
    e.inputFolder = rig.in;
    e.start();
    EXPECT_FALSE(e.isRunning.get()) << "no Out folder";
    // The event counts the attempt, not the success: this refused start is the first, rig.watch()
    // makes the second, and the start while already running the third.
    EXPECT_EQ(started, 1);
    // Pausing an engine that is not running must leave no paused state behind for the next start.
    e.pause();
    EXPECT_FALSE(e.isPaused.get());
    rig.watch();
    EXPECT_TRUE(e.isRunning.get());
    EXPECT_TRUE(defaults().boolean("hotWasWatching"));
    // This flag is up for as long as the engine runs, so an end without a Stop or a quit leaves it
    // up for the next launch to find.
    EXPECT_TRUE(defaults().boolean("hotRunningUncleanly"));
    e.start();
    EXPECT_EQ(started, 3);
    e.pause();
    e.pause();
    // The second pause changes nothing and so logs nothing.
    EXPECT_EQ(log.count("hotfolder: paused"), 1u);
    EXPECT_EQ(e.statusLine.get(), "Paused");
    e.resume();
    EXPECT_EQ(e.statusLine.get(), "Watching In");
    e.stop();
    EXPECT_FALSE(e.isRunning.get());
    // A Stop by hand withdraws the wish to resume. A quit, through willTerminate() below, keeps
    // it.
    EXPECT_FALSE(defaults().boolean("hotWasWatching"));
    EXPECT_EQ(e.statusLine.get(), "Idle");
    usageHook = nullptr;
}

TEST(HotFolderLifecycle, AnUncleanEndIsNotResumed) {
    Rig rig;
    testing::LogCapture log;
    auto& e = *rig.engine;
    e.resumeOnLaunch = true;
    // The three keys as a crash in mid-repair leaves them: watching, not ended properly, and a
    // frame in work.
    defaults().set("hotWasWatching", true);
    defaults().set("hotRunningUncleanly", true);
    defaults().set("hotFrameInWork", (rig.in / "frame7.tif").string());
    e.inputFolder = rig.in;
    // Both folders exist and resuming is switched on, so only the unclean flag can be the reason
    // for the refusal.
    e.outputFolder = rig.out;
    e.resumeIfWanted();
    EXPECT_EQ(e.statusLine.get(),
              "Not resumed: Derodedo closed unexpectedly while repairing frame7.tif. Start Watching when ready.");
    // Both flags are lowered once the refusal has been told, so it is told a single time.
    EXPECT_FALSE(defaults().boolean("hotWasWatching"));
    EXPECT_FALSE(defaults().boolean("hotRunningUncleanly"));
    // Set by hand, so that a message repeated by the second call would show.
    e.statusLine = "Idle";
    e.resumeIfWanted();
    EXPECT_EQ(e.statusLine.get(), "Idle") << "the launch after does nothing";
}

TEST(HotFolderLifecycle, AQuitResumesAndMissingFoldersAreWaitedFor) {
    Rig rig;
    testing::LogCapture log;
    auto& e = *rig.engine;
    e.resumeOnLaunch = true;
    e.inputFolder = rig.in;
    e.outputFolder = rig.dir / "NotYet";
    defaults().set("hotWasWatching", true);
    // Watching, but ended properly: this is what tells a quit from a crash.
    defaults().set("hotRunningUncleanly", false);
    e.resumeIfWanted();
    EXPECT_EQ(e.statusLine.get(), "Waiting for the In and Out folders to resume watching…");
    std::filesystem::create_directories(rig.dir / "NotYet");
    // The retry comes after five virtual seconds and counts as attempt 2, the first having found
    // no Out folder.
    rig.loop.advance(5);
    EXPECT_TRUE(e.isRunning.get());
    EXPECT_TRUE(log.contains("hotfolder: resuming watch at launch (attempt 2)"));
}

// A normal quit while watching leaves the run flags for a resume, but a mode
// that acts on the originals waits for Start Watching: the next launch stays
// off, says why in its status line and keeps the flags for a later launch.
TEST(HotFolderLifecycle, AQuitWhileActingOnOriginalsIsNotResumed) {
    struct Case {
        AfterRepair mode;
        std::string status, logLine;
    };
    const Case cases[] = {
        {AfterRepair::remove, "Not resumed: originals are set to be removed from In. Start Watching when ready.",
         "hotfolder: resume skipped, originals are removed from In"},
        {AfterRepair::replace, "Not resumed: Overwrite originals is on, so Start Watching asks first.",
         "hotfolder: resume skipped, overwrite originals is on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Rig rig;
        testing::LogCapture log;
        rig.engine->resumeOnLaunch = true;
        rig.engine->setAfterRepair(c.mode);
        rig.watch();
        ASSERT_TRUE(rig.engine->isRunning.get());
        // Plays a normal quit: hotWasWatching stays and hotRunningUncleanly is lowered. The
        // ASSERTs that follow make sure of it, since with other flags the next launch would stay
        // off for another reason.
        rig.engine->willTerminate();
        ASSERT_TRUE(defaults().boolean("hotWasWatching"));
        ASSERT_FALSE(defaults().boolean("hotRunningUncleanly"));

        // The next launch, reading mode, folders and flags from the store the first engine left.
        auto next = std::make_shared<HotFolderEngine>([] { return HotFolderEngine::Engines{}; });
        EXPECT_EQ(next->afterRepair(), c.mode);
        // Removal confirmed for this very folder still waits.
        if (c.mode == AfterRepair::remove) next->setRemoveConfirmedFor(rig.in.string());
        next->resumeIfWanted();
        rig.settle();
        EXPECT_FALSE(next->isRunning.get());
        EXPECT_EQ(next->statusLine.get(), c.status);
        EXPECT_TRUE(log.contains(c.logLine));
        EXPECT_FALSE(log.contains("hotfolder: resuming watch at launch (attempt 1)"));
        // Unlike after a crash, the wish to resume survives the refusal, so a later launch in a
        // harmless mode can still take it up.
        EXPECT_TRUE(defaults().boolean("hotWasWatching"));
    }
}

TEST(HotFolderLifecycle, StoppingAnEngineThatNeverStartedKeepsTheLedger) {
    Rig rig;
    // Written behind the engine's back: it has not started, so what it holds in memory need not
    // match the file.
    testing::writeFile(rig.store / "hotfolder-state.json", "{\"/x.tif\":\"1-2.0\"}");
    rig.engine->stop();
    // Ledger writes finish in the background. Without this wait an unwanted one could land after
    // the file is read, and the test would pass all the same.
    HotFolderEngine::waitForLedgerWrites();
    std::ifstream in(rig.store / "hotfolder-state.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared as exact text, so even a rewrite with the same entries in another layout would
    // show.
    EXPECT_EQ(text, "{\"/x.tif\":\"1-2.0\"}");
}

}  // namespace
}  // namespace derodedo
