#pragma once
// A detection mark left unrepaired because the second look judged it part of
// the picture, with the user's later answer to it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace derodedo {

struct VetoedMark {
    std::vector<std::int64_t> box;  // x0, y0, x1, y1, inclusive
    std::vector<std::int32_t> px;   // pixel indices, y × width + x
    std::vector<std::uint8_t> sc;   // probability × 255 per pixel
    std::optional<bool> confirmed;  // true: skip confirmed; false: repaired after all
    std::optional<bool> whole;
    std::optional<std::vector<std::int32_t>> laidRim;

    bool operator==(const VetoedMark&) const = default;

    // probability × 255 rounded half away from zero, limited to 0…255 (NaN: 255).
    static std::uint8_t scoreByte(float s) {
        float v = s * 255.0f;
        if (std::isnan(v)) return 255;
        v = std::round(v);
        if (v < 0) return 0;
        if (v >= 255) return 255;
        return static_cast<std::uint8_t>(v);
    }

    // One unanswered, whole mark per vetoed candidate of a second-look pass
    // (any record with vetoedBoxes, vetoedPixels and vetoedScores lists). The
    // walk stops at the end of the shortest list. A candidate with a pixel
    // index outside the signed 32-bit range cannot be stored and is left out.
    template <class Stats>
    static std::vector<VetoedMark> from(const Stats& stats) {
        std::vector<VetoedMark> out;
        const std::size_t n =
            std::min({stats.vetoedBoxes.size(), stats.vetoedPixels.size(), stats.vetoedScores.size()});
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            VetoedMark m;
            m.box.assign(stats.vetoedBoxes[i].begin(), stats.vetoedBoxes[i].end());
            bool fits = true;
            m.px.reserve(stats.vetoedPixels[i].size());
            for (auto p : stats.vetoedPixels[i]) {
                const long long v = static_cast<long long>(p);
                if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
                    fits = false;
                    break;
                }
                m.px.push_back(static_cast<std::int32_t>(v));
            }
            if (!fits) continue;
            m.sc.reserve(stats.vetoedScores[i].size());
            for (auto s : stats.vetoedScores[i]) m.sc.push_back(scoreByte(static_cast<float>(s)));
            m.whole = true;
            out.push_back(std::move(m));
        }
        return out;
    }
};

}  // namespace derodedo
