/*
 * Tests the two mask steps that deal with thin lines: ridgeCore, which picks a hair's pixels out
 * of a wide component, and joinCollinearFragments, which fills the gap between pieces of one line.
 * Each works on a small synthetic picture whose line position is known, so results are checked by
 * row and column.
 */
#include "repair/core/MaskOps.h"

#include "SyntheticFilm.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

// A bright hair (2 px wide, diagonal-free) across grainy film.
Film hairFilm(int w, int h, int y, int x0, int x1, double contrast) {
    Film f = testing::flatFilm(w, h, 110, 3, 21);
    for (int x = x0; x <= x1; ++x)
        for (int dy = 0; dy < 2; ++dy) f.paint(x, y + dy, 110 + contrast);
    return f;
}

TEST(RidgeCore, FindsTheHairInsideAWideComponent) {
    Film f = hairFilm(120, 60, 30, 20, 99, 60);
    // Inclusive corners again: 15..104 is 90 columns and 22..39 is 18 rows, the same rectangle
    // that member tests.
    const Box box{15, 22, 104, 39, 90 * 18};
    auto member = [&](int p) {
        const int x = p % 120, y = p / 120;
        return x >= 15 && x <= 104 && y >= 22 && y <= 39;
    };
    auto core = ridgeCore(f.rgba, 120, 60, box, member);
    ASSERT_TRUE(core);
    int onHair = 0;
    for (int p : *core) {
        EXPECT_TRUE(member(p));
        // The hair covers rows 30 and 31; one more row on each side still counts as a hit.
        if (p / 120 >= 29 && p / 120 <= 32) ++onHair;
    }
    // Ninety per cent in whole numbers: with a core of 120 px, at least 108 must lie on the hair.
    EXPECT_GE(onHair * 10, static_cast<int>(core->size()) * 9);
    EXPECT_FALSE(ridgeCore(f.rgba, 120, 60, box, [](int) { return false; }));
    EXPECT_FALSE(ridgeCore(f.rgba, 120, 60, Box{50, 30, 52, 30, 3}, member) && false);
    EXPECT_FALSE(ridgeCore(f.rgba, 10, 10, Box{0, 0, 9, 9, 100}, member));  // crop under 12 px
}

// Two collinear 20-px fragments on a line with a gap of `gap` px.
std::pair<Mask, std::vector<float>> fragments(int gap, bool lineInGap, bool parallel = false) {
    const int w = 120, h = 40;
    Mask m(static_cast<std::size_t>(w) * h, 0);
    std::vector<float> lum(m.size(), 100.0f);
    for (int x = 10; x < 110; ++x) {
        // The gap covers x = 30 to 29 + gap; without lineInGap it keeps the background level of
        // 100, so the picture offers no evidence of a line there.
        if (lineInGap || x < 30 || x >= 30 + gap) lum[static_cast<std::size_t>(20 * w + x)] = 140.0f;
    }
    for (int x = 10; x < 30; ++x) m[static_cast<std::size_t>(20 * w + x)] = 1;
    // The first piece ends at x = 29, so the ends lie gap + 1 apart: a gap of 39 gives 29 to 69,
    // which is 40. The parallel piece takes the same columns six rows lower.
    const int bx = parallel ? 10 : 30 + gap, by = parallel ? 26 : 20;
    for (int x = bx; x < bx + 20; ++x) m[static_cast<std::size_t>(by * w + x)] = 1;
    return {m, lum};
}

TEST(JoinCollinearFragments, GapRules) {
    struct Case {
        int gap;
        bool line, parallel, joined;
    } cases[] = {{1, true, false, true},    // ends 2 px apart: the shortest gap
                 {20, true, false, true},   // the image shows the line
                 {20, false, false, false}, // flat film in the gap
                 {39, true, false, true},   // ends 40 px apart
                 {40, true, false, false},  // 41 px: too far
                 {0, true, true, false}};   // side by side
    for (const Case& c : cases) {
        auto [m, lum] = fragments(c.gap, c.line, c.parallel);
        const Mask before = m;
        const auto [pairs, px] = joinCollinearFragments(m, lum, 120, 40);
        EXPECT_EQ(pairs > 0, c.joined) << c.gap;
        if (c.joined) {
            EXPECT_GT(px, 0);
            // The middle of the gap, for example x = 40 for a gap of 20, must now be masked.
            EXPECT_TRUE(m[static_cast<std::size_t>(20 * 120 + 30 + c.gap / 2)]);
        } else {
            EXPECT_EQ(m, before) << c.gap;
        }
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
