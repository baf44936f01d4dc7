// The one writer of repaired raw copies (window, hot folder and command line
// share it): the name is taken by the finished file alone. Two writers at
// once take two names; a failed write leaves nothing and names the file the
// user looks for; a run killed while it writes (the test binary runs itself
// as a child and is killed with SIGKILL inside the write) leaves nothing
// under the name, and the next save takes that same name.

#include "rawdng/DNGRepair.h"

#include "ChildRun.h"
#include "RawTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// The display positive with a patch flattened, as a repair of it.
std::vector<std::uint16_t> repairedPositive(const fs::path& raw) {
    std::vector<std::uint16_t> p = DNGRepair::decode(raw, std::nullopt).positive().rgba16;
    for (std::size_t i = 0; i < 4 * 64; i += 4) p[i] = p[i + 1] = p[i + 2] = 128 * 257;
    return p;
}

DNGRepair::WrittenCopy saveCopy(const fs::path& raw, const std::vector<std::uint16_t>& p,
                                const DNGRepair::Progress& progress = {}) {
    return DNGRepair::writeCopy({.source = raw}, [&](const fs::path& temporary) {
        return DNGRepair::render(raw, p, 256, 192, temporary, std::nullopt, std::nullopt, progress);
    });
}

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(RawCopy, TwoWritersAtOnceTakeTwoNamesAndAFailureLeavesNothing) {
    installRaw();
    TempDir dir;
    const fs::path raw = saveDNG(dir, "x.dng", bayerFixture());
    writeBytes(dir / "x-Derodedo.dng", {1});
    EXPECT_EQ(DNGRepair::copyURL(raw).filename(), "x-Derodedo-1.dng");
    EXPECT_EQ(DNGRepair::copyURL(dir / "roll4_012.DNG").filename(), "roll4_012-Derodedo.dng");

    const auto p = repairedPositive(raw);
    for (int round = 0; round < 5; ++round) {
        DNGRepair::WrittenCopy a, b;
        std::thread t1([&] { a = saveCopy(raw, p); });
        std::thread t2([&] { b = saveCopy(raw, p); });
        t1.join();
        t2.join();
        EXPECT_NE(a.to, b.to);
        EXPECT_TRUE(DNGRepair::readsBack(a.to, raw));
        EXPECT_TRUE(DNGRepair::readsBack(b.to, raw));
    }
    EXPECT_EQ(listing(dir.path()).size(), 2u + 10u);  // the raw, the stand-in and ten whole copies

    // A failed write leaves nothing, and its message names the copy, not the
    // hidden file it was filling.
    const auto before = listing(dir.path());
    try {
        DNGRepair::writeCopy({.source = raw}, [&](const fs::path& temporary) {
            return DNGRepair::render(raw, p, 255, 192, temporary, std::nullopt, std::nullopt);
        });
        ADD_FAILURE() << "a repair of the wrong size was written";
    } catch (const DNGRepair::Failure& f) {
        EXPECT_EQ(f.description(), "Couldn't save " + DNGRepair::copyURL(raw).filename().string() +
                                       "\u2014the repair is 255x192, the raw frame 256x192");
    }
    EXPECT_EQ(listing(dir.path()), before);

    // A chosen name is never written over, unless replacing was asked for;
    // the raw itself never.
    const fs::path chosen = dir / "chosen.dng";
    writeBytes(chosen, {7});
    auto fill = [&](const fs::path& temporary) {
        return DNGRepair::render(raw, p, 256, 192, temporary, std::nullopt, std::nullopt);
    };
    EXPECT_THROW(DNGRepair::writeCopy({.source = raw, .chosen = chosen}, fill), DNGRepair::NameTaken);
    EXPECT_EQ(readBytes(chosen), ByteVec{7});
    EXPECT_EQ(DNGRepair::writeCopy({.source = raw, .chosen = chosen, .replace = true}, fill).to, chosen);
    EXPECT_TRUE(DNGRepair::readsBack(chosen, raw));
    const ByteVec original = readBytes(raw);
    EXPECT_THROW(DNGRepair::writeCopy({.source = raw, .chosen = raw, .replace = true}, fill), DNGRepair::Failure);
    EXPECT_EQ(readBytes(raw), original);
}

// The child: a save that stops for good at the stage named, "Writing"
// (nothing written yet) or "Written" (the whole file in its temporary).
TEST(RawCopyKillChild, DISABLED_SaveThatStopsInTheWrite) {
    const auto fd = ChildRun::reportFD();
    if (!fd) GTEST_SKIP() << "runs only as the kill test's child";
    installRaw();
    const fs::path raw = std::getenv("DERODEDO_KILL_RAW");
    const std::string stage = std::getenv("DERODEDO_KILL_AT");
    const auto p = repairedPositive(raw);
    saveCopy(raw, p, [&](const std::string& now, double) {
        if (now != stage) return;
        ChildRun::report(*fd, "at " + now);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
}

TEST(RawCopy, ASaveKilledWhileItWritesLeavesNothingUnderTheName) {
    installRaw();
    for (const std::string stage : {"Writing", "Written"}) {
        TempDir dir;
        const fs::path raw = saveDNG(dir, "r.dng", bayerFixture());
        {
            ChildRun child("RawCopyKillChild.DISABLED_SaveThatStopsInTheWrite",
                           {{"DERODEDO_KILL_RAW", raw.string()}, {"DERODEDO_KILL_AT", stage}});
            ASSERT_TRUE(child.started());
            bool there = false;
            child.readUntil([&](const std::string& line) { return there = line == "at " + stage; },
                            eventDeadline.count());
            ASSERT_TRUE(there) << stage;
            child.kill();
        }
        EXPECT_FALSE(fs::exists(dir / "r-Derodedo.dng")) << stage;
        // The next save takes the name the killed one would have taken.
        const auto next = saveCopy(raw, repairedPositive(raw));
        EXPECT_EQ(next.to.filename(), "r-Derodedo.dng") << stage;
        EXPECT_TRUE(DNGRepair::readsBack(next.to, raw));
    }
}
