// The map of a raw frame a host rendered, on a real DNG with the dark-pixel
// detector: the render as the picture (road A), a render handed over in the
// drop file laid onto the sensor within the host's crop (road B), and the
// fallbacks to the given pixels (road C) with their log lines.

#include "DarkDetector.h"
#include "RawTestSupport.h"

#include "app/workflows/opening/Handoff.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace derodedo::testing {
namespace {

namespace fs = std::filesystem;

class RenderRoadsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        installRaw();
        Handoff::resetForTesting();
        raw = saveDNG(dir, "r.dng", bayerFixture());
        // The positive the caller holds, read without keeping a view.
        positive = ScanImage::loadRaw(raw, false);
        ASSERT_EQ(positive.width, 256u);
        source = &*positive.rgba;
    }
    void TearDown() override {
        Handoff::resetForTesting();
        SessionTest::TearDown();
    }
    DetectionFacet::MapRequest request(std::span<const std::uint8_t> rgba, int w, int h) {
        DetectionFacet::MapRequest r;
        r.film = engine.get();
        r.rgba = rgba;
        r.w = w;
        r.h = h;
        r.catchlights = true;
        return r;
    }
    // The window x0..x0+w, y0..y0+h of `source` as a host render (PNG, so
    // the pixels line up exactly), with a dark speck at (sx, sy).
    fs::path render(const std::string& name, int x0, int y0, int w, int h, int sx, int sy, int orientation = 1) {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    rgba[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
                        (*source)[((static_cast<std::size_t>(y0 + y)) * 256 + x0 + x) * 4 + c];
        for (int y = sy - 2; y <= sy + 2; ++y)
            for (int x = sx - 2; x <= sx + 2; ++x)
                for (int c = 0; c < 3; ++c) rgba[(static_cast<std::size_t>(y) * w + x) * 4 + c] = 10;
        fs::create_directories(DNGRepair::RenderView::looksDirectory());
        const fs::path p = DNGRepair::RenderView::looksDirectory() / name;
        const gfx::PixelFormat f{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
        auto image = gfx::Image::copying(w, h, w * 4, f, gfx::ColorSpace::sRGB(), rgba.data(), rgba.size());
        gfx::EncodeSettings settings;
        settings.type = gfx::FileType::png;
        if (orientation != 1) settings.properties.orientation = orientation;
        EXPECT_TRUE(gfx::encodeImageFile(*image, p, settings));
        return p;
    }
    void drop(const std::string& columns) {
        std::ofstream(Handoff::dropURL()) << "lightroom\n" << std::time(nullptr) << "\n" << raw.string() << columns << "\n";
        ASSERT_EQ(Handoff::roundTripPaths({raw}).size(), 1u);
    }
    float at(const std::vector<float>& map, int x, int y) const { return map[static_cast<std::size_t>(y) * 256 + x]; }

    std::shared_ptr<DetectionEngine> engine = darkDetector();
    fs::path raw;
    ScanImage positive;
    const std::vector<std::uint8_t>* source = nullptr;
};

TEST_F(RenderRoadsTest, AHandedOverRenderIsDetectedOnAndLaidOntoTheSensorWithinTheHostsCrop) {
    // A light frame: only the render's speck can mark it.
    std::vector<std::uint8_t> light(256 * 192 * 4, 200);
    source = &light;
    const int lx = 100, ly = 80;
    const fs::path r = render("r-host.png", 64, 48, 128, 96, lx - 64, ly - 48);
    drop("\t0.25, 0.25, 0.75, 0.75\t\t" + r.string());
    // Where the render lies on the sensor, as the raw loader remembers it
    // once it has lined the render up (a picture this small is no fit's).
    RenderMap map;
    map.cx = {128, 64, 0, 0, 0, 0, 0, 0, 0, 0};
    map.cy = {96, 0, 48, 0, 0, 0, 0, 0, 0, 0};
    map.renderW = 128;
    map.renderH = 96;
    RenderMap::remember(map, raw);
    auto found = DetectionFacet::detectMapForFrame(raw, request(light, 256, 192));
    EXPECT_TRUE(found.gated);
    ASSERT_TRUE(found.renderBounds) << log.text();
    EXPECT_NEAR(found.renderBounds->x, 0.25, 0.02);
    EXPECT_NEAR(found.renderBounds->y, 0.25, 0.02);
    EXPECT_NEAR(found.renderBounds->width, 0.5, 0.02);
    ASSERT_EQ(found.map.size(), 256u * 192u);
    // The speck only the render shows lands where it lies on the sensor,
    // joined with what the positive shows by itself.
    const auto own = DetectionFacet::detectMap(request(light, 256, 192));
    EXPECT_LT(at(own, lx, ly), 0.5f);
    EXPECT_GT(at(found.map, lx, ly), 0.5f);
    for (std::size_t i = 0; i < own.size(); ++i) ASSERT_GE(found.map[i], own[i]) << i;
    EXPECT_TRUE(log.contains("rendermap: r.dng detected on the host's render 128x96, laid onto the sensor ("));
    RenderMap::forget(raw);
}

TEST_F(RenderRoadsTest, TheRenderAsThePictureIsJoinedWithThePositivesOwnMap) {
    // A light render: the dark-pixel detector marks the whole of the dark
    // positive, which the second look rightly takes for no blot, so only a
    // speck on light ground shows what the render adds.
    std::vector<std::uint8_t> light(256 * 192 * 4, 200);
    source = &light;
    const fs::path r = render("r-view.png", 0, 0, 256, 192, 100, 100);
    RenderMap map;
    map.cx = {128, 128, 0, 0, 0, 0, 0, 0, 0, 0};
    map.cy = {96, 0, 96, 0, 0, 0, 0, 0, 0, 0};
    map.renderW = 256;
    map.renderH = 192;
    DNGRepair::RenderView::write(DNGRepair::RenderView{r.filename().string(), map, 1}, raw);
    const ScanImage picture = ScanImage::load(r);
    auto found = DetectionFacet::detectMapForFrame(raw, request(*picture.rgba, 256, 192));
    EXPECT_TRUE(found.gated);
    EXPECT_FALSE(found.renderBounds);
    EXPECT_GT(at(found.map, 100, 100), 0.5f);
    EXPECT_TRUE(log.contains("rendermap: r.dng detected on the render as the picture, joined with the positive's own ("));

    // Pixels of another size than the view's render skip road A.
    std::vector<std::uint8_t> small(128 * 96 * 4, 128);
    log.clear();
    auto other = DetectionFacet::detectMapForFrame(raw, request(small, 128, 96));
    EXPECT_FALSE(other.gated);
    EXPECT_FALSE(log.contains("rendermap:"));
    DNGRepair::RenderView::remove(raw);
}

TEST_F(RenderRoadsTest, RendersThatCannotServeFallBackToThePositiveAndAStopIsNoFallback) {
    struct Case {
        std::string what;
        std::function<fs::path()> make;
        std::string line;
    };
    const std::vector<Case> cases{
        {"turned", [&] { return render("r-turned.png", 0, 0, 256, 192, 50, 50, 6); },
         "rendermap: r.dng: the host's render carries orientation 6; detecting on the positive"},
        {"missing", [&] { return DNGRepair::RenderView::looksDirectory() / "gone.png"; },
         "rendermap: r.dng: the host's render gone.png could not be read; detecting on the positive"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handoff::resetForTesting();
        const fs::path r = c.make();
        drop("\t\t\t" + r.string());
        auto found = DetectionFacet::detectMapForFrame(raw, request(*positive.rgba, 256, 192));
        EXPECT_FALSE(found.gated);
        EXPECT_FALSE(found.renderBounds);
        EXPECT_TRUE(found.vetoes.empty());
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
    Handoff::resetForTesting();
    drop("\t\t\t" + render("r-stop.png", 0, 0, 256, 192, 50, 50).string());
    auto stopped = request(*positive.rgba, 256, 192);
    stopped.shouldContinue = [] { return false; };
    EXPECT_ANY_THROW(DetectionFacet::detectMapForFrame(raw, stopped));
    // A scan that is not raw takes road C whatever the drop file said.
    const fs::path tif = writeScan("s.tif");
    const ScanImage s = ScanImage::load(tif);
    auto plain = DetectionFacet::detectMapForFrame(tif, request(*s.rgba, static_cast<int>(s.width), static_cast<int>(s.height)));
    EXPECT_FALSE(plain.gated);
}

}  // namespace
}  // namespace derodedo::testing
