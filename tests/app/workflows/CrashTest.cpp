// Killed at any moment, the store stays whole. The test binary runs itself
// as a child that restores the session, then marks, repairs and saves
// without end, telling the parent on a pipe each save that finished; the
// parent kills it with SIGKILL at seeded random moments (some while the
// restore runs) and then checks that every reported save is on disk, that
// every file of the store reads, and that the next run asks about a restore
// that was killed.

#include "SessionFixture.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

constexpr int W = 96, H = 64;
constexpr int kScans = 4;

const char* childFD() { return std::getenv("DERODEDO_CRASH_FD"); }

class CrashChild : public SessionTest {
protected:
    void SetUp() override {
        if (!childFD()) GTEST_SKIP() << "runs only as the crash test's child";
        SessionTest::SetUp();
        ::setenv("XDG_DATA_HOME", std::getenv("DERODEDO_CRASH_DATA"), 1);
        SessionStore::resetProcessState();
        fd_ = std::atoi(childFD());
    }
    // One line to the parent; whole lines are written at once, so lines
    // from several threads never mix.
    void tell(const std::string& line) const {
        const std::string l = line + "\n";
        [[maybe_unused]] auto n = ::write(fd_, l.data(), l.size());
    }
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
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);

    std::mt19937 rng(37);
    bool lastKilledInRestore = false;
    int killedInRestore = 0, asked = 0;
    std::size_t saves = 0;
    for (int run = 0; run < 9; ++run) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            ::setenv("DERODEDO_CRASH_FD", std::to_string(fds[1]).c_str(), 1);
            ::setenv("DERODEDO_CRASH_DATA", data.c_str(), 1);
            ::setenv("DERODEDO_CRASH_SCANS", scans.c_str(), 1);
            ::execl(self, self, "--gtest_filter=CrashChild.DISABLED_Work", "--gtest_also_run_disabled_tests",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Every third run is killed while it restores; the rest at a
        // random moment of their work.
        const bool duringRestore = run % 3 == 1;
        const double after = duringRestore ? 0.0 : 0.3 + std::uniform_real_distribution<double>(0, 2.5)(rng);
        Reports r;
        std::string pending;
        std::optional<std::chrono::steady_clock::time_point> killAt;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < giveUp) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                char buf[4096];
                const ssize_t got = ::read(fds[0], buf, sizeof buf);
                if (got <= 0) {
                    ended = true;
                } else {
                    pending.append(buf, static_cast<std::size_t>(got));
                    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                        r.take(pending.substr(0, nl));
                        pending.erase(0, nl + 1);
                    }
                }
            }
            if (!killAt && r.ready && (!duringRestore || r.inRestore))
                killAt = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(after));
            if (killAt && std::chrono::steady_clock::now() >= *killAt) break;
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Lines already in the pipe were saves that finished.
        for (;;) {
            char buf[4096];
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            const ssize_t got = ::read(fds[0], buf, sizeof buf);
            if (got <= 0) break;
            pending.append(buf, static_cast<std::size_t>(got));
        }
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            r.take(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        ::close(fds[0]);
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
