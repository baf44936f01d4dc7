// A transparent part of a picture (a PNG's alpha-0 strip) holds no film: no
// mark stands on it.

#include "detection/DetectionEngine.h"

#include "platform/Dispatch.h"

#include <algorithm>

namespace derodedo {

void DetectionEngine::clearTransparent(std::span<float> map, std::span<const std::uint8_t> rgba) {
    const std::size_t n = std::min(map.size(), rgba.size() / 4);
    if (n == 0) return;
    const std::size_t chunks = std::min<std::size_t>(n / 65536 + 1, dispatch::workerCount() * 4);
    dispatch::concurrentPerform(chunks, [&](std::size_t k) {
        for (std::size_t i = n * k / chunks; i < n * (k + 1) / chunks; ++i)
            if (rgba[i * 4 + 3] == 0) map[i] = 0.0f;
    });
}

}  // namespace derodedo
