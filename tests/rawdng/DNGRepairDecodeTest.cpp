#include "rawdng/DNGRepair.h"

#include "RawTestSupport.h"

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::testing;
using DNGRepair::Polarity;
using DNGRepair::View;

namespace {

class DNGRepairDecode : public ::testing::Test {
protected:
    void SetUp() override { installRaw(); }

    fs::path save(const RawFixture& s, const std::string& name = "scan.dng") { return saveDNG(dir, name, s); }
    fs::path viewPath(const std::string& name = "scan.rawview") { return dir / name; }

    void writeView(const View& v, const fs::path& p) { ASSERT_TRUE(v.write(p)); }

    TempDir dir;
};

void stamp(RawFixture& s, const std::string& when, std::uint8_t digest) {
    TiffBuilder b;
    s.extraIFD0.push_back(b.ascii(50971, when));
    s.extraIFD0.push_back(b.bytes(50969, ByteVec(16, digest)));
}

// The soft positive of the fixture through `look`, encoded as the preview the
// raw editor leaves in the file.
ByteVec previewOf(const RawFixture& s, const RawLook& look, int reduce = 2, const std::string& ext = "jpg") {
    const DNGFile file(makeRawDNG(s));
    const auto samples = file.samples();
    RawNegative neg(samples.values, samples.layout, file.calibration(samples.layout));
    neg.balance(std::nullopt);
    auto p = neg.softPositive();
    look.apply(p.rgba, p.rgba16);
    const int w = neg.width / reduce, h = neg.height / reduce;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)] =
                    p.rgba[(static_cast<std::size_t>(y * reduce) * static_cast<std::size_t>(neg.width) + static_cast<std::size_t>(x * reduce)) * 4 +
                           static_cast<std::size_t>(c)];
    return encodedRGB(rgb, w, h, ext);
}

}  // namespace

TEST_F(DNGRepairDecode, WithoutSettingsOrPreviewTheViewIsNeutral) {
    const fs::path raw = save(bayerFixture());
    const auto d = DNGRepair::decode(raw, viewPath());
    EXPECT_FALSE(d.look);
    EXPECT_TRUE(d.freshView);
    EXPECT_TRUE(d.firstView);
    EXPECT_FALSE(d.neg.positiveCapture);
    const auto v = View::read(viewPath());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->version, 3);
    EXPECT_EQ(v->window, d.neg.window());
    EXPECT_FALSE(v->positive);

    // No view file: no view work at all.
    const auto bare = DNGRepair::decode(raw, std::nullopt, false, true, std::nullopt, std::nullopt, Polarity::positive);
    EXPECT_FALSE(bare.freshView);
    EXPECT_FALSE(bare.neg.positiveCapture);
    const DNGFile f(makeRawDNG(bayerFixture()));
    const auto s = f.samples();
    EXPECT_EQ(bare.neg.window(), RawNegative(s.values, s.layout, f.calibration(s.layout)).window());
}

TEST_F(DNGRepairDecode, ViewRecordsAreReusedOrMadeAgain) {
    const fs::path raw = save(bayerFixture());
    struct Case {
        const char* what;
        std::vector<double> window;
        std::optional<int> version;
        std::optional<bool> positive;
        bool priorWork;
        std::optional<Polarity> polarity;
        bool reused;
    };
    const std::vector<double> six{5, 5, 5, 9, 9, 9};
    const Case cases[] = {
        {"six values", six, 3, std::nullopt, false, std::nullopt, true},
        {"eight values", {5, 5, 5, 9, 9, 9, 1, 1}, 3, std::nullopt, false, std::nullopt, false},
        {"version 2 without work", six, 2, std::nullopt, false, std::nullopt, false},
        {"version 2 with work", six, 2, std::nullopt, true, std::nullopt, true},
        {"no positive, user negative", six, 3, std::nullopt, false, Polarity::negative, true},
        {"no positive, user positive", six, 3, std::nullopt, false, Polarity::positive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        View v;
        v.window = c.window;
        v.version = c.version;
        v.positive = c.positive;
        writeView(v, viewPath());
        const auto d = DNGRepair::decode(raw, viewPath(), c.priorWork, true, std::nullopt, std::nullopt, c.polarity);
        EXPECT_EQ(d.freshView, !c.reused);
        if (c.reused) {
            EXPECT_EQ(d.neg.window(), (std::vector<double>{5, 5, 5, 9, 9, 9, 1, 1, 1}));
        } else {
            EXPECT_EQ(View::read(viewPath())->version, 3);
            EXPECT_EQ(View::read(viewPath())->positive.value_or(false), c.polarity == Polarity::positive);
        }
    }
}

TEST_F(DNGRepairDecode, AChangedPreviewMakesTheViewAgainUnlessWorkExists) {
    RawFixture s = bayerFixture();
    stamp(s, " 2024:05:06 07:08:09\n", 0xAB);
    const fs::path raw = save(s);
    std::string now = "2024:05:06 07:08:09|";
    for (int i = 0; i < 16; ++i) now += "ab";
    EXPECT_EQ(DNGRepair::previewStamp(DNGFile::open(raw)), now);

    View old;
    old.window = {5, 5, 5, 9, 9, 9, 1, 1, 1};
    old.version = 3;
    old.stamp = "2020:01:01 00:00:00|00";
    writeView(old, viewPath());
    const auto kept = DNGRepair::decode(raw, viewPath(), true);
    EXPECT_FALSE(kept.freshView);
    EXPECT_FALSE(kept.previewChanged);
    EXPECT_EQ(View::read(viewPath())->stamp, old.stamp);

    const auto remade = DNGRepair::decode(raw, viewPath(), false);
    EXPECT_TRUE(remade.freshView);
    EXPECT_TRUE(remade.previewChanged);
    EXPECT_EQ(View::read(viewPath())->stamp, now);

    // A record without a stamp takes the file's when reused.
    View unstamped = old;
    unstamped.stamp.reset();
    writeView(unstamped, viewPath());
    const auto stamped = DNGRepair::decode(raw, viewPath(), false);
    EXPECT_FALSE(stamped.freshView);
    EXPECT_EQ(View::read(viewPath())->stamp, now);
    EXPECT_EQ(View::read(viewPath())->window, old.window);
}

TEST_F(DNGRepairDecode, ScannersTellTheirPolarity) {
    struct Case {
        const char* page;
        std::optional<Polarity> polarity;
    };
    const Case cases[] = {
        {"Color Negative", Polarity::negative},
        {"negative slide", Polarity::negative},
        {"Kodachrome SLIDE", Polarity::positive},
        {"Reflective", Polarity::positive},
    };
    for (const auto& c : cases) {
        RawFixture s = linearFixture();
        TiffBuilder b;
        s.extraIFD0.push_back(b.ascii(285, c.page));
        const DNGFile f(makeRawDNG(s));
        const auto sm = f.samples();
        const auto cal = f.calibration(sm.layout);
        EXPECT_EQ(DNGRepair::scannerPolarity(f, sm.layout, sm.values, &cal, "x.dng"), c.polarity) << c.page;
    }
    const DNGFile small(makeRawDNG(linearFixture(32, 32, 32)));
    const auto sm = small.samples();
    EXPECT_FALSE(DNGRepair::scannerPolarity(small, sm.layout, sm.values, nullptr, "x.dng"));
    // A Bayer file is no scanner's linear DNG.
    const DNGFile bayer(makeRawDNG(bayerFixture()));
    const auto bs = bayer.samples();
    EXPECT_FALSE(DNGRepair::scannerPolarity(bayer, bs.layout, bs.values, nullptr, "x.dng"));

    // A clear positive by its film: a wide density range.
    RawFixture slide = linearFixture(256, 256, 64);
    for (std::size_t i = 0; i < slide.image.size(); ++i)
        slide.image[i] = static_cast<std::uint16_t>(i / 3 % 256 < 128 ? 20 : 60000);
    const DNGFile sf(makeRawDNG(slide));
    const auto ss = sf.samples();
    EXPECT_EQ(DNGRepair::scannerPolarity(sf, ss.layout, ss.values, nullptr, "x.dng"), Polarity::positive);
}

TEST_F(DNGRepairDecode, OrientationOutsideTheCodesShowsUpright) {
    for (const auto& [tag, shown] : {std::pair{0, 1}, std::pair{9, 1}, std::pair{6, 6}}) {
        RawFixture s = bayerFixture(128, 96, 64);
        TiffBuilder b;
        s.extraIFD0.push_back(b.shorts(274, {static_cast<std::uint32_t>(tag)}));
        EXPECT_EQ(DNGRepair::decode(save(s), std::nullopt).orientation, shown) << tag;
    }
}

TEST_F(DNGRepairDecode, TheLookIsLearnedFromTheFilesPreview) {
    RawFixture s = bayerFixture(512, 384, 128);
    s.previewJPEG = previewOf(s, knownLook());
    addXMP(s, xmpPacket());
    const fs::path raw = save(s);
    const auto d = DNGRepair::decode(raw, viewPath());
    ASSERT_TRUE(d.look);
    EXPECT_EQ(View::read(viewPath())->look, d.look);
    // The display positive is the soft positive through the look.
    const auto p = d.positive();
    auto soft = d.neg.softPositive();
    d.look->apply(soft.rgba, soft.rgba16);
    EXPECT_EQ(p.rgba16, soft.rgba16);

    // Without Camera Raw settings the same preview is not used.
    RawFixture plain = bayerFixture(512, 384, 128);
    plain.previewJPEG = s.previewJPEG;
    EXPECT_FALSE(DNGRepair::decode(save(plain, "plain.dng"), viewPath("plain.rawview")).look);
}

TEST_F(DNGRepairDecode, AHostRenderIsLinedUpWithTheSensor) {
    RawFixture s = bayerFixture(1600, 1200, 256);
    const fs::path raw = save(s);
    const ByteVec render = previewOf(s, knownLook(), 1, "png");
    const auto d = DNGRepair::decode(raw, viewPath(), false, true, render);
    ASSERT_TRUE(d.renderMap);
    ASSERT_TRUE(d.look);
    EXPECT_LE(d.renderMap->medianResidual, 4.0);
    EXPECT_TRUE(RenderMap::remembered(raw, 1600, 1200));
    const RenderPoint middle = d.renderMap->toSensor({800, 600});
    EXPECT_NEAR(middle.x, 800, 4);
    EXPECT_NEAR(middle.y, 600, 4);

    // A render 255 pixels high is never lined up; the look comes from the box.
    RawFixture low = bayerFixture(640, 255, 128);
    const auto d2 = DNGRepair::decode(save(low, "low.dng"), viewPath("low.rawview"), false, true,
                                      previewOf(low, knownLook(), 1, "png"));
    EXPECT_FALSE(d2.renderMap);
    EXPECT_TRUE(d2.look);
}
