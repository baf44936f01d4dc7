// Raw files on the real state and the real raw loader: a slide or print
// read inverted by Detect as the hot folder reads it, the filmstrip cell
// redrawn when the loader makes a new view, and the strip's ratio taken
// from a raw's render view or its host's render before its header.

#include "DarkDetector.h"
#include "RawTestSupport.h"

#include "app/workflows/opening/Handoff.h"
#include "storage/FileOps.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <mutex>

namespace derodedo::testing {
namespace {

namespace fs = std::filesystem;

// A detector that keeps the first full-size picture it is given.
class RecordingNet final : public DetectorNet {
public:
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int, int,
                                       int tile) override {
        std::lock_guard lock(mutex);
        if (seen.empty()) {
            seen.assign(rgba.begin(), rgba.end());
            w = width;
            h = height;
        }
        return std::vector<float>(static_cast<std::size_t>(tile) * tile, 0.01f);
    }
    std::mutex mutex;
    std::vector<std::uint8_t> seen;
    int w = 0, h = 0;
};

class RawDocsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        installRaw();
        Handoff::resetForTesting();
        store->set("secondWaveAtDetect", false);
        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = [this] { return std::make_shared<DetectionEngine>(net, "recording.pt"); };
        s = AppState::make(*store, std::move(env));
        loop.settle();
    }
    void TearDown() override {
        SessionTest::TearDown();
        Handoff::resetForTesting();
    }
    fs::path raw(const std::string& name) { return saveDNG(dir, name, bayerFixture()); }

    std::shared_ptr<RecordingNet> net = std::make_shared<RecordingNet>();
};

}  // namespace

TEST_F(RawDocsTest, SlidesAndPrintsAreDetectedInvertedAndEverythingElseAsItIs) {
    struct Case {
        const char* name;
        std::string polarity;  // the raw's stored choice; empty: none stored
        bool inverted;
    };
    const Case cases[] = {
        {"neg.dng", "", false},
        {"slide.dng", "positive", true},
        {"back.dng", "negative", false},
        {"scan.tif", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = fs::path(c.name).extension() == ".dng" ? raw(c.name) : writeScan(c.name, 256, 192);
        if (!c.polarity.empty()) storefs::writeAtomically(DNGRepair::polarityFile(file), c.polarity);
        {
            std::lock_guard lock(net->mutex);
            net->seen.clear();
        }
        s->add({file});
        const DocRef doc = docNamed(c.name);
        ASSERT_TRUE(doc);
        selectAndWait(doc);
        s->runDetection();
        ASSERT_TRUE(pump([&] { return !s->detecting.get() && doc->hasDetection.get(); }));
        drain();

        const auto& shown = *doc->scan->rgba;
        std::lock_guard lock(net->mutex);
        ASSERT_EQ(net->w, static_cast<int>(doc->scan->width));
        ASSERT_EQ(net->seen.size(), shown.size());
        std::size_t asShown = 0, inverted = 0;
        for (std::size_t i = 0; i < shown.size(); i += 4)
            for (std::size_t k = 0; k < 3; ++k) {
                asShown += net->seen[i + k] == shown[i + k];
                inverted += net->seen[i + k] == 255 - shown[i + k];
            }
        const std::size_t samples = shown.size() / 4 * 3;
        EXPECT_EQ(c.inverted ? inverted : asShown, samples);
    }
}

TEST_F(RawDocsTest, ANewViewOfARawRedrawsItsStripCellOnceAndOnlyItsOwn) {
    const fs::path a = raw("a.dng"), b = raw("b.dng");
    s->add({a, b});
    const DocRef docA = docNamed("a.dng"), docB = docNamed("b.dng");
    const auto epochB = docB->rawThumbEpoch;

    // The first load makes the view: the loader's report redraws the cell
    // from it.
    selectAndWait(docA);
    ASSERT_TRUE(pump([&] { return log.contains("thumb: a.dng strip picture"); }));
    EXPECT_EQ(log.count("thumb: a.dng strip redrawn from a new view"), 1u);
    ASSERT_TRUE(docA->thumbnail.get());
    EXPECT_EQ(docB->rawThumbEpoch, epochB);

    // Loaded again from the view it keeps: nothing new to redraw from.
    docA->evictPixels();
    selectAndWait(docB);
    selectAndWait(docA);
    drain();
    EXPECT_EQ(log.count("thumb: a.dng strip redrawn from a new view"), 1u);
    EXPECT_EQ(log.count("thumb: b.dng strip redrawn from a new view"), 1u);
}

TEST_F(RawDocsTest, ARawCellTakesItsRenderViewsRatioThenItsHostsRenderThenItsHeader) {
    const fs::path viewed = raw("viewed.dng"), handed = raw("handed.dng"), plain = raw("plain.dng");
    // A render view fitted to a 300 × 120 render (2.5).
    DNGRepair::RenderView view;
    view.render = "viewed-host.png";
    view.map.cx = {128, 128, 0, 0, 0, 0, 0, 0, 0, 0};
    view.map.cy = {96, 0, 96, 0, 0, 0, 0, 0, 0, 0};
    view.map.renderW = 300;
    view.map.renderH = 120;
    view.version = 1;
    DNGRepair::RenderView::write(view, viewed);
    // A portrait render handed over by the host (0.75).
    fs::create_directories(DNGRepair::RenderView::looksDirectory());
    const fs::path render = DNGRepair::RenderView::looksDirectory() / "handed-host.png";
    writeBytes(render, encodedRGB(std::vector<std::uint8_t>(96 * 128 * 3, 120), 96, 128, "png"));
    std::ofstream(Handoff::dropURL()) << "lightroom\n"
                                      << std::time(nullptr) << "\n"
                                      << handed.string() << "\t\t\t" << render.string() << "\n";
    ASSERT_EQ(Handoff::roundTripPaths({handed}).size(), 1u);

    // A picture first: it is what the opening loads, so no raw is adopted.
    const fs::path first = writeScan("first.tif", 64, 48);
    s->add({first, viewed, handed, plain});
    const auto header = gfx::readImageProperties(plain);
    ASSERT_TRUE(header && header->pixelHeight > 0);
    const double headerRatio = static_cast<double>(header->pixelWidth) / static_cast<double>(header->pixelHeight);
    struct Case {
        const char* name;
        double ratio;
    };
    const Case cases[] = {{"first.tif", 64.0 / 48.0},
                          {"viewed.dng", 2.5},
                          {"handed.dng", 0.75},
                          {"plain.dng", std::clamp(headerRatio, 0.4, 2.5)}};
    ASSERT_TRUE(pump([&] {
        for (const Case& c : cases)
            if (!docNamed(c.name)->headerAspect.get()) return false;
        return true;
    }));
    for (const Case& c : cases) EXPECT_NEAR(*docNamed(c.name)->headerAspect.get(), c.ratio, 1e-9) << c.name;
}

}  // namespace derodedo::testing
