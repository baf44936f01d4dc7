#pragma once
// The point-wise part of a tone state folded into three 256-entry tables, one
// per output channel: levels, gamma, exposure, contrast, whites, blacks, the
// master curve, warmth, tint and the channel curves. Everything that needs a
// whole pixel (colour, split toning, local tone) runs after the tables.

#include "tone/AdjustmentState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace derodedo {

struct AdjustmentTable {
    std::array<std::uint8_t, 256> r{};
    std::array<std::uint8_t, 256> g{};
    std::array<std::uint8_t, 256> b{};
    // The same transfer before its rounding to whole levels, 0…255: what a
    // deep picture is toned through. Between two rounded entries a steep
    // transfer climbs one level or two by turns, and a 16-bit picture
    // interpolated along them takes those steps as its tone curve (at +1 EV
    // every third level of its histogram half empty).
    std::array<float, 256> fineR{};
    std::array<float, 256> fineG{};
    std::array<float, 256> fineB{};
    // Taken from the state, not the tables: a state that only differs in a
    // field no pixel sees is still not the identity.
    bool isIdentity = true;

    explicit AdjustmentTable(const AdjustmentState& state);

    const std::array<std::uint8_t, 256>& channel(int c) const { return c == 0 ? r : c == 1 ? g : b; }
    const std::array<float, 256>& fine(int c) const { return c == 0 ? fineR : c == 1 ? fineG : fineB; }

    // The curve through `points` at i / (steps − 1), i = 0 … steps − 1; one
    // step gives the curve at 0, none an empty list.
    static std::vector<double> sampleCurve(const AdjustmentState::Curve& points, std::size_t steps);
};

}  // namespace derodedo
