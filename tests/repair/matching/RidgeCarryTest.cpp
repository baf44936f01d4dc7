#include "repair/matching/LineRepair.h"

#include "repair/core/Inpainter.h"

#include "MatchingFixtures.h"
#include "repair/core/FilamentBlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace derodedo::Inpainter {
namespace {

// A thin bright line on dark grainy film (2 px wide at 210 on 30, running
// down at a slant), and a round mark 29 px across over it: too wide for the
// lines through thin marks. Where the line goes on beyond the mark, Repair
// must lay it through the fill at its tone; where it stops inside the mark,
// nothing may be drawn on past its end.
struct RidgeCase {
    const char* name;
    double lineEnds;  // the line runs for x below this
};

class RidgeCarry : public ::testing::TestWithParam<RidgeCase> {};

TEST_P(RidgeCarry, ABrightLineRunsThroughAWideMark) {
    const RidgeCase c = GetParam();
    const auto distance = [](double x, double y) { return std::fabs(0.5 * x - y + 20) / std::hypot(0.5, 1.0); };
    const auto picture = [&](int x, int y) {
        if (x >= c.lineEnds) return 30.0;
        const double cover = std::clamp(1.5 - distance(x, y), 0.0, 1.0);
        return 30 + cover * 180;
    };
    const testing::Film film = testing::makeFilm(120, 100, picture, 2, 17);
    Mask mask = film.emptyMask();
    Bytes scan = film.rgba;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x)
            if ((x - 60) * (x - 60) + (y - 50) * (y - 50) <= 14 * 14) {
                const std::size_t p = static_cast<std::size_t>(y) * 120 + x;
                mask[p] = 1;
                for (int ch = 0; ch < 3; ++ch) scan[p * 4 + ch] = 235;
            }
    const std::optional<Result> r = inpaint(scan, nullptr, 120, 100, mask);
    ASSERT_TRUE(r);
    double onLine = 0, offLine = 0, worstOff = 0;
    int nOn = 0, nOff = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x) {
            const int p = y * 120 + x;
            if (!mask[static_cast<std::size_t>(p)]) continue;
            const double v = luma(r->rgba, p), d = distance(x, y);
            if (d <= 0.5 && x < c.lineEnds) {
                onLine += v;
                ++nOn;
            } else if (d >= 4 || x >= c.lineEnds + 4) {
                offLine += v;
                ++nOff;
                worstOff = std::max(worstOff, std::fabs(v - 30));
            }
        }
    if (c.lineEnds > 120) { EXPECT_GT(onLine / nOn, 160) << "the line runs through at its tone"; }
    EXPECT_NEAR(offLine / nOff, 30, 5) << "the film beside it keeps its level";
    EXPECT_LT(worstOff, 24) << "no blob of another tone";
}

INSTANTIATE_TEST_SUITE_P(Lines, RidgeCarry,
                         ::testing::Values(RidgeCase{"crossing", 1000}, RidgeCase{"ending inside", 60}),
                         [](const auto& info) { return std::string(info.param.name) == "crossing" ? "Crossing" : "EndingInside"; });

// Lines met at both sides of a round mark 29 px across on dark film: a lit
// filament's coil or a sagging wire, which bends through the mark and
// leaves it off its own line, runs on through it along its bend; two lines
// side by side, one ending in the mark and the other leaving it 6 px over,
// are no one line, and nothing is drawn across the mark between them.
struct MetLines {
    const char* name;
    double (*distance)(double x, double y);  // from the lines (px)
    bool joined;
};

double bentLine(double x, double y) { return std::fabs(std::hypot(x - 60, y - 112) - 60); }
double sideBySide(double x, double y) {
    const double d = std::fabs(0.3 * x - y + 32) / std::hypot(0.3, 1.0);
    return x < 60 ? d : std::fabs(d - 6);
}

class LinesMetAtAMark : public ::testing::TestWithParam<MetLines> {};

TEST_P(LinesMetAtAMark, AreJoinedOnlyWhenOneLine) {
    const MetLines c = GetParam();
    const auto picture = [&](int x, int y) { return 30 + 180 * std::clamp(1.5 - c.distance(x, y), 0.0, 1.0); };
    const testing::Film film = testing::makeFilm(120, 100, picture, 2, 17);
    Mask mask = film.emptyMask();
    Bytes scan = film.rgba;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x)
            if ((x - 60) * (x - 60) + (y - 50) * (y - 50) <= 14 * 14) {
                const std::size_t p = static_cast<std::size_t>(y) * 120 + x;
                mask[p] = 1;
                for (int ch = 0; ch < 3; ++ch) scan[p * 4 + ch] = 12;
            }
    const std::optional<Result> r = inpaint(scan, nullptr, 120, 100, mask);
    ASSERT_TRUE(r);
    double onLine = 0, brightest = 0;
    int nOn = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x) {
            const int p = y * 120 + x;
            if ((x - 60) * (x - 60) + (y - 50) * (y - 50) > 11 * 11) continue;
            const double v = luma(r->rgba, p);
            if (c.distance(x, y) <= 0.5) onLine += v, ++nOn;
            else if (c.distance(x, y) >= 3) brightest = std::max(brightest, v);
        }
    if (c.joined) { EXPECT_GT(onLine / nOn, 160) << c.name << ": the line runs through along its bend"; }
    EXPECT_LT(brightest, 30 + 40) << c.name << ": nothing is drawn off the lines";
}

INSTANTIATE_TEST_SUITE_P(Lines, LinesMetAtAMark,
                         ::testing::Values(MetLines{"bending", bentLine, true}, MetLines{"sideBySide", sideBySide, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A blot 64 px across over three thin lines at three angles, lit filaments on
// dim film or dark wires on a light sky, filled by the classical fills: each
// line runs on through it at its tone, and the ground between them keeps
// its own.
class LinesUnderABlot : public ::testing::TestWithParam<bool> {};

TEST_P(LinesUnderABlot, RunOnThroughIt) {
    const testing::FilamentBlot b(GetParam());
    const std::optional<Result> r = inpaint(b.film.rgba, nullptr, b.W, b.H, b.mask);
    ASSERT_TRUE(r);
    for (std::size_t k = 0; k < b.lines.size(); ++k)
        EXPECT_GT(b.carried(r->rgba, k), 0.7) << "line " << k << " along its path: " << b.alongLine(r->rgba, k)
                                              << " (its own " << b.alongLine(b.clean.rgba, k) << ", ground "
                                              << b.ground << ")";
    EXPECT_NEAR(b.offLines(r->rgba), b.offLines(b.clean.rgba), 6) << "the ground between the filaments";
}

// A mark over part of a dark scratch, along it: what runs on beyond its ends
// is the rest of the scratch, never a line to draw back through the mark.
TEST(RidgeCarry, AMarkAlongAScratchDoesNotDrawItBack) {
    const auto onScratch = [](int, int y) { return std::abs(y - 60) <= 1; };
    const testing::Film film =
        testing::makeFilm(200, 120, [&](int x, int y) { return onScratch(x, y) ? 60.0 : 150.0; }, 2, 23);
    Mask mask = film.emptyMask();
    Bytes scan = film.rgba;
    for (int y = 56; y <= 64; ++y)
        for (int x = 60; x <= 140; ++x) mask[static_cast<std::size_t>(y) * 200 + x] = 1;
    const std::optional<Result> r = inpaint(scan, nullptr, 200, 120, mask);
    ASSERT_TRUE(r);
    double sum = 0;
    int n = 0;
    for (int x = 66; x <= 134; ++x, ++n) sum += luma(r->rgba, 60 * 200 + x);
    EXPECT_GT(sum / n, 130) << "the scratch's path inside the mark is the film's";
}

// Dark hairs that cross one another on a sky, marked where a loop drawn
// through them cut them: what runs on past the mark is the rest of the
// hairs, which the scan shows all the way through it, never lines to draw
// back through the mark.
TEST(RidgeCarry, AMarkOnHairsALoopCutDoesNotDrawThemBack) {
    struct Hair {
        double x0, y0, x1, y1, bx, by;  // a quadratic curve across the frame
    };
    const Hair hairs[] = {{20, 40, 180, 120, 100, 20}, {40, 140, 170, 10, 90, 60}};
    Mask hair(200 * 160, 0);
    for (const Hair& h : hairs)
        for (int k = 0; k <= 800; ++k) {
            const double t = k / 800.0;
            const double x = (1 - t) * (1 - t) * h.x0 + 2 * t * (1 - t) * h.bx + t * t * h.x1;
            const double y = (1 - t) * (1 - t) * h.y0 + 2 * t * (1 - t) * h.by + t * t * h.y1;
            for (int yy = static_cast<int>(y) - 1; yy <= static_cast<int>(y) + 1; ++yy)
                for (int xx = static_cast<int>(x) - 1; xx <= static_cast<int>(x) + 1; ++xx)
                    if (std::hypot(xx - x, yy - y) <= 0.8) hair[static_cast<std::size_t>(yy) * 200 + xx] = 1;
        }
    const testing::Film film =
        testing::makeFilm(200, 160, [&](int x, int y) { return hair[static_cast<std::size_t>(y) * 200 + x] ? 60.0 : 190.0; }, 2, 29);
    // The marked hair inside the loop, with the 2 px a heal takes round it.
    Mask mask = film.emptyMask();
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x)
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int X = x + dx, Y = y + dy;
                    if (X >= 0 && Y >= 0 && X < 200 && Y < 160 && hair[static_cast<std::size_t>(Y) * 200 + X] &&
                        std::hypot(X - 100.0, Y - 75.0) <= 35)
                        mask[static_cast<std::size_t>(y) * 200 + x] = 1;
                }
    const std::optional<Result> r = inpaint(film.rgba, nullptr, 200, 160, mask);
    ASSERT_TRUE(r);
    // Clear of where the hairs leave the mark, whose ends the fill blends
    // in; a clone's donor may bring a hair's few pixels of its own.
    int left = 0, marked = 0;
    for (std::size_t p = 0; p < hair.size(); ++p)
        if (hair[p] && std::hypot(static_cast<double>(p % 200) - 100, static_cast<double>(p / 200) - 75) <= 31)
            ++marked, left += luma(r->rgba, static_cast<int>(p)) < 150;
    ASSERT_GT(marked, 100);
    EXPECT_LE(10 * left, marked) << left << " of " << marked << " marked hair px drawn back";
}

INSTANTIATE_TEST_SUITE_P(RidgeCarry, LinesUnderABlot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DarkWires" : "LitFilaments"; });

}  // namespace
}  // namespace derodedo::Inpainter
