// Repair on the real state: a detector that marks dark pixels, the
// classical fills (no inpainting model), the guards, Cancel and the finish;
// the stages on their own with the knobs and the hand marks.

#include "DarkDetector.h"

#include "app/workflows/repair/BatchFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace derodedo::testing {
namespace {

class RepairTest : public DarkDetectorTest {
protected:
    // A 16-bit mid-grey scan with 3 × 3 dark specks.
    std::filesystem::path scan16(const std::string& name, std::vector<std::pair<int, int>> specks) {
        const int w = 96, h = 64;
        std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 4, 128 * 257);
        for (auto [x, y] : specks)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::size_t i = (static_cast<std::size_t>(y + dy) * w + x + dx) * 4;
                    px[i] = px[i + 1] = px[i + 2] = 20 * 257;
                }
        return writeScan16(name, std::move(px), w, h);
    }
    // Until the detection's summary has shown, so it cannot land later.
    void detect() {
        s->runDetection();
        ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }))
            << "detecting " << s->detecting.get() << ", status: " << s->statusMessage.get();
    }
    void repair() {
        s->applyInpaint();
        ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    }
    // Film grain of ±spread levels, the same at every run.
    static int grain(int x, int y, int spread) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        return static_cast<int>(h % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
    }
    static void setGrey(ScanImage::Bytes& rgba, int width, int x, int y, int grey) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        rgba[i] = rgba[i + 1] = rgba[i + 2] = static_cast<std::uint8_t>(grey);
    }
    static std::uint16_t red16(const gfx::ImageRef& image, int x, int y) {
        auto scan = ScanImage::from(image);
        if (!scan.rgba16) return static_cast<std::uint16_t>((*scan.rgba)[(y * scan.width + x) * 4] * 257);
        return (*scan.rgba16)[(y * scan.width + x) * 4];
    }
};

TEST_F(RepairTest, DetectRepairAndRepairAgainKeepsTheTouchUps) {
    openAndSelect({scan16("dust16.tif", {{20, 20}, {60, 40}})});
    auto doc = s->current();
    ASSERT_TRUE(doc->scan->rgba16);
    EXPECT_FALSE(s->canApply());
    detect();
    ASSERT_TRUE(s->canApply());
    repair();
    ASSERT_TRUE(doc->hasRepair.get());
    ASSERT_TRUE(doc->cleanedImage);
    EXPECT_EQ(doc->cleanedImage->bitsPerComponent(), 16u);
    EXPECT_NEAR(red16(doc->cleanedImage, 20, 20), 128 * 257, 20 * 257);
    EXPECT_NEAR(red16(doc->cleanedImage, 60, 40), 128 * 257, 20 * 257);
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);
    EXPECT_EQ(s->statusMessage.get(), "dust16.tif: repaired\u2014P toggles before/after, \u2318E exports.");
    EXPECT_FALSE(s->repairingDocID.get());
    EXPECT_EQ(doc->repairEpoch, 1);

    // A hand fix on the repaired picture (what a healed stroke leaves) is
    // laid back over the next fresh fill.
    const std::int64_t at = 10 * 96 + 70;
    doc->liveTouch16[at] = {1000, 2000, 3000};
    repair();
    EXPECT_EQ(red16(doc->cleanedImage, 70, 10), 1000);
    EXPECT_EQ(doc->repairEpoch, 2);
    drain();
}

// A speck the stored detection missed (a restored session, say) is found
// by the second pass on the repaired picture. With "Second pass" on,
// Repair All repairs it as Repair does; with it off, neither does.
TEST_F(RepairTest, RepairAllLooksAgainAsRepairDoes) {
    // No Detect ran: Repair loads the detector it looks again with.
    ASSERT_FALSE(s->engine);
    for (const bool second : {true, false}) {
        SCOPED_TRACE(second ? "second pass on" : "second pass off");
        s->secondPass = second;
        const std::string tag = second ? "on" : "off";
        openAndSelect({scan16("one-" + tag + ".tif", {{20, 20}, {60, 40}}),
                       scan16("all-" + tag + ".tif", {{20, 20}, {60, 40}})});
        for (const std::string& name : {"one-" + tag + ".tif", "all-" + tag + ".tif"}) {
            auto doc = docNamed(name);
            std::vector<float> map(96 * 64, 0.01f);
            for (int y = 19; y <= 21; ++y)
                for (int x = 19; x <= 21; ++x) map[y * 96 + x] = 0.95f;
            doc->setProbMap(map);
            doc->hasDetection = true;
            doc->threshold = 0.5;
        }
        auto one = docNamed("one-" + tag + ".tif"), all = docNamed("all-" + tag + ".tif");
        selectAndWait(one);
        repair();
        ASSERT_TRUE(one->hasRepair.get());
        selectAndWait(all);
        s->repairAllFilmstrip();
        ASSERT_TRUE(pump([&] { return !s->batchRunning.get() && all->hasRepair.get(); }, 60));
        drain();
        const auto byRepair = one->ensureCleaned(), byRepairAll = all->ensureCleaned();
        ASSERT_TRUE(byRepair && byRepairAll);
        EXPECT_NEAR(red16(byRepair, 20, 20), 128 * 257, 20 * 257);
        EXPECT_NEAR(red16(byRepairAll, 20, 20), 128 * 257, 20 * 257);
        const int missed = second ? 128 * 257 : 20 * 257;
        EXPECT_NEAR(red16(byRepair, 60, 40), missed, 20 * 257);
        EXPECT_NEAR(red16(byRepairAll, 60, 40), missed, 20 * 257);
    }
}

// A scratch in two pieces with a gap between them where the film shows
// nothing: Repair All bridges the gap as Repair does, and the frame keeps
// the bridged pixels as its own claims (so none of them shows as
// unexplained).
TEST_F(RepairTest, RepairAllBridgesABrokenScratchAsRepairDoes) {
    const int w = 160, h = 64;
    std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 4, 128 * 257);
    for (int y = 30; y <= 31; ++y)
        for (int x = 10; x < 150; ++x) {
            if (x >= 60 && x < 90) continue;
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
            px[i] = px[i + 1] = px[i + 2] = 20 * 257;
        }
    std::vector<std::filesystem::path> files;
    for (const char* name : {"scratch-one.tif", "scratch-all.tif"}) files.push_back(writeScan16(name, px, w, h));
    s->secondPass = false;
    openAndSelect(files);
    for (const char* name : {"scratch-one.tif", "scratch-all.tif"}) {
        auto doc = docNamed(name);
        std::vector<float> map(static_cast<std::size_t>(w) * h, 0.01f);
        for (int y = 30; y <= 31; ++y)
            for (int x = 10; x < 150; ++x)
                if (x < 60 || x >= 90) map[static_cast<std::size_t>(y) * w + x] = 0.95f;
        doc->setProbMap(map);
        doc->hasDetection = true;
        doc->threshold = 0.5;
    }
    auto one = docNamed("scratch-one.tif"), all = docNamed("scratch-all.tif");
    selectAndWait(one);
    repair();
    selectAndWait(all);
    s->repairAllFilmstrip();
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get() && all->hasRepair.get(); }, 60));
    drain();
    const std::int64_t gap = 30 * w + 75;
    for (const auto& doc : {one, all}) {
        SCOPED_TRACE(doc->name());
        const auto repaired = doc->ensureCleaned();
        ASSERT_TRUE(repaired);
        EXPECT_NEAR(red16(repaired, 40, 30), 128 * 257, 20 * 257);
        EXPECT_NEAR(red16(repaired, 120, 30), 128 * 257, 20 * 257);
        EXPECT_TRUE(doc->bridgedPixels.count(gap)) << doc->bridgedPixels.size() << " bridged px";
    }
    EXPECT_EQ(one->bridgedPixels.size(), all->bridgedPixels.size());
}

TEST_F(RepairTest, OneRepairAtATimeAndCancelLeavesThePictureAlone) {
    openAndSelect({scan16("a.tif", {{20, 20}}), scan16("b.tif", {{30, 30}})});
    auto a = s->current();
    detect();
    s->applyInpaint();
    ASSERT_TRUE(s->inpainting.get());
    s->applyInpaint();
    EXPECT_EQ(s->statusMessage.get(), "Already repairing a.tif\u2014this image is being worked on now.");
    s->cancelRepair();
    EXPECT_EQ(s->statusMessage.get(), "Repair canceled.");
    EXPECT_FALSE(s->inpainting.get());
    drain();
    EXPECT_FALSE(a->hasRepair.get());  // the late finish is stale
    EXPECT_EQ(s->statusMessage.get(), "Repair canceled.");
    s->cancelRepair();  // nothing runs: handle gone, no second line
    EXPECT_EQ(log.count("repaircancel: requested"), 1u);

    // A restore rebuild of a gives way to a Repair asked for on b.
    s->applyInpaint(false);
    ASSERT_TRUE(s->repairIsRestore);
    selectAndWait(docNamed("b.tif"));
    // b is not the one being rebuilt: a's rebuild goes on, and its finish may
    // take the status line after b's summary.
    s->runDetection();
    ASSERT_TRUE(pump([&] {
        return !s->detecting.get() && (s->statusMessage->find("found") != std::string::npos ||
                                       s->statusMessage->find("a.tif: repaired") != std::string::npos);
    })) << s->statusMessage.get();
    ASSERT_TRUE(s->inpainting.get() || a->hasRepair.get());
    if (s->inpainting.get()) {
        s->applyInpaint();
        EXPECT_TRUE(a->pendingReheal);
        EXPECT_EQ(s->repairingDocID.get(), docNamed("b.tif")->id);
    }
    ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    drain();
}

// Detect (Ctrl+D) on the image being repaired stops the repair, which the
// new marks would leave out of date: the status line says so.
TEST_F(RepairTest, DetectOnTheImageBeingRepairedSaysItStoppedTheRepair) {
    openAndSelect({scan16("a.tif", {{20, 20}})});
    auto a = s->current();
    detect();
    s->applyInpaint();
    ASSERT_TRUE(s->inpainting.get());
    s->runDetection();
    EXPECT_FALSE(s->inpainting.get());
    EXPECT_EQ(s->statusMessage.get(),
              "Detecting a.tif\u2026 Its running repair was stopped; repair again once the detection is done.");
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }));
    drain();
    EXPECT_FALSE(a->hasRepair.get());
}

TEST_F(RepairTest, StagesHonourHandMarksAndKnobs) {
    const int W = 48, H = 32;
    auto rgba = std::make_shared<ScanImage::Bytes>(static_cast<std::size_t>(W) * H * 4, 128);
    auto speck = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const std::size_t i = (static_cast<std::size_t>(y + dy) * W + x + dx) * 4;
                (*rgba)[i] = (*rgba)[i + 1] = (*rgba)[i + 2] = 20;
            }
    };
    speck(10, 10);  // detected
    speck(30, 20);  // detected but erased by hand
    speck(40, 8);   // brushed only
    RepairFacet::RepairInput in;
    in.width = W;
    in.height = H;
    in.rgba = rgba;
    auto map = std::make_shared<std::vector<float>>(static_cast<std::size_t>(W) * H, 0.0f);
    std::vector<std::uint8_t> user(static_cast<std::size_t>(W) * H, 0);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            (*map)[(10 + dy) * W + 10 + dx] = 0.9f;
            (*map)[(20 + dy) * W + 30 + dx] = 0.9f;
            user[(20 + dy) * W + 30 + dx] = 2;
            user[(8 + dy) * W + 40 + dx] = 1;
        }
    in.map = map;
    in.userMask = user;
    in.threshold = 0.5f;
    setKnob("DERODEDO_DILATE", "0");
    setKnob("DERODEDO_HYST", "0.7");  // at or above nothing: floor over 0.5 is no hysteresis
    auto out = RepairFacet::runStages(in, {});
    clearKnob("DERODEDO_DILATE");
    clearKnob("DERODEDO_HYST");
    ASSERT_TRUE(out && out->repaired);
    auto scan = ScanImage::from(out->repaired);
    auto red = [&](int x, int y) { return (*scan.rgba)[(static_cast<std::size_t>(y) * W + x) * 4]; };
    EXPECT_GT(red(10, 10), 100);
    EXPECT_GT(red(40, 8), 100);
    EXPECT_EQ(red(30, 20), 20);  // the erase veto holds
    EXPECT_EQ(log.count("maskmargin: dilate radius 0"), 1u);
    EXPECT_EQ(log.count("hysteresis:"), 0u);
    EXPECT_FALSE(out->raisedMap);

    // Cancelled before the fill: the run gives up without a picture.
    RepairFacet::StageHooks stop;
    stop.cancelled = [] { return true; };
    EXPECT_FALSE(RepairFacet::runStages(in, stop));
    EXPECT_EQ(log.count("repaircancel: noticed in mask build"), 1u);
}

// A piece of a long bright line of the picture (a grass blade) marked by
// hand: Repair repairs the piece, and the line past it, which a scratch
// trace would follow, keeps its pixels.
TEST_F(RepairTest, ARepairOfAMarkedPieceOfALineStaysNearThePiece) {
    const int W = 1000, H = 90;
    auto rgba = std::make_shared<ScanImage::Bytes>(static_cast<std::size_t>(W) * H * 4, 255);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool line = std::abs(y - (44 + (x - 500) / 40)) <= 1 && x >= 30 && x < 970;
            setGrey(*rgba, W, x, y, line ? 190 : 100 + grain(x, y, 4));
        }
    std::vector<std::uint8_t> user(static_cast<std::size_t>(W) * H, 0);
    for (int x = 400; x < 620; ++x)
        for (int dy = -2; dy <= 2; ++dy) user[static_cast<std::size_t>(44 + (x - 500) / 40 + dy) * W + x] = 1;
    RepairFacet::RepairInput in;
    in.width = W;
    in.height = H;
    in.rgba = rgba;
    in.userMask = user;
    in.threshold = 0.5f;
    auto out = RepairFacet::runStages(in, {});
    ASSERT_TRUE(out && out->repaired);
    auto scan = ScanImage::from(out->repaired);
    int far = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (x < 380 || x >= 640) {
                const std::size_t i = (static_cast<std::size_t>(y) * W + x) * 4;
                far += (*scan.rgba)[i] != (*rgba)[i];
            }
    EXPECT_EQ(far, 0);
}

// A speck of radius 8 whose detection covered only its left part: Repair
// repairs all of it, not the marked part beside a trimmed remnant.
TEST_F(RepairTest, APartlyMarkedSpeckIsRepairedWhole) {
    const int W = 80, H = 60;
    auto rgba = std::make_shared<ScanImage::Bytes>(static_cast<std::size_t>(W) * H * 4, 255);
    auto map = std::make_shared<std::vector<float>>(static_cast<std::size_t>(W) * H, 0.01f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool speck = (x - 40) * (x - 40) + (y - 30) * (y - 30) <= 64;
            setGrey(*rgba, W, x, y, speck ? 30 : 130 + grain(x, y, 3));
            if (speck && x <= 38) (*map)[static_cast<std::size_t>(y) * W + x] = 0.9f;
        }
    RepairFacet::RepairInput in;
    in.width = W;
    in.height = H;
    in.rgba = rgba;
    in.map = map;
    in.threshold = 0.5f;
    auto out = RepairFacet::runStages(in, {});
    ASSERT_TRUE(out && out->repaired);
    auto scan = ScanImage::from(out->repaired);
    for (int y = 22; y <= 38; ++y)
        for (int x = 32; x <= 48; ++x)
            if ((x - 40) * (x - 40) + (y - 30) * (y - 30) <= 64) {
                EXPECT_GT((*scan.rgba)[(static_cast<std::size_t>(y) * W + x) * 4], 100) << x << "," << y;
            }
    EXPECT_TRUE(log.contains("refinegrow: 1 mark(s) grown over the rest of their speck"));
}

// ---- Blots the detection marked only in part ---------------------------------------------

// A dark blot of dirt, 150 to 600 px with a soft edge, on pale sky, red
// paint or foliage, and a detection that covers less than a third of it: a
// small mark on its rim, or one in its middle. Repair repairs all of it: no
// dark rim or core is left beside the mark's fill, and the picture round
// the blot keeps its pixels.
struct PartBlot {
    const char* name;
    std::array<double, 3> (*ground)(int x, int y);
    int radius;
    bool onRim;  // the mark sits on the blot's rim, else in its middle
};

std::array<double, 3> paleSky(int x, int y) {
    const double l = 196 + 20.0 * y / 120 + 2 * std::sin(x / 37.0);
    return {l - 14, l, l + 22};
}
std::array<double, 3> redPaint(int x, int y) {
    const double streak = 5 * std::sin(x / 2.3 + std::sin(y / 17.0));  // brush marks across the shutter
    return {178 + streak, 44 + streak / 3, 38 + streak / 3};
}
std::array<double, 3> foliage(int x, int y) {
    const double leaf = 16 * std::sin(x / 3.1 + 1.7 * std::sin(y / 5.3)) * std::cos(y / 4.2 + std::sin(x / 7.0));
    const double l = 86 + leaf;
    return {0.72 * l, 1.2 * l, 0.55 * l};
}

class PartlyMarkedBlot : public RepairTest, public ::testing::WithParamInterface<PartBlot> {};

TEST_P(PartlyMarkedBlot, RepairTakesTheWholeBlot) {
    const PartBlot& c = GetParam();
    const int W = 120, H = 120, cx = 60, cy = 58;
    ScanImage::Bytes clean(static_cast<std::size_t>(W) * H * 4, 255);
    auto rgba = std::make_shared<ScanImage::Bytes>(clean);
    auto map = std::make_shared<std::vector<float>>(static_cast<std::size_t>(W) * H, 0.01f);
    std::vector<double> cover(static_cast<std::size_t>(W) * H, 0);
    int blot = 0, marked = 0;
    const int mr = c.onRim ? std::max(3, c.radius / 3) : c.radius / 2;
    const int mx = c.onRim ? cx + c.radius : cx, my = cy;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const auto g = c.ground(x, y);
            const double a = std::atan2(y - cy, x - cx), d = std::hypot(x - cx, y - cy);
            // Dirt of uneven outline whose opacity falls off over its last 2 px.
            const double edge = c.radius + 0.8 * std::sin(3 * a) + 0.5 * std::cos(5 * a);
            const double alpha = std::clamp((edge - d) / 2 + 0.5, 0.0, 1.0);
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            cover[i] = alpha;
            blot += alpha >= 0.5;
            for (int k = 0; k < 3; ++k) {
                const double v = g[static_cast<std::size_t>(k)] + grain(x + 7 * k, y, 2);
                clean[i * 4 + k] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
                (*rgba)[i * 4 + k] = static_cast<std::uint8_t>(std::clamp(std::round(v * (1 - 0.88 * alpha)), 0.0, 255.0));
            }
            if (std::hypot(x - mx, y - my) <= mr && alpha > 0) {
                (*map)[i] = 0.9f;
                marked += alpha >= 0.5;
            }
        }
    ASSERT_TRUE(blot >= 150 && blot <= 600) << blot;
    ASSERT_LT(marked * 10, blot * 3) << "the detection covers " << marked << " of " << blot << " px";
    RepairFacet::RepairInput in;
    in.width = W;
    in.height = H;
    in.rgba = rgba;
    in.map = map;
    in.threshold = 0.5f;
    auto out = RepairFacet::runStages(in, {});
    ASSERT_TRUE(out && out->repaired);
    const auto repaired = ScanImage::from(out->repaired);
    auto luma = [](const ScanImage::Bytes& px, std::size_t i) { return (px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2]) / 3.0; };
    int dark = 0, darkBefore = 0, changedOutside = 0;
    double deficit = 0;
    for (std::size_t i = 0; i < cover.size(); ++i) {
        const double want = luma(clean, i), got = luma(*repaired.rgba, i);
        if (cover[i] >= 0.25) {
            darkBefore += luma(*rgba, i) < want - 25;
            dark += got < want - 25;
            deficit += want - got;
        }
        const int x = static_cast<int>(i) % W, y = static_cast<int>(i) / W;
        if (std::hypot(x - cx, y - cy) > c.radius + 8 && got != luma(*rgba, i)) ++changedOutside;
    }
    if (const char* dir = std::getenv("DERODEDO_TEST_FIGURES")) {
        const auto to = std::filesystem::path(dir) / c.name;
        std::filesystem::create_directories(to);
        auto save = [&](const ScanImage::Bytes& px, const char* what) {
            auto picture = gfx::Image::copying(W, H, W * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
            ScanImage::write(picture, to / (std::string(what) + ".png"), std::nullopt, nullptr, std::nullopt,
                             std::nullopt, std::nullopt);
        };
        save(*rgba, "scan");
        save(*repaired.rgba, "repaired");
        std::printf("%s: blot %d px, marked %d (%d%%), dark px %d -> %d, mean deficit %.1f\n", c.name, blot, marked,
                    marked * 100 / blot, darkBefore, dark, deficit / blot);
    }
    EXPECT_LE(dark, blot / 50) << c.name << ": " << dark << " of " << blot << " blot px still dark (" << darkBefore
                               << " before)\n" << log.text();
    EXPECT_LT(deficit / blot, 12) << c.name;
    EXPECT_EQ(changedOutside, 0) << c.name;

    // Repair All, the hot folder, the raw one-shot and the command line
    // prepare their masks the same way: the whole blot is in it.
    const auto batch = BatchFrame::repairMask(*map, std::nullopt, 0.5f, W, H, rgba.get()).mask;
    int uncovered = 0;
    for (std::size_t i = 0; i < cover.size(); ++i) uncovered += cover[i] >= 0.5 && !batch[i];
    EXPECT_EQ(uncovered, 0) << c.name << ": " << uncovered << " blot px left out of the Repair All mask";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PartlyMarkedBlot,
                         ::testing::Values(PartBlot{"skyRim311", paleSky, 10, true},
                                           PartBlot{"skyMiddle154", paleSky, 7, false},
                                           PartBlot{"paintMiddle199", redPaint, 8, false},
                                           PartBlot{"paintRim570", redPaint, 13, true},
                                           PartBlot{"foliageRim450", foliage, 12, true},
                                           PartBlot{"foliageMiddle450", foliage, 12, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RepairVerdicts, FoldedIntoMaskAndMapUserMarksWin) {
    VetoedMark dust, picture, open;
    dust.px = {0, 1};
    dust.sc = {200, 200};
    dust.confirmed = false;
    picture.px = {2, 3};
    picture.sc = {255};
    picture.confirmed = true;
    open.px = {4};
    open.sc = {255};
    std::vector<std::uint8_t> user = {0, 2, 0, 0, 0};
    std::vector<float> prob = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    auto [u, p] = RepairFacet::foldVerdicts({dust, picture, open}, user, prob);
    EXPECT_EQ(u, (std::vector<std::uint8_t>{1, 2, 2, 2, 0}));
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ((*p)[2], 1.0f);
    EXPECT_FLOAT_EQ((*p)[3], 0.1f);  // no score byte for it
    EXPECT_FLOAT_EQ((*p)[1], 0.1f);  // the user's erase wins
    auto [u2, p2] = RepairFacet::foldVerdicts({open}, user, std::nullopt);
    EXPECT_EQ(u2, user);
    EXPECT_FALSE(p2);
}

TEST(RepairPurge, UndoKeepsMarksAndLosesThePreviousFill) {
    auto doc = ImageDoc::make("/nowhere/x.tif");
    RepairPixelPatch patch;
    patch.p8.push_back({1, 2, 3, 4});
    doc->undoStack.push_back(ImageDoc::Undo::Stroke{1, {{5, 0}}, {}, ImageDoc::Heal{patch, patch}});
    doc->undoStack.push_back(ImageDoc::Undo::Reroll{patch, patch, {}});
    doc->redoStack.push_back(ImageDoc::Undo::RepairMark{2, {}, {}, {}, ImageDoc::Heal{patch, patch}});
    doc->redoStack.push_back(ImageDoc::Undo::Rotation{1});
    doc->healAttempts[1] = 2;
    doc->rerollAttempts[1] = 2;
    RepairFacet::purgeRepairPatches(*doc);
    ASSERT_EQ(doc->undoStack.size(), 1u);
    const auto& stroke = std::get<ImageDoc::Undo::Stroke>(doc->undoStack[0]);
    EXPECT_FALSE(stroke.heal);
    EXPECT_EQ(stroke.full, (ImageDoc::MaskBytes{{5, 0}}));
    ASSERT_EQ(doc->redoStack.size(), 2u);
    EXPECT_FALSE(std::get<ImageDoc::Undo::RepairMark>(doc->redoStack[0]).heal);
    EXPECT_TRUE(doc->healAttempts.empty());
    EXPECT_TRUE(doc->rerollAttempts.empty());
}

}  // namespace
}  // namespace derodedo::testing

namespace derodedo::testing {
namespace {

// A repaired frame restored without its detection: the pixels no mark
// explains decide whether Repair asks first.
class RepairOrphanTest : public RepairTest {
protected:
    DocRef restored(int orphans) {
        openAndSelect({scan16("old.tif", {{20, 20}})});
        auto doc = s->current();
        RepairPixelPatch patch;
        for (int i = 0; i < orphans; ++i) patch.p16.push_back({static_cast<std::int64_t>(50 * 96 + i), 1, 2, 3});
        patch.p16.push_back({static_cast<std::int64_t>(20 * 96 + 23), 1, 2, 3});  // 3 columns from a brushed pixel
        EXPECT_TRUE(SessionStore::saveRepairPatch(patch, true, SessionStore::key(doc->url), 96, 64));
        doc->userMask = std::vector<std::uint8_t>(96 * 64, 0);
        (*doc->userMask)[20 * 96 + 20] = 1;
        doc->hasEdits = true;
        doc->hasRepair = true;
        doc->repairLacksDetection = true;
        return doc;
    }
};

TEST_F(RepairOrphanTest, FewUnexplainedPixelsRepairWithoutAsking) {
    auto doc = restored(5);
    EXPECT_EQ(RepairFacet::repairPixelsNoMarkExplains(*doc), 5);
    doc->liveTouch16[50 * 96 + 0] = {1, 2, 3};
    doc->leveledPx.insert(50 * 96 + 1);
    EXPECT_EQ(RepairFacet::repairPixelsNoMarkExplains(*doc), 3);
    repair();
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_FALSE(doc->repairLacksDetection);
    EXPECT_TRUE(doc->cleanedImage);
    drain();
}

TEST_F(RepairOrphanTest, ManyAskAndTheAnswerDecides) {
    auto doc = restored(150);
    EXPECT_EQ(RepairFacet::repairPixelsNoMarkExplains(*doc, 100), 100);
    alerts->script = {AlertAnswer{2}};
    s->applyInpaint();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Detect First", "Repair Anyway", "Cancel"}));
    EXPECT_EQ(log.count("100 or more px of its repair have no mark behind them"), 1u);
    EXPECT_FALSE(s->inpainting.get());
    EXPECT_TRUE(doc->repairLacksDetection);
    alerts->script = {AlertAnswer{1}};
    s->applyInpaint();
    ASSERT_TRUE(pump([&] { return !s->inpainting.get() && doc->cleanedImage; }));
    EXPECT_FALSE(doc->repairLacksDetection);
    drain();
}

}  // namespace
}  // namespace derodedo::testing
