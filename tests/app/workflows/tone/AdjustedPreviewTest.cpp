// The adjusted preview on real scans, on the hand-turned loop: the throttle,
// the three paths, the clipping view and a stale render after a switch.

#include "SessionFixture.h"

#include "app/workflows/tone/AdjustedPreviewFacet.h"
#include "tone/Adjustments.h"

#include <algorithm>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

class AdjustedPreviewTest : public SessionTest {};

TEST_F(AdjustedPreviewTest, TenCallsInTheWindowGiveOneTrailingRun) {
    launch();
    openAndSelect({writeScan("a.tif")});
    s->current()->adjust.shadows = 20;  // the processor path: an 80 ms window
    loop.advance(1);
    const double t0 = loop.now();
    s->scheduleAdjustedRefresh("test", 1);
    EXPECT_EQ(s->adjustThrottle.lastStart(), t0);
    for (int i = 0; i < 10; ++i) {
        loop.advance(0.005);
        s->scheduleAdjustedRefresh("test", 2);
    }
    EXPECT_EQ(s->adjustThrottle.lastStart(), t0);
    loop.advance(0.1);
    EXPECT_NEAR(s->adjustThrottle.lastStart(), t0 + 0.005 + 0.085, 1e-9);
    loop.advance(1);
    EXPECT_NEAR(s->adjustThrottle.lastStart(), t0 + 0.005 + 0.085, 1e-9);
}

TEST_F(AdjustedPreviewTest, EachPathPublishesWhatItOwes) {
    launch();
    openAndSelect({writeScan("a.tif")});
    auto d = s->current();
    // Identity: the plain source and its scopes.
    loop.advance(1);
    s->scheduleAdjustedRefresh("test", 1);
    ASSERT_TRUE(pump([&] { return s->histogram.get().has_value(); }));
    EXPECT_FALSE(s->adjustedBase.get());
    EXPECT_FALSE(s->toneCube.get());

    // A point-wise state on an sRGB scan that fits: the cube.
    d->adjust.exposure = 0.5f;
    EXPECT_TRUE(s->gpuToneApplies(*d));
    loop.advance(1);
    s->histogram = std::nullopt;
    s->scheduleAdjustedRefresh("test", 2);
    ASSERT_TRUE(pump([&] { return s->toneCube.get() && s->histogram.get(); }));
    EXPECT_EQ(s->toneCube.get()->size, 48);
    ASSERT_TRUE(s->toneCube.get()->data);
    EXPECT_EQ(s->toneCube.get()->data->size(), 48u * 48 * 48 * 4);
    EXPECT_EQ(s->toneCube.get()->tick, s->toneCubeTick);
    EXPECT_FALSE(s->adjustedBase.get());
    EXPECT_TRUE(log.contains("adjustgpu: cube 48^3 in "));

    // Local tone: the processor render.
    d->adjust.shadows = 30;
    EXPECT_FALSE(s->gpuToneApplies(*d));
    loop.advance(1);
    // Its scopes land apart from its render: both are waited for, or the
    // clipping view below would be held to the cube's histogram.
    s->histogram = std::nullopt;
    s->scheduleAdjustedRefresh("test", 3);
    EXPECT_FALSE(s->toneCube.get());
    ASSERT_TRUE(pump([&] { return s->adjustedBase.get() != nullptr && s->histogram.get(); }));
    EXPECT_TRUE(log.contains("adjustrender: tone 0.0 MP in "));

    // The clipping view: its render, the histogram left as it was.
    const auto hist = s->histogram.get();
    loop.advance(1);
    s->clipPreview = true;
    ASSERT_TRUE(pump([&] { return log.contains("adjustrender: clipping "); }));
    loop.settle();
    EXPECT_TRUE(s->adjustedBase.get());
    EXPECT_EQ(s->histogram.get(), hist);
}

// A drag's cubes reuse the storage of those no one reads any more: a cube
// still held (as the canvas holds the one it tones with) keeps its values
// however many follow, and every new one is the lattice of its own state.
TEST_F(AdjustedPreviewTest, ACubeStillHeldIsNeverWrittenOver) {
    launch();
    openAndSelect({writeScan("a.tif")});
    auto d = s->current();
    std::vector<std::pair<ToneCube, std::vector<float>>> held;
    for (int i = 1; i <= 9; ++i) {
        d->adjust.exposure = 0.15f * static_cast<float>(i);
        const int tick = s->toneCubeTick;
        loop.advance(1);
        s->scheduleAdjustedRefresh("test", i);
        ASSERT_TRUE(pump([&] { return s->toneCube.get() && s->toneCube.get()->tick > tick; }));
        const ToneCube cube = *s->toneCube.get();
        ASSERT_TRUE(cube.data);
        auto expected = Adjustments::toneCube(d->adjust, 48);
        EXPECT_EQ(*cube.data, expected) << i;
        if (i % 2) held.emplace_back(cube, std::move(expected));
    }
    for (const auto& [cube, expected] : held) EXPECT_EQ(*cube.data, expected) << cube.tick;
}

TEST_F(AdjustedPreviewTest, ARenderOfTheImageLeftBehindIsDropped) {
    launch();
    openAndSelect({writeScan("a.tif", 640, 480), writeScan("b.tif")});
    auto a = s->current();
    a->adjust.shadows = 40;
    loop.advance(1);
    s->scheduleAdjustedRefresh("test", 1);
    selectAndWait(docNamed("b.tif"));  // identity: plain path
    loop.advance(1);
    ASSERT_TRUE(pump([&] { return log.contains("adjustrender: tone "); }));
    for (int i = 0; i < 20; ++i) {
        loop.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(s->adjustedBase.get());
}

// A 16-bit scan whose ramp spans only eleven 8-bit levels, stretched over
// the whole range by levels: counted from its 8-bit copy the histogram is a
// comb of eleven teeth; counted from the 16-bit samples it fills the range.
TEST_F(AdjustedPreviewTest, TheHistogramOfADeepScanHasNoCombAfterAStretch) {
    constexpr int w = 512, h = 8;
    std::vector<std::uint16_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &px[(std::size_t(y) * w + x) * 4];
            p[0] = p[1] = p[2] = std::uint16_t(100 * 257 + x * 10 * 257 / (w - 1));
            p[3] = 65535;
        }
    auto picture = gfx::Image::copying(
        w, h, std::size_t(w) * 8, gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16},
        gfx::ColorSpace::sRGB(), reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2);
    const auto file = dir.path() / "scans" / "deep.tif";
    std::filesystem::create_directories(file.parent_path());
    ScanImage::write(picture, file, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    launch();
    openAndSelect({file});
    auto d = s->current();
    ASSERT_TRUE(d->scan && d->scan->rgba16);
    auto filled = [](const std::vector<int>& bins) { return std::count_if(bins.begin(), bins.end(), [](int n) { return n > 0; }); };

    d->adjust.blackPoint = 100;
    d->adjust.whitePoint = 110;
    for (const bool local : {false, true}) {  // the cube's scopes, then the processor render's
        d->adjust.shadows = local ? 1.0f : 0.0f;
        EXPECT_EQ(s->gpuToneApplies(*d), !local);
        loop.advance(1);
        s->histogram = std::nullopt;
        s->scheduleAdjustedRefresh("test", 4);
        ASSERT_TRUE(pump([&] { return s->histogram.get().has_value(); }));
        const auto hist = *s->histogram.get();
        EXPECT_GT(filled(hist.r), 200) << (local ? "render" : "cube");
        EXPECT_GT(filled(hist.luma), 200) << (local ? "render" : "cube");
    }
}

// An 8-bit ramp of sixty-odd levels, brightened by +1 EV: counted as 8-bit
// levels toned, the histogram is a comb with every other bin empty; counted
// with each level spread over the tones it stands for, the brightened ramp
// fills every bin it spans. Both a scan larger than the scopes' copy and one
// that the copy keeps at its own size; and the same ramp in a 16-bit file
// whose samples are still the 8-bit levels (an 8-bit scan saved at 16 bits,
// widened by 257 or shifted up a byte), which combs the same way.
TEST_F(AdjustedPreviewTest, TheHistogramOfAnEightBitScanHasNoCombAfterExposure) {
    for (const int widen : {0, 257, 256})  // 0: an 8-bit file
        for (const int w : {2048, 600}) {
            const bool deep = widen != 0;
            SCOPED_TRACE((deep ? "16-bit file of 8-bit levels times " + std::to_string(widen) + ", "
                               : std::string("8-bit, ")) +
                         std::to_string(w));
            constexpr int h = 32;
            const int bytes = deep ? 2 : 1;
            std::vector<std::uint8_t> px(std::size_t(w) * h * 4 * bytes);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const int level = c == 3 ? 255 : 30 + x * 61 / w;
                        const std::size_t at = (std::size_t(y) * w + x) * 4 + c;
                        if (deep)
                            reinterpret_cast<std::uint16_t*>(px.data())[at] =
                                std::uint16_t(c == 3 ? 65535 : level * widen);
                        else
                            px[at] = std::uint8_t(level);
                    }
            auto picture = gfx::Image::copying(
                std::size_t(w), h, std::size_t(w) * 4 * bytes,
                deep ? gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16}
                     : gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                gfx::ColorSpace::sRGB(), px.data(), px.size());
            const auto file =
                dir.path() / "scans" / ((deep ? "deep" + std::to_string(widen) : "ramp") + std::to_string(w) + ".tif");
            std::filesystem::create_directories(file.parent_path());
            ScanImage::write(picture, file, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
            if (!s) launch();
            s->add({file});
            selectAndWait(docNamed(file.filename().string()));
            auto d = s->current();
            ASSERT_TRUE(d->scan && (deep == bool(d->scan->rgba16)));
            // Bins left empty between the darkest and the brightest level reached.
            auto gaps = [](const std::vector<int>& bins) {
                const auto first = std::find_if(bins.begin(), bins.end(), [](int n) { return n > 0; });
                const auto last = std::find_if(bins.rbegin(), bins.rend(), [](int n) { return n > 0; }).base();
                return first < last ? std::count(first, last, 0) : 0;
            };

            d->adjust.exposure = 1.0f;
            for (const bool local : {false, true}) {  // the cube's scopes, then the processor render's
                d->adjust.shadows = local ? 1.0f : 0.0f;
                EXPECT_EQ(s->gpuToneApplies(*d), !local);
                loop.advance(1);
                s->histogram = std::nullopt;
                s->scheduleAdjustedRefresh("test", 5);
                ASSERT_TRUE(pump([&] { return s->histogram.get().has_value(); }));
                const auto hist = *s->histogram.get();
                // The drawn areas; the luma counts only scale them.
                for (const auto* bins : {&hist.r, &hist.g, &hist.b})
                    EXPECT_EQ(gaps(*bins), 0) << (local ? "render" : "cube");
            }
        }
}

TEST_F(AdjustedPreviewTest, ClippingAmountsAndTheTextureLimit) {
    EXPECT_EQ(AdjustedPreviewFacet::clipping(std::nullopt), ClipCounts{});
    Histogram h{std::vector<int>(256, 0), std::vector<int>(256, 0), std::vector<int>(256, 0), std::vector<int>(256, 0)};
    h.r[0] = 3;
    EXPECT_EQ(AdjustedPreviewFacet::clipping(h).shadow, 3.0);  // an empty luma total counts as 1
    h.luma[10] = 10;
    h.b[255] = 5;
    EXPECT_EQ(AdjustedPreviewFacet::clipping(h), (ClipCounts{0.3, 0.5}));
    h.luma.resize(255);
    EXPECT_EQ(AdjustedPreviewFacet::clipping(h), ClipCounts{});

    EXPECT_TRUE(AdjustedPreviewFacet::layerFilterFits(8192, 100, 1, 2));
    EXPECT_FALSE(AdjustedPreviewFacet::layerFilterFits(100, 8193, 1, 2));
    EXPECT_TRUE(AdjustedPreviewFacet::layerFilterFits(10000, 8000, 0.5, 2));
    EXPECT_FALSE(AdjustedPreviewFacet::isWideGamut(*gfx::ColorSpace::sRGB()));
    EXPECT_FALSE(AdjustedPreviewFacet::isWideGamut(*gfx::ColorSpace::genericGray()));
}

}  // namespace
