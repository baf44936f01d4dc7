#pragma once
// A detector that marks every pixel whose red is below 60, and a session
// test whose state detects with it (second wave off): the workflows' tests
// need marks exactly where their scans are dark.

#include "SessionFixture.h"

#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace derodedo::testing {

class DarkNet final : public DetectorNet {
public:
    // What a dark pixel in column x of a `width`-wide scan scores: 0.95
    // unless told otherwise.
    using Score = std::function<float(int x, int width)>;
    explicit DarkNet(Score score = {}) : score(std::move(score)) {}
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        ++tiles;
        std::vector<float> out(static_cast<std::size_t>(tile) * tile, 0.01f);
        for (int y = 0; y < tile && oy + y < height; ++y)
            for (int x = 0; x < tile && ox + x < width; ++x)
                if (rgba[(static_cast<std::size_t>(oy + y) * width + ox + x) * 4] < 60)
                    out[y * tile + x] = score ? score(ox + x, width) : 0.95f;
        return out;
    }
    std::atomic<int> tiles{0};
    Score score;
};

inline std::shared_ptr<DetectionEngine> darkDetector() {
    return std::make_shared<DetectionEngine>(std::make_shared<DarkNet>(), "dark.pt");
}

class DarkDetectorTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        makeDarkState();
    }
    // The state, detecting with the dark detector; `adjust` may change its
    // environment first.
    void makeDarkState(const std::function<void(AppEnvironment&)>& adjust = {}) {
        store->set("secondWaveAtDetect", false);
        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = darkDetector;
        if (adjust) adjust(env);
        s = AppState::make(*store, std::move(env));
        loop.settle();
    }
};

}  // namespace derodedo::testing
