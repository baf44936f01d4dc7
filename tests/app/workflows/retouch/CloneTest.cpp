// Clone stamping on a real state: the fixed offset, soft edge and opacity,
// the tone shift with its cap and its edge rule, 16-bit pixels, sources off
// the image, the first clone on an unrepaired scan, undo and redo to the
// same bytes, and the trim of clone steps.

#include "RetouchFixture.h"

#include <gtest/gtest.h>

namespace derodedo::testing {
namespace {

class CloneTest : public RetouchTest {
protected:
    // A scan whose left half is `left` and right half `right` (8-bit grey).
    DocRef halves(int w, int h, std::uint8_t left, std::uint8_t right, bool deep = false) {
        launch();
        std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
                const std::uint16_t v = x < w / 2 ? left : right;
                px[i] = px[i + 1] = px[i + 2] = deep ? static_cast<std::uint16_t>(v * 257) : v;
                px[i + 3] = deep ? 65535 : 255;
            }
        gfx::ImageRef picture;
        if (deep) {
            picture = gfx::Image::copying(
                static_cast<std::size_t>(w), static_cast<std::size_t>(h), static_cast<std::size_t>(w) * 8,
                gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16},
                gfx::ColorSpace::sRGB(), reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2);
        } else {
            std::vector<std::uint8_t> b(px.begin(), px.end());
            picture = gfx::Image::copying(static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                                          static_cast<std::size_t>(w) * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(),
                                          b.data(), b.size());
        }
        const auto to = dir.path() / "scans" / (deep ? "halves16.tif" : "halves.tif");
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        openAndSelect({to});
        s->tool = Tool::clone;
        return s->current();
    }
    void source(Point p) {
        held.option = true;
        drag({p}, 3);
        held.option = false;
    }
};

TEST_F(CloneTest, CopiesWithAFixedOffsetAndUndoesToTheSameBytes) {
    auto doc = halves(80, 40, 40, 200);
    s->cloneSoftness = 0.0;
    source({10, 20});
    const auto before = *ViewFacet::rgbaBytes(*doc->scan->cgImage);
    drag({{60, 20}}, 3);  // dark film laid on the light half
    EXPECT_EQ(s->statusMessage.get(), "Cloned 29 px.");
    EXPECT_EQ(cleanedAt(doc, 60, 20)[0], 40);
    EXPECT_EQ(cleanedAt(doc, 63, 20)[0], 40);
    EXPECT_EQ(cleanedAt(doc, 64, 20)[0], 200);
    EXPECT_TRUE(doc->hasRepair.get());
    EXPECT_FALSE(doc->repairIsStale());  // first clone on a bare scan counts as current
    EXPECT_TRUE(doc->clonePinned.contains(20 * 80 + 60));
    EXPECT_EQ(used("clone.strokes"), 1u);
    ASSERT_EQ(doc->undoStack.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ImageDoc::Undo::Reroll>(doc->undoStack.back()));
    const auto after = *ViewFacet::rgbaBytes(*doc->ensureCleaned());

    // The next stroke elsewhere keeps the displacement.
    drag({{70, 30}}, 1);
    EXPECT_EQ(s->cloneOffset.get()->width, 50);
    EXPECT_EQ(s->statusMessage.get(), "Cloned 5 px.");

    s->undoStroke();
    EXPECT_EQ(*ViewFacet::rgbaBytes(*doc->ensureCleaned()), after);
    EXPECT_EQ(s->statusMessage.get(), "");  // no longer "Cloned 5 px."
    s->undoStroke();
    EXPECT_EQ(*ViewFacet::rgbaBytes(*doc->ensureCleaned()), before);
    s->redoStroke();
    EXPECT_EQ(*ViewFacet::rgbaBytes(*doc->ensureCleaned()), after);
}

TEST_F(CloneTest, SoftEdgeOpacityAndOverlapKeepTheLargerWeight) {
    auto doc = halves(80, 40, 0, 200);
    s->cloneSoftness = 1.0;
    s->cloneOpacity = 0.01;  // below 0.05: painted at 0.05
    source({10, 20});
    drag({{60, 20}, {61, 20}}, 6);
    // Centre at full weight 0.05: 200 × 0.95 = 190; the rim fades to the film.
    EXPECT_EQ(cleanedAt(doc, 60, 20)[0], 190);
    EXPECT_GT(cleanedAt(doc, 65, 20)[0], 190);
    s->undoStroke();
    s->cloneSoftness = 0.0;
    s->cloneOpacity = 0.5;
    drag({{60, 20}, {61, 20}}, 6);
    // Two stamps over one pixel do not add up.
    EXPECT_EQ(cleanedAt(doc, 60, 20)[0], 100);
}

TEST_F(CloneTest, ToneMatchShiftsTheCopyToTheFilmAround) {
    // Source film at 40, destination film at 46: a 6-level shift.
    auto doc = halves(200, 60, 40, 46);
    s->cloneMatchTone = true;
    s->cloneSoftness = 0.0;
    source({30, 30});
    drag({{150, 30}}, 6);
    EXPECT_EQ(cleanedAt(doc, 150, 30)[0], 46);
    EXPECT_TRUE(log.contains("tone match ring 1.5x (1/1 measured, uniform"));
}

TEST_F(CloneTest, ToneShiftsAreCappedAtTwelveLevels) {
    auto doc = halves(200, 60, 40, 70);
    s->cloneMatchTone = true;
    s->cloneSoftness = 0.0;
    source({30, 30});
    drag({{150, 30}}, 6);
    EXPECT_EQ(cleanedAt(doc, 150, 30)[0], 52);
    EXPECT_TRUE(log.contains("3 capped at 12"));
}

TEST_F(CloneTest, ADestinationRingAcrossAnEdgeBorrowsNoShiftWhenNoneIsMeasured) {
    auto doc = halves(200, 60, 40, 200);
    s->cloneMatchTone = true;
    s->cloneSoftness = 0.0;
    source({30, 30});
    drag({{100, 30}}, 6);  // straddles the edge between the halves
    EXPECT_TRUE(log.contains("1 across an edge skipped"));
    EXPECT_EQ(cleanedAt(doc, 100, 30)[0], 40);  // laid without a shift
}

TEST_F(CloneTest, SixteenBitIsReadBlendedAndWrittenInSixteenBits) {
    auto doc = halves(80, 40, 40, 200, true);
    s->cloneSoftness = 0.0;
    s->cloneOpacity = 0.5;
    source({10, 20});
    drag({{60, 20}}, 3);
    ASSERT_EQ(doc->undoStack.size(), 1u) << s->statusMessage.get();
    const auto& entry = std::get<ImageDoc::Undo::Reroll>(doc->undoStack.back());
    ASSERT_FALSE(entry.after.p16.empty());
    EXPECT_TRUE(entry.after.p8.empty());
    // (40 + 200) / 2 levels, in 16 bits.
    EXPECT_EQ(entry.after.p16.front().r, 120 * 257);
}

TEST_F(CloneTest, SourcesOffTheImageAreReported) {
    auto doc = halves(80, 40, 40, 200);
    s->cloneSoftness = 0.0;
    source({2, 20});
    drag({{78, 20}}, 3);  // part of the source falls left of the image
    EXPECT_NE(s->statusMessage.get().find("\u2014part of the brush fell outside the image."), std::string::npos)
        << s->statusMessage.get();
    s->clearCloneSource();
    source({1, 1});
    s->cloneOffset = Size2D{200, 0};
    drag({{60, 20}}, 2);
    EXPECT_EQ(s->statusMessage.get(), "Clone: the source lands outside the image\u2014\u2318-click a new source closer in.");
    EXPECT_EQ(doc->undoStack.size(), 1u);
}

TEST_F(CloneTest, CloneStepsAreTrimmedLikeEveryStroke) {
    auto doc = halves(80, 40, 40, 200);
    source({10, 20});
    for (int i = 0; i < 52; ++i) drag({{60, 20}}, 1);
    EXPECT_EQ(doc->undoStack.size(), 50u);
}

}  // namespace
}  // namespace derodedo::testing
