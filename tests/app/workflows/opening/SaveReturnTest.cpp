// Save & Return on real files: a handed-over TIFF written in place with its
// tone baked in, the sidecar consumed, the set-aside session back; the
// question; the refusals; a return run's closing status.

#include "SessionFixture.h"

#include "app/workflows/opening/Handoff.h"

#include <ctime>
#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class SaveReturnTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        Handoff::resetForTesting();
    }
    void TearDown() override {
        Handoff::resetForTesting();
        SessionTest::TearDown();
    }
    void handOff(const std::vector<fs::path>& files, const std::string& header = "lightroom") {
        std::string text = header + "\n" + std::to_string(std::time(nullptr)) + "\n";
        for (const auto& f : files) text += f.string() + "\n";
        std::ofstream(Handoff::dropURL()) << text;
        s->add(files, true);
        ASSERT_TRUE(pump([&] { return !s->loadingImage.get(); }));
    }
    // The image loaded and holding a repair: its own pixels with the speck
    // painted over, as a repair leaves them.
    void repaired(const DocRef& doc) {
        selectAndWait(doc);
        ASSERT_TRUE(doc->scan);
        std::vector<std::uint8_t> px(*doc->scan->rgba);
        for (std::size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 128;
        doc->cleanedImage = gfx::Image::copying(doc->scan->width, doc->scan->height, doc->scan->width * 4,
                                                gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
        doc->hasRepair = true;
        doc->repairEpoch = 1;
    }
    static int grayAt(const fs::path& file, int x, int y) {
        ScanImage scan = ScanImage::load(file);
        return (*scan.rgba)[(static_cast<std::size_t>(y) * scan.width + x) * 4];
    }
    fs::path handed(const std::string& name) { return writeScan(name, 64, 48, {{10, 10}}, 128, dir.path() / "ps"); }
};

}  // namespace

TEST_F(SaveReturnTest, AHandedOverTiffGoesBackInPlaceWithItsToneAndTheSessionReturns) {
    launch();
    std::vector<fs::path> own{writeScan("own0.tif"), writeScan("own1.tif")};
    s->add(own);
    s->saveSessionManifestNow();
    drain();
    const fs::path file = handed("handed.tif");
    std::ofstream(dir.path() / "ps" / "handed.json") << R"({"app":"photoshop","doc":"Untitled-1"})";
    handOff({file}, "photoshop");
    auto doc = s->current();
    ASSERT_TRUE(doc && doc->viaOpenEvent);
    repaired(doc);
    doc->adjust.blackPoint = 60;
    doc->undoStack.push_back(ImageDoc::Undo::Tone{AdjustmentState()});
    doc->undoStack.push_back(ImageDoc::Undo::Rotation{0});

    s->saveBackToOriginal();
    // No sender can be checked here: even a Photoshop export is named once.
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Replace handed.tif?");
    EXPECT_TRUE(log.contains("overwrite: REPLACING handed.tif in place (host round-trip)"));
    EXPECT_LT(grayAt(file, 10, 10), 128);  // repaired, and darker by the tone
    EXPECT_LT(grayAt(file, 30, 30), 128);
    EXPECT_TRUE(doc->adjust.isIdentity());
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ImageDoc::Undo::Rotation>(doc->undoStack[0]));
    EXPECT_FALSE(fs::exists(dir.path() / "ps" / "handed.json"));
    EXPECT_TRUE(log.contains("Photoshop was not told"));
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    EXPECT_EQ(s->docs->size(), 2u);
    EXPECT_EQ(s->statusMessage.get(), "Returned handed.tif to Photoshop. Your session is back.");
}

TEST_F(SaveReturnTest, AskedOnceWithTheBoxTickedAndRefusedOutsideARoundTrip) {
    launch();
    const fs::path own = writeScan("own.tif");
    s->add({own});
    repaired(s->current());
    s->saveBackToOriginal();  // not handed over, Overwrite Mode off: silent
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_FALSE(s->writeBack(s->current()));
    EXPECT_TRUE(log.contains("overwrite: refused own.tif\u2014not a round-trip and Overwrite Mode is off"));
    // A file moved away in Overwrite Mode is not written anew.
    s->overwriteMode = true;
    fs::rename(own, dir.path() / "moved.tif");
    EXPECT_FALSE(s->writeBack(s->current()));
    EXPECT_EQ(s->statusMessage.get(),
              "Nothing was saved\u2014own.tif was renamed or moved since it was opened. Open it from where it is now.");
    s->overwriteMode = false;

    const fs::path a = handed("a.tif"), b = handed("b.tif");
    handOff({a, b});
    repaired(docNamed("a.tif"));
    alerts->script.push_back(answer(1));
    s->saveBackToOriginal();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Replace a.tif?");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Replace", "Cancel"}));
    EXPECT_EQ(grayAt(a, 10, 10), 20);  // cancelled: untouched

    AlertAnswer tick = answer(0);
    tick.suppressed = true;
    alerts->script.push_back(tick);
    s->saveBackToOriginal();
    EXPECT_TRUE(s->confirmedSaveBack);
    EXPECT_EQ(grayAt(a, 10, 10), 128);
    EXPECT_EQ(s->statusMessage.get(), "Saved a.tif\u2014still open: b.tif. Save & Return it too, or use Auto Clean.");
}

TEST_F(SaveReturnTest, AReturnRunNamesWhatHadNoRepair) {
    launch();
    const fs::path a = handed("a.tif"), b = handed("b.tif"), c = handed("c.tif");
    handOff({a, b, c});
    repaired(docNamed("a.tif"));
    repaired(docNamed("b.tif"));
    s->selectAllImages();
    alerts->script.push_back(answer(0));
    s->saveBackToOriginal();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Replace 3 files?");
    ASSERT_TRUE(pump([&] { return !s->returnBar.get(); }));
    EXPECT_EQ(s->statusMessage.get(), "Saved 2 images\u2014no repair yet on c.tif; repair and Save & Return those.");
    EXPECT_EQ(grayAt(a, 10, 10), 128);
    EXPECT_EQ(grayAt(c, 10, 10), 20);
    EXPECT_TRUE(s->returnTask.empty());
}

// A sidecar spares the question only after Save & Return has named a file
// in this round trip; a new round trip asks again. A record beside an image
// found inside a folder makes no round trip, and one beside an image opened
// from the Open panel or a drop makes none either.
TEST_F(SaveReturnTest, ASidecarNeverSparesTheFirstQuestionOfARoundTrip) {
    launch();
    s->add({writeScan("own.tif")});
    s->saveSessionManifestNow();
    drain();
    const fs::path a = handed("a.tif"), b = handed("b.tif");
    for (const char* n : {"a", "b"})
        std::ofstream(dir.path() / "ps" / (std::string(n) + ".json")) << R"({"app":"photoshop","doc":"Roll.psd"})";
    handOff({a, b}, "photoshop");
    repaired(docNamed("a.tif"));
    s->saveBackToOriginal();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Replace a.tif?");
    EXPECT_EQ(grayAt(a, 10, 10), 128);
    repaired(docNamed("b.tif"));
    s->saveBackToOriginal();
    EXPECT_EQ(alerts->shown.size(), 1u);  // named once in this round trip
    EXPECT_EQ(grayAt(b, 10, 10), 128);
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    EXPECT_TRUE(s->persistSession);
    // The round trip is over; the next one asks again.
    const fs::path e = handed("e.tif");
    std::ofstream(dir.path() / "ps" / "e.json") << R"({"app":"photoshop","doc":"Roll.psd"})";
    handOff({e}, "photoshop");
    repaired(docNamed("e.tif"));
    s->saveBackToOriginal();
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->shown[1].message, "Replace e.tif?");
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));

    // A folder sent by an open request: the sidecar beside an image inside
    // it is not looked at; the same image sent by name is a round trip.
    const fs::path roll = dir.path() / "roll";
    const fs::path inside = writeScan("c.tif", 64, 48, {{10, 10}}, 128, roll);
    std::ofstream(roll / "c.json") << R"({"app":"photoshop","doc":"Roll.psd"})";
    EXPECT_TRUE(Handoff::roundTripPaths({inside}, {}).empty());
    EXPECT_EQ(Handoff::roundTripPaths({inside}).size(), 1u);
    s->add({roll}, true);
    ASSERT_TRUE(pump([&] { return !s->loadingImage.get(); }));
    auto doc = docNamed("c.tif");
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->viaOpenEvent);
    // Neither the Open panel nor a drop (no open request) looks for it.
    const fs::path direct = handed("d.tif");
    std::ofstream(dir.path() / "ps" / "d.json") << R"({"app":"photoshop","doc":"Roll.psd"})";
    s->add({direct});
    ASSERT_TRUE(docNamed("d.tif"));
    EXPECT_FALSE(docNamed("d.tif")->viaOpenEvent);
}

