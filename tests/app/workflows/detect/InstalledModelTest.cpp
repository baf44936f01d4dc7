// The detector the application makes for itself, through its own factory:
// the bundled model until an update installs a newer one, then that one
// for the next Detect and for the hot folder, and every detection stamped
// with the model that made it.

#include "SessionFixture.h"

#include "UpdateShare.h"

#include "detection/DetectionEngine.h"
#include "hotfolder/HotFolderEngine.h"
#include "platform/Dispatch.h"

namespace derodedo::testing {
namespace {

class InstalledModelTest : public SessionTest, public UpdateShare {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeFile(bundled(), testModel());
        store->set("secondWaveAtDetect", false);
        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = {};  // the application's own factory
        s = AppState::make(*store, std::move(env));
        s->updateHttp = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
        s->modelUpdateToken = defaultToken;
        loop.settle();
    }
    std::filesystem::path bundled() const { return resources.path() / "models" / "DustDetector.pt"; }

    // Detects the image on screen and waits for its map to land.
    void detect(const DocRef& doc) {
        selectAndWait(doc);
        s->runDetection();
        ASSERT_TRUE(pump([&] { return !s->detecting.get() && doc->hasDetection.get() && s->writesInFlight() == 0; }));
        drain();
    }
    // Until the pool's work has ended and reported to the main loop.
    void finish() {
        ASSERT_TRUE(pump([] { return dispatch::busyJobs() == 0; }));
        loop.settle();
    }
};

}  // namespace

TEST_F(InstalledModelTest, AnInstalledUpdateDetectsNextByHandAndInTheHotFolderAndStampsItsName) {
    s->add({writeScan("a.tif"), writeScan("b.tif")});
    const DocRef a = docNamed("a.tif"), b = docNamed("b.tif");

    detect(a);
    ASSERT_TRUE(s->engine);
    EXPECT_EQ(s->engine->modelURL(), bundled());
    EXPECT_EQ(a->detectModel, "bundled");
    EXPECT_FALSE(a->detectionIsStale());

    const std::string version = "20250301-0900";
    publishModel(version, makeZip({{"DustDetector.pt", testModel("speck_detector.pt")}}));
    s->checkForModelUpdatesSilently();
    finish();
    ASSERT_EQ(s->statusMessage.get(), "Installed new detection model " + version + ".");
    EXPECT_FALSE(s->engine);  // let go, so the next detection loads the new one

    detect(b);
    ASSERT_TRUE(s->engine);
    EXPECT_EQ(s->engine->modelURL(), ModelStore::modelURL(version));
    EXPECT_EQ(b->detectModel, version);
    // The older model's detection now says so.
    EXPECT_TRUE(a->detectionIsStale());
    EXPECT_FALSE(b->detectionIsStale());

    // The hot folder's detectors come from the same choice.
    for (const auto& make : {s->hotFolder->makeDetector, s->hotFolder->makeLaneDetector}) {
        ASSERT_TRUE(make);
        EXPECT_EQ(make()->modelURL(), ModelStore::modelURL(version));
    }
}

}  // namespace derodedo::testing
