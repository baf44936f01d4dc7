#include "repair/core/Pipeline.h"

#include "FilamentBlot.h"
#include "SyntheticFilm.h"
#include "repair/core/FilmTests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>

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

// Speckle like sand's: blurred noise of some 15 levels over fine grain, which
// the model fills no better than the classical fills.
Film sandLike(int w, int h) {
    std::vector<float> speckle(static_cast<std::size_t>(w) * h);
    SeededRNG rng(31);
    for (float& v : speckle) v = static_cast<float>((static_cast<double>(rng.next() >> 11) / 9007199254740992.0 - 0.5) * 3.46);
    blurGaussianF(speckle, w, h, 1.1f);
    for (float& v : speckle) v *= 60;
    return testing::makeFilm(w, h, [&](int x, int y) { return 150 + speckle[static_cast<std::size_t>(y) * w + x]; }, 3, 3);
}

// Blurred noise of `levels` levels over fine grain: speckle that runs no way,
// or, drawn `stretch` times longer along x than across, grain that runs one.
Film speckle(int w, int h, double levels, double stretch = 1) {
    const int W = w;
    std::vector<float> noise(static_cast<std::size_t>(W) * h);
    SeededRNG rng(31);
    for (float& v : noise) v = static_cast<float>(static_cast<double>(rng.next() >> 11) / 9007199254740992.0 - 0.5);
    blurGaussianF(noise, W, h, 2.0f);
    double sd = 0;
    for (float v : noise) sd += static_cast<double>(v) * v;
    sd = std::sqrt(sd / static_cast<double>(noise.size()));
    return testing::makeFilm(w, h, [&](int x, int y) {
        const int sx = std::min(static_cast<int>(x / stretch), W - 1);
        return 150 + levels * noise[static_cast<std::size_t>(y) * W + sx] / sd;
    }, 3, 3);
}

// A large component goes to the model by what the film round it holds: lines
// crossing it (even on film too plain for its spread to show them), not
// speckle, however busy that is.
TEST(Routing, LargeComponentsByTheStructureRoundThem) {
    const testing::FilamentBlot lines;
    const Film sand = sandLike(200, 200);
    // Their structure as strong (about 1.25 grains' spread), bare ground's
    // speckle runs no way, wood's grain one.
    const Film ground = speckle(200, 200, 15), woodGrain = speckle(200, 200, 15, 4);
    struct Case {
        const char* name;
        const Film* film;
        int x0, y0, x1, y1;
        bool toLama;
    } cases[] = {
        {"a blot over thin lines on plain film", &lines.clean, 100, 80, 160, 140, true},
        {"a speck over them stays small", &lines.clean, 120, 100, 135, 115, false},
        {"a blot on sand's speckle", &sand, 70, 70, 129, 129, false},
        {"a blot on bare ground's speckle", &ground, 70, 70, 129, 129, false},
        {"a blot on grain that runs one way as strongly", &woodGrain, 70, 70, 129, 129, true},
    };
    for (const Case& c : cases) {
        Mask m = c.film->emptyMask();
        Film copy = *c.film;
        testing::rect(copy, m, c.x0, c.y0, c.x1, c.y1);
        const Box b{c.x0, c.y0, c.x1, c.y1, (c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1)};
        const SurroundStructure around = surroundStructure(c.film->rgba, c.film->w, c.film->h, m, b);
        const Routing r = routeOne(*c.film, c.x0, c.y0, c.x1, c.y1, 0);
        EXPECT_EQ(r.toLama[0] != 0, c.toLama)
            << c.name << ": strength " << around.strength << ", coherence " << around.coherence << ", spread "
            << filmLevel(c.film->rgba, c.film->w, c.film->h, m, b, 10).spread << ", flat "
            << surroundIsFlat(c.film->rgba, c.film->w, c.film->h, m, b);
    }
}

// A crack network sprawling over plain film goes to the model whole where
// part of it crosses lines of the picture, though most of its box is plain;
// all over plain film it stays classical.
TEST(Routing, ASprawlingNetworkByThePiecesAlongIt) {
    auto crossesLines = [](int x, int y) { return x > 380 && y < 140 ? 120 + 50 * std::sin(x / 3.0) : 120.0; };
    const Film lined = testing::makeFilm(500, 400, crossesLines, 3, 4);
    const Film plain = testing::flatFilm(500, 400, 120, 3, 4);
    for (const auto& [film, toModel] : {std::pair{&lined, true}, std::pair{&plain, false}}) {
        Mask m = film->emptyMask();
        Film copy = *film;
        testing::rect(copy, m, 20, 60, 470, 62);   // along the top, into the lines
        testing::rect(copy, m, 20, 60, 22, 360);   // and down the plain film
        std::vector<int> indices;
        for (std::size_t i = 0; i < m.size(); ++i)
            if (m[i]) indices.push_back(static_cast<int>(i));
        const Labels l = labelComponents(indices, Slot::of(indices), film->w, m);
        ASSERT_EQ(l.boxes.size(), 1u);
        ASSERT_LT(filmLevel(film->rgba, film->w, film->h, m, l.boxes[0], 10).spread, 6.0) << "its box reads plain";
        const Routing r = routeComponents(film->rgba, film->w, film->h, m, indices, l.componentOf, l.boxes, 0);
        EXPECT_EQ(r.toLama[0] != 0, toModel) << (toModel ? "across lines" : "plain all along");
    }
}

// The components are routed at once: routed together, far enough apart that
// none measures another, each is routed as it is alone.
TEST(Routing, ManyComponentsAtOnceAsEachAlone) {
    const Film film = testing::makeFilm(
        600, 400, [](int x, int y) { return y < 200 ? (x < 300 ? 25.0 : 170.0) : 120 + 40 * std::sin(x / 3.0); }, 3, 2);
    struct Rect {
        int x0, y0, x1, y1;
    } rects[] = {
        {294, 40, 305, 139},  // across the edge
        {40, 60, 79, 99},     // dark film
        {420, 60, 459, 99},   // bright film
        {60, 250, 108, 259},  // 49 x 10 over texture
        {200, 250, 247, 259}, // 48 x 10 over texture
        {380, 240, 439, 299}, // large over texture
    };
    Mask m = film.emptyMask();
    Film painted = film;
    for (const Rect& r : rects) testing::rect(painted, m, r.x0, r.y0, r.x1, r.y1);
    std::vector<int> indices;
    for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i]) indices.push_back(static_cast<int>(i));
    const Labels l = labelComponents(indices, Slot::of(indices), film.w, m);
    ASSERT_EQ(l.boxes.size(), std::size(rects));
    for (int attempt : {0, 1}) {
        const Routing all = routeComponents(film.rgba, film.w, film.h, m, indices, l.componentOf, l.boxes, attempt);
        for (std::size_t k = 0; k < l.boxes.size(); ++k) {
            const Box& b = l.boxes[k];
            const Routing alone = routeOne(film, b.x0, b.y0, b.x1, b.y1, attempt);
            EXPECT_EQ(all.toLama[k], alone.toLama[0]) << "component " << k << " attempt " << attempt;
            EXPECT_EQ(all.straddlers.count(static_cast<int>(k)), alone.straddlers.count(0))
                << "component " << k << " attempt " << attempt;
        }
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
