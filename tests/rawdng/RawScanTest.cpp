/*
 * Checks how a raw opens as a picture, and which files kept beside it change that. Loading a raw
 * either draws the decoder's view and keeps it, or shows a render made by a host program if a
 * render view is on record. Sidecars in the session store, found by a key made from the raw's
 * path, mark earlier work and decide whether a view may be kept, replaced or dropped. The host's
 * answers come through hooks shared by the whole program, so tests that set them restore them at
 * the end. Thumbnails, aspect ratios, crops, detection flags and hook swapping between threads are
 * covered as well.
 */
#include "rawdng/RawScan.h"

#include "RawTestSupport.h"
#include "document/RawThumbnails.h"
#include "platform/DustError.h"
#include "rawdng/DNGRepairDetail.h"
#include "storage/SessionStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

using namespace derodedo;
using namespace derodedo::testing;
using DNGRepair::Crop;
using DNGRepair::RenderView;

namespace {

// Puts hooks back to their defaults when the test ends.
struct HookScope {
    // The hooks outlive a single test, so a lambda left behind would answer in the next one,
    // perhaps with references to locals that are gone. A destructor also runs when an ASSERT
    // leaves the test early.
    ~HookScope() {
        DNGRepair::hostLookLookup.reset();
        DNGRepair::hostCropLookup.reset();
        DNGRepair::hostRenderLookup.reset();
        DNGRepair::rawViewMade.reset();
        DNGRepair::rearmHostLook.reset();
    }
};

// Works from the path alone; the raw need not exist, and several tests below rely on that.
fs::path sidecar(const fs::path& raw, const std::string& suffix) {
    return SessionStore::payloadURL(SessionStore::key(raw), suffix);
}

// One byte is enough where the tests care just about a file being there.
void touch(const fs::path& p) { writeBytes(p, {1}); }

RenderMap uprightMap(int w, int h, double sx = 1, double ox = 0) {
    RenderMap m;
    // Maps a render position running from -1 to 1 on either axis to raw pixels: the first
    // coefficient is the centre, the second goes with x and the third with y. For w = 300, sx = 1
    // and ox = 0, x = -1 gives 150 - 150 = 0 and x = 1 gives 300. `sx` scales both axes, `ox`
    // shifts x only.
    m.cx = {ox + sx * w / 2.0, sx * w / 2.0, 0, 0, 0, 0, 0, 0, 0, 0};
    m.cy = {sx * h / 2.0, 0, sx * h / 2.0, 0, 0, 0, 0, 0, 0, 0};
    m.renderW = w;
    m.renderH = h;
    return m;
}

class RawScanTest : public ::testing::Test {
protected:
    void SetUp() override { installRaw(); }
    TempDir dir;
    // Declared after `dir`, so it is destroyed first and the hooks are back to their defaults
    // before the folder object goes.
    HookScope hooks;
};

// A render file of w x h in the looks folder, with an orientation.
fs::path renderFile(const std::string& name, int w, int h, int orientation = 1) {
    fs::create_directories(RenderView::looksDirectory());
    const fs::path p = RenderView::looksDirectory() / name;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 200);
    const gfx::PixelFormat f{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    auto image = gfx::Image::copying(static_cast<std::size_t>(w), static_cast<std::size_t>(h), static_cast<std::size_t>(w) * 4, f,
                                     gfx::ColorSpace::sRGB(), rgba.data(), rgba.size());
    gfx::EncodeSettings settings;
    settings.type = gfx::FileType::jpeg;
    // Only the tag is written; the pixels stay w x h. A reader has to turn them itself, so with
    // orientation 6 the upright picture is h x w.
    if (orientation != 1) settings.properties.orientation = orientation;
    EXPECT_TRUE(gfx::encodeImageFile(*image, p, settings));
    return p;
}

}  // namespace

TEST_F(RawScanTest, ARawOpensAsItsDisplayPositive) {
    RawFixture s = bayerFixture();
    addXMP(s, xmpPacket(Crop{0.25, 0.25, 0.75, 0.75}, false));
    const fs::path raw = saveDNG(dir, "scan.dng", s);
    // Counts how often the view is drawn; the second load below must not raise it.
    int made = 0;
    DNGRepair::rawViewMade.set([&](const fs::path& url, const ScanImage& scan) {
        EXPECT_EQ(url, raw);
        EXPECT_EQ(scan.width, 256u);
        ++made;
    });
    const ScanImage scan = ScanImage::load(raw);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(scan.width, 256u);
    EXPECT_EQ(scan.height, 192u);
    ASSERT_TRUE(scan.rgba16);
    EXPECT_EQ(scan.rgba->size(), 256u * 192 * 4);
    EXPECT_TRUE(scan.displaySharesPixels);
    // The display image and the pixel buffer are one block of memory, so no second copy is held
    // and a change to one shows in the other.
    EXPECT_EQ(scan.cgImage->bytes(), scan.rgba->data());
    EXPECT_FALSE(scan.rawRenderView);
    EXPECT_FALSE(scan.rawPositive);
    ASSERT_TRUE(scan.rawCropOnFirstOpen);
    EXPECT_DOUBLE_EQ(scan.rawCropOnFirstOpen->x, 0.25);
    // The crop in the file is given by its edges, the one on the scan by origin and width: 0.75 -
    // 0.25 = 0.5.
    EXPECT_DOUBLE_EQ(scan.rawCropOnFirstOpen->width, 0.5);
    EXPECT_FALSE(scan.rawCropIsFromHost);
    ASSERT_TRUE(scan.rawFileCrop);
    // This crop is in pixels: 0.25 * 256 = 64.
    EXPECT_DOUBLE_EQ(scan.rawFileCrop->x0, 64);
    EXPECT_TRUE(fs::exists(DNGRepair::viewFile(raw)));

    // Opened again the view is kept: no redraw, no first-open crop.
    const ScanImage again = ScanImage::load(raw);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(again.rawCropOnFirstOpen);
    EXPECT_EQ(*again.rgba16, *scan.rgba16);

    // A host crop, turned: the canvas holds the straightened picture.
    DNGRepair::hostCropLookup.set([](const fs::path&) { return std::optional<Crop>(Crop{0.1, 0.1, 0.9, 0.9, 2}); });
    const ScanImage hosted = ScanImage::load(raw);
    EXPECT_TRUE(hosted.rawCropIsFromHost);
    EXPECT_DOUBLE_EQ(hosted.rawStraightenOnFirstOpen, -2);
    ASSERT_TRUE(hosted.rawCropOnFirstOpen);
    EXPECT_NEAR(hosted.rawCropOnFirstOpen->x + hosted.rawCropOnFirstOpen->width / 2, 0.5, 1e-9);
}

TEST_F(RawScanTest, LookAheadsOnlyTouchUntouchedRaws) {
    const fs::path ledger = saveDNG(dir, "ledger.dng", bayerFixture(128, 96, 64));
    // A ledger or a kept view is enough to leave the raw alone, and the skip must not create a
    // view file on its way out.
    touch(sidecar(ledger, "ledger"));
    EXPECT_THROW(RawScan::loadRaw(ledger, true, true), RawScan::LookAheadSkipped);
    EXPECT_FALSE(fs::exists(DNGRepair::viewFile(ledger)));

    const fs::path viewed = saveDNG(dir, "viewed.dng", bayerFixture(128, 96, 64));
    touch(DNGRepair::viewFile(viewed));
    EXPECT_THROW(RawScan::loadRaw(viewed, true, true), RawScan::LookAheadSkipped);

    const fs::path fresh = saveDNG(dir, "fresh.dng", bayerFixture(128, 96, 64));
    int rearmed = 0;
    DNGRepair::rearmHostLook.set([&](const fs::path&) { ++rearmed; });
    // The untouched raw ends in a skip here too, with exactly one call that re-arms the host look
    // and no view file left behind, so the real opening still counts as the first.
    EXPECT_THROW(RawScan::loadRaw(fresh, true, true), RawScan::LookAheadSkipped);
    EXPECT_EQ(rearmed, 1);
    EXPECT_FALSE(fs::exists(DNGRepair::viewFile(fresh)));
}

TEST_F(RawScanTest, PriorWorkAndPolarityChoices) {
    const fs::path raw = dir / "work.dng";
    EXPECT_FALSE(DNGRepair::hasPriorWork(raw));
    touch(sidecar(raw, "repair"));
    EXPECT_TRUE(DNGRepair::hasPriorWork(raw));
    // Once the host has a render for this raw, a "repair" sidecar alone no longer counts as
    // earlier work, whereas "leveled" below still does.
    DNGRepair::hostRenderLookup.set([](const fs::path&) { return std::optional<fs::path>("/tmp/render.jpg"); });
    EXPECT_FALSE(DNGRepair::hasPriorWork(raw));
    touch(sidecar(raw, "leveled"));
    EXPECT_TRUE(DNGRepair::hasPriorWork(raw));

    // The trailing newline is accepted, but the word must match in case: "Positive" below counts
    // as no choice.
    writeBytes(DNGRepair::polarityFile(raw), bytesOf("positive\n"));
    EXPECT_EQ(DNGRepair::polarityChoice(raw), DNGRepair::Polarity::positive);
    EXPECT_TRUE(DNGRepair::showsPositive(raw));
    writeBytes(DNGRepair::polarityFile(raw), bytesOf("Positive"));
    EXPECT_FALSE(DNGRepair::polarityChoice(raw));
    DNGRepair::View v;
    v.window = {0, 0, 0, 1, 1, 1};
    // With no valid choice on file the kept view decides, so the raw shows as a positive. The
    // "negative" written afterwards overrules this same view.
    v.positive = true;
    ASSERT_TRUE(v.write(DNGRepair::viewFile(raw)));
    EXPECT_TRUE(DNGRepair::showsPositive(raw));
    writeBytes(DNGRepair::polarityFile(raw), bytesOf("negative"));
    EXPECT_FALSE(DNGRepair::showsPositive(raw));
}

TEST_F(RawScanTest, KeptRenderViews) {
    const fs::path raw = saveDNG(dir, "rendered.dng", bayerFixture(128, 96, 64));
    const fs::path render = renderFile("rendered-host.jpg", 300, 200);
    // The record holds the render's bare file name, not its path; the file itself is looked for in
    // the looks folder.
    RenderView::write(RenderView{render.filename().string(), uprightMap(300, 200), 1}, raw);
    const ScanImage scan = ScanImage::load(raw);
    EXPECT_TRUE(scan.rawRenderView);
    EXPECT_TRUE(scan.rawCropFromRender);
    // The scan has the render's 300 pixels across, not the raw's 128.
    EXPECT_EQ(scan.width, 300u);
    // Other tests of this program keep render views in the same store.
    EXPECT_TRUE(RenderView::rendersInUse().contains("rendered-host.jpg"));
    const auto thumb = RawScan::rawThumbnail(raw, 64);
    ASSERT_TRUE(thumb);
    // Twice the size asked for: 2 * 64 = 128.
    EXPECT_EQ(thumb->picture->width(), 128u);
    EXPECT_EQ(thumb->orientation, 1);

    // The render gone while work exists: refused, everything kept.
    scratchRemove(render);
    // Work done on the render fits its pixels alone. Opening the decoder's view in its place would
    // lay that work over a different picture, so loading must fail and delete nothing.
    touch(sidecar(raw, "repair"));
    EXPECT_THROW(ScanImage::load(raw), RawScan::RenderMissing);
    EXPECT_TRUE(fs::exists(RenderView::file(raw)));
    EXPECT_TRUE(fs::exists(sidecar(raw, "repair")));
    // Without work the render view goes and the decoder's view opens.
    scratchRemove(sidecar(raw, "repair"));
    // The order matters: the "repair" sidecar has to be gone before this load, or it would throw
    // as above.
    const ScanImage decoded = ScanImage::load(raw);
    EXPECT_FALSE(decoded.rawRenderView);
    EXPECT_FALSE(fs::exists(RenderView::file(raw)));

    // A render replaced by one of another size, or turned, is not the scan.
    const fs::path other = renderFile("other.jpg", 301, 200);
    // 301 pixels across against the 300 in the map: the coordinates would no longer meet the same
    // film.
    EXPECT_FALSE(RenderView::scan(RenderView{"other.jpg", uprightMap(300, 200), 1}, raw));
    renderFile("turned.jpg", 300, 200, 6);
    // The pixel size matches here, so the orientation alone must be enough for the refusal.
    EXPECT_FALSE(RenderView::scan(RenderView{"turned.jpg", uprightMap(300, 200), 1}, raw));
    (void)other;
}

TEST_F(RawScanTest, RenderViewRecordsAndAgeing) {
    EXPECT_FALSE(RenderView::decode(bytesOf(R"({"render":"a.jpg"})")));
    EXPECT_FALSE(RenderView::decode(bytesOf(R"({"render":"../../a.jpg","map":{}})")));
    // The version is left empty on purpose; it must come back empty and not as some default.
    RenderView v{"a.jpg", uprightMap(40, 30), std::nullopt};
    const auto back = RenderView::decode(bytesOf(v.encode()));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->version);
    EXPECT_EQ(back->map, v.map);

    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        double hours;
        bool seen;
        bool removed;
    };
    // With a limit of 2 days, or 48 hours, 49 is just over and 47 just under. The third view is
    // far older but has a "seen" sidecar, which keeps it whatever its age.
    const Case cases[] = {{"old.dng", 49, false, true}, {"young.dng", 47, false, false}, {"seen.dng", 500, true, false}};
    for (const auto& c : cases) {
        const fs::path raw = dir / c.name;
        RenderView::write(v, raw);
        touch(sidecar(raw, "prob"));
        touch(sidecar(raw, "quiet"));
        if (c.seen) touch(sidecar(raw, "seen"));
        // The age is read from the file time, so it is set after the record is written; writing
        // later would make the view young again.
        fs::last_write_time(RenderView::file(raw), now - std::chrono::seconds(static_cast<long>(c.hours * 3600)));
    }
    EXPECT_GE(RenderView::removeIdle(2), 1);  // the store may hold old views of earlier runs too
    for (const auto& c : cases) {
        const fs::path raw = dir / c.name;
        EXPECT_EQ(fs::exists(RenderView::file(raw)), !c.removed) << c.name;
        // The sidecars derived from a view must go with it, and stay with it when it is kept.
        EXPECT_EQ(fs::exists(sidecar(raw, "prob")), !c.removed) << c.name;
    }
}

TEST_F(RawScanTest, RepairedPicturesPickTheirPath) {
    const fs::path raw = saveDNG(dir, "picked.dng", bayerFixture(128, 96, 64));
    // The map says 400 x 300 and the raw is 128 x 96, so the size of the repaired picture tells
    // which of the two it was made on. The render named here does not exist.
    RenderView::write(RenderView{"gone.jpg", uprightMap(400, 300), 1}, raw);
    const std::vector<std::uint8_t> rgba(400 * 300 * 4, 128);
    const gfx::PixelFormat f{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    const auto picture = gfx::Image::copying(400, 300, 1600, f, gfx::ColorSpace::sRGB(), rgba.data(), rgba.size());
    try {
        DNGRepair::render(raw, picture, dir / "out.dng", std::nullopt);
        // A googletest failure is recorded without being thrown by default, so the handler below
        // does not swallow it.
        ADD_FAILURE() << "a repair on a vanished render was written";
    } catch (const DustError& e) {
        EXPECT_EQ(e.payload(), "out.dng\u2014the host's render this repair was made on could not be read");
    }
    // A picture of the raw's own size takes the view path.
    const ScanImage scan = ScanImage::load(dir / "picked.dng");
    const auto r = DNGRepair::render(raw, scan.exportImage(), dir / "out.dng", std::nullopt);
    // The picture goes back unedited, so no sample changes, yet the output file is still written.
    EXPECT_EQ(r.sitesWritten, 0);
    EXPECT_TRUE(fs::exists(dir / "out.dng"));
}

TEST_F(RawScanTest, CanvasCropFromARenderMap) {
    auto tilted = [](double deg) {
        const double t = deg * std::numbers::pi / 180;
        RenderMap m = uprightMap(800, 600, 0.8, 0);
        // Centre 500 and half width 0.8 * 400 = 320 span 180 to 820 of 1000 pixels, which gives
        // the 0.18 and 0.64 expected below. The sine terms turn the frame by `deg` without moving
        // its centre.
        m.cx = {500, 0.8 * 400 * std::cos(t), -0.8 * 300 * std::sin(t), 0, 0, 0, 0, 0, 0, 0};
        m.cy = {375, 0.8 * 400 * std::sin(t), 0.8 * 300 * std::cos(t), 0, 0, 0, 0, 0, 0, 0};
        return m;
    };
    const auto flat = RawScan::canvasCrop(tilted(0.04), 1000, 750);
    ASSERT_TRUE(flat);
    // A tilt of 0.04 degrees is treated as none, while 0.06 below is kept and reported with the
    // opposite sign.
    EXPECT_EQ(flat->straighten, 0);
    EXPECT_NEAR(flat->rect.x, 0.18, 0.002);
    EXPECT_NEAR(flat->rect.width, 0.64, 0.002);
    const auto turned = RawScan::canvasCrop(tilted(0.06), 1000, 750);
    ASSERT_TRUE(turned);
    EXPECT_NEAR(turned->straighten, -0.06, 1e-9);
    // The render covers 0.09 * 100 = 9 of 1000 pixels, too small a part to be a crop.
    EXPECT_FALSE(RawScan::canvasCrop(uprightMap(100, 100, 0.09, 450), 1000, 1000));
}

TEST_F(RawScanTest, PicturesForTheFilmstrip) {
    ScanImage big;
    big.width = 3000;
    big.height = 2000;
    big.colorSpace = gfx::ColorSpace::sRGB();
    big.cgImage = ScanImage::makeCGImage(std::vector<std::uint8_t>(3000 * 2000 * 4, 90), 3000, 2000);
    const auto small = RawScan::rawStripPicture(big, 256);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 512u);
    // 2000 * 512 / 3000 = 341.33, cut down to 341. The width is twice the 256 asked for.
    EXPECT_EQ(small->height(), 341u);
    // Twice 4000 would exceed the picture, and it must not be enlarged.
    EXPECT_EQ(RawScan::rawStripPicture(big, 4000)->width(), 3000u);

    const fs::path raw = dir / "aspect.dng";
    EXPECT_FALSE(RawScan::hostRenderAspect(raw));
    struct Case {
        int w, h, orientation;
        double aspect;
    };
    // 600 / 200 = 3 is held at 2.5 and 100 / 300 = 0.33 is raised to 0.4, while 1.5 passes. The
    // second case is 200 x 600 on file but lies on its side, so it counts as 600 / 200.
    for (const Case& c : {Case{600, 200, 1, 2.5}, Case{200, 600, 6, 2.5}, Case{100, 300, 1, 0.4}, Case{300, 200, 1, 1.5}}) {
        // Each round writes to the same name, so the answer has to follow the file's present
        // content and not an earlier reading of that path.
        const fs::path render = renderFile("aspect.jpg", c.w, c.h, c.orientation);
        DNGRepair::hostRenderLookup.set([render](const fs::path&) { return std::optional<fs::path>(render); });
        EXPECT_NEAR(*RawScan::hostRenderAspect(raw), c.aspect, 1e-9);
        const auto thumb = RawScan::hostRenderThumbnail(raw, 32);
        ASSERT_TRUE(thumb);
        // The thumbnail must already be turned upright, so for orientation 6 the sides of the file
        // trade places in the comparison.
        EXPECT_EQ(thumb->width() >= thumb->height(), c.orientation == 6 ? c.h >= c.w : c.w >= c.h);
    }
    // With a ledger the raw has work of its own, and the host's render no longer speaks for it.
    touch(sidecar(raw, "ledger"));
    EXPECT_FALSE(RawScan::hostRenderAspect(raw));
    EXPECT_FALSE(RawScan::hostRenderThumbnail(raw, 32));

    const fs::path bayer = saveDNG(dir, "strip.dng", bayerFixture(128, 96, 64));
    const auto thumb = RawThumbnails::current()->rawThumbnail(bayer, 32);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->picture->width(), 64u);
    EXPECT_FALSE(fs::exists(DNGRepair::viewFile(bayer)));  // a throw-away load keeps no view
}

TEST_F(RawScanTest, JPEGXLRawsOpenAndAreKnown) {
    const fs::path jxl = saveDNG(dir, "tiles.dng", jxlFixture());
    EXPECT_TRUE(RawScan::isJPEGXL(jxl));
    const fs::path lj = saveDNG(dir, "lj.dng", bayerFixture());
    EXPECT_FALSE(RawScan::isJPEGXL(lj));
    fs::copy_file(jxl, dir / "tiles.tif");
    // The bytes are the same as in the .dng, so the file name has a say in the answer too.
    EXPECT_FALSE(RawScan::isJPEGXL(dir / "tiles.tif"));
    const ScanImage a = ScanImage::load(jxl), b = ScanImage::load(lj);
    EXPECT_EQ(*a.rgba16, *b.rgba16);  // the same samples, however stored
}

TEST(RawDetection, SlideSwitchesAndInvertedCopies) {
    using DNGRepair::detail::slideFlags;
    struct Case {
        const char* env;
        std::optional<bool> join, invert;
        bool wantJoin, wantInvert;
    };
    // Read together, the rows give these rules. Joining is on if the environment says "2" or the
    // option is true. Joining forces inversion on. Otherwise "0" turns inversion off and "1" turns
    // it on whatever the option says, and with no environment value the option decides, on if
    // unset.
    const Case cases[] = {
        {"0", false, true, false, false},
        {"0", true, std::nullopt, true, true},
        {nullptr, true, false, true, true},
        {"2", false, false, true, true},
        {nullptr, std::nullopt, std::nullopt, false, true},
        {nullptr, std::nullopt, false, false, false},
        {"1", std::nullopt, false, false, true},
    };
    for (const auto& c : cases) {
        const auto f = slideFlags(c.env, c.join, c.invert);
        EXPECT_EQ(f.join, c.wantJoin) << (c.env ? c.env : "none");
        EXPECT_EQ(f.invert, c.wantInvert) << (c.env ? c.env : "none");
    }
    // Colour becomes 255 minus itself, so 10 gives 245, while the alpha of 128 stays. An empty
    // buffer gives an empty one.
    EXPECT_EQ(DNGRepair::invertedForDetection(std::vector<std::uint8_t>{10, 200, 255, 128}),
              (std::vector<std::uint8_t>{245, 55, 0, 128}));
    EXPECT_TRUE(DNGRepair::invertedForDetection({}).empty());
}

TEST(RawHooks, SwappedWhileLoadingThreadsCallThem) {
    HookScope hooks;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> readers;
    // The readers call both hooks without a lock of their own while the main thread swaps them, so
    // a hook must stay callable even when it is replaced in the middle of a call.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                // The count depends on timing and is therefore not checked; the test is that
                // calling and swapping run side by side without trouble.
                if (DNGRepair::hostCropLookup("/tmp/a.dng")) ++answered;
                DNGRepair::rawViewMade("/tmp/a.dng", ScanImage{});
            }
        });
    for (int i = 0; i < 2000; ++i) {
        if (i % 2)
            DNGRepair::hostCropLookup.set([](const fs::path&) { return std::optional<Crop>(Crop{}); });
        else
            DNGRepair::hostCropLookup.reset();
        // Capturing `i` gives each function state of its own, so a swap replaces real content and
        // not just one stateless lambda by another.
        DNGRepair::rawViewMade.set([i](const fs::path&, const ScanImage&) { (void)i; });
    }
    stop = true;
    // The threads hold references to `stop` and `answered`, so they must end before these locals
    // do. Destroying a thread that is still joinable would also end the program.
    for (auto& t : readers) t.join();
    DNGRepair::hostCropLookup.reset();
    // After a reset the hook can still be called and gives no crop.
    EXPECT_FALSE(DNGRepair::hostCropLookup("/tmp/a.dng"));
}
