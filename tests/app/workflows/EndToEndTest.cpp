// A roll worked on, quit and brought back: five small scans are opened,
// detected with the speck model, marked by hand, two of them repaired (one
// written after the four-second delay, one only at quit), toned and
// cropped; the state quits through its one quit road and is thrown away
// with every cache of the store; between the runs one file is renamed, one
// deleted, one given new bytes but the same pixels and one new pixels; the
// next launch restores the session.

#include "SessionFixture.h"

#include "detection/DetectionEngine.h"
#include "repair/core/Inpainter.h"

#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

constexpr int W = 160, H = 120;

class EndToEndTest : public SessionTest {
protected:
    // The map the speck model gives the document's pixels, placed and saved
    // as the detection workflow will.
    void detect(DetectionEngine& engine, const DocRef& doc) {
        auto map = engine.probabilityMapSRGB(*doc->scan->rgba, static_cast<int>(doc->scan->width),
                                             static_cast<int>(doc->scan->height));
        ASSERT_TRUE(SessionStore::saveProb(map, doc->scan->width, doc->scan->height, SessionStore::key(doc->url)));
        doc->setProbMap(std::move(map));
        doc->hasDetection = true;
        s->buildDisplayProb(*doc);
        s->scheduleSessionSave();
    }
    // Marks by hand around (x, y) and erases the pixel at (ex, ey).
    void paintAndErase(const DocRef& doc, int x, int y, int ex, int ey) {
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(W) * H, 0);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) mask[static_cast<std::size_t>(y + dy) * W + x + dx] = 1;
        mask[static_cast<std::size_t>(ey) * W + ex] = 2;
        doc->userMask = mask;
        doc->hasEdits = true;
        ++doc->maskVersion;
        s->persistMask(doc);
    }
    // Repairs what the map and the hand marks hold with the repair engine.
    std::vector<std::uint8_t> repair(const DocRef& doc) {
        const auto prob = doc->probMap();
        Inpainter::Mask mask(static_cast<std::size_t>(W) * H, 0);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            const bool hand = doc->userMask && (*doc->userMask)[i] == 1;
            const bool erased = doc->userMask && (*doc->userMask)[i] == 2;
            if (!erased && (hand || (prob && (*prob)[i] >= doc->threshold))) mask[i] = 255;
        }
        auto result = Inpainter::inpaint(*doc->scan->rgba, nullptr, W, H, mask);
        EXPECT_TRUE(result);
        if (!result) return {};
        doc->cleanedImage = ScanImage::makeCGImage(result->rgba, W, H, doc->scan->colorSpace);
        doc->hasRepair = true;
        doc->markRepairChanged();
        s->scheduleRepairFlush(doc);
        return result->rgba;
    }
    // The repaired pixels the document brings back from the store.
    std::vector<std::uint8_t> repairedPixels(const DocRef& doc) {
        gfx::ImageRef picture;
        bool done = false;
        doc->ensureCleanedAsync([&](gfx::ImageRef p) {
            picture = p;
            done = true;
        });
        EXPECT_TRUE(pump([&] { return done; }));
        if (!picture) return {};
        return *ScanImage::from(picture).rgba;
    }
};

}  // namespace

TEST_F(EndToEndTest, ARollComesBackAsItWasLeft) {
    const fs::path roll = dir / "roll";
    const std::vector<std::string> names{"a.tif", "b.tif", "c.jpg", "d.tif", "e.jpg"};
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < names.size(); ++i)
        files.push_back(writeScan(names[i], W, H, {{30, 30}, {100 + static_cast<int>(i) * 5, 70}},
                                  static_cast<std::uint8_t>(120 + 10 * i), roll));

    // ---- The first run.
    launch();
    s->restoreSession();
    loop.settle();
    openAndSelect(files);
    DetectionEngine engine(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt");
    const std::vector<double> thresholds{0.35, 0.5, 0.62, 0.44, 0.7};
    std::vector<DocRef> docs = s->docs.get();
    ASSERT_EQ(docs.size(), 5u);
    for (std::size_t i = 0; i < docs.size(); ++i) {
        selectAndWait(docs[i]);
        docs[i]->threshold = thresholds[i];
        detect(engine, docs[i]);
        paintAndErase(docs[i], 60, 50, 30, 30);
    }
    // The model finds the specks.
    EXPECT_GT((*docs[0]->probMap())[30 * W + 30], 0.9f);

    // a: repaired and written after the delay; b: repaired, left in memory.
    selectAndWait(docs[0]);
    const auto repairedA = repair(docs[0]);
    EXPECT_NE(repairedA, *docs[0]->scan->rgba);  // the specks went
    loop.advance(4.1);
    drain();
    EXPECT_TRUE(docs[0]->repairOnDisk);
    selectAndWait(docs[1]);
    const auto repairedB = repair(docs[1]);
    loop.advance(1.0);
    EXPECT_FALSE(docs[1]->repairOnDisk);

    // Tone and crop on c, which stays the current image.
    selectAndWait(docs[2]);
    docs[2]->adjust.gamma = 1.4f;
    docs[2]->adjust.blackPoint = 12;
    docs[2]->cropRect = gfx::Rect{10, 8, 120, 90};
    s->scheduleSessionSave();
    loop.advance(1.1);
    drain();

    // Quit: the repair only in memory is written, then the manifest.
    s->requestQuit();
    ASSERT_TRUE(terminates());
    EXPECT_EQ(terminated, 1);
    drain();
    s.reset();
    docs.clear();
    SessionStore::resetProcessState();

    // ---- Between the runs.
    fs::rename(files[1], roll / "b-renamed.tif");
    scratchRemove(files[3]);
    {
        // New bytes after the picture, the pixels the same.
        std::ofstream out(files[2], std::ios::binary | std::ios::app);
        out << "trailing metadata";
    }
    touchBy(files[2], 60);
    writeScan("e.jpg", W, H, {{50, 50}}, 60, roll);

    // ---- The second run.
    launch();
    s->restoreSession();
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    drain();
    ASSERT_EQ(s->docs->size(), 4u);
    std::vector<std::string> order;
    for (const auto& d : s->docs.get()) order.push_back(d->name());
    EXPECT_EQ(order, (std::vector<std::string>{"a.tif", "b-renamed.tif", "c.jpg", "e.jpg"}));
    EXPECT_EQ(s->missingCount.get(), 1);
    ASSERT_EQ(s->missingRecords.size(), 1u);
    EXPECT_EQ(fs::path(s->missingRecords.front().path).filename(), "d.tif");
    ASSERT_TRUE(s->current());
    EXPECT_EQ(s->current()->name(), "c.jpg");

    auto a = docNamed("a.tif"), b = docNamed("b-renamed.tif"), c = docNamed("c.jpg"), e = docNamed("e.jpg");
    // c: same pixels under new bytes: everything comes back.
    ASSERT_TRUE(c->scan);
    EXPECT_DOUBLE_EQ(c->threshold, 0.62);
    EXPECT_FLOAT_EQ(c->adjust.gamma, 1.4f);
    EXPECT_FLOAT_EQ(c->adjust.blackPoint, 12.0f);
    ASSERT_TRUE(c->cropRect.get());
    const gfx::Rect crop = *c->cropRect.get();
    EXPECT_EQ((std::vector<double>{crop.x, crop.y, crop.width, crop.height}), (std::vector<double>{10, 8, 120, 90}));
    EXPECT_TRUE(c->hasDetection.get());
    ASSERT_TRUE(c->userMask);
    EXPECT_EQ((*c->userMask)[50 * W + 60], 1);
    EXPECT_EQ((*c->userMask)[30 * W + 30], 2);

    for (const auto& [doc, threshold, pixels] :
         {std::tuple{a, 0.35, &repairedA}, std::tuple{b, 0.5, &repairedB}}) {
        selectAndWait(doc);
        EXPECT_DOUBLE_EQ(doc->threshold, threshold) << doc->name();
        EXPECT_TRUE(doc->hasDetection.get()) << doc->name();
        ASSERT_TRUE(doc->probMap()) << doc->name();
        EXPECT_GT((*doc->probMap())[30 * W + 30], 0.9f) << doc->name();
        ASSERT_TRUE(doc->userMask) << doc->name();
        EXPECT_EQ((*doc->userMask)[50 * W + 60], 1) << doc->name();
        EXPECT_EQ((*doc->userMask)[30 * W + 30], 2) << doc->name();
        EXPECT_TRUE(doc->hasRepair.get()) << doc->name();
        const auto back = repairedPixels(doc);
        ASSERT_EQ(back.size(), pixels->size()) << doc->name();
        EXPECT_TRUE(back == *pixels) << doc->name();
    }

    // e: new pixels: its old work is set aside, not applied.
    selectAndWait(e);
    EXPECT_FALSE(e->hasDetection.get());
    EXPECT_FALSE(e->hasRepair.get());
}
