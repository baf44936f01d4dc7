// The first run on a real state: the sample scan opened from its own copy
// and the tour started on it, the welcome sheet without a sample, the tour's
// moves and what the features' reports do to it.

#include "SessionFixture.h"

#include "platform/Paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include "Scratch.h"

using derodedo::testing::scratchRemove;

namespace fs = std::filesystem;

namespace derodedo::testing {
namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TourTest : public SessionTest {
protected:
    fs::path resources = dir / "resources";
    fs::path sample = resources / "SampleScan.jpg";

    void SetUp() override {
        SessionTest::SetUp();
        fs::create_directories(resources);
        writeScan("SampleScan.jpg", 64, 48, {{20, 20}, {40, 30}}, 128, resources);
        ::setenv("DERODEDO_RESOURCES", resources.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    }
    void TearDown() override {
        SessionTest::TearDown();
        ::unsetenv("DERODEDO_RESOURCES");
    }
    bool seen() { return store->boolean("hasSeenWelcome"); }
    DocRef sampleDoc() {
        for (const auto& d : s->docs.get())
            if (d->isSample) return d;
        return nullptr;
    }
};

TEST_F(TourTest, AFirstRunOpensTheSampleAloneFromACopyAndStartsTheTour) {
    launch();
    s->showWelcomeIfFirstRun();
    ASSERT_EQ(s->docs->size(), 1u);
    const DocRef doc = s->docs->front();
    EXPECT_TRUE(doc->isSample);
    EXPECT_EQ(s->current(), doc);
    EXPECT_EQ(s->tourStep.get(), TourStep::welcome);  // card 1 of 10
    EXPECT_FALSE(seen());
    EXPECT_FALSE(s->showWelcome.get());
    EXPECT_TRUE(log.contains("tour: started on the sample scan"));
    // Never the shipped file: an export over the original lands on the copy.
    EXPECT_EQ(doc->url, paths::caches() / "sample" / "SampleScan.jpg");
    EXPECT_EQ(read(doc->url), read(sample));
    ASSERT_TRUE(pump([&] { return doc->scan.has_value() && !s->loadingImage.get(); }));

    // Quitting at `tone`: the next launch starts over at `welcome`.
    s->tourStep = TourStep::tone;
    drain();
    s.reset();
    launch();
    s->showWelcomeIfFirstRun();
    EXPECT_EQ(s->tourStep.get(), TourStep::welcome);
    ASSERT_TRUE(sampleDoc());
    waitForLoads();
}

TEST_F(TourTest, OpenSampleScanReopensAClosedSampleFromAFreshCopyAndKeepsTheStep) {
    launch();
    const fs::path mine = writeScan("mine.jpg");
    s->add({mine});
    s->openSampleScan(false);
    ASSERT_TRUE(sampleDoc());
    EXPECT_EQ(s->current(), sampleDoc());
    EXPECT_EQ(s->tourStep.get(), std::nullopt);
    waitForLoads();

    // The user closes the sample and something spoils its copy.
    s->removeFromList({sampleDoc()->id});
    ASSERT_FALSE(sampleDoc());
    const fs::path copy = paths::caches() / "sample" / "SampleScan.jpg";
    std::ofstream(copy, std::ios::trunc) << "short";
    s->tourStep = TourStep::brush;
    s->openSampleScan(false);
    ASSERT_TRUE(sampleDoc());
    EXPECT_EQ(s->docs->size(), 2u);
    EXPECT_EQ(s->current(), sampleDoc());
    EXPECT_EQ(read(copy), read(sample));
    EXPECT_EQ(s->tourStep.get(), TourStep::brush);
    waitForLoads();
}

TEST_F(TourTest, GettingStartedDuringTheTourReselectsTheSample) {
    launch();
    s->showWelcomeIfFirstRun();
    s->add({writeScan("mine.jpg")});
    const DocRef mine = s->docs->back();
    s->select(mine->id);
    s->tourStep = TourStep::export_;
    s->startTour();
    EXPECT_EQ(s->docs->size(), 2u);
    EXPECT_EQ(s->current(), sampleDoc());
    EXPECT_EQ(s->tourStep.get(), TourStep::welcome);
    waitForLoads();
}

// The sample guides the first run; it is no frame of the user's roll. It
// stays beside the user's images while the tour runs over it, and leaves
// once the tour is over, or when the user's images come after it.
TEST_F(TourTest, TheSampleStaysOutOfTheUsersRoll) {
    launch();
    s->showWelcomeIfFirstRun();
    const fs::path roll = dir / "roll";
    s->add({writeScan("f1.tif", 64, 48, {{10, 10}}, 128, roll), writeScan("f2.tif", 64, 48, {{10, 10}}, 128, roll)});
    EXPECT_EQ(s->docs->size(), 3u);  // the tour still shows the sample
    ASSERT_TRUE(sampleDoc());
    waitForLoads();

    s->skipTour();
    EXPECT_FALSE(sampleDoc());
    EXPECT_EQ(s->docs->size(), 2u);
    ASSERT_TRUE(s->current());
    EXPECT_FALSE(s->current()->isSample);
    EXPECT_EQ(s->statusMessage.get(),
              "Sample scan closed\u2014Help \u25B8 Open Sample Scan brings it back.");
    EXPECT_TRUE(log.contains("tour: the sample left the filmstrip beside the user's own images"));
    s->selectAllImages();
    EXPECT_EQ(s->selectedIDs->size(), 2u);
    waitForLoads();

    // Brought back from the Help menu, it stays until the user opens more of their own.
    s->openSampleScan(false);
    ASSERT_TRUE(sampleDoc());
    EXPECT_EQ(s->docs->size(), 3u);
    waitForLoads();
    s->add({writeScan("f3.tif", 64, 48, {{10, 10}}, 128, roll)});
    EXPECT_FALSE(sampleDoc());
    EXPECT_EQ(s->docs->size(), 3u);
    EXPECT_EQ(s->statusMessage.get(), "3 images loaded\u2014sample scan closed");
    waitForLoads();
}

// A first run that ends its tour with nothing of the user's open keeps the sample.
TEST_F(TourTest, AloneTheSampleStaysWhenTheTourEnds) {
    launch();
    s->showWelcomeIfFirstRun();
    for (int i = 0; i < tourStepCount; ++i) s->advanceTour();
    EXPECT_EQ(s->tourStep.get(), std::nullopt);
    EXPECT_TRUE(sampleDoc());
    waitForLoads();
}

TEST_F(TourTest, WithoutASampleTheWelcomeSheetStandsInOnce) {
    scratchRemove(sample);  // an empty resources folder
    launch();
    s->showWelcomeIfFirstRun();
    EXPECT_TRUE(s->showWelcome.get());
    EXPECT_TRUE(s->docs->empty());
    EXPECT_EQ(s->tourStep.get(), std::nullopt);
    EXPECT_TRUE(log.contains("tour: SampleScan.jpg missing from the bundle -- sheet fallback"));

    // Asked for without a tour, it shows nothing.
    s->showWelcome = false;
    s->openSampleScan(false);
    EXPECT_FALSE(s->showWelcome.get());

    s->showWelcome = true;
    s->dismissWelcome();
    EXPECT_FALSE(s->showWelcome.get());
    EXPECT_TRUE(reopened()->boolean("hasSeenWelcome"));
    s->showWelcomeIfFirstRun();
    EXPECT_FALSE(s->showWelcome.get());
}

TEST_F(TourTest, MovesAndReports) {
    launch();
    s->add({writeScan("mine.jpg")});
    s->openSampleScan(false);
    const DocRef sampleScan = sampleDoc(), mine = s->docs->front();
    ASSERT_TRUE(sampleScan && mine && mine != sampleScan);
    waitForLoads();

    enum class On { sample, mine, nothing };
    struct Case {
        const char* what;
        std::optional<TourStep> from;
        std::function<void(AppState&)> event;
        On on;
        std::optional<TourStep> to;
        bool seen;
        const char* logLine;
    };
    using T = TourStep;
    auto advance = [](AppState& a) { a.advanceTour(); };
    auto back = [](AppState& a) { a.backTour(); };
    auto skip = [](AppState& a) { a.skipTour(); };
    auto note = [](T step) { return [step](AppState& a) { a.tourNote(step); }; };
    const std::vector<Case> cases = {
        {"advance while off", std::nullopt, advance, On::sample, std::nullopt, false, nullptr},
        {"back while off", std::nullopt, back, On::sample, std::nullopt, false, nullptr},
        {"report while off", std::nullopt, note(T::detect), On::sample, std::nullopt, false, nullptr},
        {"advance", T::welcome, advance, On::sample, T::filmstrip, false, "tour: step filmstrip"},
        {"advance to the last", T::tone, advance, On::mine, T::contribute, false, "tour: step contribute"},
        {"advance past the last", T::contribute, advance, On::sample, std::nullopt, true, nullptr},
        {"back at the first", T::welcome, back, On::sample, T::welcome, false, nullptr},
        {"back", T::export_, back, On::sample, T::apply, false, nullptr},
        {"skip", T::hotFolder, skip, On::sample, std::nullopt, true, "tour: skipped at hotFolder"},
        {"skip while off", std::nullopt, skip, On::sample, std::nullopt, true, nullptr},
        {"detect on the sample", T::detect, note(T::detect), On::sample, T::sensitivity, false, "tour: step sensitivity"},
        {"detect on the user's scan", T::detect, note(T::detect), On::mine, T::detect, false, nullptr},
        {"detect with nothing current", T::detect, note(T::detect), On::nothing, T::detect, false, nullptr},
        {"a stroke on the sample", T::brush, note(T::brush), On::sample, T::apply, false, "tour: step apply"},
        {"a detection while brush shows", T::brush, note(T::detect), On::sample, T::brush, false, nullptr},
        {"a repair on the sample", T::apply, note(T::apply), On::sample, T::export_, false, "tour: step export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->remove("hasSeenWelcome");
        log.clear();
        // A tour that ends takes the sample off the filmstrip beside the user's scan.
        if (!sampleDoc()) s->docs.modify([&](auto& d) { d.push_back(sampleScan); });
        if (c.on == On::nothing) s->currentID = std::nullopt;
        else s->select((c.on == On::sample ? sampleScan : mine)->id);
        s->tourStep = c.from;
        c.event(*s);
        EXPECT_EQ(s->tourStep.get(), c.to);
        EXPECT_EQ(seen(), c.seen);
        if (c.logLine) { EXPECT_TRUE(log.contains(c.logLine)) << log.text(); }
        waitForLoads();
    }
}

}  // namespace
}  // namespace derodedo::testing
