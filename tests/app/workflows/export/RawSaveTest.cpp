// Saving repaired raws on real DNG files: to the copy path a host asked for
// or a free copy name, never over the raw; the return bar's stages; the
// JPEG XL question and the TIFF it may choose.

#include "SessionFixture.h"

#include "RawTestSupport.h"
#include "app/workflows/opening/Handoff.h"
#include "hotfolder/HandExports.h"

#include <ctime>
#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class RawSaveTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        installRaw();
        Handoff::resetForTesting();
        OpeningFacet::jxlAnswerThisLaunch.reset();
        fs::create_directories(dir.path() / "raws");
    }
    void TearDown() override {
        OpeningFacet::jxlAnswerThisLaunch.reset();
        Handoff::resetForTesting();
        SessionTest::TearDown();
    }
    fs::path raw(const std::string& name, const RawFixture& f = bayerFixture()) {
        const fs::path p = dir.path() / "raws" / name;
        writeBytes(p, makeRawDNG(f));
        return p;
    }
    // The image loaded and holding a repair: its own 16-bit view with a
    // few pixels flattened, in the encoding a repair of it has.
    void repaired(const DocRef& doc) {
        selectAndWait(doc);
        ASSERT_TRUE(doc->scan && doc->scan->rgba16);
        std::vector<std::uint16_t> px(*doc->scan->rgba16);
        for (std::size_t i = 0; i < 4 * 40; i += 4) px[i] = px[i + 1] = px[i + 2] = 128 * 257;
        // The repair's own pixels, as a repair claims them: else the scan for
        // changes no mark explains finds them and its line can take the
        // status before the save's.
        for (std::int64_t p = 0; p < 40; ++p) doc->absorbedPixels.insert(p);
        doc->cleanedImage = ScanImage::makeCGImage16(px, doc->scan->width, doc->scan->height, doc->scan->colorSpace);
        ASSERT_TRUE(doc->ensureCleaned());
        doc->hasRepair = true;
        doc->repairEpoch = 1;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path() / "raws")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(RawSaveTest, AHandedOverRawGoesToItsCopyPathWithTheBarsStagesAndEndsTheRoundTrip) {
    launch();
    const fs::path file = raw("r.dng");
    const ByteVec before = readBytes(file);
    const fs::path copy = dir.path() / "out" / "r-fixed.dng";
    fs::create_directories(copy.parent_path());
    std::ofstream(Handoff::dropURL()) << "lightroom\n" << std::time(nullptr) << "\n"
                                      << file.string() << "\t\t" << copy.string() << "\n";
    s->add({file}, true);
    auto doc = s->current();
    ASSERT_TRUE(doc && doc->viaOpenEvent);
    repaired(doc);
    std::vector<std::string> stages;
    auto watch = s->batchProgress.sink([&](const std::string& p) { stages.push_back(p); });

    s->saveBackToOriginal();
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(s->statusMessage.get(), "Saving r-fixed.dng\u2026");
    EXPECT_TRUE(s->returnBar.get());
    EXPECT_TRUE(s->rawSaveRunning);
    s->saveBackToOriginal();  // pressed again while it writes
    EXPECT_EQ(s->statusMessage.get(), "Images are being returned\u2014wait for the bar, or cancel it.");

    ASSERT_TRUE(terminates());
    EXPECT_FALSE(s->rawSaveRunning);
    EXPECT_FALSE(s->returnBar.get());
    EXPECT_EQ(s->batchDone.get(), 1);
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_TRUE(DNGRepair::readsBack(copy, file));
    EXPECT_EQ(readBytes(file), before);  // the raw itself is never written
    EXPECT_EQ(doc->exportedURL(), copy);
    EXPECT_TRUE(HandExports::all().contains(fs::canonical(copy).string()));
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "r-fixed.dng");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "r-fixed.dng: writing"), stages.end());
    EXPECT_NE(std::find(stages.begin(), stages.end(), "r-fixed.dng: written"), stages.end());
    EXPECT_EQ(listing(), (std::vector<std::string>{"r.dng"}));  // nothing reserved beside it
}

TEST_F(RawSaveTest, ARawOpenedByHandGoesToTheFreeCopyName) {
    launch();
    const fs::path file = raw("s.dng");
    std::ofstream(dir.path() / "raws" / "s-Derodedo.dng") << "an earlier copy";
    s->add({file});
    repaired(s->current());
    s->closeAfterSaveBack = false;
    EXPECT_TRUE(s->canSaveBack());
    // The status line is shared: a background check of the picture may speak
    // after the save, so the save's own line is looked for among them.
    std::vector<std::string> lines;
    Subscription heard = s->statusMessage.sink([&](const std::string& m) { lines.push_back(m); });
    s->saveBackToOriginal();
    ASSERT_TRUE(pump([&] { return !s->rawSaveRunning && !s->returnBar.get(); }));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Saved s-Derodedo-1.dng\u2014the original raw is untouched."),
              lines.end());
    EXPECT_TRUE(DNGRepair::readsBack(dir.path() / "raws" / "s-Derodedo-1.dng", file));
}

TEST_F(RawSaveTest, TheJpegXlQuestionLastsForTheLaunchOrForGood) {
    launch();
    const fs::path file = raw("x.dng", jxlFixture());
    s->add({file});
    repaired(s->current());
    auto doc = s->current();

    // Cancel: nothing written, asked again next time.
    alerts->script.push_back(answer(2));
    EXPECT_FALSE(s->writeBack(doc));
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Save x.dng as a TIFF or a DNG?");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Save as TIFF", "Save as DNG", "Cancel"}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"x.dng"}));

    // TIFF for this launch: the free copy name's base with ".tif", then "-1".
    alerts->script.push_back(answer(0));
    EXPECT_TRUE(s->writeBack(doc));
    EXPECT_EQ(OpeningFacet::jxlAnswerThisLaunch, OpeningFacet::JXLSave::tiff);
    EXPECT_FALSE(store->text(OpeningFacet::jxlSaveKey));
    EXPECT_TRUE(s->writeBack(doc));
    EXPECT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"x-Derodedo-1.tif", "x-Derodedo.tif", "x.dng"}));
    EXPECT_EQ(doc->exportedURL(), dir.path() / "raws" / "x-Derodedo-1.tif");
    EXPECT_EQ(ScanImage::load(dir.path() / "raws" / "x-Derodedo.tif").width, doc->scan->width);

    // A relaunch forgets the launch answer; "Don't ask again" with DNG is kept.
    OpeningFacet::jxlAnswerThisLaunch.reset();
    AlertAnswer dng = answer(1);
    dng.suppressed = true;
    alerts->script.push_back(dng);
    EXPECT_TRUE(s->writeBack(doc));
    EXPECT_EQ(store->text(OpeningFacet::jxlSaveKey), "dng");
    EXPECT_FALSE(OpeningFacet::jxlAnswerThisLaunch);
    EXPECT_TRUE(DNGRepair::readsBack(dir.path() / "raws" / "x-Derodedo.dng", file));
    EXPECT_TRUE(s->writeBack(doc));
    EXPECT_EQ(alerts->shown.size(), 3u);
    EXPECT_TRUE(log.contains("dng: x.dng is JPEG XL; saves as tiff"));
}

TEST_F(RawSaveTest, StageWordingAndTheStoredChoicesText) {
    EXPECT_EQ(OpeningFacet::rawStageName("Reading the raw"), "reading the raw");
    EXPECT_EQ(OpeningFacet::rawStageName("Carrying the repair back"), "carrying the repair back");
    EXPECT_EQ(OpeningFacet::rawStageName("Writing"), "writing");
    EXPECT_EQ(OpeningFacet::rawStageName("Written"), "written");
    EXPECT_EQ(OpeningFacet::jxlSaveFrom("tiff"), OpeningFacet::JXLSave::tiff);
    EXPECT_FALSE(OpeningFacet::jxlSaveFrom("TIFF"));
    EXPECT_FALSE(OpeningFacet::jxlSaveFrom(""));
}

// A host's copy path that names a file already there (another original, by
// a wrong path or a planted drop file; here one with the very same raw data)
// is refused with a line that says so, and that file keeps every byte; a
// copy path with nothing there takes the repaired raw, and a later Save &
// Return of the same image replaces that copy, in the same run or a later
// one, but not a file put in its place meanwhile.
TEST_F(RawSaveTest, AHostsCopyPathReplacesOnlyARepairedCopyOfTheSameRaw) {
    launch();
    s->closeAfterSaveBack = false;
    const fs::path file = raw("c.dng");
    const fs::path victim = raw("victim.dng");
    const ByteVec victimBytes = readBytes(victim);
    auto handOff = [&](const fs::path& copy) {
        std::ofstream(Handoff::dropURL()) << "lightroom\n" << std::time(nullptr) << "\n"
                                          << file.string() << "\t\t" << copy.string() << "\n";
        s->add({file}, true);
    };
    auto save = [&] {
        s->saveBackToOriginal();
        return pump([&] { return !s->rawSaveRunning && !s->returnBar.get(); });
    };
    auto refusal = [&](const std::string& at) {
        return "Nothing was saved\u2014the editor asked for the repaired raw at " + at +
               ", but another file is there (not a repaired copy of c.dng); it was left as it is.";
    };
    handOff(victim);
    auto doc = s->current();
    ASSERT_TRUE(doc && doc->viaOpenEvent);
    repaired(doc);
    LogCapture log;
    EXPECT_TRUE(save());
    EXPECT_EQ(s->statusMessage.get(), refusal("victim.dng"));
    EXPECT_EQ(readBytes(victim), victimBytes);
    EXPECT_FALSE(doc->exportedURL());
    EXPECT_NE(log.text().find("dng: save refused c.dng"), std::string::npos) << log.text();
    EXPECT_EQ(listing(), (std::vector<std::string>{"c.dng", "victim.dng"}));

    // A fresh path takes the copy; saving again replaces that copy, and so
    // does a later run, which knows the copy only by what it holds.
    const fs::path copy = dir.path() / "raws" / "c-edit.dng";
    handOff(copy);
    for (int round = 0; round < 3; ++round) {
        if (round == 2) {
            Handoff::resetForTesting();
            handOff(copy);
        }
        ASSERT_TRUE(save()) << round;
        EXPECT_EQ(doc->exportedURL(), copy) << round << " " << s->statusMessage.get();
        EXPECT_TRUE(DNGRepair::isRepairOf(copy, file)) << round;
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"c-edit.dng", "c.dng", "victim.dng"}));
    EXPECT_FALSE(DNGRepair::isRepairOf(victim, file));
    EXPECT_FALSE(DNGRepair::isRepairOf(file, file));

    // Another file put where the copy was is not the copy any more.
    fs::rename(victim, copy);
    EXPECT_TRUE(save());
    EXPECT_EQ(s->statusMessage.get(), refusal("c-edit.dng"));
    EXPECT_EQ(readBytes(copy), victimBytes);
}
