/*
 * Fills the listed pixels with per-channel medians in parallel blocks; each block keeps its own
 * scratch lists and tallies, which are summed afterwards for one log line.
 */
#include "repair/fills/FiberFill.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <vector>

namespace derodedo::Inpainter {

void fiberFill(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const PixelSet& pixels,
               const PixelSet* exclude) {
    // A pixel of `pixels` that is missing from a given `exclude` still serves as a source, with
    // its unrepaired value.
    const PixelSet& excluded = exclude ? *exclude : pixels;
    // Every value comes from the unrepaired scan, so the visiting order does
    // not matter; visit in index order anyway.
    std::vector<int> order(pixels.begin(), pixels.end());
    std::sort(order.begin(), order.end());
    // ... and since no pixel reads another's result, blocks of pixels are
    // filled at once.
    constexpr std::size_t block = 1024;
    // Rounds up: 1025 pixels make two blocks, the second of one pixel, and an empty set makes
    // none.
    const std::size_t blocks = (order.size() + block - 1) / block;
    // One counter per block, so blocks running at once never write the same element.
    std::vector<int> widenedIn(blocks, 0), unfilledIn(blocks, 0);
    dispatch::concurrentPerform(blocks, [&](std::size_t b) {
        std::vector<int> sources;
        std::vector<std::uint8_t> channel;
        const std::size_t end = std::min(order.size(), (b + 1) * block);
        for (std::size_t i = b * block; i < end; ++i) {
            const int p = order[i];
            const int x = p % width, y = p / width;
            int r = 4;
            for (;;) {
                sources.clear();
                for (int yy = std::max(0, y - r); yy <= std::min(height - 1, y + r); ++yy)
                    for (int xx = std::max(0, x - r); xx <= std::min(width - 1, x + r); ++xx) {
                        const int q = yy * width + xx;
                        if (!excluded.count(q)) sources.push_back(q);
                    }
                // The window grows from 9 × 9 in steps of 4 up to 49 × 49, stopping at the first
                // size that holds a source.
                if (!sources.empty() || r >= 24) break;
                r += 4;
            }
            if (r > 4) ++widenedIn[b];
            // Such a pixel keeps what `into` and `out16` held, and counts as widened too, since r
            // has reached 24.
            if (sources.empty()) {
                ++unfilledIn[b];
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                channel.clear();
                for (int q : sources) channel.push_back(rgba[static_cast<std::size_t>(q) * 4 + c]);
                // An even count takes the upper median: of 10, 20, 30, 40, index 2 gives 30.
                auto mid = channel.begin() + static_cast<std::ptrdiff_t>(channel.size() / 2);
                std::nth_element(channel.begin(), mid, channel.end());
                into[static_cast<std::size_t>(p) * 4 + c] = *mid;
                // The factor 257 maps 0..255 onto the full 16-bit range: 255 becomes 65535.
                if (out16) (*out16)[static_cast<std::size_t>(p) * 4 + c] = static_cast<std::uint16_t>(*mid * 257);
            }
            if (out16) (*out16)[static_cast<std::size_t>(p) * 4 + 3] = 65535;
        }
    });
    int widened = 0, unfilled = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        widened += widenedIn[b];
        unfilled += unfilledIn[b];
    }
    if (widened > 0 || unfilled > 0)
        dlog("fiberfill: " + std::to_string(pixels.size()) + " px, window widened for " + std::to_string(widened) +
             ", no film within 24 px for " + std::to_string(unfilled));
}

}  // namespace derodedo::Inpainter
