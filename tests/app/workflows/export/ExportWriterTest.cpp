// The one writer of user files on real files, the turn an export applies,
// the single-image export through the save panel, and the folder helpers.

#include "SessionFixture.h"

#include "RawTestSupport.h"
#include "app/workflows/opening/Handoff.h"
#include "app/workflows/export/NameSlots.h"
#include "hotfolder/HandExports.h"
#include "platform/graphics/ImageFile.h"

#include <ctime>
#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

namespace fs = std::filesystem;

// A picture whose every pixel says where it is: red x, green y.
gfx::ImageRef gradient(int w, int h) {
    // The cast comes first so that the product is computed in size_t and not in int.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            // A byte wraps after 255, so positions are unique only up to 256 pixels a side. The
            // largest picture in these tests is 200.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 90;
            p[3] = 255;
        }
    return gfx::Image::copying(w, h, w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
}

bool temporaryLeft(const fs::path& folder) {
    // Looks at this folder's own entries, not its subfolders. The mark may stand anywhere in the
    // name, so hidden temporaries are found too.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

// Sources go to "scans" and results to "out", so a write touches its source only when a test
// passes the source as the destination. Most tests call the static writer directly, without
// launching a session.
class ExportWriterTest : public SessionTest {
protected:
    // A scan on disk with an orientation tag, written by the image writer.
    fs::path scanFile(const std::string& name, int w, int h, std::optional<int> orientation = std::nullopt) {
        const fs::path to = dir.path() / "scans" / name;
        fs::create_directories(to.parent_path());
        ScanImage::write(gradient(w, h), to, std::nullopt, nullptr, orientation, std::nullopt, std::nullopt);
        return to;
    }
    // An unreadable file makes value() throw, which fails the test instead of comparing empty
    // properties.
    static gfx::ImageProperties props(const fs::path& p) { return gfx::readImageProperties(p).value(); }
    fs::path out(const std::string& name) {
        // Made on each call, so the writer is given a folder that exists; creating it again does
        // no harm.
        fs::create_directories(dir.path() / "out");
        return dir.path() / "out" / name;
    }
};

TEST_F(ExportWriterTest, IdentityWriteKeepsPixelsOrientationAndStamp) {
    const fs::path src = scanFile("a.tif", 40, 30, 6);
    // Turn, crop, straighten and print size keep their defaults, so this write has no geometry to
    // apply and the stored pixels must come through as they were.
    ExportFacet::UserFileArgs args;
    args.sourceURL = src;
    args.detectionModel = "20250301-0900";
    const fs::path to = out("a_cleaned.tif");
    EXPECT_EQ(ExportFacet::writeUserFile(ScanImage::load(src).exportImage(), to, args), to);
    const auto p = props(to);
    // The width stays 40, the stored width: the tag of 6 is carried along and not baked into the
    // pixels.
    EXPECT_EQ(p.pixelWidth, 40u);
    EXPECT_EQ(p.orientation, 6);
    EXPECT_EQ(*ScanImage::load(to).rgba, *ScanImage::load(src).rgba);
    // A file without XMP gives an empty string here, so a missing stamp fails the check instead of
    // throwing.
    EXPECT_NE(ScanImage::sourceXMP(to).value_or("").find("20250301-0900"), std::string::npos);
    // Noted for the hot folder as written by hand.
    EXPECT_TRUE(HandExports::all().contains(fs::canonical(to).string()));
}

TEST_F(ExportWriterTest, StraightenAppliesOnlyAboveAThousandthOfADegree) {
    const fs::path src = scanFile("s.tif", 40, 30, 6);
    const auto picture = ScanImage::load(src).exportImage();
    ExportFacet::UserFileArgs args;
    args.sourceURL = src;
    // The limit itself does not count: 0.001 leaves the tag at 6, while 0.0011 straightens.
    args.straighten = 0.001;
    ExportFacet::writeUserFile(picture, out("at.tif"), args);
    EXPECT_EQ(props(out("at.tif")).orientation, 6);
    args.straighten = 0.0011;
    ExportFacet::writeUserFile(picture, out("above.tif"), args);
    // Straightened pixels are written upright, so the tag must become 1. A 6 left in place would
    // make viewers turn the picture again.
    EXPECT_EQ(props(out("above.tif")).orientation, 1);
}

TEST_F(ExportWriterTest, CropsShrinkToWholePixelsAndARefusedCropWritesTheWhole) {
    const auto picture = gradient(200, 200);
    ExportFacet::UserFileArgs args;
    // Edges round inwards. Left 10.4 becomes 11 and right 110.6 becomes 110, so the width is 99;
    // top 10.6 becomes 11 and bottom 61.5 becomes 61, so the height is 50.
    args.crop = gfx::Rect{10.4, 10.6, 100.2, 50.9};
    ExportFacet::writeUserFile(picture, out("c.png"), args);
    const auto cut = ScanImage::load(out("c.png"));
    EXPECT_EQ(cut.width, 99u);
    EXPECT_EQ(cut.height, 50u);
    // Red holds x and green holds y, so the first pixel proves where the cut began and not just
    // its size. PNG is lossless, which allows exact values.
    EXPECT_EQ((*cut.rgba)[0], 11);  // x of the first pixel
    EXPECT_EQ((*cut.rgba)[1], 11);  // y

    // This crop lies wholly outside the 200 x 200 picture. The export still succeeds with the full
    // picture, and the log is where the refusal shows.
    args.crop = gfx::Rect{300, 300, 10, 10};
    ExportFacet::writeUserFile(picture, out("whole.png"), args);
    EXPECT_EQ(ScanImage::load(out("whole.png")).width, 200u);
    EXPECT_TRUE(log.contains("export: crop REFUSED"));
}

TEST_F(ExportWriterTest, QuarterTurnTurnsAndMarksUpright) {
    const fs::path src = scanFile("t.tif", 40, 30, 6);
    ExportFacet::UserFileArgs args;
    args.sourceURL = src;
    // The turn works on the stored pixels, so 40 x 30 becomes 30 x 40. The old tag of 6 must not
    // survive, or the picture would be turned twice.
    args.turn = 90;
    ExportFacet::writeUserFile(ScanImage::load(src).exportImage(), out("t.tif"), args);
    const auto p = props(out("t.tif"));
    EXPECT_EQ(p.pixelWidth, 30u);
    EXPECT_EQ(p.pixelHeight, 40u);
    EXPECT_EQ(p.orientation, 1);
}

TEST_F(ExportWriterTest, PrintSizeIsSkippedWhenTheSourceIsWrittenInPlace) {
    const fs::path src = scanFile("p.tif", 200, 100);
    ExportFacet::UserFileArgs args;
    args.sourceURL = src;
    // 1.0 x 50 makes the short side 50 px, half of the scan's 100.
    args.printSize = PrintSize(PrintSize::Mode::resize, 50, 1.0);
    const auto picture = ScanImage::load(src).exportImage();
    ExportFacet::writeUserFile(picture, out("p.tif"), args);
    EXPECT_EQ(props(out("p.tif")).pixelHeight, 50u);
    EXPECT_EQ(props(out("p.tif")).dpiWidth, 50.0);
    // The same arguments with the source as destination: scaling here would lose the original's
    // pixels for good, so the height stays 100.
    ExportFacet::writeUserFile(picture, src, args);
    EXPECT_EQ(props(src).pixelHeight, 100u);
    EXPECT_NE(props(src).dpiWidth, 50.0);
}

TEST_F(ExportWriterTest, ARunsWriteNeverReplacesAndLeavesNothingBehind) {
    const fs::path to = out("taken.png");
    { std::ofstream(to) << "the user's file"; }
    ExportFacet::UserFileArgs args;
    // An existing destination now makes the writer throw instead of replacing it.
    args.replace = false;
    EXPECT_THROW(ExportFacet::writeUserFile(gradient(8, 8), to, args), DustError);
    std::ifstream in(to);
    // The whole content is compared, so a partial overwrite would show as well.
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "the user's file");
    // The failed write must also remove any temporary it made beside the target.
    EXPECT_FALSE(temporaryLeft(to.parent_path()));
}

TEST_F(ExportWriterTest, RawSourceBecomesADngBesideTheNameAndNeverOverwritesOne) {
    installRaw();
    const fs::path raw = saveDNG(dir, "roll.dng", bayerFixture());
    const auto scan = ScanImage::load(raw);
    ExportFacet::UserFileArgs args;
    args.sourceURL = raw;
    args.adjust.exposure = 1.0;  // never applied to a raw copy
    // A TIFF is asked for but a DNG is written, so callers must go on with the returned path and
    // not with the one they passed.
    const fs::path to = out("roll_cleaned.tif");
    EXPECT_EQ(ExportFacet::writeUserFile(scan.exportImage(), to, args), out("roll_cleaned.dng"));
    EXPECT_TRUE(fs::exists(out("roll_cleaned.dng")));
    EXPECT_FALSE(fs::exists(to));
    try {
        // The clash is with the DNG from the first write; the TIFF name is still free. The raw
        // copy is refused although args.replace was never set to false.
        ExportFacet::writeUserFile(scan.exportImage(), to, args);
        FAIL() << "wrote over an existing DNG";
    } catch (const DustError& e) {
        EXPECT_EQ(e.description(), "Couldn't save roll_cleaned.dng already exists\u2014nothing was written");
    }
    // Not kept raw: the picture path writes the TIFF itself.
    args.keepRaw = false;
    // The raw copy ignored the exposure set above; it is cleared before the picture path runs.
    args.adjust = AdjustmentState{};
    ExportFacet::writeUserFile(scan.exportImage(), to, args);
    EXPECT_EQ(props(to).pixelWidth, scan.width);
}

TEST_F(ExportWriterTest, ARawExportKeepsTheRepairInsideTheCropTheHostHandedOver) {
    installRaw();
    struct Case {
        const char* name;
        bool handedOverWithCrop;
    };
    // The same two repairs are written with and without a handed-over crop, so the second case
    // shows that the corner repair is lost to the crop and to nothing else.
    for (const Case c : {Case{"held.dng", true}, Case{"own.dng", false}}) {
        SCOPED_TRACE(c.name);
        // Hand-off state outlives a session, so without this one case's crop could reach the next.
        Handoff::resetForTesting();
        const fs::path raw = saveDNG(dir, c.name, bayerFixture());
        if (c.handedOverWithCrop) {
            // The drop holds the host, the time, then the path and its crop as fractions,
            // separated by a tab. The unnamed stream closes at the end of the statement, so the
            // file is complete before it is read.
            std::ofstream(Handoff::dropURL()) << "lightroom\n"
                                              << std::time(nullptr) << "\n"
                                              << raw.string() << "\t0.25, 0.25, 0.75, 0.75\n";
            // Takes in the drop before the raw is loaded. If the raw were not recognised, this
            // case would run without its crop, so the test stops here.
            ASSERT_EQ(Handoff::roundTripPaths({raw}).size(), 1u);
        }
        const ScanImage scan = ScanImage::load(raw);
        ASSERT_TRUE(scan.rgba16);
        const std::size_t w = scan.width;
        // A repair inside the crop (the middle) and one outside it (a corner).
        std::vector<std::uint16_t> px(*scan.rgba16);
        // Each repair is a flat 7 x 7 patch. Its value is the 8-bit grey 128 widened to 16 bits,
        // 128 x 257 = 32,896; alpha is left alone.
        for (const auto& [cx, cy] : {std::pair{128, 96}, std::pair{20, 20}})
            for (int y = cy - 3; y <= cy + 3; ++y)
                for (int x = cx - 3; x <= cx + 3; ++x)
                    for (int k = 0; k < 3; ++k) px[(static_cast<std::size_t>(y) * w + x) * 4 + k] = 128 * 257;
        ExportFacet::UserFileArgs args;
        args.sourceURL = raw;
        const fs::path written =
            ExportFacet::writeUserFile(ScanImage::makeCGImage16(px, w, scan.height, scan.colorSpace),
                                       out(fs::path(c.name).stem().string() + "_cleaned.dng"), args);

        // The written raw's positive against the original's, around each repair.
        const ScanImage before = ScanImage::loadRaw(raw, false), after = ScanImage::loadRaw(written, false);
        // Mean absolute change over 5 x 5 pixels and three channels, 75 samples in all. The window
        // is one pixel smaller than the patch on each side, so the patch's edge does not count.
        auto moved = [&](int cx, int cy) {
            double sum = 0;
            for (int y = cy - 2; y <= cy + 2; ++y)
                for (int x = cx - 2; x <= cx + 2; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4 + k;
                        sum += std::abs(int((*after.rgba)[i]) - int((*before.rgba)[i]));
                    }
            return sum / 75;
        };
        // The middle must change in both cases. The corner must stay nearly the same with the crop
        // and change without it.
        EXPECT_GT(moved(128, 96), 4);
        if (c.handedOverWithCrop)
            EXPECT_LT(moved(20, 20), 1);
        else
            EXPECT_GT(moved(20, 20), 4);
    }
    Handoff::resetForTesting();
}

TEST_F(ExportWriterTest, ExportTurnFollowsTheSettingsAndNeverTurnsMirroredFiles) {
    launch();
    const fs::path six = scanFile("six.jpg", 40, 30, 6), five = scanFile("five.jpg", 40, 30, 5);
    auto doc6 = ImageDoc::make(six), doc5 = ImageDoc::make(five);
    // Hydrating comes before the user's turn is set. The other way round, a turn of 90 would equal
    // the file's own and be reset, as the end of this test shows.
    s->hydrateDimensionsIfNeeded(doc6);
    s->hydrateDimensionsIfNeeded(doc5);
    EXPECT_EQ(doc6->exifRotation.get(), 90);
    doc6->rotation = 90;
    doc5->rotation = 90;
    s->exportRotated = false;
    EXPECT_EQ(s->exportTurn(*doc6), 0);
    EXPECT_EQ(s->exportTurn(*doc5), 0);
    s->exportRotated = true;
    // The file's own 90 and the user's 90 add up to 180. Orientation 5 is mirrored, so that file
    // gets no turn even with the setting on.
    EXPECT_EQ(s->exportTurn(*doc6), 180);
    EXPECT_EQ(s->exportTurn(*doc5), 0);

    // A user turn equal to the file's own was the file's: reset, not doubled.
    auto fresh = ImageDoc::make(six);
    fresh->rotation = 90;
    s->hydrateDimensionsIfNeeded(fresh);
    EXPECT_EQ(fresh->rotation.get(), 0);
    // The width stays the stored 40, not the 30 of the upright picture.
    EXPECT_EQ(fresh->width, 40);
}

TEST_F(ExportWriterTest, PanelProposesTheSlotNameAndWritesTheOriginal) {
    // Holds the last request the panel received; an empty answer stands for a cancelled panel.
    std::optional<UIHooks::SaveRequest> asked;
    std::optional<std::string> answer;
    ui.saveFile = [&](const UIHooks::SaveRequest& r, std::function<void(std::optional<std::string>)> chosen) {
        asked = r;
        chosen(answer);
    };
    launch();
    const fs::path scan = writeScan("E004.jpg");
    openAndSelect({scan});
    // The setting decides which folder the panel proposes: the scan's own when on, none when off.
    s->exportToSourceFolder = true;
    s->exportPanel();  // cancelled: nothing changes
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->fileType, "jpeg");
    EXPECT_EQ(asked->proposedName, "E004_cleaned.jpg");
    EXPECT_EQ(asked->folder, scan.parent_path().string());
    EXPECT_FALSE(s->singleExportRunning);

    s->exportToSourceFolder = false;
    answer = out("mine.jpg").string();
    s->exportPanel();
    EXPECT_EQ(asked->folder, std::nullopt);
    // The call returns while the file is still being written; this flag is what turns the next
    // call away.
    EXPECT_TRUE(s->singleExportRunning);
    // Cleared so that a new request would show: a call during a running export must stop before it
    // opens the panel.
    asked.reset();
    s->exportPanel();  // still writing
    EXPECT_FALSE(asked);
    EXPECT_EQ(s->statusMessage.get(), "Still writing the last export\u2014try again in a moment.");
    ASSERT_TRUE(pump([&] { return !s->singleExportRunning; }));
    EXPECT_EQ(s->statusMessage.get(), "Exported mine.jpg");
    EXPECT_EQ(s->current()->exportedURL(), out("mine.jpg"));
    EXPECT_TRUE(fs::exists(out("mine.jpg")));
    // The text is matched in two parts because the time between them varies. Nothing was repaired,
    // so the original is what gets written.
    EXPECT_TRUE(log.contains("exportwrite: E004.jpg in "));
    EXPECT_TRUE(log.contains("(original) [panel]"));
}

TEST_F(ExportWriterTest, FailureListCommonFolderAndMirroredPaths) {
    // An empty list creates no file at all, not a report of zero failures.
    ExportFacet::writeExportFailureLog({}, dir.path());
    EXPECT_FALSE(fs::exists(dir.path() / "export-failures.txt"));
    ExportFacet::writeExportFailureLog({{"a.tif", "it broke"}}, dir.path());
    std::ifstream in(dir.path() / "export-failures.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "1 file(s) failed to export:\n\na.tif: it broke\n");

    // Folders are compared, not file names: /a/b/c and /a/b/d share /a/b. One file gives its own
    // folder; no files, or none in common, give the root.
    EXPECT_EQ(ExportFacet::commonDirectory({"/a/b/c/x.tif", "/a/b/d/y.tif"}), fs::path("/a/b"));
    EXPECT_EQ(ExportFacet::commonDirectory({"/a/b/x.tif"}), fs::path("/a/b"));
    EXPECT_EQ(ExportFacet::commonDirectory({"/Volumes/One/x.tif", "/Users/me/y.tif"}), fs::path("/"));
    EXPECT_EQ(ExportFacet::commonDirectory({}), fs::path("/"));

    const fs::path base = dir.path() / "scans" / "roll1";  // deep enough to mirror
    const fs::path dest = dir.path() / "out";
    // The path below the base is repeated under the destination, and the missing "sub" folder is
    // created on the way.
    EXPECT_EQ(ExportFacet::mirroredURL(base / "sub" / "f.tif", base, dest, "f_cleaned", "tif"),
              dest / "sub" / "f_cleaned.tif");
    EXPECT_TRUE(fs::is_directory(dest / "sub"));
    // A base as shallow as /Users is not mirrored: roll1/sub is dropped and the file lands
    // directly in the destination.
    EXPECT_EQ(ExportFacet::mirroredURL("/Users/roll1/sub/f.tif", "/Users", dest, "f_cleaned", "tif"),
              dest / "f_cleaned.tif");
}

}  // namespace
