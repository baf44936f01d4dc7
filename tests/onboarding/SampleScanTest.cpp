// The shipped sample scan: the shipped detector, at the sensitivity a new
// image opens with, marks the damage drawn on it (the boxes that
// tools/make_sample_scan.py wrote beside it), and Repair, as the tour asks
// for it, leaves none of that damage in the picture (the drawn objects'
// pixels, which the same script writes with --objects).

#include "SessionFixture.h"

#include "platform/Resources.h"

#include <QImage>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

class SampleScanTest : public SessionTest {
protected:
    static const nlohmann::json& fixture() {
        static const nlohmann::json parsed = [] {
            std::ifstream in(DERODEDO_SAMPLE_DEFECTS);
            return nlohmann::json::parse(in);
        }();
        return parsed;
    }
    // Opens the sample with the shipped detector and runs Detect, as the
    // tour's first step does, and waits for the second look's marks too: a
    // Repair asked for while it still runs goes without them, and on a
    // loaded machine the second look can end well after the first.
    std::shared_ptr<ImageDoc> detectSample() {
        const auto sample = resources::url("SampleScan", "jpg");
        EXPECT_TRUE(sample);
        if (!sample) return nullptr;
        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = {};  // the shipped detector
        s = AppState::make(*store, std::move(env));
        loop.settle();
        openAndSelect({*sample});
        auto doc = s->current();
        EXPECT_EQ(doc->width, fixture()["width"].get<std::int64_t>());
        EXPECT_EQ(doc->height, fixture()["height"].get<std::int64_t>());
        s->runDetection();
        EXPECT_TRUE(pump([&] { return doc->hasDetection.get() && !s->detecting.get() && !s->busy->secondLook.get(); },
                         300));
        return doc;
    }
    // Which drawn object covers each pixel: 0 none, i + 1 for the i-th box.
    static std::vector<std::uint8_t> drawnObjects(std::int64_t w, std::int64_t h) {
        const QImage png = QImage(QString::fromUtf8(DERODEDO_SAMPLE_OBJECTS)).convertToFormat(QImage::Format_Grayscale8);
        std::vector<std::uint8_t> label;
        if (png.width() != w || png.height() != h) return label;
        label.resize(static_cast<std::size_t>(w * h));
        for (std::int64_t y = 0; y < h; ++y)
            std::copy_n(png.constScanLine(static_cast<int>(y)), w, label.begin() + y * w);
        return label;
    }
    static std::vector<float> luma(const ScanImage::Bytes& rgba) {
        std::vector<float> out(rgba.size() / 4);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = (static_cast<float>(rgba[i * 4]) + rgba[i * 4 + 1] + rgba[i * 4 + 2]) / 3.0f;
        return out;
    }
    // Per drawn pixel, the level of the film beside it: the lower quartile
    // of the scan's pixels within 6 px that no drawn object comes within
    // 2 px of. The quartile, not the mean, so that a speck on a cup's dark
    // rim is held to the rim and not to the bright cup beside it. NaN where
    // too little film is near.
    static std::vector<float> filmBeside(const std::vector<std::uint8_t>& label, const std::vector<float>& scan,
                                         std::int64_t w, std::int64_t h) {
        const auto at = [w](std::int64_t x, std::int64_t y) { return static_cast<std::size_t>(y * w + x); };
        std::vector<std::uint8_t> nearDamage(label.size(), 0);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x)
                if (label[at(x, y)])
                    for (std::int64_t v = std::max<std::int64_t>(0, y - 2); v <= std::min(h - 1, y + 2); ++v)
                        for (std::int64_t u = std::max<std::int64_t>(0, x - 2); u <= std::min(w - 1, x + 2); ++u)
                            nearDamage[at(u, v)] = 1;
        std::vector<float> film(label.size(), std::numeric_limits<float>::quiet_NaN());
        std::vector<float> around;
        around.reserve(13 * 13);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                if (!label[at(x, y)]) continue;
                around.clear();
                for (std::int64_t v = std::max<std::int64_t>(0, y - 6); v <= std::min(h - 1, y + 6); ++v)
                    for (std::int64_t u = std::max<std::int64_t>(0, x - 6); u <= std::min(w - 1, x + 6); ++u)
                        if (!nearDamage[at(u, v)]) around.push_back(scan[at(u, v)]);
                if (around.size() < 8) continue;
                const auto q = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 4);
                std::nth_element(around.begin(), q, around.end());
                film[at(x, y)] = *q;
            }
        return film;
    }
    // Per drawn object, the share of its pixels that the repaired picture
    // leaves more than 20 levels below the film beside them. The undamaged
    // twin of the sample scores at most 0.23 (a speck drawn over the cup's
    // dark rim); the sample before repair, at least 0.5 for every object.
    static std::vector<double> leftShares(const std::vector<std::uint8_t>& label, const std::vector<float>& film,
                                          const std::vector<float>& repaired, std::size_t objects) {
        std::vector<std::pair<int, int>> darkOfAll(objects, {0, 0});
        for (std::size_t i = 0; i < label.size(); ++i) {
            if (!label[i] || label[i] > objects || std::isnan(film[i])) continue;
            auto& [dark, all] = darkOfAll[label[i] - 1];
            dark += repaired[i] < film[i] - 20.0f;
            ++all;
        }
        std::vector<double> shares;
        for (auto [dark, all] : darkOfAll) shares.push_back(all ? static_cast<double>(dark) / all : 1.0);
        return shares;
    }
    // Runs Detect on the sample at the sensitivity a new image opens with;
    // per kind of drawn damage, how many of its boxes are marked and how
    // many there are. A box counts as marked when any pixel in it (grown by
    // 2) is over the threshold.
    std::map<std::string, std::pair<int, int>> markedByKind() {
        std::map<std::string, std::pair<int, int>> byKind;  // found, drawn
        auto doc = detectSample();
        if (!doc) return byKind;
        const auto prob = doc->probMap();
        const std::int64_t w = doc->width, h = doc->height;
        if (!prob || prob->size() != static_cast<std::size_t>(w * h)) {
            ADD_FAILURE() << "no probability map of the sample's size";
            return byKind;
        }
        const double threshold = s->threshold.get();
        for (const auto& d : fixture()["defects"]) {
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
    // Runs Detect and then Repair, as the tour asks for them; per drawn
    // object, the share of its pixels left dark (leftShares). Empty when
    // the repair did not come.
    std::vector<double> sharesLeftAfterRepair() {
        auto doc = detectSample();
        if (!doc || !s->canApply()) return {};
        s->applyInpaint(true);
        EXPECT_TRUE(pump([&] { return doc->hasRepair.get() && !s->inpainting.get(); }, 300));
        if (!doc->cleanedImage || !doc->scan || !doc->scan->rgba) return {};
        const auto repaired = ScanImage::from(doc->cleanedImage);
        if (!repaired.rgba) return {};
        const std::int64_t w = doc->width, h = doc->height;
        const auto label = drawnObjects(w, h);
        EXPECT_EQ(label.size(), static_cast<std::size_t>(w * h)) << "the drawn objects' picture is not the sample's";
        if (label.size() != static_cast<std::size_t>(w * h)) return {};
        const auto film = filmBeside(label, luma(*doc->scan->rgba), w, h);
        return leftShares(label, film, luma(*repaired.rgba), fixture()["defects"].size());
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

// Every speck drawn too: the sample carries only damage the shipped
// detector marks.
TEST_F(SampleScanTest, DetectMarksEveryDrawnObject) {
    for (const auto& [kind, fd] : markedByKind())
        EXPECT_EQ(fd.first, fd.second) << fd.first << " of " << fd.second << " " << kind << " marked";
}

// Detect and then Repair, as the tour's steps ask (Ctrl+R), leave no drawn
// speck, lint, hair or scratch in the repaired picture: at most three in
// ten of a speck's pixels stay darker than the film beside them, and one in
// ten of a long object's, whose few pieces left still show as a line (the
// undamaged twin scores under 0.05 on each of them).
TEST_F(SampleScanTest, DetectThenRepairLeavesNoDrawnDamage) {
    const auto shares = sharesLeftAfterRepair();
    const auto& boxes = fixture()["defects"];
    ASSERT_EQ(shares.size(), boxes.size());
    std::map<std::string, int> leftByKind;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const auto kind = boxes[i]["kind"].get<std::string>();
        if (shares[i] <= (kind == "dust" ? 0.3 : 0.1)) continue;
        ++leftByKind[kind];
        ADD_FAILURE() << kind << " " << i << " at " << boxes[i]["box"].dump() << ": " << shares[i]
                      << " of its pixels left dark";
    }
    for (const auto& [kind, n] : leftByKind) std::printf("sample: %s %d left after repair\n", kind.c_str(), n);
}

}  // namespace
