/*
 * Pins down the small decisions that surround a raw repair: reading a crop from text or XMP,
 * turning it into sensor pixels, storing a view of the negative, and choosing or recognising file
 * names. The crop tests need no raw file, because an in-memory calibration supplies the frame size
 * that turns fractions into pixels. The view tests feed in partly unusable JSON and then send a
 * full view through encode and decode. The file tests make real files, links and folders in a
 * temporary directory, since the answers depend on what is on disk.
 */
#include "rawdng/DNGRepair.h"

#include "RawTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <thread>

using namespace derodedo;
using namespace derodedo::testing;
using DNGRepair::Crop;

namespace {

// The default crop covers the whole active area, so a crop's fractions times w and h give the
// expected pixels directly.
DNGFile::Calibration frame(int w, int h) {
    DNGFile::Calibration c;
    c.activeW = w;
    c.activeH = h;
    c.defaultCrop = {0, 0, static_cast<double>(w), static_cast<double>(h)};
    return c;
}

std::optional<Crop> xmpCrop(const std::string& body) {
    const std::string x = "<rdf:Description " + body + "/>";
    return Crop::fromXMP(bytesOf(x));
}

}  // namespace

TEST(DNGRepairCrop, TextForm) {
    struct Case {
        const char* text;
        std::optional<Crop> crop;
    };
    // The angle may be left out and a leading "a," is skipped. The edges must be in order with
    // some area between them: top and bottom both at 0.5 leave no height, and left 0.2 lies beyond
    // right 0.1, so both give no crop.
    const Case cases[] = {
        {"0,0,1,1", Crop{0, 0, 1, 1, 0}},
        {"0.1, 0.05, 0.9,0.95, -1.5", Crop{0.1, 0.05, 0.9, 0.95, -1.5}},
        {"a,0.1,0.2,0.8,0.9", Crop{0.1, 0.2, 0.8, 0.9, 0}},
        {"0.2,0.1,0.1,0.9", std::nullopt},
        {"0.1,0.2,0.3", std::nullopt},
        {"0.1,0.5,0.9,0.5", std::nullopt},
        {"nan,0,1,1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Crop::parse(c.text), c.crop) << c.text;
    EXPECT_TRUE(Crop::parse("0,0,1,1")->isWholeFrame());
}

TEST(DNGRepairCrop, XMPSettings) {
    EXPECT_EQ(xmpCrop("crs:HasCrop=\"True\" crs:CropLeft=\"0.1\" crs:CropTop=\"0.2\" crs:CropRight=\"0.8\" "
                      "crs:CropBottom=\"0.9\" crs:CropAngle=\"-2.5\""),
              (Crop{0.1, 0.2, 0.8, 0.9, -2.5}));
    // The same settings are read from elements as well as attributes, with the spaces around 0.1
    // ignored, lower-case true accepted and a missing angle taken as 0.
    EXPECT_EQ(Crop::fromXMP(bytesOf("<crs:HasCrop>true</crs:HasCrop><crs:CropLeft> 0.1 </crs:CropLeft>"
                                    "<crs:CropTop>0.2</crs:CropTop><crs:CropRight>0.8</crs:CropRight>"
                                    "<crs:CropBottom>0.9</crs:CropBottom>")),
              (Crop{0.1, 0.2, 0.8, 0.9, 0}));
    EXPECT_FALSE(xmpCrop("crs:HasCrop=\"False\" crs:CropLeft=\"0.1\" crs:CropTop=\"0.2\" crs:CropRight=\"0.8\" "
                         "crs:CropBottom=\"0.9\""));
    // A missing bottom edge drops the crop; it is not filled in as 1.
    EXPECT_FALSE(xmpCrop("crs:HasCrop=\"True\" crs:CropLeft=\"0.1\" crs:CropTop=\"0.2\" crs:CropRight=\"0.8\""));
    // Edges at the full frame count as no crop even when an angle is set.
    EXPECT_FALSE(xmpCrop("crs:HasCrop=\"True\" crs:CropLeft=\"0\" crs:CropTop=\"0\" crs:CropRight=\"1\" "
                         "crs:CropBottom=\"1\" crs:CropAngle=\"2\""));
    // An angle that is not a number falls back to 0 and the four edges are kept.
    EXPECT_EQ(xmpCrop("crs:HasCrop=\"True\" crs:CropLeft=\"0.1\" crs:CropTop=\"0.2\" crs:CropRight=\"0.8\" "
                      "crs:CropBottom=\"0.9\" crs:CropAngle=\"level\"")->angle,
              0);
}

TEST(DNGRepairCrop, SensorGeometry) {
    const auto cal = frame(1000, 800);
    const Crop whole;
    EXPECT_EQ(whole.box(cal, false), (DNGRepair::IntBox{0, 0, 1000, 800}));
    const Crop inner{0.1, 0.1, 0.9, 0.9};
    EXPECT_EQ(inner.box(cal, false), (DNGRepair::IntBox{100, 80, 900, 720}));
    EXPECT_EQ(inner.box(cal, true), (DNGRepair::IntBox{90, 70, 910, 730}));  // 1% of the larger side
    // The margin stops at the frame: 10 pixels past the sides would give -10 and 1010, but the box
    // stays at 0 and 1000.
    EXPECT_EQ(whole.box(cal, true), (DNGRepair::IntBox{0, 0, 1000, 800}));

    // Turned a quarter about the frame's centre, a wide crop stands upright.
    const Crop::Region r = Crop{0.3, 0.45, 0.7, 0.55, 90}.region(cal);
    // Unturned, the crop is 400 by 80 pixels around (500, 400). Turned, it spans roughly x 460 to
    // 540 and y 200 to 600, so (499, 250) is now inside and (599, 400) has fallen out.
    EXPECT_TRUE(r.contains(499, 400 - 150));
    EXPECT_FALSE(r.contains(499 + 100, 400));
    EXPECT_FALSE(r.contains(300, 400));
    const Crop::Region upright = inner.region(cal);
    // The left and top edges belong to the region and the right edge does not: of the box 100 to
    // 900, column 100 is in, 99 and 900 are out.
    EXPECT_TRUE(upright.contains(100, 80));
    EXPECT_FALSE(upright.contains(99, 80));
    EXPECT_FALSE(upright.contains(900, 100));

    const Crop turned{0.2, 0.2, 0.8, 0.8, 10};
    const auto box = turned.turnedBox(cal);
    // The turned box keeps the crop's own side lengths, 0.6 of 1000 and 0.6 of 800, and is not
    // widened to enclose the tilted corners.
    EXPECT_EQ(box.x1 - box.x0, 600);
    EXPECT_EQ(box.y1 - box.y0, 480);
    EXPECT_DOUBLE_EQ(turned.straighten(), -10);
}

TEST(DNGRepairCrop, RenderStartFollowsOrientationAndShape) {
    const auto cal = frame(1500, 1000);
    const Crop whole;
    // 1.5 : 1 against 1.52 : 1 is used as it is.
    const auto a = whole.renderStart(cal, 1, 1520, 1000);
    // The small mismatch is absorbed by stretching: 1520 render columns cover 1500 sensor columns.
    EXPECT_NEAR(a.apply({1520, 1000}).x, 1500, 1e-9);
    EXPECT_NEAR(a.apply({1520, 1000}).y, 1000, 1e-9);
    // Against 1.6 : 1 it is reshaped about its centre, keeping its area.
    const auto b = whole.renderStart(cal, 1, 1600, 1000);
    const RenderPoint c0 = b.apply({0, 0}), c1 = b.apply({1600, 1000});
    // An area of 1.5 million at 1.6 : 1 is about 1549 by 968, so the reshaped box starts near x =
    // -24.6. It may therefore reach past the frame and is not clamped.
    EXPECT_NEAR((c1.x - c0.x) / (c1.y - c0.y), 1.6, 1e-9);
    EXPECT_NEAR((c1.x - c0.x) * (c1.y - c0.y), 1.5e6, 1);
    EXPECT_NEAR((c0.x + c1.x) / 2, 750, 1e-9);
    // Orientation 6: the render's first pixel lies at the box's bottom-left.
    const auto six = whole.renderStart(cal, 6, 1000, 1500);
    EXPECT_NEAR(six.apply({0, 0}).x, 0, 1e-9);
    EXPECT_NEAR(six.apply({0, 0}).y, 1000, 1e-9);
    // Moving along the render's top edge climbs the sensor's left side, from y = 1000 up to 0.
    EXPECT_NEAR(six.apply({1000, 0}).y, 0, 1e-9);
}

TEST(DNGRepairRecords, ViewAndPolarity) {
    EXPECT_EQ(DNGRepair::polarityFrom("negative"), DNGRepair::Polarity::negative);
    EXPECT_EQ(DNGRepair::polarityFrom("positive"), DNGRepair::Polarity::positive);
    EXPECT_FALSE(DNGRepair::polarityFrom("Negative"));

    const auto noVersion = DNGRepair::View::decode(bytesOf(R"({"window":[1,2,3,4,5,6]})"));
    // Six window numbers are enough for a view and the version may be missing. The window itself
    // may not, and a field of the wrong type, such as a text for positive, refuses the whole view.
    ASSERT_TRUE(noVersion);
    EXPECT_FALSE(noVersion->version);
    EXPECT_FALSE(DNGRepair::View::decode(bytesOf(R"({"version":3})")));
    EXPECT_FALSE(DNGRepair::View::decode(bytesOf(R"({"window":[1,2,3,4,5,6],"positive":"yes"})")));
    EXPECT_FALSE(DNGRepair::View::decode(bytesOf("not json")));
    // A look that cannot be used counts as absent; the view stays.
    const auto badLook = DNGRepair::View::decode(bytesOf(R"({"window":[1,2,3,4,5,6],"look":{"c1":[[1]],"m":[],"c2":[]}})"));
    ASSERT_TRUE(badLook);
    EXPECT_FALSE(badLook->look);

    DNGRepair::View v;
    v.window = {0, 0, 0, 1, 1, 1, 1, 1, 1};
    v.look = knownLook();
    v.positive = false;
    v.version = 3;
    v.stamp = "2024:01:02 10:00:00|00ff";
    const std::string text = v.encode();
    // A false flag is left out of the text, and unset fields are not written as null.
    EXPECT_EQ(text.find("positive"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    const auto back = DNGRepair::View::decode(bytesOf(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->look, v.look);
    EXPECT_EQ(back->stamp, v.stamp);
}

TEST(DNGRepairRecords, CopyNamesSkipTakenOnesAndReserveNothing) {
    TempDir dir;
    writeBytes(dir / "x.dng", {1});
    writeBytes(dir / "x-Derodedo.dng", {1});
    writeBytes(dir / "x-Derodedo-1.dng", {1});
    EXPECT_EQ(DNGRepair::copyURL(dir / "x.dng").filename(), "x-Derodedo-2.dng");
    // The source need not exist for a name to be found, and its upper-case extension becomes .dng
    // in the copy.
    EXPECT_EQ(DNGRepair::copyURL(dir / "roll4_012.DNG").filename(), "roll4_012-Derodedo.dng");
    // Nothing is made under the name: the writer takes it with the finished file.
    EXPECT_EQ(DNGRepair::copyURL(dir / "roll4_012.DNG").filename(), "roll4_012-Derodedo.dng");
    EXPECT_FALSE(fs::exists(dir / "roll4_012-Derodedo.dng"));
}

TEST(DNGRepairRecords, TheSameFileByNameOrIdentity) {
    TempDir dir;
    const fs::path original = dir / "scan.dng";
    writeBytes(original, {1, 2, 3});
    fs::create_symlink(original, dir / "link.dng");
    fs::create_hard_link(original, dir / "hard.dng");
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir.path(), dir / "alias");
    EXPECT_TRUE(DNGRepair::isSameFile(original, original));
    // On a case-sensitive disk there is no SCAN.DNG, so this match has to come from the names,
    // with the ".." resolved and case ignored.
    EXPECT_TRUE(DNGRepair::isSameFile(dir / "sub/../SCAN.DNG", original));
    EXPECT_TRUE(DNGRepair::isSameFile(dir / "link.dng", original));
    // A hard link shares neither the name nor a link target with the original; the file system's
    // identity for the file is what gives it away.
    EXPECT_TRUE(DNGRepair::isSameFile(dir / "hard.dng", original));
    EXPECT_TRUE(DNGRepair::isSameFile(dir / "alias/scan.dng", original));
    // A target that does not exist yet is simply a different file, not an error.
    EXPECT_FALSE(DNGRepair::isSameFile(dir / "scan-Derodedo.dng", original));
}
