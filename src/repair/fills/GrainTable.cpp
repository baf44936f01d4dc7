#include "repair/fills/GrainTable.h"

#include "platform/Dispatch.h"
#include "repair/core/PixelToolkit.h"
#include "repair/fills/GrainMeasures.h"

#include <mutex>

namespace derodedo::Inpainter {

// The first repair waits for the table: its entries, each with a generator
// of its own, are worked out at once.
std::vector<RhoSigma> buildGrainRhoTable() {
    constexpr int side = 256;
    std::vector<RhoSigma> table(31);
    const std::vector<std::uint8_t> use(static_cast<std::size_t>(side) * side, 1);
    dispatch::concurrentPerform(table.size(), [&](std::size_t entry) {
        const int k = static_cast<int>(entry);
        SeededRNG rng(0xACF00000ULL + static_cast<std::uint64_t>(k));
        const float sigma = static_cast<float>(k) * 0.05f;
        std::vector<float> field;
        if (sigma > 0) {
            field = correlatedNoise(side, side, sigma, rng);
        } else {
            field.resize(static_cast<std::size_t>(side) * side);
            for (float& z : field) z = gaussianDraw(rng);
        }
        const float rho = lag1Rho(field, side, side, use, 1, false);
        table[entry] = {rho, sigma};
    });
    return table;
}

const std::vector<RhoSigma>& grainRhoTable() {
    static const std::vector<RhoSigma> table = buildGrainRhoTable();
    return table;
}

// Built where a repair first needs it, in the diffusion's grain measures,
// every pool thread is busy with the measures beside it, and the table's
// entries were worked out one after another there.
void prepareGrainRhoTable() {
    static std::once_flag started;
    std::call_once(started, [] { dispatch::async(dispatch::Priority::userInitiated, [] { grainRhoTable(); }); });
}

}  // namespace derodedo::Inpainter
