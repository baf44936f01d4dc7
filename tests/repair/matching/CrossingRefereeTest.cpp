#include "repair/matching/SectionReheal.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::ScopedEnv;

// A horizontal hair (row 50, columns 20 … 79) between film at 90 above and
// 150 below: the line across predicts 120 on the hair.
struct Hair {
    testing::Film scan = testing::greyFilm(100, 100, [](int, int y) { return y < 50 ? 90.0 : y > 50 ? 150.0 : 30.0; });
    Mask mask = scan.emptyMask();
    std::vector<int> section;
    Bytes first;
    Hair() {
        for (int x = 20; x < 80; ++x) {
            mask[static_cast<std::size_t>(50 * 100 + x)] = 1;
            section.push_back(50 * 100 + x);
        }
        first = scan.rgba;
        for (int p : section) setFirst(p, 120);
    }
    void setFirst(int p, int v) {
        for (int c = 0; c < 3; ++c) first[static_cast<std::size_t>(p) * 4 + c] = static_cast<std::uint8_t>(v);
    }
    // A brush answer over the whole image window (x0 = y0 = 0, cw = 100).
    std::vector<LiveHeal::Patch8> brush(int good, int bad, int badCount) const {
        std::vector<LiveHeal::Patch8> out;
        for (std::size_t i = 0; i < section.size(); ++i) {
            const auto v = static_cast<std::uint8_t>(static_cast<int>(i) < badCount ? bad : good);
            out.push_back({section[i], v, v, v});
        }
        return out;
    }
    std::optional<RefereeVerdict> judge(const std::vector<LiveHeal::Patch8>& b) const {
        return crossingReferee(section, 100, 100, mask, scan.rgba, first.data(), b, 0, 0, 100);
    }
};

TEST(CrossingReferee, NoVerdictForShortRoundOrWideSections) {
    Hair hair;
    std::vector<int> shortSection(hair.section.begin(), hair.section.begin() + 23);
    EXPECT_FALSE(crossingReferee(shortSection, 100, 100, hair.mask, hair.scan.rgba, hair.first.data(), {}, 0, 0, 100));

    Mask blot = hair.scan.emptyMask();
    std::vector<int> round;
    for (int y = 40; y < 50; ++y)
        for (int x = 40; x < 50; ++x) {
            blot[static_cast<std::size_t>(y * 100 + x)] = 1;
            round.push_back(y * 100 + x);
        }
    EXPECT_FALSE(crossingReferee(round, 100, 100, blot, hair.scan.rgba, hair.first.data(), {}, 0, 0, 100));

    // A line inside a mark 40 rows deep: every walk stays in the mask.
    Mask wide = hair.scan.emptyMask();
    for (int y = 30; y < 70; ++y)
        for (int x = 10; x < 90; ++x) wide[static_cast<std::size_t>(y * 100 + x)] = 1;
    EXPECT_FALSE(crossingReferee(hair.section, 100, 100, wide, hair.scan.rgba, hair.first.data(), {}, 0, 0, 100));
}

TEST(CrossingReferee, KeepsTheFirstRepairOnlyWhenTheBrushIsClearlyWorse) {
    struct Case {
        const char* name;
        int brushBad;    // brush pixels 40 levels off the line
        int firstBad;    // first-repair pixels 40 levels off the line
        bool firstWins;
    } cases[] = {
        {"brush wrong everywhere", 60, 0, true},
        {"first wrong everywhere", 0, 60, false},
        {"11 brush-wrong pixels never lose", 11, 0, false},
        {"12 against 4 stays with the brush", 12, 4, false},
        {"12 against 3 keeps the first", 12, 3, true},
    };
    for (const Case& c : cases) {
        Hair hair;
        for (int i = 0; i < c.firstBad; ++i) hair.setFirst(hair.section[static_cast<std::size_t>(59 - i)], 160);
        const auto v = hair.judge(hair.brush(120, 80, c.brushBad));
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->firstWins, c.firstWins) << c.name;
        EXPECT_EQ(v->n, 60) << c.name;
    }
}

TEST(CrossingReferee, WritesBesideTheMarkCountOnlyWhenTheyMoveTheFilm) {
    Hair hair;
    auto b = hair.brush(120, 120, 0);
    // 14 writes on the film below the hair: 10 levels off count nothing,
    // 20 levels off count as wrong.
    auto withOutside = [&](int delta) {
        auto out = b;
        for (int x = 30; x < 44; ++x) {
            const auto v = static_cast<std::uint8_t>(150 + delta);
            out.push_back({51 * 100 + x, v, v, v});
        }
        return out;
    };
    EXPECT_FALSE(hair.judge(withOutside(10))->firstWins);
    EXPECT_TRUE(hair.judge(withOutside(20))->firstWins);

    // One first-wrong pixel against 60 brush-wrong ones: the default ratio
    // keeps the first repair, a ratio of 100 lets the brush stand.
    hair.setFirst(hair.section[0], 200);
    EXPECT_TRUE(hair.judge(hair.brush(120, 80, 60))->firstWins);
    ScopedEnv ratio("DERODEDO_REHEAL_REFEREE_RATIO", "100");
    EXPECT_FALSE(hair.judge(hair.brush(120, 80, 60))->firstWins);
}

TEST(CrossingReferee, WindowOffsetsMapBrushEntriesIntoTheImage) {
    Hair hair;
    // The same bad brush, given in a window that starts at (10, 40), 70 wide.
    std::vector<LiveHeal::Patch8> b;
    for (int p : hair.section) {
        const int x = p % 100 - 10, y = p / 100 - 40;
        b.push_back({y * 70 + x, 60, 60, 60});
    }
    const auto v = crossingReferee(hair.section, 100, 100, hair.mask, hair.scan.rgba, hair.first.data(), b, 10, 40, 70);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->firstWins);
    EXPECT_NEAR(v->brushErr, 60, 1e-9);
    EXPECT_NEAR(v->firstErr, 0, 1e-9);
}

}  // namespace
}  // namespace derodedo::Inpainter
