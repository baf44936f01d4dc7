#include "repair/fills/FiberFill.h"

#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

TEST(FiberFill, UpperMedianOfCleanWindowAndTwinInStep) {
    Film f = testing::flatFilm(30, 30, 0, 0, 1);
    // Columns alternate 100 / 140 so the clean window of a pixel holds an even
    // mix: the upper middle value wins.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) f.paint(x, y, x % 2 ? 140 : 100);
    Words twin = f.twin();
    for (std::size_t i = 3; i < twin.size(); i += 4) twin[i] = 1000;
    Bytes into = f.rgba;
    PixelSet hair;
    for (int y = 5; y <= 24; ++y) hair.insert(f.at(15, y));
    fiberFill(into, &twin, f.rgba, 30, 30, hair, nullptr);
    const int p = f.at(15, 15);
    EXPECT_EQ(into[static_cast<std::size_t>(p) * 4 + 1], 140);
    EXPECT_EQ(twin[static_cast<std::size_t>(p) * 4 + 1], 140 * 257);
    EXPECT_EQ(twin[static_cast<std::size_t>(p) * 4 + 3], 65535);
    EXPECT_EQ(into[static_cast<std::size_t>(p) * 4 + 3], 255);  // 8-bit alpha untouched
    // Pixels outside the set keep their values.
    EXPECT_EQ(into[static_cast<std::size_t>(f.at(3, 3)) * 4], f.rgba[static_cast<std::size_t>(f.at(3, 3)) * 4]);
    EXPECT_EQ(twin[static_cast<std::size_t>(f.at(3, 3)) * 4 + 3], 1000);
}

TEST(FiberFill, WidensTheWindowAndLeavesUnreachablePixels) {
    Film f = testing::flatFilm(70, 70, 80, 0, 1);
    Bytes into = f.rgba;
    for (std::size_t i = 0; i < into.size(); i += 4) into[i] = 7;  // earlier values
    PixelSet big;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 60; ++x) big.insert(f.at(x, y));
    fiberFill(into, nullptr, f.rgba, 70, 70, big, nullptr);
    // 6 px from clean film: filled from the radius-8 window.
    EXPECT_EQ(into[static_cast<std::size_t>(f.at(54, 30)) * 4 + 1], f.rgba[static_cast<std::size_t>(f.at(60, 30)) * 4 + 1]);
    // 30 px from clean film: no source within 24, keeps its earlier value.
    EXPECT_EQ(into[static_cast<std::size_t>(f.at(30, 30)) * 4], 7);
}

}  // namespace
}  // namespace derodedo::Inpainter
