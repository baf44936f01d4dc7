// The hot folder's hooks, the running-flag observer, the network watch,
// the raw-view hook and the display size rule.

#include "StateFixture.h"
#include "UsageRecorder.h"

#include "hotfolder/HotFolderEngine.h"
#include "imaging/ScanImage.h"
#include "models/FeedNotice.h"
#include "models/ModelStore.h"
#include "models/lama/LamaEngine.h"
#include "platform/DustError.h"
#include "rawdng/DNGRepair.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <algorithm>
#include <future>
#include <thread>

using namespace derodedo;
using namespace derodedo::testing;

// Exercises what joins an AppState to the parts around it: the callbacks in the hot folder engine,
// the network monitor, the raw-view and notice announcements and the warm-up of the inpainting
// model. The tests call a hook directly or from a worker thread and turn the main loop by hand,
// because work posted to that loop has no effect before settle() runs. Some then reset the state
// and call the same hook again, since the hooks outlive it and must answer without one. The
// display size rule is plain arithmetic and needs no state.
class HooksTest : public StateTest {};

TEST_F(HooksTest, TheHotFolderSeesTheUserBusyWhileAnyWorkRuns) {
    auto s = make();
    auto& hf = *s->hotFolder;
    std::vector<std::function<void(bool)>> flags{
        [&](bool v) { s->detecting = v; },
        [&](bool v) { s->inpainting = v; },
        [&](bool v) { s->repairingDocID = v ? std::optional<std::string>("x") : std::nullopt; },
        [&](bool v) { s->autoCleaning = v; },
        [&](bool v) { s->batchRunning = v; },
        [&](bool v) { s->busy->healing = v ? 1 : 0; },
    };
    EXPECT_FALSE(hf.userIsBusy());
    // Each source of work is raised alone and dropped before the next, so one that userIsBusy()
    // misses fails under its own index; index 2, for example, is repairingDocID.
    for (std::size_t i = 0; i < flags.size(); ++i) {
        flags[i](true);
        EXPECT_TRUE(hf.userIsBusy()) << i;
        flags[i](false);
    }
    s->restoringSession = true;
    EXPECT_TRUE(hf.sessionRestoring());

    // This copy of the pointer keeps the engine alive once the state that held it is reset.
    auto engine = s->hotFolder;
    s.reset();
    EXPECT_FALSE(engine->userIsBusy());
    // restoringSession was still true when the state went, so false here comes from the missing
    // state and not from the last value.
    EXPECT_FALSE(engine->sessionRestoring());
    EXPECT_FALSE(engine->isOpenInSession(dir / "a.tif"));
    // makeEngines() returns its engines by value and reports a missing state by throwing;
    // makeLama() below reports it by handing its callback a null engine.
    try {
        engine->makeEngines();
        FAIL() << "made engines without a state";
    } catch (const DustError& e) {
        EXPECT_EQ(e.kind(), DustError::Kind::model);
    }
    bool answered = false;
    // No loop turn lies between this call and the check, so without a state the callback has to
    // run before makeLama() returns.
    engine->makeLama([&](std::shared_ptr<LamaEngine> lama) { answered = !lama; });
    EXPECT_TRUE(answered);
}

TEST_F(HooksTest, AFileIsOpenWhenItsResolvedOrTidiedPathIsAnOpenDocument) {
    auto s = make();
    // Resolved first, because a temporary directory that itself lies behind a symlink would make
    // the resolved query differ from the paths added below.
    auto base = std::filesystem::canonical(dir.path());
    std::filesystem::create_directories(base / "roll");
    std::ofstream(base / "roll" / "a.tif") << "x";
    std::ofstream(base / "roll" / "b.tif") << "x";
    std::filesystem::create_symlink(base / "roll", base / "link");
    // One file is opened by its real path and the other through the link, so the two directions of
    // the comparison can be told apart.
    s->add({base / "roll" / "a.tif", base / "link" / "b.tif"});
    auto& hf = *s->hotFolder;
    EXPECT_TRUE(hf.isOpenInSession(base / "link" / "a.tif"));  // resolves to an open file
    EXPECT_TRUE(hf.isOpenInSession(base / "roll" / "." / ".." / "roll" / "a.tif"));
    // The queried path is resolved, but the open document's is not: roll/b.tif resolves to itself,
    // while the document is listed as link/b.tif.
    EXPECT_FALSE(hf.isOpenInSession(base / "roll" / "b.tif"));  // opened through the link
    EXPECT_FALSE(hf.isOpenInSession(base / "roll" / "c.tif"));
}

TEST_F(HooksTest, TheInpaintingModelIsLoadedOnceKeptAndNotRetriedAfterAFailure) {
    auto s = make();
    s->lamaLoadFailed = true;
    // The two flags start at the values the test must not end with, so a callback that never runs
    // cannot pass for a null answer.
    bool got = true;
    bool answered = false;
    s->hotFolder->makeLama([&](std::shared_ptr<LamaEngine> lama) {
        answered = true;
        got = lama != nullptr;
    });
    // The loop has to be turned here for the answer to arrive; the deadline turns a lost answer
    // into a failed check instead of a hang.
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline; !answered && std::chrono::steady_clock::now() < end;) {
        loop.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(answered);
    EXPECT_FALSE(got);
    EXPECT_EQ(lamaLoads, 0);

    // Off the main thread: the engine fields are touched on the main thread
    // only, and a failed load is remembered.
    s->lamaLoadFailed = false;
    std::atomic<bool> done{false};
    // The exception is caught inside the worker because one that leaves a thread function ends the
    // process.
    std::thread worker([&] {
        try {
            s->hotFolder->makeEngines();
        } catch (const std::exception&) {
        }
        done = true;
    });
    // The main thread keeps turning its loop while the worker runs. Joining at once could leave
    // both waiting, the worker for a main-loop turn and the main thread for the worker.
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline; !done && std::chrono::steady_clock::now() < end;) {
        loop.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    // The detector factory of the fixture throws before any model loads.
    EXPECT_EQ(lamaLoads, 0);
}

TEST_F(HooksTest, AnEngineLoadedForTheHotFolderIsKeptUnlessOneWasStoredMeanwhile) {
    auto lamaPath = std::filesystem::path(DERODEDO_TEST_MODELS) / "lama_inpainter.pt";
    AppEnvironment env = environment();
    env.loadLama = [&]() { return std::make_shared<LamaEngine>(lamaPath); };
    // A null detector lets makeEngines() succeed further down, where the fixture's own factory
    // would throw.
    env.makeDetector = [] { return std::shared_ptr<DetectionEngine>(); };
    auto s = AppState::make(*store, env);
    // Two requests load at once; the one that comes back first is kept.
    std::vector<std::shared_ptr<LamaEngine>> arrived;
    // Both requests go out before the loop turns, so neither finds an engine already kept and each
    // loads its own.
    s->hotFolder->makeLama([&](std::shared_ptr<LamaEngine> l) { arrived.push_back(l); });
    s->hotFolder->makeLama([&](std::shared_ptr<LamaEngine> l) { arrived.push_back(l); });
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline;
         arrived.size() < 2 && std::chrono::steady_clock::now() < end;) {
        loop.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(arrived.size(), 2u);
    ASSERT_TRUE(arrived[0] && arrived[1]);
    auto first = arrived[0];
    EXPECT_EQ(s->lamaEngine, first);  // the later load did not replace it
    // The later caller still receives the engine it loaded, although the state keeps the other
    // one.
    EXPECT_NE(first, arrived[1]);

    std::atomic<bool> done{false};
    HotFolderEngine::Engines engines;
    std::thread worker([&] {
        engines = s->hotFolder->makeEngines();
        done = true;
    });
    while (!done) {
        loop.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    // engines is a plain variable written by the worker; reading it after join() is what orders
    // the two accesses.
    EXPECT_EQ(engines.second, first);
}

TEST_F(HooksTest, TheRunningFlagIsPassedOnOncePerChange) {
    auto s = make();
    auto before = s->changeCount();
    // Writing the value the flag already has leaves the count alone, so false, true, true adds one
    // change in total.
    s->hotFolder->isRunning = false;
    EXPECT_EQ(s->changeCount(), before);
    s->hotFolder->isRunning = true;
    s->hotFolder->isRunning = true;
    EXPECT_EQ(s->changeCount(), before + 1);
}

TEST_F(HooksTest, OneUploadPerReturnOfTheConnection) {
    auto s = make();
    auto uploads = [&] { return s->correctionUploadRequests; };
    net->report(true);  // the first report: online as assumed
    loop.settle();
    EXPECT_EQ(uploads(), 0u);
    // All three reports are queued before one settle(). The single step from offline to online
    // counts, and the repeated online report adds nothing.
    net->report(false);
    net->report(true);
    net->report(true);
    loop.settle();
    EXPECT_EQ(uploads(), 1u);

    auto offline = std::make_shared<ScriptedPathMonitor>();
    // Replaced before make() so that the second state listens to this monitor, whose very first
    // report is offline.
    net = offline;
    auto t = make();
    offline->report(false);
    offline->report(true);
    loop.settle();
    EXPECT_EQ(t->correctionUploadRequests, 1u);
}

TEST_F(HooksTest, ARawViewMadeOnAWorkerRedrawsTheFirstMatchingCellOnTheMainThread) {
    auto s = make();
    // Two documents of one file (opening files makes one; a list can still
    // hold two, as after a rename): the first is redrawn.
    s->docs = {ImageDoc::make(dir / "scan.dng"), ImageDoc::make(dir / "scan.dng"), ImageDoc::make(dir / "other.dng")};
    auto docs = s->docs.get();
    // The extra "." in the path shows that documents are matched by tidied path and not by exact
    // spelling.
    std::thread worker([&] { DNGRepair::rawViewMade(dir / "." / "scan.dng", ScanImage{}); });
    worker.join();
    EXPECT_EQ(docs[0]->rawThumbEpoch, 0);  // nothing on the loading thread
    loop.settle();
    EXPECT_EQ(docs[0]->rawThumbEpoch, 1);
    EXPECT_EQ(docs[1]->rawThumbEpoch, 0);

    DNGRepair::rawViewMade(dir / "elsewhere.dng", ScanImage{});
    loop.settle();
    EXPECT_EQ(docs[2]->rawThumbEpoch, 0);

    // docs is a copy of the list, so the documents can still be inspected after the state is gone.
    s.reset();  // gone before the view arrives
    DNGRepair::rawViewMade(dir / "scan.dng", ScanImage{});
    loop.settle();
    EXPECT_EQ(docs[0]->rawThumbEpoch, 1);
}

TEST(DisplayDimsTest, TheDisplayCopyIsTheSmallestWholeReductionWithin2200) {
    struct Case {
        std::int64_t w, h, scale, dw, dh;
    };
    // 4400 / 2 is exactly 2200 and fits. 4401 / 2 is still above 2200, so the scale becomes 3,
    // giving 4401 / 3 = 1467 by 3000 / 3 = 1000. An empty image keeps scale 1.
    for (Case c : {Case{4400, 3000, 2, 2200, 1500}, Case{4401, 3000, 3, 1467, 1000}, Case{2200, 2000, 1, 2200, 2000},
                   Case{0, 0, 1, 0, 0}}) {
        ImageDoc doc("/x.tif");
        doc.width = c.w;
        doc.height = c.h;
        EnginesFacet::computeDisplayDims(doc);
        EXPECT_EQ(doc.displayScale, c.scale) << c.w;
        EXPECT_EQ(doc.displayW, c.dw);
        EXPECT_EQ(doc.displayH, c.dh);
    }
}

// The launch warm-up: a loaded engine is kept, and a failed load is counted
// but not remembered, so the first repair may try again. The launch's own
// hint on the status line is not replaced by the loading text.
TEST_F(HooksTest, TheLaunchWarmUpLoadsTheModelAndForgetsAFailure) {
    auto lamaPath = std::filesystem::path(DERODEDO_TEST_MODELS) / "lama_inpainter.pt";
    for (bool loads : {true, false}) {
        SCOPED_TRACE(loads ? "loads" : "fails");
        LogCapture log;
        std::vector<std::string> usage;
        UsageRecorder recorder{usage};
        std::promise<void> release;
        auto gate = release.get_future().share();
        AppEnvironment env = environment();
        env.warmLamaAtLaunch = true;
        // The loader blocks on the gate until the test has read the status line. That works
        // because the load runs off the main thread; on it, release would never be reached.
        env.loadLama = [&, gate, loads]() -> std::shared_ptr<LamaEngine> {
            gate.wait();
            if (!loads) throw std::runtime_error("no model");
            return std::make_shared<LamaEngine>(lamaPath);
        };
        auto s = AppState::make(*store, env);
        loop.settle();
        const std::string hint = s->statusMessage.get();
        EXPECT_NE(hint, "Loading the repair model…");
        release.set_value();
        // The log line is the signal to wait for because it appears in both outcomes, whereas
        // lamaEngine stays null when the load fails.
        for (const auto end = std::chrono::steady_clock::now() + eventDeadline;
             !log.contains("lama: warmed at launch in ") && std::chrono::steady_clock::now() < end;) {
            loop.settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loop.settle();
        ASSERT_TRUE(log.contains("lama: warmed at launch in ")) << log.text();
        EXPECT_EQ(s->statusMessage.get(), hint);
        EXPECT_EQ(s->lamaEngine != nullptr, loads);
        EXPECT_FALSE(s->lamaLoadFailed);
        EXPECT_EQ(log.contains("(FAILED; the first repair will retry)"), !loads);
        EXPECT_EQ(std::count(usage.begin(), usage.end(), "perf.lamafail"), loads ? 0 : 1);
    }
}

TEST_F(HooksTest, TheModelInUseAndManifestNoticesReachTheState) {
    auto s = make();
    ModelStore::saveInstalled({});
    EXPECT_EQ(s->installedModelVersion(), "bundled");
    ModelStore::saveInstalled({.current = "0.25", .history = {"0.25"}});
    EXPECT_EQ(s->installedModelVersion(), "0.25");
    // Empties the record again so that 0.25 does not outlast this check.
    ModelStore::saveInstalled({});

    FeedNotice notice;
    notice.id = "hooks-notice";
    notice.text = "A note";
    FeedNotice::offer(notice);  // from any thread, shown on the main loop
    // offer() only queues the notice; its id is stored as shown once the loop has turned.
    EXPECT_FALSE(store->stringArray(FeedNotice::shownKey));
    loop.settle();
    EXPECT_EQ(store->stringArray(FeedNotice::shownKey), std::vector<std::string>{"hooks-notice"});
    // With the state gone the notice goes nowhere.
    s.reset();
    // There is nothing to compare here: the turn just has to finish without reaching for the state
    // that is gone.
    FeedNotice::offer(notice);
    loop.settle();
}
