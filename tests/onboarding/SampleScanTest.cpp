// The shipped sample scan: the shipped detector, at the sensitivity a new
// image opens with, marks most of the damage drawn on it (the boxes that
// tools/make_sample_scan.py wrote beside it).

#include "SessionFixture.h"

#include "platform/Resources.h"

#include <nlohmann/json.hpp>

#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

class SampleScanTest : public SessionTest {};

TEST_F(SampleScanTest, DetectMarksMostOfTheDrawnDamage) {
    const auto sample = resources::url("SampleScan", "jpg");
    ASSERT_TRUE(sample);
    std::ifstream in(DERODEDO_SAMPLE_DEFECTS);
    const auto fixture = nlohmann::json::parse(in);

    AppEnvironment env = environment();
    env.alerts = alerts;
    env.makeDetector = {};  // the shipped detector
    s = AppState::make(*store, std::move(env));
    loop.settle();
    openAndSelect({*sample});
    auto doc = s->current();
    ASSERT_EQ(doc->width, fixture["width"].get<std::int64_t>());
    ASSERT_EQ(doc->height, fixture["height"].get<std::int64_t>());
    s->runDetection();
    ASSERT_TRUE(pump([&] { return doc->hasDetection.get() && !s->detecting.get(); }, 300));
    const auto prob = doc->probMap();
    ASSERT_TRUE(prob);
    const double threshold = s->threshold.get();
    const std::int64_t w = doc->width, h = doc->height;
    ASSERT_EQ(prob->size(), static_cast<std::size_t>(w * h));

    // A box counts as marked when any pixel in it (grown by 2) is over the
    // threshold.
    std::map<std::string, std::pair<int, int>> byKind;  // found, drawn
    int found = 0, drawn = 0;
    for (const auto& d : fixture["defects"]) {
        const auto box = d["box"];
        const std::int64_t x0 = std::max<std::int64_t>(0, box[0].get<std::int64_t>() - 2);
        const std::int64_t y0 = std::max<std::int64_t>(0, box[1].get<std::int64_t>() - 2);
        const std::int64_t x1 = std::min<std::int64_t>(w, box[0].get<std::int64_t>() + box[2].get<std::int64_t>() + 2);
        const std::int64_t y1 = std::min<std::int64_t>(h, box[1].get<std::int64_t>() + box[3].get<std::int64_t>() + 2);
        bool hit = false;
        for (std::int64_t y = y0; y < y1 && !hit; ++y)
            for (std::int64_t x = x0; x < x1 && !hit; ++x) hit = (*prob)[static_cast<std::size_t>(y * w + x)] >= threshold;
        auto& k = byKind[d["kind"].get<std::string>()];
        k.first += hit;
        ++k.second;
        found += hit;
        ++drawn;
    }
    for (const auto& [kind, fd] : byKind) std::printf("sample: %s %d of %d marked\n", kind.c_str(), fd.first, fd.second);
    EXPECT_GT(found * 4, drawn * 3) << found << " of " << drawn << " marked";
}

}  // namespace
