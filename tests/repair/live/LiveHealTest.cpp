#include "repair/live/LiveHeal.h"
#include "repair/live/LiveHealDetail.h"

#include "LogCapture.h"
#include "imaging/EnginePixels.h"
#include "repair/core/MaskOps.h"
#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace derodedo::LiveHeal {
namespace {

using testing::Film;

struct EnvGuard {
    const char* key;
    EnvGuard(const char* k, const char* value) : key(k) { setenv(k, value, 1); }
    ~EnvGuard() { unsetenv(key); }
};

// A current image that is either absent (the heal reads the original) or a
// copy of given buffers.
class Source final : public CleanedSource {
public:
    Source() = default;
    Source(Bytes rgba, int w) : rgba_(std::move(rgba)), w_(w) {}
    std::optional<CleanedWindow> cleanedPixels(std::int64_t x0, std::int64_t y0, std::int64_t cw, std::int64_t ch,
                                               bool) const override {
        if (rgba_.empty()) return std::nullopt;
        CleanedWindow win;
        for (std::int64_t y = y0; y < y0 + ch; ++y)
            for (std::int64_t x = x0; x < x0 + cw; ++x)
                for (int c = 0; c < 4; ++c) win.rgba.push_back(rgba_[static_cast<std::size_t>((y * w_ + x) * 4 + c)]);
        return win;
    }

private:
    Bytes rgba_;
    int w_ = 0;
};

// Textured film with a dark speck and the stroke that covers it.
struct Scene {
    Film film = testing::makeFilm(
        400, 300, [](int x, int y) { return 120 + 12 * std::sin(x / 11.0) + 8 * std::cos(y / 7.0); }, 2, 9);
    Film clean = film;
    std::vector<int> stroke;
    Scene() {
        for (int y = 140; y <= 152; ++y)
            for (int x = 190; x <= 204; ++x) {
                if ((x - 197) * (x - 197) + (y - 146) * (y - 146) > 36) continue;
                film.paint(x, y, 30);
                stroke.push_back(film.at(x, y));
            }
    }
    FillResult heal(const CleanedSource& src, bool deep, const Cancel& cancel, const LoopClip* clip = nullptr,
                    const std::vector<std::uint8_t>* user = nullptr, int x0 = 150, int y0 = 100) {
        const Words twin = film.twin();
        const std::optional<UserMarks> marks =
            user ? std::optional(wholeUserMarks(*user, film.w, film.h)) : std::nullopt;
        return fill(
            x0, y0, 100, 90, film.w, film.h, film.rgba, deep ? &twin : nullptr, stroke,
            {.cleaned = &src, .deep = deep, .user = marks ? &*marks : nullptr, .clip = clip, .cancelToken = &cancel});
    }
};

// A heal state over a whole film as its crop, hole and write mask given.
detail::Heal oneSidedHeal(Film& film, const std::vector<std::uint8_t>& strokeMask) {
    detail::Heal heal;
    heal.cw = film.w;
    heal.ch = film.h;
    heal.w = film.w;
    heal.h = film.h;
    heal.len = static_cast<std::size_t>(film.w) * film.h;
    heal.rgba = &film.rgba;
    heal.sourceCrop = film.rgba;
    heal.workingCrop = film.rgba;
    heal.hole = strokeMask;
    heal.writeMask = strokeMask;
    heal.footprint = strokeMask;
    heal.priorFill.assign(heal.len, 0);
    return heal;
}

TEST(HealCancel, RaisedOnceStaysRaised) {
    Cancel c;
    EXPECT_FALSE(c.isSet());
    c.set();
    c.set();
    EXPECT_TRUE(c.isSet());
    EXPECT_TRUE(c.isSet());
}

TEST(LoopClip, ContainsWithARim) {
    LoopClip clip{10, 20, 3, 2, {1, 0, 0, 0, 0, 0}};
    EXPECT_TRUE(clip.contains(10, 20, 0));
    EXPECT_FALSE(clip.contains(9, 20, 0));  // outside the rectangle
    EXPECT_TRUE(clip.contains(9, 20, 1));   // one column left, beside an inside pixel
    EXPECT_FALSE(clip.contains(12, 21, 1)); // reaches only outside flags
    EXPECT_FALSE(clip.contains(12, 21, 0));
}

TEST(LiveHeal, HealsASpeckAndReportsImageIndices) {
    Scene s;
    Cancel cancel;
    const FillResult r = s.heal(Source(), true, cancel);
    ASSERT_EQ(r.kind, FillResult::Kind::patches);
    ASSERT_FALSE(r.patches8.empty());
    ASSERT_EQ(r.patches16.size(), r.patches8.size());
    double err = 0;
    int n = 0;
    for (std::size_t k = 0; k < r.patches8.size(); ++k) {
        const Patch8& p = r.patches8[k];
        EXPECT_EQ(r.patches16[k].index, p.index);
        const int x = p.index % s.film.w, y = p.index / s.film.w;
        EXPECT_TRUE(x >= 150 && x < 250 && y >= 100 && y < 190);
        err += std::fabs(p.g - s.clean.ch(x, y, 1));
        ++n;
    }
    EXPECT_LT(err / n, 10.0);  // the speck was 90 levels dark
    for (int p : s.stroke) {
        const auto it = std::find_if(r.patches8.begin(), r.patches8.end(), [&](const Patch8& q) { return q.index == p; });
        EXPECT_NE(it, r.patches8.end()) << "stroke px " << p << " not written";
    }
    // The same heal again gives the same pixels.
    EXPECT_EQ(s.heal(Source(), true, cancel).patches8, r.patches8);
    // Without depth: no 16-bit list.
    const FillResult flat = s.heal(Source(), false, cancel);
    ASSERT_EQ(flat.kind, FillResult::Kind::patches);
    EXPECT_TRUE(flat.patches16.empty());
}

// The marks of the crop's stretch of the mask heal as the whole mask does
// (erased pixels inside the stroke are restored either way); a stretch that
// misses one pixel of the crop is refused, as a mask shorter than the scan is.
TEST(LiveHeal, TheCropsStretchOfTheMaskHealsAsTheWholeMask) {
    Scene s;
    Cancel cancel;
    std::vector<std::uint8_t> user(static_cast<std::size_t>(s.film.w) * s.film.h, 0);
    for (int p : s.stroke) user[static_cast<std::size_t>(p)] = 1;
    for (int x = 192; x <= 202; ++x) user[static_cast<std::size_t>(s.film.at(x, 146))] = 2;
    const FillResult whole = s.heal(Source(), true, cancel, nullptr, &user);
    ASSERT_EQ(whole.kind, FillResult::Kind::patches);

    const Words twin = s.film.twin();
    const int x0 = 150, y0 = 100, cw = 100, ch = 90;
    auto withStretch = [&](std::int64_t first, std::int64_t end) {
        const UserMarks marks{std::span<const std::uint8_t>(user).subspan(static_cast<std::size_t>(first),
                                                                           static_cast<std::size_t>(end - first)),
                              first};
        const Source source;
        return fill(x0, y0, cw, ch, s.film.w, s.film.h, s.film.rgba, &twin, s.stroke,
                    {.cleaned = &source, .deep = true, .user = &marks, .cancelToken = &cancel});
    };
    const std::int64_t first = static_cast<std::int64_t>(y0) * s.film.w + x0;
    const std::int64_t end = static_cast<std::int64_t>(y0 + ch - 1) * s.film.w + x0 + cw;
    const FillResult stretch = withStretch(first, end);
    ASSERT_EQ(stretch.kind, FillResult::Kind::patches);
    EXPECT_EQ(stretch.patches8, whole.patches8);
    EXPECT_EQ(stretch.patches16, whole.patches16);
    EXPECT_EQ(withStretch(first + 1, end).kind, FillResult::Kind::failed);
    EXPECT_EQ(withStretch(first, end - 1).kind, FillResult::Kind::failed);
    const std::vector<std::uint8_t> shortMask(user.begin(), user.end() - 1);
    EXPECT_EQ(s.heal(Source(), true, cancel, nullptr, &shortMask).kind, FillResult::Kind::failed);
}

TEST(LiveHeal, CancelledBeforeTheFill) {
    Scene s;
    Cancel cancel;
    cancel.set();
    const FillResult r = s.heal(Source(), false, cancel);
    EXPECT_EQ(r.kind, FillResult::Kind::failed);
    EXPECT_TRUE(r.stopped);
}

TEST(LiveHeal, ALoopAroundNothingLeavesNothingInIt) {
    Scene s;
    Cancel cancel;
    LoopClip clip{0, 0, 20, 20, std::vector<std::uint8_t>(400, 1)};  // far from the stroke
    EXPECT_EQ(s.heal(Source(), false, cancel, &clip).kind, FillResult::Kind::nothingInLoop);
}

TEST(LiveHealErased, ASkirtThatReadsAsTheDefectsShoulderIsReclaimed) {
    // Flat film of 100; a painted defect 10 levels darker; beside it two erased
    // pixels inside the hole, 2 and 1 levels darker than the film.
    Film film = testing::flatFilm(80, 80, 100, 0, 1);
    std::vector<std::uint8_t> user(80 * 80, 0);
    Mask hole = film.emptyMask();
    for (int y = 30; y <= 40; ++y)
        for (int x = 30; x <= 40; ++x) {
            hole[static_cast<std::size_t>(film.at(x, y))] = 1;
            if (x < 40) {
                user[static_cast<std::size_t>(film.at(x, y))] = 1;
                film.paint(x, y, 90);
            }
        }
    const int keep = film.at(40, 34), drop = film.at(40, 36);
    user[static_cast<std::size_t>(keep)] = user[static_cast<std::size_t>(drop)] = 2;
    film.paint(40, 34, 98);
    film.paint(40, 36, 99);
    for (bool withReclaim : {true, false}) {
        detail::Heal heal = oneSidedHeal(film, hole);
        const UserMarks marks{user, 0};
        heal.user = &marks;
        heal.refinedHole = hole;
        Reclaim reclaim;
        if (withReclaim) heal.reclaim = &reclaim;
        detail::erasedSkirt(heal);
        EXPECT_EQ(heal.hole[static_cast<std::size_t>(keep)], withReclaim ? 1 : 0);
        EXPECT_EQ(heal.hole[static_cast<std::size_t>(drop)], 0);
        EXPECT_EQ(reclaim.px, withReclaim ? std::vector<int>{keep} : std::vector<int>{});
    }
}

TEST(LiveHeal, AnUnchangedCurrentImageIsNotRewritten) {
    // The current image already holds a clean fill: the heal reads it as the
    // source, and pixels the fill leaves as they were keep their values.
    Scene s;
    Cancel cancel;
    const FillResult r = s.heal(Source(s.clean.rgba, s.film.w), false, cancel);
    ASSERT_EQ(r.kind, FillResult::Kind::patches);
    for (const Patch8& p : r.patches8) {
        const int x = p.index % s.film.w, y = p.index / s.film.w;
        EXPECT_NEAR(p.g, s.clean.ch(x, y, 1), 12) << x << "," << y;
    }
}

// A current image that answers one pixel short of the window asked for.
class ShortSource final : public CleanedSource {
public:
    std::optional<CleanedWindow> cleanedPixels(std::int64_t, std::int64_t, std::int64_t cw, std::int64_t ch,
                                               bool) const override {
        CleanedWindow win;
        win.rgba.assign(static_cast<std::size_t>(cw * ch - 1) * 4, 128);
        return win;
    }
};

// Where the heal reads its pixels shows only in the log: the current image
// when it answers the window, else the original, with a word on a window of
// the wrong size.
TEST(LiveHeal, TheLogSaysWhichPixelsTheHealRead) {
    Scene s;
    Cancel cancel;
    const Source none, current(s.clean.rgba, s.film.w);
    const ShortSource wrongSize;
    struct Case {
        const char* what;
        const CleanedSource& source;
        const char* read;
        bool wrongWindow;
    } cases[] = {
        {"no current image", none, "healcrop: source=original", false},
        {"a current image", current, "healcrop: source=cleaned", false},
        {"a window of the wrong size", wrongSize, "healcrop: source=original", true},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        EXPECT_EQ(s.heal(c.source, false, cancel).kind, FillResult::Kind::patches) << c.what;
        EXPECT_EQ(log.count("healcrop: source="), 1u) << c.what << "\n" << log.text();
        EXPECT_TRUE(log.contains(c.read)) << c.what << "\n" << log.text();
        EXPECT_EQ(log.count("healcrop: the current image answered "), c.wrongWindow ? 1u : 0u)
            << c.what << "\n" << log.text();
    }
}

TEST(LiveHealFeather, PeeledWeights) {
    // F = 2: a band 3 wide weighs 1/3, 2/3, 1/3 across; 5 wide 1/3, 2/3, 1, 2/3, 1/3.
    for (auto [rows, expected] : {std::pair{3, std::vector<int>{1, 2, 1}}, std::pair{5, std::vector<int>{1, 2, 3, 2, 1}}}) {
        const int cw = 20, ch = 12;
        Mask band(static_cast<std::size_t>(cw) * ch, 0);
        for (int y = 2; y < 2 + rows; ++y)
            for (int x = 0; x < cw; ++x) band[static_cast<std::size_t>(y) * cw + x] = 1;
        const auto dist = detail::featherDistances(band, cw, ch, 2);
        for (int r = 0; r < rows; ++r) EXPECT_EQ(dist[static_cast<std::size_t>(2 + r) * cw + 10], expected[static_cast<std::size_t>(r)]) << rows;
        EXPECT_EQ(dist[static_cast<std::size_t>(3) * cw + 0], 1);  // the crop's border is the outermost ring
    }
}

TEST(SameSideRule, FarSideContextIsReplacedFromTheStrokesOwnSide) {
    Film film = testing::makeFilm(160, 120, [](int x, int) { return x < 90 ? 60.0 : 190.0; }, 2, 4);
    Mask stroke(static_cast<std::size_t>(160) * 120, 0);
    for (int y = 30; y <= 90; ++y)
        for (int x = 70; x <= 72; ++x) stroke[static_cast<std::size_t>(film.at(x, y))] = 1;
    detail::Heal heal = oneSidedHeal(film, stroke);
    ASSERT_TRUE(detail::sameSide(heal));
    const std::size_t nearFar = static_cast<std::size_t>(film.at(100, 60)) * 4 + 1;
    EXPECT_LT(heal.workingCrop[nearFar], 80);                     // bright context near the stroke now reads dark
    EXPECT_EQ(heal.workingCrop[static_cast<std::size_t>(film.at(150, 60)) * 4 + 1],
              film.rgba[static_cast<std::size_t>(film.at(150, 60)) * 4 + 1]);  // beyond 48 px: untouched
    // The same donors, the same replacement.
    detail::Heal again = oneSidedHeal(film, stroke);
    ASSERT_TRUE(detail::sameSide(again));
    EXPECT_EQ(again.workingCrop, heal.workingCrop);

    // A flat crop is not one-sided: the context stays as it was.
    Film flat = testing::flatFilm(160, 120, 100, 2, 5);
    detail::Heal level = oneSidedHeal(flat, stroke);
    ASSERT_TRUE(detail::sameSide(level));
    EXPECT_EQ(level.workingCrop, flat.rgba);
}

// ---- Frame-edge tests -------------------------------------------------------------------------

TEST(RayToBorder, DegenerateAndDistantCasesReadNoPixels) {
    const Bytes none;  // no pixels needed for these answers
    EXPECT_EQ(rayToBorderIsSide(none, 1000, 800, {.x = 10, .y = 10, .dx = 0, .dy = 0, .side = 10, .bar = 5}).why, "no direction");
    EXPECT_EQ(rayToBorderIsSide(none, 1000, 800, {.x = 1200, .y = 10, .dx = 1, .side = 10, .bar = 5}).why, "outside the scan");
    const RayAnswer far = rayToBorderIsSide(none, 1000, 800, {.x = 749, .y = 400, .dx = 1, .side = 10, .bar = 5});
    EXPECT_FALSE(far.ok);
    EXPECT_EQ(far.why, "250 px to the scan's edge (limit 200)");
    const RayAnswer edge = rayToBorderIsSide(none, 1000, 800, {.x = 997, .y = 400, .dx = 1, .side = 10, .bar = 5});
    EXPECT_TRUE(edge.ok);
    EXPECT_EQ(edge.why, "at the scan's edge");
}

TEST(RayToBorder, ShareOfRebateSamples) {
    // A walk left from x = 22 samples x = 19, 17, … 1 (10 samples).
    for (auto [picture, ok, why] : {std::tuple{1, true, "90"}, std::tuple{2, false, "80"}}) {
        Film film = testing::flatFilm(200, 20, 10, 0, 1);
        for (int k = 0; k < picture; ++k)
            for (int y = 9; y <= 11; ++y) film.paint(19 - 2 * k, y, 200);  // spoils the sample at 19 − 2k only
        const RayAnswer a = rayToBorderIsSide(film.rgba, 200, 20, {.x = 22, .y = 10, .dx = -1, .side = 10, .bar = 5});
        EXPECT_EQ(a.ok, ok);
        EXPECT_EQ(a.why, std::string(why) + "% of the way to the scan's edge is rebate");
    }
}

TEST(PictureHull, MarksStrokePixelsOnThePictureSideOnly) {
    const int cw = 120, ch = 100;
    const std::size_t len = static_cast<std::size_t>(cw) * ch;
    std::vector<float> smooth(len);
    for (std::size_t i = 0; i < len; ++i) smooth[i] = static_cast<int>(i % cw) < 60 ? 10.0f : 150.0f;
    Mask stroke(len, 0), hole(len, 0), into(len, 0);
    for (int x = 50; x < 70; ++x) stroke[static_cast<std::size_t>(50) * cw + x] = 1;
    const int n = pictureHullMark(into, stroke, hole, smooth, 10, 5, cw, ch);
    EXPECT_EQ(n, 10);
    EXPECT_FALSE(into[static_cast<std::size_t>(50) * cw + 55]);
    EXPECT_TRUE(into[static_cast<std::size_t>(50) * cw + 65]);
    Mask empty(len, 0);
    EXPECT_EQ(pictureHullMark(into, empty, hole, smooth, 10, 5, cw, ch), 0);
}

// ---- Rebate edge model ----------------------------------------------------------------------------

// A scan whose left part is flat rebate (level 10) and whose picture begins
// along a slightly tilted edge near x = 40, with a soft ramp into it.
struct FrameEdge {
    int w = 240, h = 200;
    Film film;
    Mask hole, stroke;
    explicit FrameEdge(double rebateGrain) {
        film = testing::makeFilm(
            w, h,
            [](int x, int y) {
                const double d = x - (40 + 0.04 * y);
                const double ramp = std::clamp((d + 5) / 10, 0.0, 1.0);
                return 10 + ramp * 140;
            },
            0, 3);
        Inpainter::SeededRNG rng(8);
        auto noise = [&] { return (static_cast<double>(rng.next() >> 11) / 9007199254740992.0 - 0.5) * 2; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = x - (40 + 0.04 * y);
                const double g = d > 5 ? 4 * noise() : rebateGrain * noise();
                for (int c = 0; c < 3; ++c) {
                    auto& v = film.ch(x, y, c);
                    v = static_cast<std::uint8_t>(std::clamp(v + g, 0.0, 255.0));
                }
            }
        hole = stroke = film.emptyMask();
        for (int y = 70; y <= 130; ++y)
            for (int x = 18; x <= 21; ++x) {
                stroke[static_cast<std::size_t>(film.at(x, y))] = hole[static_cast<std::size_t>(film.at(x, y))] = 1;
                film.paint(x, y, 90);  // a scratch on the rebate
            }
    }
};

TEST(RebateModel, RebuildsAStrokeOnTheRebateFromOneEdgeLine) {
    FrameEdge e(0.0);
    const auto model = rebateModel(e.film.rgba, nullptr, e.hole, e.stroke, 10, 5, e.w, e.h,
                                   FullScan{&e.film.rgba, e.w, e.h, 0, 0}, std::nullopt);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->lines.size(), 1u);
    EXPECT_EQ(model->summary.rfind("1 edge line(s) [", 0), 0u) << model->summary;
    EXPECT_EQ(model->summary.find("corner"), std::string::npos);
    EXPECT_GT(model->dist[static_cast<std::size_t>(e.film.at(150, 100))], 0.0);  // picture side positive
    EXPECT_LT(model->dist[static_cast<std::size_t>(e.film.at(5, 100))], 0.0);
    for (int y = 70; y <= 130; ++y)
        for (int x = 18; x <= 21; ++x) {
            const std::size_t i = static_cast<std::size_t>(e.film.at(x, y));
            EXPECT_TRUE(model->synth[i]);
            EXPECT_NEAR(model->out8[i * 4 + 1], 10, 3) << x << "," << y;
        }
    // Identical input, identical lines.
    const auto again = rebateModel(e.film.rgba, nullptr, e.hole, e.stroke, 10, 5, e.w, e.h,
                                   FullScan{&e.film.rgba, e.w, e.h, 0, 0}, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lines, model->lines);
    // Given the lines, it needs no edge points of its own.
    const auto fixed = rebateModel(e.film.rgba, nullptr, e.hole, e.stroke, 10, 5, e.w, e.h, std::nullopt, model->lines);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->out8, model->out8);
}

TEST(RebateModel, GrainOnTheSideMeansPictureNotRebate) {
    FrameEdge e(6.0);
    EXPECT_FALSE(rebateModel(e.film.rgba, nullptr, e.hole, e.stroke, 10, 8, e.w, e.h,
                             FullScan{&e.film.rgba, e.w, e.h, 0, 0}, std::nullopt));
}


// The boundary smoothing's running sums against summing every window afresh,
// twice over as the boundary test uses it: the same floats to the bit.
std::vector<float> boxMean13PerWindow(const std::vector<float>& in, int cw, int ch) {
    std::vector<float> mid(in.size()), out(in.size());
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            double sum = 0;
            const int a = std::max(x - 6, 0), b = std::min(x + 6, cw - 1);
            for (int k = a; k <= b; ++k) sum += in[static_cast<std::size_t>(y * cw + k)];
            mid[static_cast<std::size_t>(y * cw + x)] = static_cast<float>(sum / (b - a + 1));
        }
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            double sum = 0;
            const int a = std::max(y - 6, 0), b = std::min(y + 6, ch - 1);
            for (int k = a; k <= b; ++k) sum += mid[static_cast<std::size_t>(k * cw + x)];
            out[static_cast<std::size_t>(y * cw + x)] = static_cast<float>(sum / (b - a + 1));
        }
    return out;
}

TEST(LiveHealCount, CountsEveryNonzeroByteWhateverTheLengthAndValue) {
    // Lengths around whole words, values beyond 1 (erased marks are 2) and
    // bytes with the top bit set.
    std::uint32_t seed = 99;
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 1000u}) {
        Mask m(len);
        for (auto& v : m) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t r = seed >> 24;
            v = static_cast<std::uint8_t>(r < 128 ? 0 : r < 200 ? 1 : r < 230 ? 2 : r);
        }
        if (len == 64) std::fill(m.begin(), m.end(), std::uint8_t{255});
        const auto expected = std::count_if(m.begin(), m.end(), [](std::uint8_t v) { return v != 0; });
        EXPECT_EQ(detail::count(m), expected) << len;
    }
}

TEST(LiveHealEdgeContext, RunningMeansEqualFreshWindows) {
    struct Case {
        int cw, ch;
        int kind;  // 0 noise over the whole range, 1 sparse dark dots on black, 2 film-like drift and grain
    };
    // The last is large enough to be summed in bands, its last ones short.
    const Case cases[] = {{1, 1, 0}, {5, 3, 0}, {13, 13, 0}, {14, 29, 0}, {97, 61, 0},
                          {64, 48, 1}, {7, 40, 1}, {120, 90, 2}, {257, 33, 2}, {301, 131, 2}};
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Case& c : cases) {
        const std::size_t len = static_cast<std::size_t>(c.cw) * c.ch;
        std::vector<float> lum(len);
        for (std::size_t i = 0; i < len; ++i) {
            int r, g, b;
            if (c.kind == 0) {
                r = next() % 256, g = next() % 256, b = next() % 256;
            } else if (c.kind == 1) {
                r = g = b = 0;
                if (next() % 50 == 0) r = 1;
            } else {
                const double v = 110 + 40 * std::sin(static_cast<double>(i % c.cw) / 30.0) + static_cast<double>(next() % 13) - 6;
                r = static_cast<int>(v) + 3, g = static_cast<int>(v), b = static_cast<int>(v) - 4;
            }
            lum[i] = (static_cast<float>(r) + g + b) / 3.0f;
        }
        std::vector<float> once, twice, mid;
        std::vector<double> column;
        detail::boxMean13(lum, once, mid, column, c.cw, c.ch);
        detail::boxMean13(once, twice, mid, column, c.cw, c.ch);
        const std::vector<float> expected = boxMean13PerWindow(boxMean13PerWindow(lum, c.cw, c.ch), c.cw, c.ch);
        ASSERT_EQ(twice.size(), expected.size());
        EXPECT_EQ(std::memcmp(twice.data(), expected.data(), len * sizeof(float)), 0) << c.cw << "x" << c.ch << " kind " << c.kind;
    }
}

// ---- Soft film ----------------------------------------------------------------------------------

// An out-of-focus stretch of film: a smooth 16-bit gradient with faint grain
// (well under a level), a tangle of dark hairs across it and the brush
// stroke over them, far larger than a small hand stroke. The smooth picture
// is known, so what a heal adds to it can be read.
struct SoftFilm {
    static constexpr int w = 260, h = 200;
    static double base(int x, int y) { return 120 + 0.25 * x + 8 * std::sin(y / 37.0); }
    Bytes rgba;
    Words rgba16;
    std::vector<int> stroke;
    SoftFilm() {
        const std::size_t n = static_cast<std::size_t>(w) * h;
        rgba.assign(n * 4, 255);
        rgba16.assign(n * 4, 65535);
        Inpainter::SeededRNG rng(17);
        auto normal = [&] {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += static_cast<double>(rng.next() >> 11) / 9007199254740992.0;
            return (s - 2.0) * std::sqrt(3.0);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The hairs: four crossing curves 3 px wide, 45 levels dark at
                // their core, one tangle.
                const double d = std::min({std::fabs(y - (100 + 18 * std::sin((x - 40) / 45.0))),
                                           std::fabs(y - (60 + 0.6 * x)), std::fabs(y - (170 - 0.5 * x)),
                                           std::fabs(y - (120 + 10 * std::cos(x / 20.0)))});
                const bool across = x >= 50 && x <= 210;
                const double v = base(x, y) + 0.35 * normal() - (across ? 45 * std::clamp(1.6 - d, 0.0, 1.0) : 0.0);
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                for (int c = 0; c < 3; ++c) {
                    const double tint = c == 0 ? 2 : c == 2 ? -3 : 0;
                    rgba16[i * 4 + c] = static_cast<std::uint16_t>(std::clamp(std::round((v + tint) * 257), 0.0, 65535.0));
                    rgba[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::round(v + tint), 0.0, 255.0));
                }
                if (across && d <= 4.0) stroke.push_back(static_cast<int>(i));
            }
    }
};

// What a heal left in the stroke, against the known smooth picture, in the
// 8-bit picture: the healed pixels' spread, their mean offset, and the
// step across the stroke's rim against the film's own pixel-to-pixel step.
struct SoftReading {
    double fillSpread = 0, fillMean = 0, filmSpread = 0, seam = 0;
};

SoftReading readSoft(const Bytes& healed, const Mask& written) {
    const int w = SoftFilm::w, h = SoftFilm::h;
    auto residual = [&](std::size_t i) {
        return healed[i * 4 + 1] - SoftFilm::base(static_cast<int>(i % w), static_cast<int>(i / w));
    };
    const Mask near = Inpainter::dilate(written, w, h, 12), inner = Inpainter::dilate(written, w, h, 4);
    auto film = [&](std::size_t i) { return near[i] && !inner[i]; };
    double fillSq = 0, fillSum = 0, filmSq = 0, filmSum = 0, rim = 0, step = 0;
    long long nFill = 0, nFilm = 0, nRim = 0, nStep = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 40; x < 220; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x, below = i + w;
            const double r = residual(i);
            if (written[i]) {
                fillSq += r * r;
                fillSum += r;
                ++nFill;
            } else if (film(i)) {
                filmSq += r * r;
                filmSum += r;
                ++nFilm;
            }
            // Vertical pairs: the hair runs across the columns.
            const double d = residual(below) - r;
            if (written[i] != written[below]) {
                rim += d * d;
                ++nRim;
            } else if (film(i) && film(below)) {
                step += d * d;
                ++nStep;
            }
        }
    SoftReading out;
    if (nFill < 500 || nFilm < 500 || nRim < 100 || nStep < 100) return out;
    out.fillMean = fillSum / static_cast<double>(nFill);
    out.fillSpread = std::sqrt(fillSq / static_cast<double>(nFill) - out.fillMean * out.fillMean);
    const double filmMean = filmSum / static_cast<double>(nFilm);
    out.filmSpread = std::sqrt(filmSq / static_cast<double>(nFilm) - filmMean * filmMean);
    out.seam = std::sqrt((rim / static_cast<double>(nRim)) / (step / static_cast<double>(nStep)));
    return out;
}

// A large stroke over hairs on soft film, healed live, and the same stroke
// repaired later as brushed marks: neither leaves more grain than the film
// has, a tone off the film's, or a step at the stroke's rim.
TEST(LiveHealSoftFilm, AStrokeLeavesNoMoreGrainThanTheFilmAndNoStepLiveOrRepaired) {
    const SoftFilm s;
    Cancel cancel;
    const Source none;
    const FillResult r = fill(0, 0, SoftFilm::w, SoftFilm::h, SoftFilm::w, SoftFilm::h, s.rgba, &s.rgba16, s.stroke,
                              {.cleaned = &none, .deep = true, .cancelToken = &cancel});
    ASSERT_EQ(r.kind, FillResult::Kind::patches);
    Bytes live = s.rgba;
    Mask written(static_cast<std::size_t>(SoftFilm::w) * SoftFilm::h, 0);
    for (const Patch8& p : r.patches8) {
        live[static_cast<std::size_t>(p.index) * 4 + 1] = p.g;
        written[static_cast<std::size_t>(p.index)] = 1;
    }
    const auto repaired = Inpainter::inpaint(s.rgba, &s.rgba16, SoftFilm::w, SoftFilm::h, written, {.brushMask = &written});
    ASSERT_TRUE(repaired);
    for (const auto& [what, picture] : {std::pair<const char*, const Bytes*>{"live", &live}, {"brushed", &repaired->rgba}}) {
        const SoftReading q = readSoft(*picture, written);
        ASSERT_GT(q.filmSpread, 0) << what;
        EXPECT_LE(q.fillSpread, q.filmSpread) << what;
        EXPECT_LT(std::fabs(q.fillMean), 0.5) << what;
        EXPECT_LE(q.seam, 1.15) << what;
    }
}

// ---- A hand stroke on a speck beside picture ----------------------------------------------

// Sky with grain, a speck on it, picture painted beside it, and a round hand
// stroke: what a heal of the stroke writes, by image index.
struct HandScene {
    Film film = testing::flatFilm(300, 200, 170, 2, 21);
    Film before = film;
    std::vector<int> stroke;
    void speck(int cx, int cy, int r, double grey) {
        Mask none = film.emptyMask();
        testing::disc(film, none, cx, cy, r, grey);
    }
    void brush(int cx, int cy, int r) {
        before = film;
        Mask m = film.emptyMask();
        testing::disc(film, m, cx, cy, r);
        for (std::size_t i = 0; i < m.size(); ++i)
            if (m[i]) stroke.push_back(static_cast<int>(i));
    }
    // The marks a lasso found (rather than a brush's round stroke).
    void found(const Mask& m) {
        before = film;
        for (std::size_t i = 0; i < m.size(); ++i)
            if (m[i]) stroke.push_back(static_cast<int>(i));
    }
    // A lasso's round loop of the given radius about the centre of a 41 px
    // square whose corner is (x0, y0).
    static LoopClip loop(int x0, int y0, double radius) {
        LoopClip clip{x0, y0, 41, 41, std::vector<std::uint8_t>(41 * 41, 0)};
        for (int y = 0; y < clip.ch; ++y)
            for (int x = 0; x < clip.cw; ++x)
                clip.inside[static_cast<std::size_t>(y * clip.cw + x)] = std::hypot(x - 20.0, y - 20.0) <= radius;
        return clip;
    }
    std::unordered_map<int, Patch8> heal(bool traceConnected, const LoopClip* clip = nullptr) {
        Cancel cancel;
        const Source none;
        const FillResult r =
            fill(70, 20, 160, 160, film.w, film.h, film.rgba, nullptr, stroke,
                 {.cleaned = &none, .traceConnected = traceConnected, .clip = clip, .cancelToken = &cancel});
        std::unordered_map<int, Patch8> out;
        if (r.kind == FillResult::Kind::patches)
            for (const Patch8& p : r.patches8) out.emplace(p.index, p);
        return out;
    }
    bool changed(const std::unordered_map<int, Patch8>& written, int x, int y) const {
        const auto it = written.find(film.at(x, y));
        if (it == written.end()) return false;
        const std::size_t k = static_cast<std::size_t>(film.at(x, y)) * 4;
        return it->second.r != before.rgba[k] || it->second.g != before.rgba[k + 1] || it->second.b != before.rgba[k + 2];
    }
};

// A heal stroke on a black speck that sits on a thin blade traces the
// speck, not the blade: the blade above and below the stroke is not the
// defect, however it stands out from the sky.
TEST(LiveHealExtension, AHealStrokeFollowsTheSpeckNotTheBladeItSitsOn) {
    HandScene s;
    for (int y = 0; y < s.film.h; ++y)
        for (int x = 142; x <= 144; ++x) s.film.paint(x, y, 115);
    s.speck(143, 100, 4, 20);
    s.brush(143, 100, 6);
    testing::LogCapture log;
    const auto written = s.heal(true);
    ASSERT_FALSE(written.empty()) << log.text();
    for (const auto& [index, p] : written) {
        const int x = index % s.film.w, y = index / s.film.w;
        EXPECT_LE(std::hypot(x - 143.0, y - 100.0), 10.0) << "wrote " << x << "," << y << "\n" << log.text();
    }
    for (int y = 100 - 4; y <= 100 + 4; ++y) EXPECT_TRUE(s.changed(written, 143, y)) << "speck left at y " << y;
    // Under the stroke but clear of the speck, the blade is picture.
    for (int y : {92, 108}) EXPECT_FALSE(s.changed(written, 143, y)) << "blade at y " << y << "\n" << log.text();
}

// A brush over part of a blot heals the whole blot: the rest of it is the
// same defect, and a fill of the painted part alone leaves a dark remnant.
TEST(LiveHealGrowth, ABrushOverPartOfABlotHealsAllOfIt) {
    HandScene s;
    s.speck(150, 100, 7, 40);
    s.brush(145, 100, 4);
    testing::LogCapture log;
    const auto written = s.heal(false);
    for (int y = 93; y <= 107; ++y)
        for (int x = 143; x <= 157; ++x) {
            if (std::hypot(x - 150.0, y - 100.0) > 7) continue;
            const auto it = written.find(s.film.at(x, y));
            ASSERT_NE(it, written.end()) << "blot px " << x << "," << y << " not healed\n" << log.text();
            EXPECT_NEAR(it->second.g, 170, 30) << x << "," << y;
        }
}

// A brush over a speck beside a blade, reaching a little onto the blade:
// the blade's pixels are picture, not defect, and stay as they are, and the
// speck is filled from the sky.
TEST(LiveHealSameSide, ABrushOverASpeckBesideABladeLeavesTheBladeWhole) {
    HandScene s;
    for (int y = 0; y < s.film.h; ++y)
        for (int x = 150; x < 180; ++x) s.film.paint(x, y, 100);
    s.speck(142, 100, 4, 120);
    s.brush(144, 100, 8);
    testing::LogCapture log;
    const auto written = s.heal(false);
    ASSERT_FALSE(written.empty()) << log.text();
    for (int y = 85; y <= 115; ++y)
        for (int x = 150; x < 160; ++x) EXPECT_FALSE(s.changed(written, x, y)) << "blade px " << x << "," << y << "\n" << log.text();
    for (int y = 97; y <= 103; ++y)
        for (int x = 139; x <= 145; ++x) {
            const auto it = written.find(s.film.at(x, y));
            ASSERT_NE(it, written.end()) << x << "," << y;
            EXPECT_NEAR(it->second.g, 170, 20) << x << "," << y << "\n" << log.text();
        }
}

// A lasso's loop round a black blot at a stalk's edge: the speck the loop
// found is the defect, all of it, however dark the stalk beside it is. The
// far-side rule that leaves a brush's reach onto picture as picture does not
// take the found blot for picture, so the loop's heal removes it as a
// whole-image repair of the same marks does.
TEST(LiveHealSameSide, ALoopsFoundBlotAtAStalksEdgeIsHealedWhole) {
    HandScene s;
    for (int y = 0; y < s.film.h; ++y)
        for (int x = 150; x < 180; ++x) s.film.paint(x, y, 100);
    s.speck(149, 100, 5, 40);
    Mask blot = s.film.emptyMask();
    testing::disc(s.film, blot, 149, 100, 5);
    s.found(blot);
    const LoopClip clip = HandScene::loop(129, 80, 16);
    testing::LogCapture log;
    const auto written = s.heal(false, &clip);
    ASSERT_FALSE(written.empty()) << log.text();
    for (int p : s.stroke) {
        const auto it = written.find(p);
        ASSERT_NE(it, written.end()) << "blot px " << p % s.film.w << "," << p / s.film.w << " left\n" << log.text();
        EXPECT_GT(it->second.g, 80) << "blot px " << p % s.film.w << "," << p / s.film.w << " still dark\n" << log.text();
    }
}

// A lasso's speck is what the finder found, the faint tail of a blot as much
// as its black core: the heal takes all of it, not only what stands out from
// the stalk beside it as a brush's defect must.
TEST(LiveHealSameSide, ALoopsFoundSpeckIsHealedWithItsFaintTail) {
    HandScene s;
    for (int y = 0; y < s.film.h; ++y)
        for (int x = 153; x < 183; ++x) s.film.paint(x, y, 80);
    s.speck(140, 100, 4, 20);
    for (int y = 99; y <= 101; ++y)
        for (int x = 145; x <= 152; ++x) s.film.paint(x, y, 150);
    Mask found = s.film.emptyMask();
    testing::disc(s.film, found, 140, 100, 4);
    testing::rect(s.film, found, 145, 99, 152, 101);
    s.found(found);
    const LoopClip clip = HandScene::loop(120, 80, 18);
    testing::LogCapture log;
    const auto written = s.heal(false, &clip);
    ASSERT_FALSE(written.empty()) << log.text();
    for (int p : s.stroke) {
        const auto it = written.find(p);
        ASSERT_NE(it, written.end()) << "found px " << p % s.film.w << "," << p / s.film.w << " left\n" << log.text();
        EXPECT_NEAR(it->second.g, 170, 25) << "found px " << p % s.film.w << "," << p / s.film.w << "\n" << log.text();
    }
}

// ---- A stroke over a blot that picture runs through ----------------------------------------

// A blot on picture that runs on through the brush's footprint: the lips of
// a face round a black blot on the lower one, beside the dark line of the
// mouth, or a thin bright blade of grass through a dark blot. A stroke of
// the default 12-px brush over the blot, or the Heal tool's marks on it
// (traced), heal the blot; the picture the stroke only touches is no defect
// and stays as it was.
struct ThroughScene {
    const char* what;
    std::function<double(int, int)> picture;  // the clean picture's grey
    int cx, cy, r;                            // the blot
    int x0, y0, x1, y1;                       // the brush stroke's path
    // Picture that runs through the stroke: the pixels that must stay.
    std::function<bool(int, int)> keep;
    // Picture beside the blot that the Heal tool's loose look marks with it.
    std::function<bool(int, int)> looseLook = [](int, int) { return false; };
    // How far past the blot's edge the heal may write: its rim of 3 px, a
    // little more on the diagonals where that rim is square and round the
    // tips of a mark's pixel disc.
    int margin = 3;
    // Healed with the brush too, not only with the Heal tool's marks.
    bool brushed = true;
};

// The heal's crop before and after, side by side, as a PPM picture to look at.
void saveBeforeAfter(const std::string& dir, const std::string& what, const HandScene& s,
                     const std::unordered_map<int, Patch8>& written) {
    const int x0 = 70, y0 = 20, side = 160;
    std::string name = what;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    std::FILE* f = std::fopen((dir + "/" + name + ".ppm").c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6 %d %d 255\n", 2 * side + 4, side);
    for (int y = y0; y < y0 + side; ++y)
        for (int half = 0; half < 2; ++half) {
            for (int x = x0; x < x0 + side; ++x) {
                const std::size_t k = static_cast<std::size_t>(s.film.at(x, y)) * 4;
                std::uint8_t px[3] = {s.before.rgba[k], s.before.rgba[k + 1], s.before.rgba[k + 2]};
                if (half == 1)
                    if (const auto it = written.find(s.film.at(x, y)); it != written.end())
                        px[0] = it->second.r, px[1] = it->second.g, px[2] = it->second.b;
                std::fwrite(px, 1, 3, f);
            }
            if (half == 0) {
                const std::uint8_t gap[12] = {255, 0, 255, 255, 0, 255, 255, 0, 255, 255, 0, 255};
                std::fwrite(gap, 1, 12, f);
            }
        }
    std::fclose(f);
}

// A blot on a lip, at a lip's soft edge, on grass beside a blade and on an
// iris at the pupil's edge: the heal takes the blot and keeps the picture it
// only touches (the lips and the mouth's line, the lip's edge, the blade,
// the pupil, the iris and the catch light), also where the Heal tool's
// loose look marked some of the pupil.
TEST(LiveHealBrush, AStrokeOverABlotKeepsThePictureItOnlyTouches) {
    const auto lips = [](int x, int y) {
        const double lip = x >= 110 && x <= 190 ? 1.0 : 0.0;
        if (lip && y >= 88 && y <= 97) return 112.0;   // upper lip
        if (lip && y >= 98 && y <= 100) return 52.0;   // the mouth's line
        if (lip && y >= 101 && y <= 114) return 118.0; // lower lip
        return 176.0;                                   // skin
    };
    const auto grass = [](int x, int y) {
        const double d = std::fabs(x - 150 - 0.2 * (y - 100));
        return d <= 1.2 ? 196.0 : 64.0 + 6 * std::sin(y / 9.0);
    };
    // An eye: skin, the white, lashes along the upper lid, a brown iris, a
    // dark pupil and a catch light; the blot sits on the iris at the pupil's
    // edge, as dark as nothing else there.
    const auto eye = [](int x, int y) {
        const double d = std::hypot(x - 150, y - 100);
        if (std::hypot(x - 146, y - 96) <= 2) return 235.0;  // the catch light
        if (d <= 7) return 42.0;                               // the pupil
        if (d <= 14) return 88.0 + 10 * std::sin(3 * std::atan2(y - 100.0, x - 150.0));  // the iris
        const double lid = 1 - (x - 150) * (x - 150) / 1600.0;
        if (lid <= 0) return 150.0;
        const double top = 100 - 16 * std::sqrt(lid), bottom = 100 + 13 * std::sqrt(lid);
        if (y < top && y > top - 7 && (x + y) % 4 < 2) return 35.0;  // lashes
        return y >= top && y <= bottom ? 185.0 : 150.0;
    };
    // A lip whose edge against the skin is soft: no pixel steps past the
    // grain to the next, yet the edge is picture.
    const auto softLip = [](int, int y) { return 186.0 - 38 * std::clamp((y - 92) / 8.0, 0.0, 1.0); };
    const ThroughScene scenes[] = {
        {"lips", lips, 150, 108, 6, 145, 108, 156, 108,
         [](int x, int y) { return x >= 110 && x <= 190 && y >= 88 && y <= 114; }},
        {"soft lip edge", softLip, 150, 96, 6, 144, 96, 156, 96, [](int, int y) { return y >= 90 && y <= 102; }},
        {"blade", grass, 150, 100, 15, 150, 80, 150, 120,
         [](int x, int y) { return std::fabs(x - 150 - 0.2 * (y - 100)) <= 1.2; }},
        {"eye", eye, 141, 106, 5, 137, 106, 145, 106, [](int x, int y) { return std::hypot(x - 150, y - 100) <= 14; },
         [](int x, int y) { return std::hypot(x - 147, y - 103) <= 3; }, 6, false},
    };
    for (const ThroughScene& sc : scenes)
        for (const bool traced : {false, true}) {
            if (!traced && !sc.brushed) continue;
            const std::string what = std::string(sc.what) + (traced ? ", Heal tool's marks" : ", brush");
            HandScene s;
            s.film = testing::makeFilm(300, 200, sc.picture, 2, 31);
            s.speck(sc.cx, sc.cy, sc.r, 22);
            s.before = s.film;
            Mask m = s.film.emptyMask();
            if (traced) {
                testing::disc(s.film, m, sc.cx, sc.cy, sc.r);
                for (int y = 0; y < s.film.h; ++y)
                    for (int x = 0; x < s.film.w; ++x)
                        if (sc.looseLook(x, y)) m[static_cast<std::size_t>(s.film.at(x, y))] = 1;
            } else {
                for (int k = 0; k <= 8; ++k)
                    testing::disc(s.film, m, sc.x0 + (sc.x1 - sc.x0) * k / 8, sc.y0 + (sc.y1 - sc.y0) * k / 8, 12);
            }
            for (std::size_t i = 0; i < m.size(); ++i)
                if (m[i]) s.stroke.push_back(static_cast<int>(i));
            testing::LogCapture log;
            const auto written = s.heal(traced);
            ASSERT_FALSE(written.empty()) << what << "\n" << log.text();
            int left = 0, blot = 0, taken = 0, kept = 0;
            for (int y = 0; y < s.film.h; ++y)
                for (int x = 0; x < s.film.w; ++x) {
                    const double d = std::hypot(x - sc.cx, y - sc.cy);
                    if (d <= sc.r - 1) {
                        ++blot;
                        const auto it = written.find(s.film.at(x, y));
                        if (it == written.end() || it->second.g < 40) ++left;
                    } else if (d > sc.r + sc.margin && d < sc.r + 20 && sc.keep(x, y)) {
                        ++kept;
                        if (s.changed(written, x, y)) ++taken;
                    }
                }
            if (const char* dir = std::getenv("DERODEDO_TEST_FIGURES")) saveBeforeAfter(dir, what, s, written);
            EXPECT_EQ(left, 0) << what << ": " << left << " of " << blot << " blot px left dark\n" << log.text();
            ASSERT_GT(kept, 20) << what;
            EXPECT_EQ(taken, 0) << what << ": " << taken << " of " << kept << " px of picture round the blot rewritten\n"
                                << log.text();
        }
}

}  // namespace
}  // namespace derodedo::LiveHeal
