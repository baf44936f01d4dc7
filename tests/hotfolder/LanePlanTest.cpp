/*
 * Pins down how many lanes the hot folder engine runs and how much memory it expects a scan to
 * take. The lane count is checked first as a function of memory, cores and an optional knob, then
 * with the knob read from the environment. Byte estimates are checked on one real image and on
 * files with no readable size.
 */
#include "hotfolder/HotFolderEngine.h"

#include "TestSupport.h"
#include "imaging/ScanImage.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace derodedo {
namespace {

constexpr std::int64_t GiB = 1024LL * 1024 * 1024;

struct MachineCase {
    std::int64_t memoryGiB;
    std::int64_t cores;
    std::int64_t lanes;
};

TEST(LanePlan, LanesFollowCoresUnderTheMemoryCap) {
    // Where memory does not bind, the values fit one lane per four cores, rounded down and held to
    // 1 to 6: 15 cores give 3, 32 stop at 6, 0 still give 1.
    const MachineCase cases[] = {
        {8, 4, 1},    {16, 8, 2},   {32, 8, 2},   {64, 12, 3}, {64, 16, 4},
        {23, 15, 3},   // 24 GB and 15 cores: a lane takes far less than 8 GB
        {8, 16, 2},    // the memory cap alone
        {128, 16, 4},  // no memory cap from 96 GiB on
        {192, 24, 6}, {128, 32, 6},  // the top value, not 8
        {95, 32, 6},                 // six at most below 96 GiB too
        {4, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotFolderEngine::laneCount(c.memoryGiB * GiB, c.cores, nullptr), c.lanes)
            << c.memoryGiB << " GiB, " << c.cores << " cores";
}

TEST(LanePlan, KnobIsAWholeNumberClampedToOneToSix) {
    // Zero and negative numbers clamp to 1, but a number too large to hold falls back to the
    // computed rule instead of clamping to 6.
    const struct {
        const char* knob;
        std::int64_t lanes;  // 0: the computed rule (2 for this machine)
    } cases[] = {{"3", 3}, {"0", 1}, {"-2", 1}, {"9", 6}, {"+4", 4}, {"", 0},   {"two", 0},
                 {" 3", 0}, {"3.5", 0}, {"+", 0},  {"99999999999999999999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(HotFolderEngine::laneCount(32 * GiB, 8, c.knob), c.lanes ? c.lanes : 2) << '"' << c.knob << '"';
}

TEST(LanePlan, ProcessRuleReadsTheKnobEachTime) {
    ::setenv("DERODEDO_HOT_LANES", "5", 1);
    EXPECT_EQ(HotFolderEngine::laneCount(), 5);
    ::setenv("DERODEDO_HOT_LANES", "1", 1);
    EXPECT_EQ(HotFolderEngine::laneCount(), 1);
    ::unsetenv("DERODEDO_HOT_LANES");
    // Without the knob the count depends on the machine running the test, so only its range is
    // checked.
    EXPECT_GE(HotFolderEngine::laneCount(), 1);
    EXPECT_LE(HotFolderEngine::laneCount(), 6);
}

TEST(LanePlan, EstimateReadsTheHeaderOrAssumesFiftyMegapixels) {
    testing::TempDir dir;
    std::vector<std::uint8_t> px(60 * 40 * 4, 200);
    auto picture = gfx::Image::copying(60, 40, 240, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
    const auto tif = dir.path() / "scan.tif";
    ScanImage::write(picture, tif, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    // 110 bytes a pixel: 2,400 pixels give 264,000.
    EXPECT_EQ(HotFolderEngine::estimatedBytes(tif), 60 * 40 * 110);

    const auto text = dir.path() / "notes.tif";
    std::ofstream(text) << "not an image";
    EXPECT_EQ(HotFolderEngine::estimatedBytes(text), 5'500'000'000LL);
    const auto raw = dir.path() / "frame.DNG";
    std::ofstream(raw) << "not a raw either";
    // A raw file is put at 220 bytes a pixel, twice the other kinds, and the capital extension
    // counts.
    EXPECT_EQ(HotFolderEngine::estimatedBytes(raw), 11'000'000'000LL);
    EXPECT_EQ(HotFolderEngine::estimatedBytes(dir.path() / "gone.tif"), 5'500'000'000LL);
}

}  // namespace
}  // namespace derodedo
