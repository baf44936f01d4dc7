#include "repair/core/Pipeline.h"

#include "SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

Routing routeOne(const Film& f, int x0, int y0, int x1, int y1, int attempt) {
    Mask m = f.emptyMask();
    Film copy = f;
    testing::rect(copy, m, x0, y0, x1, y1);
    std::vector<int> indices;
    for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i]) indices.push_back(static_cast<int>(i));
    const Labels l = labelComponents(indices, Slot::of(indices), f.w, m);
    return routeComponents(f.rgba, f.w, f.h, m, indices, l.componentOf, l.boxes, attempt);
}

TEST(Routing, RulesInOrder) {
    const Film flat = testing::flatFilm(200, 200, 120, 1, 1);
    const Film grainy = testing::flatFilm(200, 200, 120, 9, 1);
    const Film textured = testing::makeFilm(200, 200, [](int x, int) { return 120 + 40 * std::sin(x / 3.0); }, 2, 1);
    const Film edge = testing::makeFilm(200, 200, [](int x, int) { return x < 100 ? 25.0 : 170.0; }, 3, 1);
    struct Case {
        const char* name;
        const Film* film;
        int x0, y0, x1, y1, attempt;
        bool toLama, straddler;
    } cases[] = {
        {"flat film, even on a retry", &flat, 80, 80, 119, 119, 1, false, false},
        {"film edge", &edge, 94, 60, 105, 139, 0, true, true},
        {"retry", &grainy, 90, 90, 99, 99, 1, true, false},
        {"48 x 10 small", &textured, 60, 90, 107, 99, 0, false, false},
        {"49 x 10 goes on to the surround", &textured, 60, 90, 108, 99, 0, true, false},
        {"large on flat-grained film", &grainy, 60, 60, 99, 99, 0, false, false},
    };
    for (const Case& c : cases) {
        const Routing r = routeOne(*c.film, c.x0, c.y0, c.x1, c.y1, c.attempt);
        ASSERT_EQ(r.toLama.size(), 1u) << c.name;
        EXPECT_EQ(r.toLama[0] != 0, c.toLama) << c.name;
        EXPECT_EQ(r.straddlers.count(0) != 0, c.straddler) << c.name;
    }
    setenv("DERODEDO_FORCE_LAMA", "1", 1);
    const Routing forced = routeOne(flat, 80, 80, 119, 119, 0);
    unsetenv("DERODEDO_FORCE_LAMA");
    EXPECT_TRUE(forced.toLama[0]);
    EXPECT_TRUE(forced.straddlers.count(0));
}

}  // namespace
}  // namespace derodedo::Inpainter
