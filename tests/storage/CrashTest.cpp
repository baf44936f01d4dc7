// A saving process killed at any moment must leave every store file readable,
// holding one whole version: the one before the kill or one written before it;
// what its writes left half done goes when the next process takes the store.

#include "StoreTestSupport.h"
#include "storage/EditsIndex.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace derodedo {
namespace {

namespace SS = SessionStore;
namespace fs = std::filesystem;

// The version must fit in one byte, because maskFor and patchFor store it as a std::uint8_t; 200
// does. The vetoed search in checkStore runs up to the same bound as the child's saves.
constexpr int kMaxVersion = 200;
constexpr std::int64_t kMaskBytes = 200'000;
// One key for all versions, so each save replaces the files of the version before it.
const std::string kKey = EditsPayload::key("/roll/frame.tif");

// The version goes into each path, so checkStore can read it from the first document and rebuild
// the whole session to compare.
SS::Session sessionFor(int v) {
    SS::Session s;
    for (int i = 0; i < 40; ++i) {
        SS::DocRecord r;
        r.path = "/roll/v" + std::to_string(v) + "/frame" + std::to_string(i) + ".tif";
        r.threshold = v * 0.01;
        r.hasEdits = i % 2 == 0;
        r.crop = std::vector<double>{0.1, 0.1, 0.5, 0.5};
        s.docs.push_back(r);
    }
    return s;
}

// Byte 0 carries the version and the rest is a pattern shifted by it. For version 1, bytes 1 to
// 177 are 0 and 178 to 266 are 1, since (178 / 89 + 1) % 3 is 0.
std::vector<std::uint8_t> maskFor(int v) {
    std::vector<std::uint8_t> m(kMaskBytes, 0);
    m[0] = static_cast<std::uint8_t>(v);
    for (std::size_t i = 1; i < m.size(); ++i) m[i] = ((i / 89 + static_cast<std::size_t>(v)) % 3 == 0) ? 1 : 0;
    return m;
}

// The first value names the version; whole numbers this small are exact in a float, so they can be
// compared for equality.
std::vector<float> probFor(int v) {
    std::vector<float> p(300 * 200, 0.25f);
    p[0] = static_cast<float>(v);
    return p;
}

// Both length and content follow the version: version 5 has 2005 entries, each holding a 5, so a
// file cut short or mixed from two versions cannot match.
RepairPixelPatch patchFor(int v) {
    RepairPixelPatch p;
    for (int i = 0; i < 2000 + v; ++i) p.p8.push_back({i, static_cast<std::uint8_t>(v), 2, 3});
    return p;
}

// Ten numbers in a row from v, so the smallest one names the version: 7 gives 7 to 16.
SS::IndexSet quietFor(int v) {
    SS::IndexSet s;
    for (int i = 0; i < 10; ++i) s.insert(v + i);
    return s;
}

// There is at least one mark in every version, so an empty load can be told from a saved one.
// Version 7 gives three marks.
std::vector<VetoedMark> marksFor(int v) {
    std::vector<VetoedMark> out(static_cast<std::size_t>(v % 5 + 1));
    for (auto& m : out) {
        m.box = {v, v, v + 1, v + 1};
        m.px = {v};
        m.sc = {200};
    }
    return out;
}

// A kill can fall between any two of these saves, so the files may hold different versions
// afterwards. The sizes given here (100 + v, or v twice for the index) let checkStore tell the
// version of each file by itself.
void saveVersion(int v) {
    SS::save(sessionFor(v), v + 1);
    SS::saveMask(maskFor(v), kKey);
    SS::saveProb(probFor(v), 300, 200, kKey);
    SS::saveQuiet(quietFor(v), kKey, 100 + v, 1);
    SS::saveRepairPatch(patchFor(v), false, kKey, 100 + v, 100);
    SS::saveLedger(patchFor(v), kKey, 100 + v, 100);
    SS::saveVetoed(marksFor(v), 100 + v, 1, kKey);
    EditsIndex::record("/roll/frame.tif", kKey, v, v, std::nullopt, std::nullopt);
}

class CrashTest : public testing::StoreTest {
protected:
    // Every file holds one complete version.
    void checkStore(int round) {
        auto session = SS::load();
        ASSERT_TRUE(session) << round;
        const std::string& first = session->docs.at(0).path;
        // std::stoi stops at the slash: "/roll/v12/frame0.tif" leaves "12/frame0.tif" and gives
        // 12.
        const int sv = std::stoi(first.substr(std::string("/roll/v").size()));
        // sessionFor sets no save date, so the loaded one is cleared before whole sessions are
        // compared.
        session->savedAt.reset();
        EXPECT_EQ(*session, sessionFor(sv)) << round;

        auto mask = SS::loadMask(kKey, kMaskBytes);
        ASSERT_TRUE(mask) << round;
        EXPECT_EQ(*mask, maskFor((*mask)[0])) << round;

        auto prob = SS::loadProb(kKey, 300, 200);
        ASSERT_TRUE(prob) << round;
        EXPECT_EQ(*prob, probFor(static_cast<int>((*prob)[0]))) << round;

        auto quiet = SS::loadQuiet(kKey, 0, 0);  // may be gone: a new map drops it
        if (!quiet.empty()) {
            int qv = static_cast<int>(*std::min_element(quiet.begin(), quiet.end()));
            EXPECT_EQ(quiet, quietFor(qv)) << round;
        }

        for (const auto& loaded : {SS::loadRepairPatch(kKey), SS::loadLedger(kKey)}) {
            ASSERT_TRUE(loaded) << round;
            // The width was saved as 100 + v, so 107 means version 7. Patch and ledger are judged
            // separately, as a kill may come between them.
            const int pv = static_cast<int>(loaded->width - 100);
            EXPECT_EQ(loaded->patch, patchFor(pv)) << round;
            EXPECT_EQ(loaded->height, 100);
        }

        // The marks carry no size to read back, so each width a version could have used is tried
        // until one yields marks, which must then be that version's.
        bool vetoedFound = false;
        for (int v = 0; v <= kMaxVersion && !vetoedFound; ++v) {
            auto marks = SS::loadVetoed(kKey, 100 + v, 1);
            if (marks.empty()) continue;
            vetoedFound = true;
            EXPECT_EQ(marks, marksFor(v)) << round;
        }
        EXPECT_TRUE(vetoedFound) << round;

        // Decoding can succeed while leaving records out, so the count of dropped ones must be
        // zero too.
        std::size_t dropped = 0;
        auto index = EditsIndex::decode(readFile(store / "edits.json"), &dropped);
        ASSERT_TRUE(index) << round;
        EXPECT_EQ(dropped, 0u);
        ASSERT_EQ(index->size(), 1u);
        const auto& r = index->begin()->second;
        // saveVersion gives v for both sides, so unequal values would mean a record mixed from two
        // versions.
        EXPECT_EQ(r.width, r.height);
    }
};

TEST_F(CrashTest, KilledSaverLeavesOldOrNewFiles) {
    // Every file must exist before the first kill, as a child may die before it has written
    // anything.
    saveVersion(0);
    checkStore(-1);
    std::mt19937 rng(20240601);
    for (int round = 0; round < 12; ++round) {
        const int delayMicros = static_cast<int>(rng() % 25000);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so neither the fixture's teardown nor exit handlers run
        // a second time on the parent's store.
        if (child == 0) {
            for (int v = 1; v <= kMaxVersion; ++v) saveVersion(v);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
        ::kill(child, SIGKILL);
        // Waiting for the child's end comes before the check: until then it could still be
        // writing.
        int status = 0;
        ::waitpid(child, &status, 0);
        checkStore(round);
        // A failed ASSERT in checkStore returns from that method alone, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
}

// The temporaries of the writes a kill cut short: the atomic writers' hidden
// ones and the repair patches being written.
std::vector<std::string> leftovers(const fs::path& store) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(store)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".repair.writing-") != std::string::npos ||
            name.find(".repair.staged-") != std::string::npos)
            out.push_back(name);
    }
    return out;
}

TEST_F(CrashTest, AKillDuringAWriteLeavesNoTemporaryOnceTheStoreIsTakenAgain) {
    SS::resetProcessState();  // the manifest's generations of the test before
    saveVersion(0);
    std::mt19937 rng(20240602);
    // Counts the rounds in which a kill really left a temporary. With none, the clean-up would
    // never have been put to work, so the test asks for at least one.
    int cutShort = 0;
    for (int round = 0; round < 20; ++round) {
        const int delayMicros = static_cast<int>(rng() % 25000);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int v = 1; v <= kMaxVersion; ++v) saveVersion(v);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Counted before claimOwnership, the call that is expected to clear the temporaries away.
        if (!leftovers(store).empty()) ++cutShort;
        // The next run.
        auto owner = SS::claimOwnership();
        ASSERT_TRUE(owner);
        // Comparing with an empty list, not just testing for emptiness, prints the names left over
        // on failure.
        EXPECT_EQ(leftovers(store), std::vector<std::string>{}) << round;
        checkStore(round);
        if (HasFatalFailure()) return;
    }
    std::printf("kills that cut a write short: %d\n", cutShort);
    EXPECT_GE(cutShort, 1);
}

}  // namespace
}  // namespace derodedo
