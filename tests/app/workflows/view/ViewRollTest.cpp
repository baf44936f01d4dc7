// A roll worked on with the view commands, then quit or killed, and
// brought back. Five small scans (one a face upside down) are opened and
// three detected with the speck model; f1 gets the threshold view's spots
// and is turned; f2 and the face are marked wholly examined; the rest are
// turned as a batch and Auto-Rotate turns the face upright; f3 starts over
// and f2 is reset in full (each with a stroke and a repair write still
// running); f4 is taken off the list; f3 is rewritten by another program
// and reloaded. Each change is reported once it is on disk.
//
// End to end: the run quits through its one quit road, the state is thrown
// away with the store's caches, and the next launch finds the roll as it
// was left. Crash: the test binary does the same work as a child, reporting
// each change on a pipe, and is killed with SIGKILL at seeded random
// moments; each relaunch finds every reported change and none of the
// reset work.

#include "ChildRun.h"
#include "SessionFixture.h"

#include "detection/DetectionEngine.h"
#include "platform/faces/FaceFixture.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

constexpr int W = 160, H = 120;
constexpr std::uint8_t kNewGray = 60;  // the rewritten file's pixels
const std::vector<std::string> kNames{"f1.tif", "f2.jpg", "f3.tif", "f4.jpg", "face.tif"};
// The changes, in the order the run makes them.
const std::vector<std::string> kSteps{"opened", "detected", "spots",  "examined", "turned", "batch",
                                      "autorotated", "vade", "reset", "removed", "reloaded", "quit"};

class ViewRoll : public SessionTest {
protected:
    // A state over the store that detects with the speck model.
    void start() {
        waitForLoads();
        store->set("secondWaveAtDetect", false);
        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = [] {
            return std::make_shared<DetectionEngine>(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt");
        };
        s = AppState::make(*store, std::move(env));
        loop.settle();
    }

    // A grey scan with film grain (the threshold view measures departures
    // in units of the grain) and dark 3 × 3 specks.
    static void writeGrainy(const fs::path& to, std::uint8_t gray, std::vector<std::pair<int, int>> specks,
                            unsigned seed) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(W) * H * 4, 255);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> grain(-12, 12);
        for (std::size_t i = 0; i < px.size(); i += 4)
            px[i] = px[i + 1] = px[i + 2] = static_cast<std::uint8_t>(std::clamp(gray + grain(rng), 0, 255));
        for (auto [x, y] : specks)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::size_t i = (static_cast<std::size_t>(y + dy) * W + x + dx) * 4;
                    px[i] = px[i + 1] = px[i + 2] = 20;
                }
        auto picture = gfx::Image::copying(W, H, std::size_t(W) * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(),
                                           px.data(), px.size());
        fs::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    }

    void writeRoll(const fs::path& roll) {
        for (int i = 0; i < 4; ++i)
            writeGrainy(roll / kNames[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(120 + 10 * i),
                        {{30, 30}, {100 + 5 * i, 70}}, static_cast<unsigned>(i + 1));
        // The face upside down: the batch turn leaves it on its side.
        RGBAPicture face = placedOn(loadFaceFixture(), 300, 300, 70, 60);
        ASSERT_GT(face.width, 0);
        face = turnedClockwise(turnedClockwise(face));
        auto picture = gfx::Image::copying(
            std::size_t(face.width), std::size_t(face.height), std::size_t(face.width) * 4,
            gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
            gfx::ColorSpace::sRGB(), face.rgba.data(), face.rgba.size());
        ScanImage::write(picture, roll / "face.tif", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    }

    static std::string key(const DocRef& d) { return SessionStore::key(d->url); }
    static bool stored(const DocRef& d, const char* suffix) {
        return fs::exists(SessionStore::payloadURL(key(d), suffix));
    }

    // On disk before it is reported: the manifest now, and every write.
    void landed() {
        s->saveSessionManifestNow();
        drain();
    }
    // A stroke queued and a repair being written: the moment a reset must
    // not let come back.
    void strokeAndRepairInFlight(const DocRef& d) {
        (*d->userMask)[10 * W + 10] = 1;
        d->hasEdits = true;
        ++d->maskVersion;
        s->persistMask(d);
        auto rgba = *d->scan->rgba;
        for (std::size_t i = 0; i < rgba.size(); i += 4 * 3) rgba[i] = static_cast<std::uint8_t>(rgba[i] ^ 0x33);
        d->cleanedImage = ScanImage::makeCGImage(rgba, d->scan->width, d->scan->height, d->scan->colorSpace);
        d->hasRepair = true;
        d->markRepairChanged();
        s->flushRepairToDisk(d);
    }

    // The whole run; `report` is told each change once it is on disk.
    void work(const fs::path& roll, const std::function<void(const std::string&)>& report) {
        std::vector<fs::path> files;
        for (const auto& n : kNames) files.push_back(roll / n);
        openAndSelect(files);
        landed();
        report("opened");
        auto f1 = docNamed("f1.tif"), f2 = docNamed("f2.jpg"), f3 = docNamed("f3.tif"), f4 = docNamed("f4.jpg"),
             face = docNamed("face.tif");

        for (const auto& d : {f1, f2, f3}) {
            selectAndWait(d);
            s->runDetection();
            ASSERT_TRUE(pump([&] {
                return !s->detecting.get() && s->writesInFlight() == 0 &&
                       s->statusMessage->find("detection done") == std::string::npos;
            }));
            ASSERT_TRUE(d->hasDetection.get());
        }
        landed();
        report("detected");

        // The threshold view's spots on f1, committed as hand marks.
        selectAndWait(f1);
        s->visualizeSpots = true;
        const auto undoBefore = f1->undoStack.size();
        s->markSpotsShown();
        // The live heal that the marks start may speak over "Marked …" before a
        // slow machine looks, so wait on the marks themselves.
        ASSERT_TRUE(pump([&] { return f1->undoStack.size() > undoBefore; })) << s->statusMessage.get();
        s->visualizeSpots = false;
        ASSERT_TRUE(f1->userMask);
        const auto marked = std::count(f1->userMask->begin(), f1->userMask->end(), 1);
        landed();
        report("spots " + std::to_string(marked));

        for (const auto& d : {f2, face}) {
            selectAndWait(d);
            s->markWholeFrameExamined();
        }
        landed();
        report("examined");

        selectAndWait(f1);
        s->rotateRight();
        landed();
        report("turned");

        s->selectedIDs = std::set<std::string>{f2->id, f3->id, f4->id, face->id};
        s->rotateBatch(90);
        landed();
        report("batch");

        s->autoRotate();
        ASSERT_TRUE(pump([&] { return !s->batchRunning.get(); }));
        EXPECT_EQ(face->rotation.get(), 180);
        landed();
        report("autorotated");

        s->selectedIDs = std::set<std::string>{};
        selectAndWait(f3);
        f3->userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H, 0);
        strokeAndRepairInFlight(f3);
        alerts->script.push_back(answer(0));
        s->resetVadeDocs({f3->id});
        landed();
        report("vade");

        selectAndWait(f2);
        f2->userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H, 0);
        strokeAndRepairInFlight(f2);
        alerts->script.push_back(answer(0));
        s->resetDocs({f2->id});
        landed();
        report("reset");

        s->removeFromList({f4->id});
        landed();
        report("removed");

        selectAndWait(f3);
        writeScan("f3.tif", W, H, {{50, 50}}, kNewGray, roll);  // flat: its first pixel tells it apart
        touchBy(roll / "f3.tif", 5);
        s->reloadFromDisk();
        ASSERT_TRUE(pump([&] { return f3->scan && !s->loadingImage.get(); }));
        EXPECT_EQ((*f3->scan->rgba)[0], kNewGray);
        landed();
        report("reloaded");

        s->requestQuit();
        ASSERT_TRUE(terminates());
        drain();
        report("quit");
    }

    // A fresh launch over the store, checked against the changes reported.
    void relaunchAndCheck(const std::set<std::string>& done, const std::string& what) {
        SCOPED_TRACE(what);
        s.reset();
        SessionStore::resetProcessState();
        start();
        s->restoreSession();  // a question is answered with its first button

        ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
        drain();
        if (!done.contains("opened")) return;
        auto has = [&](const char* step) { return done.contains(step); };
        // A step may have begun, and left its work half done, once the one
        // before it was reported: what it undoes is checked only before.
        auto begun = [&](const char* step) {
            const auto at = std::find(kSteps.begin(), kSteps.end(), step);
            return has(step) || (at != kSteps.begin() && done.contains(*(at - 1)));
        };

        std::set<std::string> names;
        for (const auto& d : s->docs.get()) names.insert(d->name());
        for (const auto& n : kNames) {
            if (n != "f4.jpg" || !begun("removed")) {
                EXPECT_TRUE(names.contains(n)) << n;
            }
        }
        if (has("removed")) {
            EXPECT_FALSE(names.contains("f4.jpg"));
        }

        auto f1 = docNamed("f1.tif"), f2 = docNamed("f2.jpg"), f3 = docNamed("f3.tif"), face = docNamed("face.tif");
        ASSERT_TRUE(f1 && f2 && f3 && face);

        // Turns.
        auto expectTurn = [](const DocRef& d, bool when, int rotation) {
            if (when) {
                EXPECT_EQ(d->rotation.get(), rotation) << d->name();
            }
        };
        expectTurn(f1, has("turned"), 90);
        // The Vade reset keeps the turn; a file rewritten by another program
        // and not yet reloaded when the run was killed comes back as a
        // changed file.
        expectTurn(f3, has("batch") && (has("reloaded") || !begun("reloaded")), 90);
        expectTurn(f2, has("reset"), 0);
        expectTurn(f2, has("batch") && !begun("reset"), 90);
        expectTurn(face, has("autorotated"), 180);
        expectTurn(face, has("batch") && !begun("autorotated"), 90);
        if (auto f4 = docNamed("f4.jpg")) expectTurn(f4, has("batch"), 90);

        // Marks, maps and the examined grid, as left.
        EXPECT_TRUE(!has("detected") || stored(f1, "prob"));
        EXPECT_TRUE(!has("detected") || begun("reset") || stored(f2, "prob"));
        EXPECT_TRUE(!has("detected") || begun("vade") || stored(f3, "prob"));
        if (has("spots")) {
            selectAndWait(f1);
            ASSERT_TRUE(f1->userMask);
            EXPECT_GE(std::count(f1->userMask->begin(), f1->userMask->end(), 1), spotsMarked_);
            EXPECT_TRUE(f1->hasDetection.get());
        }
        for (const auto& doc : {face, f2}) {
            if (!has("examined") || (doc == f2 && begun("reset"))) continue;
            selectAndWait(doc);
            ASSERT_TRUE(doc->examined) << doc->name();
            EXPECT_GT(std::count(doc->examined->begin(), doc->examined->end(), 255), 0) << doc->name();
        }

        // No reset work back, on disk or once opened.
        for (const auto& [doc, step] : {std::pair{f3, "vade"}, std::pair{f2, "reset"}}) {
            if (!has(step)) continue;
            SCOPED_TRACE(doc->name());
            for (const char* suffix : {"mask", "prob", "seen", "repair", "ledger", "quiet"})
                EXPECT_FALSE(stored(doc, suffix)) << suffix;
            EXPECT_FALSE(EditsIndex::has(doc->url));
            selectAndWait(doc);
            EXPECT_FALSE(doc->hasDetection.get());
            EXPECT_FALSE(doc->hasRepair.get());
            EXPECT_FALSE(doc->hasEdits);
            EXPECT_FALSE(doc->examined && std::count(doc->examined->begin(), doc->examined->end(), 255) > 0);
        }

        // The reloaded image with its new pixels.
        if (has("reloaded")) {
            selectAndWait(f3);
            EXPECT_EQ((*f3->scan->rgba)[0], kNewGray);
            EXPECT_FALSE(f3->hasRepair.get());
        }
    }

    std::int64_t spotsMarked_ = 1;
};

class ViewRollTest : public ViewRoll {};

class ViewRollChild : public ViewRoll {
protected:
    void SetUp() override {
        if (!ChildRun::reportFD()) GTEST_SKIP() << "runs only as the crash test's child";
        ViewRoll::SetUp();
        ::setenv("XDG_DATA_HOME", std::getenv("DERODEDO_VIEWROLL_DATA"), 1);
        SessionStore::resetProcessState();
    }
};

}  // namespace

TEST_F(ViewRollTest, ARollWorkedOnComesBackAfterQuitAsItWasLeft) {
    const fs::path roll = dir / "roll";
    writeRoll(roll);
    start();
    std::set<std::string> done;
    work(roll, [&](const std::string& step) {
        std::istringstream in(step);
        std::string name;
        in >> name;
        if (name == "spots") in >> spotsMarked_;
        done.insert(name);
    });
    ASSERT_EQ(done.size(), kSteps.size());
    relaunchAndCheck(done, "after quit");
}

TEST_F(ViewRollTest, AnImageOnlyLookedOverKeepsItsExaminedGridAcrossARelaunch) {
    const fs::path file = dir / "roll" / "looked.tif";
    writeGrainy(file, 128, {{40, 40}}, 9);
    start();
    openAndSelect({file});
    s->markWholeFrameExamined();
    const auto grid = *s->current()->examined;
    EXPECT_FALSE(s->current()->hasEdits);  // a grid and no marks
    landed();
    s.reset();
    SessionStore::resetProcessState();
    start();
    s->restoreSession();
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    ASSERT_EQ(s->docs->size(), 1u);
    selectAndWait(s->docs->front());
    ASSERT_TRUE(s->docs->front()->examined);
    EXPECT_EQ(*s->docs->front()->examined, grid);
}

// The child's work: the same run, each change on the pipe.
TEST_F(ViewRollChild, DISABLED_Work) {
    const int fd = *ChildRun::reportFD();
    start();
    work(std::getenv("DERODEDO_VIEWROLL_SCANS"), [fd](const std::string& step) { ChildRun::report(fd, step); });
}

TEST_F(ViewRollTest, EveryReportedChangeSurvivesAKillAndNoResetWorkComesBack) {
    std::mt19937 rng(38);
    int killedMidRun = 0;
    for (int run = 0; run < 6; ++run) {
        const fs::path roll = dir / ("roll-" + std::to_string(run)), data = dir / ("data-" + std::to_string(run));
        writeRoll(roll);
        fs::create_directories(data / "Derodedo");
        // Killed a random moment after a random change was reported.
        const std::size_t after = std::uniform_int_distribution<std::size_t>(0, kSteps.size() - 3)(rng);
        const double delay = std::uniform_real_distribution<double>(0, 0.4)(rng);
        std::set<std::string> done;
        auto take = [&](const std::string& line) {
            std::istringstream in(line);
            std::string name;
            in >> name;
            if (name == "spots") in >> spotsMarked_;
            done.insert(name);
        };
        {
            ChildRun child("ViewRollChild.DISABLED_Work",
                           {{"DERODEDO_VIEWROLL_DATA", data.string()}, {"DERODEDO_VIEWROLL_SCANS", roll.string()}});
            ASSERT_TRUE(child.started());
            std::optional<std::chrono::steady_clock::time_point> killAt;
            bool running = child.readUntil(
                [&](const std::string& line) {
                    take(line);
                    return line.rfind(kSteps[after], 0) == 0;
                },
                eventDeadline.count());
            if (running) {
                running = child.readUntil([&](const std::string& line) {
                    take(line);
                    return false;
                }, delay);
            }
            child.kill(take);
            killedMidRun += done.size() < kSteps.size();
        }
        ASSERT_TRUE(done.contains(kSteps[after])) << "run " << run << " never reached " << kSteps[after];
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        relaunchAndCheck(done, "run " + std::to_string(run) + ", killed " + std::to_string(delay) + " s after " +
                                   kSteps[after] + ", " + std::to_string(done.size()) + " changes reported");
        if (::testing::Test::HasFatalFailure()) return;
    }
    std::printf("runs killed before the end of their work: %d of 6\n", killedMidRun);
    EXPECT_GE(killedMidRun, 3);
}
