#include "repair/core/Inpainter.h"

#include "FakeModels.h"
#include "LogCapture.h"
#include "SyntheticFilm.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/Pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

// A 200 × 160 grainy scan with dust specks, a hair and a blot.
struct Scene {
    Film film;
    Mask mask;
    Words twin;
};

Scene dustyScene() {
    Scene s;
    s.film = testing::makeFilm(200, 160, [](int x, int) { return 110.0 + 0.2 * x; }, 6, 42);
    s.mask = s.film.emptyMask();
    testing::disc(s.film, s.mask, 40, 40, 3, 20);
    testing::disc(s.film, s.mask, 150, 50, 2, 230);
    testing::rect(s.film, s.mask, 60, 110, 130, 111, 200);  // a hair
    testing::disc(s.film, s.mask, 120, 80, 9, 40);          // a blot
    s.twin = s.film.twin();
    return s;
}

// Pixels further than a clone skirt from the mask keep their values (the
// skirt lies 4 px around the filled group, which can reach a little past the
// caller's mask, and level matching moves the whole skirt with its fill),
// 8-bit alpha is never written, and every written pixel has its
// 16-bit twin in step: a fill writes 257 × the clamped value, and each
// matching pass then shifts both buffers from their own values, so the 8-bit
// rounding may drift from the twin by up to half a level a pass.
void expectOutsideUntouchedAndTwinInStep(const Film& film, const Mask& mask, const Words& twin, const Result& r) {
    ASSERT_EQ(r.rgba.size(), film.rgba.size());
    ASSERT_TRUE(r.rgba16.has_value());
    const Mask near = dilate(mask, film.w, film.h, 7);
    for (std::size_t p = 0; p < mask.size(); ++p) {
        EXPECT_EQ(r.rgba[p * 4 + 3], film.rgba[p * 4 + 3]);
        for (int c = 0; c < 3; ++c) {
            const std::size_t k = p * 4 + c;
            if (!near[p]) {
                EXPECT_EQ(r.rgba[k], film.rgba[k]) << p;
                EXPECT_EQ((*r.rgba16)[k], twin[k]) << p;
            } else if (r.rgba[k] != film.rgba[k]) {
                EXPECT_NEAR((*r.rgba16)[k], 257.0 * r.rgba[k], 3 * 257.0) << p;
            }
        }
    }
}

TEST(Pipeline, RefusesWrongSizes) {
    Scene s = dustyScene();
    Mask shortMask(s.mask.begin(), s.mask.end() - 1);
    EXPECT_FALSE(inpaint(s.film.rgba, nullptr, s.film.w, s.film.h, shortMask));
    Mask shortBrush(10, 1);
    EXPECT_FALSE(inpaint(s.film.rgba, nullptr, s.film.w, s.film.h, s.mask, {.brushMask = &shortBrush}));
    Words shortTwin(s.twin.begin(), s.twin.end() - 4);
    EXPECT_FALSE(inpaint(s.film.rgba, &shortTwin, s.film.w, s.film.h, s.mask));
    EXPECT_FALSE(inpaint(s.film.rgba, nullptr, 0, s.film.h, s.mask));
}

TEST(Pipeline, ClassicalRunTouchesOnlyMaskedPixelsAndKeepsTwinInStep) {
    Scene s = dustyScene();
    std::vector<double> steps;
    auto r =
        inpaint(s.film.rgba, &s.twin, s.film.w, s.film.h, s.mask, {.progress = [&](double f) { steps.push_back(f); }});
    ASSERT_TRUE(r);
    expectOutsideUntouchedAndTwinInStep(s.film, s.mask, s.twin, *r);
    const RunStats stats = lastRun();
    EXPECT_EQ(stats.toLama, 0);
    EXPECT_EQ(stats.lamaPixels, 0);
    EXPECT_GE(stats.marks, 3);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), 0.002);
    EXPECT_EQ(steps.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    // The blot on smooth film was filled by a clone (its pixels no longer dark).
    EXPECT_GT(Inpainter::luma(r->rgba, s.film.at(120, 80)), 80.0);
}

TEST(Pipeline, CancellationReturnsNothing) {
    Scene s = dustyScene();
    int calls = 0;
    auto r = inpaint(s.film.rgba, nullptr, s.film.w, s.film.h, s.mask, {.shouldContinue = [&] { return ++calls < 2; }});
    EXPECT_FALSE(r);
}

TEST(Pipeline, SameInputAndAttemptGiveIdenticalPixels) {
    Scene s = dustyScene();
    auto run = [&](int attempt) {
        return inpaint(s.film.rgba, &s.twin, s.film.w, s.film.h, s.mask, {.attempt = attempt});
    };
    auto a = run(0), b = run(0), c = run(1);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->rgba, b->rgba);
    EXPECT_EQ(*a->rgba16, *b->rgba16);
    EXPECT_NE(a->rgba, c->rgba);
}

TEST(Pipeline, HandStrokesWithAModelRepeatExactly) {
    // The 2x prepass solves its crops in parallel; the result must not
    // depend on the scheduling.
    Film f = testing::flatFilm(320, 260, 120, 4, 3);
    Mask mask = f.emptyMask();
    for (int k = 0; k < 12; ++k) testing::rect(f, mask, 20 + 24 * k, 40 + 15 * (k % 5), 23 + 24 * k, 42 + 15 * (k % 5), 30);
    testing::disc(f, mask, 160, 190, 14, 40);
    const Mask brush = mask;
    testing::FakeModel model(3);
    auto run = [&] {
        return inpaint(f.rgba, nullptr, f.w, f.h, mask, {.brushMask = &brush, .lama = &model, .handStroke = true});
    };
    auto a = run(), b = run();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba);
    EXPECT_NE(a->rgba, f.rgba);
}

// The caller is told which pixels the model filled: those of a mark across
// a film edge, none of a speck on plain film beside it.
TEST(Pipeline, TheModelsPixelsAreReported) {
    Film f = testing::makeFilm(200, 200, [](int x, int) { return x < 100 ? 25.0 : 170.0; }, 3, 1);
    Mask mask = f.emptyMask();
    testing::rect(f, mask, 94, 60, 105, 139, 220);
    testing::rect(f, mask, 30, 30, 33, 33, 220);
    testing::FakeModel model(2);
    model.paint = 0.5f;
    PixelSet told;
    int calls = 0;
    auto r = inpaint(f.rgba, nullptr, f.w, f.h, mask,
                     {.lama = &model, .judgeHoles = false, .modelOut = [&](const PixelSet& p) {
                          ++calls;
                          told.insert(p.begin(), p.end());
                      }});
    ASSERT_TRUE(r);
    EXPECT_EQ(calls, 1);
    for (int y = 60; y <= 139; ++y)
        for (int x = 94; x <= 105; ++x) EXPECT_TRUE(told.count(f.at(x, y))) << x << "," << y;
    for (int y = 30; y <= 33; ++y)
        for (int x = 30; x <= 33; ++x) EXPECT_FALSE(told.count(f.at(x, y))) << x << "," << y;
    told.clear();
    ASSERT_TRUE(inpaint(f.rgba, nullptr, f.w, f.h, mask, {.modelOut = [&](const PixelSet& p) {
                            told.insert(p.begin(), p.end());
                        }}));
    EXPECT_TRUE(told.empty());
}

// The model's fill of a mark across a film edge is refined (the
// total-variation pass) over soft, nearly grainless film, and left as the
// model painted it over grainy film, whose texture the refinement would
// flatten.
TEST(Pipeline, TheModelsFillIsRefinedOnlyOverSoftFilm) {
    for (const double grain : {0.3, 3.0}) {
        Film f = testing::makeFilm(200, 200, [](int x, int y) { return (x < 100 ? 25.0 : 170.0) + 0.3 * y; }, grain, 1);
        Mask mask = f.emptyMask();
        testing::rect(f, mask, 94, 60, 105, 139, 220);
        testing::FakeModel model(2);
        model.paint = 0.5f;
        testing::LogCapture log;
        ASSERT_TRUE(inpaint(f.rgba, nullptr, f.w, f.h, mask, {.lama = &model, .judgeHoles = false}));
        EXPECT_EQ(log.contains("tv: model fill comp"), grain < 1) << "grain " << grain << "\n" << log.text();
    }
}

TEST(Pipeline, LongStrokesAreFilledInSections) {
    setenv("DERODEDO_SEGMENT_LEN", "100", 1);
    if (segmentLength() != 100) GTEST_SKIP() << "section length already resolved in this process";
    Film f = testing::flatFilm(400, 60, 120, 4, 9);
    Mask mask = f.emptyMask();
    testing::rect(f, mask, 20, 30, 369, 31, 220);
    int polls = 0;
    auto cancelled =
        inpaint(f.rgba, nullptr, f.w, f.h, mask, {.handStroke = true, .shouldContinue = [&] { return ++polls < 8; }});
    EXPECT_FALSE(cancelled);
    std::vector<double> steps;
    const Words twin = f.twin();
    auto r =
        inpaint(f.rgba, &twin, f.w, f.h, mask, {.handStroke = true, .progress = [&](double p) { steps.push_back(p); }});
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_LE(steps.back(), 1.0);
    expectOutsideUntouchedAndTwinInStep(f, mask, twin, *r);
}

// A bright line of the picture (a grass blade) runs on far past a brushed
// piece of it: the piece is levelled or filled, the rest of the line, which
// the scratch trace follows, keeps its pixels.
TEST(Pipeline, ABrushedPieceOfALongLineIsRepairedOnlyWhereMarked) {
    Film f = testing::flatFilm(1000, 80, 100, 4, 21);
    for (int x = 20; x < 980; ++x)
        for (int y = 39; y <= 40; ++y) f.paint(x, y, 190);
    Mask mask = f.emptyMask();
    for (int x = 400; x < 620; ++x)
        for (int y = 38; y <= 41; ++y) mask[static_cast<std::size_t>(f.at(x, y))] = 1;
    const Words twin = f.twin();
    auto r = inpaint(f.rgba, &twin, f.w, f.h, mask, {.brushMask = &mask});
    ASSERT_TRUE(r);
    expectOutsideUntouchedAndTwinInStep(f, mask, twin, *r);
}

// A long dark hair bent about a column and running down it for a stretch, as
// one across a sky did: it is filled, not levelled in place as a scanner band
// would be (levelling left the hair where it was).
TEST(Pipeline, ABendingHairAlongAColumnIsFilled) {
    Film f = testing::makeFilm(300, 500, [](int x, int y) { return y < 330 - x / 4 ? 190.0 : 110.0; }, 3, 5);
    Mask mask = f.emptyMask();
    for (int y = 40; y < 460; ++y) {
        const double cx = y < 120 ? 100 + (y - 40) * 50 / 80.0 : y < 380 ? 150 : 150 - (y - 380) * 50 / 80.0;
        for (int x = static_cast<int>(cx) - 6; x <= static_cast<int>(cx) + 6; ++x) {
            mask[static_cast<std::size_t>(f.at(x, y))] = 1;
            if (std::abs(x - cx) <= 2.5) f.paint(x, y, 30);
        }
    }
    testing::LogCapture log;
    auto r = inpaint(f.rgba, nullptr, f.w, f.h, mask, {});
    ASSERT_TRUE(r);
    double worst = 0;
    for (std::size_t p = 0; p < mask.size(); ++p)
        if (mask[p]) worst = std::max(worst, 110 - luma(r->rgba, static_cast<int>(p)));
    EXPECT_LT(worst, 30.0) << log.text();
    EXPECT_FALSE(log.contains("px band at")) << log.text();
}

TEST(Pipeline, EmptyMaskReturnsTheImage) {
    Scene s = dustyScene();
    auto r = inpaint(s.film.rgba, &s.twin, s.film.w, s.film.h, s.film.emptyMask());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rgba, s.film.rgba);
    EXPECT_EQ(*r->rgba16, s.twin);
}

}  // namespace
}  // namespace derodedo::Inpainter
