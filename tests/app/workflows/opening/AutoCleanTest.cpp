// Auto-clean of hand-offs on real files with the dark-pixel detector and
// the classical fills: clean hand-offs go back and end the round trip, the
// flagged share decides what stays for review, Escape leaves the rest open.

#include "DarkDetector.h"

#include "app/workflows/opening/Handoff.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace derodedo::testing {
namespace {

class AutoCleanTest : public DarkDetectorTest {
protected:
    void SetUp() override {
        DarkDetectorTest::SetUp();
        Handoff::resetForTesting();
    }
    void TearDown() override {
        Handoff::resetForTesting();
        DarkDetectorTest::TearDown();
    }
    void handOff(const std::vector<std::filesystem::path>& files, const std::string& header) {
        std::string text = header + "\n" + std::to_string(std::time(nullptr)) + "\n";
        for (const auto& f : files) text += f.string() + "\n";
        std::ofstream(Handoff::dropURL()) << text;
        s->add(files, true);
    }
    std::filesystem::path handed(const std::string& name, int w = 64, int h = 48) {
        return writeScan(name, w, h, {{20, 20}}, 128, dir.path() / "lr");
    }
    static int grayAt(const std::filesystem::path& file, int x, int y) {
        ScanImage scan = ScanImage::load(file);
        return (*scan.rgba)[(static_cast<std::size_t>(y) * scan.width + x) * 4];
    }
    bool ended() {
        return pump([&] { return !s->autoCleaning.get() && !s->loadingImage.get() && !s->inpainting.get(); });
    }
};

TEST_F(AutoCleanTest, CleanHandOffsGoBackAndTheRoundTripEnds) {
    s->defaultSensitivity = 0.4;
    const auto a = handed("a.tif"), b = handed("b.tif");
    handOff({a, b}, "lightroom autoclean");
    EXPECT_TRUE(s->autoCleaning.get());
    EXPECT_TRUE(s->returnBar.get());
    EXPECT_EQ(s->batchTotal.get(), 2);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(log.contains("autoclean: a.tif thr 0.40 (the Settings default)"));
    EXPECT_GT(grayAt(a, 20, 20), 60);  // the speck is gone from the file the host gave
    EXPECT_GT(grayAt(b, 20, 20), 60);
    EXPECT_FALSE(s->returnBar.get());
    EXPECT_TRUE(s->autoCleanTask.empty());
    // Nothing else was open, so the round trip ends by quitting.
    ASSERT_TRUE(terminates()) << log.text();
}

TEST_F(AutoCleanTest, MoreThanTheFlaggedShareStaysForReviewAndOtherWorkKeepsItRunning) {
    const auto a = handed("a.tif", 100, 100), b = handed("b.tif", 100, 100);
    handOff({a, b}, "lightroom");
    ASSERT_FALSE(s->autoCleaning.get());  // neither asked for nor on in Settings
    s->add({writeScan("own.tif")});
    // Both detected by hand first; then their maps say how much is flagged:
    // exactly 1.5 % is repaired, 1.6 % is left for review.
    for (const auto& [name, flagged] : {std::pair{"a.tif", 150}, std::pair{"b.tif", 160}}) {
        auto doc = docNamed(name);
        selectAndWait(doc);
        s->runDetection();
        ASSERT_TRUE(pump([&] { return !s->detecting.get() && doc->hasDetection.get(); }));
        doc->threshold = 0.5;
        ASSERT_TRUE(doc->displayProb);
        ASSERT_EQ(doc->displayProb->size(), 10000u);
        std::vector<float> map(10000, 0.2f);
        std::fill_n(map.begin(), flagged, 0.5f + 1e-6f);
        map[flagged] = 0.5f;  // equal to the sensitivity: not flagged
        doc->displayProb = map;
    }
    s->select(docNamed("own.tif")->id);
    s->autoCleanRoundTrip(true);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(log.contains("autoclean: a.tif thr 0.50 (its own, detected before)"));
    EXPECT_EQ(s->statusMessage.get(), "Auto-clean: 1 returned \u00B7 1 left open for review: b.tif");
    EXPECT_EQ(s->current()->name(), "b.tif");
    EXPECT_GT(grayAt(a, 20, 20), 60);
    EXPECT_EQ(grayAt(b, 20, 20), 20);
    EXPECT_EQ(terminated, 0);
}

TEST_F(AutoCleanTest, EscapeLetsTheImageInWorkFinishAndLeavesTheRestOpen) {
    std::vector<std::filesystem::path> files;
    for (const char* n : {"a.tif", "b.tif", "c.tif", "d.tif"}) files.push_back(handed(n));
    // Escape as the second image begins.
    auto escape = s->statusMessage.sink([&](const std::string& text) {
        if (text.rfind("Auto-clean 2/4: b.tif", 0) == 0) s->cancelAutoClean();
    });
    handOff(files, "lightroom autoclean");
    ASSERT_TRUE(ended());
    EXPECT_EQ(s->statusMessage.get(), "Auto-clean canceled: 2 already returned, 2 left open.");
    EXPECT_GT(grayAt(files[1], 20, 20), 60);
    EXPECT_EQ(grayAt(files[2], 20, 20), 20);
    EXPECT_EQ(terminated, 0);
    // A start during a return is ignored, and so is one without hand-offs.
    s->returnBar = true;
    s->autoCleanRoundTrip(true);
    EXPECT_FALSE(s->autoCleaning.get());
}

TEST_F(AutoCleanTest, SaveBackNeedsARepairAndAHandOffOrARaw) {
    const auto own = writeScan("own.tif");
    std::ofstream(dir.path() / "scans" / "r.dng") << "II*";
    s->add({own, dir.path() / "scans" / "r.dng"});
    for (const auto& [name, repaired, expected] :
         {std::tuple{"own.tif", false, false}, std::tuple{"own.tif", true, false}, std::tuple{"r.dng", true, true},
          std::tuple{"r.dng", false, false}}) {
        auto doc = docNamed(name);
        s->select(doc->id);
        doc->hasRepair = repaired;
        EXPECT_EQ(s->canSaveBack(), expected) << name << " repaired " << repaired;
        EXPECT_TRUE(s->canExport());
    }
    waitForLoads();
}

}  // namespace
}  // namespace derodedo::testing
