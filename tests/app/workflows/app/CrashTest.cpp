// Killed at any moment, the store stays whole. The test binary runs itself
// as a child that restores the session, then marks, repairs and saves
// without end, telling the parent on a pipe each save that finished; the
// parent kills it with SIGKILL at seeded random moments (some while the
// restore runs) and then checks that every reported save is on disk, that
// every file of the store reads, and that the next run asks about a restore
// that was killed.

#include "ChildRun.h"
#include "SessionFixture.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

constexpr int W = 96, H = 64;
constexpr int kScans = 4;

class CrashChild : public SessionTest {
protected:
    void SetUp() override {
        if (!ChildRun::reportFD()) GTEST_SKIP() << "runs only as the crash test's child";
        SessionTest::SetUp();
        ::setenv("XDG_DATA_HOME", std::getenv("DERODEDO_CRASH_DATA"), 1);
        SessionStore::resetProcessState();
        fd_ = *ChildRun::reportFD();
    }
    void tell(const std::string& line) const { ChildRun::report(fd_, line); }
    int fd_ = -1;
};

// The parent's view of one child: what it reported.
struct Reports {
    std::map<std::string, std::int64_t> masks;  // key → marked pixels
    std::set<std::string> repairs;
    std::optional<std::size_t> manifestDocs;
    bool ready = false;
    bool inRestore = false;
    std::optional<bool> asked;

    void take(const std::string& line) {
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "ready") ready = true;
        if (what == "marker") {
            int on = 0;
            in >> on;
            inRestore = on == 1;
        }
        if (what == "asked") {
            int a = 0;
            in >> a;
            asked = a == 1;
        }
        if (what == "mask") {
            std::string key;
            std::int64_t count = 0;
            in >> key >> count;
            masks[key] = std::max(masks[key], count);
        }
        if (what == "repair") {
            std::string key;
            in >> key;
            repairs.insert(key);
        }
        if (what == "manifest") {
            std::size_t n = 0;
            in >> n;
            manifestDocs = n;
        }
    }
};

class SessionCrashTest : public SessionTest {};

}  // namespace

// The child's work: restore, then marks, repairs and saves until killed.
TEST_F(CrashChild, DISABLED_Work) {
    const fs::path scans(std::getenv("DERODEDO_CRASH_SCANS"));
    launch();
    alerts->script.push_back(answer(0));  // "Restore It"
    s->restoreMarkerHook = [this](bool on) { tell(on ? "marker 1" : "marker 0"); };
    s->onSaved = [this](const WriteBackFacet::SavedNote& note) {
        using K = WriteBackFacet::SavedNote::Kind;
        if (note.kind == K::mask) tell("mask " + note.key + " " + std::to_string(note.count));
        if (note.kind == K::repair) tell("repair " + note.key);
        if (note.kind == K::manifest && note.session) tell("manifest " + std::to_string(note.session->docs.size()));
    };
    tell("ready");
    s->restoreSession();
    loop.settle();
    tell(std::string("asked ") + (alerts->shown.empty() ? "0" : "1"));
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    if (s->docs->empty()) {
        std::vector<fs::path> files;
        for (int i = 0; i < kScans; ++i) files.push_back(scans / ("s" + std::to_string(i) + ".tif"));
        openAndSelect(files);
    }
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    for (int round = 0; round < 400; ++round) {
        auto docs = s->docs.get();
        auto doc = docs[rng() % docs.size()];
        selectAndWait(doc);
        // Marks only grow, so a later write never holds fewer than an
        // earlier one reported.
        if (!doc->userMask) doc->userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H, 0);
        for (int k = 0; k < 5; ++k) (*doc->userMask)[rng() % (static_cast<std::size_t>(W) * H)] = 1;
        doc->hasEdits = true;
        ++doc->maskVersion;
        s->persistMask(doc);
        if (round % 3 == 0) {
            auto rgba = *doc->scan->rgba;
            rgba[(rng() % (static_cast<std::size_t>(W) * H)) * 4] ^= 0x55;
            doc->cleanedImage = ScanImage::makeCGImage(rgba, W, H, doc->scan->colorSpace);
            doc->hasRepair = true;
            doc->markRepairChanged();
            s->scheduleRepairFlush(doc);
        }
        loop.advance(0.6);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s->requestQuit();
    pump([&] { return terminated > 0; });
}

TEST_F(SessionCrashTest, EveryReportedSaveSurvivesAKillAndAKilledRestoreIsAskedAbout) {
    const fs::path scans = dir / "scans";
    for (int i = 0; i < kScans; ++i)
        writeScan("s" + std::to_string(i) + ".tif", W, H, {{10 + 7 * i, 12}}, static_cast<std::uint8_t>(100 + 20 * i));
    const fs::path data = dir / "data";

    std::mt19937 rng(37);
    bool lastKilledInRestore = false;
    int killedInRestore = 0, asked = 0;
    std::size_t saves = 0;
    for (int run = 0; run < 9; ++run) {
        // Every third run is killed while it restores; the rest at a
        // random moment of their work.
        const bool duringRestore = run % 3 == 1;
        const double after = duringRestore ? 0.0 : 0.3 + std::uniform_real_distribution<double>(0, 2.5)(rng);
        Reports r;
        {
            ChildRun child("CrashChild.DISABLED_Work",
                           {{"DERODEDO_CRASH_DATA", data.string()}, {"DERODEDO_CRASH_SCANS", scans.string()}});
            ASSERT_TRUE(child.started());
            auto take = [&](const std::string& line) { r.take(line); };
            const bool running = child.readUntil(
                [&](const std::string& line) {
                    r.take(line);
                    return r.ready && (!duringRestore || r.inRestore);
                },
                eventDeadline.count());
            if (running)
                child.readUntil([&](const std::string& line) {
                    r.take(line);
                    return false;
                }, after);
            // Lines already in the pipe were saves that finished.
            child.kill(take);
        }
        ASSERT_TRUE(r.ready) << "run " << run << " never started";

        // The run before was killed mid-restore: this one asked.
        if (lastKilledInRestore && r.asked) {
            EXPECT_TRUE(*r.asked) << "run " << run;
            ++asked;
        }
        saves += r.masks.size() + r.repairs.size() + (r.manifestDocs ? 1 : 0);
        lastKilledInRestore = r.inRestore;
        if (r.inRestore) ++killedInRestore;

        // Every reported save is there and reads.
        SessionStore::resetProcessState();
        if (r.manifestDocs) {
            auto session = SessionStore::load();
            ASSERT_TRUE(session) << "run " << run;
            EXPECT_EQ(session->docs.size(), *r.manifestDocs) << "run " << run;
        }
        for (const auto& [key, count] : r.masks) {
            auto mask = SessionStore::loadMask(key, static_cast<std::int64_t>(W) * H);
            ASSERT_TRUE(mask) << "run " << run << " " << key;
            EXPECT_GE(std::count(mask->begin(), mask->end(), 1), count) << "run " << run;
        }
        for (const auto& key : r.repairs) EXPECT_TRUE(SessionStore::loadRepairPatch(key)) << "run " << run << " " << key;
        // Every file of the store reads: no half-written manifest or mask.
        EXPECT_FALSE(SessionStore::setAsideUndecodableManifest()) << "run " << run;
        for (const auto& entry : fs::directory_iterator(data / "Derodedo")) {
            const fs::path p = entry.path();
            if (p.extension() == ".mask") {
                EXPECT_TRUE(SessionStore::loadMask(p.stem().string(), static_cast<std::int64_t>(W) * H)) << p;
            }
            if (p.extension() == ".repair") {
                EXPECT_TRUE(SessionStore::loadRepairPatch(p.stem().string())) << p;
            }
        }
    }
    std::printf("killed while restoring: %d, asked after: %d, saves checked: %zu\n", killedInRestore, asked, saves);
    EXPECT_GE(killedInRestore, 1);
    EXPECT_GE(asked, 1);
    EXPECT_GT(saves, 10u);
}
