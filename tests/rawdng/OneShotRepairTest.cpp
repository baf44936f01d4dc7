#include "rawdng/OneShotRepair.h"

#include "RawTestSupport.h"
#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"
#include "rawdng/RawUndo.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// A detector that knows where the dust is: it marks what is bright on the
// display positive (dust on a negative blocks light, so it shows white once
// inverted) near the given places.
class DustNet final : public DetectorNet {
public:
    // `places` in a picture `across` pixels wide; answered there at any size
    // the picture is read at.
    explicit DustNet(std::vector<std::pair<int, int>> places, int across = 320)
        : places_(std::move(places)), across_(across) {}
    // Answers for one square tile whose top-left corner sits at (ox, oy) in the picture. Where the
    // tile hangs over the right or bottom edge the loops stop early, and those entries stay 0.
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        ++calls;
        std::vector<float> p(static_cast<std::size_t>(tile) * static_cast<std::size_t>(tile), 0.0f);
        for (int r = 0; r < std::min(tile, height - oy); ++r)
            for (int c = 0; c < std::min(tile, width - ox); ++c) {
                const int x = ox + c, y = oy + r;
                // Scales picture pixels back to the width the places were given in: in a picture
                // 640 wide the factor is 0.5, so column 120 is compared with place 60.
                const double s = static_cast<double>(across_) / width;
                bool near = false;
                for (const auto& [px, py] : places_)
                    near |= std::abs(x * s - px) <= 4 && std::abs(y * s - py) <= 4;
                const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
                const int top = std::max({rgba[i], rgba[i + 1], rgba[i + 2]});
                // Being near a place is not enough; the pixel must also be bright. A place without
                // visible dust therefore gets 0.
                p[static_cast<std::size_t>(r) * static_cast<std::size_t>(tile) + static_cast<std::size_t>(c)] = near && top > 200 ? 0.95f : 0.0f;
            }
        return p;
    }
    // Counts tiles so that a test can tell when detection has begun. It is atomic because the
    // count may be read while another thread is detecting.
    std::atomic<int> calls{0};

private:
    std::vector<std::pair<int, int>> places_;
    int across_;
};

// Dust on the film: a few dark sensor spots (bright once inverted).
struct DustyScan {
    RawFixture fixture;
    std::vector<std::pair<int, int>> specks;
};

// The speck centres are fixed, and the farthest one reaches (292, 212), so w must be at least 293
// and h at least 213 or the writes leave the image.
DustyScan dusty(int w = 320, int h = 240) {
    DustyScan d{bayerFixture(w, h, 64), {{60, 50}, {200, 120}, {290, 210}}};
    // Paints 5 by 5 samples around a centre, 25 for a speck and 75 in all.
    for (const auto& [cx, cy] : d.specks)
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x) d.fixture.image[static_cast<std::size_t>(y * w + x)] = 70;
    return d;
}

class OneShot : public ::testing::Test {
protected:
    void SetUp() override {
        installRaw();
        // The test keeps its own pointer to the net it gives the engine, so it can watch the call
        // count during a repair.
        net = std::make_shared<DustNet>(dusty().specks);
        engine = std::make_unique<DetectionEngine>(net, "dust.pt");
    }
    TempDir dir;
    std::shared_ptr<DustNet> net;
    std::unique_ptr<DetectionEngine> engine;
};

}  // namespace

TEST_F(OneShot, RepairsTheDustOnTheSensorSamples) {
    const DustyScan scan = dusty();
    const fs::path raw = saveDNG(dir, "dusty.dng", scan.fixture);
    const fs::path out = DNGRepair::copyURL(raw);
    const fs::path positive = dir / "positive.tif";
    const auto r = DNGRepair::repair(raw, out, *engine, nullptr, 0.5f, false, std::nullopt, positive);
    // The mask has to be larger than the 75 dust samples themselves, so it takes in some of their
    // surroundings.
    EXPECT_GT(r.maskedPixels, 3 * 25);
    EXPECT_GT(r.sitesWritten, 0);
    EXPECT_GT(r.tilesWritten, 0);
    EXPECT_EQ(r.bytesIn, static_cast<std::int64_t>(fs::file_size(raw)));
    EXPECT_TRUE(DNGRepair::readsBack(out, raw));
    EXPECT_TRUE(ScanImage::load(positive).rgba16);

    const auto rec = RawUndo::find(DNGFile::open(out));
    ASSERT_TRUE(rec);
    for (const std::int64_t i : rec->indices) {
        const int x = static_cast<int>(i % 320), y = static_cast<int>(i / 320);
        bool near = false;
        // The dust reaches 2 pixels from its centre and the net marks up to 4. Changes may spread
        // a little further, but not past 8.
        for (const auto& [cx, cy] : scan.specks) near |= std::abs(x - cx) <= 8 && std::abs(y - cy) <= 8;
        EXPECT_TRUE(near) << x << "," << y;
    }
    // The dust is gone from the sensor: the spots now hold film values.
    const auto repaired = DNGFile::open(out).samples().values;
    // The centres held 70 before the repair, so a value above 1000 shows they were really
    // refilled.
    for (const auto& [cx, cy] : scan.specks) EXPECT_GT(repaired[static_cast<std::size_t>(cy * 320 + cx)], 1000) << cx;
}

TEST_F(OneShot, CropsKeepRepairsInside) {
    const fs::path raw = saveDNG(dir, "dusty.dng", dusty().fixture);
    const auto all = DNGRepair::repair(raw, dir / "all.dng", *engine, nullptr, 0.5f, false);
    const auto whole = DNGRepair::repair(raw, dir / "whole.dng", *engine, nullptr, 0.5f, false, DNGRepair::Crop{0, 0, 1, 1});
    // A crop of the full frame must mask exactly as much as no crop at all.
    EXPECT_EQ(whole.maskedPixels, all.maskedPixels);
    const auto left = DNGRepair::repair(raw, dir / "left.dng", *engine, nullptr, 0.5f, false, DNGRepair::Crop{0, 0, 0.5, 1});
    EXPECT_GT(left.maskedPixels, 0);
    // The left half ends at x = 160 and holds one speck of three, the one at (60, 50), so its mask
    // should be about a third of the total.
    EXPECT_LT(left.maskedPixels, all.maskedPixels / 2);
}

TEST_F(OneShot, CancelledOrRefusedWritesNothing) {
    const fs::path raw = saveDNG(dir, "dusty.dng", dusty().fixture);
    const auto original = readBytes(raw);
    // The callback returns true to go on. This one turns false once the net has been called, which
    // stops the run after detection has started; the later one refuses from the outset.
    EXPECT_THROW(DNGRepair::repair(raw, dir / "never.dng", *engine, nullptr, 0.5f, false, std::nullopt, std::nullopt,
                                   [&] { return net->calls.load() == 0; }),
                 DetectionCancelled);
    EXPECT_FALSE(fs::exists(dir / "never.dng"));
    const fs::path copy = DNGRepair::copyURL(raw);
    EXPECT_THROW(DNGRepair::repair(raw, copy, *engine, nullptr, 0.5f, false, std::nullopt, std::nullopt, [] { return false; }),
                 DetectionCancelled);
    EXPECT_FALSE(fs::exists(copy));

    fs::create_symlink(raw, dir / "link.dng");
    for (const char* target : {"dusty.dng", "link.dng"}) {
        // Catching by hand allows the message to be compared. A repair that returns normally is
        // reported as a failure.
        try {
            DNGRepair::repair(raw, dir / target, *engine, nullptr, 0.5f, false);
            ADD_FAILURE() << target;
        } catch (const DNGRepair::Failure& f) {
            EXPECT_EQ(f.description(), std::string("Couldn't save ") + target + "\u2014a raw original is never written over");
        }
    }
    // The optional positive is an output too, so pointing it at the raw is refused even though the
    // DNG target is a new name.
    EXPECT_THROW(DNGRepair::repair(raw, dir / "x.dng", *engine, nullptr, 0.5f, false, std::nullopt, raw), DNGRepair::Failure);
    // Compared once at the end, so it covers the cancelled runs and the refused ones together.
    EXPECT_EQ(readBytes(raw), original);
}
