// Write-back: marks in request order, files rewritten in place, the index's
// records, save failures told at most every 20 s, repairs flushed four
// seconds after the first request and not lost when their document leaves,
// the quit flush, and quitting that waits for writes in flight.

#include "SessionFixture.h"
#include "storage/LastRun.h"

#include "storage/RepairPatch.h"
#include "TestSupport.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <csignal>
#include <mutex>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

class WriteBackTest : public SessionTest {
protected:
    // A repaired picture of the document: its scan with one pixel changed.
    gfx::ImageRef repaired(const DocRef& doc, std::uint8_t value) {
        auto rgba = *doc->scan->rgba;
        rgba[0] = value;
        rgba[1] = value;
        rgba[2] = value;
        return ScanImage::makeCGImage(rgba, doc->scan->width, doc->scan->height, doc->scan->colorSpace);
    }
    void giveRepair(const DocRef& doc, std::uint8_t value) {
        doc->cleanedImage = repaired(doc, value);
        doc->hasRepair = true;
        doc->markRepairChanged();
        s->scheduleRepairFlush(doc);
    }
    // A detection map of the 100 × 100 image with one pixel over the
    // threshold, placed on it.
    std::vector<float> giveMap(const DocRef& doc) {
        std::vector<float> map(100 * 100, 0.0f);
        map[0] = 0.75f;
        doc->setProbMap(map);
        doc->hasDetection = true;
        return map;
    }
    // While `full` holds, the store's writes of the image's files fail as on
    // a full disk.
    static void fillStore(const std::string& key, const std::atomic<bool>& full) {
        SessionStore::setWriteFault([&full, key](const std::filesystem::path& p) {
            return full && p.filename().string().find(key) != std::string::npos ? ENOSPC : 0;
        });
    }
    // A 100 × 100 scan opened and listed in the session, then, with every
    // write of the store failing while `full` holds, its detection map and
    // brush marks at `marked` left unsaved.
    DocRef unsavedOnAFullStore(const std::string& name, const std::atomic<bool>& full,
                               std::initializer_list<int> marked) {
        launch();
        auto file = writeScan(name, 100, 100);
        openAndSelect({file});
        auto doc = s->current();
        s->saveSessionManifestNow();
        drain();
        SessionStore::setWriteFault([&full](const std::filesystem::path&) { return full ? ENOSPC : 0; });
        giveMap(doc);
        s->writeMap(doc, doc->probMap());
        doc->hasEdits = true;
        doc->userMask = std::vector<std::uint8_t>(100 * 100, 0);
        for (int i : marked) (*doc->userMask)[static_cast<std::size_t>(i)] = 1;
        s->persistMask(doc);
        drain();
        EXPECT_EQ(doc->unsaved->size(), 2u);
        return doc;
    }
    // A quit by a signal (no one asked) with the store as it is, then a new
    // launch that restores the session: the status line it told of the last
    // quit with, if any.
    std::string quitThenRelaunch(std::atomic<bool>& full) {
        EXPECT_EQ(s->requestQuit(false), WriteBackFacet::QuitReply::now);
        EXPECT_TRUE(terminates());
        EXPECT_TRUE(alerts->shown.empty());
        drain();
        return relaunch(full);
    }
    // The disk freed, a new launch that restores the session: the status
    // line it told of the last quit with, if any.
    std::string relaunch(std::atomic<bool>& full) {
        full = false;
        SessionStore::setWriteFault(nullptr);
        return relaunchAsIs();
    }
    // A new launch that restores the session with the store as it is (its
    // disk still full, say): the status line it told of the last quit with.
    std::string relaunchAsIs() {
        s.reset();
        launch();
        std::string status;
        Subscription heard = s->statusMessage.sink([&](const std::string& m) {
            if (m.find("last quit") != std::string::npos) status = m;
        });
        s->restoreSession();
        EXPECT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
        return status;
    }
    // A quit by a signal, waited for to its end.
    void quitBySignal() {
        EXPECT_EQ(s->requestQuit(false), WriteBackFacet::QuitReply::now);
        EXPECT_TRUE(terminates());
        drain();
    }
    // Holds the mark queue until released.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        void release() {
            std::lock_guard lock(m);
            open = true;
            cv.notify_all();
        }
    };
    std::shared_ptr<Gate> holdMarkQueue() {
        auto gate = std::make_shared<Gate>();
        WriteBackFacet::markWrites().async([gate] {
            std::unique_lock lock(gate->m);
            gate->cv.wait(lock, [&] { return gate->open; });
        });
        return gate;
    }
};

// While alive, no file of this process may grow past `bytes`: a write fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

}  // namespace

TEST_F(WriteBackTest, MarkWritesLandInTheOrderTheyWereAskedFor) {
    launch();
    auto file = writeScan("m.tif");
    openAndSelect({file});
    auto doc = s->current();
    doc->hasEdits = true;
    for (int v = 1; v <= 30; ++v) {
        std::vector<std::uint8_t> mask(64 * 48, 0);
        for (int i = 0; i < v; ++i) mask[static_cast<std::size_t>(i)] = 1;
        doc->userMask = mask;
        doc->examined = std::vector<std::uint8_t>(static_cast<std::size_t>(doc->examinedW() * doc->examinedH()), 0);
        (*doc->examined)[static_cast<std::size_t>(v % 10)] = 255;
        s->persistMask(doc);
    }
    drain();
    const std::string key = SessionStore::key(file);
    auto mask = SessionStore::loadMask(key, 64 * 48);
    ASSERT_TRUE(mask);
    EXPECT_EQ(std::count(mask->begin(), mask->end(), 1), 30);
    auto seen = SessionStore::loadSeen(key, doc->examinedW() * doc->examinedH());
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)[0], 255);
    auto record = EditsIndex::record(file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pixelHash, doc->pixelHash);
}

TEST_F(WriteBackTest, ClearingAllMarksKeepsTheMapInPlaceEvenWhenItsRewriteFails) {
    launch();
    auto file = writeScan("k.tif", 100, 100);
    openAndSelect({file});
    auto doc = s->current();
    const std::string key = SessionStore::key(file);
    auto map = giveMap(doc);
    ASSERT_TRUE(SessionStore::saveProb(map, 100, 100, key));
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(100 * 100, 1);
    s->persistMask(doc);
    drain();
    ASSERT_TRUE(SessionStore::hasMaskFile(key));

    // Hand marks cleared: the mask goes, the map stays written, the record
    // becomes automatic. The map's rewrite fails here, and the map written
    // before must still be there.
    doc->userMask.reset();
    doc->hasEdits = false;
    {
        FileSizeLimit limit(1000);
        s->persistMask(doc);
        drain();
    }
    EXPECT_FALSE(SessionStore::hasMaskFile(key));
    auto stored = SessionStore::loadProb(key, 100, 100);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)[0], 0.75f);
    auto record = EditsIndex::record(file);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isAutomatic());

    // With neither map nor repair the record goes.
    doc->setProbMap(nullptr);
    s->persistMask(doc);
    drain();
    EXPECT_FALSE(EditsIndex::record(file));
}

TEST_F(WriteBackTest, SaveFailuresAreToldAtMostEvery20Seconds) {
    launch();
    s->reportSaveFailure("brush marks");
    EXPECT_EQ(s->statusMessage.get(),
              "Could not save your brush marks\u2014check free disk space. The work is still open; the last saved copy is "
              "untouched.");
    s->statusMessage = "";
    loop.advance(5);
    s->reportSaveFailure("review marks");
    EXPECT_EQ(s->statusMessage.get(), "");
    EXPECT_EQ(beeps, 1);
    loop.advance(20);
    s->reportSaveFailure("review marks");
    EXPECT_NE(s->statusMessage->find("review marks"), std::string::npos);
    EXPECT_EQ(beeps, 2);
}

TEST_F(WriteBackTest, ABurstOfRepairsIsFlushedOnce4SecondsAfterTheFirstWithTheLastRepair) {
    launch();
    auto file = writeScan("r.tif");
    openAndSelect({file});
    auto doc = s->current();
    std::vector<std::int64_t> flushed;
    s->onSaved = [&](const WriteBackFacet::SavedNote& n) {
        if (n.kind == WriteBackFacet::SavedNote::Kind::repair) flushed.push_back(n.count);
    };
    giveRepair(doc, 10);
    loop.advance(1.5);
    giveRepair(doc, 20);
    loop.advance(1.5);
    giveRepair(doc, 30);
    loop.advance(0.9);
    EXPECT_FALSE(doc->repairOnDisk);
    loop.advance(0.2);
    ASSERT_TRUE(pump([&] { return doc->repairOnDisk; }));
    EXPECT_EQ(flushed.size(), 1u);
    auto patch = SessionStore::loadRepairPatch(SessionStore::key(file));
    ASSERT_TRUE(patch);
    ASSERT_FALSE(patch->patch.p8.empty());
    EXPECT_EQ(patch->patch.p8[0].r, 30);
    EXPECT_TRUE(log.contains("repairflush: r.tif 1 changed px on disk"));
}

TEST_F(WriteBackTest, ARepairChangedWhileStagingIsAskedForAgain) {
    launch();
    auto file = writeScan("s.tif");
    openAndSelect({file});
    auto doc = s->current();
    giveRepair(doc, 10);
    s->flushRepairToDisk(doc);  // staging in flight
    doc->cleanedImage = repaired(doc, 99);  // a heal lands meanwhile
    doc->markRepairChanged();
    ASSERT_TRUE(pump([&] { return log.contains("superseded while writing"); }));
    EXPECT_TRUE(s->repairFlushPending.contains(doc->id));
    loop.advance(4.1);
    ASSERT_TRUE(pump([&] { return doc->repairOnDisk; }));
    auto patch = SessionStore::loadRepairPatch(SessionStore::key(file));
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->patch.p8[0].r, 99);
    // No staged file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(store_))
        EXPECT_EQ(e.path().filename().string().find("staged-"), std::string::npos) << e.path();
}

TEST_F(WriteBackTest, FlushesThatCannotOrNeedNotWriteLeaveTheStoreAlone) {
    launch();
    auto file = writeScan("o.tif");
    openAndSelect({file});
    auto doc = s->current();
    const std::string key = SessionStore::key(file);
    // Written over its own file, scan gone: nothing to compare against.
    doc->cleanedImage = repaired(doc, 5);
    doc->hasRepair = true;
    doc->setCleanedURL(file);
    doc->scan.reset();
    s->flushRepairToDisk(doc);
    EXPECT_TRUE(log.contains("repairflush: o.tif skipped\u2014its file was overwritten"));
    // Width not known: never flushed.
    auto unknown = ImageDoc::make(dir / "u.tif");
    unknown->cleanedImage = doc->cleanedImage;
    unknown->hasRepair = true;
    s->flushRepairToDisk(unknown);
    drain();
    EXPECT_FALSE(SessionStore::hasRepairPatch(key));
    EXPECT_FALSE(SessionStore::hasRepairPatch(SessionStore::key(unknown->url)));
}

TEST_F(WriteBackTest, ARepairInMemoryIsWrittenWhenItsDocumentLeavesTheList) {
    launch();
    auto a = writeScan("leave.tif"), b = writeScan("stay.tif");
    openAndSelect({a, b});
    auto doc = s->current();
    giveRepair(doc, 77);
    s->startNewSession();
    EXPECT_TRUE(s->docs->empty());
    ASSERT_TRUE(pump([&] { return SessionStore::hasRepairPatch(SessionStore::key(a)); }));
    loop.advance(5);  // the scheduled flush finds no open document
    drain();
    auto patch = SessionStore::loadRepairPatch(SessionStore::key(a));
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->patch.p8[0].r, 77);
}

TEST_F(WriteBackTest, TheQuitFlushWritesEachRepairInTurnWithItsProgress) {
    launch();
    auto a = writeScan("q1.tif"), b = writeScan("q2.tif"), c = writeScan("q3.tif");
    openAndSelect({a, b, c});
    for (const auto& d : s->docs.get()) selectAndWait(d);
    std::vector<std::string> said;
    auto sub = s->statusMessage.sink([&](const std::string& t) {
        if (t.rfind("Quitting", 0) == 0) said.push_back(t);
    });
    int n = 0;
    for (const auto& d : s->docs.get()) giveRepair(d, static_cast<std::uint8_t>(40 + n++));
    std::optional<int> written;
    s->flushRepairsBeforeQuit([&](int k) { written = k; });
    // One is reverted before its turn: skipped without a line.
    s->docs->at(1)->cleanedImage = nullptr;
    ASSERT_TRUE(pump([&] { return written.has_value(); }));
    EXPECT_EQ(*written, 2);
    EXPECT_EQ(said, (std::vector<std::string>{"Quitting\u2026 saving repair 1 of 3", "Quitting\u2026 saving repair 3 of 3"}));
    EXPECT_TRUE(SessionStore::hasRepairPatch(SessionStore::key(a)));
    EXPECT_FALSE(SessionStore::hasRepairPatch(SessionStore::key(b)));

    // Nothing pending: 0 at once and no manifest written.
    scratchRemove(store_ / "session.json");
    written.reset();
    s->flushRepairsBeforeQuit([&](int k) { written = k; });
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 0);
    drain();
    EXPECT_FALSE(std::filesystem::exists(store_ / "session.json"));
}

TEST_F(WriteBackTest, OneRepairPendingNamesTheImageAndADelayedFlushThatLandedFirstCounts) {
    launch();
    auto a = writeScan("one.tif");
    openAndSelect({a});
    auto doc = s->current();
    giveRepair(doc, 12);
    std::vector<std::string> said;
    auto sub = s->statusMessage.sink([&](const std::string& t) { said.push_back(t); });
    std::optional<int> written;
    s->flushRepairsBeforeQuit([&](int k) { written = k; });
    doc->repairOnDisk = true;  // the debounced flush placed its patch meanwhile
    ASSERT_TRUE(pump([&] { return written.has_value(); }));
    EXPECT_EQ(*written, 1);
    EXPECT_EQ(said.front(), "Quitting\u2026 saving the repair of one.tif");
    EXPECT_TRUE(log.contains("quitflush: one.tif already on disk (debounced flush landed first)"));
}

TEST_F(WriteBackTest, QuittingWaitsBoundedForWritesInFlight) {
    launch();
    auto file = writeScan("w.tif");
    openAndSelect({file});
    auto doc = s->current();
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(64 * 48, 1);
    auto gate = holdMarkQueue();
    s->persistMask(doc);
    EXPECT_GT(s->writesInFlight(), 0);
    s->requestQuit();
    loop.advance(1.0);
    EXPECT_EQ(terminated, 0);
    gate->release();
    // The scripted clock moves only once the write has landed: on a busy
    // machine the real write can outlast the wait's bound in scripted steps.
    ASSERT_TRUE(pump([&] { return s->writesInFlight() == 0; }));
    ASSERT_TRUE(pump([&] {
        loop.advance(0.05);
        return terminated == 1;
    }));
    EXPECT_TRUE(log.contains("quit: waited")) << log.text();
    EXPECT_TRUE(SessionStore::hasMaskFile(SessionStore::key(file)));
}

TEST_F(WriteBackTest, AWriteThatNeverEndsHoldsQuittingForAtMostTheWait) {
    launch();
    auto file = writeScan("w.tif");
    openAndSelect({file});
    auto doc = s->current();
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(64 * 48, 1);
    auto stuck = holdMarkQueue();
    s->persistMask(doc);
    s->requestQuit();
    loop.advance(WriteBackFacet::quitWriteWait + 0.5);
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(log.contains("quit: gave up after"));
    stuck->release();
}

TEST_F(WriteBackTest, CommandQWithTheBrowserOpenClosesItThenQuits) {
    ui.presentSessionPicker = [] { return std::make_shared<int>(1); };
    int ended = 0;
    ui.endSheet = [&](const UIToken&) { ++ended; };
    launch();
    s->showSessionPicker = true;
    ASSERT_TRUE(s->pickerSheet);
    s->quitRequested();
    EXPECT_FALSE(s->showSessionPicker.get());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(terminated, 0);
    loop.advance(0.06);
    EXPECT_EQ(terminated, 1);
}

// Clear Detection lets the map writes queued before it land first: one
// landing after the file went would bring the detection back next launch.
TEST_F(WriteBackTest, ClearDetectionLeavesNoMapForAQueuedWriteToBringBack) {
    store->set("hushClearDetection", true);
    launch();
    auto file = writeScan("c.tif", 100, 100);
    openAndSelect({file});
    auto doc = s->current();
    const std::string key = SessionStore::key(file);
    auto map = giveMap(doc);
    ASSERT_TRUE(SessionStore::saveProb(map, 100, 100, key));
    auto gate = holdMarkQueue();
    s->persistMask(doc);  // no hand marks: the map is written again, behind the gate
    // The queue goes on once the map file has gone, or after a while if the
    // clear waits for the queue before it removes the file (as it does): a
    // span of time to let pass, not an event to wait for.
    std::thread release([gate, prob = SessionStore::payloadURL(key, "prob")] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::filesystem::exists(prob) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate->release();
    });
    s->clearDetection();
    release.join();
    drain();
    EXPECT_FALSE(doc->hasDetection.get());
    EXPECT_FALSE(SessionStore::hasProb(key));
}

// A full disk: each piece the store does not take is told (what and why)
// and shown on its image; it stays in memory and is written again with the
// next change once there is room; quitting asks before it is dropped; and
// the manifest never promises a map that is not on disk, so a relaunch has
// no ageing-out to blame.
TEST_F(WriteBackTest, WorkTheFullDiskDidNotTakeIsToldKeptAndWrittenAgain) {
    launch();
    auto file = writeScan("f.tif", 100, 100);
    openAndSelect({file});
    auto doc = s->current();
    const std::string key = SessionStore::key(file);
    std::atomic<bool> full{true};
    fillStore(key, full);
    const std::string noSpace = std::strerror(ENOSPC);

    giveMap(doc);
    s->writeMap(doc, doc->probMap());
    drain();
    EXPECT_EQ(s->statusMessage.get(), "Could not save the detection map of f.tif\u2014" + noSpace +
                                          ". It is still open and is saved again with your next change.");
    EXPECT_FALSE(s->docRecord(*doc, false).hasDetection);
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(100 * 100, 0);
    (*doc->userMask)[5] = 1;
    s->persistMask(doc);
    giveRepair(doc, 200);
    loop.advance(4.1);
    drain();
    EXPECT_EQ(doc->unsaved.get(), (std::map<std::string, std::string>{
                                      {"brush marks", noSpace}, {"detection map", noSpace}, {"repair", noSpace}}));
    EXPECT_FALSE(SessionStore::hasMaskFile(key));
    EXPECT_FALSE(doc->repairOnDisk);

    // Quitting tries once more, then names what would be lost and waits.
    alerts->script.push_back(answer(1));
    s->requestQuit();
    ASSERT_TRUE(pump([&] { return !alerts->shown.empty() && !s->quitPending(); }));
    EXPECT_EQ(alerts->shown.back().message, "Quit with unfinished work?");
    EXPECT_NE(alerts->shown.back().informativeText.find("f.tif: its brush marks, detection map, repair could not be "
                                                        "saved (" + noSpace + ")\u2014quitting loses it."),
              std::string::npos)
        << alerts->shown.back().informativeText;
    EXPECT_EQ(terminated, 0);

    // Room again: the next change writes it all.
    full = false;
    (*doc->userMask)[6] = 1;
    s->persistMask(doc);
    drain();
    drain();
    EXPECT_TRUE(doc->unsaved->empty());
    EXPECT_TRUE(SessionStore::loadProb(key, 100, 100));
    EXPECT_TRUE(SessionStore::hasMaskFile(key));
    EXPECT_TRUE(doc->repairOnDisk);
    EXPECT_TRUE(s->docRecord(*doc, false).hasDetection);
    SessionStore::setWriteFault(nullptr);
}


// A quit by a signal asks no one: what the full store did not take is
// named in the manifest, the next launch says what and why, and a detection
// map the store still holds (here the one an earlier Detect saved) is taken
// back instead of leaving the image undetected.
TEST_F(WriteBackTest, ASignalQuitOnAFullDiskIsToldAtTheNextLaunchWithTheStoredMapBack) {
    launch();
    auto file = writeScan("f1.tif", 100, 100);
    openAndSelect({file});
    auto doc = s->current();
    const std::string key = SessionStore::key(file);
    auto map = giveMap(doc);
    s->writeMap(doc, doc->probMap());
    drain();
    ASSERT_TRUE(SessionStore::hasProb(key));

    // The disk fills: the next map and the hand marks stay in memory.
    std::atomic<bool> full{true};
    fillStore(key, full);
    const std::string noSpace = std::strerror(ENOSPC);
    map[1] = 0.8f;
    doc->setProbMap(map);
    s->writeMap(doc, doc->probMap());
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(100 * 100, 0);
    (*doc->userMask)[5] = 1;
    s->persistMask(doc);
    drain();
    ASSERT_EQ(doc->unsaved->size(), 2u);

    const std::string status = quitThenRelaunch(full);
    ASSERT_EQ(s->docs->size(), 1u);
    EXPECT_TRUE(s->current()->hasDetection.get());
    EXPECT_NE(status.find("not saved when Derodedo last quit (" + noSpace + ")\u2014f1.tif: detection map"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("the detection map of f1.tif was still in the store and is back"), std::string::npos)
        << status;
    EXPECT_NE(status.find("the brush marks of f1.tif were kept outside the store and are back"), std::string::npos)
        << status;
    EXPECT_TRUE(s->current()->hasEdits);
    EXPECT_EQ(status.find("brush edits for"), std::string::npos) << status;
}

// The store's whole disk full, its manifest too: a quit by a signal keeps
// what it lost in the state folder instead, and the next launch says what
// and why (and that its list is the one saved before), once.
TEST_F(WriteBackTest, ASignalQuitWithTheWholeStoreFullIsToldFromTheStateFolder) {
    std::atomic<bool> full{true};
    const std::string noSpace = std::strerror(ENOSPC);
    auto doc = unsavedOnAFullStore("f2.tif", full, {5});
    ASSERT_EQ(doc->unsaved->size(), 2u);

    const std::string status = quitThenRelaunch(full);
    EXPECT_TRUE(log.contains("savefail: session manifest could not be written"));
    ASSERT_EQ(s->docs->size(), 1u);
    EXPECT_NE(status.find(" \u00B7 not saved when Derodedo last quit (" + noSpace + ")\u2014f2.tif: detection map"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find(" \u00B7 the session list could not be saved when Derodedo last quit (" + noSpace +
                          "), so this is the one saved before"),
              std::string::npos)
        << status;
    EXPECT_FALSE(std::filesystem::exists(LastRun::unsavedFile()));
}

// The state folder's disk full as well: the quit by a signal keeps its
// record, the brush marks themselves with it, in the runtime folder; the
// next launch puts the marks back into the store and onto the image, and
// offers to detect and repair what could not be kept.
TEST_F(WriteBackTest, ASignalQuitOnFullDisksKeepsTheBrushMarksAndBringsThemBack) {
    std::atomic<bool> full{true};
    auto doc = unsavedOnAFullStore("f3.tif", full, {5, 4321});
    ASSERT_EQ(doc->unsaved->size(), 2u);
    // A file where the state folder should be: nothing can be written there.
    const std::filesystem::path state = dir.path() / "state", aside = dir.path() / "state-aside";
    const bool stateMade = std::filesystem::exists(state);
    if (stateMade) std::filesystem::rename(state, aside);
    std::ofstream(state) << "not a folder";

    EXPECT_EQ(s->requestQuit(false), WriteBackFacet::QuitReply::now);
    EXPECT_TRUE(terminates());
    drain();
    const std::filesystem::path kept = dir.path() / "run" / "Derodedo" / "derodedo-unsaved.json";
    EXPECT_TRUE(std::filesystem::exists(kept));

    std::filesystem::rename(state, dir.path() / "not-a-folder");
    if (stateMade) std::filesystem::rename(aside, state);
    alerts->script.push_back(answer(1));
    const std::string status = relaunch(full);
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_NE(status.find("the brush marks of f3.tif were kept outside the store and are back"), std::string::npos)
        << status;
    EXPECT_NE(status.find("f3.tif: detection map"), std::string::npos) << status;
    ASSERT_EQ(s->docs->size(), 1u);
    auto back = s->current();
    ASSERT_TRUE(back && back->hasEdits);
    ASSERT_TRUE(pump([&] { return back->userMask.has_value(); }));
    EXPECT_EQ((*back->userMask)[5], 1);
    EXPECT_EQ((*back->userMask)[4321], 1);
    ASSERT_TRUE(pump([&] { return !alerts->shown.empty(); }));
    EXPECT_EQ(alerts->shown.back().message, "The detection of f3.tif was not kept when Derodedo last quit.");
    EXPECT_EQ(alerts->shown.back().buttons, (std::vector<std::string>{"Detect and Repair", "Not Now"}));
}

// The store's disk still full at the next launch: the brush marks the quit
// kept go onto their image as unsaved work instead of being dropped, a
// second quit by a signal keeps them again, and the launch that finds room
// puts them into the store.
TEST_F(WriteBackTest, BrushMarksKeptAtAQuitOutlastALaunchWhoseStoreIsStillFull) {
    launch();
    auto file = writeScan("f4.tif", 100, 100);
    openAndSelect({file});
    const std::string key = SessionStore::key(file);
    s->saveSessionManifestNow();
    drain();
    std::atomic<bool> full{true};
    SessionStore::setWriteFault([&full](const std::filesystem::path&) { return full ? ENOSPC : 0; });
    auto doc = s->current();
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(100 * 100, 0);
    (*doc->userMask)[5] = 1;
    (*doc->userMask)[4321] = 2;
    s->persistMask(doc);
    drain();
    ASSERT_TRUE(doc->unsaved->contains(WriteBackFacet::unsavedMarks));
    auto marksOn = [](const DocRef& d) {
        return d && d->userMask && d->userMask->size() == 100u * 100u && (*d->userMask)[5] == 1 &&
               (*d->userMask)[4321] == 2;
    };

    for (int quit = 0; quit < 2; ++quit) {
        SCOPED_TRACE(quit);
        terminated = 0;
        quitBySignal();
        relaunchAsIs();
        ASSERT_EQ(s->docs->size(), 1u);
        EXPECT_TRUE(alerts->shown.empty());
        EXPECT_FALSE(SessionStore::hasMaskFile(key));
        EXPECT_TRUE(s->current()->hasEdits);
        EXPECT_TRUE(marksOn(s->current()));
        EXPECT_TRUE(s->current()->unsaved->contains(WriteBackFacet::unsavedMarks));
    }

    terminated = 0;
    quitBySignal();
    const std::string status = relaunch(full);
    EXPECT_NE(status.find("the brush marks of f4.tif were kept outside the store and are back"), std::string::npos)
        << status;
    EXPECT_TRUE(SessionStore::hasMaskFile(key));
    ASSERT_EQ(s->docs->size(), 1u);
    ASSERT_TRUE(pump([&] { return marksOn(s->current()); }));
    EXPECT_TRUE(s->current()->unsaved->empty());
}

// Marks kept at a quit for an image the restored session does not hold (it
// was opened after the last list the full store took) wait through a launch
// that has no room for them, kept again at its quit, until one has room.
TEST_F(WriteBackTest, BrushMarksKeptForAnImageNotInTheSessionWaitForRoom) {
    launch();
    std::atomic<bool> full{true};
    SessionStore::setWriteFault([&full](const std::filesystem::path&) { return full ? ENOSPC : 0; });
    auto file = writeScan("f5.tif", 100, 100);
    openAndSelect({file});
    const std::string key = SessionStore::key(file);
    auto doc = s->current();
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(100 * 100, 0);
    (*doc->userMask)[77] = 1;
    s->persistMask(doc);
    drain();
    ASSERT_TRUE(doc->unsaved->contains(WriteBackFacet::unsavedMarks));

    quitBySignal();
    relaunchAsIs();
    EXPECT_TRUE(s->docs->empty());
    EXPECT_FALSE(SessionStore::hasMaskFile(key));
    terminated = 0;
    quitBySignal();

    relaunch(full);
    ASSERT_TRUE(SessionStore::hasMaskFile(key));
    const auto mask = SessionStore::loadMask(key, 100 * 100);
    ASSERT_TRUE(mask);
    EXPECT_EQ((*mask)[77], 1);
    EXPECT_FALSE(std::filesystem::exists(LastRun::unsavedFile()));
}
