#pragma once
// Inpainting models for tests: they echo their input (or paint a constant),
// count their calls and the calls in flight, and can be told to throw.

#include "imaging/InpaintModel.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace derodedo::testing {

class FakeModel : public InpaintModel {
public:
    explicit FakeModel(int lanes = 4) : lanes_(lanes) {}

    std::vector<float> inpaint(const std::vector<float>& rgb, const std::vector<float>& mask) override {
        const int now = ++inFlight;
        int seen = maxInFlight.load();
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        ++calls;
        {
            // Lanes call in parallel; the copy must not race.
            const std::lock_guard<std::mutex> lock(lastMaskLock);
            lastMask = mask;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        --inFlight;
        if (throwOnCall >= 0 && calls.load() == throwOnCall + 1) throw std::runtime_error("model failed");
        if (alwaysThrow) throw std::runtime_error("model failed");
        if (paint < 0) return rgb;
        std::vector<float> out = rgb;
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask[i] == 1.0f) out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = paint;
        return out;
    }
    int concurrentLanes() const override { return lanes_; }

    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::atomic<int> calls{0};
    int delayMs = 0;
    int throwOnCall = -1;
    bool alwaysThrow = false;
    float paint = -1;  // < 0: echo
    std::vector<float> lastMask;  // read once the fill has returned
    std::mutex lastMaskLock;

private:
    int lanes_;
};

}  // namespace derodedo::testing
