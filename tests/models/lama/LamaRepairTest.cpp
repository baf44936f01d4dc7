// The repair engine end to end with the stand-in model: a large defect goes
// through the model fill, a hole whose probe beside it another way restores
// better is filled that way, and a model that fails leaves no hole behind.

#include "models/lama/LamaEngine.h"

#include "repair/core/FakeModels.h"
#include "repair/core/Inpainter.h"
#include "repair/core/SyntheticFilm.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace derodedo {
namespace {

using testing::Film;

// Textured film (ripples of some 25 px, structure the routing sends a large
// defect to the model over) with a bright blot painted on it.
struct Blot {
    Film film = testing::makeFilm(
        700, 560, [](int x, int y) { return 110 + 25 * std::sin(x / 4.0) + 15 * std::cos(y / 6.0); }, 3, 17);
    Film clean = film;
    Inpainter::Mask mask = film.emptyMask();
    Blot() { testing::disc(film, mask, 350, 280, 34, 250); }

    // Mean absolute difference from the clean film over the blot.
    double error(const Inpainter::Bytes& out) const {
        double sum = 0;
        int n = 0;
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) {
                sum += std::fabs(static_cast<double>(out[i * 4 + 1]) - clean.rgba[i * 4 + 1]);
                ++n;
            }
        return sum / n;
    }
};

TEST(LamaRepair, ALargeDefectIsFilledThroughTheModel) {
    LamaEngine engine(std::filesystem::path(DERODEDO_TEST_MODELS) / "lama_inpainter.pt");
    Blot b;
    const Inpainter::Words deep = b.film.twin();
    // The model's road alone: the stand-in's blur would lose its holes' own test.
    auto result = Inpainter::inpaint(b.film.rgba, &deep, b.film.w, b.film.h, b.mask,
                                     {.lama = &engine, .judgeHoles = false});
    ASSERT_TRUE(result);
    const Inpainter::RunStats stats = Inpainter::lastRun();
    EXPECT_GE(stats.toLama, 1);
    EXPECT_GT(stats.lamaPixels, 3000);
    EXPECT_LT(b.error(result->rgba), 25.0);  // the blot was 140 levels off
    ASSERT_TRUE(result->rgba16);
    for (std::size_t i = 0; i < b.mask.size(); ++i) {
        if (!b.mask[i]) continue;
        ASSERT_NEAR((*result->rgba16)[i * 4 + 1] / 257.0, result->rgba[i * 4 + 1], 1.5);
    }
}

// The stand-in model answers a smooth blur, which loses the ripples: the
// blot's probe beside it shows that the picture one move on restores them
// (they repeat), and the blot is cloned from there, closer to the clean
// film than the model's fill.
TEST(LamaRepair, AHoleWhoseProbeAnotherWayRestoresBetterIsFilledThatWay) {
    LamaEngine engine(std::filesystem::path(DERODEDO_TEST_MODELS) / "lama_inpainter.pt");
    Blot b;
    double modelError = 0;
    {
        auto model = Inpainter::inpaint(b.film.rgba, nullptr, b.film.w, b.film.h, b.mask,
                                        {.lama = &engine, .judgeHoles = false});
        ASSERT_TRUE(model);
        modelError = b.error(model->rgba);
    }
    testing::LogCapture log;
    auto judged = Inpainter::inpaint(b.film.rgba, nullptr, b.film.w, b.film.h, b.mask, {.lama = &engine});
    ASSERT_TRUE(judged);
    EXPECT_EQ(Inpainter::lastRun().toLama, 0) << log.text();
    EXPECT_NE(log.text().find("-> clone"), std::string::npos) << log.text();
    EXPECT_LT(b.error(judged->rgba), modelError);
}

TEST(LamaRepair, AModelThatThrowsFallsBackToTheClassicalFills) {
    testing::FakeModel broken;
    broken.alwaysThrow = true;
    Blot b;
    auto result = Inpainter::inpaint(b.film.rgba, nullptr, b.film.w, b.film.h, b.mask, {.lama = &broken});
    ASSERT_TRUE(result);
    EXPECT_GE(Inpainter::lastRun().toLama, 1);  // routed to the model, which failed
    EXPECT_GE(broken.calls.load(), 1);
    EXPECT_LT(b.error(result->rgba), 25.0);
    for (std::size_t i = 0; i < b.mask.size(); ++i) {
        if (!b.mask[i]) continue;
        ASSERT_LT(result->rgba[i * 4 + 1], 200) << "left unrepaired at " << i;
    }
}

}  // namespace
}  // namespace derodedo
