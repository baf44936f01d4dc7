// The shared Gaussian draw. The correlated grain noise and the grain
// correlation measures are placeholders until their own work lands: the
// noise is flat and every correlation reads 0 (white grain).

#include "repair/fills/GrainMeasures.h"

#include "repair/core/PendingNotice.h"

#include <algorithm>
#include <cmath>

namespace derodedo::Inpainter {

float uniformDraw(SeededRNG& rng, float lo, float hi) {
    std::uint64_t m;
    do {
        const std::uint64_t x = rng.next() & 0xFFFFFFFFULL;
        m = x * 16777217ULL;
    } while ((m & 0xFFFFFFFFULL) < 16776961ULL);
    const std::uint64_t r = m >> 32;
    if (r == (1ULL << 24)) return hi;
    return (static_cast<float>(r) * (1.0f / 16777216.0f)) * (hi - lo) + lo;
}

float gaussianDraw(SeededRNG& rng) {
    const float u1 = uniformDraw(rng, 1.0f / 8388608.0f, 1.0f);
    const float u2 = uniformDraw(rng, 0.0f, 1.0f);
    const float a = u1 == 1.0f ? 0.0f : std::sqrt(-2.0f * std::log(u1));
    return a * std::cos(6.283185f * u2);
}

std::vector<float> correlatedNoise(int w, int h, float, SeededRNG&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "correlatedNoise");
    return std::vector<float>(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)), 0.0f);
}

float lag1Rho(const std::vector<float>&, int, int, const std::vector<std::uint8_t>&, int, bool) {
    static std::once_flag once;
    detail::placeholderNotice(once, "lag1Rho");
    return 0.0f;
}

std::optional<RingGrain> ringGrainSigma(const Bytes&, int, int, const Mask&, const std::vector<int>&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "ringGrainSigma");
    return std::nullopt;
}

}  // namespace derodedo::Inpainter
