#pragma once
// Helpers of the second look shared by its source files only.

#include "detection/Verifier.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derodedo::Verifier::detail {

// Nearest integer, halves to the even neighbour.
inline double roundHalfEven(double v) { return std::nearbyint(v); }

// The input array of one model call, kept across the batches of a gate so
// that later batches write into pages already mapped.
class CropBuffer {
public:
    // Room for n crops; null when that much memory is not available.
    float* reserve(std::size_t n);

private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, Free> data_;
    std::size_t crops_ = 0;
};

// The veto scores of a batch (one per candidate), or none on any failure.
std::optional<std::vector<float>> predictBody(const ml::Model& model, std::span<const Candidate> batch,
                                              std::span<const std::uint8_t> rgba, const HalfFrame& half,
                                              CropBuffer& buffer);

// Appends the batch's crops to "crops.f32" and a line per candidate to
// "cands.csv" in `folder`; every failure is ignored.
void dump(std::span<const Candidate> batch, std::span<const float> scores, std::span<const std::uint8_t> rgba,
          const HalfFrame& half, const std::string& folder);

}  // namespace derodedo::Verifier::detail
