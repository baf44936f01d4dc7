/*
 * Covers the decisions made before a picture is exported: which format and extension it gets, how
 * a print size turns into pixels and DPI, and which file name is still free. Format choice for raw
 * sources and saved print sizes go through the process-wide UserDefaults store, so tests that
 * write there have to remove their keys again. File names are checked against both the disk and a
 * set of names already handed out.
 */
#include "imaging/ExportNaming.h"
#include "imaging/OutputFormat.h"
#include "imaging/PrintSize.h"
#include "imaging/ScanImage.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace derodedo;
using derodedo::testing::TempDir;

namespace {
// The settings store is process-wide: leave it as found.
struct DefaultsGuard {
    // The clean-up sits in a destructor, so it also runs when a test leaves early through a fatal
    // assertion.
    ~DefaultsGuard() {
        auto& d = UserDefaults::standard();
        d.remove("exportRawUsesFormat");
        d.remove("exportFormat");
    }
};
}  // namespace

TEST(ExportChoices, OutputExtensionForSources) {
    DefaultsGuard guard;
    struct Case {
        OutputFormat format;
        const char* source;
        const char* ext;
    };
    // Automatic keeps the source's extension in lower case, including the long spellings tiff and
    // jpeg, and turns a bmp into tif. A fixed format ignores the source and uses the short
    // spelling.
    for (Case c : {Case{OutputFormat::automatic, "a.TIFF", "tiff"}, Case{OutputFormat::automatic, "a.bmp", "tif"},
                   Case{OutputFormat::automatic, "a.PNG", "png"}, Case{OutputFormat::automatic, "a.jpeg", "jpeg"},
                   Case{OutputFormat::jpeg, "a.tif", "jpg"}, Case{OutputFormat::tiff, "a.png", "tif"},
                   Case{OutputFormat::png, "a.jpg", "png"}}) {
        EXPECT_EQ(c.format.ext(std::filesystem::path(c.source)), c.ext) << c.source;
    }
    EXPECT_EQ(OutputFormat(OutputFormat::automatic).resolved("x.JPG"), OutputFormat::jpeg);
    // A DNG resolves to TIFF as a format, although the extension chosen for it depends on the raw
    // export settings.
    EXPECT_EQ(OutputFormat(OutputFormat::automatic).resolved("x.dng"), OutputFormat::tiff);
    EXPECT_EQ(OutputFormat::fromRaw("gif"), std::nullopt);
    EXPECT_EQ(OutputFormat::selectable().size(), 3u);
}

TEST(ExportChoices, RawSourcesFollowTheRawExportSetting) {
    DefaultsGuard guard;
    auto& d = UserDefaults::standard();
    OutputFormat f = OutputFormat::automatic;
    // With neither key set, a raw source keeps dng. The switch and the format are separate keys,
    // and both are set before jpg comes out.
    EXPECT_EQ(f.ext(std::filesystem::path("scan.DNG")), "dng");
    d.set("exportRawUsesFormat", true);
    d.set("exportFormat", "jpeg");
    EXPECT_EQ(f.ext(std::filesystem::path("scan.dng")), "jpg");
    d.set("exportFormat", "tiff");
    EXPECT_EQ(RawExportFormat::current(), RawExportFormat::tiff);
    d.set("exportFormat", "png");
    // A stored png is not taken up for raw sources, and the extension falls back to dng.
    EXPECT_EQ(f.ext(std::filesystem::path("scan.dng")), "dng");
}

TEST(ExportChoices, PrintSizeLimits) {
    PrintSize p;
    // The setters limit what they are given: DPI to 1 through 4800, and inches to no less than 0.
    // An infinite length falls back to 8.
    p.setDPI(0);
    EXPECT_EQ(p.dpi(), 1);
    p.setDPI(10000);
    EXPECT_EQ(p.dpi(), 4800);
    p.setShortInches(-3);
    EXPECT_EQ(p.shortInches(), 0);
    p.setShortInches(std::numeric_limits<double>::infinity());
    EXPECT_EQ(p.shortInches(), 8);
    // The value is rounded first and limited afterwards: 0.4 rounds to 0 and is raised to 1. NaN
    // has no nearest limit and becomes 300.
    EXPECT_EQ(PrintSize::clampDPI(0.4), 1);
    EXPECT_EQ(PrintSize::clampDPI(299.5), 300);
    EXPECT_EQ(PrintSize::clampDPI(std::nan("")), 300);
    EXPECT_EQ(PrintSize(PrintSize::Mode::keep, 0).dpi(), 0);  // the initializer stores as given
    EXPECT_EQ(PrintSize(PrintSize::Mode::resize, 300, 8).targetShort(), 2400);
    // The target is DPI times inches, 300 × 8 = 2400. A stored DPI of 0 counts as 1 here, so the
    // result is 8 pixels and not 0.
    EXPECT_EQ(PrintSize(PrintSize::Mode::resize, 0, 8).targetShort(), 8);
}

TEST(ExportChoices, PrintSizeSummaries) {
    EXPECT_EQ(PrintSize().summary(), "original resolution");
    EXPECT_EQ(PrintSize(PrintSize::Mode::tag, 300).summary(), "300 DPI");
    EXPECT_EQ(PrintSize(PrintSize::Mode::resize, 300, 8).summary(), "short side 8 in at 300 DPI");
    // Inches are printed without trailing zeros: 8, 7.25 and 7.5.
    EXPECT_EQ(PrintSize(PrintSize::Mode::resize, 240, 7.25).summary(), "short side 7.25 in at 240 DPI");
    EXPECT_EQ(PrintSize(PrintSize::Mode::resize, 240, 7.5).summary(), "short side 7.5 in at 240 DPI");
}

TEST(ExportChoices, PrintSizeStorage) {
    PrintSize p(PrintSize::Mode::resize, 600, 10.5, true);
    p.save("testPrintSize");
    EXPECT_EQ(PrintSize::load("testPrintSize"), p);
    EXPECT_EQ(PrintSize::load("noSuchPrintSize"), PrintSize());
    // A record without "enlarge" does not decode: the default comes back.
    std::string partial = R"({"mode":"tag","dpi":200,"shortInches":5})";
    UserDefaults::standard().setData("partialPrintSize", std::vector<std::uint8_t>(partial.begin(), partial.end()));
    // The valid mode and the 200 DPI are dropped along with the rest; a partial record is not
    // merged with the defaults.
    EXPECT_EQ(PrintSize::load("partialPrintSize"), PrintSize());
    // Stored values are taken as stored, without the limits.
    EXPECT_EQ(PrintSize::fromJSON(R"({"mode":"tag","dpi":0,"shortInches":-1,"enlarge":false})")->dpi(), 0);
    // These keys are not covered by DefaultsGuard, so they are removed here.
    UserDefaults::standard().remove("testPrintSize");
    UserDefaults::standard().remove("partialPrintSize");
}

TEST(ExportChoices, ApplyingAPrintSize) {
    auto picture = [](std::size_t w, std::size_t h) {
        std::vector<std::uint8_t> px(w * h * 4, 200);
        return ScanImage::makeCGImage(px, w, h);
    };
    auto big = picture(600, 400);
    auto small = picture(300, 200);
    ASSERT_TRUE(big && small);

    // Without a print size, and likewise in tag mode, the very same picture comes back and no
    // pixels are copied. Tag mode only adds the DPI to report.
    auto [same, noDPI] = ScanImage::applying(std::nullopt, big);
    EXPECT_EQ(same, big);
    EXPECT_EQ(noDPI, std::nullopt);
    auto [tagged, dpi] = ScanImage::applying(PrintSize(PrintSize::Mode::tag, 1), big);
    EXPECT_EQ(tagged, big);
    EXPECT_EQ(dpi, 1);

    // 8 in at 30 DPI: short side 240 px.
    PrintSize resize(PrintSize::Mode::resize, 30, 8);
    // The short side shrinks from 400 to 240, a factor of 0.6, so the long side goes from 600 to
    // 360.
    auto [down, d1] = ScanImage::applying(resize, big);
    EXPECT_EQ(down->width(), 360u);
    EXPECT_EQ(down->height(), 240u);
    EXPECT_EQ(d1, 30);
    PrintSize up(PrintSize::Mode::resize, 30, 8);
    // The short side of 100 is below the target of 240, and without enlarge the picture keeps its
    // size. With it, 300 × 200 grows by 1.2 to 360 × 240.
    auto [kept, d2] = ScanImage::applying(up, picture(150, 100));
    EXPECT_EQ(kept->width(), 150u);
    up.enlarge = true;
    auto [enlarged, d3] = ScanImage::applying(up, small);
    EXPECT_EQ(enlarged->width(), 360u);
    EXPECT_EQ(enlarged->height(), 240u);
}

TEST(ExportChoices, UniqueNamesNeverCollide) {
    TempDir dir;
    std::ofstream(dir / "x.tif") << "1";
    std::ofstream(dir / "x-1.tif") << "1";
    std::set<std::string> claimed;
    // Both x.tif and x-1.tif exist on disk, so the first free name is x-2.tif. The call also
    // records it in claimed, which is why the next call moves on to x-3.tif although no file was
    // written.
    auto first = ExportNaming::unique(dir / "x.tif", claimed);
    EXPECT_EQ(first, dir / "x-2.tif");
    EXPECT_TRUE(claimed.count((dir / "x-2.tif").string()));
    EXPECT_EQ(ExportNaming::unique(dir / "x.tif", claimed), dir / "x-3.tif");
    EXPECT_EQ(ExportNaming::unique(dir / "fresh.jpg", claimed), dir / "fresh.jpg");
    EXPECT_EQ(ExportNaming::unique(dir / "fresh.jpg", claimed), dir / "fresh-1.jpg");

    std::set<std::string> full;
    full.insert((dir / "y").string());
    // The plain name and the suffixes 1 to 999 are all taken. The search stops there and returns
    // nothing instead of a name already in use.
    for (int n = 1; n <= 999; ++n) full.insert((dir / ("y-" + std::to_string(n))).string());
    EXPECT_EQ(ExportNaming::unique(dir / "y", full), std::nullopt);
}

TEST(ExportChoices, MirroringNeedsADeeperFolder) {
    EXPECT_FALSE(ExportNaming::mirrorsTree("/"));
    EXPECT_FALSE(ExportNaming::mirrorsTree("/Volumes"));
    // The trailing slash does not count as another level, so this is still a folder directly below
    // the root.
    EXPECT_FALSE(ExportNaming::mirrorsTree("/home/"));
    EXPECT_TRUE(ExportNaming::mirrorsTree("/home/scans"));
    EXPECT_TRUE(ExportNaming::mirrorsTree("/home/../srv/x"));
}
