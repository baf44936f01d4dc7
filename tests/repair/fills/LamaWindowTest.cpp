/*
 * Tests the steps round one model call on a window: keeping the pending pixels in order, flipping
 * the input, running the worker and rounding values to both depths. The worker takes a job of
 * borrowed pointers and a window index, and leaves its answer in the result slot of that index, so
 * the slot vectors are sized to the window list before it runs. A result slot stays empty when the
 * model throws.
 */
#include "repair/fills/LamaWindow.h"

#include "platform/Dispatch.h"
#include "repair/core/FakeModels.h"
#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
constexpr int S = lamaWindowSize;

TEST(OrderedPending, RemovalsMoveTheCursor) {
    OrderedPending p({7, 3, 5});
    EXPECT_EQ(p.order(), (std::vector<int>{3, 5, 7}));
    p.remove(3);
    // The cursor is an index into the sorted order: taking out 3 moves it on to 5, and taking out
    // 7 further along leaves it there.
    EXPECT_EQ(p.cursor(), 1u);
    p.remove(7);
    EXPECT_EQ(p.cursor(), 1u);
    EXPECT_EQ(p.remaining(), 1u);
    // A pixel that was not in the list and one already gone leave the count alone; counting 7
    // twice would give 0 with 5 still pending.
    p.remove(9);
    p.remove(7);
    EXPECT_EQ(p.remaining(), 1u);
    std::vector<int> list;
    collectCovered(2 * 10 + 4, 10, 3, 2, 1, 2, list);
    collectCovered(2 * 10 + 5, 10, 3, 2, 1, 2, list);
    EXPECT_EQ(list, (std::vector<int>{24}));
}

TEST(WritePx, RoundsBothDepthsFromTheValue) {
    Bytes into(8, 9);
    Words deep(8, 9);
    // Pixel 1 fills entries 4 to 6 and keeps its alpha of 9. The deep value comes from the float
    // itself: 0.5 · 65535 rounds to 32768, while widening the byte 128 by 257 would give 32896.
    writePx(into, &deep, 1, 1.0f, 0.5f, 0.0f);
    EXPECT_EQ(into, (Bytes{9, 9, 9, 9, 255, 128, 0, 9}));
    EXPECT_EQ(deep, (Words{9, 9, 9, 9, 65535, 32768, 0, 9}));
    const Bytes rgba = toRGBA(std::vector<float>(3 * 4, 0.5f), 2);
    EXPECT_EQ(rgba[0], 128);
    EXPECT_EQ(rgba[3], 255);
}

TEST(FlipVariant, CyclesOverAttempts) {
    EXPECT_EQ(flipVariant(0), std::make_pair(false, false));
    // From attempt 1 on the cycle has three steps, not four: attempt 4 repeats attempt 1 and does
    // not come back to the unflipped window of attempt 0.
    for (int a : {1, 4, 7}) EXPECT_EQ(flipVariant(a), std::make_pair(true, false)) << a;
    for (int a : {2, 5, 8}) EXPECT_EQ(flipVariant(a), std::make_pair(false, true)) << a;
    for (int a : {3, 6, 9}) EXPECT_EQ(flipVariant(a), std::make_pair(true, true)) << a;
    // flipVariant has already run without the variable, so this holds only if the environment is
    // read anew on a later call. It is unset again because later tests rely on the flips.
    setenv("DERODEDO_LAMA_FLIP", "0", 1);
    EXPECT_EQ(flipVariant(3), std::make_pair(false, false));
    unsetenv("DERODEDO_LAMA_FLIP");
}

// One 300 × 200 window over a gradient image, with a pending square.
struct OneWindow {
    Film film = testing::makeFilm(300, 200, [](int x, int y) { return x * 0.5 + y * 0.2; }, 0, 1);
    Mask pending = film.emptyMask();
    std::vector<Window> windows;
    std::vector<std::optional<std::vector<float>>> results, surfaces;
    std::vector<std::optional<RampFix>> fixes;
    OneWindow() {
        Window w{0, 0, 300, 200, 1, {}};
        for (int y = 90; y < 110; ++y)
            for (int x = 140; x < 160; ++x) {
                pending[static_cast<std::size_t>(film.at(x, y))] = 1;
                w.covered.push_back(film.at(x, y));
            }
        windows.push_back(w);
        results.resize(1);
        surfaces.resize(1);
        fixes.resize(1);
    }
    WindowJob job(InpaintModel& model, int attempt) {
        // The job holds addresses of this object's members, so the object must outlive it and stay
        // where it is. The corrections for ramps are left at the job's defaults, with which
        // surfaces and fixes stay empty.
        WindowJob j;
        j.windows = &windows;
        j.width = film.w;
        j.image = &film.rgba;
        j.pending = &pending;
        j.attempt = attempt;
        j.lama = &model;
        j.results = &results;
        j.surfaces = &surfaces;
        j.fixes = &fixes;
        return j;
    }
};

TEST(WindowWorker, FlippedResultsComeBackInTheWindowsOrientation) {
    OneWindow base;
    testing::FakeModel echo;
    runWindowWorker(base.job(echo, 0), 0);
    ASSERT_TRUE(base.results[0]);
    const std::vector<float> plain = *base.results[0];
    EXPECT_EQ(plain[(100u * S + 150u) * 3], base.film.rgba[static_cast<std::size_t>(base.film.at(150, 100)) * 4] / 255.0f);
    auto content = [](const std::vector<float>& grid) {
        std::vector<float> c;
        for (std::size_t y = 0; y < 200; ++y) c.insert(c.end(), &grid[y * S * 3], &grid[(y * S + 300) * 3]);
        return c;
    };
    for (int attempt = 1; attempt <= 3; ++attempt) {
        OneWindow w;
        runWindowWorker(w.job(echo, attempt), 0);
        ASSERT_TRUE(w.results[0]);
        EXPECT_EQ(content(*w.results[0]), content(plain)) << attempt;
    }
    // The model saw the mirrored mask: the hole moved for a left-right flip.
    OneWindow flipped;
    runWindowWorker(flipped.job(echo, 1), 0);
    EXPECT_EQ(echo.lastMask[100u * S + (300u - 1 - 145u)], 1.0f);
    EXPECT_EQ(echo.lastMask[100u * S + 100u], 0.0f);
    EXPECT_FALSE(flipped.surfaces[0]);
    EXPECT_FALSE(flipped.fixes[0]);
}

// A picture smaller than the window: beyond it the model sees the picture
// mirrored at its edges, its holes too, not black film.
TEST(WindowWorker, BeyondASmallPictureTheModelSeesItMirrored) {
    OneWindow w;
    testing::FakeModel echo;
    runWindowWorker(w.job(echo, 0), 0);
    ASSERT_TRUE(w.results[0]);
    const std::vector<float>& seen = *w.results[0];
    auto film = [&](int x, int y) { return w.film.rgba[static_cast<std::size_t>(w.film.at(x, y)) * 4] / 255.0f; };
    // The mirror repeats the edge pixel: column c past the picture shows column 2 · 300 - 1 - c,
    // so 400 shows 199, and row 250 shows 2 · 200 - 1 - 250 = 149.
    EXPECT_EQ(seen[(100u * S + 400u) * 3], film(199, 100));  // right of it
    EXPECT_EQ(seen[(250u * S + 100u) * 3], film(100, 149));  // below it
    EXPECT_EQ(seen[(250u * S + 400u) * 3], film(199, 149));  // beyond its corner
    // Column 450 shows 149, inside the hole's 140 to 159; column 400 shows 199, outside it.
    EXPECT_EQ(echo.lastMask[100u * S + 450u], 1.0f);        // the square hole, mirrored
    EXPECT_EQ(echo.lastMask[100u * S + 400u], 0.0f);
}

TEST(WindowWorker, AThrowingModelLeavesOnlyItsSlotEmpty) {
    OneWindow w;
    w.windows.push_back(w.windows[0]);
    w.results.resize(2);
    w.surfaces.resize(2);
    w.fixes.resize(2);
    testing::FakeModel model;
    // The first call throws. The exception has to end inside the worker: let out, it would end
    // this test before the second slot is filled.
    model.throwOnCall = 0;
    runWindowWorker(w.job(model, 0), 0);
    runWindowWorker(w.job(model, 0), 1);
    EXPECT_FALSE(w.results[0]);
    EXPECT_TRUE(w.results[1]);
}

TEST(ModelPermits, NestedBatchesNeverExceedTheModelsLanes) {
    // Jobs that each run a batch of window workers, as the 2x prepass runs
    // crop pipelines whose model fills run their own batches.
    testing::FakeModel model(2);
    model.delayMs = 2;
    dispatch::concurrentPerform(4, [&](std::size_t) {
        // Each outer job has its own windows and slots and shares just the model, so the limit has
        // to hold across batches. Two permits for each batch would let 4 · 2 = 8 calls run at
        // once.
        OneWindow w;
        for (int k = 0; k < 5; ++k) w.windows.push_back(w.windows[0]);
        w.results.resize(6);
        w.surfaces.resize(6);
        w.fixes.resize(6);
        const WindowJob job = w.job(model, 0);
        dispatch::concurrentPerform(6, [&](std::size_t i) { runWindowWorker(job, i); });
        for (const auto& r : w.results) EXPECT_TRUE(r);
    });
    EXPECT_EQ(model.calls.load(), 24);
    EXPECT_LE(model.maxInFlight.load(), 2);
    EXPECT_GE(model.maxInFlight.load(), 1);
}

TEST(RampCorrections, OnlySoftRampWindowsAreTreated) {
    // A soft ramp: 1.2 levels a pixel.
    Film ramp = testing::makeFilm(300, 200, [](int x, int) { return x * 1.2; }, 0.3, 2);
    Mask hole = ramp.emptyMask();
    Window w{0, 0, 300, 200, 1, {}};
    for (int y = 90; y < 110; ++y)
        for (int x = 140; x < 160; ++x) {
            hole[static_cast<std::size_t>(ramp.at(x, y))] = 1;
            w.covered.push_back(ramp.at(x, y));
        }
    auto st = rampStats(w, ramp.rgba, 300, hole);
    ASSERT_TRUE(st);
    EXPECT_GE(st->range, 40.0f);
    EXPECT_LE(st->grad90, 6.0f);
    Window twice = w;
    twice.scale = 2;
    EXPECT_FALSE(rampStats(twice, ramp.rgba, 300, hole));
    Film flat = testing::flatFilm(300, 200, 120, 3, 2);
    EXPECT_FALSE(rampStats(w, flat.rgba, 300, hole));

    // The worker with every correction on: a surface, and a fix whose patch
    // pixels the model was asked to repaint.
    std::vector<Window> windows{w};
    std::vector<std::optional<std::vector<float>>> results(1), surfaces(1);
    std::vector<std::optional<RampFix>> fixes(1);
    testing::FakeModel model;
    model.paint = 0.2f;
    WindowJob job;
    job.windows = &windows;
    job.width = 300;
    job.image = &ramp.rgba;
    job.pending = &hole;
    job.surfaceOn = true;
    job.rampPatch = 3;
    job.rampTone = true;
    job.lama = &model;
    job.results = &results;
    job.surfaces = &surfaces;
    job.fixes = &fixes;
    runWindowWorker(job, 0);
    ASSERT_TRUE(surfaces[0]);
    ASSERT_TRUE(fixes[0]);
    EXPECT_FALSE(fixes[0]->extras.empty());
    // The extras index the model's mask, so they are cells of the S × S grid and not pixels of the
    // 300 px wide picture, as the entries of covered are.
    for (int e : fixes[0]->extras) EXPECT_EQ(model.lastMask[static_cast<std::size_t>(e)], 1.0f);
    EXPECT_FALSE(fixes[0]->tone.empty());
}

}  // namespace
}  // namespace derodedo::Inpainter
