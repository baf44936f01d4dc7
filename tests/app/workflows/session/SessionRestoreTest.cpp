// The restore at launch: held modifiers, the setting, the marker of an
// unfinished restore, once per run, round trips, an empty manifest, and a
// manifest or payload that does not decode.

#include "SessionFixture.h"

#include <ctime>
#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class SessionRestoreTest : public SessionTest {
protected:
    // A stored session of the given scans, as the last run left it.
    void storeSession(const std::vector<fs::path>& files) {
        SessionStore::Session session;
        for (const auto& f : files) {
            SessionStore::DocRecord r;
            r.path = f.string();
            r.threshold = 0.35;
            session.docs.push_back(r);
        }
        session.currentPath = files.empty() ? std::nullopt : std::optional<std::string>(files.back().string());
        SessionStore::save(session);
    }
    // A host render three days old that no render view names: the launch's
    // housekeeping removes it.
    fs::path oldRender() {
        const fs::path r = store_ / "handoff-looks" / "old.tif";
        fs::create_directories(r.parent_path());
        std::ofstream(r) << "render";
        setTime(r, static_cast<std::int64_t>(std::time(nullptr)) - 3 * 86400);
        return r;
    }
    void restore() {
        s->restoreSession();
        ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
        drain();
    }
};

}  // namespace

TEST_F(SessionRestoreTest, ASessionComesBackWithItsCurrentImageAndTheMarkerGoesAfterItsDecode) {
    auto a = writeScan("a.tif"), b = writeScan("b.tif");
    storeSession({a, b});
    const fs::path render = oldRender();
    launch();
    std::vector<bool> marker;
    s->restoreMarkerHook = [&](bool on) { marker.push_back(on); };
    restore();
    ASSERT_EQ(s->docs->size(), 2u);
    EXPECT_EQ(s->current()->name(), "b.tif");
    EXPECT_TRUE(s->current()->scan);
    EXPECT_EQ(marker, (std::vector<bool>{true, false}));
    EXPECT_FALSE(SessionStore::lastRestoreCrashed());
    EXPECT_TRUE(log.contains("restore: 2 record(s) -> 2 open, 0 missing"));
    EXPECT_TRUE(s->sessionInitialized);
    EXPECT_FALSE(fs::exists(render));

    s->restoreSession();
    EXPECT_TRUE(log.contains("restore: skipped\u2014already initialized"));
}

// The only image of its folder, moved away before the relaunch: the
// restore tells it and offers Locate rather than dropping it.
TEST_F(SessionRestoreTest, AnImageMovedAwayIsToldAndKept) {
    auto a = writeScan("a.tif");
    auto moved = writeScan("moved.tif", 64, 48, {{20, 20}}, 128, dir / "prints");
    storeSession({a, moved});
    fs::create_directories(dir / "away");
    fs::rename(moved, dir / "away" / "moved.tif");
    launch();
    restore();
    EXPECT_EQ(s->statusMessage.get(),
              "Restored session: 1 image \u00B7 1 missing (moved or drive not mounted)\u2014kept, not deleted");
    ASSERT_EQ(s->missingRecords.size(), 1u);
    EXPECT_EQ(s->missingRecords[0].path, moved.string());
    EXPECT_TRUE(s->showMissingSheet.get());
}

TEST_F(SessionRestoreTest, HoldingShiftOrAltSkipsItAndLeavesTheMarker) {
    auto a = writeScan("a.tif");
    storeSession({a});
    SessionStore::beginRestore();
    held.option = true;
    launch();
    s->restoreSession();
    loop.settle();
    EXPECT_EQ(s->statusMessage.get(),
              "Session restore skipped\u2014you held \u21E7/\u2325. File \u25B8 Open Recent Session to load it anyway.");
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_TRUE(SessionStore::lastRestoreCrashed());
    EXPECT_TRUE(s->docs->empty());
}

TEST_F(SessionRestoreTest, TurnedOffItOnlyLogsButTheHousekeepingRuns) {
    storeSession({writeScan("a.tif")});
    store->set("restoreSessionOnLaunch", false);
    const fs::path render = oldRender();
    launch();
    s->restoreSession();
    loop.settle();
    EXPECT_TRUE(log.contains("restore: skipped\u2014Restore Session on Launch is off"));
    EXPECT_FALSE(fs::exists(render));
    EXPECT_EQ(s->statusMessage.get(), ProgressFacet::startPrompt);
}

TEST_F(SessionRestoreTest, AnUnfinishedRestoreIsAskedAbout) {
    auto a = writeScan("a.tif");
    storeSession({a});
    launch();
    // Skip: nothing of the last session opens.
    SessionStore::beginRestore();
    alerts->script.push_back(answer(1));
    s->restoreSession();
    loop.settle();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Your last session didn't finish loading.");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Restore It", "Skip"}));
    EXPECT_EQ(s->statusMessage.get(), "Session restore skipped\u2014File \u25B8 Open Recent Session to load it.");
    EXPECT_FALSE(SessionStore::lastRestoreCrashed());
    EXPECT_TRUE(s->docs->empty());
}

TEST_F(SessionRestoreTest, RestoreItGoesOnAfterTheQuestion) {
    auto a = writeScan("a.tif");
    storeSession({a});
    SessionStore::beginRestore();
    launch();
    alerts->script.push_back(answer(0));
    restore();
    EXPECT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(s->docs->size(), 1u);
    EXPECT_FALSE(SessionStore::lastRestoreCrashed());
}

TEST_F(SessionRestoreTest, ARoundTripOwnsTheLaunchAndAnEmptyManifestOffersTheBrowser) {
    const fs::path render = oldRender();
    launch();
    s->persistSession = false;
    s->restoreSession();
    EXPECT_TRUE(log.contains("restore: skipped\u2014round-trip open owns this launch"));
    EXPECT_TRUE(fs::exists(render));
}

TEST_F(SessionRestoreTest, NothingToRestoreClearsTheStatusAndOffersTheBrowser) {
    storeSession({});
    auto recent = writeScan("r.tif");
    storeSession({recent});
    SessionStore::archiveCurrent(12);
    storeSession({});
    int presented = 0;
    ui.presentSessionPicker = [&] {
        ++presented;
        return std::make_shared<int>(1);
    };
    launch();
    s->archiveLastSession();
    ASSERT_FALSE(s->recentSessions->empty());
    restore();
    EXPECT_TRUE(log.contains("restore: nothing on disk to restore"));
    EXPECT_EQ(s->statusMessage.get(), "");
    EXPECT_EQ(presented, 1);
}

TEST_F(SessionRestoreTest, AMessageSaidWhileTheReadRunsOutlivesTheRestore) {
    storeSession({});
    launch();
    s->restoreSession();
    // Said on the main thread before the read's answer arrives there.
    s->statusMessage = "held";
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get(); }));
    drain();
    EXPECT_TRUE(log.contains("restore: nothing on disk to restore"));
    EXPECT_EQ(s->statusMessage.get(), "held");
}

TEST_F(SessionRestoreTest, AManifestThatDoesNotDecodeIsSetAsideAndSaid) {
    launch();
    {
        std::ofstream out(store_ / "session.json", std::ios::binary);
        out << R"({"docs":[{"path":"/roll/a.tif","threshold":0.5,"hasDetection":false,"hasE)";
    }
    restore();
    EXPECT_NE(s->statusMessage->find("Your last session's list could not be read; it was kept as session.corrupt-"),
              std::string::npos)
        << s->statusMessage.get();
    bool kept = false;
    for (const auto& e : fs::directory_iterator(store_))
        if (e.path().filename().string().rfind("session.corrupt-", 0) == 0) kept = true;
    EXPECT_TRUE(kept);
    // The next save writes a new list; the damaged one stays aside.
    s->add({writeScan("n.tif")});
    s->saveSessionManifestNow();
    ASSERT_TRUE(SessionStore::load());
    kept = false;
    for (const auto& e : fs::directory_iterator(store_))
        if (e.path().filename().string().rfind("session.corrupt-", 0) == 0) kept = true;
    EXPECT_TRUE(kept);
}

TEST_F(SessionRestoreTest, MarksThatDoNotDecodeAreNamedWhenTheImageOpens) {
    auto a = writeScan("marks.tif");
    SessionStore::Session session;
    SessionStore::DocRecord r;
    r.path = a.string();
    r.threshold = 0.5;
    r.hasEdits = true;
    session.docs = {r};
    SessionStore::save(session);
    // The marks file is there (so the session counts its edits) but cut short.
    { std::ofstream(store_ / (SessionStore::key(a) + ".mask"), std::ios::binary) << "RLE"; }
    launch();
    restore();
    auto doc = s->current();
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->hasEdits);
    EXPECT_NE(s->statusMessage->find("marks.tif: its saved brush marks could not be read"), std::string::npos)
        << s->statusMessage.get();
}

TEST_F(SessionRestoreTest, LiveKeysNameTheOpenAndTheMissingImages) {
    launch();
    auto a = writeScan("k.tif");
    s->add({a});
    SessionStore::DocRecord gone;
    gone.path = "/gone/x.tif";
    s->missingRecords = {gone};
    EXPECT_EQ(s->liveKeys(), (std::set<std::string>{SessionStore::key(a), SessionStore::key(fs::path("/gone/x.tif"))}));
}

// A relaunch names the session the images were saved under and shows its
// current image as it was looked at; a fitted view is not kept, and a
// manifest written before either was kept restores as it always did.
TEST_F(SessionRestoreTest, ARelaunchKeepsTheSessionsNameAndTheViewOfItsCurrentImage) {
    auto a = writeScan("a.tif"), b = writeScan("b.tif");
    launch();
    openAndSelect({a, b});
    s->select(docNamed("b.tif")->id);
    waitForLoads();
    s->markSession("Test roll");
    s->zoomPercent = 250;
    s->canvasViewportQuad = std::vector<Point>{{10, 4}, {30, 4}, {30, 16}, {10, 16}};
    s->canvasAtFit = false;
    s->flushSessionSave();
    drain();
    const std::int64_t asked = s->viewRequest.get();

    launch();
    restore();
    ASSERT_EQ(s->docs->size(), 2u);
    EXPECT_EQ(s->sessionLabel.get(), std::optional<std::string>("Test roll"));
    EXPECT_EQ(s->sessionSubtitle(), "Session \u201CTest roll\u201D \u00B7 2 images");
    EXPECT_EQ(s->viewRequest.get(), asked + 1);
    EXPECT_EQ(s->viewTarget, (ViewPlace{s->current()->id, 2.5, Point{20, 10}}));
    EXPECT_EQ(s->current()->name(), "b.tif");

    // Fitted again: the next launch fits too.
    s->canvasAtFit = true;
    s->flushSessionSave();
    drain();
    launch();
    const std::int64_t before = s->viewRequest.get();
    restore();
    EXPECT_EQ(s->viewRequest.get(), before);
    EXPECT_EQ(s->sessionLabel.get(), std::optional<std::string>("Test roll"));

    // A manifest of an earlier version: no name, no view, the images back.
    storeSession({a, b});
    launch();
    restore();
    EXPECT_EQ(s->docs->size(), 2u);
    EXPECT_FALSE(s->sessionLabel.get());
    EXPECT_EQ(s->sessionSubtitle(), "scans \u00B7 2 images");
    EXPECT_EQ(s->viewRequest.get(), 0);
}
