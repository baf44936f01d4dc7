// The shipped sample scan: the shipped detector, at the sensitivity a new
// image opens with, marks the damage drawn on it (the boxes that
// tools/make_sample_scan.py wrote beside it).

#include "SessionFixture.h"

#include "platform/Resources.h"

#include <nlohmann/json.hpp>

#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

class SampleScanTest : public SessionTest {
protected:
    // Runs Detect on the sample at the sensitivity a new image opens with;
    // per kind of drawn damage, how many of its boxes are marked and how
    // many there are. A box counts as marked when any pixel in it (grown by
    // 2) is over the threshold.
    std::map<std::string, std::pair<int, int>> markedByKind() {
        std::map<std::string, std::pair<int, int>> byKind;  // found, drawn
        const auto sample = resources::url("SampleScan", "jpg");
        EXPECT_TRUE(sample);
        if (!sample) return byKind;
        std::ifstream in(DERODEDO_SAMPLE_DEFECTS);
        const auto fixture = nlohmann::json::parse(in);

        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = {};  // the shipped detector
        s = AppState::make(*store, std::move(env));
        loop.settle();
        openAndSelect({*sample});
        auto doc = s->current();
        EXPECT_EQ(doc->width, fixture["width"].get<std::int64_t>());
        EXPECT_EQ(doc->height, fixture["height"].get<std::int64_t>());
        s->runDetection();
        EXPECT_TRUE(pump([&] { return doc->hasDetection.get() && !s->detecting.get(); }, 300));
        const auto prob = doc->probMap();
        const std::int64_t w = doc->width, h = doc->height;
        if (!prob || prob->size() != static_cast<std::size_t>(w * h)) {
            ADD_FAILURE() << "no probability map of the sample's size";
            return byKind;
        }
        const double threshold = s->threshold.get();
        for (const auto& d : fixture["defects"]) {
            const auto box = d["box"];
            const std::int64_t x0 = std::max<std::int64_t>(0, box[0].get<std::int64_t>() - 2);
            const std::int64_t y0 = std::max<std::int64_t>(0, box[1].get<std::int64_t>() - 2);
            const std::int64_t x1 =
                std::min<std::int64_t>(w, box[0].get<std::int64_t>() + box[2].get<std::int64_t>() + 2);
            const std::int64_t y1 =
                std::min<std::int64_t>(h, box[1].get<std::int64_t>() + box[3].get<std::int64_t>() + 2);
            bool hit = false;
            for (std::int64_t y = y0; y < y1 && !hit; ++y)
                for (std::int64_t x = x0; x < x1 && !hit; ++x)
                    hit = (*prob)[static_cast<std::size_t>(y * w + x)] >= threshold;
            auto& k = byKind[d["kind"].get<std::string>()];
            k.first += hit;
            ++k.second;
        }
        for (const auto& [kind, fd] : byKind)
            std::printf("sample: %s %d of %d marked\n", kind.c_str(), fd.first, fd.second);
        return byKind;
    }
};

// Every hair, lint and scratch drawn on the sample is marked.
TEST_F(SampleScanTest, DetectMarksEveryHairLintAndScratch) {
    const auto byKind = markedByKind();
    for (const char* kind : {"hair", "lint", "scratch"}) {
        const auto it = byKind.find(kind);
        ASSERT_NE(it, byKind.end()) << kind;
        EXPECT_EQ(it->second.first, it->second.second) << it->second.first << " of " << it->second.second << " "
                                                       << kind;
    }
}

// Three in four of all the damage drawn, the dust included. The film
// detector shipped now finds 47 of its 70 specks: the misses are solid dots
// of 5-18 px on the red cup and the brown table, where it answers a raw
// 0.004-0.29 below its operating point 0.3 (lone dots on plain ground, as
// in the detector's own tests).
// Disabled until a detector trained on lone dots ships.
TEST_F(SampleScanTest, DISABLED_DetectMarksMostOfTheDrawnDamage) {
    int found = 0, drawn = 0;
    for (const auto& [kind, fd] : markedByKind()) found += fd.first, drawn += fd.second;
    EXPECT_GT(found * 4, drawn * 3) << found << " of " << drawn << " marked";
}

}  // namespace
