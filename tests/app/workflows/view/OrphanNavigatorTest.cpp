// The unclaimed-pixel scan (clusters, reach, the sanity limit and the
// guards on publishing), the navigator's key and picture, and census files.

#include "SessionFixture.h"

#include "platform/graphics/ImageFile.h"

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// A flat scan and its "repair", with changed pixels set by the test.
struct Pair {
    int w, h;
    std::vector<std::uint8_t> scan, repaired, user;
    ImageDoc::PixelSet leveled, A, T, S;
    Pair(int width, int height) : w(width), h(height), scan(std::size_t(width) * height * 4, 128), user(std::size_t(width) * height, 0) {
        repaired = scan;
    }
    void change(int x, int y, int by) {
        const std::size_t i = (std::size_t(y) * w + x) * 4;
        repaired[i + 1] = static_cast<std::uint8_t>(128 + by);
    }
    ViewFacet::OrphanInput input(int V = 3, int R = 3) const {
        ViewFacet::OrphanInput in;
        in.width = w;
        in.height = h;
        in.scan = scan;
        in.repaired = repaired;
        in.userMask = user;
        in.leveled = &leveled;
        in.bridgedOrAbsorbed = &A;
        in.liveTouched = &T;
        in.settled = &S;
        in.visible = V;
        in.hug = R;
        return in;
    }
    std::size_t orphans(int V = 3, int R = 3) const { return ViewFacet::orphanClusters(input(V, R), {})->size(); }
};

gfx::ImageRef picture(int w, int h, std::uint8_t v = 128) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4, v);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return gfx::Image::copying(w, h, std::size_t(w) * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
}

class OrphanNavigatorTest : public SessionTest {};

}  // namespace

TEST(OrphanScan, ClustersOfThirtyFourConnectedPixelsAreUnclaimed) {
    struct Case {
        const char* what;
        int length;  // a horizontal run
        int by;
        std::size_t expected;
    };
    for (auto c : {Case{"29 px", 29, 10, 0}, Case{"30 px", 30, 10, 30}, Case{"4 levels", 40, 4, 0},
                   Case{"5 levels", 40, 5, 40}}) {
        Pair p(64, 16);
        for (int x = 0; x < c.length; ++x) p.change(x + 2, 8, c.by);
        EXPECT_EQ(p.orphans(), c.expected) << c.what;
    }

    // Two diagonal-touching clusters of 20: separate components, neither shown.
    Pair d(64, 16);
    for (int x = 0; x < 20; ++x) d.change(x, 3, 9);
    for (int x = 20; x < 40; ++x) d.change(x, 4, 9);
    EXPECT_EQ(d.orphans(), 0u);

    // Within one pixel of a hand mark, or settled by a bridge or touch-up: claimed.
    Pair m(96, 16);
    for (int x = 0; x < 70; ++x) m.change(x, 8, 20);
    m.user[7 * 96 + 35] = 1;
    EXPECT_EQ(m.orphans(), 67u);  // 34–36 lie next to the mark
    m.user[7 * 96 + 35] = 0;
    m.user[7 * 96 + 30] = 1;
    m.S.insert(8 * 96 + 0);
    m.T.insert(8 * 96 + 1);
    EXPECT_EQ(m.orphans(), 38u);  // 2–28 is 27 px; 32–69 stays
}

TEST(OrphanScan, ReachIsWhatVisiblyMovedNearAMark) {
    Pair p(32, 32);
    const std::int64_t a = 10 * 32 + 10, b = 10 * 32 + 12, far = 25 * 32 + 25;
    p.user[10 * 32 + 11] = 1;
    p.change(10, 10, 3);   // exactly V: not reach
    p.change(12, 10, 4);   // over V, next to the mark
    p.change(25, 25, 20);  // over V, far from any mark
    p.change(11, 12, 6);   // not bridged, within 2 of the mark: margin
    p.A = {a, b, far};
    auto r = ViewFacet::orphanReach(p.input(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reach, (ImageDoc::PixelSet{b, 12 * 32 + 11}));
    EXPECT_EQ(r->margin, ImageDoc::PixelSet{12 * 32 + 11});
    // R below 1 takes every bridged pixel that moved, near a mark or not.
    r = ViewFacet::orphanReach(p.input(3, 0), {});
    EXPECT_TRUE(r->reach.contains(far));
    // Nothing bridged: empty sets, no margin pass.
    p.A.clear();
    r = ViewFacet::orphanReach(p.input(), {});
    EXPECT_TRUE(r->reach.empty() && r->margin.empty());
}

TEST_F(OrphanNavigatorTest, TheScanPublishesOnlyForTheSameRepairAndMarksAndWaitsForHeals) {
    launch();
    openAndSelect({writeScan("o.tif", 100, 100, {}, 128)});
    auto doc = s->current();
    std::vector<std::uint8_t> px(*doc->scan->rgba);
    for (int x = 10; x < 45; ++x) px[(50 * 100 + x) * 4] = 160;  // 35 unexplained pixels
    auto repaired = gfx::Image::copying(100, 100, 400, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
    doc->cleanedImage = repaired;
    doc->hasRepair = true;

    // A live heal running: postponed in 1.5 s steps.
    s->liveHealing.modify([&](auto& ids) { ids.insert(doc->id); });
    s->scheduleOrphanScan(doc);
    EXPECT_TRUE(s->orphanTask.empty());
    s->liveHealing.modify([&](auto& ids) { ids.erase(doc->id); });

    loop.advance(1.5);
    EXPECT_FALSE(s->orphanTask.empty());
    drain();
    doc->orphanPx.clear();

    // Marks moved while the scan ran: nothing published. The result can only
    // land on a later turn of the loop, so the change is in before it.
    s->scheduleOrphanScan(doc);
    ++doc->maskVersion;
    drain();
    EXPECT_TRUE(doc->orphanPx.empty()) << log.text();
    EXPECT_TRUE(doc->visibleReach.has_value());  // the reach does not wait on marks

    // A repair of an earlier run (none made since the launch) shows its
    // violet without telling of it again.
    s->statusMessage = "";
    s->scheduleOrphanScan(doc);
    ASSERT_TRUE(pump([&] { return doc->orphanPx.size() == 35u; }));
    EXPECT_EQ(s->statusMessage.get(), "");
    doc->orphanPx.clear();

    ++doc->repairEpoch;  // repaired in this run
    s->scheduleOrphanScan(doc);
    ASSERT_TRUE(pump([&] { return doc->orphanPx.size() == 35u; }));
    EXPECT_EQ(s->statusMessage.get(), "Shown in violet: 35 px the repair changed with no mark under them (an undo doesn't "
                                          "take back a Repair). Paint over them with Erase (E) to bring back the original.");
    EXPECT_TRUE(log.contains("orphans: o.tif 35 unclaimed changed px shown in violet (was 0)"));

    // More than 2 % of the picture differs: not a repair of this scan.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x) px[(y * 100 + x) * 4] = 200;
    doc->cleanedImage = gfx::Image::copying(100, 100, 400, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
    s->scheduleOrphanScan(doc);
    ASSERT_TRUE(pump([&] { return doc->orphanPx.empty(); }));
    EXPECT_TRUE(log.contains("px differ unclaimed\u2014the repair is not a repair of this scan (toned or replaced file?); not shown"));

    // The repair gone: cleared at the next call.
    doc->orphanPx = {1, 2, 3};
    doc->hasRepair = false;
    s->scheduleOrphanScan(doc);
    EXPECT_TRUE(doc->orphanPx.empty());
    drain();
}

TEST_F(OrphanNavigatorTest, TheNavigatorKeyAndPictureFollowTheOpenImage) {
    launch();
    auto a = writeScan("na.tif", 200, 100);
    auto b = writeScan("nb.tif", 60, 40);
    openAndSelect({a, b});
    auto docA = s->docs->at(0), docB = s->docs->at(1);
    std::string id = docA->id;
    for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    s->showAdjusted = false;
    EXPECT_EQ(s->navigatorKey(), id + "|0|0|false|false|false|0|0|-1");

    EXPECT_EQ(ViewFacet::downscale(picture(6000, 4000), 320)->width(), 320u);
    EXPECT_EQ(ViewFacet::downscale(picture(6000, 4000), 320)->height(), 213u);
    EXPECT_EQ(ViewFacet::downscale(picture(200, 100), 320)->height(), 160u);

    // Nothing special shown: no picture (the thumbnail serves).
    s->showNavigator = true;
    s->scheduleNavigatorRefresh();
    EXPECT_FALSE(s->navigatorImage.get());

    // The repaired picture shown: built after the settle.
    docA->cleanedImage = docA->scan->cgImage;
    s->showCleaned = true;
    s->scheduleNavigatorRefresh();
    loop.advance(0.1);
    EXPECT_TRUE(s->navigatorTask.generation() > 0);
    loop.advance(0.1);
    ASSERT_TRUE(pump([&] { return s->navigatorImage.get() != nullptr; }));
    EXPECT_EQ(s->navigatorImage.get()->width(), 320u);
    EXPECT_EQ(s->navigatorImage.get()->height(), 160u);

    // Switching while A's rebuild sleeps: cleared at once, A's never lands.
    s->scheduleNavigatorRefresh();
    selectAndWait(docB);
    s->showCleaned = true;
    docB->cleanedImage = docB->scan->cgImage;
    s->scheduleNavigatorRefresh();
    EXPECT_FALSE(s->navigatorImage.get());
    loop.advance(0.2);
    ASSERT_TRUE(pump([&] { return s->navigatorImage.get() != nullptr; }));
    drain();
    EXPECT_EQ(s->navigatorImage.get()->width(), 320u);
    EXPECT_EQ(s->navigatorImage.get()->height(), 213u);

    s->visualizeSpots = true;
    EXPECT_NE(s->navigatorKey().find("|true|0|"), std::string::npos);
    EXPECT_TRUE(s->showHotFolder());
    drain();
}

TEST_F(OrphanNavigatorTest, CensusFramesExportGroundTruthBesideTheCorpus) {
    store->set("devDirectMode", true);
    store->set("devCorpusPath", (dir.path() / "data" / "corpus").string());
    launch();
    auto src = writeScan("frame copy copy.tif", 16, 8);
    openAndSelect({src});
    auto doc = s->current();
    doc->isCensus = true;
    doc->userMask = std::vector<std::uint8_t>(16 * 8, 0);
    (*doc->userMask)[3] = 1;
    (*doc->userMask)[4] = 2;
    const fs::path census = dir.path() / "data" / "census";
    ASSERT_EQ(s->censusDir(), census);

    // Requests within the second coalesce into one export.
    s->exportCensus(doc);
    loop.advance(0.5);
    s->exportCensus(doc);
    loop.advance(0.6);
    ASSERT_TRUE(pump([&] { return fs::exists(census / "frame_seen.png"); }));
    EXPECT_EQ(log.count("census: exporting frame copy copy.tif (1 marked px)"), 1u);
    EXPECT_TRUE(fs::exists(census / "frame.tif"));
    EXPECT_EQ(fs::file_size(census / "frame.tif"), fs::file_size(src));
    auto gt = gfx::decodeImageFile(census / "frame_gt.png");
    ASSERT_TRUE(gt);
    EXPECT_EQ(gt->width(), 16u);
    EXPECT_EQ(gt->bytes()[3], 255);
    EXPECT_EQ(gt->bytes()[4], 64);
    EXPECT_EQ(gt->bytes()[5], 0);

    // A second export keeps the source copy and replaces the masks; no
    // half-written copy is ever left under the final name.
    { std::ofstream(census / "frame.tif") << "kept"; }
    ViewFacet::writeCensus(std::vector<std::uint8_t>(16 * 8, 0), src, census, "frame", 16, 8);
    EXPECT_EQ(fs::file_size(census / "frame.tif"), 4u);
    EXPECT_EQ(gfx::decodeImageFile(census / "frame_gt.png")->bytes()[3], 0);
    for (const auto& e : fs::directory_iterator(census))
        EXPECT_TRUE(e.path().extension() == ".png" || e.path().filename() == "frame.tif") << e.path();
    drain();
}
