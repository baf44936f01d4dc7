// The contract of the inpainting model the application ships
// (resources/models/LamaInpainter.pt), checked on that file itself and in
// the repair that routes to it; skipped while none ships.

#include "ShippedModel.h"

#include "repair/core/Inpainter.h"
#include "repair/core/FilamentBlot.h"
#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace derodedo {
namespace {

constexpr std::size_t S = LamaEngine::size;

// A dark vertical line 4 px wide on a light ground, and a band of hole 12 px
// high right across the window: a fill has to carry the line through it.
struct LineWindow {
    std::vector<float> rgb = std::vector<float>(S * S * 3);
    std::vector<float> mask = std::vector<float>(S * S, 0.0f);
    static bool onLine(std::size_t x) { return x >= 300 && x < 304; }
    static bool inHole(std::size_t y) { return y >= 250 && y < 262; }
    LineWindow() {
        for (std::size_t p = 0; p < S * S; ++p) {
            const std::size_t x = p % S, y = p / S;
            const float v = onLine(x) ? 0.1f : 0.7f;
            mask[p] = inHole(y) ? 1.0f : 0.0f;
            for (int c = 0; c < 3; ++c) rgb[3 * p + c] = inHole(y) ? 1.0f : v;  // the hole holds white damage
        }
    }
};

TEST(ShippedLama, KeepsKnownPixelsAndCarriesALineThroughAHole) {
    const auto engine = testing::shippedLama();
    if (!engine) GTEST_SKIP() << "no LamaInpainter.pt ships";
    const LineWindow w;
    const std::vector<float> out = engine->inpaint(w.rgb, w.mask);
    ASSERT_EQ(out.size(), S * S * 3);
    double line = 0, ground = 0;
    int nLine = 0, nGround = 0;
    for (std::size_t p = 0; p < S * S; ++p) {
        const std::size_t x = p % S, y = p / S;
        for (int c = 0; c < 3; ++c) {
            const float v = out[3 * p + c];
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "pixel " << p << " channel " << c << ": " << v;
            if (!LineWindow::inHole(y)) {
                ASSERT_EQ(v, w.rgb[3 * p + c]) << "known pixel " << p << " repainted";
            }
        }
        if (!LineWindow::inHole(y)) continue;
        if (LineWindow::onLine(x)) line += out[3 * p], ++nLine;
        else if (x >= 340 && x < 400) ground += out[3 * p], ++nGround;
    }
    // The hole's white is gone, the ground's tone is kept and the line runs on.
    EXPECT_NEAR(ground / nGround, 0.7, 0.05);
    EXPECT_LT(line / nLine, ground / nGround - 0.2);
}

// Grainy, textured film (so the routing sends a thick mark to the model)
// with a dark bar 8 px wide, and a bright band 14 px thick across the bar,
// as a thick hair lies across a line of the picture.
struct BarUnderHair {
    static double base(int x, int y) {
        const double ground = 130 + 12 * std::sin(x / 9.0) + 8 * std::cos(y / 13.0);
        return x >= 346 && x < 354 ? ground - 80 : ground;
    }
    testing::Film film = testing::makeFilm(700, 560, base, 3, 19);
    testing::Film clean = film;
    Inpainter::Mask mask = film.emptyMask();
    BarUnderHair() { testing::rect(film, mask, 290, 274, 409, 287, 250); }

    // Mean absolute difference from the clean film where the band covers
    // the bar.
    double barError(const Inpainter::Bytes& out) const {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < film.h; ++y)
            for (int x = 346; x < 354; ++x) {
                const auto i = static_cast<std::size_t>(film.at(x, y));
                if (!mask[i]) continue;
                sum += std::fabs(static_cast<double>(out[i * 4 + 1]) - clean.rgba[i * 4 + 1]);
                ++n;
            }
        return sum / n;
    }
};

TEST(ShippedLama, TheRepairRoutesAThickHairToItAndCarriesTheBarItCrosses) {
    const auto engine = testing::shippedLama();
    if (!engine) GTEST_SKIP() << "no LamaInpainter.pt ships";
    BarUnderHair b;
    const auto classical = Inpainter::inpaint(b.film.rgba, nullptr, b.film.w, b.film.h, b.mask, {});
    const auto model = Inpainter::inpaint(b.film.rgba, nullptr, b.film.w, b.film.h, b.mask, {.lama = engine.get()});
    ASSERT_TRUE(classical);
    ASSERT_TRUE(model);
    EXPECT_GE(Inpainter::lastRun().toLama, 1);
    // The bar is 80 levels darker than the ground, the band some 200 lighter;
    // the classical fills leave a grey gap in the bar.
    EXPECT_LT(b.barError(model->rgba), 15.0);
    EXPECT_LT(b.barError(model->rgba), b.barError(classical->rgba));
}

// A dark blot 64 px across over three lit filaments, given to the model by
// the routing's own switch (the model alone leaves a pale patch there, the
// filaments gone): each filament runs on through it at its tone.
TEST(ShippedLama, FilamentsRunThroughALargeBlotTheModelFills) {
    const auto engine = testing::shippedLama();
    if (!engine) GTEST_SKIP() << "no LamaInpainter.pt ships";
    const testing::FilamentBlot b;
    Inpainter::PixelSet modelled;
    ::setenv("DERODEDO_FORCE_LAMA", "1", 1);
    const auto r = Inpainter::inpaint(b.film.rgba, nullptr, b.W, b.H, b.mask,
                                      {.lama = engine.get(), .modelOut = [&](const Inpainter::PixelSet& p) {
                                           modelled.insert(p.begin(), p.end());
                                       }});
    ::unsetenv("DERODEDO_FORCE_LAMA");
    ASSERT_TRUE(r);
    EXPECT_GT(modelled.size(), 2000u) << "the model fills the blot";
    for (std::size_t k = 0; k < b.lines.size(); ++k)
        EXPECT_GT(b.carried(r->rgba, k), 0.7) << "line " << k << " along its path: " << b.alongLine(r->rgba, k)
                                              << " (its own " << b.alongLine(b.clean.rgba, k) << ", ground "
                                              << b.ground << ")";
    EXPECT_NEAR(b.offLines(r->rgba), b.offLines(b.clean.rgba), 6) << "the ground between the filaments";
}

}  // namespace
}  // namespace derodedo
