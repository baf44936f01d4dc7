#pragma once
// The calibration between the sigma that drives the correlated grain noise
// and the lag-1 correlation (rho) it produces under the same measurement.

#include <vector>

namespace derodedo::Inpainter {

struct RhoSigma {
    float rho = 0;
    float sigma = 0;
};

// 31 entries, sigma 0, 0.05, …, 1.5; built once per process on first use.
const std::vector<RhoSigma>& grainRhoTable();

// Starts that first use on the pool, once per process, for a repair to find
// the table built when it comes to need it.
void prepareGrainRhoTable();

// Builds the table afresh (what the first use computes).
std::vector<RhoSigma> buildGrainRhoTable();

}  // namespace derodedo::Inpainter
