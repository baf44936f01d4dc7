/*
 * Drives the window planner and lamaFill over synthetic film, with fake models whose answers can
 * be worked out beforehand. The planner turns defect pixels into windows; the fill runs the model
 * on them and writes the defect back. By default, answers of overlapping windows are blended by
 * feather weights, while with DERODEDO_LAMA_LANES at 0 the windows run one after another and each
 * sees the fills before it. Several tests plan the windows again to foretell the result, so their
 * planning arguments must match those the fill uses. Settings go through environment variables,
 * which have to be in place before the fill is called.
 */
#include "repair/fills/ModelFill.h"

#include "repair/core/FakeModels.h"
#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
constexpr int S = lamaWindowSize;

// Sets an environment variable for the life of the object.
struct EnvGuard {
    const char* key;
    EnvGuard(const char* k, const char* value) : key(k) { setenv(k, value, 1); }
    // The variable is removed, not put back to an earlier value, so two guards for the same key
    // must not be nested.
    ~EnvGuard() { unsetenv(key); }
};

// Paints every hole cell of a window with the colour of its input cell
// (0, 0), so each window's answer tells where its footprint starts.
class CornerModel : public InpaintModel {
public:
    std::vector<float> inpaint(const std::vector<float>& rgb, const std::vector<float>& mask) override {
        std::vector<float> out = rgb;
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask[i] == 1.0f)
                for (int c = 0; c < 3; ++c) out[i * 3 + c] = rgb[c];
        // Several lanes may call at once; out is local, so the lock is needed just for the shared
        // list. The list is in order of finishing, so masks[1] is sure to be the second window
        // only when the windows run one after another.
        std::lock_guard lock(m);
        masks.push_back(mask);
        return out;
    }
    std::mutex m;
    std::vector<std::vector<float>> masks;
};

std::vector<int> square(int width, int x0, int y0, int side) {
    std::vector<int> px;
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x) px.push_back(y * width + x);
    return px;
}

TEST(LamaPlan, JitterPerAttempt) {
    EXPECT_EQ(lamaJitter(0), std::make_pair(0, 0));
    EXPECT_EQ(lamaJitter(1), std::make_pair(-55, 3));
    EXPECT_EQ(lamaJitter(2), std::make_pair(18, -123));
    for (int a = 1; a < 600; ++a) {
        const auto [x, y] = lamaJitter(a);
        // A shift of at most 128, a quarter of the window, keeps a seed between cells 128 and 384
        // of a window that is not clamped.
        EXPECT_TRUE(x >= -128 && x <= 128 && y >= -128 && y <= 128) << a;
    }
}

TEST(LamaPlan, WindowsAreCentredOnTheirSeedsAndClampedIntoTheImage) {
    const int w = 4000, h = 3000;
    // A window of 512 starts 256 before its seed: 2000 - 256 = 1744 and 1500 - 256 = 1244. For the
    // seed (3998, 2999) that would be (3742, 2743), past the last start that fits, (3488, 2488),
    // so the window is pushed back into the picture.
    struct Case {
        const char* name;
        int x, y, attempt;
        int ox, oy;
    } cases[] = {
        {"middle", 2000, 1500, 0, 1744, 1244},
        {"top-left corner", 3, 2, 0, 0, 0},
        {"bottom-right corner", 3998, 2999, 0, w - S, h - S},
        {"re-roll moves it", 2000, 1500, 1, 1744 - 55, 1244 + 3},
    };
    for (const Case& c : cases) {
        auto plan = planLamaWindows({c.y * w + c.x}, w, h, c.attempt, false, {});
        ASSERT_TRUE(plan) << c.name;
        ASSERT_EQ(plan->size(), 1u) << c.name;
        const Window& win = (*plan)[0];
        EXPECT_EQ(std::make_pair(win.ox, win.oy), std::make_pair(c.ox, c.oy)) << c.name;
        EXPECT_EQ(std::make_pair(win.tw, win.th), std::make_pair(S, S)) << c.name;
        EXPECT_EQ(win.covered, std::vector<int>{c.y * w + c.x}) << c.name;
    }
    // Smaller than a window: the footprint is the whole image.
    auto small = planLamaWindows({50 * 300 + 100}, 300, 200, 0, false, {});
    ASSERT_TRUE(small);
    EXPECT_EQ((*small)[0].ox, 0);
    EXPECT_EQ((*small)[0].tw, 300);
    EXPECT_EQ((*small)[0].th, 200);
}

TEST(LamaPlan, FarSpecksGetTheirOwnWindowsAndAScratchAChain) {
    const int w = 3000, h = 2000;
    auto two = planLamaWindows({1800 * w + 2900, 100 * w + 100}, w, h, 0, false, {});
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].covered, std::vector<int>{100 * w + 100});  // raster order
    // A horizontal scratch 1500 px long: windows of 512 chained along it, every
    // pixel covered once.
    std::vector<int> scratch;
    for (int x = 200; x < 1700; ++x) scratch.push_back(1000 * w + x);
    auto chain = planLamaWindows(scratch, w, h, 0, false, {});
    ASSERT_TRUE(chain);
    std::size_t covered = 0;
    int lastEnd = 200;
    for (const Window& win : *chain) {
        covered += win.covered.size();
        EXPECT_EQ(win.covered.front() % w, lastEnd);  // each starts at the first pixel left over
        lastEnd = win.covered.back() % w + 1;
    }
    EXPECT_EQ(covered, scratch.size());
    // The first window is clamped to start at 0 and takes 200 to 511. The next seed, 512, gives a
    // window from 256 to 767, of which 512 to 767 are new. So each later window takes at most 256
    // pixels, and the seeds are 200, 512, 768, 1024, 1280 and 1536.
    EXPECT_EQ(chain->size(), 6u);
}

TEST(LamaPlan, TwoTimesWindowsForCompactDefects) {
    const int w = 2000, h = 2000;
    std::vector<int> speck;
    for (int y = 900; y <= 1000; ++y)
        for (int x = 900; x <= 1000; ++x)
            if ((x - 950) * (x - 950) + (y - 950) * (y - 950) <= 50 * 50) speck.push_back(y * w + x);
    auto plan = planLamaWindows(speck, w, h, 0, true, {});
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_EQ((*plan)[0].scale, 2);
    EXPECT_EQ((*plan)[0].tw, 256);
    EXPECT_EQ((*plan)[0].ox, 950 - 128);  // centred on the topmost pixel
    // Reaching 120 px to either side within 128 rows: span 240 is too wide.
    std::vector<int> wide{900 * w + 1000, 950 * w + 880, 950 * w + 1120};
    auto plain = planLamaWindows(wide, w, h, 0, true, {});
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)[0].scale, 1);
}

TEST(LamaPlan, CancelledPlanningWritesNothing) {
    Film film = testing::flatFilm(600, 400, 120, 2, 3);
    const Bytes before = film.rgba;
    testing::FakeModel model;
    model.paint = 0.0f;
    int asked = 0;
    // The first question already gets a no, so the fill has to ask before its first model call.
    // Had anything been written, the model's paint of 0 would show as black.
    const bool done = lamaFill(film.rgba, nullptr, 600, 400, film.emptyMask(), square(600, 100, 100, 20), model,
                               {.shouldContinue = [&] { return ++asked < 1; }});
    EXPECT_FALSE(done);
    EXPECT_EQ(film.rgba, before);
    EXPECT_EQ(model.calls.load(), 0);
    // Nothing to fill: true at once, no progress.
    bool progressed = false;
    // An empty defect list counts as done, since false is the answer for a cancelled fill.
    EXPECT_TRUE(lamaFill(film.rgba, nullptr, 600, 400, film.emptyMask(), {}, model,
                         {.progress = [&](double) { progressed = true; }}));
    EXPECT_FALSE(progressed);
}

TEST(LamaWriteBack, FeatherWeights) {
    const Window mid{1000, 1000, S, S, 1, {}};
    // The weight is the distance to the nearest side plus a half, over the feather width, and
    // stops at 1. The half keeps the outermost cell above zero.
    EXPECT_FLOAT_EQ(lamaFeatherWeight(mid, 256, 10, 4000, 3000, 48), 10.5f / 48);
    EXPECT_FLOAT_EQ(lamaFeatherWeight(mid, 256, 0, 4000, 3000, 48), 0.5f / 48);
    EXPECT_FLOAT_EQ(lamaFeatherWeight(mid, 256, 256, 4000, 3000, 48), 1.0f);
    EXPECT_FLOAT_EQ(lamaFeatherWeight(mid, 256, S - 1, 4000, 3000, 48), 0.5f / 48);
    // Without the floor this would be 0.5 / 1000. The blend divides by the sum of the weights, so
    // a weight must not vanish where one window alone holds a pixel.
    EXPECT_FLOAT_EQ(lamaFeatherWeight(mid, 256, 0, 4000, 3000, 1000), 0.01f);  // the floor
    const Window left{0, 1000, S, S, 1, {}};
    EXPECT_FLOAT_EQ(lamaFeatherWeight(left, 256, 0, 4000, 3000, 48), 1.0f);  // image border
}

// A horizontal gradient with a long defect: the windows overlap, so pixels
// in the overlap take the weighted mean of the windows holding them.
struct Gradient {
    int w = 1300, h = 300;
    Film film = testing::makeFilm(1300, 300, [](int x, int) { return 20 + x * 0.15; }, 0, 1);
    std::vector<int> defect;
    Gradient() {
        // The list runs column by column, not in raster order: its first pixel is at the left end
        // of the defect and its last at the right end, which the cancellation test relies on.
        for (int x = 100; x < 1200; ++x)
            for (int y = 148; y < 152; ++y) defect.push_back(y * w + x);
    }
};

TEST(LamaWriteBack, OverlapsBlendAndUnfeatheredWindowsWriteTheirOwnPixels) {
    for (const char* feather : {"48", "0"}) {
        EnvGuard f("DERODEDO_LAMA_FEATHER", feather);
        Gradient g;
        const Bytes snapshot = g.film.rgba;
        Words deep = g.film.twin();
        CornerModel model;
        ASSERT_TRUE(lamaFill(g.film.rgba, &deep, g.w, g.h, g.film.emptyMask(), g.defect, model));
        auto plan = planLamaWindows(g.defect, g.w, g.h, 0, false, {});
        ASSERT_TRUE(plan && plan->size() >= 2);
        auto cornerOf = [&](const Window& win, int c) {
            return snapshot[static_cast<std::size_t>(win.oy * g.w + win.ox) * 4 + c] / 255.0f;
        };
        for (int p : g.defect) {
            const int x = p % g.w, y = p / g.w;
            float sum[3] = {0, 0, 0}, weights = 0;
            const Window* own = nullptr;
            // All windows whose footprint holds the pixel add to the mean, not just the one that
            // lists it as covered. Column 300 lies in the windows starting at 0 and 256, with
            // weights 1 and 44.5 / 48. With a feather of 0 the first, which covers it, decides
            // alone.
            for (const Window& win : *plan) {
                if (x < win.ox || x >= win.ox + win.tw || y < win.oy || y >= win.oy + win.th) continue;
                if (std::find(win.covered.begin(), win.covered.end(), p) != win.covered.end()) own = &win;
                const float wt = lamaFeatherWeight(win, y - win.oy, x - win.ox, g.w, g.h, 48);
                for (int c = 0; c < 3; ++c) sum[c] += cornerOf(win, c) * wt;
                weights += wt;
            }
            ASSERT_NE(own, nullptr);
            for (int c = 0; c < 3; ++c) {
                const float v = std::string(feather) == "0" ? cornerOf(*own, c) : sum[c] / weights;
                const std::size_t k = static_cast<std::size_t>(p) * 4 + c;
                // Rounding may move a value by half a step, and the extra 0.01 allows for float
                // error. The deep limit is as tight, so deep values widened from the bytes would
                // fail.
                EXPECT_NEAR(g.film.rgba[k], v * 255.0f, 0.51f) << feather << " px " << x;
                EXPECT_NEAR(deep[k], v * 65535.0f, 0.51f) << feather << " px " << x;
            }
        }
        // Nothing but the defect changed.
        Mask inDefect = g.film.emptyMask();
        for (int p : g.defect) inDefect[static_cast<std::size_t>(p)] = 1;
        for (std::size_t i = 0; i < inDefect.size(); ++i)
            if (!inDefect[i]) {
                ASSERT_EQ(g.film.rgba[i * 4], snapshot[i * 4]);
            }
    }
}

TEST(LamaFill, ContextPixelsAreHolesButNeverWritten) {
    Gradient g;
    const Bytes snapshot = g.film.rgba;
    std::vector<int> context;
    for (int x = 100; x < 1200; ++x) context.push_back(160 * g.w + x);
    testing::FakeModel model;
    // White stands out everywhere, as the gradient is only near 200 at the defect's right end: a
    // stray write to the context row and a missed defect pixel both show.
    model.paint = 1.0f;
    ASSERT_TRUE(
        lamaFill(g.film.rgba, nullptr, g.w, g.h, g.film.emptyMask(), g.defect, model, {.contextOnly = &context}));
    for (int p : context) EXPECT_EQ(g.film.rgba[static_cast<std::size_t>(p) * 4], snapshot[static_cast<std::size_t>(p) * 4]);
    for (int p : g.defect) EXPECT_EQ(g.film.rgba[static_cast<std::size_t>(p) * 4], 255);
}

TEST(LamaFill, ReRollsMirrorTheWindowAndMapTheAnswerBack) {
    // The corner model answers the colour of input cell (0, 0): after a
    // left-right mirror that is the footprint's top-right pixel.
    Film film = testing::makeFilm(300, 200, [](int x, int) { return 20 + x * 0.5; }, 0, 1);
    const std::vector<int> defect = square(300, 140, 90, 8);
    CornerModel model;
    Bytes once = film.rgba;
    // Attempt 1 also has a jitter of (-55, 3), but a picture smaller than the window leaves no
    // room to move, so the footprint's corners are still the picture's.
    ASSERT_TRUE(lamaFill(once, nullptr, 300, 200, film.emptyMask(), defect, model, {.attempt = 1}));
    EXPECT_EQ(once[static_cast<std::size_t>(defect[0]) * 4], film.rgba[299 * 4]);
    ASSERT_EQ(model.masks.size(), 1u);
    // The mirror turns about the 300 columns of the footprint, not the 512 of the grid: 140 to 147
    // become 152 to 159, so cell 159 is a hole only after the flip.
    EXPECT_EQ(model.masks[0][90u * S + (300u - 1 - 140u)], 1.0f);  // the hole was mirrored
}

TEST(LamaFill, LaneKnobs) {
    Gradient g;
    testing::FakeModel model(2);
    model.paint = 0.5f;
    model.delayMs = 1;
    {
        EnvGuard lanes("DERODEDO_LAMA_LANES", "two");  // unreadable: the model's 2 lanes
        Bytes img = g.film.rgba;
        ASSERT_TRUE(lamaFill(img, nullptr, g.w, g.h, g.film.emptyMask(), g.defect, model));
        EXPECT_LE(model.maxInFlight.load(), 2);
    }
    {
        EnvGuard lanes("DERODEDO_LAMA_LANES", "1");
        // The model keeps its highest count from the fill before, so without this reset a 2 from
        // there would fail the check below.
        model.maxInFlight = 0;
        Bytes img = g.film.rgba;
        ASSERT_TRUE(lamaFill(img, nullptr, g.w, g.h, g.film.emptyMask(), g.defect, model));
        EXPECT_EQ(model.maxInFlight.load(), 1);
    }
}

TEST(LamaFill, PixelsOfAFailedWindowAreFilledByDiffusion) {
    for (const char* lanes : {"4", "0"}) {
        EnvGuard l("DERODEDO_LAMA_LANES", lanes);
        Film film = testing::flatFilm(300, 200, 120, 2, 5);
        const Bytes clean = film.rgba;
        std::vector<int> defect;
        for (int y = 90; y < 110; ++y)
            for (int x = 140; x < 160; ++x) {
                film.paint(x, y, 250);
                defect.push_back(film.at(x, y));
            }
        testing::FakeModel model;
        model.alwaysThrow = true;
        Mask hole = film.emptyMask();
        for (int p : defect) hole[static_cast<std::size_t>(p)] = 1;
        ASSERT_TRUE(lamaFill(film.rgba, nullptr, 300, 200, hole, defect, model));
        EXPECT_GE(model.calls.load(), 1);
        // The damage was painted at 250 and the film is near 120, so a limit of 15 is met only if
        // the pixels were rewritten, and without the painted values leaking in.
        for (int p : defect) ASSERT_NEAR(film.rgba[static_cast<std::size_t>(p) * 4 + 1], clean[static_cast<std::size_t>(p) * 4 + 1], 15) << lanes;
    }
}

TEST(LamaFillSequential, WindowsSeeTheFillOfTheWindowsBefore) {
    EnvGuard lanes("DERODEDO_LAMA_LANES", "0");
    Gradient g;
    CornerModel model;
    std::vector<double> progress;
    Bytes img = g.film.rgba;
    // contextOnly has no effect in the one-lane fill.
    std::vector<int> context{10 * g.w + 10};
    ASSERT_TRUE(lamaFill(img, nullptr, g.w, g.h, g.film.emptyMask(), g.defect, model,
                         {.contextOnly = &context, .progress = [&](double p) { progress.push_back(p); }}));
    ASSERT_GE(model.masks.size(), 2u);
    // The second window's hole holds only pixels the first did not fill.
    const auto plan = planLamaWindows(g.defect, g.w, g.h, 0, false, {});
    const Window& second = (*plan)[1];
    int holes = 0;  // in its footprint (beyond it the grid mirrors the footprint)
    for (int r = 0; r < second.th * second.scale; ++r)
        for (int c = 0; c < second.tw * second.scale; ++c) holes += model.masks[1][static_cast<std::size_t>(r) * S + c] == 1.0f;
    // The second footprint holds columns 256 to 767 of the defect, but the first window has filled
    // those up to 511. That leaves 256 · 4 = 1024 holes; were the filled pixels still marked,
    // there would be 2048.
    EXPECT_EQ(static_cast<std::size_t>(holes), second.covered.size());
    EXPECT_EQ(model.masks[0][10u * S + 10u], 0.0f);
    ASSERT_EQ(progress.size(), model.masks.size());
    // Each report gives the share done before its window, so the first is 0 and the last stays
    // under 1. The end is told by the return value.
    EXPECT_EQ(progress[0], 0.0);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
    EXPECT_LT(progress.back(), 1.0);
}

TEST(LamaFillSequential, CancellationKeepsTheWindowsWritten) {
    EnvGuard lanes("DERODEDO_LAMA_LANES", "0");
    Gradient g;
    testing::FakeModel model;
    model.paint = 1.0f;
    Bytes img = g.film.rgba;
    int asked = 0;
    // The answer is yes once and then no, so the fill stops between its first and second window.
    // Unlike a fill cancelled while planning, false here does not mean that the picture is
    // unchanged.
    EXPECT_FALSE(lamaFill(img, nullptr, g.w, g.h, g.film.emptyMask(), g.defect, model,
                          {.shouldContinue = [&] { return ++asked <= 1; }}));
    EXPECT_EQ(model.calls.load(), 1);
    EXPECT_EQ(img[static_cast<std::size_t>(g.defect[0]) * 4], 255);  // the first window stays written
    EXPECT_EQ(img[static_cast<std::size_t>(g.defect.back()) * 4], g.film.rgba[static_cast<std::size_t>(g.defect.back()) * 4]);
}

}  // namespace
}  // namespace derodedo::Inpainter
