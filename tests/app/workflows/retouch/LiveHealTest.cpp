// The live heal on the real state: strokes healed one at a time per image,
// the queue behind a running heal or Repair, the drain, the stop, closing an
// image mid-heal, the adoption's checks; the heal window, the erase
// footprint, the freshness chain and the orphan audit on their own.

#include "DarkDetector.h"

#include <gtest/gtest.h>

#include <map>

namespace derodedo::testing {
namespace {

class LiveHealTest : public DarkDetectorTest {
protected:

    // What the brush does when a stroke ends: the mask bytes painted, the
    // mask version moved, the undo entry pushed. Returns the changes.
    LiveHealFacet::Changes paint(const DocRef& doc, int cx, int cy, int r, std::uint8_t value) {
        const std::int64_t W = doc->width, H = doc->height;
        if (!doc->userMask) doc->userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(W * H), 0);
        LiveHealFacet::Changes changed;
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) {
                if (x < 0 || y < 0 || x >= W || y >= H || (x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
                const std::int64_t i = y * W + x;
                changed.push_back({i, (*doc->userMask)[i]});
                (*doc->userMask)[i] = value;
            }
        doc->maskVersion += 1;
        doc->hasEdits = true;
        ImageDoc::Undo::Stroke entry;
        entry.value = value;
        entry.full = changed;
        doc->undoStack.push_back(entry);
        return changed;
    }
    void stroke(const DocRef& doc, int cx, int cy, int r, std::uint8_t value = 1) {
        s->maybeLiveHeal(doc, paint(doc, cx, cy, r, value), value);
    }
    bool idle(const DocRef& doc) const {
        return !s->liveHealing->contains(doc->id) && !s->queuedHeals.contains(doc->id) && !s->inpainting.get();
    }
    static int red(const gfx::ImageRef& image, int x, int y) {
        auto scan = ScanImage::from(image);
        if (scan.rgba16) return (*scan.rgba16)[(y * scan.width + x) * 4] >> 8;
        return (*scan.rgba)[(y * scan.width + x) * 4];
    }
    // A 16-bit mid-grey scan with 3 × 3 specks of `level` (8-bit steps).
    std::filesystem::path scan16(const std::string& name, int w, int h, std::vector<std::pair<int, int>> specks,
                                 int level = 20, std::vector<std::pair<int, int>> faint = {}) {
        std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 4, 128 * 257);
        auto speck = [&](int x, int y, int v) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::size_t i = (static_cast<std::size_t>(y + dy) * w + x + dx) * 4;
                    px[i] = px[i + 1] = px[i + 2] = static_cast<std::uint16_t>(v * 257);
                }
        };
        for (auto [x, y] : specks) speck(x, y, level);
        for (auto [x, y] : faint) speck(x, y, 90);
        return writeScan16(name, std::move(px), w, h);
    }
};

TEST_F(LiveHealTest, AMarkStrokeHealsOnAnImageWithoutRepairAndItsUndoStepCarriesThePixels) {
    openAndSelect({writeScan("a.tif", 64, 48, {{20, 20}})});
    auto doc = s->current();
    stroke(doc, 20, 20, 3);
    EXPECT_TRUE(s->liveHealing->contains(doc->id));
    EXPECT_EQ(s->busy->healing, 1);
    EXPECT_EQ(s->statusMessage.get(), "Live heal\u2026");
    ASSERT_TRUE(pump([&] { return idle(doc); }));

    ASSERT_TRUE(doc->hasRepair.get());
    ASSERT_TRUE(doc->cleanedImage);
    EXPECT_NEAR(red(doc->cleanedImage, 20, 20), 128, 12);
    EXPECT_EQ(red(doc->cleanedImage, 50, 40), 128);  // outside the stroke: untouched
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);
    EXPECT_FALSE(doc->liveFreshThrough);
    EXPECT_EQ(s->busy->healing, 0);
    EXPECT_TRUE(doc->liveTouch8.contains(20 * 64 + 20));
    EXPECT_TRUE(log.contains("healdone: base was the scan\u2014full tile rebuild, no dirty rect")) << log.text();
    const auto& entry = std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back());
    ASSERT_TRUE(entry.heal);
    const auto written = std::to_string(entry.heal->after.p8.size());
    EXPECT_EQ(s->statusMessage.get(), "Live heal: " + written + " px \u00B7 a.tif");
    EXPECT_EQ(entry.heal->before.p8.size(), entry.heal->after.p8.size());
    EXPECT_TRUE(entry.heal->before.p16.empty());
    // Laying the before pixels back gives the picture the heal started on.
    auto back = RepairPatch::composite(doc->cleanedImage, entry.heal->before);
    ASSERT_TRUE(back);
    EXPECT_EQ(red(back->image, 20, 20), 20);
    drain();
}

// A heal writes its picture into the frame of an earlier one only once no
// picture lies over that frame: whatever holds a picture (the canvas holds
// the one it shows) never sees it change, and a frame written again ends as
// the scan with every heal laid over it in turn.
TEST_F(LiveHealTest, AHealNeverWritesIntoAHeldPictureAndAFrameWrittenAgainHoldsEveryHeal) {
    const std::vector<std::pair<int, int>> specks{{15, 15}, {45, 15}, {75, 15}, {15, 45}, {45, 45}, {75, 45}};
    openAndSelect({scan16("a.tif", 96, 64, specks)});
    auto doc = s->current();
    const std::vector<std::uint16_t> scanned = *doc->scan->rgba16;
    auto bytesOf = [](const gfx::ImageRef& image) {
        return std::vector<std::uint8_t>(image->bytes(), image->bytes() + image->byteCount());
    };
    auto heal = [&](std::pair<int, int> at) {
        stroke(doc, at.first, at.second, 2);
        return pump([&] { return idle(doc); });
    };
    // Every picture held: each heal needs a frame of its own.
    std::vector<std::pair<gfx::ImageRef, std::vector<std::uint8_t>>> held;
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(heal(specks[k]));
        held.emplace_back(doc->cleanedImage, bytesOf(doc->cleanedImage));
    }
    EXPECT_FALSE(log.contains("into the spare frame")) << log.text();
    for (const auto& [image, bytes] : held) EXPECT_EQ(bytesOf(image), bytes);

    // Only the shown picture held: the frames of older ones are written again.
    held.clear();
    for (std::size_t k = 3; k < specks.size(); ++k) {
        const gfx::ImageRef shown = doc->cleanedImage;
        const auto bytes = bytesOf(shown);
        ASSERT_TRUE(heal(specks[k]));
        EXPECT_EQ(bytesOf(shown), bytes);
    }
    EXPECT_TRUE(log.contains("into the spare frame")) << log.text();

    std::vector<std::uint16_t> expected = scanned;
    std::size_t heals = 0;
    for (const auto& e : doc->undoStack) {
        const auto& entry = std::get<ImageDoc::Undo::Stroke>(e);
        ASSERT_TRUE(entry.heal);
        ++heals;
        for (const auto& p : entry.heal->after.p16) {
            const std::size_t i = static_cast<std::size_t>(p.index) * 4;
            expected[i] = p.r, expected[i + 1] = p.g, expected[i + 2] = p.b, expected[i + 3] = 65535;
        }
    }
    EXPECT_EQ(heals, specks.size());
    auto now = ScanImage::from(doc->cleanedImage);
    ASSERT_TRUE(now.rgba16);
    EXPECT_TRUE(*now.rgba16 == expected);
    drain();
}

// A reader that outlasts a heal (the scopes, the repair flush) may still
// hold the spare frame the next heal wants: the heal then takes a frame of
// its own and keeps the held one, which is never written while held and is
// written by a later heal once let go, carrying every heal made since.
TEST_F(LiveHealTest, ASpareHeldPastAHealIsKeptAndWrittenOnceLetGo) {
    const std::vector<std::pair<int, int>> specks{{15, 15}, {45, 15}, {75, 15}, {15, 45}, {45, 45}};
    openAndSelect({scan16("a.tif", 96, 64, specks)});
    auto doc = s->current();
    const std::vector<std::uint16_t> scanned = *doc->scan->rgba16;
    auto bytesOf = [](const gfx::ImageRef& image) {
        return std::vector<std::uint8_t>(image->bytes(), image->bytes() + image->byteCount());
    };
    auto heal = [&](std::size_t k) {
        stroke(doc, specks[k].first, specks[k].second, 2);
        return pump([&] { return idle(doc); });
    };
    auto spareWrites = [&] {
        const std::string text = log.text(), what = "into the spare frame";
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // The scan with every adopted heal laid over it in turn.
    auto healedScan = [&] {
        std::vector<std::uint16_t> expected = scanned;
        for (const auto& e : doc->undoStack)
            if (const auto& healed = std::get<ImageDoc::Undo::Stroke>(e).heal)
                for (const auto& p : healed->after.p16) {
                    const std::size_t i = static_cast<std::size_t>(p.index) * 4;
                    expected[i] = p.r, expected[i + 1] = p.g, expected[i + 2] = p.b, expected[i + 3] = 65535;
                }
        return expected;
    };
    auto showsEveryHeal = [&] {
        auto now = ScanImage::from(doc->cleanedImage);
        return now.rgba16 && *now.rgba16 == healedScan();
    };

    ASSERT_TRUE(heal(0));
    gfx::ImageRef first = doc->cleanedImage;
    ASSERT_TRUE(heal(1));
    gfx::ImageRef second = doc->cleanedImage;
    const auto firstBytes = bytesOf(first), secondBytes = bytesOf(second);

    // The first picture's frame, the spare, is held through the third heal.
    const std::size_t before = spareWrites();
    ASSERT_TRUE(heal(2));
    EXPECT_EQ(spareWrites(), before);
    EXPECT_EQ(bytesOf(first), firstBytes);
    EXPECT_TRUE(showsEveryHeal());

    // Now the second is held and the first let go: the fourth heal writes
    // into the first one's frame, two heals behind.
    const std::uint8_t* firstFrame = first->bytes();
    first.reset();
    ASSERT_TRUE(heal(3));
    EXPECT_EQ(spareWrites(), before + 1);
    EXPECT_EQ(doc->cleanedImage->bytes(), firstFrame);
    EXPECT_EQ(bytesOf(second), secondBytes);
    EXPECT_TRUE(showsEveryHeal());

    second.reset();
    ASSERT_TRUE(heal(4));
    EXPECT_EQ(spareWrites(), before + 2);
    EXPECT_TRUE(showsEveryHeal());
    drain();
}

// The frame a heal writes into is copied ahead of it: as the drag begins,
// and after an adoption that left no spare, for the next stroke. The first
// heal reads the scan's own samples in place; neither they nor any picture
// shown is ever written, and the picture ends as the scan with every heal.
TEST_F(LiveHealTest, FramesReadiedAheadOfAHealAreWrittenAndNothingShownIsTouched) {
    const std::vector<std::pair<int, int>> specks{{15, 15}, {45, 15}, {75, 15}};
    openAndSelect({scan16("a.tif", 96, 64, specks)});
    auto doc = s->current();
    const std::vector<std::uint16_t> scanned = *doc->scan->rgba16;
    auto bytesOf = [](const gfx::ImageRef& image) {
        return std::vector<std::uint8_t>(image->bytes(), image->bytes() + image->byteCount());
    };
    auto writes = [&](const std::string& what) {
        const std::string text = log.text();
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    s->tool = Tool::add;
    // Every picture stays held, so only the readied frames are free to write.
    std::vector<std::pair<gfx::ImageRef, std::vector<std::uint8_t>>> shown;
    for (const auto& [x, y] : specks) {
        s->stroke({Point{static_cast<double>(x), static_cast<double>(y)}}, 2.0);
        s->strokeEnded();
        ASSERT_TRUE(pump([&] { return idle(doc); }));
        shown.emplace_back(doc->cleanedImage, bytesOf(doc->cleanedImage));
    }
    // The first from the drag's start, the second after the first adoption;
    // the third found a spare (held) and copied its own during the fill.
    EXPECT_EQ(writes("into the frame readied before the heal"), 2u) << log.text();
    EXPECT_EQ(writes("into the frame copied during the fill"), 1u) << log.text();
    EXPECT_TRUE(*doc->scan->rgba16 == scanned);
    for (const auto& [image, bytes] : shown) EXPECT_EQ(bytesOf(image), bytes);

    std::vector<std::uint16_t> expected = scanned;
    for (const auto& e : doc->undoStack) {
        const auto& entry = std::get<ImageDoc::Undo::Stroke>(e);
        ASSERT_TRUE(entry.heal);
        for (const auto& p : entry.heal->after.p16) {
            const std::size_t i = static_cast<std::size_t>(p.index) * 4;
            expected[i] = p.r, expected[i + 1] = p.g, expected[i + 2] = p.b, expected[i + 3] = 65535;
        }
    }
    EXPECT_EQ(doc->undoStack.size(), specks.size());
    auto now = ScanImage::from(doc->cleanedImage);
    ASSERT_TRUE(now.rgba16);
    EXPECT_TRUE(*now.rgba16 == expected);
    drain();
}

TEST_F(LiveHealTest, StrokesWaitInTheirOwnBatchesAndEachIsHealedInTurn) {
    openAndSelect({writeScan("a.tif", 96, 64, {{20, 20}, {50, 30}, {80, 50}})});
    auto doc = s->current();
    stroke(doc, 20, 20, 2);
    stroke(doc, 50, 30, 2);
    stroke(doc, 80, 50, 2);
    EXPECT_EQ(s->queuedHeals[doc->id].size(), 2u);
    EXPECT_EQ(s->busy->healWaiting, 2);
    EXPECT_EQ(doc->liveFreshThrough, 3);
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_EQ(log.count("healapply: composite adopted"), 3u) << log.text();
    EXPECT_TRUE(log.contains("healapply: mask moved 1 -> 3 by later strokes while healing"));
    EXPECT_TRUE(log.contains("px that arrived during the last heal (1 more waiting)"));
    EXPECT_TRUE(log.contains("px that arrived during the last heal (0 more waiting)"));
    for (auto [x, y] : {std::pair{20, 20}, {50, 30}, {80, 50}}) EXPECT_NEAR(red(doc->cleanedImage, x, y), 128, 12);
    // Each heal's pixels went to its own stroke's undo step.
    for (const auto& e : doc->undoStack) EXPECT_TRUE(std::get<ImageDoc::Undo::Stroke>(e).heal);
    EXPECT_EQ(doc->repairVersion, 3);
    EXPECT_TRUE(s->repairCurrentOrPromised(*doc));
    EXPECT_EQ(s->busy->healWaiting, 0);
    drain();
}

TEST_F(LiveHealTest, TheDrainDropsUndoneBatchesAndDoesNotStallOnOnesTheIntakeTurnsAway) {
    openAndSelect({writeScan("a.tif", 96, 64, {{20, 20}, {80, 50}})});
    auto doc = s->current();
    stroke(doc, 20, 20, 2);
    // Marked, then erased again before its turn: dropped.
    auto undone = paint(doc, 50, 30, 2, 1);
    s->maybeLiveHeal(doc, undone, 1);
    for (auto [i, was] : undone) (*doc->userMask)[i] = 0;
    // An erase whose pixels lie outside the image: the intake turns it away.
    s->maybeLiveHeal(doc, {{96 * 64 + 5, 0}, {96 * 64 + 6, 0}}, 2, true);
    stroke(doc, 80, 50, 2);
    EXPECT_EQ(s->queuedHeals[doc->id].size(), 3u);
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_TRUE(log.contains("px batch dropped\u2014its marks were undone while it waited (2 more waiting)"));
    EXPECT_TRUE(log.contains("healqueue: batch turned away at its turn\u2014trying the next"));
    EXPECT_EQ(log.count("healapply: composite adopted"), 2u) << log.text();
    EXPECT_NEAR(red(doc->cleanedImage, 80, 50), 128, 12);
    drain();
}

TEST_F(LiveHealTest, AnEraseQueuedBehindAHealKeepsOnlyWhatIsStillUnmarkedAndRestoresTheScan) {
    openAndSelect({writeScan("a.tif", 64, 48, {{20, 20}})});
    auto doc = s->current();
    stroke(doc, 20, 20, 3);
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    ASSERT_NEAR(red(doc->cleanedImage, 20, 20), 128, 12);
    stroke(doc, 40, 30, 2);  // keeps the next stroke waiting
    auto erase = paint(doc, 20, 20, 3, 2);
    s->maybeLiveHeal(doc, erase, 2);
    (*doc->userMask)[20 * 64 + 20] = 1;  // marked again before the erase's turn
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_TRUE(log.contains("healing " + std::to_string(erase.size() - 1) + " px that arrived")) << log.text();
    EXPECT_EQ(red(doc->cleanedImage, 21, 20), 20);   // the scan's own pixel back
    EXPECT_NEAR(red(doc->cleanedImage, 20, 20), 128, 12);  // still marked: left healed
    EXPECT_TRUE(s->statusMessage->starts_with("Live heal: restored "));
    drain();
}

TEST_F(LiveHealTest, AStrokeDuringARepairWaitsForItsFinish) {
    openAndSelect({scan16("a.tif", 96, 64, {{20, 20}, {60, 40}})});
    auto doc = s->current();
    s->runDetection();
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }));
    s->applyInpaint();
    ASSERT_TRUE(s->inpainting.get());
    stroke(doc, 80, 10, 2);
    EXPECT_EQ(s->busy->healWaiting, 1);
    EXPECT_FALSE(s->liveHealing->contains(doc->id));
    EXPECT_TRUE(log.contains("px queued until the repair finishes"));
    ASSERT_TRUE(pump([&] { return idle(doc) && log.contains("healapply: composite adopted"); })) << log.text();
    EXPECT_TRUE(doc->liveTouch16.contains(10 * 96 + 80));
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);
    // A 16-bit scan is healed in 16 bits only.
    const auto& entry = std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back());
    ASSERT_TRUE(entry.heal);
    EXPECT_TRUE(entry.heal->after.p8.empty());
    EXPECT_FALSE(entry.heal->after.p16.empty());

    // Cancel drains as well.
    s->applyInpaint();
    ASSERT_TRUE(s->inpainting.get());
    stroke(doc, 10, 50, 2);
    s->cancelRepair();
    EXPECT_TRUE(s->liveHealing->contains(doc->id));
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    drain();
}

// The whole road of a scan: detected, repaired, a faint speck the detector
// missed healed by a stroke, repaired again with the stroke's heal laid back.
// The faint specks lie in a pair, so that neither is a lone speck, which the
// road marks whatever the net answers.
TEST_F(LiveHealTest, DetectRepairHealAndRepairAgainKeepsTheHeal) {
    openAndSelect({scan16("roll.tif", 128, 96, {{20, 20}, {100, 70}}, 20, {{60, 50}, {80, 50}})});
    auto doc = s->current();
    s->runDetection();
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }));
    s->applyInpaint();
    ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    ASSERT_TRUE(doc->hasRepair.get());
    EXPECT_NEAR(red(doc->cleanedImage, 20, 20), 128, 12);
    EXPECT_EQ(red(doc->cleanedImage, 60, 50), 90);  // too faint for the detector

    stroke(doc, 60, 50, 3);
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_NEAR(red(doc->cleanedImage, 60, 50), 128, 12);
    ASSERT_TRUE(doc->liveTouch16.contains(50 * 128 + 60));
    EXPECT_TRUE(s->repairCurrentOrPromised(*doc));
    const auto healed = doc->liveTouch16.at(50 * 128 + 60);

    s->applyInpaint();
    ASSERT_TRUE(pump([&] { return !s->inpainting.get() && idle(doc); }));
    auto scan = ScanImage::from(doc->cleanedImage);
    ASSERT_TRUE(scan.rgba16);
    const std::size_t at = (50 * 128 + 60) * 4;
    EXPECT_EQ((*scan.rgba16)[at], healed[0]);  // the heal, laid back over the fresh fill
    EXPECT_EQ((*scan.rgba16)[at + 1], healed[1]);
    EXPECT_EQ((*scan.rgba16)[at + 2], healed[2]);
    EXPECT_NEAR(red(doc->cleanedImage, 100, 70), 128, 12);
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);
    drain();
}

// A stroke over a hair the detection missed, where the hair crosses a
// bright filament, heals live; the Repair after it keeps every pixel of the
// stroke as the heal left it.
TEST_F(LiveHealTest, ARepairKeepsAStrokeTheLiveHealHealedToThePixel) {
    const int W = 120, H = 90;
    std::vector<std::uint16_t> px(static_cast<std::size_t>(W) * H * 4, 100 * 257);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int v = 100 + ((x * 7 + y * 13) % 9) - 4;
            if (x >= 58 && x <= 62) v = 210;                    // the filament
            if (x >= 30 && x <= 90 && (y == 45 || y == 46)) v = 30;  // the hair across it
            const std::size_t i = (static_cast<std::size_t>(y) * W + x) * 4;
            px[i] = px[i + 1] = px[i + 2] = static_cast<std::uint16_t>(v * 257);
            px[i + 3] = 65535;
        }
    gfx::PixelFormat f;
    f.bitsPerComponent = 16;
    f.bitsPerPixel = 64;
    f.byteOrder = gfx::ByteOrder::little16;
    auto picture = gfx::Image::copying(W, H, W * 8, f, gfx::ColorSpace::sRGB(),
                                       reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2);
    const auto path = dir.path() / "scans" / "filament.tif";
    std::filesystem::create_directories(path.parent_path());
    ScanImage::write(picture, path, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    openAndSelect({path});
    auto doc = s->current();
    // A detection that marked nothing there: Repair may run.
    std::vector<float> map(static_cast<std::size_t>(W) * H, 0.01f);
    doc->setProbMap(map);
    doc->hasDetection = true;
    doc->threshold = 0.5;
    // The stroke: a band 7 px high along the hair.
    doc->userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(W * H), 0);
    LiveHealFacet::Changes changed;
    for (int y = 42; y <= 49; ++y)
        for (int x = 28; x <= 92; ++x) {
            changed.push_back({y * W + x, 0});
            (*doc->userMask)[static_cast<std::size_t>(y * W + x)] = 1;
        }
    doc->maskVersion += 1;
    doc->hasEdits = true;
    ImageDoc::Undo::Stroke entry;
    entry.value = 1;
    entry.full = changed;
    doc->undoStack.push_back(entry);
    s->maybeLiveHeal(doc, changed, 1);
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    ASSERT_TRUE(doc->cleanedImage);
    // The heal chose film of its own on the hair beside the filament, darker
    // than the fresh fill will make it (a model heal, another donor).
    for (int x = 50; x <= 70; ++x)
        for (int y = 45; y <= 46; ++y)
            if (x < 58 || x > 62) doc->liveTouch16[y * W + x] = {80 * 257, 80 * 257, 80 * 257};
    // What the heal wrote: the hair and the stroke over it (the stroke's
    // corners past the hair's ends, on plain film beside the filament, stay
    // as they are).
    std::map<std::int64_t, ImageDoc::RGB16> healed(doc->liveTouch16.begin(), doc->liveTouch16.end());
    for (int x = 30; x <= 90; ++x)
        for (int y = 44; y <= 47; ++y) ASSERT_TRUE(healed.contains(y * W + x)) << x << "," << y;

    s->applyInpaint();
    ASSERT_TRUE(pump([&] { return !s->inpainting.get() && idle(doc); }));
    const auto repaired = ScanImage::from(doc->cleanedImage);
    ASSERT_TRUE(repaired.rgba16);
    int moved = 0;
    for (const auto& [i, value] : healed)
        for (std::size_t c = 0; c < 3; ++c) moved += (*repaired.rgba16)[static_cast<std::size_t>(i) * 4 + c] != value[c];
    EXPECT_EQ(moved, 0);
    drain();
}

TEST_F(LiveHealTest, ClosingAnImageDropsItsQueueAndItsRunningHeal) {
    openAndSelect({writeScan("a.tif", 64, 48, {{20, 20}}), writeScan("b.tif")});
    auto a = s->current();
    stroke(a, 20, 20, 2);
    stroke(a, 40, 30, 2);
    auto cancel = s->liveHealCancels[a->id];
    s->removeFromList({a->id});
    EXPECT_TRUE(cancel->isSet());
    EXPECT_FALSE(s->queuedHeals.contains(a->id));
    EXPECT_FALSE(s->liveHealing->contains(a->id));
    EXPECT_FALSE(s->liveHealTasks.contains(a->id));
    EXPECT_FALSE(s->liveHealFP.contains(a->id));
    drain();
    EXPECT_EQ(log.count("healapply: composite adopted"), 0u);
}

TEST_F(LiveHealTest, StopDropsTheQueueAndTheLateResult) {
    openAndSelect({writeScan("a.tif", 64, 48, {{20, 20}})});
    auto doc = s->current();
    stroke(doc, 20, 20, 2);
    stroke(doc, 40, 30, 2);
    stroke(doc, 10, 10, 2);
    doc->undoStack.push_back(ImageDoc::Undo::Tone{});  // not a stroke: nothing is undone
    const auto epoch = doc->repairEpoch;
    s->cancelLiveHeals();
    EXPECT_EQ(s->statusMessage.get(), "Healing stopped.");
    EXPECT_TRUE(log.contains("healcancel: 2 waiting dropped, running heal stopped, 0 unfinished loop(s) undone"));
    EXPECT_EQ(s->busy->healWaiting, 0);
    EXPECT_EQ(doc->repairEpoch, epoch + 1);
    EXPECT_TRUE(s->liveHealing->contains(doc->id));  // until the heal reports its end
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_FALSE(doc->hasRepair.get());
    EXPECT_FALSE(doc->liveFreshThrough);
    EXPECT_EQ(s->statusMessage.get(), "Healing stopped.");

    s->cancelLiveHeals();  // nothing running, nothing queued
    EXPECT_TRUE(log.contains("healcancel: 0 waiting dropped, running heal none, 0 unfinished loop(s) undone"));
    drain();
}

TEST_F(LiveHealTest, ABaseReplacedWhileHealingDropsTheResult) {
    openAndSelect({writeScan("a.tif", 64, 48, {{20, 20}})});
    auto doc = s->current();
    stroke(doc, 20, 20, 2);
    doc->repairEpoch += 1;  // what a Repair's finish or an undo does
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_TRUE(log.contains("healapply: base replaced while healing (epoch 1 vs 0)\u2014dropped"));
    EXPECT_FALSE(doc->liveFreshThrough);
    EXPECT_FALSE(doc->hasRepair.get());
    drain();
}

TEST_F(LiveHealTest, IntakeRefusalsAndTheDeduRarivSummary) {
    openAndSelect({writeScan("a.tif", 64, 48, {{20, 20}})});
    auto doc = s->current();
    s->maybeLiveHeal(doc, paint(doc, 20, 20, 2, 2), 2);  // erase without a repair
    s->maybeLiveHeal(doc, paint(doc, 20, 20, 2, 3), 3);  // not a mark byte
    EXPECT_FALSE(s->liveHealing->contains(doc->id));
    s->maybeLiveHeal(doc, {{-5, 0}, {64 * 48, 0}}, 1);  // wholly outside
    EXPECT_FALSE(s->liveHealing->contains(doc->id));
    EXPECT_TRUE(log.contains("livehealbase: ORIGINAL - prior live heals lost hasRepair=false url=false marks=2"));

    stroke(doc, 20, 20, 2);
    s->lintStatusLine = "Dedu Rariv: 3 specks";
    s->statusMessage = "Dedu Rariv: 3 specks";
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_TRUE(s->statusMessage->starts_with("Dedu Rariv: 3 specks \u00B7 healed ")) << s->statusMessage.get();
    drain();
}

TEST_F(LiveHealTest, HealWindowTable) {
    struct Case {
        std::vector<int> pixels;
        int w, h, side;
        LiveHealFacet::Window want;
    };
    const std::vector<Case> cases = {
        {{1000 * 5 + 5}, 1000, 800, 512, {0, 0, 512, 512}},                 // corner: clamped, still 512
        {{1000 * 400 + 500}, 1000, 800, 512, {245, 145, 512, 512}},         // middle: centred
        {{1000 * 400 + 500}, 1000, 800, 768, {117, 17, 768, 768}},          // a re-drawn place
        {{300 * 100 + 150}, 300, 200, 512, {0, 0, 300, 200}},               // narrower than the window
        {{1000 * 10 + 10, 1000 * 700 + 900}, 1000, 800, 512, {0, 0, 997, 797}},  // wider than the window
    };
    for (const auto& c : cases) EXPECT_EQ(LiveHealFacet::healWindow(c.pixels, c.w, c.h, c.side), c.want);
}

TEST_F(LiveHealTest, EraseFootprintTakesTheStampsAndTheNearAbsorbedPixels) {
    const int W = 100, H = 100;
    std::vector<int> mask;
    for (int x = 40; x < 50; ++x) mask.push_back(50 * W + x);
    // A stamp of radius 4 covers 49 pixels around (60, 20).
    auto fp = LiveHealFacet::eraseFootprint(mask, {Stamp{{60.4, 20.9}, 3.6}}, {}, W, H);
    EXPECT_EQ(fp.pixels.size(), 10u + 49u);
    EXPECT_EQ(fp.stampAdded, 49);
    // 4 px straight right of the erase joins; (3, 3) away does not; one
    // beside a joined one joins too.
    fp = LiveHealFacet::eraseFootprint({50 * W + 50}, {}, {50 * W + 54, 50 * W + 58, 53 * W + 47}, W, H);
    std::set<int> got(fp.pixels.begin(), fp.pixels.end());
    EXPECT_TRUE(got.contains(50 * W + 54));
    EXPECT_FALSE(got.contains(53 * W + 47));
    EXPECT_EQ(fp.bleed, static_cast<std::int64_t>(got.size()) - 1);
}

TEST_F(LiveHealTest, TheFreshnessChain) {
    auto docs = addDocs(*s, 1, 100, 100);
    auto& d = *docs[0];
    d.repairVersion = 7;
    d.repairThreshold = 0.5;
    d.threshold = 0.5;
    d.hasDetection = true;
    struct Case {
        std::int64_t target;
        std::optional<std::int64_t> through;
        double threshold;
        bool want;
    };
    for (const auto& c : std::vector<Case>{{7, {}, 0.5, true},
                                           {8, {}, 0.5, true},
                                           {9, {}, 0.5, false},
                                           {9, 7, 0.5, false},
                                           {9, 8, 0.5, true},
                                           {8, {}, 0.504, true},
                                           {8, {}, 0.51, false}}) {
        d.liveFreshThrough = c.through;
        d.threshold = c.threshold;
        EXPECT_EQ(s->chainCovers(d, c.target), c.want) << c.target << " " << c.threshold;
    }
    d.hasDetection = false;  // the slider means nothing without a detection
    EXPECT_TRUE(s->chainCovers(d, 8));
    // No repair yet: hand heals alone make the picture current only where
    // nothing was detected; a detection's marks are still to repair.
    d.repairVersion.reset();
    d.repairThreshold.reset();
    EXPECT_TRUE(s->chainCovers(d, 3));
    d.hasDetection = true;
    EXPECT_FALSE(s->chainCovers(d, 3));

    d.hasRepair = false;
    EXPECT_FALSE(s->repairCurrentOrPromised(d));
}

TEST_F(LiveHealTest, OrphanAuditClaimsAndAttemptKeys) {
    EXPECT_EQ(ContributeFacet::attemptKey({5}, 100), 0);
    EXPECT_EQ(ContributeFacet::attemptKey({3300, 10, 6500}, 100), 100000);
    EXPECT_FALSE(ContributeFacet::attemptKey({}, 100));

    openAndSelect({writeScan("a.tif", 64, 48, {})});
    auto doc = s->current();
    EXPECT_EQ(s->auditOrphans(), 0);
    EXPECT_EQ(s->statusMessage.get(), "Orphan audit: needs an open frame with a repair.");
    doc->cleanedImage = ScanImage::makeCGImage(*doc->scan->rgba, 64, 48, doc->scan->colorSpace);
    doc->hasRepair = true;
    log.clear();
    EXPECT_EQ(s->auditOrphans(std::nullopt, false), 0);
    EXPECT_FALSE(log.contains("orphanaudit"));
    EXPECT_EQ(s->auditOrphans(), 0);
    EXPECT_EQ(s->statusMessage.get(), "Orphan audit: clean\u2014all 0 changed px are claimable.");

    // Two changed pixels: one diagonal to a mark, one clone-pinned.
    auto px = *doc->scan->rgba;
    px[(10 * 64 + 10) * 4] = 0;
    px[(30 * 64 + 30) * 4] = 0;
    doc->cleanedImage = ScanImage::makeCGImage(px, 64, 48, doc->scan->colorSpace);
    doc->userMask = std::vector<std::uint8_t>(64 * 48, 0);
    (*doc->userMask)[11 * 64 + 11] = 1;
    doc->clonePinned.insert(30 * 64 + 30);
    setKnob("DERODEDO_DILATE", "1");
    EXPECT_EQ(s->auditOrphans(), 1);
    EXPECT_EQ(s->statusMessage.get(), "Orphan audit: 1 of 2 changed px UNCLAIMED (see the log for coordinates).");
    EXPECT_TRUE(log.contains("marks 0, detection 0, bridge 0, bleed 0 (dilate 1), UNCLAIMED 1 at (10,10)"));
    setKnob("DERODEDO_DILATE", "2");
    EXPECT_EQ(s->auditOrphans(), 0);
    clearKnob("DERODEDO_DILATE");
    // Regions are clipped; one wholly outside audits nothing, silently.
    EXPECT_EQ(s->auditOrphans(gfx::Rect{-5, -5, 20, 20}, false), 1);
    EXPECT_TRUE(log.contains("crop (0,0) 15x15"));
    log.clear();
    EXPECT_EQ(s->auditOrphans(gfx::Rect{100, 100, 10, 10}, true), 0);
    EXPECT_FALSE(log.contains("orphanaudit"));
    drain();
}

}  // namespace
}  // namespace derodedo::testing
