// The detection a frame leaves with its surviving original: the map, the
// skipped marks and the repair under the original's key, never over an
// image with hand edits, and no stale repair left behind.

#include "HotFolderRig.h"

#include "hotfolder/HotFolderEngine.h"
#include "imaging/ScanImage.h"
#include "storage/EditsIndex.h"
#include "storage/SessionStore.h"
#include "storage/VetoedMark.h"

#include <gtest/gtest.h>

namespace derodedo::testing {
namespace {

namespace fs = std::filesystem;

// A lane with no main thread of its own: main-thread work runs in place.
struct InPlace final : HotFolderEngine::LaneContext {
    bool openNow() override { return false; }
    // An empty outer optional, which differs from one holding an empty guess.
    std::optional<std::optional<HotFolderEngine::Guess>> faceGuess(const std::string&) override { return {}; }
    void rememberFaceGuess(const std::string&, std::optional<HotFolderEngine::Guess>) override {}
    HotFolderEngine::TurnDecision turnDecision(std::optional<HotFolderEngine::Guess>) override { return {}; }
    std::optional<double> heldStart() override { return {}; }
    void claimOutput(const fs::path&) override {}
    void withdrawClaim(const fs::path&) override {}
    void noteOverwritten(const std::string&) override {}
    bool cancelled() const override { return false; }
};

class KeptDetectionTest : public ::testing::Test {
protected:
    // Runs before each test, with a new fixture and so a new folder. The data folder moves there,
    // overriding the process-wide one of the rig, so neither test finds maps, marks or records of
    // the other.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        fs::create_directories(dir.path() / "data" / "Derodedo");
        // Comes after the variable and folder are in place, so nothing the reset may start can
        // pick up the earlier data folder.
        SessionStore::resetProcessState();
    }
    // Writes a flat 16 by 12 picture, 768 RGBA bytes of 120, into In/_completed and returns its
    // path.
    fs::path scanFile(const std::string& name) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 120);
        auto picture = gfx::Image::copying(w, h, w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
        const fs::path to = dir.path() / "In" / "_completed" / name;
        fs::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }
    // A two by two mark: px holds row-major indexes, 34, 35, 50 and 51 at width 16, and sc has one
    // value for each of them.
    static VetoedMark mark() {
        VetoedMark m;
        m.box = {2, 2, 3, 3};
        m.px = {2 * w + 2, 2 * w + 3, 3 * w + 2, 3 * w + 3};
        m.sc = {200, 200, 200, 200};
        m.whole = true;
        return m;
    }
    static constexpr int w = 16, h = 12;
    TempDir dir;
    InPlace ctx;
    LogCapture log;
};

TEST_F(KeptDetectionTest, MapMarksAndRepairAreKeptAndAnUnchangedRepairDropsTheOldOne) {
    const fs::path file = scanFile("a.tif");
    const ScanImage scan = ScanImage::load(file);
    const std::string key = SessionStore::key(file);
    // Pixel 5 alone, at 0.9, lies above the 0.6 passed to keepDetection.
    std::vector<float> prob(w * h, 0.1f);
    prob[5] = 0.9f;
    // Starts from the loaded pixels, not the 120s written, so a change made by saving or loading
    // can't count as repair. Only the colour of pixel 5 changes, at bytes 20 to 22; alpha stays.
    std::vector<std::uint8_t> repaired(*scan.rgba);
    for (int k = 0; k < 3; ++k) repaired[5 * 4 + k] = 90;
    // scan and rgba are plain pointers, so the picture and the pixels must outlive the calls that
    // use them.
    HotFolderEngine::KeptRepair repair;
    repair.scan = &scan;
    repair.rgba = &repaired;
    // Pixel 6 is listed here though its bytes are unchanged; the logged count is still 1 px.
    repair.absorbed = {6};
    HotFolderEngine::keepDetection(prob, w, h, file, 0.6f, {mark()}, repair, ctx);
    EXPECT_TRUE(SessionStore::hasProb(key));
    EXPECT_EQ(SessionStore::loadVetoed(key, w, h).size(), 1u);
    EXPECT_TRUE(SessionStore::hasRepairPatch(key));
    EXPECT_TRUE(log.contains("hotfolder: a.tif kept for reopening\u2014detection at 0.6, repair 1 px"));
    auto record = EditsIndex::record(file);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isAutomatic());

    // A later pass whose repair changed nothing leaves no repair to come back.
    repair.rgba = &*scan.rgba;
    HotFolderEngine::keepDetection(prob, w, h, file, 0.6f, {}, repair, ctx);
    EXPECT_FALSE(SessionStore::hasRepairPatch(key));
    // Without a repair the stored one is not touched either way.
    HotFolderEngine::keepDetection(prob, w, h, file, 0.6f, {}, std::nullopt, ctx);
    EXPECT_TRUE(SessionStore::hasProb(key));
}

TEST_F(KeptDetectionTest, AnImageWithHandEditsKeepsItsOwnWork) {
    const fs::path file = scanFile("b.tif");
    const std::string key = SessionStore::key(file);
    // This overload leaves a record that isn't automatic, which keepDetection must respect.
    EditsIndex::record(file, key, w, h, std::nullopt, std::nullopt);
    // The whole map is above the threshold, so its absence afterwards isn't for want of a
    // detection.
    HotFolderEngine::keepDetection(std::vector<float>(w * h, 0.9f), w, h, file, 0.6f, {mark()}, std::nullopt, ctx);
    EXPECT_TRUE(log.contains("hotfolder: b.tif has hand edits on file\u2014detection not kept"));
    EXPECT_FALSE(SessionStore::hasProb(key));
    EXPECT_FALSE(EditsIndex::record(file)->isAutomatic());
}

}  // namespace
}  // namespace derodedo::testing
