// The second reading of a small picture, enlarged twice. At a small
// picture's own size the net sees its detail at a pixel's scale, where
// lettering, a poster's print and backlit hair look like specks and hairs;
// enlarged, that detail is of a scan's scale and reads as picture, while
// dust on the picture still reads as dust, though weaker (it is wider than
// the net knows best). So the enlarged copy does not add marks: it holds
// each mark under its own answer there, moved up by smallPictureLift logit.

#include "detection/DetectionEngine.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace derodedo {
namespace {

// The enlarged map brought back to width × height: each pixel the largest
// answer of its 2 × 2 block, then of its 3 × 3 neighbourhood, so that a
// mark a pixel off still meets the enlarged copy's answer.
std::vector<float> evidenceAt1x(const std::vector<float>& big, int width, int height) {
    const std::size_t W = static_cast<std::size_t>(width), H = static_cast<std::size_t>(height);
    const std::size_t BW = 2 * W;
    std::vector<float> block(W * H), out(W * H);
    dispatch::concurrentPerform(H, [&](std::size_t y) {
        const float* r0 = big.data() + 2 * y * BW;
        const float* r1 = r0 + BW;
        for (std::size_t x = 0; x < W; ++x)
            block[y * W + x] = std::max({r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]});
    });
    dispatch::concurrentPerform(H, [&](std::size_t y) {
        const std::size_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(H - 1, y + 1);
        for (std::size_t x = 0; x < W; ++x) {
            const std::size_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(W - 1, x + 1);
            float m = 0;
            for (std::size_t v = y0; v <= y1; ++v)
                for (std::size_t u = x0; u <= x1; ++u) m = std::max(m, block[v * W + u]);
            out[y * W + x] = m;
        }
    });
    return out;
}

float lifted(float p, float logits) {
    const double q = std::clamp(static_cast<double>(p), 1e-6, 1 - 1e-6);
    return static_cast<float>(1 / (1 + std::exp(-(std::log(q / (1 - q)) + logits))));
}

}  // namespace

bool DetectionEngine::confirmSmallPicture(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width,
                                          int height, const ShouldContinue& shouldContinue,
                                          const Progress& progress) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (map.size() != n) return false;
    if (std::none_of(map.begin(), map.end(), [](float v) { return v > smallPictureLevels.front(); })) return true;
    auto enlarged = tryRedraw(rgba, width, height, 2 * width, 2 * height);
    if (!enlarged) {
        dlog("smallpicture: " + std::to_string(width) + "x" + std::to_string(height) +
             " could not be enlarged; its marks stand as read once");
        return false;
    }
    std::vector<float> big = probabilityMapNative(*enlarged, 2 * width, 2 * height, shouldContinue, [&](int k, int t) {
        if (progress) progress(static_cast<double>(k) / t);
    });
    enlarged.reset();
    if (big.size() != 4 * n || (shouldContinue && !shouldContinue())) return false;
    const std::vector<float> seen = evidenceAt1x(big, width, height);
    big = {};
    std::vector<std::uint8_t> marked(n, 0);
    std::string counts;
    for (const float level : smallPictureLevels) {
        for (std::size_t i = 0; i < n; ++i) marked[i] = map[i] > level;
        const auto marks = LintRoller::components(std::span<const std::uint8_t>(marked), width, height);
        int held = 0;
        for (const auto& mark : marks) {
            float most = 0;
            for (int p : mark) most = std::max(most, seen[static_cast<std::size_t>(p)]);
            const float cap = lifted(most, smallPictureLift);
            for (int p : mark) map[static_cast<std::size_t>(p)] = std::min(map[static_cast<std::size_t>(p)], cap);
            held += cap <= level;
        }
        counts += (counts.empty() ? "" : ", ") + std::to_string(held) + " of " + std::to_string(marks.size()) +
                  " marks over " + std::to_string(level).substr(0, 4);
    }
    dlog("smallpicture: " + std::to_string(width) + "x" + std::to_string(height) +
         " read again enlarged twice; held under: " + counts);
    return true;
}

}  // namespace derodedo
