#include "repair/core/ComponentGraph.h"

#include "SyntheticFilm.h"
#include "repair/core/Inpainter.h"
#include "repair/matching/FilmScene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace derodedo::Inpainter {
namespace {

// A component waits for exactly the earlier ones its grown box meets.
TEST(ComponentGraph, FootprintOrderListsEarlierOverlaps) {
    struct Case {
        const char* name;
        std::vector<Box> boxes;
        int reach;
        std::vector<std::vector<std::size_t>> after;
    };
    const std::vector<Case> cases = {
        {"far apart", {{10, 10, 12, 12}, {200, 200, 202, 202}}, 16, {{}, {}}},
        {"a gap of twice the reach meets", {{10, 10, 12, 12}, {44, 10, 46, 12}}, 16, {{}, {0}}},
        {"one more pixel apart does not", {{10, 10, 12, 12}, {45, 10, 47, 12}}, 16, {{}, {}}},
        {"diagonal corners", {{10, 10, 12, 12}, {20, 20, 22, 22}}, 4, {{}, {0}}},
        {"no reach, touching boxes only", {{10, 10, 12, 12}, {13, 10, 15, 12}, {12, 12, 12, 12}}, 0,
         {{}, {}, {0}}},
        {"a long stroke across cells waits for everything it crosses",
         {{5, 5, 6, 6}, {300, 100, 301, 101}, {600, 5, 601, 6}, {0, 3, 639, 8}},
         2,
         {{}, {}, {}, {0, 2}}},
        {"a reach beyond the picture is clipped to it", {{0, 0, 1, 1}, {638, 478, 639, 479}}, 400, {{}, {0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto after = footprintOrder(c.boxes, c.reach, 640, 480);
        for (auto& list : after) std::sort(list.begin(), list.end());
        EXPECT_EQ(after, c.after);
    }
}

std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::uint64_t hashOf(const Result& r) {
    std::uint64_t h = fnv(14695981039346656037ull, r.rgba.data(), r.rgba.size());
    if (r.rgba16) h = fnv(h, r.rgba16->data(), r.rgba16->size() * 2);
    return h;
}

struct Scene {
    const char* name;
    int w, h;
    Bytes rgba;
    Words rgba16;
    Mask mask;
};

// Dust packed so closely that neighbouring marks' footprints overlap (each
// fill may read what the one before wrote), a pair of marks just apart
// enough to be components of their own, a hair and a blot.
Scene crowdedDust() {
    using testing::disc;
    using testing::rect;
    Scene s{"crowded dust", 260, 200, {}, {}, {}};
    auto film = testing::makeFilm(s.w, s.h, [](int x, int y) { return 80.0 + 0.3 * x + 0.2 * y; }, 7, 1234);
    s.mask = film.emptyMask();
    for (int k = 0; k < 24; ++k) disc(film, s.mask, 20 + (k % 8) * 11, 20 + (k / 8) * 12, 1 + k % 3, k % 2 ? 30 : 225);
    disc(film, s.mask, 120, 120, 4, 20);
    disc(film, s.mask, 131, 121, 3, 235);
    rect(film, s.mask, 30, 160, 200, 161, 210);
    disc(film, s.mask, 200, 60, 10, 35);
    s.rgba16 = film.twin();
    s.rgba = std::move(film.rgba);
    return s;
}

Scene filmScene() {
    const auto f = testing::makeFilmScene(900, 640, 5, 20240611, 160, 10);
    return Scene{"film scene", f.w, f.h, f.scan, f.scan16, f.mask};
}

// Two marks whose footprints overlap, one pixel apart on a ramp: the
// second one's fill reads pixels the first one wrote.
Scene overlappingPair() {
    using testing::disc;
    Scene s{"two overlapping marks", 120, 90, {}, {}, {}};
    auto film = testing::makeFilm(s.w, s.h, [](int x, int) { return 60.0 + 1.2 * x; }, 6, 77);
    s.mask = film.emptyMask();
    disc(film, s.mask, 50, 45, 6, 235);
    disc(film, s.mask, 63, 47, 5, 15);
    s.rgba16 = film.twin();
    s.rgba = std::move(film.rgba);
    return s;
}

class RepairOnThreads : public ::testing::Test {
protected:
    void TearDown() override {
        setRepairLanes(0);
        ::unsetenv("DERODEDO_SEGMATCH");
    }
    std::optional<std::uint64_t> repairWith(const Scene& s, std::size_t lanes, bool sixteen) {
        setRepairLanes(lanes);
        auto r = inpaint(s.rgba, sixteen ? &s.rgba16 : nullptr, s.w, s.h, s.mask);
        if (!r) return std::nullopt;
        return hashOf(*r);
    }
};

// The repair on 2 and 8 threads gives the one-thread result bit for bit, in
// 8 bits and with the 16-bit twin.
TEST_F(RepairOnThreads, PixelsIdenticalOnOneTwoAndEightThreads) {
    for (const Scene& s : {crowdedDust(), overlappingPair(), filmScene()})
        for (bool sixteen : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (sixteen ? ", 16-bit" : ", 8-bit"));
            const auto one = repairWith(s, 1, sixteen);
            ASSERT_TRUE(one);
            EXPECT_EQ(repairWith(s, 2, sixteen), one);
            EXPECT_EQ(repairWith(s, 8, sixteen), one);
        }
}

// The same with the optional segment match, which runs on the component
// graph too.
TEST_F(RepairOnThreads, SegmentMatchIdenticalOnOneTwoAndEightThreads) {
    ::setenv("DERODEDO_SEGMATCH", "1", 1);
    for (const Scene& s : {crowdedDust(), filmScene()}) {
        SCOPED_TRACE(s.name);
        const auto one = repairWith(s, 1, true);
        ASSERT_TRUE(one);
        EXPECT_EQ(repairWith(s, 2, true), one);
        EXPECT_EQ(repairWith(s, 8, true), one);
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
