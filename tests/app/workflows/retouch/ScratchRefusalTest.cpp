// Scratch levelling refusing what is not a scanner line, on pictures built
// to the engine's own tests: a line blown out to white on mid film (it needs
// the brush), a one-sided step (a picture edge), and a line too faint to
// tell from the grain.

#include "DarkDetector.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace derodedo::testing {
namespace {

class ScratchRefusalTest : public DarkDetectorTest {
protected:
    bool idle(const DocRef& doc) const {
        return !s->liveHealing->contains(doc->id) && !s->queuedHeals.contains(doc->id) && !s->inpainting.get();
    }
    // A w × h scan: `value(x, y)` for every channel.
    std::filesystem::path picture(const std::string& name, int w, int h, const std::function<int(int, int)>& value) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    px[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
                        static_cast<std::uint8_t>(std::clamp(value(x, y), 0, 255));
        auto image = gfx::Image::copying(w, h, w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
        const auto to = dir.path() / "scans" / name;
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(image, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }
    static Stamps down(double x, int h) {
        Stamps out;
        for (int i = 0; i <= 20; ++i) out.push_back(Stamp{{x, 4 + (h - 8) * i / 20.0}, 3});
        return out;
    }
};

TEST_F(ScratchRefusalTest, WhatIsNotAScannerLineIsRefusedWithItsReason) {
    const int w = 96, h = 64;
    auto grain = [](int x, int y) { return static_cast<int>((static_cast<unsigned>(x * 73856093u ^ y * 19349663u)) % 9) - 4; };
    struct Case {
        std::string name;
        std::function<int(int, int)> value;
        std::string status;
    };
    const std::vector<Case> cases{
        {"blown.tif", [](int x, int) { return x >= 39 && x <= 41 ? 255 : 120; }, "Scratch: this mark needs the brush."},
        // A step too low to be taken for a gouge, higher on one side only.
        {"edge.tif", [](int x, int) { return x <= 40 ? 134 : 120; }, "Scratch: that's a picture edge, not a scratch."},
        // A line whose strength jumps from row to row far more than its mean.
        {"faint.tif", [&](int x, int y) { return 120 + (x == 40 ? (grain(x, y) > 0 ? 60 : -20) : 0); },
         "Scratch: too faint to tell from the grain here\u2014try the brush."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s->add({picture(c.name, w, h, c.value)});
        auto doc = s->docs->back();
        selectAndWait(doc);
        s->lineResolve(down(40, h));
        ASSERT_TRUE(pump([&] { return idle(doc) && s->statusMessage->starts_with("Scratch: ") &&
                                      s->statusMessage.get() != "Scratch: measuring\u2026"; }));
        EXPECT_EQ(s->statusMessage.get(), c.status) << log.text();
        EXPECT_FALSE(doc->hasRepair.get());
        EXPECT_TRUE(doc->leveledPx.empty());
    }
    drain();
}

}  // namespace
}  // namespace derodedo::testing
