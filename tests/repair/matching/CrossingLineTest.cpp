#include "repair/matching/LineRepair.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
using testing::ScopedEnv;

// A scan whose grey is picture(x, y) everywhere except the mark, painted at
// 250 (the defect); the repair to be fixed holds `fill` on the mark.
struct Fix {
    Film scan;
    Mask mask;
    Bytes into;
    Words into16, scan16;
    Fix(int w, int h, const std::function<double(int, int)>& picture, int x0, int y0, int x1, int y1, double fill) {
        scan = testing::greyFilm(w, h, picture);
        mask = scan.emptyMask();
        testing::rect(scan, mask, x0, y0, x1, y1, 250);
        into = scan.rgba;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, fill);
        scan16 = scan.twin();
        into16.resize(into.size());
        for (std::size_t i = 0; i < into.size(); ++i) into16[i] = static_cast<std::uint16_t>(into[i] * 257);
    }
    void set(int x, int y, double v) {
        for (int c = 0; c < 3; ++c) into[static_cast<std::size_t>(y * scan.w + x) * 4 + c] = static_cast<std::uint8_t>(v);
    }
    int at(int x, int y) const { return into[static_cast<std::size_t>(y * scan.w + x) * 4]; }
    void run(bool deep = true) {
        crossingLineFix(into, deep ? &into16 : nullptr, scan.rgba, deep ? &scan16 : nullptr, scan.w, scan.h, mask, {});
    }
};

// A horizontal mark of rows 49 … 51 on the boundary between film at 40
// (above row 50) and 200.
Fix alongEdge() {
    return Fix(100, 100, [](int, int y) { return y < 50 ? 40.0 : 200.0; }, 20, 49, 79, 51, 120);
}

// A vertical mark of columns 49 … 51 crossing a horizontal edge (60 above
// row 50, 190 below).
Fix crossingEdge(double fill = 125) {
    return Fix(100, 100, [](int, int y) { return y < 50 ? 60.0 : 190.0; }, 49, 20, 51, 79, fill);
}

TEST(CrossingLine, AlongAHardEdgeTheMarkIsJoinedStraightAcross) {
    Fix f = alongEdge();
    f.run();
    EXPECT_EQ(f.at(50, 49), 80);
    EXPECT_EQ(f.at(50, 50), 120);
    EXPECT_EQ(f.at(50, 51), 160);
    EXPECT_EQ(f.into16[static_cast<std::size_t>(49 * 100 + 50) * 4], 80 * 257);
    EXPECT_EQ(f.at(50, 47), 40);

    ScopedEnv off("DERODEDO_CROSSING_LINE", "0");
    Fix g = alongEdge();
    g.run();
    EXPECT_EQ(g.at(50, 49), 120);
}

TEST(CrossingLine, CompactSpecksBandsAndRebatesAreLeftAlone) {
    struct Case {
        const char* name;
        Fix fix;
    } cases[] = {
        {"a compact speck", Fix(100, 100, [](int, int y) { return y < 50 ? 40.0 : 200.0; }, 45, 45, 54, 54, 120)},
        {"a mark inside a dark band", Fix(100, 100, [](int, int y) { return y >= 46 && y <= 54 ? 40.0 : 200.0; }, 20, 49,
                                           79, 51, 120)},
        {"a mark along a black rebate", Fix(100, 100, [](int, int y) { return y < 50 ? 2.0 : 200.0; }, 20, 49, 79, 51,
                                             120)},
        {"a thin crossing mark under the size floor", crossingEdge()},
    };
    for (Case& c : cases) {
        const Bytes before = c.fix.into;
        c.fix.run();
        EXPECT_EQ(c.fix.into, before) << c.name;
    }
}

TEST(CrossingLine, AThinMarkAcrossAnEdgeIsBridgedWithoutTheFloor) {
    ScopedEnv floor("DERODEDO_STRADDLE_FLOOR", "0");
    Fix f = crossingEdge();
    f.set(50, 30, 68);  // 8 off the line: half way, with its own grain
    f.set(50, 70, 187);  // 3 off: kept
    f.run(false);
    EXPECT_EQ(f.at(49, 25), 60);
    EXPECT_EQ(f.at(51, 75), 190);
    EXPECT_EQ(f.at(50, 30), 58);
    EXPECT_EQ(f.at(50, 70), 187);
    EXPECT_EQ(f.into16[static_cast<std::size_t>(25 * 100 + 49) * 4], 125 * 257);

    // Every pixel within 15 levels of the line: nothing changes.
    Fix near = crossingEdge();
    for (int y = 20; y < 80; ++y)
        for (int x = 49; x <= 51; ++x) near.set(x, y, (y < 50 ? 60 : 190) + 10);
    const Bytes before = near.into;
    near.run();
    EXPECT_EQ(near.into, before);
}

}  // namespace
}  // namespace derodedo::Inpainter
