// Which model detects: the newest installed version that loads, else the
// bundled one, and the name results are stamped with.

#include "detection/DetectionEngine.h"
#include "platform/DustError.h"

#include "UpdateShare.h"

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Points the data and resources variables at two empty temporary folders, so each test starts with
// no model at all. The folders are declared before the variables because the variables take their
// paths; destruction runs in reverse, so the folders outlast them.
class ModelChoiceTest : public ::testing::Test {
protected:
    TempDir data, resources;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.path().string()};
    ScopedEnv resourcesHome{"DERODEDO_RESOURCES", resources.path().string()};

    fs::path bundled() const { return resources.path() / "models" / "DustDetector.pt"; }
    void shipBundled() { writeFile(bundled(), testModel()); }
    // Installs any bytes under any version name by way of a staging folder. Nothing here needs the
    // bytes to be a loadable model, which is how the tests plant broken versions.
    void installBytes(const std::string& version, const std::string& bytes) {
        ModelStore::Staging staging;
        writeFile(staging.path() / "m.pt", bytes);
        ModelStore::install(staging.path() / "m.pt", version);
    }
};

}  // namespace

TEST_F(ModelChoiceTest, ModelsAreNamedByTheirVersionFolder) {
    struct Case {
        fs::path url;
        std::string name;
    };
    // Only eight digits, a dash and four digits count as a version. Two of the cases have the
    // right length of 13 but the dash one place off, one has a letter O for a zero, one has a
    // digit too many, and the last has no folder.
    for (const Case& c : {Case{"/m/versions/20250101-1200/DustDetector.pt", "20250101-1200"},
                          Case{"/res/models/DustDetector.pt", "bundled"},
                          Case{"/m/versions/v2/DustDetector.pt", "bundled"},
                          Case{"/m/versions/2025010-11200/DustDetector.pt", "bundled"},
                          Case{"/m/versions/202501011-200/DustDetector.pt", "bundled"},
                          Case{"/m/versions/2025O101-1200/DustDetector.pt", "bundled"},
                          Case{"/m/versions/20250101-12000/DustDetector.pt", "bundled"}, Case{"DustDetector.pt", "bundled"}})
        EXPECT_EQ(DetectionEngine::describeModel(c.url), c.name) << c.url;
}

TEST_F(ModelChoiceTest, WithNothingInstalledTheBundledModelDetects) {
    EXPECT_THROW(DetectionEngine::makeDefault(), DustError);
    shipBundled();
    auto engine = DetectionEngine::makeDefault();
    EXPECT_EQ(engine->modelURL(), bundled());
    EXPECT_EQ(DetectionEngine::resolvedModel(), "bundled");
}

TEST_F(ModelChoiceTest, TheNewestVersionThatLoadsDetectsAndAFailureIsDroppedOnTheWay) {
    shipBundled();
    installBytes("20250101-1200", testModel());
    installBytes("v-named-otherwise", testModel());
    installBytes("20250301-1200", "not a model");
    auto engine = DetectionEngine::makeDefault();
    EXPECT_EQ(engine->modelURL(), ModelStore::modelURL("v-named-otherwise"));
    EXPECT_EQ(DetectionEngine::resolvedModel(), "bundled");  // loads, but is no version name
    // The version that failed to load is gone from the record, while the two others stay, the one
    // in use first.
    EXPECT_EQ(*ModelStore::loadInstalled(),
              (ModelStore::Installed{"v-named-otherwise", {"v-named-otherwise", "20250101-1200"}}));
    EXPECT_TRUE(fs::exists(ModelStore::modelURL("20250301-1200")));  // until the next prune

    // The failure is reported by hand for a model that did load, which makes the next engine fall
    // back to the older version.
    ModelStore::noteLoadFailure(ModelStore::modelURL("v-named-otherwise"));
    engine = DetectionEngine::makeDefault();
    EXPECT_EQ(DetectionEngine::resolvedModel(), "20250101-1200");
}

TEST_F(ModelChoiceTest, WhenNothingLoadsTheLastErrorComesBackAndTheNameStays) {
    shipBundled();
    (void)DetectionEngine::makeDefault();
    writeFile(bundled(), "broken too");
    installBytes("20250101-1200", "broken");
    EXPECT_THROW(DetectionEngine::makeDefault(), DustError);
    EXPECT_EQ(DetectionEngine::resolvedModel(), "bundled");
    EXPECT_EQ(*ModelStore::loadInstalled(), (ModelStore::Installed{std::nullopt, {}}));
}

TEST_F(ModelChoiceTest, TheCommandLineAlsoTriesItsOwnResources) {
    TempDir own;
    // The file lies directly in the folder, without a models subfolder, and nothing is in the
    // application's resources yet, so this is the only candidate. Its path has no version folder,
    // hence the name "bundled".
    writeFile(own / "DustDetector.pt", testModel());
    auto engine = DetectionEngine::makeCLIDefault(own.path());
    EXPECT_EQ(engine->modelURL(), own / "DustDetector.pt");
    EXPECT_EQ(DetectionEngine::resolvedModel(), "bundled");

    // An installed version goes before the command line's own folder.
    installBytes("20250101-1200", testModel());
    engine = DetectionEngine::makeCLIDefault(own.path());
    EXPECT_EQ(DetectionEngine::resolvedModel(), "20250101-1200");

    // Its own folder being the application's resources changes nothing.
    ModelStore::noteLoadFailure(ModelStore::modelURL("20250101-1200"));
    // This one broken file is now both the bundled model and the one in the folder passed next,
    // and the installed version has been dropped, so no candidate loads. The missing folder after
    // it ends in the same kind of error.
    writeFile(bundled(), "broken");
    EXPECT_THROW(DetectionEngine::makeCLIDefault(resources.path() / "models"), DustError);
    EXPECT_THROW(DetectionEngine::makeCLIDefault(data / "nothing here"), DustError);
}

TEST(ModelChoiceUpdate, AnInstalledUpdateIsWhatTheNextDetectorUses) {
    UpdateShare share;
    writeFile(share.resources / "models" / "DustDetector.pt", testModel());
    share.publishModel("20250301-0900", makeZip({{"DustDetector.pt", testModel("speck_detector.pt")}}));
    // The update is published but not installed at this point, so the bundled model is still
    // chosen.
    auto before = DetectionEngine::makeDefault();
    EXPECT_EQ(DetectionEngine::resolvedModel(), "bundled");

    ProgressDownloader downloader;
    // Stops the test if the update fails, since the lines below read the installed version's file.
    ASSERT_EQ(share.updater().run(downloader), ModelUpdater::Outcome::installed("20250301-0900"));
    auto after = DetectionEngine::makeDefault();
    EXPECT_EQ(DetectionEngine::resolvedModel(), "20250301-0900");
    EXPECT_EQ(after->modelURL(), ModelStore::modelURL("20250301-0900"));
    EXPECT_EQ(readFile(after->modelURL()), testModel("speck_detector.pt"));
    EXPECT_EQ(before->modelURL(), share.resources / "models" / "DustDetector.pt");  // a running engine keeps its model
}
