/*
 * Writes repaired copies of small synthetic DNG files and checks which sensor samples changed,
 * what the undo record holds and whether a revert restores the original. A typical test saves a
 * fixture, decodes it to a display positive, paints on that positive and hands it to render, which
 * carries the difference back to the samples. The copy is then reopened, and its record is
 * compared with the samples or used by revert. Other tests cover crops, refused targets and sizes,
 * a repair made on a host's render, and values too large for the tile's bit depth.
 */
#include "rawdng/DNGRepair.h"

#include "RawTestSupport.h"
#include "rawdng/RawUndo.h"

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::testing;
using DNGRepair::Crop;

namespace {

// Gives an empty string when nothing was thrown. An exception of another type gets a prefix, so it
// cannot pass for the expected message.
std::string failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const DNGRepair::Failure& f) {
        return f.description();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

class DNGRepairWrite : public ::testing::Test {
protected:
    void SetUp() override { installRaw(); }

    // The display positive the user repairs: the decoder's view without a view file.
    static std::vector<std::uint16_t> positive(const fs::path& raw) {
        return DNGRepair::decode(raw, std::nullopt).positive().rgba16;
    }
    static std::vector<std::uint16_t> samplesOf(const fs::path& p) { return DNGFile::open(p).samples().values; }

    TempDir dir;
};

// Adds a 16-byte digest under tag 51111, so the tests can follow it: dropped from a repaired copy,
// kept in the record, put back by a revert.
RawFixture withIdentity(RawFixture s) {
    TiffBuilder b;
    s.extraIFD0.push_back(b.bytes(51111, ByteVec(16, 0x5D)));
    return s;
}

// An absent tag reads as empty bytes, so empty() tests for absence, and two files that both lack
// the tag compare equal.
DNGFile::Bytes tag(const fs::path& p, int t) {
    const DNGFile f = DNGFile::open(p);
    const auto e = f.ifd0()[t];
    return e ? f.bytes(*e) : DNGFile::Bytes{};
}

}  // namespace

TEST_F(DNGRepairWrite, AnUnchangedRepairWritesNoRecord) {
    const fs::path raw = saveDNG(dir, "scan.dng", bayerFixture());
    const auto p = positive(raw);
    const fs::path out = dir / "out.dng";
    // The positive goes back in just as it was decoded, so there is no difference to carry to the
    // sensor and the samples must come out identical.
    const auto r = DNGRepair::render(raw, p, 256, 192, out, std::nullopt, std::nullopt);
    EXPECT_EQ(r.sitesWritten, 0);
    EXPECT_EQ(r.tilesWritten, 0);
    EXPECT_EQ(r.maskedPixels, 0);
    EXPECT_EQ(r.bytesIn, static_cast<std::int64_t>(fs::file_size(raw)));
    EXPECT_EQ(r.bytesOut, static_cast<std::int64_t>(fs::file_size(out)));
    EXPECT_EQ(samplesOf(out), samplesOf(raw));
    const DNGFile f = DNGFile::open(out);
    // With nothing to undo, neither of the tags used for the record may appear in the copy.
    EXPECT_FALSE(f.ifd0()[RawUndo::tag]);
    EXPECT_FALSE(f.ifd0()[RawUndo::privateDataTag]);
    EXPECT_TRUE(DNGRepair::readsBack(out, raw));
}

TEST_F(DNGRepairWrite, ARepairReachesOnlyTheSamplesItChangedAndRevertsExactly) {
    const fs::path raw = saveDNG(dir, "scan.dng", withIdentity(bayerFixture()));
    auto p = positive(raw);
    const auto before = p;
    paintSpecks(p, 256, 192, 5, 2);
    std::vector<std::string> steps;
    const fs::path out = dir / "out.dng";
    const auto r = DNGRepair::render(raw, p, 256, 192, out, std::nullopt, std::nullopt,
                                     [&](const std::string& text, double f) { steps.push_back(text + " " + std::to_string(f)); });
    // Both the order of the stages and their fractions are fixed here; std::to_string prints six
    // decimals, which is why 0.05 reads as 0.050000.
    EXPECT_EQ(steps, (std::vector<std::string>{"Reading the raw 0.050000", "Carrying the repair back 0.350000",
                                               "Writing 0.750000", "Written 1.000000"}));
    EXPECT_GT(r.sitesWritten, 0);
    const auto a = samplesOf(raw), b = samplesOf(out);
    const auto rec = RawUndo::find(DNGFile::open(out));
    ASSERT_TRUE(rec);
    EXPECT_EQ(static_cast<std::int64_t>(rec->indices.size()), r.sitesWritten);
    // Three counts have to agree: the samples that really differ, the indices in the record and
    // the reported sites. A changed sample left out of the record could not be reverted, and one
    // listed without a change would make the counts differ.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
    EXPECT_EQ(static_cast<std::int64_t>(differ), r.sitesWritten);
    EXPECT_TRUE(RawUndo::survivesLightroom(DNGFile::open(out)));
    // Changed samples need a new raw ID, and the digest of the old samples no longer fits, so the
    // copy drops it. The record keeps both old values for the revert below.
    EXPECT_NE(tag(out, 50781), tag(raw, 50781));
    EXPECT_TRUE(tag(out, 51111).empty());

    const fs::path back = dir / "back.dng";
    EXPECT_EQ(DNGRepair::revert(out, back), r.sitesWritten);
    EXPECT_EQ(samplesOf(back), a);
    EXPECT_EQ(tag(back, 50781), tag(raw, 50781));
    EXPECT_EQ(tag(back, 51111), tag(raw, 51111));
    EXPECT_FALSE(RawUndo::find(DNGFile::open(back)));

    // The refusal names the file that was to be read, not the target, and the target is not
    // created.
    EXPECT_EQ(failureOf([&] { DNGRepair::revert(raw, dir / "nothing.dng"); }),
              "Couldn't open scan.dng\u2014it carries no Derodedo repair to undo");
    EXPECT_FALSE(fs::exists(dir / "nothing.dng"));
}

TEST_F(DNGRepairWrite, ARepairedFileRepairedAgainLeadsBackToTheFirstOriginal) {
    const fs::path raw = saveDNG(dir, "scan.dng", withIdentity(bayerFixture()));
    auto p = positive(raw);
    paintSpecks(p, 256, 192, 3, 2);
    const fs::path once = dir / "once.dng";
    DNGRepair::render(raw, p, 256, 192, once, std::nullopt, std::nullopt);
    // The second repair starts from the first copy's own positive, so the difference found holds
    // just the newly painted specks.
    auto q = positive(once);
    paintSpecks(q, 256, 192, 6, 1, 0);
    const fs::path twice = dir / "twice.dng";
    DNGRepair::render(once, q, 256, 192, twice, std::nullopt, std::nullopt);
    const auto rec = RawUndo::find(DNGFile::open(twice));
    ASSERT_TRUE(rec);
    // The ID and digest are those of the first raw, not of the copy in between. The second repair
    // has to hand the older record on, or one revert would stop at the first repair.
    EXPECT_EQ(rec->rawID, tag(raw, 50781));
    EXPECT_EQ(rec->digest, tag(raw, 51111));
    const fs::path back = dir / "back.dng";
    DNGRepair::revert(twice, back);
    EXPECT_EQ(samplesOf(back), samplesOf(raw));
    EXPECT_EQ(tag(back, 50781), tag(raw, 50781));
}

TEST_F(DNGRepairWrite, AnotherMakersPrivateDataStaysByteForByte) {
    RawFixture s = bayerFixture();
    TiffBuilder b;
    ByteVec theirs(40);
    // The 40 bytes all have different values, so a shifted or reordered copy would show in the
    // comparison.
    for (std::size_t i = 0; i < theirs.size(); ++i) theirs[i] = static_cast<std::uint8_t>(0xC0 ^ i);
    s.extraIFD0.push_back(b.bytes(50740, theirs));
    const fs::path raw = saveDNG(dir, "scan.dng", s);
    auto p = positive(raw);
    paintSpecks(p, 256, 192, 2, 2);
    const fs::path out = dir / "out.dng";
    DNGRepair::render(raw, p, 256, 192, out, std::nullopt, std::nullopt);
    EXPECT_EQ(tag(out, 50740), theirs);
    EXPECT_TRUE(RawUndo::find(DNGFile::open(out)));
    // The record is still written and found beside the other maker's data, but it is not reported
    // to survive Lightroom. The raw holds the same foreign data and answers true, as it has no
    // record to lose.
    EXPECT_FALSE(DNGRepair::undoSurvivesLightroom(out));
    EXPECT_TRUE(DNGRepair::undoSurvivesLightroom(raw));
}

TEST_F(DNGRepairWrite, RepairsOutsideTheCropGoBack) {
    const fs::path raw = saveDNG(dir, "scan.dng", bayerFixture());
    auto p = positive(raw);
    const auto painted = paintSpecks(p, 256, 192, 1, 1);  // near (8, 8): in the outer tenth
    // A second patch, at x 120 to 123 and y 90 to 93, lies well inside the crop, which spans about
    // 26 to 230 by 19 to 173. It makes sure the crop does not simply drop everything.
    for (int y = 90; y < 94; ++y)
        for (int x = 120; x < 124; ++x)
            for (std::size_t c = 0; c < 3; ++c) p[(static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 4 + c] = 65535;
    const fs::path out = dir / "out.dng";
    const auto r = DNGRepair::render(raw, p, 256, 192, out, Crop{0.1, 0.1, 0.9, 0.9}, std::nullopt);
    const auto rec = RawUndo::find(DNGFile::open(out));
    ASSERT_TRUE(rec);
    EXPECT_GT(r.sitesWritten, 0);
    // An index counts samples row by row across the 256-wide frame, so the remainder is x and the
    // quotient is y. The speck near (8, 8) would fail these bounds.
    for (const std::int64_t i : rec->indices) {
        EXPECT_GE(i % 256, 100);
        EXPECT_LT(i % 256, 140);
        EXPECT_GE(i / 256, 80);
    }
    // A whole-frame crop, turned or not, restricts nothing.
    const auto all = DNGRepair::render(raw, p, 256, 192, dir / "all.dng", Crop{0, 0, 1, 1, 3}, std::nullopt);
    // Now the speck near (8, 8) is written as well as the patch, so the total must be larger.
    EXPECT_GT(all.sitesWritten, r.sitesWritten);
    (void)painted;
}

TEST_F(DNGRepairWrite, RefusalsNameTheTarget) {
    const fs::path raw = saveDNG(dir, "scan.dng", bayerFixture());
    const auto original = readBytes(raw);
    auto p = positive(raw);
    paintSpecks(p, 256, 192, 2, 2);
    fs::create_symlink(raw, dir / "link.dng");
    fs::create_hard_link(raw, dir / "hard.dng");
    // The three names lead to one file, directly, through a symbolic link and through a hard link.
    // The message uses the name that was asked for, not the one it resolves to.
    for (const char* name : {"scan.dng", "link.dng", "hard.dng"})
        EXPECT_EQ(failureOf([&] { DNGRepair::render(raw, p, 256, 192, dir / name, std::nullopt, std::nullopt); }),
                  std::string("Couldn't save ") + name + "\u2014a raw original is never written over");
    EXPECT_EQ(readBytes(raw), original);
    // The link must still be a link; replacing it with a finished copy would also count as writing
    // over the target.
    EXPECT_TRUE(fs::is_symlink(dir / "link.dng"));

    EXPECT_EQ(failureOf([&] { DNGRepair::render(raw, p, 255, 192, dir / "a.dng", std::nullopt, std::nullopt); }),
              "Couldn't save a.dng\u2014the repair is 255x192, the raw frame 256x192");
    RenderMap map;
    map.cx = std::vector<double>(10, 0.0);
    map.cy = std::vector<double>(10, 0.0);
    map.cx[1] = map.cy[2] = 1;
    map.renderW = 4000;
    map.renderH = 3000;
    // This buffer holds a hundredth of the values a 3000 by 4000 render needs, so the comparison
    // of sizes has to refuse before pixels are read.
    const std::vector<std::uint16_t> render(3000 * 4000 * 4 / 100, 0);
    EXPECT_EQ(failureOf([&] { DNGRepair::renderFromView(raw, render, render, 3000, 4000, map, dir / "b.dng", std::nullopt); }),
              "Couldn't save b.dng\u2014the repair is 3000x4000, the render's map 4000x3000");
    // The sizes agree this time. No view file is given, so there is no look, and without one the
    // render's colours cannot be carried back to the sensor.
    EXPECT_EQ(failureOf([&] { DNGRepair::renderFromView(raw, p, p, 256, 192, [] {
                                  RenderMap m;
                                  m.cx = {128, 128, 0, 0, 0, 0, 0, 0, 0, 0};
                                  m.cy = {96, 0, 96, 0, 0, 0, 0, 0, 0, 0};
                                  m.renderW = 256;
                                  m.renderH = 192;
                                  return m;
                              }(), dir / "c.dng", std::nullopt); }),
              "Couldn't save c.dng\u2014the frame has no look to carry a render's repair back through");
    for (const char* name : {"a.dng", "b.dng", "c.dng"}) EXPECT_FALSE(fs::exists(dir / name)) << name;

}

TEST_F(DNGRepairWrite, ARepairOnAHostRenderIsCarriedBackThroughItsMap) {
    const fs::path raw = saveDNG(dir, "scan.dng", bayerFixture(256, 192, 64));
    // The view the render was opened with: the decoder's view and a look.
    DNGRepair::View view;
    const auto plain = DNGRepair::decode(raw, std::nullopt);
    // The window comes from the plain decode, so reading the raw through the view file inverts it
    // just as the render below was inverted.
    view.window = plain.neg.window();
    view.look = knownLook();
    view.version = 3;
    const fs::path viewFile = dir / "scan.rawview";
    ASSERT_TRUE(view.write(viewFile));

    // The host's render: the looked positive, half a pixel right of the sensor.
    auto shown = plain.neg.softPositive();
    view.look->apply(shown.rgba, shown.rgba16);
    RenderMap map;
    map.cx = {128.5, 128, 0, 0, 0, 0, 0, 0, 0, 0};
    map.cy = {96, 0, 96, 0, 0, 0, 0, 0, 0, 0};
    map.renderW = 256;
    map.renderH = 192;
    // The repair differs from the shown render in one 4 by 4 patch and leaves alpha alone. Passing
    // both pictures lets the repair be found as their difference.
    auto repaired = shown.rgba16;
    for (int y = 100; y < 104; ++y)
        for (int x = 60; x < 64; ++x)
            for (std::size_t c = 0; c < 3; ++c) repaired[(static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 4 + c] = 1000;
    const fs::path out = dir / "out.dng";
    const auto r = DNGRepair::renderFromView(raw, shown.rgba16, repaired, 256, 192, map, out, viewFile);
    EXPECT_GT(r.maskedPixels, 0);
    EXPECT_GT(r.sitesWritten, 0);
    const auto rec = RawUndo::find(DNGFile::open(out));
    ASSERT_TRUE(rec);
    for (const std::int64_t i : rec->indices) {
        // The patch's centre at x 61.5 moves by the map's extra half pixel to 62, while y stays at
        // 101.5. The tolerance of 4 leaves room for sites around the patch.
        EXPECT_NEAR(static_cast<double>(i % 256), 62, 4);
        EXPECT_NEAR(static_cast<double>(i / 256), 101.5, 4);
    }
}

TEST_F(DNGRepairWrite, ValuesBeyondATilesPrecisionAreLoweredSoTheRecordHolds) {
    RawFixture s = bayerFixture();
    s.bits = 12;
    // Shifting by 4 brings 16-bit values into the 12-bit range, where 65535 becomes 4095.
    for (auto& v : s.image) v = static_cast<std::uint16_t>(v >> 4);
    TiffBuilder b;
    s.extraRaw = {b.longs(50717, {65535})};  // a white level the 12-bit tiles cannot reach
    const fs::path raw = saveDNG(dir, "twelve.dng", s);
    const auto decoded = DNGRepair::decode(raw, std::nullopt);
    auto samples = decoded.samples;
    // 5000 is below the white level but above the 4095 that 12 bits can hold. Keeping just its low
    // 12 bits would give 904, so it must be lowered before packing.
    samples[5] = 5000;
    const fs::path out = dir / "out.dng";
    DNGRepair::write(decoded, samples, {0}, out);
    EXPECT_EQ(samplesOf(out)[5], 4095);
    // The record holds the sample's value from before the write, neither the 5000 asked for nor
    // the 4095 stored, and that is what lets the revert be exact.
    EXPECT_EQ(RawUndo::find(DNGFile::open(out))->values, (std::vector<std::uint16_t>{decoded.samples[5]}));
    const fs::path back = dir / "back.dng";
    DNGRepair::revert(out, back);
    EXPECT_EQ(samplesOf(back), decoded.samples);
}
