#pragma once
// The finder's statistics writing into buffers the caller keeps, so a sweep
// reuses its working memory. Private to the speck finder.

#include "heal/LintRoller.h"

namespace derodedo::LintRoller::detail {

void blurInto(std::span<const float> plane, int width, int height, double sigma, std::vector<float>& out,
              std::vector<float>& tmp);
float madWith(std::span<const float> plane, std::span<const std::uint8_t> selection, std::vector<float>& scratch);
void meshMADInto(std::span<const float> plane, std::span<const std::uint8_t> selection, int width, int height,
                 int cell, float floor, const ShouldContinue& shouldContinue, std::vector<float>& out,
                 std::vector<float>& scratch);

}  // namespace derodedo::LintRoller::detail
