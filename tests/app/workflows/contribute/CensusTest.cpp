// Census frames on real scans (marking, the debounced export, recognition
// by the exported ground truth), the diagnostic switches, and the heal's
// difference dump.

#include "SessionFixture.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/ImageFile.h"

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class CensusTest : public SessionTest {
protected:
    fs::path censusDir() const { return dir.path() / "dev" / "census"; }
    void launchDev() {
        // Both defaults are stored before launch, so the state finds them when it starts.
        store->set("devDirectMode", true);
        store->set("devCorpusPath", (dir.path() / "dev" / "corpus").string());
        launch();
    }
    static gfx::ImageRef gray(int w, int h, std::uint8_t v) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4, v);
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
        return gfx::Image::copying(w, h, w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
    }
    static gfx::ImageRef withPixel(const gfx::ImageRef& base, int i, std::uint8_t v) {
        auto px = *ViewFacet::rgbaBytes(*base);
        // Only the first of the pixel's four bytes changes, so the two images differ in one
        // channel, by v minus the old value.
        px[4 * i] = v;
        const auto w = base->width();
        return gfx::Image::copying(w, base->height(), w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(),
                                   px.size());
    }
};

}  // namespace

TEST_F(CensusTest, WithoutACorpusNothingIsMarkedOrWritten) {
    launch();
    openAndSelect({writeScan("frame.tif")});
    auto doc = s->current();
    s->statusMessage = "before";
    s->markCurrentAsCensus();
    EXPECT_FALSE(doc->isCensus);
    EXPECT_EQ(s->statusMessage.get(), "before");
    doc->isCensus = true;  // flagged in an earlier developer session
    EXPECT_TRUE(s->isCensusFrame(*doc));
    // The flag alone makes it a census frame, yet with no corpus path the export writes nothing.
    // The drain comes before the check, so a late write would be seen.
    s->exportCensusNow(doc);
    drain();
    EXPECT_FALSE(fs::exists(dir.path() / "dev"));
}

TEST_F(CensusTest, AMarkedFrameExportsOnceAfterABurstAndIsKnownByItsGroundTruth) {
    launchDev();
    openAndSelect({writeScan("frame 7.tif"), writeScan("frame 7 copy.tif")});
    auto doc = s->current();
    // Pixel 0 is marked 1 and pixel 1 is marked 2; only the 1 counts in the log's "1 marked px",
    // while both show in the ground truth.
    doc->userMask = std::vector<std::uint8_t>(64 * 48, 0);
    (*doc->userMask)[0] = 1, (*doc->userMask)[1] = 2;
    s->markCurrentAsCensus();
    EXPECT_TRUE(doc->isCensus && doc->hasEdits);
    EXPECT_EQ(s->statusMessage.get(), "Census frame: labels go to data/census, never the corpus.");
    ASSERT_TRUE(EditsIndex::record(doc->url) && EditsIndex::record(doc->url)->census == true);

    // The second request comes 0.3 s after the marking, and 0.7 s more bring the clock to 1.0 s.
    // The single log line below proves that both ended in one export.
    loop.advance(0.3);
    s->exportCensus(doc);  // absorbed by the pending export
    loop.advance(0.7);
    ASSERT_TRUE(pump([&] { return fs::exists(censusDir() / "frame 7_seen.png"); }));
    drain();
    EXPECT_EQ(log.count("census: exporting frame 7.tif (1 marked px)"), 1u);
    const auto gt = gfx::decodeImageFile(censusDir() / "frame 7_gt.png");
    const auto seen = gfx::decodeImageFile(censusDir() / "frame 7_seen.png");
    ASSERT_TRUE(gt && seen);
    ASSERT_EQ(gt->width(), 64u);
    // The first three bytes follow the mask's first three pixels: 1 gives 255, 2 gives 64 and 0
    // gives 0.
    EXPECT_EQ(std::vector<int>(gt->bytes(), gt->bytes() + 3), std::vector<int>({255, 64, 0}));
    EXPECT_EQ(seen->bytes()[2], 255);
    EXPECT_TRUE(fs::exists(censusDir() / "frame 7.tif"));

    // The copy shares the stem, so it is a census frame from now on.
    auto copy = docNamed("frame 7 copy.tif");
    // The order matters: isCensusFrame matches the copy by its stem and sets its flag on the way,
    // so the plain flag must be read first.
    EXPECT_FALSE(copy->isCensus);
    EXPECT_TRUE(s->isCensusFrame(*copy));
    EXPECT_TRUE(copy->isCensus);
}

TEST_F(CensusTest, SwitchesReadTheEnvironmentBeforeTheDefault) {
    struct Case {
        const char* env;  // nullptr: unset
        bool defaultOn;
        bool on;
    };
    // A set variable decides alone: "1" and "YES" turn the switch on, while "true" and "0" leave
    // it off even over a default of true. Only an unset one lets the default through.
    const std::vector<Case> cases = {
        {nullptr, false, false}, {nullptr, true, true}, {"1", false, true},
        {"YES", false, true},    {"true", true, false}, {"0", true, false},
    };
    for (const auto& c : cases) {
        for (const char* name : {"DERODEDO_DIFFDUMP", "DERODEDO_REALIZE"}) {
            if (c.env) ::setenv(name, c.env, 1);
            else ::unsetenv(name);
            UserDefaults::standard().set(name, c.defaultOn);
        }
        EXPECT_EQ(ContributeFacet::diffDump(), c.on) << (c.env ? c.env : "unset") << " " << c.defaultOn;
        EXPECT_EQ(ContributeFacet::realizeComposite(), c.on) << (c.env ? c.env : "unset") << " " << c.defaultOn;
    }
    // The environment belongs to the whole process, so values left here would reach later tests in
    // the same run.
    for (const char* name : {"DERODEDO_DIFFDUMP", "DERODEDO_REALIZE"}) {
        ::unsetenv(name);
        UserDefaults::standard().remove(name);
    }
}

TEST_F(CensusTest, TheDiffDumpWritesAPictureOnlyForChangesOutsideTheMarks) {
    const auto before = gray(8, 4, 100);
    const fs::path logs = paths::logs();
    auto pictures = [&] {
        std::size_t n = 0;
        if (fs::exists(logs))
            for (const auto& e : fs::directory_iterator(logs))
                n += e.path().filename().string().rfind("derodedo-diff-", 0) == 0;
        return n;
    };
    // The log folder may already hold pictures, so the checks count from here.
    const auto had = pictures();
    // Pixel 5 goes from 100 to 110 but is among the marks {5}: nothing changed outside, a maximum
    // of 10 inside, and no picture.
    ContributeFacet::dumpCleanedDiff(before, withPixel(before, 5, 110), {5}, 8);
    EXPECT_TRUE(log.contains("diffdump: THIS heal changed 0 px outside its marks (0.0% of image), max 0, mean 0.00 "
                             "\u00b7 inside the marks max 10"))
        << log.text();
    EXPECT_EQ(pictures(), had);

    // Pixel 6 lies outside the marks: 103 - 100 = 3, and 1 of 8 x 4 = 32 pixels is 3.1%. The mean
    // is 3.00 because it is taken over the changed pixels, not all 32.
    ContributeFacet::dumpCleanedDiff(before, withPixel(before, 6, 103), {5}, 8);
    EXPECT_TRUE(log.contains("diffdump: THIS heal changed 1 px outside its marks (3.1% of image), max 3, mean 3.00"));
    EXPECT_TRUE(log.contains("diffdump: wrote " + (logs / "derodedo-diff-").string()));
    EXPECT_EQ(pictures(), had + 1);

    // A 4 x 4 image has no pixel-for-pixel match in the 8 x 4 one; the mismatch is reported as a
    // failed read.
    ContributeFacet::dumpCleanedDiff(before, gray(4, 4, 100), {}, 8);
    EXPECT_TRUE(log.contains("diffdump: could not read both images"));
}
