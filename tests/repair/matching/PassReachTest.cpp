// Components of the level, segment and tone matches run at once when their
// footprints keep apart, which holds only if nothing of the fill beyond a
// component's footprint moves its result. Each scene has a component A and,
// to its right, a later-numbered fill two columns wide: one column just
// inside A's footprint (its box grown by the pass's reach), one just beyond
// it. Scribbling over everything beyond the footprint must leave A's pixels
// as they were, and scribbling over the inner column alone must move them
// (else the scene would not show a reach that is too short).

#include "repair/matching/PostPasses.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
using testing::Holes;

constexpr int kSize = 120;
constexpr int kA0 = 50, kA1 = 69;  // A's box, both axes

struct Scene {
    Film film;
    Mask mask;
    Bytes into;
    Words into16;
};

// Chebyshev distance of (x, y) from A's box (0 inside).
int distanceFromA(int x, int y) {
    const int dx = std::max({kA0 - x, x - kA1, 0}), dy = std::max({kA0 - y, y - kA1, 0});
    return std::max(dx, dy);
}

// A ramp of film with grain; A and the columns at distances `reach` and
// `reach` + 1 right of A's box are masked and filled off the film's level.
Scene frameScene(int reach, const std::function<double(int, int)>& base) {
    Scene s;
    s.film = testing::makeFilm(kSize, kSize, base, 3, 91);
    s.mask = s.film.emptyMask();
    s.into = s.film.rgba;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int d = distanceFromA(x, y);
            const bool column = x > kA1 && y >= kA0 && y <= kA1 && (d == reach || d == reach + 1);
            if (d != 0 && !column) continue;
            const std::size_t p = static_cast<std::size_t>(y * kSize + x);
            s.mask[p] = 1;
            for (int c = 0; c < 3; ++c)
                s.into[p * 4 + c] = static_cast<std::uint8_t>(std::clamp(s.into[p * 4 + c] + (d == 0 ? -9 : 7), 0, 255));
        }
    s.into16.resize(s.into.size());
    for (std::size_t i = 0; i < s.into.size(); ++i) s.into16[i] = static_cast<std::uint16_t>(s.into[i] * 257);
    return s;
}

// Overwrites the 8- and 16-bit fill where `where(distance from A)` holds.
void scribble(Scene& s, const std::function<bool(int)>& where) {
    std::uint32_t state = 17;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            if (!where(distanceFromA(x, y))) continue;
            const std::size_t p = static_cast<std::size_t>(y * kSize + x);
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                s.into[p * 4 + c] = static_cast<std::uint8_t>(state >> 24);
                s.into16[p * 4 + c] = static_cast<std::uint16_t>(s.into[p * 4 + c] * 257);
            }
        }
}

// A's pixels after the pass, 8 and 16 bits.
std::vector<int> aAfter(Scene s, const std::function<void(Scene&)>& pass) {
    pass(s);
    std::vector<int> v;
    for (int y = kA0; y <= kA1; ++y)
        for (int x = kA0; x <= kA1; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t q = static_cast<std::size_t>(y * kSize + x) * 4 + static_cast<std::size_t>(c);
                v.push_back(s.into[q]);
                v.push_back(s.into16[q]);
            }
    return v;
}

void expectReach(const Scene& scene, int reach, const std::function<void(Scene&)>& pass) {
    const std::vector<int> plain = aAfter(scene, pass);
    Scene beyond = scene;
    scribble(beyond, [&](int d) { return d > reach; });
    EXPECT_EQ(aAfter(beyond, pass), plain) << "A read the fill beyond its footprint";
    Scene inner = scene;
    scribble(inner, [&](int d) { return d == reach; });
    EXPECT_NE(aAfter(inner, pass), plain) << "the scene does not show the footprint's edge";
    // The pass does something to A at all.
    EXPECT_NE(plain, aAfter(scene, [](Scene&) {}));
}

TEST(PassReach, LevelMatchReadsNothingBeyondItsWindow) {
    const Scene s = frameScene(levelWindowMargin, [](int x, int y) { return 90 + 0.4 * x + 0.2 * y; });
    expectReach(s, levelWindowMargin, [](Scene& r) {
        const Holes h = testing::holesOf(r.mask, kSize);
        levelMatch(r.into, &r.into16, r.film.rgba, kSize, kSize, r.mask, {h.indices, h.componentOf, h.boxes},
                   {.sideSplit = true});
    });
}

TEST(PassReach, SegmentMatchReadsNothingBeyondItsWindow) {
    // Two tones, so the window's bands differ.
    const Scene s = frameScene(segmentWindowMargin, [](int x, int) { return x < 60 ? 80.0 : 150.0; });
    expectReach(s, segmentWindowMargin, [](Scene& r) {
        const Holes h = testing::holesOf(r.mask, kSize);
        segmentMatch(r.into, &r.into16, r.film.rgba, kSize, kSize, r.mask, h.indices, h.componentOf, h.boxes);
    });
}

// The tone match reads and writes the fill at a component's own pixels and
// those of its footprint only, which may lie outside its box: scribbling over
// every other pixel leaves them as they were.
TEST(PassReach, ToneMatchReadsOnlyItsOwnPixelsAndFootprint) {
    // Film beside the scanner's white background.
    Scene s = frameScene(3, [](int x, int) { return x < 45 ? 250.0 : 140.0; });
    const Holes h = testing::holesOf(s.mask, kSize);
    Footprints fp;
    const int a = h.componentOf[static_cast<std::size_t>(h.slot.find(kA0 * kSize + kA0))];
    for (int y = kA0 - 2; y <= kA1 + 2; ++y)
        for (int x = kA0 - 2; x <= kA1 + 2; ++x) fp[a].push_back(y * kSize + x);
    auto pass = [&](Scene& r) {
        toneMatch(r.into, &r.into16, r.film.rgba, kSize, kSize, r.mask, {h.indices, h.componentOf, h.boxes}, h.slot,
                  {.footprints = &fp});
    };
    const std::vector<int> plain = aAfter(s, pass);
    EXPECT_NE(plain, aAfter(s, [](Scene&) {}));
    Scene beyond = s;
    scribble(beyond, [](int d) { return d > 2; });
    EXPECT_EQ(aAfter(beyond, pass), plain);
}

}  // namespace
}  // namespace derodedo::Inpainter
