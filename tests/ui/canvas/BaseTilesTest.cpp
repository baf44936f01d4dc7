// The base tiles with a hand-run executor: decodes land in the order the
// test runs them, so stale results, carried patch rectangles, role switches,
// the retiring set and the placeholder are all seen happening.

#include "ui/canvas/BaseTiles.h"

#include "LogCapture.h"
#include "platform/graphics/BitmapContext.h"

#include <gtest/gtest.h>

#include <deque>

using namespace derodedo;
using namespace derodedo::canvas;

namespace {

// A 16-bit RGB picture filled with one grey level (0…65535).
gfx::ImageRef grey16(std::size_t w, std::size_t h, std::uint16_t level) {
    std::vector<std::uint16_t> px(w * h * 4, level);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 65535;
    return gfx::Image::copying(w, h, w * 8, {16, 64, gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::little16},
                               gfx::ColorSpace::sRGB(), reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2);
}

gfx::ImageRef grey8(std::size_t w, std::size_t h, std::uint8_t level) {
    std::vector<std::uint8_t> px(w * h * 4, level);
    return gfx::Image::copying(w, h, w * 4, {8, 32, gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::defaultOrder},
                               gfx::ColorSpace::sRGB(), px.data(), px.size());
}

class BaseTilesTest : public ::testing::Test {
protected:
    std::deque<BaseTiles::Work> background, main;
    BaseTiles tiles{[this](BaseTiles::Work w) { background.push_back(std::move(w)); },
                    [this](BaseTiles::Work w) { main.push_back(std::move(w)); }};
    derodedo::testing::LogCapture log;

    void SetUp() override {
        tiles.physicalMemory = [] { return std::int64_t{64} << 30; };
    }
    // Runs one background job and whatever it posts back.
    void runOne() {
        ASSERT_FALSE(background.empty());
        auto job = std::move(background.front());
        background.pop_front();
        job();
        drainMain();
    }
    void drainMain() {
        while (!main.empty()) {
            auto w = std::move(main.front());
            main.pop_front();
            w();
        }
    }
    void runAll() {
        while (!background.empty()) runOne();
        drainMain();
    }
    std::uint32_t pixel(const TileSet& set, std::size_t tile, int x, int y) {
        return set.tiles[tile].contents->levels.front().pixel(x, y);
    }
};

}  // namespace

TEST_F(BaseTilesTest, DecodesOffTheMainThreadIntoBgrxTilesWithHalves) {
    auto img = grey16(3000, 2100, 0x8080);
    tiles.placeholderImage = grey8(30, 21, 10);
    tiles.setBase(img, "scan");
    auto set = tiles.tileSets.at("scan");
    EXPECT_EQ(set->pendingCG, img);
    EXPECT_TRUE(tiles.placeholderShown);
    EXPECT_EQ(log.count("setbase: placeholder shown (30x21) while tiles decode"), 1u);
    EXPECT_EQ(log.count("—16-bit tiles decoding off the main thread"), 1u);
    runAll();
    EXPECT_FALSE(tiles.placeholderShown);
    EXPECT_EQ(set->cg, img);
    ASSERT_EQ(set->tiles.size(), 4u);
    EXPECT_EQ(set->cols, 2);
    EXPECT_EQ(set->tiles[1].frame.x, 2046);
    EXPECT_EQ(set->tiles[3].frame.height, 2100 - 2046);
    const auto& levels = set->tiles[0].contents->levels;
    ASSERT_GE(levels.size(), 3u);
    EXPECT_EQ(levels.front().width(), 2050);
    EXPECT_EQ(levels[1].width(), 1025);
    EXPECT_EQ(levels.front().format(), QImage::Format_RGB32);
    EXPECT_EQ(qRed(pixel(*set, 0, 10, 10)), 0x80);
    EXPECT_EQ(log.count("basetiles: full rebuild, 4 tiles decoded off the main thread in "), 1u);
    EXPECT_EQ(log.count("BLANK ON SCREEN"), 0u);  // a visible set with no tiles yet is not blank
}

TEST_F(BaseTilesTest, AStaleFullDecodeIsDroppedAndTheNewerOneLands) {
    auto a = grey16(100, 100, 0x1000), b = grey16(100, 100, 0xF000);
    tiles.setBase(a, "scan");
    tiles.setBase(b, "scan");
    runAll();
    EXPECT_EQ(log.count("basetiles: full decode dropped—a newer base arrived"), 1u);
    auto set = tiles.tileSets.at("scan");
    EXPECT_EQ(set->cg, b);
    EXPECT_EQ(qRed(pixel(*set, 0, 5, 5)), 0xF000 / 257);
}

// The same decoded picture set again while its decode runs, as a session
// loaded anew carries the current image's pixels to a new document (whose
// change forgets every set): whichever decode lands first, the picture ends
// up drawn. A stale decode once cleared the newer set's pending mark, so the
// newer decode was dropped too and the canvas stayed empty for good.
TEST_F(BaseTilesTest, ThePicturePaintsWhenItIsSetAgainWhileItsDecodeRuns) {
    for (const bool forgetBetween : {false, true}) {
        SCOPED_TRACE(forgetBetween ? "its sets forgotten between" : "set twice");
        BaseTiles fresh{[this](BaseTiles::Work w) { background.push_back(std::move(w)); },
                        [this](BaseTiles::Work w) { main.push_back(std::move(w)); }};
        fresh.physicalMemory = [] { return std::int64_t{64} << 30; };
        auto img = grey16(300, 200, 0x3030);
        fresh.setBase(img, "scan");
        if (forgetBetween) fresh.forgetTileSets(std::nullopt);
        fresh.setBase(img, "scan");
        runAll();
        ASSERT_TRUE(fresh.tileSets.count("scan"));
        auto set = fresh.tileSets.at("scan");
        EXPECT_EQ(set->cg, img);
        EXPECT_FALSE(set->pendingCG);
        EXPECT_FALSE(set->hidden);
        ASSERT_TRUE(set->anyContents());
        EXPECT_EQ(qRed(pixel(*set, 0, 5, 5)), 0x30);
    }
}

TEST_F(BaseTilesTest, SwitchingBetweenResidentRolesNeedsNoDecode) {
    auto scan = grey16(200, 100, 0x2000), cleaned = grey16(200, 100, 0x4000);
    tiles.setBase(scan, "scan");
    runAll();
    tiles.setBase(cleaned, "cleaned");
    runAll();
    EXPECT_EQ(tiles.lastKeep, 2);
    tiles.setBase(scan, "scan");
    EXPECT_TRUE(background.empty());
    EXPECT_EQ(log.count("setbase: scan resident, no upload"), 1u);
    EXPECT_FALSE(tiles.tileSets.at("scan")->hidden);
    EXPECT_TRUE(tiles.tileSets.at("cleaned")->hidden);
}

TEST_F(BaseTilesTest, TonedCopiesCountInTheResidency) {
    // 200 x 100 at 16 bits: 160,000 source bytes, 106,666 decoded, 213,333
    // with toned copies; two sets stay when a sixth of memory holds four.
    tiles.physicalMemory = [] { return std::int64_t{4'500'000}; };
    auto scan = grey16(200, 100, 0x2000), cleaned = grey16(200, 100, 0x4000);
    tiles.setBase(scan, "scan");
    runAll();
    tiles.setBase(cleaned, "cleaned");
    runAll();
    EXPECT_EQ(tiles.lastKeep, 2);
    EXPECT_EQ(tiles.tileSets.size(), 2u);
    tiles.tonedCopies = true;
    tiles.setBase(grey16(200, 100, 0x6000), "adjusted");
    EXPECT_EQ(tiles.lastKeep, 1);
    EXPECT_EQ(tiles.tileSets.size(), 1u);
}

TEST_F(BaseTilesTest, TheToningsCubesCountWithTheTonedCopies) {
    // 213,333 bytes with toned copies: four fit a sixth of 5.2 MB (866,666)
    // until the toning's cubes add 10,000.
    tiles.physicalMemory = [] { return std::int64_t{5'200'000}; };
    tiles.tonedCopies = true;
    tiles.setBase(grey16(200, 100, 0x2000), "scan");
    runAll();
    tiles.setBase(grey16(200, 100, 0x4000), "cleaned");
    EXPECT_EQ(tiles.lastKeep, 2);
    tiles.tonedExtraBytes = 10'000;
    tiles.setBase(grey16(200, 100, 0x6000), "adjusted");
    EXPECT_EQ(tiles.lastKeep, 1);
}

TEST_F(BaseTilesTest, WithOneSetAllowedTheOldPictureRetiresUntilTheNewPaints) {
    tiles.physicalMemory = [] { return std::int64_t{1} << 20; };
    auto scan = grey16(200, 100, 0x2000), cleaned = grey16(200, 100, 0x4000);
    tiles.setBase(scan, "scan");
    runAll();
    tiles.setBase(cleaned, "cleaned");
    EXPECT_EQ(tiles.lastKeep, 1);
    EXPECT_FALSE(tiles.tileSets.count("scan"));
    ASSERT_TRUE(tiles.retiring);
    EXPECT_EQ(tiles.retiring->role, "scan");
    EXPECT_FALSE(tiles.placeholderShown);  // the retiring picture covers the gap
    runAll();
    EXPECT_FALSE(tiles.retiring);
}

TEST_F(BaseTilesTest, ForgettingAllButTheScanKeepsTheVisibleSetDrawing) {
    auto scan = grey16(200, 100, 0x2000), cleaned = grey16(200, 100, 0x4000);
    tiles.setBase(scan, "scan");
    tiles.setBase(cleaned, "cleaned");
    runAll();
    tiles.forgetTileSets(std::string("scan"));
    ASSERT_TRUE(tiles.retiring);
    EXPECT_EQ(tiles.retiring->role, "cleaned");
    EXPECT_EQ(log.count("basetiles: reset—cleaned kept drawn until the scan lands"), 1u);
    tiles.forgetTileSets(std::nullopt);
    EXPECT_TRUE(tiles.tileSets.empty());
    EXPECT_FALSE(tiles.retiring);
}

TEST_F(BaseTilesTest, PatchesReplaceOnlyTheTilesUnderTheChange) {
    auto first = grey16(5000, 100, 0x1000);
    tiles.setBase(first, "cleaned");
    runAll();
    auto set = tiles.tileSets.at("cleaned");
    auto untouched = set->tiles[2].contents;
    auto second = grey16(5000, 100, 0x9000);
    tiles.updateBase(second, "cleaned", {1000, 10, 1047, 10});  // ends at 2047: columns 0 and 1
    runAll();
    EXPECT_EQ(set->tiles[2].contents, untouched);
    EXPECT_EQ(qRed(pixel(*set, 1, 5, 5)), 0x9000 / 257);
    EXPECT_EQ(set->cg, second);
    EXPECT_EQ(log.count("basetiles: replaced 2 of 3 tiles for a 1051x14 change in "), 1u);
    EXPECT_EQ(log.count("(16-bit source, decoded off the main thread)"), 1u);

    tiles.updateBase(second, "cleaned", {9000, 10, 10, 10});
    EXPECT_EQ(log.count("basetiles: dirty rect outside the image—full rebuild"), 1u);
}

TEST_F(BaseTilesTest, AnOvertakenPatchCarriesItsRectangleWhenItLandsFirst) {
    auto v1 = grey16(5000, 100, 0x1000);
    tiles.setBase(v1, "cleaned");
    runAll();
    auto set = tiles.tileSets.at("cleaned");
    auto v2 = grey16(5000, 100, 0x5000), v3 = grey16(5000, 100, 0xA000);
    tiles.updateBase(v2, "cleaned", {10, 10, 10, 10});    // column 0
    tiles.updateBase(v3, "cleaned", {4500, 10, 10, 10});  // column 2
    runOne();  // the older patch lands first: dropped, its rectangle carried
    EXPECT_EQ(log.count("basetiles: a newer composite arrived—decode dropped, rect carried"), 1u);
    EXPECT_TRUE(tiles.droppedDirty.count("cleaned"));
    runOne();  // the newer lands and redraws the carried rectangle from itself
    runAll();
    EXPECT_FALSE(tiles.droppedDirty.count("cleaned"));
    EXPECT_EQ(qRed(pixel(*set, 0, 15, 15)), 0xA000 / 257);
    EXPECT_EQ(qRed(pixel(*set, 2, 500, 15)), 0xA000 / 257);
    EXPECT_EQ(set->cg, v3);
}

TEST_F(BaseTilesTest, AnOvertakenPatchLandingLastLeavesTheSetIncompleteForAFullLayout) {
    auto v1 = grey16(5000, 100, 0x1000);
    tiles.setBase(v1, "cleaned");
    runAll();
    auto set = tiles.tileSets.at("cleaned");
    auto v2 = grey16(5000, 100, 0x5000), v3 = grey16(5000, 100, 0xA000);
    tiles.updateBase(v2, "cleaned", {10, 10, 10, 10});
    tiles.updateBase(v3, "cleaned", {4500, 10, 10, 10});
    auto older = std::move(background.front());
    background.pop_front();
    runOne();  // the newer lands first
    older();
    drainMain();  // then the older: dropped, set incomplete
    EXPECT_FALSE(set->cg);
    auto v4 = grey16(5000, 100, 0xC000);
    tiles.updateBase(v4, "cleaned", {10, 10, 10, 10});
    EXPECT_EQ(log.count("basetiles: patch arrived during a full decode—restarted from the newer composite"), 1u);
    runAll();
    EXPECT_EQ(set->cg, v4);
    EXPECT_EQ(qRed(pixel(*set, 2, 500, 15)), 0xC000 / 257);
}

TEST_F(BaseTilesTest, DiagnosticsFindNoSeamOrStaleTileInAnHonestLayout) {
    BaseTiles::diagnosticsForTests = true;
    tiles.diagnostics = [](BaseTiles::Work w) { w(); };
    tiles.setBase(grey16(5000, 100, 0x7000), "scan");
    runAll();
    BaseTiles::diagnosticsForTests.reset();
    EXPECT_EQ(log.count("tilecheck: layout-decoded gen 1, 3 tiles, worst layer/image gap 0.0 (tile -1)"), 1u);
    EXPECT_EQ(log.count("tilecheck: scan after setbase, 3x1 tiles, 2 seams: worst seam 0.00 at , worst stale 0.00 at "), 1u);
    EXPECT_EQ(log.count("MISMATCH"), 0u);
    EXPECT_EQ(log.count("STALE CONTENTS"), 0u);
}

// A decoded tile holds what drawing the picture into BGRX gives, byte for
// byte, for every 8-bit layout of four bytes a pixel: opaque ones are moved
// across directly, one with a translucent pixel goes through the drawing
// (that pixel blends over what shows through it, so only its neighbours
// are compared).
TEST(DecodedTile, HoldsTheDrawnBytesForEveryEightBitLayout) {
    struct Case {
        gfx::AlphaInfo alpha;
        gfx::ByteOrder order;
        bool translucent;
    };
    const Case cases[] = {
        {gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder, false},
        {gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::defaultOrder, false},
        {gfx::AlphaInfo::last, gfx::ByteOrder::defaultOrder, false},
        {gfx::AlphaInfo::premultipliedFirst, gfx::ByteOrder::little32, false},
        {gfx::AlphaInfo::noneSkipFirst, gfx::ByteOrder::little32, false},
        {gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder, true},
    };
    constexpr std::size_t w = 37, h = 23;
    for (const Case& c : cases) {
        const gfx::PixelFormat format{8, 32, c.alpha, c.order};
        const bool alphaFirst = c.alpha == gfx::AlphaInfo::premultipliedFirst || c.alpha == gfx::AlphaInfo::noneSkipFirst;
        const bool hasAlpha = c.alpha != gfx::AlphaInfo::noneSkipLast && c.alpha != gfx::AlphaInfo::noneSkipFirst;
        // Little-endian ARGB words keep alpha in the last byte.
        const std::size_t alphaAt = alphaFirst && c.order != gfx::ByteOrder::little32 ? 0 : 3;
        std::vector<std::uint8_t> px(w * h * 4);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
        for (std::size_t i = 0; i < w * h; ++i) px[i * 4 + alphaAt] = hasAlpha ? 255 : px[i * 4 + alphaAt];
        if (c.translucent) px[(5 * w + 9) * 4 + alphaAt] = 200;
        auto image = gfx::Image::copying(w, h, w * 4, format, gfx::ColorSpace::sRGB(), px.data(), px.size());
        ASSERT_TRUE(image);
        auto tile = BaseTiles::decodedTile(*image, {0, 0, double(w), double(h)}, false);
        ASSERT_TRUE(tile);
        const QImage& got = tile->levels.front();
        QImage want(int(w), int(h), QImage::Format_RGB32);
        std::memcpy(want.bits(), got.constBits(), static_cast<std::size_t>(got.sizeInBytes()));
        auto ctx = gfx::BitmapContext::createOver(want.bits(), w, h, static_cast<std::size_t>(want.bytesPerLine()),
                                                  {8, 32, gfx::AlphaInfo::noneSkipFirst, gfx::ByteOrder::little32},
                                                  gfx::ColorSpace::sRGB());
        ASSERT_TRUE(ctx);
        ctx->setInterpolation(gfx::Interpolation::none);
        ctx->draw(*image, {0, 0, double(w), double(h)});
        if (c.translucent) want.setPixel(9, 5, got.pixel(9, 5));
        for (int y = 0; y < int(h); ++y)
            ASSERT_EQ(std::memcmp(got.constScanLine(y), want.constScanLine(y), w * 4), 0)
                << "alpha " << int(c.alpha) << ", translucent " << c.translucent << ", row " << y;
    }
}

// A picture's fully transparent pixels show a checkerboard in the
// picture's own pixels (never what the tile's memory held before), its
// squares lining up wherever a tile is cut; opaque pixels are the picture's.
TEST(DecodedTile, TransparentPixelsShowACheckerboardThatLinesUpAcrossTiles) {
    constexpr std::size_t w = 40, h = 24;
    std::vector<std::uint8_t> px(w * h * 4, 0);
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* p = px.data() + (y * w + 30) * 4;
        p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 255;  // one opaque column
    }
    auto image = gfx::Image::copying(w, h, w * 4, {8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                                     gfx::ColorSpace::sRGB(), px.data(), px.size());
    ASSERT_TRUE(image);
    auto whole = BaseTiles::decodedTile(*image, {0, 0, double(w), double(h)}, false);
    auto part = BaseTiles::decodedTile(*image, {13, 5, 20, 10}, false);
    ASSERT_TRUE(whole && part);
    const QImage& a = whole->levels.front();
    const QImage& b = part->levels.front();
    EXPECT_EQ(a.pixel(30, 7), qRgb(200, 100, 50));
    const QRgb light = a.pixel(0, 0), dark = a.pixel(8, 0);
    EXPECT_NE(light, dark);
    EXPECT_EQ(qRed(light), qGreen(light));
    EXPECT_EQ(qRed(dark), qBlue(dark));
    EXPECT_EQ(a.pixel(7, 7), light);
    EXPECT_EQ(a.pixel(8, 8), light);
    EXPECT_EQ(a.pixel(0, 8), dark);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(b.pixel(x, y), a.pixel(x + 13, y + 5)) << x << "," << y;
}

TEST(TileLevels, PaintingTakesTheLevelThatLeavesAtMostTwoToOne) {
    TileLevels t;
    t.levels = {QImage(2048, 2048, QImage::Format_RGB32), QImage(1024, 1024, QImage::Format_RGB32),
                QImage(512, 512, QImage::Format_RGB32), QImage(256, 256, QImage::Format_RGB32)};
    EXPECT_EQ(t.forScale(1).width(), 2048);
    EXPECT_EQ(t.forScale(0.5).width(), 1024);
    EXPECT_EQ(t.forScale(0.6).width(), 2048);
    EXPECT_EQ(t.forScale(0.2).width(), 512);
    EXPECT_EQ(t.forScale(0.01).width(), 256);
}
