/*
 * Tests the timing log and the debug image dumps, both of which are switched on by environment
 * variables. The tests set a variable, call the logging or dump function, then read the files it
 * left on disk. The environment belongs to the whole process, so each test clears or restores what
 * it set before the next one runs. The last test draws sequence numbers from several threads at
 * once.
 */
#include "repair/core/RepairLog.h"

#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/graphics/ImageFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

using derodedo::testing::scratchRemove;

namespace derodedo::Inpainter {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers see missing and empty alike.
std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RepairLog, PhaseLinesOnlyWhenEnabledAndLongEnough) {
    // A log left from an earlier run would break both the existence check and the whole-text match
    // below.
    scratchRemove(repairLogPath());
    unsetenv("DERODEDO_TRACE");
    paths::ensureDirectory(paths::logs());
    phaseLog("repair/off", Clock::now() - std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(repairLogPath()));
    setenv("DERODEDO_TRACE", "", 1);  // present, even empty, enables the log
    phaseLog("repair/short", Clock::now() - std::chrono::milliseconds(40));
    phaseLog("repair/long", Clock::now() - std::chrono::milliseconds(60));
    unsetenv("DERODEDO_TRACE");
    const std::string text = readAll(repairLogPath());
    EXPECT_EQ(text.find("repair/short"), std::string::npos);
    // regex_match has to consume the entire text, so this also proves that exactly one line was
    // written.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  repair/long  \d+ ms\n)"))) << text;
}

TEST(RepairLog, MissingLogsFolderIsSilent) {
    testing::TempDir dir;
    const char* old = std::getenv("XDG_STATE_HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", (dir.path() / "nowhere").c_str(), 1);
    setenv("DERODEDO_TRACE", "1", 1);
    phaseLog("repair/x", oneSecondAgo());
    unsetenv("DERODEDO_TRACE");
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

TEST(DebugDumps, FolderRulesAndStageRegion) {
    testing::TempDir dir;
    setenv("DERODEDO_DUMP_DIR", "", 1);
    EXPECT_FALSE(dumpDir());
    const fs::path folder = dir.path() / "dumps" / "deep";
    setenv("DERODEDO_DUMP_DIR", folder.c_str(), 1);
    ASSERT_TRUE(dumpDir());
    EXPECT_TRUE(fs::is_directory(folder));

    const int w = 1000, h = 800;
    Bytes rgba(static_cast<std::size_t>(w) * h * 4, 90);
    dumpStage(rgba, w, h, {Box{10, 10, 20, 20, 121}}, "05-tv");
    auto img = gfx::decodeImageFile(folder / "stage-05-tv-0x0.png");
    ASSERT_TRUE(img);
    // The box ends at 20 and 20 + 64 = 84, so columns 0..84 make 85; on the near side 10 - 64 is
    // clamped to 0, hence 0x0 in the file name.
    EXPECT_EQ(img->width(), 85u);
    EXPECT_EQ(img->height(), 85u);
    dumpStage(rgba, w, h, {}, "empty");
    EXPECT_FALSE(fs::exists(folder / "stage-empty-0x0.png"));

    dumpMask(Mask(16, 0), 4, 4, "mask");
    auto mask = gfx::decodeImageFile(folder / "mask.png");
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->bytes()[0], 0);  // unmasked pixels are black
    dumpRGBA16(Words(16 * 4, 65535), 4, 4, "deep");
    EXPECT_TRUE(fs::exists(folder / "deep.png"));
    unsetenv("DERODEDO_DUMP_DIR");
}

TEST(DebugDumps, NeverWritesThroughALink) {
    testing::TempDir dir;
    const fs::path folder = dir.path() / "dumps";
    fs::create_directories(folder);
    const fs::path victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    // The link sits at the very path the dump will use, so a plain open for writing would
    // overwrite victim.txt.
    fs::create_symlink(victim, folder / "origin.png");
    setenv("DERODEDO_DUMP_DIR", folder.c_str(), 1);
    dumpRGBA(Bytes(4 * 4 * 4, 200), 4, 4, "origin");
    unsetenv("DERODEDO_DUMP_DIR");
    EXPECT_EQ(readAll(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(folder / "origin.png"));
    EXPECT_TRUE(fs::is_regular_file(folder / "origin.png"));
}

TEST(DebugDumps, SequenceNumbersStayDistinctAcrossThreads) {
    std::vector<std::thread> threads;
    std::vector<std::vector<std::int64_t>> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends to its own vector, and the outer one was sized before the
            // threads began, so nextDumpSeq is the only thing they share.
            for (int i = 0; i < 1000; ++i) seen[static_cast<std::size_t>(t)].push_back(nextDumpSeq());
        });
    for (auto& t : threads) t.join();
    std::set<std::int64_t> all;
    for (const auto& v : seen) all.insert(v.begin(), v.end());
    // 8 threads × 1000 numbers; a number handed out twice would collapse in the set and lower the
    // count.
    EXPECT_EQ(all.size(), 8000u);
}

}  // namespace
}  // namespace derodedo::Inpainter
