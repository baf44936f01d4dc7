#include "repair/matching/SectionReheal.h"

#include "LogCapture.h"
#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <atomic>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
using testing::ScopedEnv;

// A grainy flat scan with marks painted at 30 on it; `first` is the first
// repair: the marks filled at the film level.
struct Scene {
    Film scan;
    Mask mask;
    Bytes first;
    Words first16, scan16;
    Scene(int w, int h, double level = 120) { scan = testing::flatFilm(w, h, level, 3, 17); mask = scan.emptyMask(); }
    void mark(int x0, int y0, int x1, int y1) { testing::rect(scan, mask, x0, y0, x1, y1, 30); }
    void firstRepair(double level = 120) {
        first = scan.rgba;
        for (std::size_t p = 0; p < mask.size(); ++p)
            if (mask[p])
                for (int c = 0; c < 3; ++c) first[p * 4 + c] = static_cast<std::uint8_t>(level);
        scan16 = scan.twin();
        first16.resize(first.size());
        for (std::size_t i = 0; i < first.size(); ++i) first16[i] = static_cast<std::uint16_t>(first[i] * 257);
    }
    RehealCounts reheal(bool deep = true, const ShouldContinue& cont = {}, const std::vector<std::uint8_t>* erased = nullptr,
                        PixelSet* absorbed = nullptr) {
        return sectionReheal(first, &first16, scan.rgba, deep ? &scan16 : nullptr, scan.w, scan.h, mask,
                             {.shouldContinue = cont, .erased = erased, .absorbedOut = [&](const PixelSet& s) {
                                  if (absorbed) *absorbed = s;
                              }});
    }
};

TEST(SectionReheal, WhichMarksAreLong) {
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        int marks;
    } cases[] = {
        {"41 x 1 is long", 100, 100, 140, 100, 1},
        {"40 x 1 is not", 100, 100, 139, 100, 0},
        {"a blob heavier than 30 px a side is not", 100, 100, 160, 160, 0},
    };
    for (const Case& c : cases) {
        Scene r(300, 300);
        r.mark(c.x0, c.y0, c.x1, c.y1);
        r.firstRepair();
        EXPECT_EQ(r.reheal().marks, c.marks) << c.name;
    }
}

TEST(SectionReheal, AShortHairOffEdgesIsLeftAndNotTakenUpWithoutTheBrush) {
    Scene r(300, 300);
    r.mark(100, 150, 199, 150);
    r.firstRepair();
    const Bytes before = r.first;
    const RehealCounts c = r.reheal();
    EXPECT_EQ(c.marks, 1);
    EXPECT_EQ(c.sections, 0);
    EXPECT_EQ(r.first, before);
    ScopedEnv edge("DERODEDO_REHEAL_EDGE", "0");
    EXPECT_EQ(r.reheal().marks, 0);
}

TEST(SectionReheal, ALongScratchIsCutIntoCellSections) {
    // 500 px along row 100 from column 50: five 120-px cells.
    Scene r(700, 200);
    r.mark(50, 100, 549, 100);
    r.firstRepair(140);  // a first repair 20 levels too bright
    PixelSet absorbed;
    const RehealCounts c = r.reheal(true, {}, nullptr, &absorbed);
    EXPECT_EQ(c.marks, 1);
    EXPECT_EQ(c.sections, 5);
    // The plain branch refilled the scratch near the film level.
    double sum = 0;
    for (int x = 50; x < 550; ++x) sum += luma(r.first, 100 * 700 + x);
    EXPECT_NEAR(sum / 500, 120, 6);
    // 16-bit twin in step (each post pass rounds the 8-bit value on its own,
    // so the two may drift apart by a level or two), film untouched.
    EXPECT_NEAR(r.first16[static_cast<std::size_t>(100 * 700 + 300) * 4], r.first[static_cast<std::size_t>(100 * 700 + 300) * 4] * 257.0, 2 * 257);
    EXPECT_EQ(r.first[static_cast<std::size_t>(50 * 700 + 300) * 4], r.scan.rgba[static_cast<std::size_t>(50 * 700 + 300) * 4]);
}

TEST(SectionReheal, LanesDoNotChangeTheResult) {
    // Two long scratches far apart share waves; the result is the same on one
    // lane and on four.
    auto run = [](const char* lanes) {
        ScopedEnv l("DERODEDO_REHEAL_LANES", lanes);
        Scene r(1400, 900);
        r.mark(40, 100, 1360, 100);
        r.mark(40, 800, 1360, 801);
        r.firstRepair(150);
        const RehealCounts c = r.reheal();
        return std::make_pair(r.first, c.sections);
    };
    const auto one = run("1");
    const auto four = run("4");
    EXPECT_EQ(one.second, four.second);
    EXPECT_GE(one.second, 20);
    EXPECT_EQ(one.first, four.first);
}

TEST(SectionReheal, StopsWhereTheCallerSaysAndStillReports) {
    Scene r(700, 200);
    r.mark(50, 100, 549, 100);
    r.firstRepair(140);
    const Bytes before = r.first;
    EXPECT_EQ(r.reheal(true, [] { return false; }).marks, 0);
    EXPECT_EQ(r.first, before);

    std::atomic<int> asked{0};
    bool reported = false;
    const RehealCounts c = sectionReheal(
        r.first, &r.first16, r.scan.rgba, &r.scan16, 700, 200, r.mask,
        {.shouldContinue = [&] { return ++asked < 4; }, .absorbedOut = [&](const PixelSet&) { reported = true; }});
    EXPECT_LT(c.sections, 5);
    EXPECT_TRUE(reported);
}

TEST(SectionReheal, EightBitRunsLeaveTheTwinAndWrongSizesChangeNothing) {
    Scene r(700, 200);
    r.mark(50, 100, 549, 100);
    r.firstRepair(140);
    const Words twin = r.first16;
    r.reheal(false);
    EXPECT_EQ(r.first16, twin);

    Scene bad(700, 200);
    bad.mark(50, 100, 549, 100);
    bad.firstRepair(140);
    const Bytes before = bad.first;
    Mask wrong(10, 1);
    bool reported = false;
    const RehealCounts c = sectionReheal(bad.first, &bad.first16, bad.scan.rgba, &bad.scan16, 700, 200, wrong,
                                         {.absorbedOut = [&](const PixelSet&) { reported = true; }});
    EXPECT_EQ(c.marks, 0);
    EXPECT_FALSE(reported);
    EXPECT_EQ(bad.first, before);
}

TEST(SectionReheal, TheEntryIsGated) {
    Scene r(700, 200);
    r.mark(50, 100, 549, 100);
    r.firstRepair(140);
    const Bytes before = r.first;
    {
        ScopedEnv off("DERODEDO_REHEAL_SECTIONS", "0");
        rehealLongMarksIfOn(r.first, &r.first16, r.scan.rgba, &r.scan16, 700, 200, r.mask, "test");
        EXPECT_EQ(r.first, before);
    }
    rehealLongMarksIfOn(r.first, &r.first16, r.scan.rgba, &r.scan16, 700, 200, r.mask, "test",
                        {.shouldContinue = [] { return false; }});
    EXPECT_EQ(r.first, before);
    rehealLongMarksIfOn(r.first, &r.first16, r.scan.rgba, &r.scan16, 700, 200, r.mask, "test");
    EXPECT_NE(r.first, before);
}

TEST(RebatePass, SwitchesSmallMarksAndTheRebateLevels) {
    // A 10 x 10 mark on film that is uniformly at `level` (a rebate when below
    // 20): with the model switched off, at exactly 20, or for a 29-px speck,
    // nothing is rebuilt and the predicate is never asked for the speck.
    struct Case {
        const char* name;
        double level;
        int w, h;
        const char* modelKnob;
    } cases[] = {
        {"model off", 8, 10, 10, "0"},
        {"ring median exactly 20", 20, 10, 10, nullptr},
        {"29-px speck", 8, 29, 1, nullptr},
    };
    for (const Case& c : cases) {
        ScopedEnv knob("DERODEDO_REBATE_MODEL", c.modelKnob);
        Film scan = testing::greyFilm(200, 200, [&](int, int) { return c.level; });
        Mask mask = scan.emptyMask();
        testing::rect(scan, mask, 90, 90, 90 + c.w - 1, 90 + c.h - 1, 200);
        Bytes out = scan.rgba;
        int asked = 0;
        const auto rebuilt = rebatePass(out, nullptr, scan.rgba, nullptr, 200, 200, mask, {}, [&] {
            ++asked;
            return true;
        });
        EXPECT_TRUE(rebuilt.empty()) << c.name;
        EXPECT_EQ(out, scan.rgba) << c.name;
        if (c.w * c.h < 30) {
            EXPECT_EQ(asked, 0) << c.name;
        }
    }
}

TEST(SectionReheal, AScratchAlongAHardEdgeGoesThroughTheEdgeRules) {
    // A 300-px scratch along the boundary between film at 60 and 180: its
    // sections are edge sections, healed by the brush pipeline or keeping the
    // first repair; the film beside the mark keeps its values unless the
    // brush claimed it.
    Scene r(600, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) r.scan.paint(x, y, y < 150 ? 60 : 180);
    r.mark(150, 149, 449, 150);
    r.firstRepair(120);
    PixelSet absorbed;
    const RehealCounts c = r.reheal(true, {}, nullptr, &absorbed);
    EXPECT_EQ(c.marks, 1);
    for (std::size_t p = 0; p < r.mask.size(); ++p) {
        if (!r.mask[p] && !absorbed.count(static_cast<int>(p))) {
            ASSERT_EQ(r.first[p * 4], r.scan.rgba[p * 4]) << p;
        }
    }
}

TEST(SectionReheal, AShortBlotAcrossAnEdgeKeepsAFirstRepairThatMeetsTheFilmMoreSmoothly) {
    // A blot 45 px across over the boundary between grainy film at 60 and
    // at 180, first repaired as the picture was (as a clone along the edge
    // restores it): no line crosses it lengthwise for the referee, and the
    // brush's answer, which meets the film with a step, must not replace it.
    Scene r(300, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            const unsigned h = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u);
            r.scan.paint(x, y, (y < 150 ? 60 : 180) + static_cast<int>((h ^ (h >> 13)) % 7u) - 3);
        }
    const Bytes clean = r.scan.rgba;
    for (int y = 130; y <= 170; ++y)
        for (int x = 120; x <= 180; ++x)
            if ((x - 150) * (x - 150) / 484.0 + (y - 150) * (y - 150) / 144.0 <= 1) {
                r.mask[static_cast<std::size_t>(r.scan.at(x, y))] = 1;
                r.scan.paint(x, y, 30);
            }
    r.firstRepair();
    r.first = clean;
    for (std::size_t i = 0; i < r.first.size(); ++i) r.first16[i] = static_cast<std::uint16_t>(r.first[i] * 257);
    testing::LogCapture log;
    const RehealCounts c = r.reheal();
    EXPECT_EQ(c.marks, 1) << log.text();
    for (std::size_t p = 0; p < r.mask.size(); ++p) {
        if (!r.mask[p]) continue;
        ASSERT_EQ(r.first[p * 4], clean[p * 4]) << p << "\n" << log.text();
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
