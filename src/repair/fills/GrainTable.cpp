#include "repair/fills/GrainTable.h"

#include "repair/core/PixelToolkit.h"
#include "repair/fills/GrainMeasures.h"

namespace derodedo::Inpainter {

std::vector<RhoSigma> buildGrainRhoTable() {
    constexpr int side = 256;
    std::vector<RhoSigma> table;
    table.reserve(31);
    const std::vector<std::uint8_t> use(static_cast<std::size_t>(side) * side, 1);
    for (int k = 0; k <= 30; ++k) {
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
        table.push_back({rho, sigma});
    }
    return table;
}

const std::vector<RhoSigma>& grainRhoTable() {
    static const std::vector<RhoSigma> table = buildGrainRhoTable();
    return table;
}

}  // namespace derodedo::Inpainter
